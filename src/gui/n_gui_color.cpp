/* The colour picker window (swatch, four 0-255 sliders and a close button
 * editing the caller's colour live), the swatch painter, the hex formatter
 * and the drawn eyedropper cursor. */
#include "vaskoro/n_gui_color.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "n_gui_addons_private.h"
#include "n_gui_private.h"

namespace {

/* Picker measures at scale 1 (pixels). */
constexpr float PICKER_PAD = 10;
// Height of a slider and of the close button. These measures are used both by build_widgets and
// for the window height in n_gui_color_picker_new, which have to agree.
constexpr float PICKER_ROW = 24;
constexpr float PICKER_LABEL = 18;
constexpr float PICKER_WIDTH = 300;
constexpr float PICKER_SWATCH_H = 48;
constexpr float PICKER_CLOSE_W = 90;
constexpr const char *PICKER_TITLE = "Colour";
// In the order of rgba, lbl and sl in the picker record: one index serves all four arrays, and 3
// is alpha.
const char *const CHANNELS[4] = {"Red", "Green", "Blue", "Alpha"};
constexpr const char *TIP_COLOUR = "How much of this colour, 0 to 255";
constexpr const char *TIP_ALPHA = "How solid, 0 see-through to 255 opaque";
constexpr const char *TIP_CLOSE = "Every change is already applied; this only closes the window";

/* Swatch checkerboard: cell size and its two greys. */
constexpr float CHECK_CELL = 6;
constexpr float CHECK_LIGHT = 0.8f;
constexpr float CHECK_DARK = 0.55f;

/* Eyedropper: side at scale 1, smallest side, and its light colour. */
constexpr float DROPPER_SIDE = 32;
// Keeps the drawing recognisable at small scales; a smaller side is raised to this one.
constexpr int DROPPER_MIN_SIDE = 16;

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// Rounds to the nearest step after clamping: 0.5 gives 127.5 and so 128, and 1.2 gives 255.
long channel_255(float v) { return lroundf(clamp01(v) * 255.0f); }

// Maps a slider id back to its channel, as the four sliders share one callback; -1 when the id is
// none of them.
int channel_of(const N_GUI_COLOR_PICKER *p, int slider_id) {
    for (int c = 0; c < 4; c++)
        if (p->sl[c] == slider_id) return c;
    return -1;
}

// Rewrites the label from the stored colour, for example "Red 128". The sliders hide their own
// value, so this is where the number is shown.
void set_channel_label(N_GUI_COLOR_PICKER *p, int c) {
    char text[64];
    snprintf(text, sizeof(text), "%s %ld", CHANNELS[c], channel_255(p->rgba[c]));
    n_gui_label_set_text(p->ctx, p->lbl[c], text);
}

// Path of an edit: the slider's value goes into rgba, then into the label, then to the caller's
// on_change. The record is read again after that call, so on_change must not free the picker.
void on_slider(int widget_id, double value, void *user_data) {
    auto *p = static_cast<N_GUI_COLOR_PICKER *>(user_data);
    // While n_gui_color_picker_open loads the sliders, their changes must not write rounded values
    // back into rgba or reach the caller as edits.
    if (!p || p->syncing) return;
    int c = channel_of(p, widget_id);
    if (c < 0) return;
    // Whole steps only: slider value 128 is stored as 128 / 255, about 0.502.
    p->rgba[c] = static_cast<float>(std::lround(value)) / 255.0f;
    set_channel_label(p, c);
    // The caller gets the picker's own array, not a copy; it holds the next edit's values as soon
    // as a slider moves again.
    if (p->on_change) p->on_change(p->rgba, p->user_data);
    n_gui_mark_dirty(p->ctx);
}

void on_close_button(int, void *user_data) { n_gui_color_picker_close(static_cast<N_GUI_COLOR_PICKER *>(user_data)); }
void on_close_box(int, void *user_data) { n_gui_color_picker_close(static_cast<N_GUI_COLOR_PICKER *>(user_data)); }

// Reads the colour at each draw, so the swatch follows the sliders with no update of its own.
void draw_swatch(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *user_data) {
    auto *p = static_cast<N_GUI_COLOR_PICKER *>(user_data);
    if (p) n_gui_draw_color_swatch(x, y, wd->w, wd->h, p->rgba);
}

/* Every widget of the picker, for unhooking and hiding. */
int picker_widgets(const N_GUI_COLOR_PICKER *p, int *out) {
    // Writes 2 + 4 * 2 + 1 = 11 ids. The array in unhook has exactly that size and must grow with
    // any widget added here.
    int n = 0;
    out[n++] = p->lbl_what;
    out[n++] = p->swatch;
    for (int c = 0; c < 4; c++) {
        out[n++] = p->lbl[c];
        out[n++] = p->sl[c];
    }
    out[n++] = p->btn_close;
    return n;
}

/* The window and its widgets outlive the record: reopened by hand or by a
 * layout file that restores the window's open state, they must neither
 * draw from nor call into freed memory. Unhooks every widget made so far
 * and hides it, and drops the window's close callback. */
void unhook(N_GUI_COLOR_PICKER *p) {
    N_GUI_CTX *ctx = p->ctx;
    n_gui_window_set_close_callback(ctx, p->window, nullptr, nullptr);
    int ids[11];
    int n = picker_widgets(p, ids);
    for (int i = 0; i < n; i++) {
        N_GUI_WIDGET *wd = n_gui_get_widget(ctx, ids[i]);
        // An id with no widget or no record behind it is passed over, which lets this run after a
        // build that stopped half way.
        if (!wd || !wd->data) continue;
        // The callbacks sit in a different record for each widget type. Labels have none, so they
        // are only hidden.
        if (wd->type == N_GUI_TYPE_SLIDER) {
            auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
            sd->on_change = nullptr;
            sd->user_data = nullptr;
        } else if (wd->type == N_GUI_TYPE_BUTTON) {
            auto *bd = static_cast<N_GUI_BUTTON_DATA *>(wd->data);
            bd->on_click = nullptr;
            bd->user_data = nullptr;
        } else if (wd->type == N_GUI_TYPE_CUSTOM) {
            auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
            cd->draw = nullptr;
            cd->user_data = nullptr;
        }
        n_gui_set_widget_visible(ctx, ids[i], 0);
    }
}

// Lays the widgets out from top to bottom, with y as the running position. Returns false at the
// first widget that cannot be made and leaves the rest to the caller, which unhooks those already
// there.
bool build_widgets(N_GUI_COLOR_PICKER *p, float s) {
    N_GUI_CTX *ctx = p->ctx;
    float pad = PICKER_PAD * s, row = PICKER_ROW * s, label = PICKER_LABEL * s;
    float cw = PICKER_WIDTH * s, inner = cw - 2 * pad;
    float y = pad;
    p->lbl_what = n_gui_add_label(ctx, p->window, "", pad, y, inner, label, N_GUI_ALIGN_LEFT);
    y += label;
    p->swatch = n_gui_add_custom(ctx, p->window, pad, y, inner, PICKER_SWATCH_H * s, draw_swatch, p);
    y += PICKER_SWATCH_H * s + pad;
    if (p->lbl_what < 0 || p->swatch < 0) return false;
    for (int c = 0; c < 4; c++) {
        p->lbl[c] = n_gui_add_label(ctx, p->window, CHANNELS[c], pad, y, inner, label, N_GUI_ALIGN_LEFT);
        y += label;
        p->sl[c] = n_gui_add_slider(ctx, p->window, pad, y, inner, row, 0, 255, 255, 0, on_slider, p);
        y += row;
        if (p->lbl[c] < 0 || p->sl[c] < 0) return false;
        n_gui_slider_set_step(ctx, p->sl[c], 1);
        // The channel label above the slider already carries the number.
        n_gui_slider_set_value_visible(ctx, p->sl[c], 0);
        n_gui_set_widget_tooltip(ctx, p->sl[c], c == 3 ? TIP_ALPHA : TIP_COLOUR);
    }
    y += pad;
    // Aligned to the right edge: at scale 1 its x is 300 - 10 - 90 = 200.
    p->btn_close = n_gui_add_button(ctx, p->window, "Close", cw - pad - PICKER_CLOSE_W * s, y, PICKER_CLOSE_W * s,
                                    row, 0, on_close_button, p);
    if (p->btn_close < 0) return false;
    n_gui_set_widget_tooltip(ctx, p->btn_close, TIP_CLOSE);
    return true;
}

/* The display size the picker centres on: the context's, else the current
 * Allegro display's; false when neither is known. */
bool display_size(N_GUI_CTX *ctx, float *w, float *h) {
    // The context's size counts only when both dimensions are known; otherwise both come from
    // Allegro, never one from each.
    if (ctx->display_w > 0 && ctx->display_h > 0) {
        *w = ctx->display_w;
        *h = ctx->display_h;
        return true;
    }
    ALLEGRO_DISPLAY *d = al_get_current_display();
    if (!d) return false;
    *w = static_cast<float>(al_get_display_width(d));
    *h = static_cast<float>(al_get_display_height(d));
    return true;
}

}  // namespace

