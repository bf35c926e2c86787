/* The first hour's screens at two display sizes, 1280 x 720 and 1000 x 600:
 * the client program in-process under Xvfb against the stand-in, logged in
 * as a moderator with two quests under way (one done) and an arrow bundle
 * on the ground at its feet, opens each HUD strip and main window the way
 * a player does (character and inventory with the Short Sword picked, stats,
 * quest log, the spell and skill books together, crafting, friends,
 * Shortcuts, help and the guide, the game menu with its Sound, Interface
 * and Display dialogs, the moderator panel with its player editor and
 * chat-log viewer, the world map, the menu of the ground item) and keeps a
 * picture of each, first_hour_<size>_<what>.png. Read back from every
 * frame on the client's thread: the HUD strips never cover each other,
 * every open window lies wholly on the screen with every control in view
 * (none needs a scroll bar), no text the GUI draws is shortened or sticks
 * out of its window, the two books lie side by side, Escape closes the
 * window in front first (the target stays picked), and menus name things
 * by their display names. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "combat/combat_hud.h"
#include "combat/target.h"
#include "entity/ground_items.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "ui/screen_layout.h"

namespace {

using flow_test::click;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
namespace fs = std::filesystem;

struct WinInfo {
    std::string title;
    ScreenRect r{};
    bool hud = false;
};

/* What the client showed in one frame, taken on its own thread just before
 * the GUI draws (after the screen's arrangement for the frame). */
struct Snapshot : flow_test::ScreenSnapshot {
    int target = -1;
    bool inv = false, stat = false, quest = false, help = false, guide = false, menu = false, mod = false,
         edit = false, log = false, map = false, ctx = false, spells = false, skills = false, crafting = false,
         friends = false, shortcuts = false, sound = false, iface = false, display = false;
    bool typing = false; /* the keyboard focus is in a text field */
    int quests = 0, tracked = 0;
    std::vector<WinInfo> windows;
    std::vector<std::string> cut;    /* texts that stick out of their window */
    std::vector<std::string> hidden; /* controls outside the screen or their window's view */
    std::vector<std::string> ctx_texts;
    Rect guide_btn, edit_btn, log_btn, sound_btn, iface_btn, display_btn;
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    InvSlot bag[INVENTORY_SLOTS];
    Rect drop, equip;
    ScreenRect spells_r{}, skills_r{};
    bool ground_ok = false;
    float ground_x = 0, ground_y = 0;
    std::string sheet_xp, hud_xp;
};

flow_test::SnapshotBox<Snapshot> g_snaps;

/* What the toolkit shortened, each with the stage the run was in. */
std::mutex g_cut_lock;
std::string g_stage = "world";
std::vector<std::string> g_shortened;

bool open_win(N_GUI_CTX *gui, int win) { return win >= 0 && n_gui_window_is_open(gui, win); }

std::string widget_text(N_GUI_CTX *gui, const N_GUI_WIDGET *wd) {
    if (wd->type == N_GUI_TYPE_LABEL) return n_gui_label_get_text(gui, wd->id);
    if (wd->type == N_GUI_TYPE_BUTTON) return n_gui_button_get_label(gui, wd->id);
    return "";
}

Rect button_in(N_GUI_CTX *gui, int win, const char *label) {
    return open_win(gui, win) ? flow_test::widget_in(gui, win, label) : Rect{};
}

