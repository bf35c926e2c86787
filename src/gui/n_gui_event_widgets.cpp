/* What the pointer does to each widget type: presses, drags of the pressed
 * widget, drags of a widget's own bars, dividers and column edges, wheel
 * notches and hover. One switch per step, by widget type, so a widget type
 * added later adds its case here. Geometry comes from the drawing code's
 * own helpers (row metrics, drawn bar rectangles, panel rectangles). */
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "n_gui_draw_private.h"
#include "n_gui_event_private.h"
#include "n_gui_widget_ops.h"
#include "vaskoro/n_gui_md.h"
#include "vaskoro/n_log.h"

namespace {

/* Pixels either side of a data-grid column's right edge that grab it. */
constexpr float COLUMN_EDGE = 4.0f;
/* Narrowest column a resize leaves. */
constexpr float COLUMN_MIN_W = 16.0f;
/* Rows a drop menu without its own count shows. */
constexpr int DROPMENU_DEFAULT_ROWS = 8;
/* Hex views draw 16 bytes per row unless told otherwise. */
constexpr int HEX_DEFAULT_ROW = 16;

// The right and bottom edges are exclusive, so two rectangles sharing an edge never both claim a
// pointer. With x = 10 and w = 5, px = 10 is a hit and px = 15 is not.
bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

bool on_track(const N_GUI_SB_TRACK &t, float px, float py) {
    return t.w > 0 && t.h > 0 && inside(px, py, t.x, t.y, t.w, t.h);
}

/* Keyboard focus by a press: focused and pressed. */
void press_focus(N_GUI_CTX *ctx, N_GUI_WIDGET *wd) {
    // The pressed bit set here is what lets later motion reach _event_widget_follow, so a widget
    // type that reacts to a held button needs it even when it has no use for keyboard focus.
    n_gui_set_focus(ctx, wd->id);
    wd->state |= N_GUI_STATE_FOCUSED | N_GUI_STATE_PRESSED;
}

// Hands the pointer to one of the widget's own bars, dividers or column edges.
// _event_widget_follow returns at once for the id stored here, so a widget that is also marked
// pressed moves through _event_widget_bar_drag alone and does not extend a selection meanwhile.
void start_bar_drag(N_GUI_CTX *ctx, N_GUI_WIDGET *wd) {
    ctx->scrollbar_drag_widget_id = wd->id;
    wd->state |= N_GUI_STATE_DRAGGING;
}

// Works on a copy, so the fallback to the widget's font is not stored in the view. The regular
// font can still be null when the widget has none, which is why callers test it before measuring
// text.
N_GUI_MD_FONTS md_fonts(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const N_GUI_MARKDOWNVIEW_DATA *mv) {
    N_GUI_MD_FONTS f = mv->fonts;
    if (!f.regular) f.regular = _widget_font(ctx, wd);
    return f;
}

/* The markdown view's text area as drawn: left, top (scroll applied) and
 * wrap width. */
void md_area(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const N_GUI_MARKDOWNVIEW_DATA *mv, float ox, float oy, float *x,
             float *y, float *w) {
    float pad = ctx->style.textarea_padding, S = ctx->style.scrollbar_size;
    // Both sizes are held at 1 or more, so a box smaller than its padding still gives a usable
    // wrap width. With w = 200, padding 4 and a bar of 10, text wraps at 192, or at 182 once
    // content_h exceeds the viewport.
    float aw = std::max(1.0f, wd->w - 2 * pad), vh = std::max(1.0f, wd->h - 2 * pad);
    *x = ox + wd->x + pad;
    *y = oy + wd->y + pad - mv->scroll_y;
    *w = mv->content_h > vh ? std::max(1.0f, aw - S) : aw;
}

// Height left for text between the top and bottom padding. Press, drag, wheel and selection code
// share it, so they agree on when the bar exists and how far scroll_y may go.
float md_viewport(N_GUI_CTX *ctx, const N_GUI_WIDGET *wd) {
    return std::max(1.0f, wd->h - 2 * ctx->style.textarea_padding);
}

// Maps a canvas point to a byte offset in the view's plain text, the text without markup that
// selections index. It gives 0 when there is no font or no text.
size_t md_offset(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, N_GUI_MARKDOWNVIEW_DATA *mv, float px, float py, float ox,
                 float oy) {
    float x, y, w;
    md_area(ctx, wd, mv, ox, oy, &x, &y, &w);
    N_GUI_MD_FONTS f = md_fonts(ctx, wd, mv);
    if (!f.regular || !mv->text) return 0;
    size_t off = n_gui_md_offset_at(&f, &mv->style, x, y, w, mv->text, px, py);
    // The return value is dropped on purpose: the call has to come before plain_len is read,
    // because the clamp below relies on the plain text as that call leaves it.
    n_gui_markdownview_get_plain(ctx, wd->id);
    return std::min(off, mv->plain_len);
}

/* The multi-line text entry's bar: shown when the laid-out text is taller
 * than the box. */
bool textarea_has_bar(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const N_GUI_TEXTAREA_DATA *td, float *content) {
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!td->multiline || !font) return false;
    float pad = ctx->style.textarea_padding;
    // Measured twice, because the bar takes width and narrower text can wrap into more lines. With
    // h = 100 and padding 4 the limit is 92; text 120 tall at full width and 130 beside the bar
    // reports a content of 138, padding included, to be compared with the whole box height.
    float c = _textarea_content_height(td, font, wd->w, pad);
    bool bar = c > wd->h - 2 * pad;
    if (bar) c = _textarea_content_height(td, font, wd->w - ctx->style.scrollbar_size, pad);
    if (content) *content = c + 2 * pad;
    return bar;
}

// Byte offset of the caret position nearest to what the pointer is on, in the same text the
// editing keys work on. An entry without font or text gives 0, which is a valid caret position.
size_t textarea_pos(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, N_GUI_TEXTAREA_DATA *td, float px, float py, float ox,
                    float oy) {
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!font || !td->text || td->text_len == 0) return 0;
    return _textarea_pos_from_mouse(td, font, px, py, ox + wd->x, oy + wd->y, wd->w, wd->h,
                                    ctx->style.textarea_padding, ctx->style.scrollbar_size);
}

// Rounds up, so a partly filled last row counts. With 16 bytes per row, 33 bytes give (33 + 15) /
// 16 = 3 rows, and an empty buffer gives 0.
int hex_rows(const N_GUI_HEXVIEW_DATA *hv) {
    int n = hv->bytes_per_row < 1 ? HEX_DEFAULT_ROW : hv->bytes_per_row;
    return (int)((hv->len + (size_t)n - 1) / (size_t)n);
}

