/* The list-like widgets (list box, data grid), the markdown view and the
 * three pop-up panels drawn over every window (combo list, drop-menu panel,
 * suggestion list). Row heights never fall below 1 pixel: a theme or an
 * edited style can make the padded line height 0 or negative, and rows are
 * counted by dividing by it. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <allegro5/allegro_primitives.h>

#include "n_gui_draw_private.h"
#include "vaskoro/n_gui_md.h"

namespace {

/* The line height used when a widget has no font. */
constexpr float NO_FONT_LINE_H = 16.0f;
/* Suggestion lists show at most this many rows. */
constexpr int SUGGEST_ROWS = 8;
/* Translucent black of grid separators and selected coloured rows. */
const ALLEGRO_COLOR SHADE = {0.0f, 0.0f, 0.0f, 0.35f};

// Works on a null font so that row heights, and the panel sizes built on them, can still be
// computed when no text will be drawn.
float line_h(const ALLEGRO_FONT *font) { return font ? (float)al_get_font_line_height(font) : NO_FONT_LINE_H; }

// Stretches the whole bitmap over the box without keeping its proportions. The bitmap must not be
// null; callers test it first and fall back to a plain fill or to nothing.
void draw_scaled(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h) {
    al_draw_scaled_bitmap(bmp, 0, 0, al_get_bitmap_width(bmp), al_get_bitmap_height(bmp), x, y, w, h, 0);
}

// Centres the ink of this very text, taking off the blank space dy above it. A box at 100 of
// height 20 with th 10 and dy 3 gives 102, so the ink covers 105 to 115. Texts with different ink
// can therefore get different tops in equal rows.
float centred_top(const ALLEGRO_FONT *font, const char *text, float box_y, float box_h) {
    int dy = 0, th = 0;
    _text_dims(font, text, nullptr, &dy, nullptr, &th);
    return box_y + (box_h - th) / 2 - dy;
}

// Restores the earlier clipping rectangle at the end of its scope. Scopes can nest: in the data
// grid the inner one gives back the outer clip, which the column separators still need.
struct ClipSave {
    int x, y, w, h;
    ClipSave() { al_get_clipping_rectangle(&x, &y, &w, &h); }
    ~ClipSave() { al_set_clipping_rectangle(x, y, w, h); }
};

/* ---- list box ---- */

void draw_listbox(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    N_GUI_LISTBOX_DATA *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    float S = style->scrollbar_size, pad = style->item_text_padding;
    if (lb->bg_bitmap) draw_scaled(lb->bg_bitmap, x, y, wd->w, wd->h);
    else al_draw_filled_rectangle(x, y, x + wd->w, y + wd->h, t.bg_normal);
    // The metrics settle row height, row count and both bars together, so everything below must
    // use these values and not derive its own. The row height is stored back in the widget, where
    // the next _listbox_hmetrics call takes it as a lower bound.
    _N_GUI_LIST_METRICS m = _listbox_hmetrics(wd, font, style);
    float rh = m.row_h, content_w = m.content_w, view_w = m.view_w;
    lb->item_height = rh;
    int items = (int)lb->nb_items, visible = m.visible;
    bool vbar = m.vbar, hbar = m.hbar;
    // Both offsets are corrected in the widget itself, so a list that has shrunk or a widget that
    // has grown cannot leave the view past the end. With 50 items and 10 visible the last offset
    // is 40; without a horizontal bar the sideways scroll returns to 0.
    lb->h_scroll = hbar ? std::clamp(lb->h_scroll, 0.0f, std::max(0.0f, content_w - view_w)) : 0;
    lb->scroll_offset = std::clamp(lb->scroll_offset, 0, std::max(0, items - visible));
    float area_h = wd->h - (hbar ? S : 0);
    {
        ClipSave clip;
        _set_clipping_rect_transformed((int)x, (int)y, (int)view_w, (int)area_h);
        float inset = style->item_selection_inset;
        if (font) al_hold_bitmap_drawing(true);
        for (int i = 0; i < visible && lb->scroll_offset + i < items; i++) {
            int idx = lb->scroll_offset + i;
            float ry = y + i * rh;
            const N_GUI_LISTITEM &it = lb->items[idx];
            // A row gets one background at most: selection first, then hover, then the item
            // bitmap. Hovering therefore replaces the item bitmap instead of tinting it.
            if (it.selected) {
                if (lb->item_selected_bitmap) draw_scaled(lb->item_selected_bitmap, x + inset, ry, view_w - 2 * inset, rh);
                else al_draw_filled_rectangle(x + inset, ry, x + view_w - inset, ry + rh, t.bg_active);
            } else if (idx == lb->hover_row) {
                al_draw_filled_rectangle(x + inset, ry, x + view_w - inset, ry + rh, t.bg_hover);
            } else if (lb->item_bg_bitmap) {
                draw_scaled(lb->item_bg_bitmap, x, ry, view_w, rh);
            }
            if (!font || !it.text[0]) continue;
            ALLEGRO_COLOR c = it.selected ? t.text_active : t.text_normal;
            float top = ry + (rh - line_h(font)) / 2;
            // With a horizontal bar the text is drawn whole, shifted by the scroll and cut by the
            // clip, so that scrolling can reveal its end. Without one it is truncated to the view.
            if (hbar) n_gui_draw_text(font, c, x + pad - lb->h_scroll, top, 0, it.text);
            else _draw_text_truncated(font, it.text, c, x + pad, top, view_w - 2 * pad);
        }
        if (font) al_hold_bitmap_drawing(false);
    }
    // Drawn once the clip has been restored, because the bars lie outside the item area. The
    // vertical one stops at area_h to leave the bottom strip to the horizontal one.
    if (vbar) _draw_rows_scrollbar(items, visible, lb->scroll_offset, &wd->sb_v, style, &t, x, y, wd->w, area_h);
    if (hbar) _draw_cols_scrollbar(&wd->sb_h, style, &t, x, y + wd->h - S, view_w, content_w, lb->h_scroll);
    al_draw_rectangle(x, y, x + wd->w, y + wd->h, t.border_normal, _min_thickness(t.border_thickness));
}

