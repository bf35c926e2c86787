/* The game windows within the in-world event handling, on a headless
 * context: the toggles and Escape's window step, a click on a hotbar slot
 * (which the toolkit's window would otherwise keep), the sync of a pass only
 * while connected, and the number keys on item and skill slots. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "combat/combat_repeat.h"
#include "input/input.h"
#include "input/shortcuts.h"
#include "msg_types.h"
#include "combat/target.h"
#include "ui/combat_hud_ui.h"
#include "ui/minimap.h"
#include "ui/stat_ui.h"
#include "ui/world_map.h"
#include "world_input_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::last_notice;
using window_test::sent_of;

class WindowInput : public window_test::WorldInputTest {
  protected:
    void SetUp() override {
        WorldInputTest::SetUp();
        hotbar_ui_init(&hb, gui, font, 1920, 1080);
        inventory_ui_init(&inv, gui, font, 1920, 1080);
        inventory_ui_set_hotbar_ref(&inv, &hb);
        stat_ui_init(&stat, gui, 1920, 1080);
        wire_world_input(&inv, &hb);
        wi.stat = &stat;
    }
    void TearDown() override {
        stat_ui_destroy(&stat);
        inventory_ui_destroy(&inv);
        hotbar_ui_destroy(&hb);
        WorldInputTest::TearDown();
    }
    void put(int slot, ItemType type, const char *id, int count) {
        InvSlot &s = inv.inventory.slots[slot];
        s.type = type;
        std::snprintf(s.item_id, sizeof(s.item_id), "%s", id);
        s.stack_count = count;
    }
    HotbarUI hb;
    InventoryUI inv;
    StatUI stat;
};

TEST_F(WindowInput, ShortcutsToggleAndEscapeClosesTheStatWindowThenTheBag) {
    key(ALLEGRO_KEY_I);
    EXPECT_TRUE(inv.visible);
    key(ALLEGRO_KEY_P);
    EXPECT_TRUE(stat.visible);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(stat.visible);
    EXPECT_TRUE(inv.visible);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(inv.visible);
    EXPECT_FALSE(wi.exit_confirm_requested);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_TRUE(wi.exit_confirm_requested) << "nothing left to close";
    /* Shift+B: the bar; a key-down carries no modifiers, the held shift counts */
    event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LSHIFT);
    key(ALLEGRO_KEY_B);
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LSHIFT);
    EXPECT_FALSE(hb.visible);
}

TEST_F(WindowInput, AClickOnASlotSelectsItThroughTheHudWindow) {
    const N_GUI_WINDOW *w = n_gui_get_window(gui, hb.win_id);
    draw();
    for (int twice = 0; twice < 2; twice++) {
        world_click_at(w->x + 190, w->y + 40);
        EXPECT_EQ(hb.selected_slot, twice ? -1 : 2);
    }
}

TEST_F(WindowInput, APassSendsTheSlotOnlyWhileConnectedAndTheWindowsRequests) {
    hotbar_ui_set_slot(&hb, 0, HOTBAR_POTION, "red_potion");
    hotbar_ui_set_slot(&hb, 5, HOTBAR_SPELL, "auto_attack");
    put(0, ITEM_POTION, "red_potion", 3);
    inv.selected_slot = 0;
    inv.pending_use_potion = 1;
    pass();
    ASSERT_EQ(sent_of(MSG_HOTBAR_UPDATE).size(), 1u);
    EXPECT_EQ(fields(sent_of(MSG_HOTBAR_UPDATE)[0]), (std::vector<int>{5, HOTBAR_SPELL}));
    EXPECT_EQ(sent_of(MSG_USE_POTION).size(), 1u);
    /* disconnected: the mark goes, nothing leaves, requests wait */
    wi.disconnected = 1;
    hotbar_ui_set_slot(&hb, 1, HOTBAR_POTION, "red_potion");
    inv.selected_slot = 0;
    inv.pending_use_potion = 1;
    g_sent.clear();
    pass();
    EXPECT_TRUE(g_sent.empty());
    EXPECT_FALSE(hotbar_ui_is_dirty(&hb));
    EXPECT_EQ(inv.pending_use_potion, 1);
}

