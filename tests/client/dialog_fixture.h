/* What the tests of the world's dialogs and windows share: a GUI context
 * over the built-in font on an 800 x 600 display with the test clock, a
 * scratch working directory with the built-in settings, clicks on a
 * widget's centre after a frame drawn on a memory bitmap (drawing stores
 * the hit rectangles), and a control changed the way the toolkit reports a
 * change to its owner (slider moved, item picked, box ticked). */
#ifndef VASKORO_TEST_CLIENT_DIALOG_FIXTURE_H
#define VASKORO_TEST_CLIENT_DIALOG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "../gui/event_fixture.h"
#include "core/client_config.h"
#include "loc.h"
#include "temp_workdir.h"

namespace dialog_test {

using namespace gui_test;

constexpr int kScreenW = 800, kScreenH = 600;

class DialogTest : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        client_config_init_defaults(&g_client_config);
    }
    void TearDown() override {
        loc_shutdown();
        EventTest::TearDown();
    }

    /* A press and release on the widget's centre, after a frame. */
    void click_widget(int id) {
        draw();
        float x, y, w, h;
        ASSERT_EQ(n_gui_widget_screen_rect(ctx, id, &x, &y, &w, &h), 1) << "widget " << id;
        send(move((int)(x + w / 2), (int)(y + h / 2)));
        click((int)(x + w / 2), (int)(y + h / 2));
    }
    template <typename T> T *data(int id, int type) {
        N_GUI_WIDGET *w = n_gui_get_widget(ctx, id);
        if (!w || w->type != type) return nullptr;
        return static_cast<T *>(w->data);
    }
    void slide(int id, double value) {
        auto *d = data<N_GUI_SLIDER_DATA>(id, N_GUI_TYPE_SLIDER);
        ASSERT_NE(d, nullptr) << "slider " << id;
        n_gui_slider_set_value(ctx, id, value);
        d->on_change(id, value, d->user_data);
    }
    void pick_combo(int id, int index) {
        auto *d = data<N_GUI_COMBOBOX_DATA>(id, N_GUI_TYPE_COMBOBOX);
        ASSERT_NE(d, nullptr) << "combo box " << id;
        n_gui_combobox_set_selected(ctx, id, index);
        d->on_select(id, index, d->user_data);
    }
    void pick_list(int id, int index) {
        auto *d = data<N_GUI_LISTBOX_DATA>(id, N_GUI_TYPE_LISTBOX);
        ASSERT_NE(d, nullptr) << "list " << id;
        n_gui_listbox_set_selected(ctx, id, index, 1);
        d->on_select(id, index, 1, d->user_data);
    }
    void tick(int id, int state) {
        auto *d = data<N_GUI_CHECKBOX_DATA>(id, N_GUI_TYPE_CHECKBOX);
        ASSERT_NE(d, nullptr) << "check box " << id;
        n_gui_checkbox_set_checked(ctx, id, state);
        d->on_toggle(id, state, d->user_data);
    }
    N_GUI_WINDOW *window(int id) { return n_gui_get_window(ctx, id); }
    int window_count() const { return (int)ctx->windows->nb_items; }
    std::string label_text(int id) {
        const char *t = n_gui_label_get_text(ctx, id);
        return t ? t : "";
    }
    /* Presses a key as the keyboard delivers it (down, character, up). */
    void press(int keycode) {
        send(key_down(keycode));
        send(key_char(keycode));
        send(key_up(keycode));
    }

    TempWorkdir wd;
};

} // namespace dialog_test

#endif
