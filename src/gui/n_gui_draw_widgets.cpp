/* How each widget type draws itself inside its window, state by state, and
 * the tooltip drawn over everything. Every renderer draws at origin + the
 * widget's position; a disabled widget arrives with state 0. */
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <allegro5/allegro_primitives.h>

#include "n_gui_draw_private.h"

namespace {

/* The hex view's column layout: offset, bytes, ASCII. */
constexpr int HEX_DEFAULT_ROW = 16;
constexpr float HEX_CURSOR_THICKNESS = 1.5f;

// The look value is a bit mask: 0x1 is hover and 0x2 is active. Active is tested first, so a
// widget that is both (3) takes the active colour, and 0 falls through to the normal one.
// look_border and look_text rank the bits the same way, which keeps the three colours of one
// widget in step.
ALLEGRO_COLOR look_bg(const N_GUI_THEME &t, int look) {
    return (look & 0x2) ? t.bg_active : (look & 0x1) ? t.bg_hover : t.bg_normal;
}
ALLEGRO_COLOR look_border(const N_GUI_THEME &t, int look) {
    return (look & 0x2) ? t.border_active : (look & 0x1) ? t.border_hover : t.border_normal;
}
ALLEGRO_COLOR look_text(const N_GUI_THEME &t, int look) {
    return (look & 0x2) ? t.text_active : (look & 0x1) ? t.text_hover : t.text_normal;
}

/* Rounded when the style says all, square when it says none, else as the
 * widget's own shape. */
bool rounded_by_shape(const N_GUI_STYLE *style, int shape) {
    return style->shape_mode == 1 || (style->shape_mode != 0 && shape == 1);
}

void draw_scaled(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h) {
    al_draw_scaled_bitmap(bmp, 0, 0, al_get_bitmap_width(bmp), al_get_bitmap_height(bmp), x, y, w, h, 0);
}

/* Top of a text vertically centred in a box. */
float centred_top(const ALLEGRO_FONT *font, const char *text, float box_y, float box_h) {
    int dy = 0, th = 0;
    // dy is the gap between the draw position and the top of the glyphs. Subtracting it centres
    // the visible ink rather than the font's line box: with box_y 10, box_h 30, th 12 and dy 3 the
    // result is 16, so the ink spans 19 to 31 with 9 pixels free on both sides.
    _text_dims(font, text, nullptr, &dy, nullptr, &th);
    return box_y + (box_h - th) / 2 - dy;
}

/* A bitmap placed in a box: 1 stretched, 2 own size centred, else fitted
 * keeping its aspect and centred. */
void draw_fitted(ALLEGRO_BITMAP *bmp, int mode, float x, float y, float w, float h) {
    float iw = al_get_bitmap_width(bmp), ih = al_get_bitmap_height(bmp);
    if (mode == 1) draw_scaled(bmp, x, y, w, h);
    else if (mode == 2) al_draw_bitmap(bmp, x + (w - iw) / 2, y + (h - ih) / 2, 0);
    else if (iw > 0 && ih > 0) {
        // The smaller ratio is the one at which both sides still fit. A 200x100 bitmap in a
        // 100x100 box gets min(0.5, 1) = 0.5 and is drawn 100x50, 25 below the box top.
        float s = std::min(w / iw, h / ih);
        draw_scaled(bmp, x + (w - iw * s) / 2, y + (h - ih * s) / 2, iw * s, ih * s);
    }
}

/* Row height of a list-like widget; never below 1, as a theme or an edited
 * style can make the padded line height 0 or negative and rows are counted
 * by dividing by it. */
float row_height(const ALLEGRO_FONT *font, float item_height, const N_GUI_STYLE *style) {
    float lh = font ? (float)al_get_font_line_height(font) : 0;
    // The requested height counts only when it exceeds the font's line height; otherwise the
    // padded line height is used. With a 16 pixel line and a pad of 4, a request of 18 gives 18
    // but a request of 16 gives 20.
    float rh = item_height > lh ? item_height : lh + style->item_height_pad;
    return std::max(1.0f, rh);
}

// Draws an open chevron whose left end is at ax and whose width is twice the half width. Negating
// the half height flips it: with cy 20 and a half height of 3, the down arrow runs 17, 23, 17 and
// the up arrow 23, 17, 23.
void draw_arrow(const N_GUI_THEME &t, const N_GUI_STYLE *style, float ax, float cy, bool up) {
    float hw = style->dropdown_arrow_half_w, hh = up ? -style->dropdown_arrow_half_h : style->dropdown_arrow_half_h;
    float th = _min_thickness(style->dropdown_arrow_thickness);
    al_draw_line(ax, cy - hh, ax + hw, cy + hh, t.text_normal, th);
    al_draw_line(ax + hw, cy + hh, ax + 2 * hw, cy - hh, t.text_normal, th);
}

void draw_button_glyph(int glyph, const N_GUI_THEME &t, int look, const N_GUI_STYLE *style, float x, float y,
                       float w, float h) {
    // Glyphs are sized from the shorter side so they keep their proportions in wide buttons. In a
    // 40x24 button s is 6, so the glyph spans 12 pixels, and u is 4.8, which makes triangles
    // slightly flatter along the way they point.
    float cx = x + w / 2, cy = y + h / 2, s = std::max(2.0f, 0.25f * std::min(w, h)), u = 0.8f * s;
    ALLEGRO_COLOR c = look_text(t, look);
    // The stroke grows with the glyph, with the style's thickness as a lower limit, so large
    // crosses and plus signs do not look thin.
    float th = std::max(_min_thickness(style->tb_btn_glyph_thickness), 0.42f * s);
    switch (glyph) {
        case 1: al_draw_filled_triangle(cx, cy - u, cx - s, cy + u, cx + s, cy + u, c); break;
        case 2: al_draw_filled_triangle(cx, cy + u, cx - s, cy - u, cx + s, cy - u, c); break;
        case 3: al_draw_filled_triangle(cx - u, cy, cx + u, cy - s, cx + u, cy + s, c); break;
        case 4: al_draw_filled_triangle(cx + u, cy, cx - u, cy - s, cx - u, cy + s, c); break;
        case 5:
            al_draw_line(cx - s, cy, cx + s, cy, c, th);
            al_draw_line(cx, cy - s, cx, cy + s, c, th);
            break;
        case 6: al_draw_line(cx - s, cy, cx + s, cy, c, th); break;
        case 7:
            al_draw_line(cx - s, cy - s, cx + s, cy + s, c, th);
            al_draw_line(cx + s, cy - s, cx - s, cy + s, c, th);
            break;
        case 8: {
            // Two overlapping squares, each 1.1 * s wide. With s 10 the back one covers -10 to 1
            // around the centre and the front one -1 to 10.
            float o = 0.9f * s;
            al_draw_rectangle(cx - s, cy - s, cx + s - o, cy + s - o, c, th);
            // The front square is filled with the button's own background before its outline is
            // drawn, which hides the corner of the back square behind it. The three calls must
            // stay in this order.
            al_draw_filled_rectangle(cx - s + o, cy - s + o, cx + s, cy + s, look_bg(t, look));
            al_draw_rectangle(cx - s + o, cy - s + o, cx + s, cy + s, c, th);
            break;
        }
        // An unknown glyph number draws nothing, and draw_button still leaves the label out, since
        // it returns for any non-zero glyph.
        default: break;
    }
}

void draw_button(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    const N_GUI_BUTTON_DATA *bd = static_cast<const N_GUI_BUTTON_DATA *>(wd->data);
    int look = wd->state;
    // A latched toggle and a recent key press borrow the active look. The bits go into the local
    // copy only, so wd->state keeps describing the real pointer state.
    if (bd->toggle_mode && bd->toggled) look |= 0x2;
    if (_n_gui_now() < bd->key_press_until) look |= 0x2;
    const N_GUI_THEME &t = wd->theme;
    // Shape 2 takes effect only with a base bitmap; without one the button falls back to the
    // themed rectangle. A missing active or hover bitmap falls back too: an active button without
    // its own bitmap can still use the hover one if that bit is set, and the base bitmap comes
    // last.
    if (bd->shape == 2 && bd->bitmap) {
        ALLEGRO_BITMAP *bmp = (look & 0x2) && bd->bitmap_active  ? bd->bitmap_active
                              : (look & 0x1) && bd->bitmap_hover ? bd->bitmap_hover
                                                                 : bd->bitmap;
        draw_scaled(bmp, x, y, wd->w, wd->h);
    } else {
        _draw_themed_rect(&t, look, rounded_by_shape(style, bd->shape), x, y, wd->w, wd->h);
    }
    // The glyph replaces the label and is handled before the font test, so glyph buttons work
    // without a font.
    if (bd->glyph) {
        draw_button_glyph(bd->glyph, t, look, style, x, y, wd->w, wd->h);
        return;
    }
    if (!font || !bd->label[0]) return;
    float tw = _text_w(font, bd->label), room = wd->w - 2 * style->label_padding;
    float top = centred_top(font, bd->label, y, wd->h);
    // A label wider than the room is cut and starts at the left padding; a shorter one is centred.
    // At width 100 and padding 4, the switch happens above 92 pixels.
    if (tw > room) {
        _draw_text_truncated(font, bd->label, look_text(t, look), x + style->label_padding, top, room);
    } else {
        // dx is the ink's horizontal offset from the draw position, removed for the same reason as
        // dy in centred_top.
        int dx = 0;
        _text_dims(font, bd->label, &dx, nullptr, nullptr, nullptr);
        n_gui_draw_text(font, look_text(t, look), x + (wd->w - tw) / 2 - dx, top, 0, bd->label);
    }
}

void draw_checkbox(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    const N_GUI_CHECKBOX_DATA *cd = static_cast<const N_GUI_CHECKBOX_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    // The box is a square as high as the widget up to the style's limit, flush left and centred
    // vertically. With h 30 and a limit of 16, b is 16 and the box starts 7 below y.
    float b = std::min(wd->h, style->checkbox_max_size), bx = x, by = y + (wd->h - b) / 2;
    ALLEGRO_BITMAP *bmp = (wd->state & 0x1) && cd->box_hover_bitmap ? cd->box_hover_bitmap
                          : cd->checked && cd->box_checked_bitmap   ? cd->box_checked_bitmap
                                                                    : cd->box_bitmap;
    if (bmp) {
        draw_scaled(bmp, bx, by, b, b);
    } else {
        // Works on a copy of the theme so the radii can be reduced without altering the widget's
        // own. The cap of a quarter side (4 on a 16 pixel box) stops radii meant for larger
        // widgets from turning the box into a disc.
        N_GUI_THEME bt = t;
        bt.corner_rx = std::min(0.25f * b, t.corner_rx);
        bt.corner_ry = std::min(0.25f * b, t.corner_ry);
        _draw_themed_rect(&bt, wd->state, style->shape_mode == 1, bx, by, b, b);
        if (cd->checked) {
            // The mark is two strokes meeting at the bottom centre. For b 16 and m 3 it goes from
            // (3, 8) to (8, 13) and up to (13, 3), relative to the box.
            float m = style->checkbox_mark_margin, th = style->checkbox_mark_thickness;
            al_draw_line(bx + m, by + b / 2, bx + b / 2, by + b - m, t.text_active, th);
            al_draw_line(bx + b / 2, by + b - m, bx + b - m, by + m, t.text_active, th);
        }
    }
    if (!font || !cd->label[0]) return;
    // Two style values are at work: the label offset sets where the text starts, while the label
    // gap is what is taken off the width available to it.
    _draw_text_truncated(font, cd->label, look_text(t, wd->state), x + b + style->checkbox_label_offset,
                         centred_top(font, cd->label, y, wd->h), wd->w - b - style->checkbox_label_gap);
}

void draw_slider(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    const N_GUI_SLIDER_DATA *sd = static_cast<const N_GUI_SLIDER_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    double range = sd->max_val - sd->min_val;
    // An empty or reversed range puts the handle at the start instead of dividing by zero. The
    // fraction is not clamped here, so the handle stays within its travel only while value lies
    // between min_val and max_val.
    float f = range > 0 ? (float)((sd->value - sd->min_val) / range) : 0.0f;
    bool vertical = sd->orientation == 1;
    // L is the length along the travel and A the size across it, so the handle arithmetic below is
    // written once for both orientations.
    float L = vertical ? wd->h : wd->w, A = vertical ? wd->w : wd->h;
    float ts = style->slider_track_size, tr = style->slider_track_corner_r;
    /* Track box across the middle. */
    float tx = vertical ? x + (A - ts) / 2 : x, ty = vertical ? y : y + (A - ts) / 2;
    float tw = vertical ? ts : L, thh = vertical ? L : ts;
    if (sd->track_bitmap) {
        draw_scaled(sd->track_bitmap, tx, ty, tw, thh);
    } else {
        al_draw_filled_rounded_rectangle(tx, ty, tx + tw, ty + thh, tr, tr, t.bg_normal);
        al_draw_rounded_rectangle(tx, ty, tx + tw, ty + thh, tr, tr, t.border_normal,
                                  _min_thickness(style->slider_track_border_thickness));
    }
    float r = std::max(style->slider_handle_min_r, A / 2 - style->slider_handle_edge_offset);
    // The handle centre is kept one radius away from both ends so the handle does not stick out of
    // the widget. With L 100 and r 8 the centre travels from 8 to 92, and f 0.5 puts it at 50.
    float start = r, usable = L - 2 * r;
    // When the handle is longer than the track there is no travel left, so it is pinned to the
    // middle: L 10 and r 8 give usable -6, which becomes start 5 and usable 0.
    if (usable < 0) {
        start = L / 2;
        usable = 0;
    }
    float p = start + usable * f;
    float hx, hy;
    if (vertical) {
        hx = x + A / 2;
        // p is measured from the bottom on a vertical slider, so the minimum is at the bottom, and
        // the fill runs from the handle down to the lower edge.
        hy = y + L - p;
        if (sd->fill_bitmap) draw_scaled(sd->fill_bitmap, tx, hy, tw, y + L - hy);
        else if (p > 0) al_draw_filled_rounded_rectangle(tx, hy, tx + tw, y + L, tr, tr, t.bg_active);
    } else {
        hx = x + p;
        hy = y + A / 2;
        if (sd->fill_bitmap) draw_scaled(sd->fill_bitmap, tx, ty, p, thh);
        else if (p > 0) al_draw_filled_rounded_rectangle(tx, ty, tx + p, ty + thh, tr, tr, t.bg_active);
    }
    int look = wd->state;
    ALLEGRO_BITMAP *hb = (look & 0x2) && sd->handle_active_bitmap  ? sd->handle_active_bitmap
                         : (look & 0x1) && sd->handle_hover_bitmap ? sd->handle_hover_bitmap
                                                                   : sd->handle_bitmap;
    if (hb) {
        draw_scaled(hb, hx - r, hy - r, 2 * r, 2 * r);
    } else {
        al_draw_filled_circle(hx, hy, r, look_bg(t, look));
        al_draw_circle(hx, hy, r, look_border(t, look), _min_thickness(style->slider_handle_border_thickness));
    }
    // The value text is drawn outside the widget's rectangle, below a vertical slider and to the
    // right of a horizontal one. A layout has to leave that space free, as w and h do not include
    // it.
    if (!sd->value_visible || !font) return;
    char text[32];
    _slider_value_text(sd, sd->value, text, sizeof(text));
    if (vertical) {
        n_gui_draw_text(font, t.text_normal, x + (wd->w - _text_w(font, text)) / 2,
                     y + wd->h + style->slider_value_label_offset, 0, text);
    } else {
        n_gui_draw_text(font, t.text_normal, x + wd->w + style->slider_value_label_offset,
                     centred_top(font, text, y, wd->h), 0, text);
    }
}

void draw_progressbar(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, float x, float y) {
    const N_GUI_PROGRESSBAR_DATA *pd = static_cast<const N_GUI_PROGRESSBAR_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    al_draw_filled_rounded_rectangle(x, y, x + wd->w, y + wd->h, 3, 3, t.bg_normal);
    float fw = wd->w * pd->value;
    // value is used as a fraction of the width: 0.25 of 200 fills 50 pixels. Any progress above
    // zero shows at least one pixel, so 0.001 of 200, or 0.2, is drawn as 1. The border follows
    // the fill so that it stays visible on top.
    if (fw > 0) al_draw_filled_rounded_rectangle(x, y, x + std::max(1.0f, fw), y + wd->h, 3, 3, t.bg_active);
    al_draw_rounded_rectangle(x, y, x + wd->w, y + wd->h, 3, 3, t.border_normal, _min_thickness(1));
    if (!font || !pd->text[0]) return;
    int dx = 0;
    _text_dims(font, pd->text, &dx, nullptr, nullptr, nullptr);
    n_gui_draw_text(font, t.text_normal, x + (wd->w - _text_w(font, pd->text)) / 2 - dx,
                 centred_top(font, pd->text, y, wd->h), 0, pd->text);
}

void draw_image(N_GUI_WIDGET *wd, float x, float y) {
    const N_GUI_IMAGE_DATA *id = static_cast<const N_GUI_IMAGE_DATA *>(wd->data);
    // The frame is drawn even without a bitmap, which keeps an empty image widget visible. The
    // bitmap comes afterwards and can cover the frame where they overlap.
    al_draw_rectangle(x, y, x + wd->w, y + wd->h, wd->theme.border_normal, _min_thickness(wd->theme.border_thickness));
    if (id->bitmap) draw_fitted(id->bitmap, id->scale_mode, x, y, wd->w, wd->h);
}

void draw_splitpane(N_GUI_WIDGET *wd, float x, float y) {
    const N_GUI_SPLITPANE_DATA *sp = static_cast<const N_GUI_SPLITPANE_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    // Only the divider is painted, not the panes. ratio places its centre and the grip is three
    // times as long as the divider is thick: with a height of 300, ratio 0.5 and divider 6, the
    // bar covers 147 to 153 and the grip is 18 long.
    float d = sp->divider, len = 3 * d, th = _min_thickness(2);
    ALLEGRO_COLOR grip = (wd->state & 0x3) ? t.border_active : t.border_normal;
    if (sp->orientation != 0) {
        float cy = y + wd->h * sp->ratio, cx = x + wd->w / 2;
        al_draw_filled_rectangle(x, cy - d / 2, x + wd->w, cy + d / 2, t.bg_normal);
        al_draw_line(cx - len / 2, cy, cx + len / 2, cy, grip, th);
    } else {
        float cx = x + wd->w * sp->ratio, cy = y + wd->h / 2;
        al_draw_filled_rectangle(cx - d / 2, y, cx + d / 2, y + wd->h, t.bg_normal);
        al_draw_line(cx, cy - len / 2, cx, cy + len / 2, grip, th);
    }
}

void draw_combobox(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    const N_GUI_COMBOBOX_DATA *cb = static_cast<const N_GUI_COMBOBOX_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    // An open list keeps the box in its active look even when the pointer has moved away.
    int look = wd->state | (cb->is_open ? 0x2 : 0);
    if (cb->bg_bitmap) draw_scaled(cb->bg_bitmap, x, y, wd->w, wd->h);
    else _draw_themed_rect(&t, look, style->shape_mode == 1, x, y, wd->w, wd->h);
    // A negative index means no selection and leaves the box without text. The sign must be tested
    // before the cast, because a negative int turns into a huge size_t.
    if (font && cb->selected_index >= 0 && (size_t)cb->selected_index < cb->nb_items) {
        const char *text = cb->items[cb->selected_index].text;
        _draw_text_truncated(font, text, look_text(t, look), x + style->item_text_padding,
                             centred_top(font, text, y, wd->h),
                             wd->w - style->item_text_padding - style->dropdown_arrow_reserve);
    }
    draw_arrow(t, style, x + wd->w - style->dropdown_arrow_reserve, y + wd->h / 2, false);
}

void draw_dropmenu(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    const N_GUI_DROPMENU_DATA *dm = static_cast<const N_GUI_DROPMENU_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    int look = wd->state | (dm->is_open ? 0x2 : 0);
    // Rounded unless the style says none, whereas draw_combobox rounds only when the style says
    // all. In the per-widget mode the two therefore look different.
    _draw_themed_rect(&t, look, style->shape_mode != 0, x, y, wd->w, wd->h);
    if (font && dm->label[0])
        n_gui_draw_text(font, look_text(t, look), x + style->item_text_padding, centred_top(font, dm->label, y, wd->h), 0,
                     dm->label);
    draw_arrow(t, style, x + wd->w - style->dropdown_arrow_reserve, y + wd->h / 2, dm->is_open != 0);
}

void draw_radiolist(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    N_GUI_RADIOLIST_DATA *rl = static_cast<N_GUI_RADIOLIST_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    bool hover = wd->state & 0x1;
    if (rl->bg_bitmap) draw_scaled(rl->bg_bitmap, x, y, wd->w, wd->h);
    else al_draw_filled_rectangle(x, y, x + wd->w, y + wd->h, hover ? t.bg_hover : t.bg_normal);
    if (!rl->bg_bitmap)
        al_draw_rectangle(x, y, x + wd->w, y + wd->h, hover ? t.border_hover : t.border_normal,
                          _min_thickness(t.border_thickness));
    float rh = row_height(font, rl->item_height, style);
    int items = (int)rl->nb_items, visible = (int)floorf(wd->h / rh);
    // The clamped offset is written back, so a list that lost items or grew taller corrects itself
    // at the next draw. Only whole rows count: height 100 and rh 18 show 5, and 12 items then
    // allow offsets 0 to 7. The inner max keeps the upper bound at 0 when all rows fit, as
    // std::clamp needs ordered bounds.
    rl->scroll_offset = std::clamp(rl->scroll_offset, 0, std::max(0, items - visible));
    // The circle fills the row less the padding above and below it: rh 20 and pad 4 give radius 6,
    // unless the style's minimum is larger.
    float r = std::max(style->radio_circle_min_r, (rh - 2 * style->item_height_pad) / 2);
    float lh = font ? (float)al_get_font_line_height(font) : 0;
    // Holding lets Allegro batch the glyphs of all rows. It must be paired with the release after
    // the loop, which is under the same font test.
    if (font) al_hold_bitmap_drawing(true);
    for (int i = 0; i < visible && rl->scroll_offset + i < items; i++) {
        int idx = rl->scroll_offset + i;
        float ry = y + i * rh;
        ALLEGRO_BITMAP *bmp = idx == rl->selected_index && rl->item_selected_bitmap ? rl->item_selected_bitmap
                                                                                    : rl->item_bg_bitmap;
        if (bmp) draw_scaled(bmp, x, ry, wd->w, rh);
        // From left to right a row is gap, circle, gap, text. With a gap of 4 and r 6 the centre
        // is at x + 10 and the text at x + 20.
        float cx = x + style->radio_label_gap + r, cy = ry + rh / 2;
        al_draw_circle(cx, cy, r, t.border_normal, _min_thickness(style->radio_circle_border_thickness));
        if (idx == rl->selected_index) al_draw_filled_circle(cx, cy, r - style->radio_inner_offset, t.text_active);
        if (font)
            n_gui_draw_text(font, t.text_normal, x + 2 * style->radio_label_gap + 2 * r, ry + (rh - lh) / 2, 0,
                         rl->items[idx].text);
    }
    if (font) al_hold_bitmap_drawing(false);
    if (items > visible) _draw_rows_scrollbar(items, visible, rl->scroll_offset, &wd->sb_v, style, &t, x, y, wd->w, wd->h);
}

void draw_hexview(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    N_GUI_HEXVIEW_DATA *hv = static_cast<N_GUI_HEXVIEW_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    al_draw_filled_rectangle(x, y, x + wd->w, y + wd->h, t.bg_normal);
    al_draw_rectangle(x, y, x + wd->w, y + wd->h, t.border_normal, _min_thickness(t.border_thickness));
    if (!font) return;
    int n = hv->bytes_per_row < 1 ? HEX_DEFAULT_ROW : hv->bytes_per_row;
    float pad = style->textarea_padding, lh = std::max(1.0f, (float)al_get_font_line_height(font));
    // Rounds up so that a partly filled last row counts: 33 bytes at 16 per row make 3 rows, and
    // no bytes make 0, which skips the loop. At least one row counts as visible even if the widget
    // is shorter than a line.
    int rows = (int)((hv->len + n - 1) / n), visible = std::max(1, (int)floorf((wd->h - 2 * pad) / lh));
    hv->scroll_offset = std::clamp(hv->scroll_offset, 0, std::max(0, rows - visible));
    bool bar = rows > visible;
    int cx, cy, cw, ch;
    // The caller's clip is saved here and put back after the rows. In between, the clip ends
    // before the scrollbar, so long rows are cut off instead of running under it.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed((int)x, (int)y, (int)(wd->w - (bar ? style->scrollbar_size : 0)), (int)wd->h);
    al_hold_bitmap_drawing(true);
    for (int i = 0; i < visible && hv->scroll_offset + i < rows; i++) {
        char line[N_GUI_TEXT_BUF];
        _hexview_row_text(hv, hv->scroll_offset + i, line, sizeof(line));
        float ry = y + pad + i * lh;
        n_gui_draw_text(font, t.text_normal, x + pad, ry, 0, line);
        size_t start = (size_t)(hv->scroll_offset + i) * n;
        if (hv->editable && hv->cursor >= start && hv->cursor < start + n) {
            float zero = _text_w(font, "0");
            // The underline is placed by measuring the text before it: the offset column is 10
            // characters and each byte takes 3. With 16 bytes per row and the cursor at 18, row 1
            // starts at 16, so the mark lies 10 + 2 * 3 = 16 characters in, or 17 for the second
            // nibble. It lines up with the digits when they all have the width of "0".
            float ux = x + pad + _text_w(font, "00000000  ") + (hv->cursor - start) * _text_w(font, "00 ") +
                       (hv->nibble == 1 ? zero : 0);
            al_draw_line(ux, ry + lh, ux + zero, ry + lh, t.text_normal, _min_thickness(HEX_CURSOR_THICKNESS));
        }
    }
    // The hold ends before the clip is restored, so the batched glyphs are flushed while the
    // narrow clip is in force. The scrollbar is drawn after the restore because it lies in the
    // strip that was clipped away.
    al_hold_bitmap_drawing(false);
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (bar) _draw_rows_scrollbar(rows, visible, hv->scroll_offset, &wd->sb_v, style, &t, x, y, wd->w, wd->h);
}

void draw_custom(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, float x, float y) {
    const N_GUI_CUSTOM_DATA *cd = static_cast<const N_GUI_CUSTOM_DATA *>(wd->data);
    // The callback receives the widget's final position, not the window origin, and the font it is
    // given may be null. Nothing here saves or restores drawing state around the call.
    if (cd->draw) cd->draw(wd, x, y, font, cd->user_data);
}

}  // namespace

