/* What the tests of game windows within the in-world event handling share:
 * the window fixture plus the input state, camera and world input that a
 * pass of the loop hands events through, wired to the test's own windows;
 * and, for the tests of the social windows, the bag with the chat, trade,
 * party and friends windows and the context menu wired in as the loop
 * wires them. */
#ifndef VASKORO_TEST_CLIENT_WORLD_INPUT_FIXTURE_H
#define VASKORO_TEST_CLIENT_WORLD_INPUT_FIXTURE_H

#include <allegro5/allegro.h>

#include <cstdio>
#include <cstring>

#include "combat/combat_repeat.h"
#include "input/input.h"
#include "input/shortcuts.h"
#include "combat/target.h"
#include "entity_payloads.h"
#include "msg_types.h"
#include "window_fixture.h"
#include "world/social_windows.h"
#include "world/world_input.h"

namespace window_test {

class WorldInputTest : public WindowTest {
  protected:
    /* The world input over the test's bag and bar (hb may be NULL), the
     * local player as entity 1, no target; with_shortcuts hands it the
     * shortcut keys too (the window toggles go through them). */
    void wire_world_input(InventoryUI *inv, HotbarUI *hb, bool with_shortcuts = true) {
        shortcut_manager_init(&sc);
        client_input_init(&input);
        input.entity_id = 1;
        std::memset(&combat, 0, sizeof combat);
        cam = N_ISO_CAMERA{0, 0, 1.0f, 0.25f, 4.0f};
        world_camera_init(&wc);
        world_input_init(&wi);
        wi.netw = q.netw();
        wi.input = &input;
        wi.combat = &combat;
        wi.cam = &cam;
        wi.wc = &wc;
        wi.gui = gui;
        wi.inv = inv;
        wi.hotbar = hb;
        if (with_shortcuts) wi.shortcuts = &sc;
        target_init();
    }
    /* One event of type through the in-world handling. */
    void event(unsigned type, int keycode = 0, int unichar = 0) {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = type;
        ev.keyboard.keycode = keycode;
        ev.keyboard.unichar = unichar;
        world_input_handle_event(&wi, &ev);
    }
    void key(int keycode) { event(ALLEGRO_EVENT_KEY_DOWN, keycode); }
    /* A pass with no input: a timer, as the loop has many. */
    void pass() { event(ALLEGRO_EVENT_TIMER); }
    /* A press and release at (x, y) through the in-world handling (the
     * motion first, as a pointer comes there). */
    void world_click_at(float x, float y) {
        for (unsigned type : {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
            ALLEGRO_EVENT ev = mouse(type, x, y, type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1);
            world_input_handle_event(&wi, &ev);
        }
    }
    /* The same at the widget's centre, after a frame of a w x h display
     * (which places the widgets). */
    void world_click(int widget_id, int w = 1920, int h = 1080) {
        draw(w, h);
        float x, y, ww, wh;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, widget_id, &x, &y, &ww, &wh)) << "widget " << widget_id;
        world_click_at(x + ww / 2, y + wh / 2);
    }

    ShortcutManager sc;
    ClientInput input;
    CombatRepeat combat;
    N_ISO_CAMERA cam;
    WorldCamera wc;
    WorldInput wi;
};

class SocialInputTest : public WorldInputTest {
  protected:
    /* The bag, chat, trade, party and friends windows and the context menu
     * on a w x h display, handed to the world input as the loop hands them
     * (the local player, entity 1, the social windows' own). */
    void open_social_windows(int w = 1920, int h = 1080) {
        n_gui_set_display_size(gui, (float)w, (float)h);
        inventory_ui_init(&inv, gui, font, w, h);
        chat_ui_init(&chat, gui, font, w, h);
        trade_ui_init(&trade, gui, font, w, h);
        party_ui_init(&party, gui, font, w, h);
        friends_ui_init(&friends, gui, font, w, h);
        context_menu_init(&menu, gui, font, w, h);
        social_opened = true;
        sw = SocialWindows{&chat, &trade, &party, &friends, &menu};
        social_windows_set_local_id(&sw, 1);
        wire_world_input(&inv, nullptr);
        wi.social = &sw;
    }
    /* bob, a player (entity 5) beside us. */
    void bob_beside() {
        const WireMsg spawn(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 5, 11, 10, 0); });
        entity_manager_handle_spawn(spawn.get(), 1.0);
        RemoteEntity *bob = entity_manager_get(5);
        ASSERT_NE(bob, nullptr);
        std::snprintf(bob->display_name, sizeof(bob->display_name), "bob");
    }
    void TearDown() override {
        if (social_opened) {
            context_menu_destroy(&menu);
            friends_ui_destroy(&friends);
            party_ui_destroy(&party);
            trade_ui_destroy(&trade);
            chat_ui_destroy(&chat);
            inventory_ui_destroy(&inv);
        }
        WorldInputTest::TearDown();
    }

    bool social_opened = false;
    InventoryUI inv;
    ChatUI chat;
    TradeUI trade;
    PartyUI party;
    FriendsUI friends;
    ContextMenuUI menu;
    SocialWindows sw;
};

} // namespace window_test

#endif