/* Rows the hex view shows: its layout steps rows by the line height. */
int hex_visible(N_GUI_CTX *ctx, N_GUI_WIDGET *wd) {
    float lh = _ngui_line_h(_widget_font(ctx, wd));
    // Counts whole rows only, but at least one, so the scroll range stays meaningful in a box too
    // low for a single row.
    return std::max(1, (int)floorf((wd->h - 2 * ctx->style.textarea_padding) / lh));
}

/* Where a label's text lies and which byte is under the pointer; -1 when
 * the label is empty. */
int label_char_at(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, N_GUI_LABEL_DATA *lb, float px, float py,
                  float ox, float oy) {
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!font || !lb->text[0]) return -1;
    const N_GUI_STYLE *style = &ctx->style;
    // Width hint for a label that may grow with its window: the content width plus reserves in a
    // scrollable window, the window's width in a resizable one, otherwise 0. A window with both
    // flags counts as scrollable.
    float hint = (win->flags & N_GUI_WIN_SCROLLABLE) ? win->content_w + style->title_max_w_reserve + style->label_padding
                 : (win->flags & N_GUI_WIN_RESIZABLE) ? win->w
                                                      : 0;
    float pad = style->label_padding, x = ox + wd->x, y = oy + wd->y;
    float e = _label_effective_w(lb, font, wd->w, hint, wd->x, pad);
    if (lb->align == N_GUI_ALIGN_JUSTIFIED) {
        // Justified text is the one case here that scrolls. Its height is tested at the full width
        // first, and the bar's width comes off only when the text overflows, so words break at the
        // same places for the hit test as beside a bar.
        float max_w = e - 2 * pad;
        if (_label_content_height(lb->text, font, max_w) > wd->h - 2 * pad) max_w -= style->scrollbar_size;
        return _justified_char_at_pos(lb->text, font, max_w, x + pad, y + pad, lb->scroll_y, px, py);
    }
    // Text with line breaks needs the vertical position to pick a line. The single-line case below
    // uses px alone, so a press above or beneath the glyphs still finds a character.
    if (strchr(lb->text, '\n')) return _label_lines_char_at(lb, font, x, y, e, wd->h, pad, px, py);
    int dx = 0, tw = 0;
    _text_dims(font, lb->text, &dx, nullptr, &tw, nullptr);
    // The line's start depends on alignment, effective width and the measured text width, so px is
    // made relative to that origin and not to the widget's left edge.
    float tx = _label_line_origin_x(lb->align, x, e, (float)tw, dx, pad);
    return _label_char_at_x(lb, font, px - tx);
}

// Puts the thumb's centre under the pointer, for the press as well as for every later motion, so
// the two need no separate drag state. Orientation 1 runs along y, anything else along x.
void scrollbar_from_pointer(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    auto *sb = static_cast<N_GUI_SCROLLBAR_DATA *>(wd->data);
    bool vertical = sb->orientation == 1;
    float start = vertical ? oy + wd->y : ox + wd->x, len = vertical ? wd->h : wd->w;
    double pos = _scrollbar_calc_scroll((float)sb->viewport_size, (float)sb->content_size, vertical ? py : px, start,
                                        len, ctx->style.scrollbar_thumb_min);
    // on_scroll runs only when the position really moved; holding the pointer beyond the end of
    // the track stays silent. The new value is stored first, so a callback reading the widget sees
    // it.
    if (pos != sb->scroll_pos) {
        sb->scroll_pos = pos;
        if (sb->on_scroll) sb->on_scroll(wd->id, pos, sb->user_data);
    }
    ctx->dirty = 1;
}

// Applies a left press on a data row. The row must already be checked against nb_rows, since it
// indexes row_sel directly. Without multiselect or without a row_sel array only selected_row
// changes.
void datagrid_select(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, N_GUI_DATAGRID_DATA *dg, int row, int mods) {
    if (dg->multiselect && dg->row_sel) {
        // Ctrl is tested before Shift, so holding both toggles the one row. The toggled row
        // becomes the anchor for a later Shift press, even if it was just switched off.
        if (mods & ALLEGRO_KEYMOD_CTRL) {
            dg->row_sel[row] = !dg->row_sel[row];
            dg->anchor_row = row;
        } else if ((mods & ALLEGRO_KEYMOD_SHIFT) && dg->anchor_row >= 0 && dg->anchor_row < (int)dg->nb_rows) {
            memset(dg->row_sel, 0, dg->nb_rows);
            for (int r = std::min(dg->anchor_row, row); r <= std::max(dg->anchor_row, row); r++) dg->row_sel[r] = 1;
        } else {
            // A plain press lands here, and so does a Shift press with no usable anchor, for
            // instance when the anchor row lies beyond the current row count.
            memset(dg->row_sel, 0, dg->nb_rows);
            dg->row_sel[row] = 1;
            dg->anchor_row = row;
        }
    }
    dg->selected_row = row;
    ctx->dirty = 1;
    // Called last and on every accepted press, also when the row was selected already, so the
    // callback finds the selection flags and selected_row in their final state.
    if (dg->on_select) dg->on_select(wd->id, row, dg->user_data);
}

/* ---- presses by type ---- */

void press_listbox(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    // Tests the horizontal bar, then the vertical bar, then the rows. The order decides the shared
    // corner, which goes to the horizontal bar, and keeps a press on a bar from selecting the row
    // beneath it.
    auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
    _N_GUI_LIST_METRICS m = _listbox_hmetrics(wd, _widget_font(ctx, wd), &ctx->style);
    float x = ox + wd->x, y = oy + wd->y, S = ctx->style.scrollbar_size;
    int items = (int)lb->nb_items;
    if (m.hbar && py >= y + wd->h - S) {
        lb->h_scroll = _scrollbar_calc_scroll(m.view_w, m.content_w, px, x, m.view_w, ctx->style.scrollbar_thumb_min);
        // _event_widget_bar_drag reads this flag to choose the axis, as scrollbar_drag_widget_id
        // names the widget but not which of its two bars was grabbed.
        lb->h_scroll_dragging = 1;
        start_bar_drag(ctx, wd);
        return;
    }
    if (m.vbar && px >= x + wd->w - S) {
        lb->scroll_offset = _scrollbar_calc_scroll_int(m.visible, items, py, y, m.body_h, ctx->style.scrollbar_thumb_min);
        start_bar_drag(ctx, wd);
        return;
    }
    // Rows are counted from the first one shown: with scroll_offset 5, rows 20 high and a pointer
    // 47 below the top, the row is 5 + 2 = 7. The space under the last item gives an index past
    // the end and is ignored.
    int row = lb->scroll_offset + (int)((py - y) / m.row_h);
    if (row < 0 || row >= items) return;
    // Mode 1 selects exactly one item and reports it even if it was selected before. Mode 2
    // toggles the pressed item and reports its new state. Other modes leave the items alone.
    if (lb->selection_mode == 1) {
        for (int i = 0; i < items; i++) lb->items[i].selected = i == row;
        if (lb->on_select) lb->on_select(wd->id, row, 1, lb->user_data);
    } else if (lb->selection_mode == 2) {
        lb->items[row].selected = !lb->items[row].selected;
        if (lb->on_select) lb->on_select(wd->id, row, lb->items[row].selected, lb->user_data);
    }
}