/* ---- data grid ---- */

bool row_selected(const N_GUI_DATAGRID_DATA *dg, size_t row) {
    // Multiple selection counts only when its per-row array exists; otherwise the single selected
    // row decides. That row is tested for being negative before the cast, which would turn -1 into
    // a huge index.
    if (dg->multiselect && dg->row_sel) return dg->row_sel[row] != 0;
    return dg->selected_row >= 0 && (size_t)dg->selected_row == row;
}

void draw_datagrid(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    N_GUI_DATAGRID_DATA *dg = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    float S = style->scrollbar_size, pad = style->item_text_padding;
    _N_GUI_LIST_METRICS m = _datagrid_hmetrics(wd, font, style);
    float rh = m.row_h, content_w = m.content_w, view_w = m.view_w, body_h = m.body_h;
    al_draw_filled_rectangle(x, y, x + wd->w, y + wd->h, t.bg_normal);
    int rows = (int)dg->nb_rows, visible = m.visible;
    bool hbar = m.hbar, vbar = m.vbar;
    // As in the list box, the corrected offsets are written back to the widget before any row or
    // column is placed by them.
    dg->h_scroll = hbar ? std::clamp(dg->h_scroll, 0.0f, std::max(0.0f, content_w - view_w)) : 0;
    dg->scroll_offset = std::clamp(dg->scroll_offset, 0, std::max(0, rows - visible));
    al_draw_filled_rectangle(x, y, x + wd->w, y + rh, t.bg_active);
    {
    ClipSave outer;
    // The outer clip covers header, rows and separators and ends above the horizontal bar. Rows
    // get a tighter clip of their own further down, so they cannot paint over the header.
    _set_clipping_rect_transformed((int)x, (int)y, (int)view_w, (int)(wd->h - (hbar ? S : 0)));
    if (font) al_hold_bitmap_drawing(true);
    float cx = x;
    for (size_t k = 0; k < dg->nb_cols && font; k++) {
        // col_order maps a display position to an index in cols, and a null order means the stored
        // one. Widths, titles, cells and sort_col all go by the stored index, so moving a column
        // changes where it is shown and nothing else.
        const N_GUI_DATAGRID_COL &col = dg->cols[dg->col_order ? dg->col_order[k] : k];
        if (!col.visible) continue;
        size_t phys = dg->col_order ? dg->col_order[k] : k;
        const char *mark = (int)phys == dg->sort_col ? (dg->sort_dir < 0 ? " v" : " ^") : "";
        char head[132];
        // The mark follows the title, so a title that fills the 131 usable bytes pushes it out of
        // the buffer.
        snprintf(head, sizeof(head), "%s%s", col.title, mark);
        _draw_text_truncated(font, head, t.text_active, cx + pad - dg->h_scroll, centred_top(font, head, y, rh),
                             col.width - pad);
        cx += col.width;
    }
    {
        ClipSave body;
        _set_clipping_rect_transformed((int)x, (int)(y + rh), (int)view_w, (int)body_h);
        for (int i = 0; i < visible && dg->scroll_offset + i < rows; i++) {
            size_t row = (size_t)(dg->scroll_offset + i);
            float ry = y + rh + i * rh;
            bool sel = row_selected(dg, row);
            // A row's own colour replaces the selection fill. Such a row shows its selection by a
            // dark shade over the colour and a 2-pixel frame, set in by 1 so that it stays inside
            // the row.
            bool own = dg->row_has_color && dg->row_has_color[row];
            if (own) al_draw_filled_rectangle(x, ry, x + view_w, ry + rh, dg->row_color[row]);
            else if (sel) al_draw_filled_rectangle(x, ry, x + view_w, ry + rh, t.bg_hover);
            if (own && sel) {
                al_draw_filled_rectangle(x, ry, x + view_w, ry + rh, SHADE);
                al_draw_rectangle(x + 1, ry + 1, x + view_w - 1, ry + rh - 1, t.border_active, 2);
            }
            ALLEGRO_COLOR tc = sel ? t.text_active : t.text_normal;
            if (own) {
                ALLEGRO_COLOR rc = dg->row_color[row];
                // Weighted brightness picks a readable text colour: yellow (1, 1, 0) gives 0.886
                // and black text, pure red gives 0.299 and white text. Selected rows take white
                // whatever their colour, since the shade has darkened them.
                float luma = 0.299f * rc.r + 0.587f * rc.g + 0.114f * rc.b;
                tc = (!sel && luma > 0.55f) ? al_map_rgb(0, 0, 0) : al_map_rgb(255, 255, 255);
            }
            float colx = x;
            for (size_t k = 0; k < dg->nb_cols && font; k++) {
                size_t phys = dg->col_order ? dg->col_order[k] : k;
                const N_GUI_DATAGRID_COL &col = dg->cols[phys];
                if (!col.visible) continue;
                // Cells lie row after row and are indexed by stored column: with 4 columns, row 2
                // and column 1 is cell 9. A missing table, a null cell or an empty one leaves the
                // place blank, but the column still advances.
                const char *cell = dg->cells ? dg->cells[row * dg->nb_cols + phys] : nullptr;
                if (cell && cell[0])
                    _draw_text_truncated(font, cell, tc, colx + pad - dg->h_scroll, centred_top(font, cell, ry, rh),
                                         col.width - pad);
                colx += col.width;
            }
        }
    }
    if (font) al_hold_bitmap_drawing(false);
    // Separators are shifted right by the padding, so each falls where the text of the next column
    // starts and the last one at content_w, which counts that padding too. They run through header
    // and rows, hence their place after the inner clip has ended.
    float sx = x - dg->h_scroll + pad;
    for (size_t k = 0; k < dg->nb_cols; k++) {
        const N_GUI_DATAGRID_COL &col = dg->cols[dg->col_order ? dg->col_order[k] : k];
        if (!col.visible) continue;
        sx += col.width;
        al_draw_line(sx, y, sx, y + wd->h, SHADE, _min_thickness(1));
    }
    al_draw_line(x, y + rh, x + view_w, y + rh, t.border_normal, _min_thickness(1));
    }
    al_draw_rectangle(x, y, x + wd->w, y + wd->h, (wd->state & 0x4) ? t.border_active : t.border_normal,
                      _min_thickness(t.border_thickness));
    if (vbar) _draw_rows_scrollbar(rows, visible, dg->scroll_offset, &wd->sb_v, style, &t, x, y + rh, wd->w, body_h);
    if (hbar) _draw_cols_scrollbar(&wd->sb_h, style, &t, x, y + wd->h - S, view_w, content_w, dg->h_scroll);
}

