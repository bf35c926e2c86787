/* The text area: single-line entries (with a password mask, horizontal
 * scroll that follows the caret, selection and placeholder) and multi-line
 * areas (wrapped runs, selection cells, a caret the view follows unless the
 * wheel moved it, and a scrollbar). */
#include <math.h>
#include <string.h>

#include <algorithm>

#include <allegro5/allegro_primitives.h>

#include "n_gui_draw_private.h"

namespace {

/* Characters of one line are drawn in runs of at most this many bytes. */
constexpr size_t RUN_BYTES = 254;

// Takes the clip in force when constructed and puts it back at the end of the scope, so it must be
// declared before the clip is narrowed.
struct ClipSave {
    int x, y, w, h;
    ClipSave() { al_get_clipping_rectangle(&x, &y, &w, &h); }
    ~ClipSave() { al_set_clipping_rectangle(x, y, w, h); }
};

bool caret_shown(const N_GUI_TEXTAREA_DATA *td, const N_GUI_STYLE *style) {
    double p = style->textarea_cursor_blink_period > 0 ? style->textarea_cursor_blink_period : 1.0;
    return fmod(_n_gui_now() - td->cursor_time, p) < p / 2;
}

// Focus wins over hover for both colours. A background bitmap replaces the fill, but the border is
// still drawn over it.
void draw_frame(const N_GUI_WIDGET *wd, const N_GUI_TEXTAREA_DATA *td, const N_GUI_STYLE *style, float x, float y) {
    const N_GUI_THEME &t = wd->theme;
    bool focused = wd->state & 0x4, hovered = wd->state & 0x1;
    ALLEGRO_COLOR bg = focused ? t.bg_active : hovered ? t.bg_hover : t.bg_normal;
    ALLEGRO_COLOR bd = focused ? t.border_active : hovered ? t.border_hover : t.border_normal;
    bool round = style->shape_mode == 1;
    // A stroke is centred on its path, so the rounded border is moved in by half its thickness to
    // stay within the box.
    float th = _min_thickness(t.border_thickness), d = th / 2;
    if (td->bg_bitmap)
        al_draw_scaled_bitmap(td->bg_bitmap, 0, 0, al_get_bitmap_width(td->bg_bitmap),
                              al_get_bitmap_height(td->bg_bitmap), x, y, wd->w, wd->h, 0);
    else if (round) al_draw_filled_rounded_rectangle(x, y, x + wd->w, y + wd->h, t.corner_rx, t.corner_ry, bg);
    else al_draw_filled_rectangle(x, y, x + wd->w, y + wd->h, bg);
    if (round) al_draw_rounded_rectangle(x + d, y + d, x + wd->w - d, y + wd->h - d, t.corner_rx, t.corner_ry, bd, th);
    else al_draw_rectangle(x, y, x + wd->w, y + wd->h, bd, th);
}

ALLEGRO_COLOR placeholder_colour(const N_GUI_THEME &t) {
    return al_map_rgba_f((t.text_normal.r + t.bg_normal.r) / 2, (t.text_normal.g + t.bg_normal.g) / 2,
                         (t.text_normal.b + t.bg_normal.b) / 2, 1.0f);
}

void draw_single(N_GUI_WIDGET *wd, N_GUI_TEXTAREA_DATA *td, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x,
                 float y) {
    const N_GUI_THEME &t = wd->theme;
    float pad = style->textarea_padding, lh = (float)al_get_font_line_height(font);
    bool focused = wd->state & 0x4;
    char masked[N_GUI_TEXT_BUF];
    const char *shown = td->text ? td->text : "";
    size_t len = td->text ? td->text_len : 0;
    if (td->mask_char && len > 0) {
        // One mask byte stands for each text byte, so the cursor and selection offsets stay valid
        // in the masked string. The length is cut to the buffer, and the offsets below are capped
        // to that shortened length.
        len = std::min(len, sizeof(masked) - 1);
        memset(masked, td->mask_char, len);
        masked[len] = 0;
        shown = masked;
    }
    size_t cur = std::min(td->cursor_pos, len);
    float caret = _text_w_n(font, shown, cur), view = wd->w - 2 * pad;
    // Without focus the field goes back to showing its beginning. With focus it scrolls just as
    // far as needed: with a view of 100, a caret at 130 moves the scroll from 0 to 30, and a caret
    // back at 20 sets it to 20.
    if (!focused) td->scroll_x = 0;
    else {
        if (caret < td->scroll_x) td->scroll_x = caret;
        else if (caret > td->scroll_x + view) td->scroll_x = caret - view;
        td->scroll_x = std::max(0.0f, td->scroll_x);
    }
    ClipSave clip;
    _set_clipping_rect_transformed((int)(x + pad), (int)y, (int)view, (int)wd->h);
    float top = y + (wd->h - lh) / 2, left = x + pad - td->scroll_x;
    if (td->sel_start != td->sel_end) {
        // The ends may come in either order; both are capped so that measuring stays inside the
        // shown text.
        size_t a = std::min(std::min(td->sel_start, td->sel_end), len), b = std::min(std::max(td->sel_start, td->sel_end), len);
        al_draw_filled_rectangle(left + _text_w_n(font, shown, a), top, left + _text_w_n(font, shown, b), top + lh,
                                 t.selection_color);
    }
    if (len > 0) n_gui_draw_text(font, t.text_normal, left, top, 0, shown);
    /* a hint wider than the field ends in an ellipsis, never mid-letter */
    else if (td->placeholder && td->placeholder[0])
        _draw_text_truncated(font, td->placeholder, placeholder_colour(t), left, top, view);
    if (focused && caret_shown(td, style))
        al_draw_filled_rectangle(left + caret, top, left + caret + _min_thickness(style->textarea_cursor_width), top + lh,
                                 t.text_active);
}

void draw_multi(N_GUI_WIDGET *wd, N_GUI_TEXTAREA_DATA *td, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x,
                float y) {
    const N_GUI_THEME &t = wd->theme;
    float pad = style->textarea_padding, lh = std::max(1.0f, (float)al_get_font_line_height(font));
    float S = style->scrollbar_size, width = wd->w, view_h = wd->h - 2 * pad;
    float content = _textarea_content_height(td, font, width, pad);
    bool bar = content > view_h;
    // The bar takes width from the text, which can wrap into more rows, so the height is measured
    // again. Whether the bar shows is not decided anew.
    if (bar) {
        width -= S;
        content = _textarea_content_height(td, font, width, pad);
    }
    const char *text = td->text ? td->text : "";
    size_t len = td->text ? td->text_len : 0;
    // The caret walk and the drawing loop both wrap at this width; if they differed, the view
    // would follow a row other than the one the caret is drawn on.
    float limit = width - 2 * pad;
    bool focused = wd->state & 0x4;
    if (focused && !td->scroll_from_wheel) {
        // Walks the text up to the cursor to find the top of its row, c. A wrapped character opens
        // the next row, so cx restarts at its width rather than at 0.
        float cx = 0, c = 0;
        for (size_t off = 0; off < len && off < td->cursor_pos;) {
            _N_GUI_TA_STEP st = _textarea_step(text, len, off, font, cx, limit, 0);
            if (st.clen <= 0) break;
            if (st.newline) c += lh, cx = 0;
            else if (st.wrapped) c += lh, cx = st.cw;
            else cx += st.cw;
            off += (size_t)st.clen;
        }
        if (c < td->scroll_y) td->scroll_y = (int)c;
        // Rounded up so the whole caret row fits: with c = 200, a line height of 20 and a view of
        // 100, the scroll becomes 120.
        if (c + lh > td->scroll_y + view_h) td->scroll_y = (int)ceilf(c + lh - view_h);
    }
    if (content <= view_h) td->scroll_y = 0;
    td->scroll_y = std::clamp(td->scroll_y, 0, std::max(0, (int)ceilf(content - view_h)));
    float ox = x + pad, oy = y + pad - td->scroll_y;
    size_t sa = std::min(td->sel_start, td->sel_end), sb = std::max(td->sel_start, td->sel_end);
    float space_w = _text_w(font, " ");
    {
        // This scope ends before the scrollbar is drawn, because the bar lies outside the narrowed
        // clip.
        ClipSave clip;
        _set_clipping_rect_transformed((int)(x + pad), (int)(y + pad), (int)limit, (int)view_h);
        if (len == 0 && td->placeholder && td->placeholder[0])
            n_gui_draw_text(font, placeholder_colour(t), ox, oy, 0, td->placeholder);
        al_hold_bitmap_drawing(true);
        char run[RUN_BYTES + 8];
        size_t run_len = 0;
        float run_x = ox, cx = 0, cy = 0, caret_x = 0, caret_y = 0;
        // Uses the current cy, so it must be called before cy moves to the next row. Rows outside
        // the box are not drawn, but the run is emptied all the same.
        auto flush = [&]() {
            if (run_len && oy + cy + lh >= y && oy + cy <= y + wd->h) {
                run[run_len] = 0;
                n_gui_draw_text(font, t.text_normal, run_x, oy + cy, 0, run);
            }
            run_len = 0;
        };
        size_t off = 0;
        for (; off < len;) {
            // Noted before the step, so a cursor in front of a wrapped character shows at the end
            // of the upper row, as in the caret walk above.
            if (off == td->cursor_pos) caret_x = cx, caret_y = cy;
            _N_GUI_TA_STEP st = _textarea_step(text, len, off, font, cx, limit, 0);
            // A step of no bytes would repeat for ever.
            if (st.clen <= 0) break;
            bool selected = off >= sa && off < sb;
            if (st.newline) {
                // A line feed has no width of its own; a space's width makes a selected empty line
                // visible.
                if (selected) al_draw_filled_rectangle(ox + cx, oy + cy, ox + cx + space_w, oy + cy + lh, t.selection_color);
                flush();
                cy += lh;
                cx = 0;
                run_x = ox;
                off += 1;
                continue;
            }
            // Unlike a line feed, the wrapped character is still to be drawn, so the code goes on
            // and places it at the start of the new row.
            if (st.wrapped) {
                flush();
                cy += lh;
                cx = 0;
                run_x = ox;
            }
            if (selected) al_draw_filled_rectangle(ox + cx, oy + cy, ox + cx + st.cw, oy + cy + lh, t.selection_color);
            // A run is sent before it would pass 254 bytes: with 252 held, a 3-byte character goes
            // into the next run, uncut, starting at its own x.
            if (run_len + (size_t)st.clen > RUN_BYTES) {
                flush();
                run_x = ox + cx;
            }
            if (run_len == 0) run_x = ox + cx;
            memcpy(run + run_len, st.ch, (size_t)st.clen);
            run_len += (size_t)st.clen;
            cx += st.cw;
            off += (size_t)st.clen;
        }
        flush();
        // The loop ends before offset len, so a cursor at the end of the text gets its place here.
        if (td->cursor_pos >= len) caret_x = cx, caret_y = cy;
        al_hold_bitmap_drawing(false);
        if (focused && caret_shown(td, style))
            al_draw_filled_rectangle(ox + caret_x, oy + caret_y, ox + caret_x + _min_thickness(style->textarea_cursor_width),
                                     oy + caret_y + lh, t.text_active);
    }
    // Both paddings are added because the bar is given the full height: content + 2 * pad - h
    // equals content - view_h, the same range scroll_y was clamped to.
    if (bar) _draw_widget_vscrollbar(&wd->sb_v, style, &t, x, y, wd->w, wd->h, content + 2 * pad, (float)td->scroll_y);
}

}  // namespace

void _draw_textarea(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    N_GUI_TEXTAREA_DATA *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    draw_frame(wd, td, style, x, y);
    // The frame is drawn even without a font; everything after it measures text and needs one.
    if (!font) return;
    if (td->multiline) draw_multi(wd, td, font, style, x, y);
    else draw_single(wd, td, font, style, x, y);
}
