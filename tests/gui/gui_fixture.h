/* What the GUI tests share: Allegro with the font add-ons started once
 * without a display, DejaVu Sans loaded headless, a fresh context per test,
 * and a creator that registers a widget of any type through the toolkit's
 * creation protocol (the typed creators fill their records the same way). */
#ifndef VASKORO_TEST_GUI_FIXTURE_H
#define VASKORO_TEST_GUI_FIXTURE_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <string>

#include "../../src/gui/n_gui_private.h"
#include "vaskoro/n_gui.h"

namespace gui_test {

inline constexpr const char *FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/* Allegro and its add-ons, started when they are not (the first time, or
 * after a test of another suite in the process ended its Allegro). */
inline void start_allegro() {
    ASSERT_TRUE(al_init() && al_init_font_addon() && al_init_ttf_addon() && al_init_primitives_addon());
}

/* DejaVu Sans at `size` pixels, loaded once per size and kept while this
 * Allegro lives (fonts stay the caller's; the toolkit never frees them).
 * An Allegro ended meanwhile took the fonts with it: they are loaded anew. */
inline ALLEGRO_FONT *font(int size = 16) {
    static ALLEGRO_FONT *fonts[128] = {};
    if (!al_is_ttf_addon_initialized())
        for (ALLEGRO_FONT *&f : fonts) f = nullptr;
    start_allegro();
    if (size <= 0 || size >= 128) return nullptr;
    if (!fonts[size]) fonts[size] = al_load_ttf_font(FONT_PATH, size, 0);
    return fonts[size];
}

/* A context over font(16), destroyed after the test; seams restored. */
class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(font(), nullptr) << "DejaVu Sans (fonts-dejavu-core) is needed";
        ctx = n_gui_new_ctx(font());
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        if (ctx) n_gui_destroy_ctx(&ctx);
        n_gui_set_clock(nullptr);
        n_gui_set_calloc(nullptr);
        n_gui_set_text_metrics(nullptr, nullptr);
        n_gui_set_dpi_sizes(nullptr);
        n_gui_clear_text_cache();
    }
    N_GUI_CTX *ctx = nullptr;
};

/* Bytes of the data record of a widget type. */
inline size_t record_size(int type) {
    switch (type) {
        case N_GUI_TYPE_BUTTON: return sizeof(N_GUI_BUTTON_DATA);
        case N_GUI_TYPE_SLIDER: return sizeof(N_GUI_SLIDER_DATA);
        case N_GUI_TYPE_TEXTAREA: return sizeof(N_GUI_TEXTAREA_DATA);
        case N_GUI_TYPE_CHECKBOX: return sizeof(N_GUI_CHECKBOX_DATA);
        case N_GUI_TYPE_SCROLLBAR: return sizeof(N_GUI_SCROLLBAR_DATA);
        case N_GUI_TYPE_LISTBOX: return sizeof(N_GUI_LISTBOX_DATA);
        case N_GUI_TYPE_RADIOLIST: return sizeof(N_GUI_RADIOLIST_DATA);
        case N_GUI_TYPE_COMBOBOX: return sizeof(N_GUI_COMBOBOX_DATA);
        case N_GUI_TYPE_IMAGE: return sizeof(N_GUI_IMAGE_DATA);
        case N_GUI_TYPE_LABEL: return sizeof(N_GUI_LABEL_DATA);
        case N_GUI_TYPE_DROPMENU: return sizeof(N_GUI_DROPMENU_DATA);
        case N_GUI_TYPE_SPLITPANE: return sizeof(N_GUI_SPLITPANE_DATA);
        case N_GUI_TYPE_HEXVIEW: return sizeof(N_GUI_HEXVIEW_DATA);
        case N_GUI_TYPE_SYNTAXVIEW: return sizeof(N_GUI_SYNTAXVIEW_DATA);
        case N_GUI_TYPE_DATAGRID: return sizeof(N_GUI_DATAGRID_DATA);
        case N_GUI_TYPE_PROGRESSBAR: return sizeof(N_GUI_PROGRESSBAR_DATA);
        case N_GUI_TYPE_CUSTOM: return sizeof(N_GUI_CUSTOM_DATA);
        case N_GUI_TYPE_MARKDOWNVIEW: return sizeof(N_GUI_MARKDOWNVIEW_DATA);
        default: return 1;
    }
}

/* A widget of `type` with a zeroed record, registered like every creator
 * registers one; -1 when the protocol refuses. */
inline int add_widget(N_GUI_CTX *ctx, int win, int type, float x, float y, float w, float h,
                      size_t data_size = 0) {
    if (data_size == 0) data_size = record_size(type);
    N_GUI_WIDGET *wd = _n_gui_add_widget(ctx, win, type, x, y, w, h, data_size);
    return wd ? wd->id : -1;
}

/* A label with `text` and alignment. */
inline int add_label(N_GUI_CTX *ctx, int win, const char *text, float x, float y, float w, float h,
                     int align = N_GUI_ALIGN_LEFT) {
    N_GUI_WIDGET *wd = _n_gui_add_widget(ctx, win, N_GUI_TYPE_LABEL, x, y, w, h, sizeof(N_GUI_LABEL_DATA));
    if (!wd) return -1;
    auto *lb = static_cast<N_GUI_LABEL_DATA *>(wd->data);
    n_gui_utf8_copy(lb->text, sizeof(lb->text), text);
    lb->align = align;
    lb->sel_start = lb->sel_end = -1;
    return wd->id;
}

inline std::string rgba_bytes(ALLEGRO_COLOR c) {
    auto b = [](float f) { return std::to_string(static_cast<int>(f * 255.0f + 0.5f)); };
    return b(c.r) + "," + b(c.g) + "," + b(c.b) + "," + b(c.a);
}

}  // namespace gui_test

#endif