/* ---- markdown view ---- */

void draw_markdownview(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    N_GUI_MARKDOWNVIEW_DATA *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    float pad = style->textarea_padding, S = style->scrollbar_size;
    // A local copy, so the fallback to the widget font lasts for this draw and is not stored in
    // the view.
    N_GUI_MD_FONTS fonts = mv->fonts;
    if (!fonts.regular) fonts.regular = font;
    /* Re-derived from the theme only while the style still follows it: once
     * the caller has taken the style, its edits (parse flags among them)
     * stay in force. */
    if (mv->theme_derived) {
        n_gui_md_style_default(&mv->style, t.text_normal, t.bg_normal, line_h(fonts.regular));
        mv->dirty = 1;
    }
    float aw = std::max(1.0f, wd->w - 2 * pad), vh = std::max(1.0f, wd->h - 2 * pad);
    // The height is kept between draws and measured again when the width changes or something
    // marks the view dirty. A style that still follows the theme sets dirty on each draw, so there
    // the measuring is repeated every time.
    if (mv->dirty || mv->measured_w != aw) {
        mv->content_h = n_gui_md_height(&fonts, &mv->style, aw, mv->text);
        // Text too tall for the view is measured again at the width left beside the bar, the same
        // width used for drawing below. measured_w keeps the full width, because that is what the
        // test above compares.
        if (mv->content_h > vh) mv->content_h = n_gui_md_height(&fonts, &mv->style, std::max(1.0f, aw - S), mv->text);
        mv->measured_w = aw;
        mv->dirty = 0;
    }
    bool bar = mv->content_h > vh;
    mv->scroll_y = std::clamp(mv->scroll_y, 0.0f, std::max(0.0f, mv->content_h - vh));
    float dw = bar ? std::max(1.0f, aw - S) : aw;
    _draw_themed_rect(&t, 0, style->shape_mode == 1, x, y, wd->w, wd->h);
    {
        ClipSave clip;
        _set_clipping_rect_transformed((int)(x + pad), (int)(y + pad), (int)aw, (int)vh);
        // Selection offsets apply in plain mode only; otherwise both are 0, which is an empty
        // range. Anchor and caret may be in either order, so the call sorts them.
        size_t a = mv->plain ? mv->sel_anchor : 0, c = mv->plain ? mv->sel_caret : 0;
        n_gui_md_draw_ex(&fonts, &mv->style, x + pad, y + pad - mv->scroll_y, dw, mv->text, std::min(a, c),
                         std::max(a, c), t.selection_color);
    }
    if (bar) _draw_widget_vscrollbar(&wd->sb_v, style, &t, x, y + pad, wd->w, vh, mv->content_h, mv->scroll_y);
    else wd->sb_v.hovered = 0;
}

