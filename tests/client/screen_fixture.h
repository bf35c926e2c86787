/* What the pre-game screen tests share: a scratch working directory, the
 * built-in settings, synthetic events, a frame drawn on a memory bitmap
 * (drawing stores the hit rectangles clicks are matched against), a clock
 * the test moves, and clicks on a widget's centre through a screen's own
 * event operation. */
#ifndef VASKORO_TEST_CLIENT_SCREEN_FIXTURE_H
#define VASKORO_TEST_CLIENT_SCREEN_FIXTURE_H

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../gui/gui_fixture.h"
#include "core/client_config.h"
#include "loc.h"
#include "temp_workdir.h"
#include "ui/screen_clock.h"

namespace screen_test {

inline double g_now = 50.0;
inline double test_clock() { return g_now; }

inline ALLEGRO_EVENT mouse_ev(unsigned type, float x, float y, int button = 1) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.mouse.x = static_cast<int>(x);
    ev.mouse.y = static_cast<int>(y);
    ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : button;
    return ev;
}

inline ALLEGRO_EVENT key_ev(unsigned type, int keycode, int unichar = 0) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    return ev;
}

inline ALLEGRO_EVENT resize_ev(int w, int h) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
    ev.display.width = w;
    ev.display.height = h;
    return ev;
}

/* Runs fn with a w x h memory bitmap as the target. */
inline void on_bitmap(int w, int h, const std::function<void()> &fn) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    ALLEGRO_TRANSFORM id;
    al_identity_transform(&id);
    al_use_transform(&id);
    fn();
    al_set_target_bitmap(saved);
    al_destroy_bitmap(bmp);
}

using SendFn = std::function<void(const ALLEGRO_EVENT &)>;

/* A press and release on the centre of a widget of ctx. */
inline void click_widget(N_GUI_CTX *ctx, int widget_id, const SendFn &send) {
    float x, y, w, h;
    ASSERT_EQ(n_gui_widget_screen_rect(ctx, widget_id, &x, &y, &w, &h), 1) << "widget " << widget_id;
    send(mouse_ev(ALLEGRO_EVENT_MOUSE_AXES, x + w / 2, y + h / 2));
    send(mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w / 2, y + h / 2));
    send(mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w / 2, y + h / 2));
}

/* Enter pressed as Allegro delivers it: key down, then the character. */
inline void press(int keycode, const SendFn &send, int unichar = 0) {
    send(key_ev(ALLEGRO_EVENT_KEY_DOWN, keycode));
    send(key_ev(ALLEGRO_EVENT_KEY_CHAR, keycode, unichar));
    send(key_ev(ALLEGRO_EVENT_KEY_UP, keycode));
}

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        font = gui_test::font();
        ASSERT_NE(font, nullptr);
        client_config_init_defaults(&g_client_config);
        g_now = 50.0;
        screen_clock_set(test_clock);
    }
    void TearDown() override {
        screen_clock_set(nullptr);
        loc_shutdown();
        n_gui_clear_text_cache();
    }
    TempWorkdir wd;
    ALLEGRO_FONT *font = nullptr;
};

}  // namespace screen_test

#endif
