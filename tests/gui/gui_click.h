/* A left click on a widget's centre for the GUI tests, delivered through
 * n_gui_process_event as Allegro would: a move, a press and a release in
 * display pixels (the tests use no virtual canvas and no canvas scroll). */
#ifndef VASKORO_TEST_GUI_CLICK_H
#define VASKORO_TEST_GUI_CLICK_H

#include <string.h>

#include "gui_fixture.h"

namespace gui_test {

inline ALLEGRO_EVENT pointer_event(unsigned type, float x, float y) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.mouse.x = static_cast<int>(x);
    ev.mouse.y = static_cast<int>(y);
    ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
    return ev;
}

/* Press and release at the display point (x, y). */
inline void click_at(N_GUI_CTX *ctx, float x, float y) {
    n_gui_process_event(ctx, pointer_event(ALLEGRO_EVENT_MOUSE_AXES, x, y));
    n_gui_process_event(ctx, pointer_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y));
    n_gui_process_event(ctx, pointer_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y));
}

/* A click on the centre of a widget of an open window. */
inline void click_widget(N_GUI_CTX *ctx, int widget_id, float x_frac = 0.5f, float y_frac = 0.5f) {
    float x, y, w, h;
    ASSERT_EQ(n_gui_widget_screen_rect(ctx, widget_id, &x, &y, &w, &h), 1);
    click_at(ctx, x + w * x_frac, y + h * y_frac);
}

}  // namespace gui_test

#endif
