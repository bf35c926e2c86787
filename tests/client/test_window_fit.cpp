/* Every game window whole on the small screens a player has, 1000 x 600
 * and 1280 x 720, on the interface font at its default size: each window
 * is opened the way the client opens it (with what makes all its controls
 * show: a skill picked for the hotbar buttons, points to spend, a bag item
 * picked), the screen's arrangement of the frame is run, and each control
 * must lie inside the screen and inside the part of its window a player
 * sees (not under its scroll bar, not past its edge; a window that
 * scrolls is scrolled to it), and the pointer over its middle must reach
 * it. A failure names the window, the control and where it lies. The
 * window in front is opaque: no text of a window under it, nor of the
 * world, shows in its body. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../gui/gui_fixture.h"
#include "input/shortcuts.h"
#include "quest_def.h"
#include "inventory.h"
#include "msg_types.h"
#include "skill_def.h"
#include "ui/client_theme.h"
#include "ui/combat_hud_ui.h"
#include "ui/chest_loot_ui.h"
#include "ui/crafting_ui.h"
#include "ui/friends_ui.h"
#include "ui/game_menu.h"
#include "ui/help_ui.h"
#include "ui/hotbar_ui.h"
#include "ui/inventory_ui.h"
#include "ui/mod_ui.h"
#include "ui/quest_ui.h"
#include "ui/screen_layout.h"
#include "ui/settings_ui.h"
#include "ui/shop_ui.h"
#include "ui/shortcut_ui.h"
#include "ui/skillbook_ui.h"
#include "ui/spellbook_ui.h"
#include "ui/stat_ui.h"
#include "ui/trade_ui.h"
#include "ui/trainer_shop_ui.h"
#include "window_fixture.h"
#include "world/window_input.h"

namespace {

struct Screen {
    int w, h;
};

/* Where the pictures go: beside the other client screens, under the
 * directory the suite started in. */
const std::filesystem::path g_start_dir = std::filesystem::current_path();

/* Draws gui on a w x h picture over a plain ground, then what `over`
 * draws after every window (when given); the caller destroys it. NULL when
 * the picture cannot be made. */
ALLEGRO_BITMAP *draw_picture(N_GUI_CTX *gui, int w, int h, const std::function<void()> &over = nullptr) {
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    if (!bmp) return nullptr;
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(40, 90, 40));
    n_gui_draw(gui);
    if (over) over();
    al_set_target_bitmap(saved);
    return bmp;
}

/* Keeps bmp as name beside the other client screens. */
void save_picture(ALLEGRO_BITMAP *bmp, const std::string &name) {
    const std::filesystem::path dir = g_start_dir / "pictures" / "client_screens";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(al_save_bitmap((dir / name).c_str(), bmp)) << name;
}

/* Draws gui on a w x h picture over a plain ground and keeps it as name. */
void keep_picture(N_GUI_CTX *gui, int w, int h, const std::string &name) {
    ALLEGRO_BITMAP *bmp = draw_picture(gui, w, h);
    ASSERT_NE(bmp, nullptr);
    save_picture(bmp, name);
    al_destroy_bitmap(bmp);
}

/* The records of every window a case may open; each case opens one. */
struct Windows {
    HotbarUI hotbar;
    StatUI stat;
    ShortcutManager sm;
    ShortcutUI shortcuts;
    DisplayUI display;
    SoundUI sound;
    InterfaceUI iface;
    ExitConfirmUI menu;
    HelpUI help;
    SkillbookUI skills;
    SpellbookUI spells;
    QuestUI quest;
    CraftingUI crafting;
    FriendsUI friends;
    InventoryUI inv;
    ModUI mod;
    Inventory bag;
    ShopUI shop;
    TradeUI trade;
    ChestLootUI chest;
    SpellShopUI spell_shop;
};

class FitBase;

struct FitCase {
    const char *name;
    std::function<void(FitBase &)> open;
};

void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

/* The interface font the client loads (scripts/install-deps links it), at
 * size px. */
ALLEGRO_FONT *interface_font(int px) {
    static ALLEGRO_FONT *fonts[64] = {};
    if (!al_is_ttf_addon_initialized()) {
        for (ALLEGRO_FONT *&f : fonts) f = nullptr;
        if (!al_init_ttf_addon()) return nullptr;
    }
    if (px <= 0 || px >= 64) return nullptr;
    if (!fonts[px]) {
        const std::string path = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
        fonts[px] = al_load_ttf_font(path.c_str(), px, 0);
    }
    return fonts[px];
}

bool is_control(int type) {
    switch (type) {
    case N_GUI_TYPE_BUTTON:
    case N_GUI_TYPE_CHECKBOX:
    case N_GUI_TYPE_COMBOBOX:
    case N_GUI_TYPE_SLIDER:
    case N_GUI_TYPE_TEXTAREA:
    case N_GUI_TYPE_DROPMENU:
    case N_GUI_TYPE_LISTBOX:
    case N_GUI_TYPE_SCROLLBAR: return true;
    default: return false;
    }
}

std::string control_name(N_GUI_CTX *gui, const N_GUI_WIDGET *wd) {
    if (wd->type == N_GUI_TYPE_BUTTON) return std::string("button '") + n_gui_button_get_label(gui, wd->id) + "'";
    return "control " + std::to_string(wd->id) + " (type " + std::to_string(wd->type) + ")";
}

/* A control by its name, a text by its words. */
std::string widget_name(N_GUI_CTX *gui, const N_GUI_WIDGET *wd) {
    if (wd->type == N_GUI_TYPE_LABEL) return std::string("text '") + n_gui_label_get_text(gui, wd->id) + "'";
    return control_name(gui, wd);
}

/* A GUI context as the world builds it: the interface font at its
 * default size, the parchment theme, a sw x sh display and the hotbar. */