void on_shortened(int window_id, int widget_id, const char *text, void *) {
    N_GUI_CTX *gui = g_world.app ? g_world.app->gui : nullptr;
    const N_GUI_WINDOW *w = gui ? n_gui_get_window(gui, window_id) : nullptr;
    std::lock_guard<std::mutex> g(g_cut_lock);
    const std::string line =
        g_stage + ": '" + (w ? w->title : "?") + "' widget " + std::to_string(widget_id) + ": '" + text + "'";
    /* each text once per stage, however many frames drew it */
    for (const std::string &seen : g_shortened)
        if (seen == line) return;
    g_shortened.push_back(line);
}

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.read_screen(w);
    s.target = target_get();
    s.inv = w->inventory.visible;
    s.stat = w->stat_ui.visible;
    s.quest = w->quest.visible && open_win(gui, w->quest.win_id);
    s.help = w->help.visible && open_win(gui, w->help.win_id);
    s.guide = w->help.guide_visible && open_win(gui, w->help.guide_win_id);
    s.menu = exit_confirm_is_active(&w->exit_confirm);
    s.mod = w->mod.visible;
    s.edit = w->mod.edit_visible && open_win(gui, w->mod.win_edit_player);
    s.log = w->mod.log_visible;
    s.map = world_map_is_visible(&w->world_map);
    s.ctx = open_win(gui, w->context_menu.win_id);
    s.spells = spellbook_ui_is_visible(&w->spellbook) && open_win(gui, w->spellbook.win_id);
    s.skills = skillbook_ui_is_visible(&w->skillbook) && open_win(gui, w->skillbook.win_id);
    s.crafting = crafting_ui_is_visible(&w->crafting) && open_win(gui, w->crafting.win_id);
    s.friends = w->friends.visible && open_win(gui, w->friends.win_id);
    s.shortcuts = shortcut_ui_is_active(&w->shortcut_ui);
    s.sound = open_win(gui, w->sound.win_id);
    s.iface = open_win(gui, w->iface.win_id);
    s.display = open_win(gui, w->display_ui.win_id);
    if (const N_GUI_WIDGET *f = n_gui_get_widget(gui, n_gui_get_focus(gui))) s.typing = f->type == N_GUI_TYPE_TEXTAREA;
    if (const N_GUI_WINDOW *b = s.spells ? n_gui_get_window(gui, w->spellbook.win_id) : nullptr)
        s.spells_r = ScreenRect{b->x, b->y, b->w, b->h};
    if (const N_GUI_WINDOW *b = s.skills ? n_gui_get_window(gui, w->skillbook.win_id) : nullptr)
        s.skills_r = ScreenRect{b->x, b->y, b->w, b->h};
    flow_test::snap_bag(gui, w->inventory, s);
    s.drop = flow_test::rect_of(gui, w->inventory.action_btn_drop);
    s.equip = flow_test::rect_of(gui, w->inventory.action_btn_equip);
    s.quests = w->quest.quest_log.active_count;
    s.tracked = w->quest.tracked_count;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
        if (!(win->state & N_GUI_WIN_OPEN) || (win->state & N_GUI_WIN_MINIMISED)) continue;
        WinInfo info;
        info.title = win->title;
        info.r = ScreenRect{win->x, win->y, win->w, win->h};
        info.hud = screen_layout_is_hud(win);
        s.windows.push_back(info);
        const float T = (win->flags & N_GUI_WIN_FRAMELESS) ? 0 : win->titlebar_h;
        /* the part of the window a player sees: its content on the screen */
        const float left = std::max(0.0f, win->x), top = std::max(0.0f, win->y + T);
        const float right = std::min((float)s.vw, win->x + win->w), bottom = std::min((float)s.vh, win->y + win->h);
        /* a window whose own content scrolls, with the wheel anywhere over
         * it (or beside the list that owns a part), reaches its lower and
         * upper controls by the wheel: only their side must be in view */
        const bool wheel_reaches = (win->flags & N_GUI_WIN_SCROLLABLE) &&
                                   (win->wheel_scrollbar < 0 || (win->wheel_area_w > 0 && win->wheel_area_h > 0));
        list_foreach(dn, win->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)dn->ptr;
            if (!wd->visible) continue;
            const std::string text = widget_text(gui, wd);
            float x, y, ww, wh;
            if (!info.hud && n_gui_widget_screen_rect(gui, wd->id, &x, &y, &ww, &wh) &&
                (x < left - 0.5f || x + ww > right + 0.5f ||
                 (!wheel_reaches && (y < top - 0.5f || y + wh > bottom + 0.5f))))
                s.hidden.push_back("'" + info.title + "': '" + text + "' lies out of view, at " + std::to_string((int)x) +
                                   "," + std::to_string((int)y) + " " + std::to_string((int)ww) + "x" +
                                   std::to_string((int)wh));
            if (text.empty()) continue;
            if (win->id == w->context_menu.win_id) s.ctx_texts.push_back(text);
            if (win->flags & N_GUI_WIN_SCROLLABLE) continue;
            if (wd->x < 0 || wd->y < 0 || wd->x + wd->w > win->w + 0.5f || wd->y + wd->h > win->h - T + 0.5f)
                s.cut.push_back("'" + info.title + "': '" + text + "' sticks out of its window");
        }
    }
    /* the chat's log, drawn above its bar outside any window, is HUD too */
    WinInfo chat_log;
    chat_log.title = "chat log";
    chat_log.hud = true;
    if (chat_ui_log_rect(&w->chat, &chat_log.r.x, &chat_log.r.y, &chat_log.r.w, &chat_log.r.h))
        s.windows.push_back(chat_log);
    s.guide_btn = button_in(gui, w->help.win_id, "Guide");
    s.edit_btn = button_in(gui, w->mod.win_mod, "Edit Player...");
    s.log_btn = button_in(gui, w->mod.win_mod, "Chat Logs");
    s.sound_btn = button_in(gui, w->exit_confirm.win_id, "Sound");
    s.iface_btn = button_in(gui, w->exit_confirm.win_id, "Interface");
    s.display_btn = button_in(gui, w->exit_confirm.win_id, "Display");
    int n = 0;
    const ClientGroundItem *items = ground_item_render_get_all(&n);
    for (int i = 0; i < n && !s.ground_ok; i++) {
        if (!items[i].active) continue;
        flow_test::screen_of(w, items[i].wx, items[i].wy, items[i].wz, &s.ground_x, &s.ground_y);
        s.ground_ok = true;
    }
    char xp[96];
    inventory_ui_xp_text(&w->inventory, xp, sizeof(xp));
    s.sheet_xp = xp;
    const CombatHudProgress p = combat_hud_progress();
    std::snprintf(xp, sizeof(xp), "XP: %d / %d", p.xp, p.xp_next);
    s.hud_xp = xp;
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
template <typename P> bool wait_snap(P pred) { return g_snaps.until(pred); }