void press_radiolist(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    auto *rl = static_cast<N_GUI_RADIOLIST_DATA *>(wd->data);
    // A row is as tall as the larger of the item height and the padded text line: item_height 18,
    // a line of 16 and padding of 4 give 20. The drag and wheel cases repeat this formula, and all
    // three must change together or the thumb and the rows drift apart.
    float rh = std::max(1.0f, std::max(rl->item_height, _ngui_line_h(_widget_font(ctx, wd)) + ctx->style.item_height_pad));
    int items = (int)rl->nb_items, visible = (int)floorf(wd->h / rh);
    float x = ox + wd->x, y = oy + wd->y;
    if (items > visible && px >= x + wd->w - ctx->style.scrollbar_size) {
        rl->scroll_offset = _scrollbar_calc_scroll_int(visible, items, py, y, wd->h, ctx->style.scrollbar_thumb_min);
        start_bar_drag(ctx, wd);
        return;
    }
    // The bar was handled above, so the rest of the box is rows. An index past the last item
    // leaves both the selection and the callback untouched.
    int row = rl->scroll_offset + (int)((py - y) / rh);
    if (row < 0 || row >= items) return;
    rl->selected_index = row;
    if (rl->on_select) rl->on_select(wd->id, row, rl->user_data);
}

// A press on the box toggles its panel; choosing an item in the open panel is not done here.
void press_combobox(N_GUI_CTX *ctx, N_GUI_WIDGET *wd) {
    auto *cb = static_cast<N_GUI_COMBOBOX_DATA *>(wd->data);
    if (cb->is_open) {
        cb->is_open = 0;
        // The id is cleared only when it names this box, so closing one box cannot forget another
        // that is recorded as open.
        if (ctx->open_combobox_id == wd->id) ctx->open_combobox_id = -1;
        return;
    }
    // Must come before the lines below: whatever this call closes or resets, this box's own open
    // state is written afterwards and survives it.
    n_gui_close_menus(ctx);
    cb->is_open = 1;
    ctx->open_combobox_id = wd->id;
    cb->highlight_index = cb->selected_index;
    int items = (int)cb->nb_items, mv = std::max(1, cb->max_visible);
    // Centres the selected item in the panel as far as the ends allow. With 20 items and 8 shown,
    // item 10 gives a first row of 6, item 1 gives 0 and item 19 gives 12. A list that fits, or
    // has no selection, starts at the top.
    cb->scroll_offset = cb->selected_index < 0 || items <= mv
                            ? 0
                            : std::clamp(cb->selected_index - mv / 2, 0, items - mv);
}

void press_hexview(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    auto *hv = static_cast<N_GUI_HEXVIEW_DATA *>(wd->data);
    // A read-only view takes no focus, yet the bar test below still runs, so it can be scrolled
    // with the pointer.
    if (hv->editable) press_focus(ctx, wd);
    int rows = hex_rows(hv), visible = hex_visible(ctx, wd);
    float x = ox + wd->x, y = oy + wd->y;
    if (rows > visible && px >= x + wd->w - ctx->style.scrollbar_size) {
        hv->scroll_offset = _scrollbar_calc_scroll_int(visible, rows, py, y, wd->h, ctx->style.scrollbar_thumb_min);
        start_bar_drag(ctx, wd);
        return;
    }
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!hv->editable || !font) return;
    int n = hv->bytes_per_row < 1 ? HEX_DEFAULT_ROW : hv->bytes_per_row;
    float pad = ctx->style.textarea_padding, lh = _ngui_line_h(font);
    // A press in the top padding would give a negative row, so it counts as the first row shown.
    int row = hv->scroll_offset + std::max(0, (int)floorf((py - y - pad) / lh));
    float cell = std::max(1.0f, _text_w(font, "00 "));
    // The byte cells begin after the width of an eight-digit offset and two blanks, and each is as
    // wide as two digits and a blank. The clamp sends a press on the offset column to the row's
    // first byte and one right of the cells to its last.
    int col = std::clamp((int)floorf((px - x - pad - _text_w(font, "00000000  ")) / cell), 0, n - 1);
    // The cursor may stand just after the last byte but no further. With 33 bytes at 16 per row,
    // row 2 and column 5 would be 37, so it becomes 33.
    hv->cursor = std::min((size_t)row * (size_t)n + (size_t)col, hv->len);
    // A press starts again at the first half of the byte, dropping a digit position left over from
    // the previous cursor place.
    hv->nibble = 0;
}

int press_label(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    auto *lb = static_cast<N_GUI_LABEL_DATA *>(wd->data);
    // Labels and syntax views share one text selection: starting here clears the syntax view's and
    // that of any other label, so two widgets do not show selected text at once.
    _clear_syntaxview_selection(ctx);
    N_GUI_LABEL_DATA *other = _widget_data<N_GUI_LABEL_DATA>(ctx, ctx->selected_label_id, N_GUI_TYPE_LABEL);
    if (other && other != lb) other->sel_start = other->sel_end = -1;
    ctx->selected_label_id = -1;
    int at = label_char_at(ctx, win, wd, lb, px, py, ox, oy);
    int started = 0;
    // An empty label, or one without a font, gives -1. It starts no selection and is not marked
    // pressed, but its link below still works.
    if (at >= 0) {
        // Both ends start on the same character. _event_widget_follow then moves sel_end alone, so
        // sel_start stays the anchor and may end up the larger of the two.
        lb->sel_start = lb->sel_end = at;
        lb->sel_dragging = 1;
        ctx->selected_label_id = wd->id;
        wd->state |= N_GUI_STATE_PRESSED;
        started = 1;
    }
    // The link is reported on the press itself, whether or not a selection began. The callback
    // comes after the selection fields are set, so it sees them complete.
    if (lb->link[0] && lb->on_link_click) lb->on_link_click(wd->id, lb->link, lb->user_data);
    return started;
}