class FitBase : public window_test::WindowTest {
  public:
    using WindowTest::gui;
    using WindowTest::q;
    using WindowTest::wire;
    void start(int w, int h) {
        sw = w;
        sh = h;
        /* the client's own font and size, not the fixture's 8 px one */
        g_client_config.font_size = 18;
        ui_font = interface_font(g_client_config.font_size);
        ASSERT_NE(ui_font, nullptr) << "assets/fonts/title.ttf (scripts/install-deps links it)";
        n_gui_destroy_ctx(&gui);
        gui = n_gui_new_ctx(ui_font);
        ASSERT_NE(gui, nullptr);
        n_gui_set_display_size(gui, (float)sw, (float)sh);
        client_theme_apply(gui, "parchment");
        win = std::make_unique<Windows>();
        hotbar_ui_init(&win->hotbar, gui, ui_font, sw, sh);
    }
    void TearDown() override {
        for (auto &undo : cleanup) undo();
        win.reset();
        n_gui_destroy_ctx(&gui);
        skill_defs_clear();
        quest_defs_clear();
        WindowTest::TearDown();
    }
    /* One frame: the screen's arrangement, then the GUI drawn, which keeps
     * the rectangles the pointer is matched against. */
    void frame() {
        screen_layout_fit_windows(gui, sw, sh);
        draw(sw, sh);
    }
    int sw = 0, sh = 0;
    ALLEGRO_FONT *ui_font = nullptr;
    std::unique_ptr<Windows> win;
    /* what an opened window holds outside the context (its tab panels) */
    std::vector<std::function<void()>> cleanup;
};

class WindowFit : public FitBase, public ::testing::WithParamInterface<std::tuple<Screen, FitCase>> {
  public:
    void SetUp() override {
        FitBase::SetUp();
        const Screen s = std::get<0>(GetParam());
        ASSERT_NO_FATAL_FAILURE(start(s.w, s.h));
    }

    /* Every control of every open window other than the HUD's strips,
     * checked where it lies and under the pointer. */
    std::vector<std::string> faults() {
        std::vector<std::string> out;
        frame();
        std::vector<int> windows;
        list_foreach(node, gui->windows) {
            const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
            if ((w->state & N_GUI_WIN_OPEN) && !screen_layout_is_hud(w)) windows.push_back(w->id);
        }
        for (int id : windows) {
            N_GUI_WINDOW *w = n_gui_get_window(gui, id);
            std::vector<int> controls;
            list_foreach(dn, w->widgets) {
                const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)dn->ptr;
                if (wd->visible && is_control(wd->type)) controls.push_back(wd->id);
            }
            for (int cid : controls) check(w, cid, out);
        }
        return out;
    }

  private:
    /* The pointer over the control reaches it: it is the widget under the
     * pointer, or what is there is the control's own picture or text
     * lying on it (a bag cell's icon), which clicks pass through. */
    bool reaches(int cid, float x, float y, float cw, float ch) {
        const int hovered = n_gui_hovered_widget(gui);
        if (hovered == cid) return true;
        const N_GUI_WIDGET *on = n_gui_get_widget(gui, hovered);
        float ox, oy, ow, oh;
        return on && !is_control(on->type) && n_gui_widget_screen_rect(gui, hovered, &ox, &oy, &ow, &oh) &&
               ox >= x - 0.5f && oy >= y - 0.5f && ox + ow <= x + cw + 0.5f && oy + oh <= y + ch + 0.5f;
    }

    void check(N_GUI_WINDOW *w, int cid, std::vector<std::string> &out) {
        const N_GUI_WIDGET *wd = n_gui_get_widget(gui, cid);
        const std::string what = std::string("'") + w->title + "': " + control_name(gui, wd);
        const float T = (w->flags & N_GUI_WIN_FRAMELESS) ? 0 : w->titlebar_h, S = gui->style.scrollbar_size;
        float view_w = w->w, view_h = w->h - T;
        if (w->flags & N_GUI_WIN_SCROLLABLE) {
            /* the window's own bars take its right and bottom edges */
            float content_w = 0, content_h = 0;
            list_foreach(dn, w->widgets) {
                const N_GUI_WIDGET *o = (const N_GUI_WIDGET *)dn->ptr;
                if (!o->visible) continue;
                content_w = std::max(content_w, o->x + o->w);
                content_h = std::max(content_h, o->y + o->h);
            }
            const bool v = content_h > view_h, h = content_w > view_w || (v && content_w > view_w - S);
            if (v || (h && content_h > view_h - S)) view_w -= S;
            if (h) view_h -= S;
            /* scrolled to the control, as a player scrolls to it */
            w->scroll_y = std::max(0.0f, wd->y + wd->h - view_h);
            if (wd->y < w->scroll_y) w->scroll_y = wd->y;
            w->scroll_x = std::max(0.0f, wd->x + wd->w - view_w);
            draw(sw, sh);
        }
        float x, y, cw, ch;
        if (!n_gui_widget_screen_rect(gui, cid, &x, &y, &cw, &ch)) {
            out.push_back(what + " has no place on the screen");
            return;
        }
        char at[96];
        std::snprintf(at, sizeof at, " at %.0f,%.0f %.0fx%.0f", x, y, cw, ch);
        const float eps = 0.5f;
        if (x < -eps || y < -eps || x + cw > (float)sw + eps || y + ch > (float)sh + eps)
            out.push_back(what + at + " lies off the " + std::to_string(sw) + "x" + std::to_string(sh) + " screen");
        const float left = w->x, top = w->y + T, right = w->x + view_w, bottom = w->y + T + view_h;
        if (x < left - eps || y < top - eps || x + cw > right + eps || y + ch > bottom + eps)
            out.push_back(what + at + " is cut by its window's edge or scroll bar");
        /* a control greyed out until there is something to do (Confirm
         * with no point placed, Buy with nothing picked) takes no pointer,
         * but must lie where it will once it can */
        n_gui_process_event(gui, mouse(ALLEGRO_EVENT_MOUSE_AXES, x + cw / 2, y + ch / 2, 0));
        if (wd->enabled && !reaches(cid, x, y, cw, ch)) out.push_back(what + at + " does not take the pointer at its middle");
        w->scroll_x = w->scroll_y = 0;
    }
};