void set_stage(const std::string &stage) {
    std::lock_guard<std::mutex> g(g_cut_lock);
    g_stage = stage;
}

/* One display size's run: what it reached and what it found. */
using FlowRun = flow_test::SizeRun;

/* Reads the layout of the newest frame: HUD strips pairwise apart, every
 * open window on the screen, no text sticking out of its window. */
void read_layout(FlowRun &run, const std::string &what) {
    const Snapshot s = snap();
    const float eps = 0.5f;
    for (size_t i = 0; i < s.windows.size(); i++) {
        const WinInfo &a = s.windows[i];
        if (a.r.x < -eps || a.r.y < -eps || a.r.x + a.r.w > (float)s.vw + eps || a.r.y + a.r.h > (float)s.vh + eps) {
            char line[256];
            std::snprintf(line, sizeof line, "%s: '%s' (%.0f,%.0f %.0fx%.0f) is not wholly on the %dx%d screen",
                          what.c_str(), a.title.c_str(), a.r.x, a.r.y, a.r.w, a.r.h, s.vw, s.vh);
            run.faults.push_back(line);
        }
        if (!a.hud) continue;
        for (size_t j = i + 1; j < s.windows.size(); j++) {
            const WinInfo &b = s.windows[j];
            if (b.hud && screen_rect_overlap(&a.r, &b.r))
                run.faults.push_back(what + ": HUD '" + a.title + "' and '" + b.title + "' overlap");
        }
    }
    for (const std::string &c : s.cut) run.faults.push_back(what + ": " + c);
    for (const std::string &c : s.hidden) run.faults.push_back(what + ": " + c);
}

/* A few frames of what is shown, then its picture and its layout. */
bool keep(Driver &, FlowRun &run, const std::string &what) {
    set_stage(what);
    if (!run.pictures.take(what)) return false;
    read_layout(run, what);
    return true;
}