// Makes the picker with its window closed; n_gui_color_picker_open fills it in and shows it.
// Returns null if the record, the window or a widget cannot be made. The caller releases it with
// n_gui_color_picker_free.
N_GUI_COLOR_PICKER *n_gui_color_picker_new(N_GUI_CTX *ctx, const char *title, float scale) {
    __n_assert(ctx, return nullptr);
    // Zero, a negative scale and NaN all fall back to 1.
    float s = scale > 0 ? scale : 1;
    N_GUI_COLOR_PICKER *p = nullptr;
    GUI_MALLOC(p, N_GUI_COLOR_PICKER, 1);
    if (!p) return nullptr;
    p->ctx = ctx;
    // Starts as opaque white, so n_gui_color_picker_get gives a defined colour before the first
    // opening.
    for (float &c : p->rgba) c = 1;
    float pad = PICKER_PAD * s, row = PICKER_ROW * s, label = PICKER_LABEL * s;
    // The same steps as y takes in build_widgets, plus the bottom margin. At scale 1: 10 + 18 + 48
    // + 10 + 4 * 42 + 10 + 24 + 10 = 298.
    float client_h = pad + label + PICKER_SWATCH_H * s + pad + 4 * (row + label) + pad + row + pad;
    p->window = n_gui_add_window(ctx, title ? title : PICKER_TITLE, 0, 0, PICKER_WIDTH * s, client_h);
    if (p->window < 0) {
        n_log(LOG_ERR, "color picker: a widget could not be created");
        free(p);
        return nullptr;
    }
    n_gui_window_set_flags(ctx, p->window, N_GUI_WIN_CLOSE_BTN);
    n_gui_window_set_zorder(ctx, p->window, N_GUI_ZORDER_POPUP, 0);
    n_gui_window_set_close_callback(ctx, p->window, on_close_box, p);
    // The rectangle set below covers the title bar too, hence its height on top of client_h. It
    // has to come after the flags, and before the widgets are built at their fixed pixel places.
    N_GUI_WINDOW *win = n_gui_get_window(ctx, p->window);
    /* A saved layout may have moved the window; its size is the picker's. */
    n_gui_window_set_rect_axes(ctx, p->window, win->x, win->y, PICKER_WIDTH * s, client_h + _titlebar_height(win), 0,
                               0);
    if (!build_widgets(p, s)) {
        n_log(LOG_ERR, "color picker: a widget could not be created");
        // The window stays in the context after a failure, so it is closed and its callbacks are
        // cut before the record they point to is freed.
        n_gui_close_window(ctx, p->window);
        unhook(p);
        free(p);
        return nullptr;
    }
    n_gui_close_window(ctx, p->window);
    return p;
}