/* Builds the skill book with its one active skill picked: the detail and
 * the nine hotbar buttons under it show. */
void open_skills(FitBase &t) {
    const std::string dir = std::string(VASKORO_SOURCE_DIR) + "/assets/skills";
    ASSERT_GT(skill_defs_load(dir.c_str()), 0);
    SkillbookUI *ui = &t.win->skills;
    skillbook_ui_init(ui, t.gui, t.ui_font, t.sw, t.sh);
    skillbook_ui_set_hotbar_ref(ui, &t.win->hotbar);
    std::snprintf(ui->skillbook.skill_ids[0], BOOK_ID_LEN, "power_strike");
    ui->skillbook.count = 1;
    ui->selected_index = 0;
    skillbook_ui_toggle(ui);
    t.cleanup.push_back([&t] { skillbook_ui_destroy(&t.win->skills); });
}

void open_spells(FitBase &t) {
    SpellbookUI *ui = &t.win->spells;
    spellbook_ui_init(ui, t.gui, t.ui_font, t.sw, t.sh);
    spellbook_ui_set_hotbar_ref(ui, &t.win->hotbar);
    std::snprintf(ui->spellbook.spell_ids[0], BOOK_ID_LEN, "firebolt");
    std::snprintf(ui->spellbook.spell_ids[1], BOOK_ID_LEN, "mend");
    ui->spellbook.count = 2;
    ui->selected_index = 0;
    spellbook_ui_toggle(ui);
}

void open_stat(FitBase &t) {
    StatUI *ui = &t.win->stat;
    stat_ui_init(ui, t.gui, t.sw, t.sh);
    const BaseStats base = {10, 10, 10, 10, 10, 10};
    stat_ui_update_stats(ui, 2, 3, &base, nullptr, nullptr);
    stat_ui_toggle(ui);
}

void open_shortcuts(FitBase &t) {
    shortcut_manager_init(&t.win->sm);
    shortcut_manager_set_moderator(&t.win->sm, 1);
    shortcut_ui_init(&t.win->shortcuts, t.gui, t.ui_font, &t.win->sm, t.sw, t.sh);
    shortcut_ui_toggle(&t.win->shortcuts);
}

void open_inventory(FitBase &t) {
    InventoryUI *ui = &t.win->inv;
    inventory_ui_init(ui, t.gui, t.ui_font, t.sw, t.sh);
    inventory_ui_set_hotbar_ref(ui, &t.win->hotbar);
    InvSlot &s = ui->inventory.slots[0];
    s.type = ITEM_WEAPON;
    std::snprintf(s.item_id, sizeof s.item_id, "short_sword");
    s.stack_count = 1;
    ui->dist_points = 2;
    inventory_ui_toggle(ui);
    ui->selected_slot = 0;
    ui->needs_rebuild = 1;
    ALLEGRO_EVENT tick;
    std::memset(&tick, 0, sizeof tick);
    tick.type = ALLEGRO_EVENT_TIMER;
    inventory_ui_process_event(ui, &tick);
}

void open_help(FitBase &t) {
    int pages = 0;
    const HelpPage *p = help_ui_get_client_pages(&pages);
    help_ui_init(&t.win->help, t.gui, t.ui_font, t.sw, t.sh, p, pages);
    help_ui_toggle(&t.win->help);
    t.cleanup.push_back([&t] { help_ui_destroy(&t.win->help); });
}

void open_mod(FitBase &t) {
    mod_ui_init(&t.win->mod, t.gui);
    t.win->mod.is_moderator = 1;
    mod_ui_toggle(&t.win->mod);
}

void fill_bag(FitBase &t) {
    inventory_init(&t.win->bag);
    inventory_set_capacity(&t.win->bag, 40);
    inventory_add_item(&t.win->bag, ITEM_WEAPON, "short_sword", 1);
    inventory_add_item(&t.win->bag, ITEM_POTION, "red_potion", 5);
    inventory_add_money(&t.win->bag, 50);
}

void open_shop(FitBase &t) {
    fill_bag(t);
    shop_ui_init(&t.win->shop, t.gui, t.ui_font, t.sw, t.sh);
    shop_ui_set_inventory(&t.win->shop, &t.win->bag);
    const WireMsg m(MSG_SHOP_OPEN, [](NETW_MSG *msg) {
        for (int v : {3000, 50, 2}) add_int_to_msg(msg, v);
        add_int_to_msg(msg, ITEM_WEAPON);
        add_strdup_to_msg(msg, "short_sword");
        for (int v : {40, -1, (int)ITEM_POTION}) add_int_to_msg(msg, v);
        add_strdup_to_msg(msg, "red_potion");
        for (int v : {12, -1}) add_int_to_msg(msg, v);
    });
    ASSERT_EQ(shop_ui_handle_open(&t.win->shop, m.get()), 1);
}

void open_trade(FitBase &t) {
    fill_bag(t);
    trade_ui_init(&t.win->trade, t.gui, t.ui_font, t.sw, t.sh);
    trade_ui_set_inventory(&t.win->trade, &t.win->bag);
    const WireMsg m = FitBase::wire(MSG_TRADE_OFFER_UPDATE, {0, 0, 0});
    trade_ui_handle_offer_update(&t.win->trade, m.get());
    ALLEGRO_EVENT tick;
    std::memset(&tick, 0, sizeof tick);
    tick.type = ALLEGRO_EVENT_TIMER;
    trade_ui_process_event(&t.win->trade, &tick);
    trade_ui_submit(&t.win->trade, t.q.netw());
}

void open_chest(FitBase &t) {
    chest_loot_ui_init(&t.win->chest, t.gui, t.ui_font, t.sw, t.sh);
    std::vector<ChestLootItem> items(8);
    for (size_t i = 0; i < items.size(); i++) {
        items[i].item_type = ITEM_POTION;
        std::snprintf(items[i].item_id, sizeof items[i].item_id, "red_potion");
        items[i].quantity = (int)i + 1;
    }
    chest_loot_ui_show(&t.win->chest, 12, items.data(), (int)items.size(), 0);
}