/* ---- pop-up panels ---- */

bool on_this_pass(N_GUI_CTX *ctx, int widget_id) {
    // Lets a pop-up appear only in the pass of the display that holds its widget's window. A
    // widget without a window is never drawn, which also means screen_box has a window to read in
    // the functions that test this first.
    N_GUI_WINDOW *win = _window_of_widget(ctx, widget_id);
    return win && win->native == ctx->pass_display;
}

/* The top of a panel of height ph under or over a box (by, bh): below when
 * there is no display height or it fits there (above instead when asked
 * and it fits above), else above when asked or it fits above, else on the
 * side with more room, below on a tie. */
float panel_y(float display_h, float by, float bh, float ph, bool prefer_up) {
    // For a display of 600, a box at 500 of height 24 and a panel of 120, there are 76 pixels
    // below and 500 above, so the panel opens upwards at 380. The result is not clamped: a panel
    // that fits on neither side runs over the edge of the one chosen.
    float below = display_h - (by + bh), above = by;
    bool fits_below = display_h <= 0 || ph <= below, fits_above = ph <= above;
    bool up;
    if (fits_below) up = prefer_up && fits_above && display_h > 0;
    else up = prefer_up || fits_above || below < above;
    return up ? by - ph : by + bh;
}

/* Screen box of a widget: its window's content origin less scroll, plus
 * its position. */
void screen_box(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float *x, float *y) {
    // The widget must belong to a window, as the result is read without a test. The height of the
    // title bar is added because widget positions start below it.
    N_GUI_WINDOW *win = _window_of_widget(ctx, wd->id);
    *x = win->x - win->scroll_x + wd->x;
    *y = win->y + _titlebar_height(win) - win->scroll_y + wd->y;
}