int press_syntaxview(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    auto *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
    N_GUI_LABEL_DATA *lb = _widget_data<N_GUI_LABEL_DATA>(ctx, ctx->selected_label_id, N_GUI_TYPE_LABEL);
    // The counterpart of press_label: a label's selection is dropped as soon as a syntax view is
    // pressed, even if the press only grabs a scrollbar.
    if (lb) lb->sel_start = lb->sel_end = -1;
    ctx->selected_label_id = -1;
    // This view's own selection is kept for now. It is replaced further down only by a press on
    // the text, so scrolling with the bars does not lose what is selected.
    if (ctx->selected_syntaxview_id != wd->id) _clear_syntaxview_selection(ctx);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float content_w = 0, pane_w = 0;
    int show_hbar = 0, visible = 1;
    _syntaxview_hmetrics(wd, sv, font, &ctx->style, &content_w, &pane_w, &show_hbar, &visible);
    float x = ox + wd->x, y = oy + wd->y, S = ctx->style.scrollbar_size;
    int lines = n_gui_syntaxview_get_line_count(ctx, wd->id);
    if (show_hbar && py >= y + wd->h - S) {
        sv->h_scroll = _scrollbar_calc_scroll(pane_w, content_w, px, x, pane_w, ctx->style.scrollbar_thumb_min);
        sv->h_scroll_dragging = 1;
        start_bar_drag(ctx, wd);
        return 0;
    }
    if (lines > visible && px >= x + wd->w - S) {
        // The vertical track ends where the horizontal bar begins, so its length shrinks by the
        // bar size when that one is shown. The drag case subtracts the same amount to keep the
        // thumb under the pointer.
        sv->scroll_offset = _scrollbar_calc_scroll_int(visible, lines, py, y, wd->h - (show_hbar ? S : 0),
                                                       ctx->style.scrollbar_thumb_min);
        start_bar_drag(ctx, wd);
        return 0;
    }
    if (!sv->text) return 0;
    // h_scroll is added because the text is drawn shifted left by it; the helper then works in
    // unscrolled text coordinates.
    int off = (int)_syntaxview_offset_from_mouse(sv, font, px + sv->h_scroll, py, x, y, ctx->style.textarea_padding);
    sv->sel_start = sv->sel_end = off;
    sv->sel_dragging = 1;
    ctx->selected_syntaxview_id = wd->id;
    wd->state |= N_GUI_STATE_PRESSED;
    return 1;
}

// The header is one row high and stays in place while the body scrolls. Tests run from the bars to
// the header to the rows, and a press that a bar or the header takes never changes the selection.
void press_datagrid(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    auto *dg = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
    _N_GUI_LIST_METRICS m = _datagrid_hmetrics(wd, _widget_font(ctx, wd), &ctx->style);
    float x = ox + wd->x, y = oy + wd->y, S = ctx->style.scrollbar_size;
    int rows = (int)dg->nb_rows;
    if (m.hbar && py >= y + wd->h - S) {
        dg->h_scroll = _scrollbar_calc_scroll(m.view_w, m.content_w, px, x, m.view_w, ctx->style.scrollbar_thumb_min);
        dg->h_scroll_dragging = 1;
        start_bar_drag(ctx, wd);
        return;
    }
    // The vertical bar belongs to the body, so the right end of the header row remains a header
    // press and can still sort or resize.
    if (m.vbar && px >= x + wd->w - S && py >= y + m.row_h) {
        dg->scroll_offset = _scrollbar_calc_scroll_int(m.visible, rows, py, y + m.row_h, m.body_h,
                                                       ctx->style.scrollbar_thumb_min);
        start_bar_drag(ctx, wd);
        return;
    }
    if (py < y + m.row_h) {
        // A column edge wins over the column beneath it, otherwise grabbing an edge would sort the
        // grid.
        int col = -1, edge = _datagrid_header_hit(ctx, wd, px, py, ox, oy, &col);
        if (edge >= 0) {
            dg->col_resize_col = edge;
            // The drag works from the pointer position and width at the press, not from step to
            // step, so rounding and the minimum width do not add up while the pointer moves.
            dg->col_resize_x0 = px;
            dg->col_resize_w0 = dg->cols[edge].width;
            start_bar_drag(ctx, wd);
        } else if (col >= 0) {
            // Pressing the column that is sorted ascending turns it to descending. Any other
            // column, or one sorted descending, becomes ascending.
            int dir = dg->sort_col == col && dg->sort_dir > 0 ? -1 : 1;
            n_gui_datagrid_sort(ctx, wd->id, col, dir);
        }
        return;
    }
    // The header row is taken off first: with rows 20 high, scroll_offset 3 and a pointer 65 below
    // the top, (65 - 20) / 20 gives 2, so row 5.
    int row = dg->scroll_offset + (int)((py - y - m.row_h) / m.row_h);
    if (row < 0 || row >= rows) return;
    datagrid_select(ctx, wd, dg, row, n_gui_get_key_modifiers(ctx));
}

void press_markdownview(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
    float vh = md_viewport(ctx, wd), x = ox + wd->x;
    // The bar is tested before the text, so grabbing it leaves the selection and any stored link
    // as they were.
    if (mv->content_h > vh && px >= x + wd->w - ctx->style.scrollbar_size) {
        float pad = ctx->style.textarea_padding;
        mv->scroll_y = _scrollbar_calc_scroll(vh, mv->content_h, py, oy + wd->y + pad, vh, ctx->style.scrollbar_thumb_min);
        start_bar_drag(ctx, wd);
        return;
    }
    size_t off = md_offset(ctx, wd, mv, px, py, ox, oy);
    // The anchor stays here while motion moves sel_caret. Equal values mean an empty selection.
    mv->sel_anchor = mv->sel_caret = off;
    mv->sel_dragging = 1;
    // The view owns press_link. The former target is released and the pointer cleared before any
    // early return below, so no stale link outlives a new press.
    free(mv->press_link);
    mv->press_link = nullptr;
    if (!mv->on_link || !mv->text) return;
    /* The whole target: the link's text bounds its length, so a long URL
     * reaches on_link as it was written. */
    float ax, ay, aw;
    md_area(ctx, wd, mv, ox, oy, &ax, &ay, &aw);
    N_GUI_MD_FONTS f = md_fonts(ctx, wd, mv);
    size_t cap = strlen(mv->text) + 1;
    char *url = static_cast<char *>(malloc(cap));
    if (!url) return;
    // On a hit the buffer passes to the view, to be freed by the next press here; on a miss it is
    // freed at once. The press only records the target and does not call on_link.
    if (f.regular && n_gui_md_link_at(&f, &mv->style, ax, ay, aw, mv->text, px, py, url, cap)) mv->press_link = url;
    else free(url);
}

}  // namespace

/* ---- shared steps ---- */

bool _splitpane_on_divider(const N_GUI_WIDGET *wd, float px, float py, float ox, float oy) {
    if (wd->type != N_GUI_TYPE_SPLITPANE || !wd->data) return false;
    auto *sp = static_cast<const N_GUI_SPLITPANE_DATA *>(wd->data);
    float wx = ox + wd->x, wy = oy + wd->y;
    if (!inside(px, py, wx, wy, wd->w, wd->h)) return false;
    // Orientation 0 splits left from right, so the divider is a place along x; otherwise it is one
    // along y. The band reaches twice the divider size to each side: 200 wide, ratio 0.5 and
    // divider 3 give 94 to 106.
    float line = sp->orientation == 0 ? wx + sp->ratio * wd->w : wy + sp->ratio * wd->h;
    float along = sp->orientation == 0 ? px : py, band = 2 * sp->divider;
    return along >= line - band && along <= line + band;
}