void open_spell_shop(FitBase &t) {
    spell_shop_ui_init(&t.win->spell_shop, t.gui, t.ui_font, t.sw, t.sh);
    const WireMsg m(MSG_SPELL_SHOP_OPEN, [](NETW_MSG *msg) {
        add_int_to_msg(msg, 4000);
        add_int_to_msg(msg, 2);
        for (const char *id : {"firebolt", "mend"}) {
            add_strdup_to_msg(msg, id);
            add_strdup_to_msg(msg, id);
            add_strdup_to_msg(msg, "A spell the trainer teaches.");
            for (int v : {10, 2, 0, 0, 0, 0, 0, 0, 0, 1}) add_int_to_msg(msg, v);
        }
    });
    ASSERT_EQ(spell_shop_ui_handle_open(&t.win->spell_shop, m.get()), 1);
}

void open_rewarding_log(FitBase &t);

const FitCase kCases[] = {
    {"Shop", open_shop},
    {"Trade", open_trade},
    {"ChestLoot", open_chest},
    {"SpellTrainer", open_spell_shop},
    {"StatDistribution", open_stat},
    {"Shortcuts", open_shortcuts},
    {"Display", [](FitBase &t) {
         display_ui_init(&t.win->display, t.gui);
         display_ui_show(&t.win->display, t.sw, t.sh);
     }},
    {"Sound", [](FitBase &t) {
         sound_ui_init(&t.win->sound, t.gui);
         sound_ui_show(&t.win->sound, t.sw, t.sh);
     }},
    {"Interface", [](FitBase &t) {
         interface_ui_init(&t.win->iface, t.gui);
         interface_ui_show(&t.win->iface, t.sw, t.sh);
     }},
    {"GameMenu", [](FitBase &t) {
         exit_confirm_init(&t.win->menu, t.gui);
         exit_confirm_show(&t.win->menu, t.sw, t.sh);
     }},
    {"Help", open_help},
    {"Skillbook", open_skills},
    {"Spellbook", open_spells},
    {"QuestLog", [](FitBase &t) {
         quest_ui_init(&t.win->quest, t.gui, t.ui_font, t.sw, t.sh);
         quest_ui_toggle(&t.win->quest);
     }},
    {"QuestLogWithRewards", open_rewarding_log},
    {"Crafting", [](FitBase &t) {
         crafting_ui_init(&t.win->crafting, t.gui, t.ui_font, t.sw, t.sh);
         crafting_ui_toggle(&t.win->crafting);
     }},
    {"Friends", [](FitBase &t) {
         friends_ui_init(&t.win->friends, t.gui, t.ui_font, t.sw, t.sh);
         friends_ui_toggle(&t.win->friends);
     }},
    {"Inventory", open_inventory},
    {"ModeratorPanel", open_mod},
};

TEST_P(WindowFit, EveryControlLiesOnTheScreenInsideItsWindowAndTakesThePointer) {
    ASSERT_NO_FATAL_FAILURE(std::get<1>(GetParam()).open(*this));
    int open = 0;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if ((w->state & N_GUI_WIN_OPEN) && !screen_layout_is_hud(w)) open++;
    }
    ASSERT_GT(open, 0) << "the window did not open";
    std::string all;
    for (const std::string &f : faults()) all += f + "\n";
    EXPECT_EQ(all, "");
    keep_picture(gui, sw, sh,
                 std::string("window_fit_") + std::get<1>(GetParam()).name + "_" + std::to_string(sw) + "x" +
                     std::to_string(sh) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowFit,
                         ::testing::Combine(::testing::Values(Screen{1000, 600}, Screen{1280, 720}),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto &info) {
                             const Screen s = std::get<0>(info.param);
                             return std::string(std::get<1>(info.param).name) + "At" + std::to_string(s.w) + "x" +
                                    std::to_string(s.h);
                         });

/* The windows a player must see whole on the smallest screens the client
 * opens, 800 x 480 and 1000 x 600, at the default font size: the character
 * sheet and bag with points to spend and an item picked, the trade window
 * beside the bag as I opens it while trading, and the moderator's player
 * editor. Each of them lies on the screen without a scroll bar of its own,
 * every widget in it (the texts too: the last stat, ATK and DEF, the
 * editor's answer) lies inside what the window shows, and the windows of
 * one case lie beside each other, none covering another. */
struct WholeCase {
    const char *name;
    std::function<std::vector<int>(FitBase &)> open; /* the window ids to check */
    /* each text whole in its label and no two widgets over each other (a
     * window of texts and buttons alone, no cells with their pictures) */
    bool texts_apart = false;
};

void PrintTo(const WholeCase &c, std::ostream *os) { *os << c.name; }

/* The bag with a few items, the sheet with 2 points to spend and stats
 * whose lines are long (rebirth and spent points on each), a sword picked. */
void open_sheet(FitBase &t) {
    InventoryUI *ui = &t.win->inv;
    inventory_ui_init(ui, t.gui, t.ui_font, t.sw, t.sh);
    inventory_ui_set_hotbar_ref(ui, &t.win->hotbar);
    inventory_set_capacity(&ui->inventory, 40);
    inventory_add_item(&ui->inventory, ITEM_WEAPON, "short_sword", 1);
    inventory_add_item(&ui->inventory, ITEM_POTION, "red_potion", 5);
    inventory_add_item(&ui->inventory, ITEM_ARROW, "wood_arrow", 23);
    inventory_add_money(&ui->inventory, 50);
    const BaseStats base = {12, 11, 14, 10, 9, 8}, spent = {2, 1, 3, 1, 1, 1}, reborn = {1, 1, 1, 1, 1, 1};
    inventory_ui_update_stats(ui, 3, 120, 300, 2, &base, &spent, 1, &reborn);
    std::snprintf(ui->equipped_melee, sizeof ui->equipped_melee, "short_sword");
    ui->hp = ui->hp_max = 60;
    ui->mana = ui->mana_max = 30;
    inventory_ui_toggle(ui);
    ui->selected_slot = inventory_find_item(&ui->inventory, "short_sword");
    ui->needs_rebuild = 1;
    ALLEGRO_EVENT tick;
    std::memset(&tick, 0, sizeof tick);
    tick.type = ALLEGRO_EVENT_TIMER;
    inventory_ui_process_event(ui, &tick);
}

