/* The tutorial as a new player walks it: the client program in-process at
 * the small screens a player has (1280 x 720, 1000 x 600) under Xvfb
 * against the stand-in, on a copy of the sample tree whose spawn stands
 * six tiles west of the wolves (biting for nothing) with the Elder moved
 * beside it. Each step's ribbon is waited for (the server's step message,
 * then a frame with the ribbon built for it) and kept as a picture
 * (tutorial_<size>_step_N.png), then the player does what it asks, in a
 * player's order: a walk (a click on a free tile), the inventory (I), the
 * Short Sword wielded (its cell, Equip), then an attack (Tab and F) and
 * the Elder's quest taken (a click on him, Accept), after which the ribbon
 * is gone and the next entry names no step. In every frame the ribbon and
 * its pointer stay off the open windows (or under them), so the bag's
 * first row takes the click on the sword as it stands. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "combat/target.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"
#include "tutorial_steps.h"
#include "ui/screen_layout.h"

namespace {

using flow_test::click;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::rect_of;
namespace fs = std::filesystem;

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    int ribbon_step = 0; /* the step whose ribbon is built, 0 for none */
    int target = -1;
    bool inv_visible = false;
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    InvSlot bag[INVENTORY_SLOTS];
    Rect equip, accept;
    bool elder_ok = false;
    float elder_x = 0, elder_y = 0;
    std::vector<std::string> covers; /* the ribbon or its pointer drawn over an open window */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;

/* What the ribbon covered in any frame, each once, with the step it was. */
std::vector<std::string> g_covered;
std::mutex g_covered_lock;

void note_covers(const Snapshot &s) {
    std::lock_guard<std::mutex> g(g_covered_lock);
    for (const std::string &c : s.covers) {
        const std::string line = "step " + std::to_string(s.ribbon_step) + ": " + c;
        if (std::find(g_covered.begin(), g_covered.end(), line) == g_covered.end()) g_covered.push_back(line);
    }
}

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    const TutorialHud &hud = w->tutorial;
    s.ribbon_step = hud.win_id >= 0 && n_gui_window_is_open(gui, hud.win_id) ? hud.last_built_step : 0;
    s.target = target_get();
    const InventoryUI &inv = w->inventory;
    s.inv_visible = inv.visible;
    flow_test::snap_bag(gui, inv, s);
    s.equip = rect_of(gui, inv.action_btn_equip);
    /* the ribbon lies on no open window it is drawn over, nor does its
     * pointer (drawn after the whole GUI) */
    const N_GUI_WINDOW *ribbon = hud.win_id >= 0 ? n_gui_get_window(gui, hud.win_id) : nullptr;
    if (ribbon && !n_gui_window_is_open(gui, hud.win_id)) ribbon = nullptr;
    ScreenRect pointer{};
    const bool pointing = tutorial_hud_pointer_rect(&hud, &pointer.x, &pointer.y, &pointer.w, &pointer.h);
    bool above = false; /* walking the list bottom to top: past the ribbon */
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
        if (win == ribbon) {
            above = true;
            continue;
        }
        if (!(win->state & N_GUI_WIN_OPEN) || screen_layout_is_hud(win)) continue;
        const ScreenRect r{win->x, win->y, win->w, win->h};
        if (ribbon && !above) {
            const ScreenRect rr{ribbon->x, ribbon->y, ribbon->w, ribbon->h};
            if (screen_rect_overlap(&rr, &r)) s.covers.push_back(std::string("the ribbon over '") + win->title + "'");
        }
        if (pointing && screen_rect_overlap(&pointer, &r))
            s.covers.push_back(std::string("the pointer over '") + win->title + "'");
    }
    const QuestUI &q = w->quest;
    if (q.offer_win_id >= 0 && n_gui_window_is_open(gui, q.offer_win_id))
        s.accept = flow_test::widget_in(gui, q.offer_win_id, "Accept");
    int count = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    for (int i = 0; i < count && !s.elder_ok; i++)
        if (all[i].active && std::strcmp(all[i].npc_id, "elder") == 0)
            s.elder_ok = flow_test::figure_point(w, all[i], w->input.entity_id, &s.elder_x, &s.elder_y);
    note_covers(s);
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }
int slot_cell(const Snapshot &s, const char *id) { return flow_test::slot_cell(s, id); }

/* The steps the server named, in order. */
std::vector<int> steps_heard() {
    std::vector<int> out;
    for (const BotMsg &m : g_wire.received(MSG_TUTORIAL_STEP)) out.push_back(m.ints.empty() ? -1 : m.ints[0]);
    return out;
}
bool heard(int step) {
    return Driver::wait_until([step] {
        const std::vector<int> s = steps_heard();
        return !s.empty() && s.back() == step;
    });
}