void _hexview_row_text(const N_GUI_HEXVIEW_DATA *hv, int row, char *out, size_t out_size) {
    // The fallback must match the one in draw_hexview, which computes row counts and the cursor
    // position from the same n.
    int n = hv->bytes_per_row < 1 ? HEX_DEFAULT_ROW : hv->bytes_per_row;
    size_t start = (size_t)row * n;
    size_t used = 0;
    // Appends while tracking the length. snprintf returns the length it wanted, so used is capped
    // at out_size - 1: with size 10 and used 8, a 3 character cell leaves used at 9, and later
    // calls write only the terminator. out_size must be at least 1, or the subtraction wraps.
    auto put = [&](const char *s) {
        int k = snprintf(out + used, out_size - used, "%s", s);
        if (k > 0) used = std::min(out_size - 1, used + (size_t)k);
    };
    char cell[32];
    snprintf(cell, sizeof(cell), "%08lX  ", (unsigned long)start);
    put(cell);
    for (int b = 0; b < n; b++) {
        if (start + b < hv->len) {
            snprintf(cell, sizeof(cell), "%02X ", hv->data[start + b]);
            put(cell);
        } else {
            // Blank cells as wide as a byte keep the ASCII column aligned on a short last row.
            put("   ");
        }
    }
    put(" |");
    for (int b = 0; b < n && start + b < hv->len; b++) {
        unsigned char c = hv->data[start + b];
        // Only codes 32 to 126 are shown as themselves. Control and high bytes become a dot, so a
        // newline or a zero in the data cannot break or end the line.
        cell[0] = (c >= 32 && c <= 126) ? (char)c : '.';
        cell[1] = 0;
        put(cell);
    }
    put("|");
}