TEST_F(WindowInput, NumberKeysUseTheItemsAndSkillsOfTheirSlots) {
    put(2, ITEM_ARROW, "wood_arrow", 23);
    put(3, ITEM_WEAPON, "short_bow", 1);
    put(4, ITEM_POTION, "red_potion", 5);
    put(6, ITEM_SCROLL, "scroll_of_strength", 1);
    std::snprintf(inv.equipped_melee, sizeof inv.equipped_melee, "short_sword");
    inv.active_weapon_ranged = 1;
    const struct {
        int type;
        const char *id;
        int request;
        std::vector<int> payload;
        const char *notice;
    } cases[] = {
        {HOTBAR_ARROW, "wood_arrow", MSG_EQUIP_ARROW, {2}, ""},
        {HOTBAR_WEAPON, "short_bow", MSG_EQUIP_WEAPON, {3}, ""},
        {HOTBAR_WEAPON, "short_sword", MSG_WEAPON_TOGGLE, {}, ""},
        {HOTBAR_POTION, "red_potion", MSG_USE_POTION, {4}, ""},
        {HOTBAR_SCROLL, "scroll_of_strength", MSG_USE_SCROLL, {6}, ""},
        {HOTBAR_SKILL, "bash", MSG_USE_SKILL, {0}, ""},
        {HOTBAR_POTION, "blue_potion", 0, {}, "No potions of that type"},
        {HOTBAR_ARROW, "fire_arrow", 0, {}, "No arrows of that type"},
        {HOTBAR_SCROLL, "scroll_of_wisdom", 0, {}, "No scrolls of that type"},
    };
    for (const auto &c : cases) {
        hotbar_ui_set_slot(&hb, 4, c.type, c.id);
        hb.dirty = 0;
        g_sent.clear();
        combat_hud_clear_texts();
        key(ALLEGRO_KEY_5);
        if (c.request) {
            ASSERT_EQ(g_sent.size(), 1u) << c.id;
            EXPECT_EQ(g_sent[0].type, c.request) << c.id;
            EXPECT_EQ(fields(g_sent[0]), c.payload) << c.id;
        } else {
            EXPECT_TRUE(g_sent.empty()) << c.id;
        }
        EXPECT_EQ(last_notice(), c.notice) << c.id;
        if (c.request == MSG_USE_SKILL) {
            EXPECT_EQ(g_sent[0].strs, (std::vector<std::string>{"bash"}));
            EXPECT_EQ(g_sent[0].dbls, (std::vector<double>{0.0, 0.0}));
        }
    }
}

} // namespace

namespace {

TEST_F(WindowInput, CtrlMOpensAModeratorsPanelAndEscapeClosesItFirst) {
    ModUI mod;
    mod_ui_init(&mod, gui);
    DebugOverlay ov;
    debug_overlay_init(&ov, font, 1920, 1080);
    debug_overlay_attach_gui(&ov, gui, 1920, 1080);
    wi.mod = &mod;
    wi.overlay = &ov;
    /* a plain account: nothing opens, nothing is asked, and it says why */
    combat_hud_clear_texts();
    event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LCTRL);
    key(ALLEGRO_KEY_M);
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LCTRL);
    EXPECT_FALSE(mod.visible);
    EXPECT_TRUE(sent_of(MSG_MOD_PLAYER_LIST_REQ).empty());
    EXPECT_EQ(last_notice(), "The moderation panel is for moderators only");
    combat_hud_clear_texts();

    mod.is_moderator = 1;
    key(ALLEGRO_KEY_M); /* without Ctrl: not the panel's key */
    EXPECT_FALSE(mod.visible);
    event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LCTRL);
    key(ALLEGRO_KEY_M);
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LCTRL);
    EXPECT_TRUE(mod.visible);
    EXPECT_TRUE(wi.mod_visible) << "the world's wheel zooms while the panel shows";
    EXPECT_EQ(sent_of(MSG_MOD_PLAYER_LIST_REQ).size(), 1u);
    EXPECT_EQ(last_notice(), "") << "a moderator is not told off";

    key(ALLEGRO_KEY_F4);
    EXPECT_TRUE(ov.visible);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(mod.visible);
    EXPECT_FALSE(wi.mod_visible);
    EXPECT_FALSE(wi.exit_confirm_requested) << "Escape closed the panel, nothing else";
    key(ALLEGRO_KEY_F4);
    EXPECT_FALSE(ov.visible);
    wi.mod = nullptr;
    wi.overlay = nullptr;
    mod_ui_destroy(&mod);
}