/* A quest that gives three kinds of items beside its experience and gold,
 * with a description as long as the sample world's. */
void add_rewarding_quest() {
    quest_defs_clear();
    QuestDef d{};
    std::snprintf(d.quest_id, sizeof(d.quest_id), "fit_supplies");
    std::snprintf(d.display_name, sizeof(d.display_name), "Wolves at the Fields");
    std::snprintf(d.description, sizeof(d.description),
                  "Wolves have been coming down to the fields east of the wall. The Guard wants three of them "
                  "driven off before the farmers go out again.");
    d.xp_reward = 50;
    d.gold_reward = 20;
    d.item_rewards[0] = QuestItemReward{"red_potion", ITEM_POTION, 2};
    d.item_rewards[1] = QuestItemReward{"wood_arrow", ITEM_ARROW, 20};
    d.item_rewards[2] = QuestItemReward{"blue_potion", ITEM_POTION, 1};
    d.item_reward_count = 3;
    QuestStage &st = d.stages[d.stage_count++];
    std::snprintf(st.stage_id, sizeof(st.stage_id), "hunt");
    st.type = STAGE_KILL;
    std::snprintf(st.description, sizeof(st.description), "Drive off three wolves");
    std::snprintf(st.target_id, sizeof(st.target_id), "wolf");
    st.required_count = 3;
    std::snprintf(st.advances_to, sizeof(st.advances_to), "COMPLETE");
    quest_defs_append(&d);
}

/* The quest log as a player who holds that quest beside two others and
 * has turned in three opens it: its tree at its tallest, the rewarding
 * quest's text, stage, items and Abandon under it, the count of quests
 * turned in at the bottom. */
void open_rewarding_log(FitBase &t) {
    add_rewarding_quest();
    for (const char *id : {"fit_road", "fit_word"}) {
        QuestDef d{};
        std::snprintf(d.quest_id, sizeof(d.quest_id), "%s", id);
        std::snprintf(d.display_name, sizeof(d.display_name), "Down the West Road");
        std::snprintf(d.description, sizeof(d.description), "The scout wants to know whether the west road is clear.");
        d.xp_reward = 20;
        d.gold_reward = 5;
        quest_defs_append(&d);
    }
    quest_ui_init(&t.win->quest, t.gui, t.ui_font, t.sw, t.sh);
    const WireMsg sync = FitBase::wire(MSG_QUEST_LOG_SYNC, {3, 1, 1, 1, 0, 1, 0, 3},
                                       {"fit_supplies", "hunt", "fit_road", "", "fit_word", "", "a", "b", "c"});
    quest_ui_handle_quest_sync(&t.win->quest, sync.get());
    quest_ui_toggle(&t.win->quest);
    t.cleanup.push_back([&t] { quest_ui_destroy(&t.win->quest); });
}

const WholeCase kWholeCases[] = {
    {"Inventory",
     [](FitBase &t) {
         open_sheet(t);
         return std::vector<int>{t.win->inv.win_id};
     }},
    {"TradeBesideBag",
     [](FitBase &t) {
         open_sheet(t);
         trade_ui_init(&t.win->trade, t.gui, t.ui_font, t.sw, t.sh);
         trade_ui_set_inventory(&t.win->trade, &t.win->inv.inventory);
         const WireMsg mine = FitBase::wire(MSG_TRADE_OFFER_UPDATE, {0, 1, ITEM_POTION, 5, 10}, {"red_potion"});
         trade_ui_handle_offer_update(&t.win->trade, mine.get());
         const WireMsg theirs = FitBase::wire(MSG_TRADE_OFFER_UPDATE, {1, 1, ITEM_WEAPON, 1, 0}, {"short_sword"});
         trade_ui_handle_offer_update(&t.win->trade, theirs.get());
         world_windows_arrange_trade(&t.win->inv, &t.win->trade);
         ALLEGRO_EVENT tick;
         std::memset(&tick, 0, sizeof tick);
         tick.type = ALLEGRO_EVENT_TIMER;
         trade_ui_process_event(&t.win->trade, &tick);
         return std::vector<int>{t.win->trade.trade_win_id, t.win->inv.win_id};
     }},
    {"StatDistribution",
     [](FitBase &t) {
         open_stat(t);
         return std::vector<int>{t.win->stat.win_id};
     }},
    {"QuestOffer",
     [](FitBase &t) {
         add_rewarding_quest();
         quest_ui_init(&t.win->quest, t.gui, t.ui_font, t.sw, t.sh);
         const WireMsg offer = FitBase::wire(MSG_QUEST_OFFER, {50, 20}, {"fit_supplies"});
         quest_ui_handle_quest_offer(&t.win->quest, offer.get());
         return std::vector<int>{t.win->quest.offer_win_id};
     }},
    {"QuestLog",
     [](FitBase &t) {
         open_rewarding_log(t);
         return std::vector<int>{t.win->quest.win_id};
     },
     true},
    {"QuestReward",
     [](FitBase &t) {
         add_rewarding_quest();
         quest_ui_init(&t.win->quest, t.gui, t.ui_font, t.sw, t.sh);
         const WireMsg ack =
             FitBase::wire(MSG_QUEST_TURNIN_ACK, {50, 20, 3, 2, 20, 1}, {"fit_supplies", "red_potion", "wood_arrow", "blue_potion"});
         quest_ui_handle_turnin_ack(&t.win->quest, ack.get());
         return std::vector<int>{t.win->quest.reward_win_id};
     }},
    {"EditPlayer",
     [](FitBase &t) {
         mod_ui_init(&t.win->mod, t.gui);
         t.win->mod.is_moderator = 1;
         mod_ui_toggle(&t.win->mod);
         mod_ui_set_pending(MOD_ACT_EDIT_TOGGLE);
         mod_ui_process(&t.win->mod, t.q.netw());
         mod_ui_status(&t.win->mod, t.win->mod.lbl_edit_status, "Player edit refused: Gold may be 0 to 1000000.");
         return std::vector<int>{t.win->mod.win_edit_player};
     }},
};