void _draw_widget(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float ox, float oy,
                  float hint) {
    (void)ctx;
    if (!wd->data) return;
    float x = ox + wd->x, y = oy + wd->y;
    switch (wd->type) {
        case N_GUI_TYPE_BUTTON: draw_button(wd, font, style, x, y); break;
        case N_GUI_TYPE_SLIDER: draw_slider(wd, font, style, x, y); break;
        case N_GUI_TYPE_CHECKBOX: draw_checkbox(wd, font, style, x, y); break;
        // The scrollbar renderer is given the window origin, unlike the others, which get the
        // widget's position already added.
        case N_GUI_TYPE_SCROLLBAR: _draw_scrollbar(wd, style, ox, oy); break;
        case N_GUI_TYPE_RADIOLIST: draw_radiolist(wd, font, style, x, y); break;
        case N_GUI_TYPE_COMBOBOX: draw_combobox(wd, font, style, x, y); break;
        case N_GUI_TYPE_IMAGE: draw_image(wd, x, y); break;
        case N_GUI_TYPE_DROPMENU: draw_dropmenu(wd, font, style, x, y); break;
        case N_GUI_TYPE_SPLITPANE: draw_splitpane(wd, x, y); break;
        case N_GUI_TYPE_HEXVIEW: draw_hexview(wd, font, style, x, y); break;
        case N_GUI_TYPE_SYNTAXVIEW: _draw_syntaxview(wd, font, style, x, y); break;
        case N_GUI_TYPE_PROGRESSBAR: draw_progressbar(wd, font, x, y); break;
        case N_GUI_TYPE_CUSTOM: draw_custom(wd, font, x, y); break;
        case N_GUI_TYPE_TEXTAREA: _draw_textarea(wd, font, style, x, y); break;
        case N_GUI_TYPE_LABEL: _draw_label(wd, font, style, x, y, hint); break;
        case N_GUI_TYPE_LISTBOX:
        case N_GUI_TYPE_DATAGRID:
        case N_GUI_TYPE_MARKDOWNVIEW: _draw_list_widget(wd, font, style, x, y); break;
        default: break;
    }
}

