/* The label: one line aligned in its room, lines split at line feeds, or
 * wrapped and justified text in a scrolling area; a selection behind the
 * characters and a link underlined while hovered. Positions mirror the
 * hit tests of the label's text helpers. */
#include <math.h>
#include <string.h>

#include <algorithm>

#include <allegro5/allegro_primitives.h>

#include "n_gui_draw_private.h"

namespace {

// Keeps the clipping rectangle found at construction and puts it back when the scope ends, early
// exits included. It has to be declared before the new rectangle is set, or the narrowed one is
// what gets saved.
struct ClipSave {
    int x, y, w, h;
    ClipSave() { al_get_clipping_rectangle(&x, &y, &w, &h); }
    ~ClipSave() { al_set_clipping_rectangle(x, y, w, h); }
};

/* The selected bytes [a, b) of a line starting at byte `off` of the text,
 * drawn at ox: a selection-coloured box behind them. */
void line_selection(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, const char *line, int off, float ox,
                    float top, float lh, ALLEGRO_COLOR c) {
    if (lb->sel_start < 0 || lb->sel_end < 0 || lb->sel_start == lb->sel_end) return;
    // The selection ends may come in either order; both are shifted to the line and clamped to it.
    // With off 10, a 5-byte line and a selection from 12 to 40, a is 2 and b falls from 30 to 5. A
    // line outside the selection ends with a equal to b and gets no box.
    int a = std::min(lb->sel_start, lb->sel_end) - off, b = std::max(lb->sel_start, lb->sel_end) - off;
    int len = (int)strlen(line);
    a = std::clamp(a, 0, len);
    b = std::clamp(b, 0, len);
    if (a >= b) return;
    al_draw_filled_rectangle(ox + _text_w_n(font, line, (size_t)a), top, ox + _text_w_n(font, line, (size_t)b),
                             top + lh, c);
}

void draw_justified(N_GUI_WIDGET *wd, N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, const N_GUI_STYLE *style,
                    ALLEGRO_COLOR colour, float x, float y, float e) {
    float pad = style->label_padding, S = style->scrollbar_size;
    float lh = std::max(1.0f, (float)al_get_font_line_height(font));
    float max_w = e - 2 * pad, view_h = wd->h - 2 * pad;
    float content = _label_content_height(lb->text, font, max_w);
    bool bar = content > view_h;
    // The bar takes its width from the text, and narrower lines can wrap into more of them, so the
    // height is measured again before the scroll limit is derived from it.
    if (bar) {
        max_w -= S;
        content = _label_content_height(lb->text, font, max_w);
    }
    lb->scroll_y = std::clamp(lb->scroll_y, 0.0f, std::max(0.0f, content - view_h));
    N_GUI_WORDS words;
    if (_split_words(lb->text, font, &words) > 0) {
        float space_w = _text_w(font, " ");
        N_GUI_LINES lines;
        int nl = std::min(_wrap_words(words.width, words.breaks, words.count, space_w, max_w, &lines), N_GUI_MAX_LINES);
        ClipSave clip;
        _set_clipping_rect_transformed((int)x, (int)y, (int)wd->w, (int)wd->h);
        float ox = x + pad, oy = y + pad - lb->scroll_y;
        int sa = std::min(lb->sel_start, lb->sel_end), sb = std::max(lb->sel_start, lb->sel_end);
        bool sel = lb->sel_start >= 0 && lb->sel_end >= 0 && sa != sb;
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < nl; i++) {
            float top = oy + i * lh;
            if (top + lh < y || top > y + wd->h) continue;
            int f, end;
            _wrap_line_words(&lines, words.count, i, &f, &end);
            float gap = _justified_gap(&words, &lines, i, space_w, max_w), wx = ox;
            for (int k = f; k < end; k++) {
                char word[N_GUI_TEXT_BUF];
                // The copy gives the word a terminator of its own and is cut to the buffer, while
                // the advance below still uses the stored width of the whole word.
                int len = std::min(words.len[k], (int)sizeof(word) - 1);
                memcpy(word, lb->text + words.start[k], (size_t)len);
                word[len] = 0;
                if (sel) {
                    // Each word cuts the selection to its own bytes, so the gaps between words get
                    // no box. For words at bytes 0 and 6, both 5 long, a selection from 3 to 8
                    // marks bytes 3 to 5 of the first and 0 to 2 of the second.
                    int a = std::clamp(sa - words.start[k], 0, len), b = std::clamp(sb - words.start[k], 0, len);
                    if (a < b)
                        al_draw_filled_rectangle(wx + _text_w_n(font, word, (size_t)a), top,
                                                 wx + _text_w_n(font, word, (size_t)b), top + lh,
                                                 wd->theme.selection_color);
                }
                n_gui_draw_text(font, colour, wx, top, 0, word);
                wx += words.width[k] + gap;
            }
        }
        al_hold_bitmap_drawing(false);
    }
    // Adding both paddings lets the bar use the full widget height and keep the range of the clamp
    // above: with content 200, padding 4 and height 100, 208 - 100 equals 200 - 92.
    if (bar) _draw_widget_vscrollbar(&wd->sb_v, style, &wd->theme, x, y, wd->w, wd->h, content + 2 * pad, lb->scroll_y);
}

}  // namespace