class WindowWhole : public FitBase, public ::testing::WithParamInterface<std::tuple<Screen, WholeCase>> {
  public:
    void SetUp() override {
        FitBase::SetUp();
        const Screen s = std::get<0>(GetParam());
        ASSERT_NO_FATAL_FAILURE(start(s.w, s.h));
    }
};

/* The texts the toolkit shortened while drawing, by window id. */
std::vector<std::pair<int, std::string>> g_shortened;
void on_shortened(int window_id, int, const char *text, void *) { g_shortened.emplace_back(window_id, text); }

TEST_P(WindowWhole, EveryWidgetLiesInViewWithoutScrolling) {
    const std::vector<int> ids = std::get<1>(GetParam()).open(*this);
    g_shortened.clear();
    n_gui_set_shorten_hook(on_shortened, nullptr);
    frame();
    n_gui_set_shorten_hook(nullptr, nullptr);
    std::string faults;
    for (const auto &[win, text] : g_shortened)
        if (std::find(ids.begin(), ids.end(), win) != ids.end())
            faults += std::string("'") + n_gui_get_window(gui, win)->title + "': '" + text + "' is shortened\n";
    std::vector<ScreenRect> placed;
    for (int id : ids) {
        N_GUI_WINDOW *w = n_gui_get_window(gui, id);
        ASSERT_NE(w, nullptr) << "window " << id;
        ASSERT_TRUE(w->state & N_GUI_WIN_OPEN) << w->title;
        const std::string title = w->title;
        char at[128];
        std::snprintf(at, sizeof at, " (window at %.0f,%.0f %.0fx%.0f)", w->x, w->y, w->w, w->h);
        if (w->x < 0 || w->y < 0 || w->x + w->w > (float)sw || w->y + w->h > (float)sh)
            faults += "'" + title + "' lies off the screen" + at + "\n";
        if ((w->flags & N_GUI_WIN_SCROLLABLE) && (w->content_h > w->h - w->titlebar_h || w->content_w > w->w))
            faults += "'" + title + "' scrolls" + at + "\n";
        const ScreenRect r{w->x, w->y, w->w, w->h};
        for (const ScreenRect &o : placed)
            if (screen_rect_overlap(&r, &o)) faults += "'" + title + "' covers a window of the same case" + at + "\n";
        placed.push_back(r);
        const float top = w->y + ((w->flags & N_GUI_WIN_FRAMELESS) ? 0 : w->titlebar_h), bottom = w->y + w->h;
        list_foreach(dn, w->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)dn->ptr;
            float x, y, ww, wh;
            if (!wd->visible || !n_gui_widget_screen_rect(gui, wd->id, &x, &y, &ww, &wh)) continue;
            if (x < w->x - 0.5f || y < top - 0.5f || x + ww > w->x + w->w + 0.5f || y + wh > bottom + 0.5f) {
                const std::string what = widget_name(gui, wd);
                char where[96];
                std::snprintf(where, sizeof where, " at %.0f,%.0f %.0fx%.0f", x, y, ww, wh);
                faults += "'" + title + "': " + what + where + " is cut" + at + "\n";
            }
            if (!std::get<1>(GetParam()).texts_apart) continue;
            if (wd->type == N_GUI_TYPE_LABEL && !n_gui_label_fits(gui, wd->id, nullptr, nullptr))
                faults += "'" + title + "': text '" + n_gui_label_get_text(gui, wd->id) + "' does not fit its label\n";
            list_foreach(on, w->widgets) {
                const N_GUI_WIDGET *o = (const N_GUI_WIDGET *)on->ptr;
                if (o == wd) break;
                const ScreenRect a{wd->x, wd->y, wd->w, wd->h}, b{o->x, o->y, o->w, o->h};
                if (o->visible && screen_rect_overlap(&a, &b))
                    faults += "'" + title + "': " + widget_name(gui, o) + " and " + widget_name(gui, wd) + " overlap\n";
            }
        }
    }
    EXPECT_EQ(faults, "");
    keep_picture(gui, sw, sh,
                 std::string("window_whole_") + std::get<1>(GetParam()).name + "_" + std::to_string(sw) + "x" +
                     std::to_string(sh) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowWhole,
                         ::testing::Combine(::testing::Values(Screen{800, 480}, Screen{1000, 600}),
                                            ::testing::ValuesIn(kWholeCases)),
                         [](const auto &info) {
                             const Screen s = std::get<0>(info.param);
                             return std::string(std::get<1>(info.param).name) + "At" + std::to_string(s.w) + "x" +
                                    std::to_string(s.h);
                         });

/* Every window a case above opens, once each. */
std::vector<FitCase> every_window() {
    std::vector<FitCase> all(std::begin(kCases), std::end(kCases));
    for (const WholeCase &c : kWholeCases) {
        bool known = false;
        for (const FitCase &k : all) known = known || std::strcmp(k.name, c.name) == 0;
        if (!known) all.push_back(FitCase{c.name, [open = c.open](FitBase &t) { open(t); }});
    }
    return all;
}

/* The pixels of r in bmp that read as the health bar's green and as the
 * mana bar's blue, over whatever lies under them. */