void panel_bar(const N_GUI_STYLE *style, const N_GUI_THEME *t, int look, float x, float y, float w, float h,
               int max_visible, int items, int first) {
    _N_GUI_SB_SKIN skin = _sb_skin(style);
    _draw_scrollbar_track(1, &skin, t, x, y, w, h);
    float len, off;
    // The thumb is worked out in rows for the view, the content and the offset, and in pixels for
    // the track, so the row height is not needed here.
    _thumb_geometry(h, (float)max_visible, (float)items, (float)first, style->scrollbar_thumb_min, &len, &off);
    _draw_scrollbar_thumb(look, &skin, t, x + skin.thumb_padding, y + off, w - 2 * skin.thumb_padding, len);
}

void draw_combobox_dropdown(N_GUI_CTX *ctx) {
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, ctx->open_combobox_id, N_GUI_TYPE_COMBOBOX);
    // The list is drawn only if the open id still leads to a combo box with data, in this display
    // pass, that is open and has items.
    if (!wd || !wd->data || !on_this_pass(ctx, wd->id)) return;
    N_GUI_COMBOBOX_DATA *cb = static_cast<N_GUI_COMBOBOX_DATA *>(wd->data);
    if (!cb->is_open || cb->nb_items == 0) return;
    const N_GUI_STYLE *style = &ctx->style;
    const N_GUI_THEME &t = wd->theme;
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float bx, py, pw, ph, rh;
    // mv is the most rows the panel may show, not the number it does show, so it is capped by the
    // item count before use. _popup_panel_rect also supplies the row height, which keeps the rows
    // in step with the panel's height.
    int mv = _popup_panel_rect(ctx, wd, &bx, &py, &pw, &ph, &rh);
    int items = (int)cb->nb_items, n = std::min(items, mv);
    bool bar = items > mv;
    // The bar is at least 10 pixels wide even when the style asks for less, and the rows give up
    // that width.
    float bw = bar ? std::max(10.0f, style->scrollbar_size) : 0;
    cb->scroll_offset = std::clamp(cb->scroll_offset, 0, std::max(0, items - mv));
    bool round = style->shape_mode == 1;
    if (cb->bg_bitmap) draw_scaled(cb->bg_bitmap, bx, py, pw, ph);
    else if (round) al_draw_filled_rounded_rectangle(bx, py, bx + pw, py + ph, t.corner_rx, t.corner_ry, t.bg_normal);
    else al_draw_filled_rectangle(bx, py, bx + pw, py + ph, t.bg_normal);
    {
        ClipSave clip;
        _set_clipping_rect_transformed((int)bx, (int)py, (int)pw, (int)ph);
        float inset = style->item_selection_inset, rw = pw - bw, pad = style->item_text_padding;
        for (int i = 0; i < n && cb->scroll_offset + i < items; i++) {
            int idx = cb->scroll_offset + i;
            float ry = py + i * rh;
            // Selection wins over the highlight. Here item_bg_bitmap is the picture of the
            // highlighted row, whereas the list box uses it for rows that are neither selected nor
            // hovered.
            bool sel = idx == cb->selected_index;
            if (sel) {
                if (cb->item_selected_bitmap) draw_scaled(cb->item_selected_bitmap, bx + inset, ry, rw - 2 * inset, rh);
                else al_draw_filled_rectangle(bx + inset, ry, bx + rw - inset, ry + rh, t.bg_active);
            } else if (idx == cb->highlight_index) {
                if (cb->item_bg_bitmap) draw_scaled(cb->item_bg_bitmap, bx + inset, ry, rw - 2 * inset, rh);
                else al_draw_filled_rectangle(bx + inset, ry, bx + rw - inset, ry + rh, t.bg_hover);
            }
            if (font)
                _draw_text_truncated(font, cb->items[idx].text, sel ? t.text_active : t.text_normal, bx + pad,
                                     centred_top(font, cb->items[idx].text, ry, rh), rw - 2 * pad);
        }
    }
    if (bar) panel_bar(style, &t, wd->state & 0x8, bx + pw - bw, py, bw, ph, mv, items, cb->scroll_offset);
    // The border comes last, after the clip has been lifted, so that rows and bar do not cover it.
    float th = _min_thickness(style->dropdown_border_thickness);
    if (round) al_draw_rounded_rectangle(bx, py, bx + pw, py + ph, t.corner_rx, t.corner_ry, t.border_active, th);
    else al_draw_rectangle(bx, py, bx + pw, py + ph, t.border_active, th);
}

