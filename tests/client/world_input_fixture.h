/* What the tests of game windows within the in-world event handling share:
 * the window fixture plus the input state, camera and world input that a
 * pass of the loop hands events through, wired to the test's own windows. */
#ifndef VASKORO_TEST_CLIENT_WORLD_INPUT_FIXTURE_H
#define VASKORO_TEST_CLIENT_WORLD_INPUT_FIXTURE_H

#include <allegro5/allegro.h>

#include <cstring>

#include "combat/combat_repeat.h"
#include "input/input.h"
#include "input/shortcuts.h"
#include "combat/target.h"
#include "window_fixture.h"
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

    ShortcutManager sc;
    ClientInput input;
    CombatRepeat combat;
    N_ISO_CAMERA cam;
    WorldCamera wc;
    WorldInput wi;
};

} // namespace window_test

#endif