/* ---- tooltip ---- */

namespace {
struct LineCount {
    int lines;
};
// Called by al_do_multiline_text once per wrapped line; returning true asks for the next one. The
// text itself is ignored, as only the count is needed.
bool count_line(int, const char *, int, void *extra) {
    static_cast<LineCount *>(extra)->lines++;
    return true;
}
}  // namespace

void _tooltip_box(const ALLEGRO_FONT *font, const char *text, float max_w, float bx, float by, float bw, float bh,
                  float mx, float my, float *x, float *y, float *w, float *h, float *wrap_w, int *lines) {
    float lh = al_get_font_line_height(font) + 2;
    // The wrap width is the style's limit if that is positive and narrower than the bounds less
    // 20, else the bounds less 20. In bounds 300 wide, a limit of 0 gives 280 and a limit of 200
    // gives 200.
    float mw = (max_w > 0 && max_w < bw - 20) ? max_w : bw - 20;
    mw = std::max(1.0f, mw);
    float tw = _text_w(font, text);
    int n = 1;
    if (tw > mw) {
        LineCount lc = {0};
        al_do_multiline_text(font, mw, text, count_line, &lc);
        n = std::max(1, lc.lines);
        tw = mw;
    }
    // Leaves 8 pixels on the left and right and 5 above and below, matching the text origin used
    // by _draw_tooltip. The two must change together.
    float boxw = tw + 16, boxh = n * lh + 10;
    float tx = mx + 14, ty = my + 20;
    // Too far right, the box slides left; too low, it flips above the pointer. In 800x600 bounds
    // with the pointer at (780, 590), a 100x30 box goes to x 700 and y 590 - 30 - 6 = 554.
    if (tx + boxw > bx + bw) tx = bx + bw - boxw;
    if (ty + boxh > by + bh) {
        ty = my - boxh - 6;
        if (ty + boxh > by + bh) ty = by + bh - boxh;
    }
    // Applied last so that the top left corner wins when the box is larger than the bounds and the
    // start of the text stays in view.
    tx = std::max(tx, bx);
    ty = std::max(ty, by);
    *x = tx;
    *y = ty;
    *w = boxw;
    *h = boxh;
    *wrap_w = mw;
    *lines = n;
}