// Loads a colour, names what is edited and shows the window. Called on an open picker it simply
// switches to the new colour and callback; the former caller is not told.
void n_gui_color_picker_open(N_GUI_COLOR_PICKER *picker, const char *what, const float *rgba,
                             N_GUI_COLOR_FN on_change, void *user_data) {
    __n_assert(picker, return);
    __n_assert(rgba, return);
    N_GUI_CTX *ctx = picker->ctx;
    // Copied and clamped: the caller's array is neither kept nor written to, and edits come back
    // through on_change or n_gui_color_picker_get.
    for (int c = 0; c < 4; c++) picker->rgba[c] = clamp01(rgba[c]);
    picker->on_change = on_change;
    picker->user_data = user_data;
    n_gui_label_set_text(ctx, picker->lbl_what, what ? what : "");
    picker->syncing = 1;
    for (int c = 0; c < 4; c++) {
        // Only the slider gets the rounded step. A channel of 0.5 shows 128 while rgba keeps 0.5
        // until that slider is moved.
        n_gui_slider_set_value(ctx, picker->sl[c], static_cast<double>(channel_255(picker->rgba[c])));
        set_channel_label(picker, c);
    }
    picker->syncing = 0;
    N_GUI_WINDOW *win = n_gui_get_window(ctx, picker->window);
    float dw = 0, dh = 0;
    if (win && display_size(ctx, &dw, &dh)) {
        // Centred, but never at a negative position: a window larger than the display starts at 0,
        // so its title bar stays within reach. A width of 300 on a display of 1280 gives x 490.
        float x = std::max(0.0f, (dw - win->w) / 2), y = std::max(0.0f, (dh - win->h) / 2);
        n_gui_window_set_rect_axes(ctx, picker->window, x, y, win->w, win->h, 0, 0);
    }
    n_gui_open_window(ctx, picker->window);
    n_gui_raise_window(ctx, picker->window);
    n_gui_mark_dirty(ctx);
}