int _datagrid_header_hit(N_GUI_CTX *ctx, const N_GUI_WIDGET *wd, float px, float py, float ox, float oy,
                         int *col_hit) {
    // Set before the first return, so the caller can rely on it even for another widget type or a
    // pointer outside the header.
    if (col_hit) *col_hit = -1;
    if (wd->type != N_GUI_TYPE_DATAGRID || !wd->data) return -1;
    auto *dg = static_cast<const N_GUI_DATAGRID_DATA *>(wd->data);
    float rh = std::max(1.0f, _ngui_line_h(_widget_font(ctx, wd)) + ctx->style.item_height_pad);
    float x = ox + wd->x, y = oy + wd->y;
    if (!inside(px, py, x, y, wd->w, rh)) return -1;
    // Walks the columns as drawn, from a start moved left by the horizontal scroll. col_order
    // turns display positions into physical columns, and both results are physical indices, fit
    // for indexing cols. Hidden columns take no width.
    float cx = x - dg->h_scroll + ctx->style.item_text_padding;
    for (size_t k = 0; k < dg->nb_cols; k++) {
        size_t phys = dg->col_order ? dg->col_order[k] : k;
        const N_GUI_DATAGRID_COL &col = dg->cols[phys];
        if (!col.visible) continue;
        float right = cx + col.width;
        // Tested before the column itself, so the few pixels beyond an edge still belong to the
        // column on its left. From a start of 4 with widths 100 and 80, px = 106 grabs the first
        // column's edge, and px = 150 lies in the second column without an edge.
        if (fabsf(px - right) <= COLUMN_EDGE) return (int)phys;
        if (px >= cx && px < right && col_hit) *col_hit = (int)phys;
        cx = right;
    }
    return -1;
}

double _slider_key_step(const N_GUI_SLIDER_DATA *sd) {
    if (sd->key_step > 0) return sd->key_step;
    if (sd->step > 0) return sd->step;
    double r = (sd->max_val - sd->min_val) / 20;
    // A range of 0 to 100 steps by 5. An empty or reversed range would give no usable step, so it
    // falls back to 1.
    return r > 0 ? r : 1;
}

void _slider_apply(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, double v) {
    auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
    double nv = sd->step > 0 ? _slider_snap(sd, v) : std::clamp(v, sd->min_val, sd->max_val);
    // Compared after snapping and clamping, so pushing a slider further against its end causes
    // neither a redraw nor a callback: in a range of 0 to 100, 100 plus 5 is 100 again.
    if (nv == sd->value) return;
    sd->value = nv;
    ctx->dirty = 1;
    if (sd->on_change) sd->on_change(wd->id, nv, sd->user_data);
}

void _list_panel_highlight_step(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int delta) {
    bool combo = wd->type == N_GUI_TYPE_COMBOBOX;
    int items, *hl, *scroll, mv;
    if (combo) {
        auto *cb = static_cast<N_GUI_COMBOBOX_DATA *>(wd->data);
        items = (int)cb->nb_items;
        hl = &cb->highlight_index;
        scroll = &cb->scroll_offset;
        mv = std::max(1, cb->max_visible);
        // A combo box without a valid highlight continues from the selected item, which may itself
        // be none; a drop menu has no selection to start from and uses -1.
        if (*hl < 0 || *hl >= items) *hl = cb->selected_index;
    } else {
        auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
        items = (int)dm->nb_entries;
        hl = &dm->highlight_index;
        scroll = &dm->scroll_offset;
        mv = dm->max_visible > 0 ? dm->max_visible : DROPMENU_DEFAULT_ROWS;
        if (*hl >= items) *hl = -1;
    }
    // An empty list has to leave here, because the clamps below need an upper bound that is not
    // under the lower one.
    if (items <= 0 || delta == 0) return;
    int from = *hl;
    // With nothing highlighted, moving down starts at the first row and moving up at the last,
    // whatever the size of delta. Otherwise delta is added, and the ends stop it without wrapping
    // round.
    int next = from < 0 || from >= items ? (delta < 0 ? items - 1 : 0) : from + delta;
    *hl = std::clamp(next, 0, items - 1);
    // Scrolls just enough to show the highlight. With 8 rows shown from row 0, going from row 7 to
    // row 8 makes row 1 the first.
    if (*hl < *scroll) *scroll = *hl;
    if (*hl >= *scroll + mv) *scroll = *hl - mv + 1;
    *scroll = std::clamp(*scroll, 0, std::max(0, items - mv));
    ctx->dirty = 1;
}

/* ---- per-type dispatch ---- */