/* The moderator panel's key, Ctrl held across M as a hand does it. */
void ctrl_m(Driver &d) {
    d.key_down(ALLEGRO_KEY_LCTRL);
    d.key(ALLEGRO_KEY_M);
    d.key_up(ALLEGRO_KEY_LCTRL);
}

void play(Driver &d, FlowRun &run, const LogCapture &log) {
    if (!flow_test::log_in(d, "first-hour", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    if (!wait_snap([](const Snapshot &s) { return s.quests == 2 && s.ground_ok; })) return;
    run.reached = "world";

    /* a friendly figure picked: the target frame joins the HUD */
    d.key_down(ALLEGRO_KEY_LSHIFT);
    d.key(ALLEGRO_KEY_TAB);
    d.key_up(ALLEGRO_KEY_LSHIFT);
    if (!wait_snap([](const Snapshot &s) { return s.target >= 0; })) return;
    if (!keep(d, run, "hud")) return;
    run.reached = "hud";

    struct Toggle {
        const char *what;
        int key;
        bool Snapshot::*flag;
        int close_key; /* 0: the key again */
    };
    /* the bag's sword picked: what it can do shows under the bag */
    d.key(ALLEGRO_KEY_I);
    if (!wait_snap([](const Snapshot &s) { return s.inv && flow_test::slot_cell(s, "short_sword") >= 0; })) return;
    click(d, snap().cells[flow_test::slot_cell(snap(), "short_sword")]);
    if (!wait_snap([](const Snapshot &s) { return s.drop.ok && s.equip.ok; })) return;
    if (!keep(d, run, "character")) return;
    d.key(ALLEGRO_KEY_I);
    if (!wait_snap([](const Snapshot &s) { return !s.inv; })) return;
    run.reached = "character";

    const Toggle windows[] = {{"stat", ALLEGRO_KEY_P, &Snapshot::stat},
                              {"quest_log", ALLEGRO_KEY_J, &Snapshot::quest},
                              {"crafting", ALLEGRO_KEY_C, &Snapshot::crafting},
                              {"shortcuts", ALLEGRO_KEY_F2, &Snapshot::shortcuts, ALLEGRO_KEY_ESCAPE}};
    for (const Toggle &t : windows) {
        d.key(t.key);
        if (!wait_snap([&t](const Snapshot &s) { return s.*t.flag; })) return;
        if (!keep(d, run, t.what)) return;
        d.key(t.close_key ? t.close_key : t.key);
        if (!wait_snap([&t](const Snapshot &s) { return !(s.*t.flag); })) return;
        run.reached = t.what;
    }

    /* the two books open side by side; Escape closes the one in front
     * first, then the other, and the target stays picked */
    d.key(ALLEGRO_KEY_K);
    if (!wait_snap([](const Snapshot &s) { return s.spells; })) return;
    d.key(ALLEGRO_KEY_L);
    if (!wait_snap([](const Snapshot &s) { return s.spells && s.skills; })) return;
    if (!keep(d, run, "books")) return;
    const Snapshot books = snap();
    if (screen_rect_overlap(&books.spells_r, &books.skills_r)) run.faults.push_back("books: the two books overlap");
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return !s.skills; })) return;
    if (!snap().spells) run.faults.push_back("books: one Escape closed both books");
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return !s.spells && !s.skills; })) return;
    if (snap().target < 0) run.faults.push_back("books: Escape dropped the target before the windows closed");
    run.reached = "books";

    /* the friends window: Escape leaves its field when typing there, then
     * closes it; the target stays, no game menu */
    d.key(ALLEGRO_KEY_O);
    if (!wait_snap([](const Snapshot &s) { return s.friends; })) return;
    if (!keep(d, run, "friends")) return;
    if (snap().typing) {
        d.key(ALLEGRO_KEY_ESCAPE);
        if (!wait_snap([](const Snapshot &s) { return !s.typing; })) return;
    }
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return !s.friends || s.menu || s.target < 0; })) return;
    if (snap().friends) run.faults.push_back("friends: Escape left the friends window open");
    if (snap().target < 0) run.faults.push_back("friends: Escape dropped the target before the window closed");
    if (snap().menu) {
        run.faults.push_back("friends: Escape opened the game menu over a window");
        return;
    }
    run.reached = "friends";

    d.key(ALLEGRO_KEY_F10);
    if (!wait_snap([](const Snapshot &s) { return s.help && s.guide_btn.ok; })) return;
    if (!keep(d, run, "help")) return;
    click(d, snap().guide_btn);
    if (!wait_snap([](const Snapshot &s) { return s.guide; })) return;
    if (!keep(d, run, "guide")) return;
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return !s.guide; })) return;
    if (snap().help) {
        d.key(ALLEGRO_KEY_F10);
        if (!wait_snap([](const Snapshot &s) { return !s.help; })) return;
    }
    run.reached = "guide";

    /* with the windows closed, one Escape does one thing: the figure
     * picked only to talk to is dropped, and only the next Escape opens the
     * game menu; Escape again closes it */
    if (snap().target >= 0) {
        d.key(ALLEGRO_KEY_ESCAPE);
        if (!wait_snap([](const Snapshot &s) { return s.target < 0; })) return;
        if (!Driver::wait_frames(2)) return;
        if (snap().menu) {
            run.faults.push_back("game menu: the Escape that dropped the target opened the menu too");
            return;
        }
    }
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return s.target < 0 && s.menu; })) return;
    if (!keep(d, run, "game_menu")) return;
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return !s.menu; })) return;
    run.reached = "game menu";

    /* the menu's three settings dialogs, each closed by Escape */
    struct Dialog {
        const char *what;
        Rect Snapshot::*button;
        bool Snapshot::*shown;
    };
    const Dialog dialogs[] = {{"sound", &Snapshot::sound_btn, &Snapshot::sound},
                              {"interface", &Snapshot::iface_btn, &Snapshot::iface},
                              {"display", &Snapshot::display_btn, &Snapshot::display}};
    for (const Dialog &g : dialogs) {
        d.key(ALLEGRO_KEY_ESCAPE);
        if (!wait_snap([&g](const Snapshot &s) { return s.menu && (s.*g.button).ok; })) return;
        click(d, snap().*g.button);
        if (!wait_snap([&g](const Snapshot &s) { return !s.menu && s.*g.shown; })) return;
        if (!keep(d, run, g.what)) return;
        d.key(ALLEGRO_KEY_ESCAPE);
        if (!wait_snap([&g](const Snapshot &s) { return !(s.*g.shown); })) return;
        run.reached = g.what;
    }

    ctrl_m(d);
    if (!wait_snap([](const Snapshot &s) { return s.mod && s.edit_btn.ok && s.log_btn.ok; })) return;
    if (!keep(d, run, "moderator")) return;
    click(d, snap().edit_btn);
    if (!wait_snap([](const Snapshot &s) { return s.edit; })) return;
    if (!keep(d, run, "editor")) return;
    /* the editor lies over the panel's buttons: the panel closed with it
     * and opened again */
    ctrl_m(d);
    if (!wait_snap([](const Snapshot &s) { return !s.mod && !s.edit; })) return;
    ctrl_m(d);
    if (!wait_snap([](const Snapshot &s) { return s.mod && s.log_btn.ok; })) return;
    click(d, snap().log_btn);
    if (!wait_snap([](const Snapshot &s) { return s.log; })) return;
    if (!keep(d, run, "chat_log")) return;
    ctrl_m(d);
    if (!wait_snap([](const Snapshot &s) { return !s.mod && !s.log; })) return;
    run.reached = "moderator";

    d.key_mods(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT);
    if (!wait_snap([](const Snapshot &s) { return s.map; })) return;
    if (!keep(d, run, "world_map")) return;
    d.key_mods(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT);
    if (!wait_snap([](const Snapshot &s) { return !s.map; })) return;
    run.reached = "world map";

    /* Shift and a right click on the arrows on the ground */
    const Snapshot at = snap();
    d.key_down(ALLEGRO_KEY_LSHIFT);
    d.mouse(ALLEGRO_EVENT_MOUSE_AXES, (int)at.ground_x, (int)at.ground_y, 0);
    d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)at.ground_x, (int)at.ground_y, 2);
    d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)at.ground_x, (int)at.ground_y, 2);
    d.key_up(ALLEGRO_KEY_LSHIFT);
    if (!wait_snap([](const Snapshot &s) { return s.ctx && !s.ctx_texts.empty(); })) return;
    if (!keep(d, run, "context_menu")) return;
    for (const std::string &t : snap().ctx_texts)
        if (t == "wood_arrow") run.faults.push_back("context_menu: the menu names the item by its id");
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return !s.ctx; })) return;
    run.reached = "done";
}