void draw_dropmenu_panel(N_GUI_CTX *ctx) {
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, ctx->open_dropmenu_id, N_GUI_TYPE_DROPMENU);
    if (!wd || !wd->data || !on_this_pass(ctx, wd->id)) return;
    N_GUI_DROPMENU_DATA *dm = static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
    if (!dm->is_open || dm->nb_entries == 0) return;
    const N_GUI_STYLE *style = &ctx->style;
    const N_GUI_THEME &t = wd->theme;
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float bx, py, pw, ph, rh;
    int mv = _popup_panel_rect(ctx, wd, &bx, &py, &pw, &ph, &rh);
    int items = (int)dm->nb_entries, n = std::min(items, mv);
    bool bar = items > mv;
    float bw = bar ? std::max(10.0f, style->scrollbar_size) : 0;
    dm->scroll_offset = std::clamp(dm->scroll_offset, 0, std::max(0, items - mv));
    // Any shape mode other than 0 rounds this panel, while the combo list is rounded for mode 1
    // only.
    bool round = style->shape_mode != 0;
    if (dm->panel_bitmap) draw_scaled(dm->panel_bitmap, bx, py, pw, ph);
    else if (round) al_draw_filled_rounded_rectangle(bx, py, bx + pw, py + ph, t.corner_rx, t.corner_ry, t.bg_normal);
    else al_draw_filled_rectangle(bx, py, bx + pw, py + ph, t.bg_normal);
    float th = _min_thickness(style->dropdown_border_thickness);
    {
        ClipSave clip;
        _set_clipping_rect_transformed((int)bx, (int)py, (int)pw, (int)ph);
        float inset = style->item_selection_inset, rw = pw - bw, pad = style->item_text_padding;
        // Index of the last row on show, whose separator is left out because it would lie on the
        // panel's lower edge. With 10 entries, offset 2 and 5 rows shown, it is 6.
        int last = std::min(items, dm->scroll_offset + n) - 1;
        for (int i = 0; i < n && dm->scroll_offset + i < items; i++) {
            int idx = dm->scroll_offset + i;
            float ry = py + i * rh;
            bool hi = idx == dm->highlight_index;
            if (hi) {
                if (dm->item_hover_bitmap) draw_scaled(dm->item_hover_bitmap, bx + inset, ry, rw - 2 * inset, rh);
                else al_draw_filled_rectangle(bx + inset, ry, bx + rw - inset, ry + rh, t.bg_hover);
            }
            const char *text = dm->entries[idx].text;
            if (font)
                _draw_text_truncated(font, text, hi ? t.text_hover : t.text_normal, bx + pad,
                                     centred_top(font, text, ry, rh), rw - 2 * pad);
            if (dm->entries[idx].separator_after && idx != last)
                al_draw_line(bx + pad, ry + rh, bx + pw - pad, ry + rh, t.border_normal, th);
        }
    }
    if (bar) panel_bar(style, &t, wd->state & 0x8, bx + pw - bw, py, bw, ph, mv, items, dm->scroll_offset);
    if (round) al_draw_rounded_rectangle(bx, py, bx + pw, py + ph, t.corner_rx, t.corner_ry, t.border_active, th);
    else al_draw_rectangle(bx, py, bx + pw, py + ph, t.border_active, th);
}

void close_suggest(N_GUI_CTX *ctx, N_GUI_TEXTAREA_DATA *td) {
    // A null td is allowed for the case where the widget can no longer be found; then only the
    // context's id is reset.
    if (td) {
        td->suggest_prefix[0] = 0;
        td->suggest_count = 0;
        td->suggest_highlight = -1;
        td->suggest_scroll = 0;
        td->suggest_open = 0;
    }
    ctx->open_suggest_id = -1;
}