// Hides the window and forgets the caller's callback, so nothing is reported until the next
// opening. The colour stays readable.
void n_gui_color_picker_close(N_GUI_COLOR_PICKER *picker) {
    if (!picker) return;
    n_gui_close_window(picker->ctx, picker->window);
    picker->on_change = nullptr;
    picker->user_data = nullptr;
}

int n_gui_color_picker_is_open(N_GUI_COLOR_PICKER *picker) {
    return picker ? n_gui_window_is_open(picker->ctx, picker->window) : 0;
}

// Copies the present colour out, whether the picker is open or closed; returns 0 and writes
// nothing when an argument is null.
int n_gui_color_picker_get(N_GUI_COLOR_PICKER *picker, float *rgba) {
    __n_assert(picker, return 0);
    __n_assert(rgba, return 0);
    for (int c = 0; c < 4; c++) rgba[c] = picker->rgba[c];
    return 1;
}

int n_gui_color_picker_window(N_GUI_COLOR_PICKER *picker) { return picker ? picker->window : -1; }

int n_gui_color_picker_slider(N_GUI_COLOR_PICKER *picker, int channel) {
    return picker && channel >= 0 && channel < 4 ? picker->sl[channel] : -1;
}

void n_gui_color_picker_free(N_GUI_COLOR_PICKER **picker) {
    if (!picker || !*picker) {
        n_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", "picker", __LINE__, __FILE__);
        return;
    }
    // Closing and unhooking both read the context and window id from the record, so they come
    // before it is freed. For the same reason the context must still exist at this point.
    n_gui_color_picker_close(*picker);
    unhook(*picker);
    Free(*picker);
}

void n_gui_draw_color_swatch(float x, float y, float w, float h, const float *rgba) {
    if (!rgba || !(w > 0) || !(h > 0)) return;
    // Rounded up so that a partial cell still covers the edge. A swatch 280 wide takes 47 columns,
    // the last cut by std::min from 6 pixels to 4.
    int rows = static_cast<int>(ceilf(h / CHECK_CELL)), cols = static_cast<int>(ceilf(w / CHECK_CELL));
    ALLEGRO_COLOR light = al_map_rgb_f(CHECK_LIGHT, CHECK_LIGHT, CHECK_LIGHT);
    ALLEGRO_COLOR dark = al_map_rgb_f(CHECK_DARK, CHECK_DARK, CHECK_DARK);
    for (int r = 0; r < rows; r++) {
        float y0 = y + r * CHECK_CELL, y1 = std::min(y0 + CHECK_CELL, y + h);
        for (int c = 0; c < cols; c++) {
            float x0 = x + c * CHECK_CELL, x1 = std::min(x0 + CHECK_CELL, x + w);
            al_draw_filled_rectangle(x0, y0, x1, y1, (r + c) % 2 ? light : dark);
        }
    }
    // The colour channels are multiplied by alpha, as Allegro's default blender expects: red at
    // alpha 0.5 is drawn as (0.5, 0, 0, 0.5) and lets half of the checkerboard through.
    float a = clamp01(rgba[3]);
    al_draw_filled_rectangle(x, y, x + w, y + h,
                             al_map_rgba_f(clamp01(rgba[0]) * a, clamp01(rgba[1]) * a, clamp01(rgba[2]) * a, a));
    // The half-pixel inset puts the one-pixel outline on the swatch's border pixels instead of
    // across its edge.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, al_map_rgba(0, 0, 0, 160), 1);
}