int _event_widget_press(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, int button, float px, float py,
                        float ox, float oy) {
    if (!wd->data) return 0;
    ctx->dirty = 1;
    // Pointer relative to the widget's top left corner, the form in which custom widgets receive
    // it.
    float rx = px - ox - wd->x, ry = py - oy - wd->y;
    if (button == 2) {
        if (wd->type == N_GUI_TYPE_CUSTOM) {
            _custom_mouse(ctx, wd, 1, 2, rx, ry, 0);
        } else if (wd->type == N_GUI_TYPE_DATAGRID) {
            auto *dg = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
            _N_GUI_LIST_METRICS m = _datagrid_hmetrics(wd, _widget_font(ctx, wd), &ctx->style);
            // The header row gives -1, so a right press there, or below the last row, leaves the
            // selection alone and calls nothing.
            int row = ry >= m.row_h ? dg->scroll_offset + (int)((ry - m.row_h) / m.row_h) : -1;
            if (row < 0 || row >= (int)dg->nb_rows) return 0;
            if (dg->multiselect && dg->row_sel) {
                // A right press inside an existing multiple selection keeps it, so a context
                // action can apply to all selected rows. On an unselected row the selection
                // becomes that row alone.
                if (!dg->row_sel[row]) {
                    memset(dg->row_sel, 0, dg->nb_rows);
                    dg->row_sel[row] = 1;
                    dg->anchor_row = row;
                }
            }
            dg->selected_row = row;
            // Reports the position held in the context, not px and py. on_select is not called for
            // a right press, although selected_row has changed.
            if (dg->on_context) dg->on_context(wd->id, row, ctx->mouse_x, ctx->mouse_y, dg->user_data);
        }
        return 0;
    }
    switch (wd->type) {
        // A button only shows itself pressed here: it takes no focus and runs no callback at this
        // stage.
        case N_GUI_TYPE_BUTTON: wd->state |= N_GUI_STATE_PRESSED; return 0;
        case N_GUI_TYPE_SLIDER:
            press_focus(ctx, wd);
            _slider_update_from_mouse(wd, &ctx->style, px, py, ox, oy);
            return 0;
        case N_GUI_TYPE_TEXTAREA: {
            auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
            press_focus(ctx, wd);
            td->cursor_time = _n_gui_now();
            if (textarea_has_bar(ctx, wd, td, nullptr) && rx >= wd->w - ctx->style.scrollbar_size) {
                start_bar_drag(ctx, wd);
                // Runs the drag step once straight away, so the thumb jumps to the pointer on the
                // press and not only with the first motion.
                _event_widget_bar_drag(ctx, win, wd, px, py, ox, oy);
                return 0;
            }
            // Caret and both selection ends coincide, which drops an earlier selection and sets
            // the anchor for a drag.
            td->cursor_pos = td->sel_start = td->sel_end = textarea_pos(ctx, wd, td, px, py, ox, oy);
            return 0;
        }
        // The press does not change the checked state; it only marks and focuses the box.
        case N_GUI_TYPE_CHECKBOX: press_focus(ctx, wd); return 0;
        case N_GUI_TYPE_SCROLLBAR:
            press_focus(ctx, wd);
            scrollbar_from_pointer(ctx, wd, px, py, ox, oy);
            return 0;
        case N_GUI_TYPE_LISTBOX:
            press_focus(ctx, wd);
            press_listbox(ctx, wd, px, py, ox, oy);
            return 0;
        case N_GUI_TYPE_RADIOLIST:
            press_focus(ctx, wd);
            press_radiolist(ctx, wd, px, py, ox, oy);
            return 0;
        case N_GUI_TYPE_COMBOBOX:
            press_focus(ctx, wd);
            press_combobox(ctx, wd);
            return 0;
        case N_GUI_TYPE_LABEL: return press_label(ctx, win, wd, px, py, ox, oy);
        case N_GUI_TYPE_DROPMENU: {
            press_focus(ctx, wd);
            auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
            n_gui_dropmenu_set_open(ctx, wd->id, dm->is_open ? 0 : 1);
            return 0;
        }
        case N_GUI_TYPE_SPLITPANE:
            // A press elsewhere on the pane does nothing, so only the divider band can begin a
            // drag.
            if (_splitpane_on_divider(wd, px, py, ox, oy)) start_bar_drag(ctx, wd);
            return 0;
        case N_GUI_TYPE_HEXVIEW: press_hexview(ctx, wd, px, py, ox, oy); return 0;
        case N_GUI_TYPE_SYNTAXVIEW: return press_syntaxview(ctx, wd, px, py, ox, oy);
        case N_GUI_TYPE_DATAGRID:
            press_focus(ctx, wd);
            press_datagrid(ctx, wd, px, py, ox, oy);
            return 0;
        case N_GUI_TYPE_CUSTOM:
            wd->state |= N_GUI_STATE_PRESSED;
            // The first number passed to _custom_mouse tells the events apart: this file sends 1
            // for a press, 3 for plain motion, 4 for motion with the button held and 5 for the
            // wheel. The second is the button, 0 when none is involved.
            _custom_mouse(ctx, wd, 1, 1, rx, ry, 0);
            return 0;
        case N_GUI_TYPE_MARKDOWNVIEW:
            press_focus(ctx, wd);
            press_markdownview(ctx, wd, px, py, ox, oy);
            return 0;
        default: return 0;
    }
}

void _event_widget_follow(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, float px, float py, float ox,
                          float oy) {
    if (!wd->data || wd->id == ctx->scrollbar_drag_widget_id) return;
    switch (wd->type) {
        case N_GUI_TYPE_SLIDER: _slider_update_from_mouse(wd, &ctx->style, px, py, ox, oy); break;
        case N_GUI_TYPE_SCROLLBAR: scrollbar_from_pointer(ctx, wd, px, py, ox, oy); break;
        case N_GUI_TYPE_CUSTOM: _custom_mouse(ctx, wd, 4, 1, px - ox - wd->x, py - oy - wd->y, 0); break;
        case N_GUI_TYPE_MARKDOWNVIEW: {
            auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
            if (!mv->sel_dragging) break;
            float top = oy + wd->y + ctx->style.textarea_padding, vh = md_viewport(ctx, wd);
            // How far the pointer is above (negative) or below (positive) the text area. With the
            // top at 100 and a viewport of 200, py = 320 gives 20, and each motion event out there
            // scrolls by its distance.
            float over = py < top ? py - top : py > top + vh ? py - (top + vh) : 0;
            if (over != 0) {
                mv->scroll_y = std::clamp(mv->scroll_y + over, 0.0f, std::max(0.0f, mv->content_h - vh));
            }
            // Must follow the scrolling, because md_area subtracts scroll_y; computed earlier, the
            // caret would lag one step behind the text under the pointer.
            mv->sel_caret = md_offset(ctx, wd, mv, px, py, ox, oy);
            break;
        }
        case N_GUI_TYPE_SYNTAXVIEW: {
            auto *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
            if (!sv->sel_dragging || !sv->text) break;
            sv->sel_end = (int)_syntaxview_offset_from_mouse(sv, _widget_font(ctx, wd), px + sv->h_scroll, py,
                                                             ox + wd->x, oy + wd->y, ctx->style.textarea_padding);
            break;
        }
        case N_GUI_TYPE_LABEL: {
            auto *lb = static_cast<N_GUI_LABEL_DATA *>(wd->data);
            if (!lb->sel_dragging) break;
            int at = label_char_at(ctx, win, wd, lb, px, py, ox, oy);
            // When no character is found the last end is kept, so -1 does not wipe out the
            // selection during a drag.
            if (at >= 0) lb->sel_end = at;
            break;
        }
        case N_GUI_TYPE_TEXTAREA: {
            auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
            // Only the caret and sel_end move. sel_start keeps the anchor from the press, so
            // dragging back past it selects the other way.
            td->cursor_pos = td->sel_end = textarea_pos(ctx, wd, td, px, py, ox, oy);
            td->cursor_time = _n_gui_now();
            break;
        }
        default: break;
    }
    ctx->dirty = 1;
}