void bar_pixels(ALLEGRO_BITMAP *bmp, const ScreenRect &r, int *green, int *blue) {
    *green = *blue = 0;
    al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    for (int y = (int)r.y; y < (int)(r.y + r.h); y++)
        for (int x = (int)r.x; x < (int)(r.x + r.w); x++) {
            if (x < 0 || y < 0 || x >= al_get_bitmap_width(bmp) || y >= al_get_bitmap_height(bmp)) continue;
            unsigned char cr, cg, cb;
            al_unmap_rgb(al_get_pixel(bmp, x, y), &cr, &cg, &cb);
            if (cg > cr + 70 && cg > cb + 70) ++*green;
            if (cb > cr + 70 && cb > cg + 40) ++*blue;
        }
    al_unlock_bitmap(bmp);
}

/* The health and mana bars stay in sight whatever window is open, on
 * every screen from the smallest: a window either leaves the player
 * frame's two rows clear, or the two bars are drawn again over it (in its
 * title bar, where nothing is read). At 1000 x 600 the character sheet had
 * covered them, and a player was bitten to death behind it. The screen is
 * kept as bars_<case>_<size>.png. */
class BarsInSight : public FitBase, public ::testing::WithParamInterface<std::tuple<Screen, FitCase>> {
  protected:
    void TearDown() override {
        combat_hud_destroy(&hud);
        FitBase::TearDown();
    }
    CombatHUD hud{};
};

TEST_P(BarsInSight, TheHealthAndManaBarsAreSeenWhateverWindowIsOpen) {
    const Screen s = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(start(s.w, s.h));
    RemoteEntity *me = entity_manager_get(1);
    ASSERT_NE(me, nullptr);
    me->hp = 30, me->hp_max = 40, me->mana = 30, me->mana_max = 40;
    combat_hud_init(&hud, gui, ui_font, sw, sh);
    ASSERT_NO_FATAL_FAILURE(std::get<1>(GetParam()).open(*this));
    combat_hud_update(&hud, 1, -1);
    combat_hud_draw_panels(&hud);
    screen_layout_arrange_hud(gui, sw, sh);
    screen_layout_fit_windows(gui, sw, sh);
    ScreenRect rows{}, seen{};
    ASSERT_TRUE(combat_hud_bars_rect(&hud, &rows));
    ASSERT_TRUE(combat_hud_bars_seen(&hud, &seen));
    const std::string at = std::to_string((int)seen.x) + "," + std::to_string((int)seen.y) + " " +
                           std::to_string((int)seen.w) + "x" + std::to_string((int)seen.h);
    EXPECT_TRUE(seen.x >= 0 && seen.y >= 0 && seen.x + seen.w <= sw && seen.y + seen.h <= sh) << "off the screen at " << at;
    /* the frame's own rows are seen only where no window hides more than
     * a quarter of them (a window's edge a few pixels over the frame) */
    if (seen.x == rows.x && seen.y == rows.y && seen.w == rows.w && seen.h == rows.h) {
        list_foreach(node, gui->windows) {
            const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
            if (!(w->state & N_GUI_WIN_OPEN) || screen_layout_is_hud(w)) continue;
            const float ow = std::min(rows.x + rows.w, w->x + w->w) - std::max(rows.x, w->x);
            const float oh = std::min(rows.y + rows.h, w->y + w->h) - std::max(rows.y, w->y);
            EXPECT_FALSE(ow > 0 && oh > 0 && ow * oh > rows.w * rows.h / 4)
                << "'" << w->title << "' lies on the bars at " << at;
        }
    }
    ALLEGRO_BITMAP *bmp = draw_picture(gui, sw, sh, [this] { combat_hud_draw_bars_over_windows(&hud); });
    ASSERT_NE(bmp, nullptr);
    /* three quarters of health and of mana: each bar fills a good part of
     * its half of what is seen */
    int green = 0, blue = 0;
    bar_pixels(bmp, seen, &green, &blue);
    const int enough = (int)(seen.w * seen.h / 8);
    EXPECT_GT(green, enough) << "no health bar to see at " << at;
    EXPECT_GT(blue, enough) << "no mana bar to see at " << at;
    save_picture(bmp, "bars_" + std::string(std::get<1>(GetParam()).name) + "_" + std::to_string(sw) + "x" +
                          std::to_string(sh) + ".png");
    al_destroy_bitmap(bmp);
}

INSTANTIATE_TEST_SUITE_P(Windows, BarsInSight,
                         ::testing::Combine(::testing::Values(Screen{800, 480}, Screen{1000, 600}, Screen{1280, 720},
                                                              Screen{1440, 900}),
                                            ::testing::ValuesIn(every_window())),
                         [](const auto &info) {
                             const Screen s = std::get<0>(info.param);
                             return std::string(std::get<1>(info.param).name) + "At" + std::to_string(s.w) + "x" +
                                    std::to_string(s.h);
                         });

/* The bag (I), the spell book (K) and the quest log (J) open together over
 * a world full of "MISS" floats, on both screens and in each theme: in the
 * body of the window in front, away from its own controls and texts, every
 * pixel is the window's own fill, and so is its title bar beside its title
 * and buttons, so no text of the windows under it nor of the world reads
 * through. The frame is kept as window_layers_<size>[_<theme>].png. */
struct Layers {
    Screen screen;
    const char *theme;
};

void PrintTo(const Layers &l, std::ostream *os) { *os << l.screen.w << "x" << l.screen.h << " " << l.theme; }

class WindowLayers : public FitBase, public ::testing::WithParamInterface<Layers> {};