void draw_textarea_suggest(N_GUI_CTX *ctx) {
    if (ctx->open_suggest_id < 0) return;
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, ctx->open_suggest_id, N_GUI_TYPE_TEXTAREA);
    N_GUI_TEXTAREA_DATA *td = wd ? static_cast<N_GUI_TEXTAREA_DATA *>(wd->data) : nullptr;
    // Drawing also tidies up: an open id that no longer leads to a text area with data is dropped
    // here, so later draws return at the first test.
    if (!wd || !td) {
        close_suggest(ctx, nullptr);
        return;
    }
    // A list whose text area has lost focus, been hidden or been disabled is closed. This comes
    // before the pass test, so any display's pass can close it.
    if (ctx->focused_widget_id != wd->id || !wd->visible || !wd->enabled) {
        close_suggest(ctx, td);
        return;
    }
    // These cases return without closing: the list may belong to another display's pass, or may
    // simply have nothing to show at the moment.
    if (!on_this_pass(ctx, wd->id) || !td->suggest_items || td->suggest_count <= 0) return;
    const N_GUI_STYLE *style = &ctx->style;
    const N_GUI_THEME &t = wd->theme;
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float x, y, w, h;
    _suggest_panel_rect(ctx, wd, &x, &y, &w, &h);
    int n = std::min(td->suggest_count, SUGGEST_ROWS);
    // This must stay the same formula as in _suggest_panel_rect, and so must the cap of
    // SUGGEST_ROWS, or the rows will not fill the panel exactly.
    float rh = std::max(1.0f, line_h(font) + style->item_height_pad);
    al_draw_filled_rectangle(x, y, x + w, y + h, t.bg_normal);
    float inset = style->item_selection_inset, pad = style->item_text_padding;
    for (int i = 0; i < n && td->suggest_scroll + i < td->suggest_count; i++) {
        int idx = td->suggest_scroll + i;
        float ry = y + i * rh;
        bool hi = idx == td->suggest_highlight;
        if (hi) al_draw_filled_rectangle(x + inset, ry, x + w - inset, ry + rh, t.bg_active);
        if (font)
            _draw_text_truncated(font, td->suggest_items[idx].text, hi ? t.text_active : t.text_normal, x + pad,
                                 centred_top(font, td->suggest_items[idx].text, ry, rh), w - 2 * pad);
    }
    al_draw_rectangle(x, y, x + w, y + h, t.border_active, _min_thickness(style->dropdown_border_thickness));
}

}  // namespace

float _dropdown_panel_y(float display_h, float box_y, float box_h, float panel_h, int prefer_up) {
    return panel_y(display_h, box_y, box_h, panel_h, prefer_up != 0);
}

_N_GUI_LIST_METRICS _listbox_hmetrics(const N_GUI_WIDGET *wd, const ALLEGRO_FONT *font, const N_GUI_STYLE *style) {
    const N_GUI_LISTBOX_DATA *lb = static_cast<const N_GUI_LISTBOX_DATA *>(wd->data);
    _N_GUI_LIST_METRICS m = {};
    float S = style->scrollbar_size;
    // Takes the larger of the stored item height and the padded line height, so text is not
    // squeezed by a small setting.
    m.row_h = std::max(1.0f, std::max(lb->item_height, line_h(font) + style->item_height_pad));
    int items = (int)lb->nb_items;
    // Measures every item on each call, so the cost grows with the list. Without a font the width
    // is just the padding.
    for (int i = 0; i < items && font; i++) m.content_w = std::max(m.content_w, _text_w(font, lb->items[i].text));
    m.content_w += 2 * style->item_text_padding;
    m.visible = (int)(wd->h / m.row_h);
    m.vbar = items > m.visible;
    m.view_w = wd->w - (m.vbar ? S : 0);
    // The extra pixel keeps rounding in the text widths from bringing up a bar.
    m.hbar = m.content_w > m.view_w + 1;
    // The horizontal bar costs height, which can bring up the vertical one: 5 rows of 20 fit a
    // height of 100, but a bar of 12 leaves 88 and room for 4. One correction is enough, as a
    // narrower view cannot make the horizontal bar unnecessary.
    if (m.hbar) {
        m.visible = (int)((wd->h - S) / m.row_h);
        m.vbar = items > m.visible;
        m.view_w = wd->w - (m.vbar ? S : 0);
    }
    // A widget lower than its bar would give a negative count; 0 keeps the scroll clamp and row
    // loop valid.
    m.visible = std::max(m.visible, 0);
    m.body_h = wd->h - (m.hbar ? S : 0);
    return m;
}