/* A click on the minimap's picture opens the world map (a click did
 * nothing and said nothing); its zoom buttons zoom and open nothing, a
 * press dragged away is a drag of the window, and a press released off
 * the minimap opens nothing either. */
TEST_F(WindowInput, AClickOnTheMinimapOpensTheWorldMap) {
    Minimap mm;
    minimap_init(&mm);
    minimap_attach_gui(&mm, gui, 1920, 1080);
    WorldMap wm;
    world_map_init(&wm, font, &mm);
    wi.minimap = &mm;
    wi.world_map = &wm;
    draw();
    const N_GUI_WINDOW *win = n_gui_get_window(gui, mm.win_id);
    ASSERT_NE(win, nullptr);
    const float cx = win->x + win->w / 2, cy = win->y + win->h / 2;
    auto press_release = [&](float x0, float y0, float x1, float y1) {
        for (const auto &step : {std::make_tuple(ALLEGRO_EVENT_MOUSE_AXES, x0, y0, 0),
                                 std::make_tuple(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x0, y0, 1),
                                 std::make_tuple(ALLEGRO_EVENT_MOUSE_AXES, x1, y1, 0),
                                 std::make_tuple(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x1, y1, 1)}) {
            ALLEGRO_EVENT ev = mouse(std::get<0>(step), std::get<1>(step), std::get<2>(step), std::get<3>(step));
            world_input_handle_event(&wi, &ev);
        }
    };
    float bx, by, bw, bh;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, mm.btn_zoom_in, &bx, &by, &bw, &bh));
    press_release(bx + bw / 2, by + bh / 2, bx + bw / 2, by + bh / 2);
    EXPECT_FALSE(world_map_is_visible(&wm)) << "a zoom button opened the world map";
    press_release(cx, cy, cx - 60, cy - 60);
    EXPECT_FALSE(world_map_is_visible(&wm)) << "a drag opened the world map";
    press_release(cx, cy, 400, 300);
    EXPECT_FALSE(world_map_is_visible(&wm)) << "released off the minimap";
    draw();
    win = n_gui_get_window(gui, mm.win_id);
    press_release(win->x + win->w / 2, win->y + win->h / 2, win->x + win->w / 2, win->y + win->h / 2);
    EXPECT_TRUE(world_map_is_visible(&wm)) << "a click on the picture";
    world_map_toggle(&wm);
    wi.minimap = nullptr;
    wi.world_map = nullptr;
    minimap_destroy(&mm);
}

/* At 1000 x 600 the target frame stands above the player, where a figure
 * just north of it is drawn: a click on the frame's words or bars is meant
 * for the figure under it, and talks to it; the frame is no button. */
TEST_F(WindowInput, AClickOnTheTargetFrameReachesTheFigureUnderIt) {
    n_gui_set_display_size(gui, 1000, 600);
    CombatHUD hud;
    combat_hud_init(&hud, gui, font, 1000, 600);
    const WireMsg guard(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 3050, 11, 9, 2); });
    entity_manager_handle_spawn(guard.get(), 1.0);
    target_set(3050);
    combat_hud_update(&hud, 1, 3050);
    draw(1000, 600);
    float x, y, w, h;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, hud.lbl_target_name, &x, &y, &w, &h));
    int under = 3050;
    wi.hit_test = [](float, float, const N_ISO_CAMERA *, void *ud) { return *static_cast<int *>(ud); };
    wi.hit_test_ud = &under;
    g_sent.clear();
    world_click_at(x + w / 2, y + h / 2);
    /* the talk, asked as a walk to talk (the figure is within reach) */
    const std::vector<BotMsg> talk = sent_of(MSG_MOVE_TO_INTERACT);
    ASSERT_EQ(talk.size(), 1u) << "the click stayed on the frame";
    EXPECT_EQ(fields(talk[0]), std::vector<int>{3050});
    combat_hud_destroy(&hud);
}

} // namespace