void _draw_tooltip(N_GUI_CTX *ctx) {
    ALLEGRO_FONT *font = ctx->default_font;
    if (!font) return;
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, ctx->tooltip_widget_id);
    if (!wd || !wd->visible || !wd->tooltip || !wd->tooltip[0]) return;
    N_GUI_WINDOW *win = _window_of_widget(ctx, wd->id);
    // Draws only in the pass for the display that hosts the widget's window, so the tooltip does
    // not appear on the others.
    if (!win || win->native != ctx->pass_display) return;
    float bx = 0, by = 0, bw = ctx->display_w, bh = ctx->display_h;
    if (win->native) {
        float dw = al_get_display_width(win->native), dh = al_get_display_height(win->native);
        // For a window with its own display the bounds are the part of the window inside that
        // display. If less than 8 pixels remain either way, the whole display is used instead.
        float l = std::max(0.0f, win->x), t = std::max(0.0f, win->y);
        float r = std::min(dw, win->x + win->w), b = std::min(dh, win->y + win->h);
        if (r - l < 8 || b - t < 8) bx = 0, by = 0, bw = dw, bh = dh;
        else bx = l, by = t, bw = r - l, bh = b - t;
    }
    float x, y, w, h, mw;
    int lines;
    _tooltip_box(font, wd->tooltip, ctx->style.tooltip_max_w, bx, by, bw, bh, (float)ctx->mouse_x,
                 (float)ctx->mouse_y, &x, &y, &w, &h, &mw, &lines);
    // Must equal the line height in _tooltip_box; otherwise the wrapped lines would not fill the
    // box height computed there. mw is passed on for the same reason, so the text breaks where it
    // was counted.
    float lh = al_get_font_line_height(font) + 2;
    al_draw_filled_rounded_rectangle(x, y, x + w, y + h, 4, 4, ctx->style.tooltip_bg);
    al_draw_rounded_rectangle(x, y, x + w, y + h, 4, 4, ctx->style.tooltip_border, _min_thickness(1));
    float tx = x + 8, ty = y + 5;
    n_gui_snap_to_pixel(&tx, &ty);
    al_draw_multiline_text(font, ctx->style.tooltip_fg, tx, ty, mw, lh, 0, wd->tooltip);
}