class FirstHour : public FlowTest {
  protected:
    /* A moderator with a rolled character, two quests under way and one
     * done, and a bundle of its arrows on the ground at the spawn. */
    void prepare() {
        ASSERT_TRUE(srv.start(0, assets, data, {"--moderator", "warden"}));
        ASSERT_TRUE(bot_create_account(srv.port(), "warden", "first-hour"));
        {
            GameBot bot;
            ASSERT_GE(bot_enter_world(bot, srv.port(), "warden", "first-hour", true), 0);
            const BotMsg bag = bot.wait_for(MSG_INVENTORY_SYNC);
            ASSERT_GE(bag.type, 0);
            int slot = -1;
            for (int k = 0; k < bag.ints.at(1) && k < (int)bag.strs.size(); k++)
                if (bag.strs[k] == "wood_arrow") slot = bag.ints.at(2 + 3 * k);
            ASSERT_GE(slot, 0);
            bot.send(MSG_ITEM_DROP, {slot, 5});
            ASSERT_GE(bot.wait_for(MSG_ITEM_DROP_ACK).type, 0);
            bot.send(MSG_DISCONNECT);
            ASSERT_TRUE(bot.wait_closed());
        }
        ASSERT_TRUE(flow_test::edit_saved_character(srv, data, "warden", [](cJSON *ch) {
            cJSON_DeleteItemFromObject(ch, "quests");
            cJSON_AddItemToObject(ch, "quests", cJSON_Parse(R"({"active": [
                {"id": "greet_villager", "state": 1, "stage": "greet", "progress": 0},
                {"id": "wolf_hunt", "state": 1, "stage": "hunt", "progress": 2}],
                "completed": ["west_road"]})"));
        })) << "the character was never saved";
        install_images();
        remember_login("warden");
    }

    void run_at(int w, int h) {
        ASSERT_NO_FATAL_FAILURE(prepare());
        write_screen_config(w, h);
        g_snaps.reset();
        g_shortened.clear();
        set_stage("world");
        n_gui_set_shorten_hook(on_shortened, nullptr);
        FlowRun run;
        run.w = w;
        run.h = h;
        LogCapture log(6);
        flow_test::run_driven([&run, &log](Driver &d) { play(d, run, log); });
        n_gui_set_shorten_hook(nullptr, nullptr);
        const Snapshot last = snap();
        std::string open;
        for (const WinInfo &wi : last.windows) open += " '" + wi.title + "'";
        ASSERT_EQ(run.reached, "done") << "open:" << open << "; moderator panel " << last.mod << ", its buttons "
                                       << last.edit_btn.ok << last.log_btn.ok << "\n"
                                       << flow_test::log_tail(log);

        const std::string size = run.size();
        run.keep_pictures("first_hour");

        EXPECT_EQ(run.fault_lines(), "") << "at " << size;
        std::string shortened;
        for (const std::string &t : g_shortened) shortened += t + "\n";
        EXPECT_EQ(shortened, "") << "texts shortened at " << size;
        /* the character sheet and the HUD show the same experience */
        EXPECT_EQ(snap().sheet_xp, snap().hud_xp);
    }
};

TEST_F(FirstHour, At1280x720NothingOverlapsAndTextsFit) {
    NoLeakCheck no_leak_check;
    run_at(1280, 720);
}

TEST_F(FirstHour, At1000x600NothingOverlapsAndTextsFit) {
    NoLeakCheck no_leak_check;
    run_at(1000, 600);
}

} // namespace
