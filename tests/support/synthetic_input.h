/* Synthetic Allegro input for tests: a user event source of its own that
 * emits key, character, mouse and window events shaped as a keyboard, mouse
 * or display gives them. Register source() with the event queue under test;
 * events are emitted in order, from any thread. Header-only. */
#ifndef VASKORO_TEST_SYNTHETIC_INPUT_H
#define VASKORO_TEST_SYNTHETIC_INPUT_H

#include <allegro5/allegro.h>

#include <cstring>
#include <string>

class SyntheticInput {
  public:
    SyntheticInput() { al_init_user_event_source(&src_); }
    ~SyntheticInput() { al_destroy_user_event_source(&src_); }
    SyntheticInput(const SyntheticInput &) = delete;
    SyntheticInput &operator=(const SyntheticInput &) = delete;
    ALLEGRO_EVENT_SOURCE *source() { return &src_; }

    /* A key as a keyboard gives it: down, character, up. */
    void key(int keycode, int unichar = 0) {
        emit_key(ALLEGRO_EVENT_KEY_DOWN, keycode, 0);
        emit_key(ALLEGRO_EVENT_KEY_CHAR, keycode, unichar);
        emit_key(ALLEGRO_EVENT_KEY_UP, keycode, 0);
    }
    void type(const std::string &text) {
        for (char c : text) key(0, (unsigned char)c);
    }
    /* One key edge, or one character event alone, for keys held across
     * others. */
    void key_down(int keycode) { emit_key(ALLEGRO_EVENT_KEY_DOWN, keycode, 0); }
    void key_up(int keycode) { emit_key(ALLEGRO_EVENT_KEY_UP, keycode, 0); }
    void key_char(int keycode, int unichar) { emit_key(ALLEGRO_EVENT_KEY_CHAR, keycode, unichar); }
    /* A key with modifiers held (ALLEGRO_KEYMOD_*), as a shortcut like
     * Shift+M arrives: down, character, up, each carrying them. */
    void key_mods(int keycode, unsigned mods) {
        for (unsigned type : {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_EVENT_KEY_UP})
            emit_key(type, keycode, 0, mods);
    }
    /* One mouse event at display position (x, y); z is the wheel, (dx, dy)
     * the motion it reports. */
    void mouse(unsigned type, int x, int y, int button, int z = 0, int dx = 0, int dy = 0) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = type;
        ev.mouse.x = x;
        ev.mouse.y = y;
        ev.mouse.z = z;
        ev.mouse.dx = dx;
        ev.mouse.dy = dy;
        ev.mouse.button = (unsigned)button;
        al_emit_user_event(&src_, &ev, nullptr);
    }
    /* A left click: pointer there, button down and up. */
    void click(int x, int y) {
        mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 1);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, 1);
    }
    /* A window event without data: the close button, a focus change. */
    void display_event(unsigned type) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = type;
        al_emit_user_event(&src_, &ev, nullptr);
    }
    void close_window() { display_event(ALLEGRO_EVENT_DISPLAY_CLOSE); }

  private:
    void emit_key(unsigned type, int keycode, int unichar, unsigned mods = 0) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = type;
        ev.keyboard.keycode = keycode;
        ev.keyboard.unichar = unichar;
        ev.keyboard.modifiers = mods;
        al_emit_user_event(&src_, &ev, nullptr);
    }
    ALLEGRO_EVENT_SOURCE src_;
};

#endif