// Writes "#RRGGBBAA", alpha last: {1, 0.5, 0, 1} gives #FF8000FF. The full text needs 10 bytes
// with its terminator; a smaller buffer gets a cut but terminated string, and a null colour an
// empty one.
void n_gui_color_to_hex(const float *rgba, char *out, size_t len) {
    if (!out || len == 0) return;
    if (!rgba) {
        out[0] = 0;
        return;
    }
    snprintf(out, len, "#%02lX%02lX%02lX%02lX", channel_255(rgba[0]), channel_255(rgba[1]), channel_255(rgba[2]),
             channel_255(rgba[3]));
}

ALLEGRO_BITMAP *_n_gui_eyedropper_bitmap(float scale, int *hot_x, int *hot_y) {
    // Scale 1 gives 32 pixels; scale 0.25 would give 8 and is raised to 16.
    int side = std::max(DROPPER_MIN_SIDE, static_cast<int>(lroundf(DROPPER_SIDE * scale)));
    // The drawing factor comes from the final side, not from scale, so the shape still fills the
    // bitmap when the minimum applied: side 16 gives 0.5.
    float b = static_cast<float>(side) / DROPPER_SIDE, S = static_cast<float>(side);
    ALLEGRO_STATE state;
    // Everything changed below is saved here and restored on both ways out, so the caller's target
    // bitmap, blender and bitmap settings survive.
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_TARGET_BITMAP |
                               ALLEGRO_STATE_TRANSFORM);
    // A memory bitmap can be made and drawn into without a display.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_32_WITH_ALPHA);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(side, side);
    if (!bmp) {
        al_restore_state(&state);
        n_log(LOG_ERR, "eyedropper cursor: could not create a %dx%d bitmap", side, side);
        return nullptr;
    }
    al_set_target_bitmap(bmp);
    ALLEGRO_TRANSFORM id;
    al_identity_transform(&id);
    al_use_transform(&id);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    ALLEGRO_COLOR black = al_map_rgb(0, 0, 0), light = al_map_rgb(235, 240, 245);
    // Each stroke is drawn twice, a wide black line and a narrower light one on top, which leaves
    // a dark outline that shows on any background.
    al_draw_line(1.5f * b, S - 1.5f * b, 21 * b, 11 * b, black, 6 * b);
    al_draw_line(2.5f * b, S - 2.5f * b, 21 * b, 11 * b, light, 3 * b);
    al_draw_line(17.5f * b, 7.5f * b, 24.5f * b, 14.5f * b, black, 4 * b);
    al_draw_line(18.5f * b, 8.5f * b, 23.5f * b, 13.5f * b, light, 1.5f * b);
    al_draw_filled_circle(25.5f * b, 6.5f * b, 6 * b, al_map_rgb(255, 255, 255));
    al_draw_filled_circle(25.5f * b, 6.5f * b, 5 * b, black);
    al_draw_filled_circle(25.5f * b, 6.5f * b, 3.5f * b, al_map_rgb(70, 70, 80));
    // A small black tip in the bottom left corner, under the hot spot.
    al_draw_filled_rectangle(0, S - 3 * b, 2 * b, S, black);
    al_restore_state(&state);
    if (hot_x) *hot_x = 0;
    // The last row, since rows count from 0: a side of 32 puts the hot spot at (0, 31).
    if (hot_y) *hot_y = side - 1;
    return bmp;
}

ALLEGRO_MOUSE_CURSOR *n_gui_eyedropper_cursor(float scale) {
    int hx = 0, hy = 0;
    ALLEGRO_BITMAP *bmp = _n_gui_eyedropper_bitmap(scale, &hx, &hy);
    if (!bmp) return nullptr;
    /* A cursor belongs to the display system: without a display there is
     * none to make one for (and the X11 driver would reach for it). */
    ALLEGRO_MOUSE_CURSOR *cursor = al_get_current_display() ? al_create_mouse_cursor(bmp, hx, hy) : nullptr;
    // The bitmap only serves to make the cursor and is destroyed whether or not that worked. The
    // cursor itself goes to the caller, who has to destroy it.
    al_destroy_bitmap(bmp);
    if (!cursor) n_log(LOG_ERR, "eyedropper cursor: Allegro could not make a cursor");
    return cursor;
}
