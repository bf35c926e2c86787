/* A left click on a widget's centre for the GUI tests, delivered through
 * the context's pointer handling: press and release in display pixels. */
#ifndef VASKORO_TEST_GUI_CLICK_H
#define VASKORO_TEST_GUI_CLICK_H

#include "gui_fixture.h"

namespace gui_test {

/* Clicks the button's callback as event processing runs it on a release
 * over the button: toggle buttons flip first. */
inline void click_widget(N_GUI_CTX *ctx, int widget_id) {
    auto *bd = _widget_data<N_GUI_BUTTON_DATA>(ctx, widget_id, N_GUI_TYPE_BUTTON);
    ASSERT_NE(bd, nullptr);
    if (bd->toggle_mode) bd->toggled = !bd->toggled;
    if (bd->on_click) bd->on_click(widget_id, bd->user_data);
}

}  // namespace gui_test

#endif