void _event_widget_bar_drag(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, float px, float py, float ox,
                            float oy) {
    (void)win;
    const N_GUI_STYLE *style = &ctx->style;
    float x = ox + wd->x, y = oy + wd->y, S = style->scrollbar_size, m = style->scrollbar_thumb_min;
    switch (wd->type) {
        case N_GUI_TYPE_TEXTAREA: {
            auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
            float content = 0;
            // Tested again on each step, because content is only usable when the function returns
            // true; without a bar scroll_y stays as it is.
            if (textarea_has_bar(ctx, wd, td, &content))
                td->scroll_y = (int)_scrollbar_calc_scroll(wd->h, content, py, y, wd->h, m);
            // The same mark the wheel sets, so a bar drag counts as scrolling by hand and not as
            // movement of the caret.
            td->scroll_from_wheel = 1;
            break;
        }
        case N_GUI_TYPE_LISTBOX: {
            auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
            _N_GUI_LIST_METRICS lm = _listbox_hmetrics(wd, _widget_font(ctx, wd), style);
            if (lb->h_scroll_dragging) lb->h_scroll = _scrollbar_calc_scroll(lm.view_w, lm.content_w, px, x, lm.view_w, m);
            else lb->scroll_offset = _scrollbar_calc_scroll_int(lm.visible, (int)lb->nb_items, py, y, lm.body_h, m);
            break;
        }
        case N_GUI_TYPE_RADIOLIST: {
            auto *rl = static_cast<N_GUI_RADIOLIST_DATA *>(wd->data);
            float rh = std::max(1.0f, std::max(rl->item_height, _ngui_line_h(_widget_font(ctx, wd)) + style->item_height_pad));
            rl->scroll_offset = _scrollbar_calc_scroll_int((int)floorf(wd->h / rh), (int)rl->nb_items, py, y, wd->h, m);
            break;
        }
        case N_GUI_TYPE_COMBOBOX:
        case N_GUI_TYPE_DROPMENU: {
            bool combo = wd->type == N_GUI_TYPE_COMBOBOX;
            int items = combo ? (int)static_cast<N_GUI_COMBOBOX_DATA *>(wd->data)->nb_items
                              : (int)static_cast<N_GUI_DROPMENU_DATA *>(wd->data)->nb_entries;
            bool open = combo ? static_cast<N_GUI_COMBOBOX_DATA *>(wd->data)->is_open
                              : static_cast<N_GUI_DROPMENU_DATA *>(wd->data)->is_open;
            // The panel may have closed since the drag began, and then there is no bar to follow.
            if (!open) break;
            float px0, py0, pw, ph, rh;
            // The bar lies in the pop-up panel, not in the widget's own rectangle, so the track is
            // taken from the panel. The call also returns how many rows are shown; a list that
            // fits them all has no range to scroll.
            int mv = _popup_panel_rect(ctx, wd, &px0, &py0, &pw, &ph, &rh);
            if (items <= mv) break;
            int first = _scrollbar_calc_scroll_int(mv, items, py, py0, ph, m);
            if (combo) static_cast<N_GUI_COMBOBOX_DATA *>(wd->data)->scroll_offset = first;
            else static_cast<N_GUI_DROPMENU_DATA *>(wd->data)->scroll_offset = first;
            break;
        }
        case N_GUI_TYPE_SPLITPANE: {
            auto *sp = static_cast<N_GUI_SPLITPANE_DATA *>(wd->data);
            float len = sp->orientation ? wd->h : wd->w;
            // Guards the division below; written this way it also rejects a length that is not a
            // number.
            if (!(len > 0)) break;
            float r = ((sp->orientation ? py - y : px - x)) / len;
            // In a pane 200 wide, a pointer 150 from the left gives 0.75, which a max_ratio of 0.7
            // reduces to 0.7. on_change runs on every drag step, also when the limit holds the
            // ratio still.
            sp->ratio = std::clamp(r, sp->min_ratio, sp->max_ratio);
            if (sp->on_change) sp->on_change(wd->id, sp->ratio, sp->user_data);
            break;
        }
        case N_GUI_TYPE_HEXVIEW: {
            auto *hv = static_cast<N_GUI_HEXVIEW_DATA *>(wd->data);
            hv->scroll_offset = _scrollbar_calc_scroll_int(hex_visible(ctx, wd), hex_rows(hv), py, y, wd->h, m);
            break;
        }
        case N_GUI_TYPE_SYNTAXVIEW: {
            auto *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
            float content_w = 0, pane_w = 0;
            int show_hbar = 0, visible = 1;
            _syntaxview_hmetrics(wd, sv, _widget_font(ctx, wd), style, &content_w, &pane_w, &show_hbar, &visible);
            if (sv->h_scroll_dragging) sv->h_scroll = _scrollbar_calc_scroll(pane_w, content_w, px, x, pane_w, m);
            else
                sv->scroll_offset = _scrollbar_calc_scroll_int(visible, n_gui_syntaxview_get_line_count(ctx, wd->id), py, y,
                                                               wd->h - (show_hbar ? S : 0), m);
            break;
        }
        case N_GUI_TYPE_DATAGRID: {
            auto *dg = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
            // Resizing is tested before scrolling, as all three drags of a grid share one widget
            // id. The index is checked against nb_cols because the columns may have changed during
            // the drag.
            if (dg->col_resize_col >= 0 && (size_t)dg->col_resize_col < dg->nb_cols) {
                // Grabbed at 300 with width 100, a pointer at 340 gives 140, and one at 210 gives
                // 10, which is raised to the minimum of 16.
                dg->cols[dg->col_resize_col].width = std::max(COLUMN_MIN_W, px - dg->col_resize_x0 + dg->col_resize_w0);
                break;
            }
            _N_GUI_LIST_METRICS gm = _datagrid_hmetrics(wd, _widget_font(ctx, wd), style);
            if (dg->h_scroll_dragging) dg->h_scroll = _scrollbar_calc_scroll(gm.view_w, gm.content_w, px, x, gm.view_w, m);
            else dg->scroll_offset = _scrollbar_calc_scroll_int(gm.visible, (int)dg->nb_rows, py, y + gm.row_h, gm.body_h, m);
            break;
        }
        case N_GUI_TYPE_MARKDOWNVIEW: {
            auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
            float vh = md_viewport(ctx, wd);
            if (mv->content_h > vh)
                mv->scroll_y = _scrollbar_calc_scroll(vh, mv->content_h, py, y + style->textarea_padding, vh, m);
            break;
        }
        default: break;
    }
}