_N_GUI_LIST_METRICS _datagrid_hmetrics(const N_GUI_WIDGET *wd, const ALLEGRO_FONT *font, const N_GUI_STYLE *style) {
    const N_GUI_DATAGRID_DATA *dg = static_cast<const N_GUI_DATAGRID_DATA *>(wd->data);
    _N_GUI_LIST_METRICS m = {};
    float S = style->scrollbar_size;
    m.row_h = std::max(1.0f, line_h(font) + style->item_height_pad);
    int rows = (int)dg->nb_rows;
    // A first count with the header's row taken off and no horizontal bar, used to set the view
    // width: height 100 and rows of 20 give 4. The final count below allows for the bar and is at
    // least 1, even if the body is lower than a row.
    int v = std::max(1, (int)((wd->h - m.row_h) / m.row_h));
    m.content_w = style->item_text_padding;
    for (size_t i = 0; i < dg->nb_cols; i++)
        if (dg->cols[i].visible) m.content_w += dg->cols[i].width;
    m.view_w = wd->w - (rows > v ? S : 0);
    m.hbar = m.content_w > m.view_w + 1;
    m.body_h = wd->h - m.row_h - (m.hbar ? S : 0);
    m.visible = std::max(1, (int)floorf(m.body_h / m.row_h));
    m.vbar = rows > m.visible;
    return m;
}

int _popup_panel_rect(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float *x, float *y, float *w, float *h, float *row_h) {
    // Any type other than a combo box is read as a drop menu, so the widget must be one of the two
    // and have its data.
    bool combo = wd->type == N_GUI_TYPE_COMBOBOX;
    auto *cb = combo ? static_cast<N_GUI_COMBOBOX_DATA *>(wd->data) : nullptr;
    auto *dm = combo ? nullptr : static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float bx, by;
    screen_box(ctx, wd, &bx, &by);
    int mv = std::max(1, combo ? cb->max_visible : dm->max_visible);
    int items = combo ? (int)cb->nb_items : (int)dm->nb_entries;
    float rh = std::max(1.0f, std::max(combo ? cb->item_height : dm->item_height, line_h(font) + ctx->style.item_height_pad));
    // The height follows the rows shown: 20 items with a limit of 8 and rows of 18 give 144, while
    // 3 items give 54.
    float ph = std::min(items, mv) * rh;
    *x = bx;
    *w = combo ? _combobox_list_width(ctx, wd, bx) : n_gui_dropmenu_panel_width(ctx, wd->id);
    *y = panel_y(ctx->display_h, by, wd->h, ph, combo ? (cb->flags & 0x2) != 0 : (dm->flags & 0x1) != 0);
    *h = ph;
    *row_h = rh;
    return mv;
}

void _suggest_panel_rect(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float *x, float *y, float *w, float *h) {
    const N_GUI_TEXTAREA_DATA *td = static_cast<const N_GUI_TEXTAREA_DATA *>(wd->data);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float bx, by;
    screen_box(ctx, wd, &bx, &by);
    // Without data the panel has no rows and a height of 0.
    int n = std::min(td ? td->suggest_count : 0, SUGGEST_ROWS);
    float rh = std::max(1.0f, line_h(font) + ctx->style.item_height_pad);
    float ph = n * rh;
    float below = ctx->display_h - (by + wd->h), above = by;
    // Opens below when there is no display height, when it fits there, or when it fits on neither
    // side and below has at least as much room. On a display of 600, a box at 550 of height 30
    // leaves 20 below, so a panel of 120 goes up to 430.
    bool down = ctx->display_h <= 0 || ph <= below || (ph > above && below >= above);
    *x = bx;
    *y = down ? by + wd->h : by - ph;
    *w = wd->w;
    *h = ph;
}

void _draw_list_widget(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    // Widget types other than these three draw nothing here.
    switch (wd->type) {
        case N_GUI_TYPE_LISTBOX: draw_listbox(wd, font, style, x, y); break;
        case N_GUI_TYPE_DATAGRID: draw_datagrid(wd, font, style, x, y); break;
        case N_GUI_TYPE_MARKDOWNVIEW: draw_markdownview(wd, font, style, x, y); break;
        default: break;
    }
}

void _draw_popups(N_GUI_CTX *ctx) {
    // Later panels cover earlier ones where they overlap. Each call checks for itself whether its
    // panel is open and belongs to the current pass.
    draw_combobox_dropdown(ctx);
    draw_dropmenu_panel(ctx);
    draw_textarea_suggest(ctx);
}