/* Step n's ribbon on the screen, kept as its picture. */
bool ribbon(int n, std::vector<ScreenGrab> &pics, std::string &reached) {
    if (!heard(n)) return false;
    reached = "step " + std::to_string(n) + " heard";
    if (!snap_until([n](const Snapshot &s) { return s.ribbon_step == n; })) return false;
    reached = "step " + std::to_string(n) + " shown";
    return Driver::wait_frames(3) && pics[(size_t)n - 1].take();
}

/* The player's steps; `reached` names the last step done. (w, h) is the
 * screen: the spawn is at its middle. */
void play(Driver &d, int w, int h, std::vector<ScreenGrab> &pics, std::string &reached, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-novice", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    reached = "world";

    /* 1: a walk */
    if (!ribbon(TUTORIAL_STEP_WALK, pics, reached)) return;
    d.click(w / 2 + 120, h / 2 + 20); /* a free tile beside the spawn */
    if (!heard(TUTORIAL_STEP_OPEN_INVENTORY)) return;
    reached = "walked";

    /* 2: the inventory */
    if (!ribbon(TUTORIAL_STEP_OPEN_INVENTORY, pics, reached)) return;
    d.key(ALLEGRO_KEY_I);
    if (!heard(TUTORIAL_STEP_EQUIP)) return;
    reached = "inventory";

    /* 3: the Short Sword wielded, clicked where it stands: the ribbon
     * built after the bag opened takes none of its clicks */
    if (!ribbon(TUTORIAL_STEP_EQUIP, pics, reached)) return;
    if (!snap_until([](const Snapshot &s) { return s.inv_visible && slot_cell(s, "short_sword") >= 0; })) return;
    reached = "step 3: the sword in the bag";
    click(d, snap().cells[slot_cell(snap(), "short_sword")]);
    if (!snap_until([](const Snapshot &s) { return s.equip.ok; })) return;
    reached = "step 3: Equip shown";
    click(d, snap().equip);
    if (!heard(TUTORIAL_STEP_ATTACK)) return;
    reached = "wielded";

    /* 4: an attack on the nearest wolf, sword in hand */
    if (!ribbon(TUTORIAL_STEP_ATTACK, pics, reached)) return;
    d.key(ALLEGRO_KEY_I);
    if (!snap_until([](const Snapshot &s) { return !s.inv_visible; })) return;
    d.key(ALLEGRO_KEY_TAB);
    if (!snap_until([](const Snapshot &s) { return s.target >= 0; })) return;
    d.key_down(ALLEGRO_KEY_F);
    const bool attacked = heard(TUTORIAL_STEP_ACCEPT_QUEST);
    d.key_up(ALLEGRO_KEY_F);
    if (!attacked) return;
    reached = "attacked";

    /* 5: the Elder's quest taken */
    if (!ribbon(TUTORIAL_STEP_ACCEPT_QUEST, pics, reached)) return;
    if (!snap_until([](const Snapshot &s) { return s.elder_ok; })) return;
    d.click((int)snap().elder_x, (int)snap().elder_y);
    if (!snap_until([](const Snapshot &s) { return s.accept.ok; })) return;
    click(d, snap().accept);
    if (!heard(0) || !snap_until([](const Snapshot &s) { return s.ribbon_step == 0; })) return;
    reached = "done";
}

cJSON *load_json(const fs::path &p) {
    std::ifstream in(p);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cJSON_Parse(text.c_str());
}
void save_json(const fs::path &p, cJSON *root) {
    char *out = cJSON_PrintUnformatted(root);
    std::ofstream(p, std::ios::trunc) << out;
    free(out);
    cJSON_Delete(root);
}

/* Moves the spawn point `id` of one served chunk file to tile (tx, ty) of
 * another. */