int _event_widget_wheel(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, int dz, float px, float py,
                        float ox, float oy) {
    (void)win;
    const N_GUI_STYLE *style = &ctx->style;
    // Pixels per notch for the views that scroll smoothly; lists move by whole rows. A positive dz
    // scrolls towards the start, so it is subtracted everywhere except for the slider, where it
    // raises the value.
    float step = style->scroll_step;
    ctx->dirty = 1;
    switch (wd->type) {
        case N_GUI_TYPE_CUSTOM: return _custom_mouse(ctx, wd, 5, 0, px - ox - wd->x, py - oy - wd->y, dz) ? 1 : 0;
        case N_GUI_TYPE_LISTBOX: {
            auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
            _N_GUI_LIST_METRICS m = _listbox_hmetrics(wd, _widget_font(ctx, wd), style);
            // Notches scroll sideways only while the pointer is on the horizontal bar; anywhere
            // else they move rows. With 50 items and 10 visible, scroll_offset stays within 0 to
            // 40.
            if (m.hbar && wd->sb_h.hovered)
                lb->h_scroll = std::clamp(lb->h_scroll - dz * step, 0.0f, std::max(0.0f, m.content_w - m.view_w));
            else
                lb->scroll_offset = std::clamp(lb->scroll_offset - dz, 0, std::max(0, (int)lb->nb_items - m.visible));
            return 1;
        }
        case N_GUI_TYPE_HEXVIEW: {
            auto *hv = static_cast<N_GUI_HEXVIEW_DATA *>(wd->data);
            hv->scroll_offset = std::clamp(hv->scroll_offset - dz, 0, std::max(0, hex_rows(hv) - hex_visible(ctx, wd)));
            return 1;
        }
        case N_GUI_TYPE_SYNTAXVIEW: {
            auto *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
            float content_w = 0, pane_w = 0;
            int show_hbar = 0, visible = 1;
            _syntaxview_hmetrics(wd, sv, _widget_font(ctx, wd), style, &content_w, &pane_w, &show_hbar, &visible);
            // The same rule as the list box: the hovered horizontal bar takes the notches,
            // otherwise the lines scroll.
            if (show_hbar && wd->sb_h.hovered)
                sv->h_scroll = std::clamp(sv->h_scroll - dz * step, 0.0f, std::max(0.0f, content_w - pane_w));
            else
                sv->scroll_offset = std::clamp(sv->scroll_offset - dz, 0,
                                               std::max(0, n_gui_syntaxview_get_line_count(ctx, wd->id) - visible));
            return 1;
        }
        case N_GUI_TYPE_RADIOLIST: {
            auto *rl = static_cast<N_GUI_RADIOLIST_DATA *>(wd->data);
            float rh = std::max(1.0f, std::max(rl->item_height, _ngui_line_h(_widget_font(ctx, wd)) + style->item_height_pad));
            int visible = (int)floorf(wd->h / rh);
            rl->scroll_offset = std::clamp(rl->scroll_offset - dz, 0, std::max(0, (int)rl->nb_items - visible));
            return 1;
        }
        case N_GUI_TYPE_DATAGRID: {
            auto *dg = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
            _N_GUI_LIST_METRICS m = _datagrid_hmetrics(wd, _widget_font(ctx, wd), style);
            // Here Shift, not the hovered bar, selects the sideways direction, at two row heights
            // per notch.
            if (n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_SHIFT)
                dg->h_scroll = std::max(0.0f, dg->h_scroll - dz * 2 * m.row_h);
            else
                dg->scroll_offset = std::clamp(dg->scroll_offset - dz, 0, std::max(0, (int)dg->nb_rows - m.visible));
            return 1;
        }
        case N_GUI_TYPE_TEXTAREA: {
            auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
            // A single-line entry has nothing to scroll vertically, so the notches are reported as
            // unused.
            if (!td->multiline) return 0;
            td->scroll_y = std::max(0, td->scroll_y - (int)(dz * step));
            td->scroll_from_wheel = 1;
            return 1;
        }
        case N_GUI_TYPE_SLIDER: {
            auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
            // Goes through _slider_apply, so wheel and keys share snapping, limits and the rule
            // that only a real change is reported.
            _slider_apply(ctx, wd, sd->value + dz * _slider_key_step(sd));
            return 1;
        }
        case N_GUI_TYPE_SCROLLBAR: {
            auto *sb = static_cast<N_GUI_SCROLLBAR_DATA *>(wd->data);
            double range = sb->content_size - sb->viewport_size;
            // Content that fits the viewport leaves the notches unused. This also keeps the upper
            // bound of the clamp below from being negative.
            if (!(range > 0)) return 0;
            // Without a wheel_step of its own, a bar moves a twentieth of its range per notch: a
            // range of 400 gives 20.
            double s = sb->wheel_step > 0 ? sb->wheel_step : range / 20 > 0 ? range / 20 : 1;
            sb->scroll_pos = std::clamp(sb->scroll_pos - dz * s, 0.0, range);
            if (sb->on_scroll) sb->on_scroll(wd->id, sb->scroll_pos, sb->user_data);
            return 1;
        }
        case N_GUI_TYPE_COMBOBOX: {
            auto *cb = static_cast<N_GUI_COMBOBOX_DATA *>(wd->data);
            // A closed box does not use the wheel, so scrolling a page with the pointer over it
            // does not change its choice.
            if (!cb->is_open) return 0;
            int mv = std::max(1, cb->max_visible);
            cb->scroll_offset = std::clamp(cb->scroll_offset - dz, 0, std::max(0, (int)cb->nb_items - mv));
            return 1;
        }
        case N_GUI_TYPE_DROPMENU: {
            auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
            if (!dm->is_open) return 0;
            // Must use the same fallback row count as _list_panel_highlight_step, or keys and
            // wheel would stop at different last rows.
            int mv = dm->max_visible > 0 ? dm->max_visible : DROPMENU_DEFAULT_ROWS;
            dm->scroll_offset = std::clamp(dm->scroll_offset - dz, 0, std::max(0, (int)dm->nb_entries - mv));
            return 1;
        }
        case N_GUI_TYPE_MARKDOWNVIEW: {
            auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
            mv->scroll_y = std::clamp(mv->scroll_y - dz * step, 0.0f, std::max(0.0f, mv->content_h - md_viewport(ctx, wd)));
            return 1;
        }
        case N_GUI_TYPE_LABEL: {
            auto *lb = static_cast<N_GUI_LABEL_DATA *>(wd->data);
            // Other alignments do not read scroll_y when the label is hit-tested here, so they
            // leave the notches unused.
            if (lb->align != N_GUI_ALIGN_JUSTIFIED) return 0;
            lb->scroll_y = std::max(0.0f, lb->scroll_y - dz * step);
            return 1;
        }
        default: return 0;
    }
}

void _event_widget_hover(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, float px, float py, float ox,
                         float oy) {
    (void)win;
    if (!wd->data) return;
    if (wd->type == N_GUI_TYPE_LISTBOX) {
        auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
        float rh = lb->item_height > 0 ? lb->item_height : 20.0f;
        int row = lb->scroll_offset + (int)((py - oy - wd->y) / rh);
        // Space below the last item counts as no row, so hover_row holds either a valid index or
        // -1.
        lb->hover_row = row >= 0 && row < (int)lb->nb_items ? row : -1;
    } else if (wd->type == N_GUI_TYPE_CUSTOM) {
        _custom_mouse(ctx, wd, 3, 0, px - ox - wd->x, py - oy - wd->y, 0);
    }
    (void)on_track;
}