TEST_P(WindowLayers, TheWindowInFrontHidesTheWindowsAndTheWorldUnderIt) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().screen.w, GetParam().screen.h));
    client_theme_apply(gui, GetParam().theme);
    ASSERT_NO_FATAL_FAILURE(open_inventory(*this));
    ASSERT_NO_FATAL_FAILURE(open_spells(*this));
    quest_ui_init(&win->quest, gui, ui_font, sw, sh);
    quest_ui_toggle(&win->quest);
    screen_layout_fit_windows(gui, sw, sh);
    const N_GUI_WINDOW *front = nullptr;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if ((w->state & N_GUI_WIN_OPEN) && w->z_order == N_GUI_ZORDER_NORMAL && !screen_layout_is_hud(w)) front = w;
    }
    ASSERT_NE(front, nullptr);
    int under = 0;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        const ScreenRect a{w->x, w->y, w->w, w->h}, b{front->x, front->y, front->w, front->h};
        if (w != front && (w->state & N_GUI_WIN_OPEN) && !screen_layout_is_hud(w) && screen_rect_overlap(&a, &b))
            under++;
    }
    ASSERT_GE(under, 2) << "the three windows lie over each other";

    ALLEGRO_BITMAP *bmp = al_create_bitmap(sw, sh);
    ASSERT_NE(bmp, nullptr);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(40, 90, 40));
    /* the world's floats, everywhere, bright */
    for (int y = 0; y < sh; y += 14)
        for (int x = (y / 14 % 2) * 20; x < sw; x += 40)
            al_draw_text(ui_font, al_map_rgb(255, 255, 255), (float)x, (float)y, 0, "MISS");
    n_gui_draw(gui);
    al_set_target_bitmap(saved);

    const float T = front->titlebar_h, inset = 6, around = 3;
    std::vector<ScreenRect> own;
    list_foreach(dn, front->widgets) {
        const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)dn->ptr;
        float x, y, w, h;
        if (wd->visible && n_gui_widget_screen_rect(gui, wd->id, &x, &y, &w, &h))
            own.push_back(ScreenRect{x - around, y - around, w + 2 * around, h + 2 * around});
    }
    /* the title bar's own marks: its title and its buttons */
    std::vector<ScreenRect> bar_own;
    ALLEGRO_FONT *title_font = front->font ? front->font : gui->default_font;
    const char *title = front->caption[0] ? front->caption : front->title;
    bar_own.push_back(ScreenRect{front->x + gui->style.title_padding - around, front->y,
                                 (float)al_get_text_width(title_font, title) + 2 * around, T});
    for (int button = N_GUI_TB_MINIMIZE; button <= N_GUI_TB_CLOSE; button++) {
        float x, y, b, bh;
        if (n_gui_window_button_rect(gui, front->id, button, &x, &y, &b, &bh))
            bar_own.push_back(ScreenRect{x - around, y - around, b + 2 * around, bh + 2 * around});
    }
    al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    /* Counts the pixels of the rows [y0, y1) and columns [x0, x1) off the
     * rectangles skip, and those of them that differ from fill. */
    struct Scan {
        int seen = 0, through = 0;
        std::string first;
    };
    auto scan = [&](float y0, float y1, float x0, float x1, ALLEGRO_COLOR fill, const std::vector<ScreenRect> &skip) {
        Scan out;
        unsigned char fr, fg, fb, fa;
        al_unmap_rgba(fill, &fr, &fg, &fb, &fa);
        for (int y = (int)y0; y < (int)y1; y++)
            for (int x = (int)x0; x < (int)x1; x++) {
                if (x < 0 || y < 0 || x >= sw || y >= sh) continue;
                const ScreenRect px{(float)x, (float)y, 1, 1};
                bool skipped = false;
                for (const ScreenRect &r : skip) skipped = skipped || screen_rect_overlap(&px, &r);
                if (skipped) continue;
                out.seen++;
                unsigned char r, g, b;
                al_unmap_rgb(al_get_pixel(bmp, x, y), &r, &g, &b);
                if (std::abs(r - fr) > 2 || std::abs(g - fg) > 2 || std::abs(b - fb) > 2) {
                    if (!out.through++)
                        out.first = std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(r) + "," +
                                    std::to_string(g) + "," + std::to_string(b);
                }
            }
        return out;
    };
    /* a window that scrolls draws its own bars along its right and bottom edges */
    const float bars = (front->flags & N_GUI_WIN_SCROLLABLE) ? gui->style.scrollbar_size : 0;
    const Scan body = scan(front->y + T + inset, front->y + front->h - inset - bars, front->x + inset,
                           front->x + front->w - inset - bars, front->theme.bg_normal, own);
    /* the bar's rows inside its border and clear of its rounded corners */
    const float corner = std::max(front->theme.corner_rx, front->theme.corner_ry);
    const Scan bar = scan(front->y + 2, front->y + T - 2, front->x + corner + 2, front->x + front->w - corner - 2,
                          front->theme.bg_active, bar_own);
    al_unlock_bitmap(bmp);
    const std::string size = std::to_string(sw) + "x" + std::to_string(sh);
    const std::string theme =
        std::strcmp(GetParam().theme, "parchment") == 0 ? "" : std::string("_") + GetParam().theme;
    const std::filesystem::path dir = g_start_dir / "pictures" / "client_screens";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(al_save_bitmap((dir / ("window_layers_" + size + theme + ".png")).c_str(), bmp));
    al_destroy_bitmap(bmp);
    EXPECT_GT(body.seen, 1000) << "the front window '" << front->title << "' shows its body";
    EXPECT_EQ(body.through, 0) << "in '" << front->title << "' what lies under it reads through, first at "
                               << body.first;
    EXPECT_GT(bar.seen, 100) << "the front window '" << front->title << "' shows its title bar";
    EXPECT_EQ(bar.through, 0) << "in the title bar of '" << front->title
                              << "' what lies under it reads through, first at " << bar.first;
}

/* the default theme keeps the names the screens had before the themes were
 * checked one by one */
INSTANTIATE_TEST_SUITE_P(Screens, WindowLayers,
                         ::testing::Values(Layers{{1000, 600}, "parchment"}, Layers{{1280, 720}, "parchment"},
                                           Layers{{1000, 600}, "classic"}, Layers{{1280, 720}, "classic"}),
                         [](const auto &info) {
                             const Screen s = info.param.screen;
                             std::string name = "At" + std::to_string(s.w) + "x" + std::to_string(s.h);
                             if (std::strcmp(info.param.theme, "parchment") != 0) name += "Classic";
                             return name;
                         });

} // namespace