void move_npc(const fs::path &from, const fs::path &to, const char *id, int tx, int ty) {
    cJSON *src = load_json(from), *dst = load_json(to);
    ASSERT_TRUE(src && dst);
    cJSON *points = cJSON_GetObjectItem(src, "spawn_points");
    cJSON *moved = nullptr;
    int at = 0;
    for (cJSON *p = points ? points->child : nullptr; p; p = p->next, at++) {
        const cJSON *pid = cJSON_GetObjectItem(p, "id");
        if (cJSON_IsString(pid) && std::strcmp(pid->valuestring, id) == 0) {
            moved = cJSON_DetachItemFromArray(points, at);
            break;
        }
    }
    ASSERT_NE(moved, nullptr) << id;
    cJSON_ReplaceItemInObject(moved, "tile_x", cJSON_CreateNumber(tx));
    cJSON_ReplaceItemInObject(moved, "tile_y", cJSON_CreateNumber(ty));
    cJSON *targets = cJSON_GetObjectItem(dst, "spawn_points");
    if (!cJSON_IsArray(targets)) {
        cJSON_DeleteItemFromObject(dst, "spawn_points");
        targets = cJSON_AddArrayToObject(dst, "spawn_points");
    }
    cJSON_AddItemToArray(targets, moved);
    save_json(from, src);
    save_json(to, dst);
}

} // namespace

class TutorialFlow : public FlowTest {
  protected:
    void walk_at(int w, int h) {
        serve_own_copy();
        move_spawn(66, 38, "e"); /* six tiles west of the pack's first wolf */
        /* the Elder two tiles south-east of it, east of the wall too */
        const fs::path maps = served() / "maps/world_valdor";
        move_npc(maps / "1_1.json", maps / "2_1.json", "elder_1", 68 - 64, 40 - 32);
        /* the wolves bite for nothing: the steps are the test, not the fight */
        cJSON *wolf = load_json(served() / "enemies/wolf.json");
        ASSERT_NE(wolf, nullptr);
        cJSON_ReplaceItemInObject(cJSON_GetObjectItem(wolf, "stats"), "attack", cJSON_CreateNumber(0));
        save_json(served() / "enemies/wolf.json", wolf);
        ASSERT_TRUE(srv.start(0, assets, data, {"--seed", "7"}));
        roll_account(srv.port(), "novice", "pen-novice");
        install_images();
        write_screen_config(w, h);
        remember_login("novice");
        g_snaps.reset();
        g_covered.clear();
        g_wire.attach();

        std::vector<ScreenGrab> pics(5);
        std::string reached;
        LogCapture log(6);
        flow_test::run_driven([&](Driver &d) { play(d, w, h, pics, reached, log); });
        g_wire.detach();
        std::string heard_text;
        for (int st : steps_heard()) heard_text += std::to_string(st) + " ";
        for (const BotMsg &m : g_wire.received(MSG_EQUIP_WEAPON_ACK))
            heard_text += "; equip ack " + std::to_string(m.ints.empty() ? -1 : m.ints[0]) + (m.strs.empty() ? "" : " " + m.strs[0]);
        ASSERT_EQ(reached, "done") << "steps heard: " << heard_text << "\n" << flow_test::log_tail(log);

        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (size_t n = 0; n < pics.size(); n++)
            flow_test::keep_picture(pics[n], "tutorial_" + size + "_step_" + std::to_string(n + 1) + ".png", w, h);
        std::printf("tutorial pictures at %s written to %s\n", size.c_str(), flow_test::pictures_dir().c_str());

        std::string covered;
        for (const std::string &c : g_covered) covered += c + "\n";
        EXPECT_EQ(covered, "") << "at " << size;
        /* each step named once, in a player's order, then the end */
        EXPECT_EQ(steps_heard(), (std::vector<int>{TUTORIAL_STEP_WALK, TUTORIAL_STEP_OPEN_INVENTORY, TUTORIAL_STEP_EQUIP,
                                                   TUTORIAL_STEP_ATTACK, TUTORIAL_STEP_ACCEPT_QUEST, 0}));
        EXPECT_EQ(g_wire.sent(MSG_TUTORIAL_SKIP).size(), 0u);
        EXPECT_EQ(g_wire.sent(MSG_QUEST_ACCEPT).at(0).strs, std::vector<std::string>{"greet_villager"});
        /* finished for good: the next entry names no step */
        GameBot bot;
        ASSERT_GE(bot_enter_world(bot, srv.port(), "novice", "pen-novice", false), 0);
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5}); /* a round trip: the world entry has been read */
        ASSERT_GE(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, 0);
        for (const BotMsg &m : bot.pending) EXPECT_NE(m.type, MSG_TUTORIAL_STEP);
    }
};

TEST_F(TutorialFlow, ANewPlayerWalksTheTutorialToItsEndAt1280x720) {
    NoLeakCheck no_leak_check;
    walk_at(1280, 720);
}

TEST_F(TutorialFlow, ANewPlayerWalksTheTutorialToItsEndAt1000x600) {
    NoLeakCheck no_leak_check;
    walk_at(1000, 600);
}