void _draw_label(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y, float hint) {
    N_GUI_LABEL_DATA *lb = static_cast<N_GUI_LABEL_DATA *>(wd->data);
    if (lb->bg_bitmap)
        al_draw_scaled_bitmap(lb->bg_bitmap, 0, 0, al_get_bitmap_width(lb->bg_bitmap), al_get_bitmap_height(lb->bg_bitmap),
                              x, y, wd->w, wd->h, 0);
    if (!font || !lb->text[0]) return;
    const N_GUI_THEME &t = wd->theme;
    bool link = lb->link[0] != 0, hovered = wd->state & 0x1;
    // Link colours win over the state bits, and bit 0x2 wins over hover.
    ALLEGRO_COLOR colour = link ? (hovered ? style->link_color_hover : style->link_color_normal)
                           : (wd->state & 0x2) ? t.text_active
                           : hovered           ? t.text_hover
                                               : t.text_normal;
    float pad = style->label_padding, e = _label_effective_w(lb, font, wd->w, hint, wd->x, pad);
    float lh = (float)al_get_font_line_height(font);
    // Tested before the line feeds, so in justified text those are left to _split_words.
    if (lb->align == N_GUI_ALIGN_JUSTIFIED) {
        draw_justified(wd, lb, font, style, colour, x, y, e);
        return;
    }
    char line[N_GUI_TEXT_BUF];
    if (strchr(lb->text, '\n')) {
        int n = 1;
        for (const char *p = lb->text; (p = strchr(p, '\n')); p++) n++;
        // A block too tall for the widget starts at the top padding and loses its end to the clip,
        // not its beginning: 4 lines of 16 in a height of 40 would otherwise start at -12.
        float top = std::max(y + (wd->h - lh * n) / 2, y + pad);
        ClipSave clip;
        _set_clipping_rect_transformed((int)x, (int)y, (int)wd->w, (int)wd->h);
        for (int i = 0; i < n; i++) {
            int off = _label_line_at(lb->text, i, line);
            if (off < 0) break;
            int dx = 0, tw = 0;
            _text_dims(font, line, &dx, nullptr, &tw, nullptr);
            float ox = _label_line_origin_x(lb->align, x, e, (float)tw, dx, pad), ly = top + i * lh;
            line_selection(lb, font, line, off, ox, ly, lh, t.selection_color);
            if (tw > e - 2 * pad) _draw_label_overflow(font, lb->truncate, line, colour, ox, ly, e - 2 * pad);
            else n_gui_draw_text(font, colour, ox, ly, 0, line);
        }
        return;
    }
    int dy = 0, th = 0, dx = 0, tw = 0;
    _text_dims(font, lb->text, &dx, &dy, &tw, &th);
    float ox = _label_line_origin_x(lb->align, x, e, (float)tw, dx, pad);
    // Centres the ink, not the line box: dy is the blank space above the ink. With height 30, th
    // 10 and dy 3 the text is drawn at y + 7 and its ink starts at y + 10.
    float top = y + (wd->h - th) / 2 - dy;
    // The box uses the line height, so its size does not vary with the letters selected.
    line_selection(lb, font, lb->text, 0, ox, y + (wd->h - lh) / 2, lh, t.selection_color);
    if (tw > e - 2 * pad) _draw_label_overflow(font, lb->truncate, lb->text, colour, ox, top, e - 2 * pad);
    else n_gui_draw_text(font, colour, ox, top, 0, lb->text);
    // Reached by single-line text only, since the other two paths have returned. The line runs
    // along the bottom of the ink and is no longer than the label's effective width.
    if (link && hovered) {
        float uy = top + dy + th, ul = std::min((float)tw, e);
        al_draw_line(ox, uy, ox + ul, uy, colour, _min_thickness(style->link_underline_thickness));
    }
}
