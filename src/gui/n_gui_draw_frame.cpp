/* One frame of the GUI: the display-size fallback, the canvas scrollbars,
 * the canvas transform and clip, windows bottom to top with their title
 * bars, bodies, borders, clipped content, content scrollbars and grips, then
 * the pop-ups and the tooltip; and the primitives every renderer shares (the
 * themed box, the scrollbar track and thumb, the thickness floor and the
 * clip under a transform). */
#include <math.h>
#include <string.h>

#include <algorithm>

#include <allegro5/allegro_primitives.h>

#include "n_gui_draw_private.h"
#include "vaskoro/n_log.h"

namespace {

/* The translucent black laid over a disabled widget. */
const ALLEGRO_COLOR DISABLED_VEIL = {0.0f, 0.0f, 0.0f, 120.0f / 255.0f};
/* The grip's three strokes stand this far apart. */
constexpr float GRIP_STEP = 4.0f;

ALLEGRO_COLOR blend(ALLEGRO_COLOR a, ALLEGRO_COLOR b, float f) {
    return al_map_rgba_f(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f,
                         a.a + (b.a - a.a) * f);
}

/* The thumb as a filled or outlined box, rounded when the skin asks. */
void thumb_shape(const _N_GUI_SB_SKIN &skin, float x, float y, float w, float h, bool filled,
                 ALLEGRO_COLOR c, float t) {
    // The thickness t matters only for the outlined form; filled calls pass 0.
    if (skin.corner_r > 0) {
        if (filled) al_draw_filled_rounded_rectangle(x, y, x + w, y + h, skin.corner_r, skin.corner_r, c);
        else al_draw_rounded_rectangle(x, y, x + w, y + h, skin.corner_r, skin.corner_r, c, t);
    } else {
        if (filled) al_draw_filled_rectangle(x, y, x + w, y + h, c);
        else al_draw_rectangle(x, y, x + w, y + h, c, t);
    }
}

void draw_titlebar_glyph(int button, const N_GUI_WINDOW *win, ALLEGRO_COLOR c, float t, float x,
                         float y, float b) {
    // The glyph is centred in a square of side b, measured from the button's top left. g is half
    // its width, so a 20 unit button gives g = 4.4 and a glyph 8.8 wide.
    float cx = x + b / 2, cy = y + b / 2, g = 0.22f * b;
    switch (button) {
        case N_GUI_TB_MINIMIZE: al_draw_line(cx - g, cy + 0.5f * g, cx + g, cy + 0.5f * g, c, t); break;
        case N_GUI_TB_MAXIMIZE:
            // A maximised window shows two overlapping squares instead of one. Each has side 2g -
            // o = 1.6g and they are pushed to opposite corners, so together they still fill the
            // same 2g box.
            if (win->state & N_GUI_WIN_MAXIMISED) {
                float o = 0.4f * g;
                al_draw_rectangle(cx - g + o, cy - g, cx + g, cy + g - o, c, t);
                al_draw_rectangle(cx - g, cy - g + o, cx + g - o, cy + g, c, t);
            } else {
                al_draw_rectangle(cx - g, cy - g, cx + g, cy + g, c, t);
            }
            break;
        // Any id other than minimise or maximise gets the close cross.
        default:
            al_draw_line(cx - g, cy - g, cx + g, cy + g, c, t);
            al_draw_line(cx + g, cy - g, cx - g, cy + g, c, t);
            break;
    }
}

void draw_scaled(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h) {
    al_draw_scaled_bitmap(bmp, 0, 0, al_get_bitmap_width(bmp), al_get_bitmap_height(bmp), x, y, w, h, 0);
}

void draw_titlebar_buttons(N_GUI_CTX *ctx, const N_GUI_WINDOW *win, const N_GUI_STYLE *style) {
    const N_GUI_TB_BUTTONS &tb = win->tb_buttons;
    // Walking the ids as integers needs the minimise, maximise and close constants to stay
    // consecutive and in this order. A button for which no rectangle is reported is skipped.
    for (int button = N_GUI_TB_MINIMIZE; button <= N_GUI_TB_CLOSE; button++) {
        float x, y, b, bh;
        if (!n_gui_window_button_rect(ctx, win->id, button, &x, &y, &b, &bh)) continue;
        // Pressed wins over hovered. The values 1 and 2 match the look bits that _draw_themed_rect
        // tests, so this number can be handed straight to it.
        int look = tb.pressed == button ? 2 : tb.hovered == button ? 1 : 0;
        ALLEGRO_BITMAP *plain = button == N_GUI_TB_MINIMIZE   ? tb.minimize_bitmap
                                : button == N_GUI_TB_MAXIMIZE ? tb.maximize_bitmap
                                                              : tb.close_bitmap;
        ALLEGRO_BITMAP *hover = button == N_GUI_TB_MINIMIZE   ? tb.minimize_hover_bitmap
                                : button == N_GUI_TB_MAXIMIZE ? tb.maximize_hover_bitmap
                                                              : tb.close_hover_bitmap;
        ALLEGRO_BITMAP *active = button == N_GUI_TB_MINIMIZE   ? tb.minimize_active_bitmap
                                 : button == N_GUI_TB_MAXIMIZE ? tb.maximize_active_bitmap
                                                               : tb.close_active_bitmap;
        // A missing hover or active bitmap falls back to the plain one. Only when that is null too
        // does the button get the themed box and line glyph below.
        ALLEGRO_BITMAP *bmp = look == 2 && active ? active : look == 1 && hover ? hover : plain;
        if (bmp) {
            draw_scaled(bmp, x, y, b, bh);
            continue;
        }
        const N_GUI_THEME &th = button == N_GUI_TB_CLOSE ? tb.close_theme : tb.btn_theme;
        _draw_themed_rect(&th, look, 1, x, y, b, bh);
        ALLEGRO_COLOR c = look == 2 ? th.text_active : look == 1 ? th.text_hover : th.text_normal;
        draw_titlebar_glyph(button, win, c, style->tb_btn_glyph_thickness, x, y, b);
    }
}

void draw_titlebar(N_GUI_CTX *ctx, const N_GUI_WINDOW *win, ALLEGRO_FONT *font, const N_GUI_STYLE *style,
                   float T) {
    const N_GUI_THEME &th = win->theme;
    float X = win->x, Y = win->y, W = win->w;
    if (win->titlebar_bitmap) draw_scaled(win->titlebar_bitmap, X, Y, W, T);
    else al_draw_filled_rounded_rectangle(X, Y, X + W, Y + T, th.corner_rx, th.corner_ry, th.bg_active);
    // A non-empty caption replaces the title; with both empty no text is drawn, but the bar and
    // its buttons still are.
    const char *text = win->caption[0] ? win->caption : win->title;
    if (font && text[0]) {
        // Reserves room on the right for the buttons the flags ask for. With two buttons, T = 28,
        // no fixed size, spacing 2 and margin 4, b is 24 and r is 2 * 24 + 2 + 4 = 54, which
        // shortens the width the title may use.
        int n = ((win->flags & N_GUI_WIN_MINIMIZE_BTN) ? 1 : 0) + ((win->flags & N_GUI_WIN_MAXIMIZE_BTN) ? 1 : 0) +
                ((win->flags & N_GUI_WIN_CLOSE_BTN) ? 1 : 0);
        float b = style->tb_btn_size > 0 ? style->tb_btn_size : T - 4;
        float r = n > 0 ? n * b + (n - 1) * style->tb_btn_spacing + style->tb_btn_right_margin : 0;
        int dy = 0, th_h = 0;
        // Subtracting the measured offset dy centres the text's measured box in the bar, rather
        // than the origin it is drawn from.
        _text_dims(font, text, nullptr, &dy, nullptr, &th_h);
        // Marks the text as belonging to this window and no widget (-1); the matching call after
        // the draw resets both ids, so that later drawing is not credited to it.
        _ngui_drawing(win->id, -1);
        _draw_text_truncated(font, text, th.text_active, X + style->title_padding, Y + (T - th_h) / 2 - dy,
                             W - style->title_max_w_reserve - r);
        _ngui_drawing(-1, -1);
    }
    draw_titlebar_buttons(ctx, win, style);
}

void draw_window_body(const N_GUI_WINDOW *win, const N_GUI_STYLE *style, float T) {
    const N_GUI_THEME &th = win->theme;
    float X = win->x, Y = win->y, W = win->w, H = win->h;
    // Under a title bar the body starts one unit higher than the bar's bottom edge, so the two
    // overlap and no seam shows between them. A frameless window has no bar and starts at Y.
    float B = T > 0 ? Y + T - 1 : Y;
    float bw = W, bh = Y + H - B;
    if (win->bg_bitmap) {
        float iw = al_get_bitmap_width(win->bg_bitmap), ih = al_get_bitmap_height(win->bg_bitmap);
        // Mode 1 stretches the image to the body, mode 2 centres it at its own size, and any other
        // value scales it to fit with its proportions kept.
        if (win->bg_scale_mode == 1) {
            draw_scaled(win->bg_bitmap, X, B, bw, bh);
        } else if (win->bg_scale_mode == 2) {
            al_draw_bitmap(win->bg_bitmap, X + (bw - iw) / 2, B + (bh - ih) / 2, 0);
        } else if (iw > 0 && ih > 0) {
            // The smaller ratio wins so that neither side overflows. A 200x100 image in a 400x300
            // body gets s = min(2, 3) = 2, is drawn 400x200 and leaves 50 above and below.
            float s = std::min(bw / iw, bh / ih);
            draw_scaled(win->bg_bitmap, X + (bw - iw * s) / 2, B + (bh - ih * s) / 2, iw * s, ih * s);
        }
    } else if (T <= 0 && style->shape_mode == 1) {
        // Without a title bar the body's own corners are the window's corners, so they have to be
        // rounded here; under a bar the plain rectangle is used.
        al_draw_filled_rounded_rectangle(X, Y, X + W, Y + H, th.corner_rx, th.corner_ry, th.bg_normal);
    } else {
        al_draw_filled_rectangle(X, B, X + W, Y + H, th.bg_normal);
    }
}

bool focus_ring_type(int type) {
    // Widget types missing from this list get no ring from draw_widget_pass, even while they hold
    // the focus.
    switch (type) {
        case N_GUI_TYPE_BUTTON: case N_GUI_TYPE_SLIDER: case N_GUI_TYPE_CHECKBOX: case N_GUI_TYPE_SCROLLBAR:
        case N_GUI_TYPE_LISTBOX: case N_GUI_TYPE_RADIOLIST: case N_GUI_TYPE_COMBOBOX: case N_GUI_TYPE_DROPMENU:
        case N_GUI_TYPE_DATAGRID: case N_GUI_TYPE_MARKDOWNVIEW: return true;
        default: return false;
    }
}

void draw_widget_pass(N_GUI_CTX *ctx, N_GUI_WINDOW *win, ALLEGRO_FONT *font, const N_GUI_STYLE *style,
                      float T) {
    // Widget positions are relative to the content area below the title bar. Taking the scroll off
    // the origin moves them all at once, so no widget's own x or y changes when the window
    // scrolls.
    float ox = win->x - win->scroll_x, oy = win->y + T - win->scroll_y;
    // Scrollable takes precedence over resizable when both flags are set; a window with neither
    // passes 0.
    float hint = (win->flags & N_GUI_WIN_SCROLLABLE) ? win->content_w + style->title_max_w_reserve + style->label_padding
                 : (win->flags & N_GUI_WIN_RESIZABLE) ? win->w
                                                      : 0;
    // List order is paint order, so a later widget covers an earlier one where they overlap.
    list_foreach(node, win->widgets) {
        N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
        if (!wd->visible) continue;
        ALLEGRO_FONT *wf = wd->font ? wd->font : font;
        _ngui_drawing(win->id, wd->id);
        // A disabled widget is drawn with its state cleared, so it shows no hover, press or focus
        // look. The state is put back straight after, because it belongs to the widget and
        // outlives the frame. The veil goes on top, and the continue skips the focus ring.
        if (!wd->enabled) {
            int saved = wd->state;
            wd->state = 0;
            _draw_widget(ctx, wd, wf, style, ox, oy, hint);
            wd->state = saved;
            al_draw_filled_rectangle(ox + wd->x, oy + wd->y, ox + wd->x + wd->w, oy + wd->y + wd->h, DISABLED_VEIL);
            continue;
        }
        _draw_widget(ctx, wd, wf, style, ox, oy, hint);
        if (!(wd->state & N_GUI_STATE_FOCUSED) || !focus_ring_type(wd->type)) continue;
        // The ring is twice the border, at least 2 units and never thinner than a screen pixel.
        // Its path is pulled in by f / 2 so the whole stroke stays inside the widget: with f = 2 a
        // 100 wide widget is stroked from 1 to 99.
        float f = std::max(2.0f, _min_thickness(2 * wd->theme.border_thickness));
        // A widget no larger than the stroke would turn the inset rectangle inside out.
        if (wd->w <= f || wd->h <= f) continue;
        float x0 = ox + wd->x + f / 2, y0 = oy + wd->y + f / 2;
        float x1 = ox + wd->x + wd->w - f / 2, y1 = oy + wd->y + wd->h - f / 2;
        if (wd->theme.corner_rx > 0)
            al_draw_rounded_rectangle(x0, y0, x1, y1, wd->theme.corner_rx, wd->theme.corner_ry, wd->theme.border_active, f);
        else
            al_draw_rectangle(x0, y0, x1, y1, wd->theme.border_active, f);
    }
}

void draw_window_scrollbars(const N_GUI_WINDOW *win, const N_GUI_STYLE *style, float T, bool vbar, bool hbar,
                            float view_w, float view_h) {
    float X = win->x, Y = win->y, W = win->w, H = win->h, S = style->scrollbar_size;
    bool resizable = (win->flags & N_GUI_WIN_RESIZABLE) != 0;
    _N_GUI_SB_SKIN skin = _sb_skin(style);
    if (vbar) {
        // Keeps the bottom right corner free for the grip. When both bars show, view_h has already
        // lost S; when only this one does, S comes off here. With 200 of content height and S = 16
        // the track is 184 either way.
        float bh = view_h - (resizable && !hbar ? S : 0);
        // On a frameless rounded window the track would run into the rounded corners, so it gets
        // round ends and is pulled in by the corner radius. This changes the local copy of the
        // skin only.
        if (T <= 0 && style->shape_mode == 1) {
            skin.track_round = 1;
            skin.track_inset = win->theme.corner_ry;
        }
        int look = (win->state & N_GUI_WIN_VSCROLL_DRAG) ? 0x8 : (win->state & N_GUI_WIN_VSCROLL_HOVER) ? 0x1 : 0;
        _draw_scrollbar_track(1, &skin, &win->theme, X + W - S, Y + T, S, bh);
        float len, off;
        // The track length and the view are passed separately: bh may be shortened for the grip,
        // while the thumb's proportion must still come from the height really visible.
        _thumb_geometry(bh, view_h, win->content_h, win->scroll_y, style->scrollbar_thumb_min, &len, &off);
        _draw_scrollbar_thumb(look, &skin, &win->theme, X + W - S + skin.thumb_padding, Y + T + off,
                              S - 2 * skin.thumb_padding, len);
    }
    if (hbar) {
        float bw = view_w - (resizable && !vbar ? S : 0);
        int look = (win->state & N_GUI_WIN_HSCROLL_DRAG) ? 0x8 : (win->state & N_GUI_WIN_HSCROLL_HOVER) ? 0x1 : 0;
        _draw_scrollbar_track(0, &skin, &win->theme, X, Y + H - S, bw, S);
        float len, off;
        _thumb_geometry(bw, view_w, win->content_w, win->scroll_x, style->scrollbar_thumb_min, &len, &off);
        _draw_scrollbar_thumb(look, &skin, &win->theme, X + off, Y + H - S + skin.thumb_padding, len,
                              S - 2 * skin.thumb_padding);
    }
}

void draw_grip(const N_GUI_WINDOW *win, const N_GUI_STYLE *style) {
    float R = win->x + win->w, Bt = win->y + win->h, g = style->grip_size;
    float t = _min_thickness(style->grip_line_thickness);
    for (int i = 0; i < 3; i++) {
        // Each stroke starts and ends GRIP_STEP closer to the corner than the one before, which
        // gives three parallel diagonals. With g = 16 they start 16, 12 and 8 left of the right
        // edge.
        float k = i * GRIP_STEP;
        al_draw_line(R - g + k, Bt - 2, R - 2, Bt - g + k, style->grip_color, t);
    }
}

}  // namespace

/* ---- shared primitives ---- */

void _window_content_bars(const N_GUI_WINDOW *win, float W, float Hc, float S, bool *vbar, bool *hbar) {
    // The flag stops a horizontal bar from being shown whatever the content's width.
    bool no_h = (win->flags & N_GUI_WIN_NO_HSCROLL) != 0;
    *vbar = *hbar = false;
    // The width fits on its own, but a vertical bar takes S from it and can make a horizontal one
    // necessary. With W = 200, S = 16 and content 190 wide, a tall content leaves 184, so both
    // bars appear.
    if (win->content_w <= W) {
        if (win->content_h > Hc) {
            *vbar = true;
            *hbar = win->content_w > W - S && !no_h;
        }
    } else if (!no_h) {
        *hbar = true;
        *vbar = win->content_h > Hc - S;
    } else {
        *vbar = win->content_h > Hc - S;
    }
}

// Each bar narrows the other's room, so the vertical need is tested again once the horizontal one
// is known. With H = 600, S = 16, bh = 590 and a canvas too wide, the first test says no, but 590
// > 584.5 then turns the vertical bar on. The half unit of slack keeps rounding from raising a
// bar.
void _global_scroll_needs(float W, float H, float bw, float bh, float S, bool *vneed, bool *hneed) {
    *vneed = bh > H + 0.5f;
    *hneed = (*vneed && bw > W - S + 0.5f) || bw > W + 0.5f;
    // No third test is needed: this can only switch the vertical bar on when the horizontal one is
    // on already.
    if (*hneed && bh > H - S + 0.5f) *vneed = true;
}

// Raises a thickness to at least one pixel under the transform in force, so thin lines survive a
// scaled down canvas. At scale 0.5 a request of 1 becomes 2 units. The result holds only for that
// transform, so it must be asked for after al_use_transform.
float _min_thickness(float requested) {
    const ALLEGRO_TRANSFORM *tr = al_get_current_transform();
    float s = 1.0f;
    // The scale is the longer of the two transformed unit axes, which stays right under rotation,
    // where the diagonal entries alone would not be.
    if (tr) s = std::max(hypotf(tr->m[0][0], tr->m[0][1]), hypotf(tr->m[1][0], tr->m[1][1]));
    // The floor keeps a degenerate transform from dividing by zero and caps the result of the
    // division at 100 units.
    s = std::max(s, 0.01f);
    return std::max(requested, 1.0f / s);
}

// Allegro's clipping rectangle is in target pixels and ignores the transform, so the corners are
// carried through it first. The new clip replaces the current one and nothing restores it here:
// the caller must save the old clip and put it back.
void _set_clipping_rect_transformed(int x, int y, int w, int h) {
    float xs[4] = {(float)x, (float)(x + w), (float)x, (float)(x + w)};
    float ys[4] = {(float)y, (float)y, (float)(y + h), (float)(y + h)};
    const ALLEGRO_TRANSFORM *tr = al_get_current_transform();
    for (int i = 0; i < 4; i++)
        if (tr) al_transform_coordinates(tr, &xs[i], &ys[i]);
    // The box around all four corners is used because a mirroring or rotating transform can change
    // which corner is leftmost or topmost.
    float x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    float y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    int nx = (int)x0, ny = (int)y0, nw = (int)(x1 - x0), nh = (int)(y1 - y0);
    int cx, cy, cw, ch;
    // Intersecting with the clip in force means a nested clip can only shrink. A box from -20 with
    // width 100 inside a clip of 0 to 800 becomes 0 to 80.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    int l = std::max(nx, cx), t = std::max(ny, cy);
    int r = std::min(nx + nw, cx + cw), b = std::min(ny + nh, cy + ch);
    /* An empty clip stays where the old one was: Allegro's software
     * rasteriser locks the clip's region of a memory bitmap, and a clip
     * left out past the bitmap's edge (a widget scrolled far out of view)
     * makes that lock fail. */
    if (r <= l || b <= t) {
        al_set_clipping_rectangle(cx, cy, 0, 0);
        return;
    }
    al_set_clipping_rectangle(l, t, r - l, b - t);
}

void _draw_themed_rect(const N_GUI_THEME *theme, int look, int rounded, float x, float y, float w, float h) {
    // Bit 0x2 picks the active colours and wins over 0x1 for hover; other bits are ignored, so a
    // widget's whole state may be passed.
    ALLEGRO_COLOR bg = (look & 0x2) ? theme->bg_active : (look & 0x1) ? theme->bg_hover : theme->bg_normal;
    ALLEGRO_COLOR bd = (look & 0x2) ? theme->border_active : (look & 0x1) ? theme->border_hover : theme->border_normal;
    // The outline is stroked half to each side of its path, so the path is moved in by half the
    // thickness to keep the border within the given box.
    float t = _min_thickness(theme->border_thickness), d = t / 2;
    if (rounded) {
        al_draw_filled_rounded_rectangle(x + d, y + d, x + w - d, y + h - d, theme->corner_rx, theme->corner_ry, bg);
        al_draw_rounded_rectangle(x + d, y + d, x + w - d, y + h - d, theme->corner_rx, theme->corner_ry, bd, t);
    } else {
        al_draw_filled_rectangle(x, y, x + w, y + h, bg);
        al_draw_rectangle(x + d, y + d, x + w - d, y + h - d, bd, t);
    }
}

_N_GUI_SB_SKIN _sb_skin(const N_GUI_STYLE *style) {
    // Zeroing first leaves the track square and the outline thickness 0, which turns the outline
    // off in _draw_scrollbar_thumb. Callers get a copy they may alter for one bar.
    _N_GUI_SB_SKIN s = {};
    s.track = style->scrollbar_track_color;
    s.thumb = style->scrollbar_thumb_color;
    s.thumb_padding = style->scrollbar_thumb_padding;
    s.corner_r = style->scrollbar_thumb_corner_r;
    s.outline = al_map_rgba(0, 0, 0, 0);
    return s;
}

void _draw_scrollbar_track(int vertical, const _N_GUI_SB_SKIN *skin, const N_GUI_THEME *theme, float x, float y,
                           float w, float h) {
    if (skin->track_round) {
        float inset = skin->track_inset;
        // The inset is skipped when it would leave no track at all, as with h = 20 and inset 10.
        if (vertical && inset > 0 && h > 2 * inset) {
            y += inset;
            h -= 2 * inset;
        } else if (!vertical && inset > 0 && w > 2 * inset) {
            x += inset;
            w -= 2 * inset;
        }
        // A radius of half the bar's thickness makes the ends full half circles.
        float r = vertical ? w / 2 : h / 2;
        al_draw_filled_rounded_rectangle(x, y, x + w, y + h, r, r, skin->track);
        return;
    }
    al_draw_filled_rectangle(x, y, x + w, y + h, skin->track);
    // The square track gets a line along its edge towards the content: the left side of a vertical
    // bar, the top of a horizontal one.
    float t = _min_thickness(1);
    if (vertical) al_draw_line(x, y, x, y + h, theme->border_normal, t);
    else al_draw_line(x, y, x + w, y, theme->border_normal, t);
}

void _draw_scrollbar_thumb(int look, const _N_GUI_SB_SKIN *skin, const N_GUI_THEME *theme, float x, float y,
                           float w, float h) {
    // Pressed (0x2) and dragged (0x8) look the same.
    bool active = (look & 0x2) || (look & 0x8);
    ALLEGRO_COLOR fill = active ? blend(skin->thumb, theme->border_active, 0.45f)
                         : (look & 0x1) ? blend(skin->thumb, theme->border_hover, 0.3f)
                                        : skin->thumb;
    // Callers subtract the padding twice without checking, so a bar 8 thick with padding 5 arrives
    // here as -2 and is dropped.
    if (w < 0 || h < 0) return;
    thumb_shape(*skin, x, y, w, h, true, fill, 0);
    if (skin->outline_thickness > 0)
        thumb_shape(*skin, x, y, w, h, false, skin->outline, _min_thickness(skin->outline_thickness));
    // An idle thumb has no theme border; any of the four low state bits adds one over the skin's
    // own outline.
    if (look & 0xF) {
        ALLEGRO_COLOR bd = active ? theme->border_active : (look & 0x1) ? theme->border_hover : theme->border_normal;
        thumb_shape(*skin, x, y, w, h, false, bd, _min_thickness(theme->border_thickness));
    }
}

// L is the track, V the visible extent, C the content, P the position and M the smallest thumb.
// With L = V = 200, C = 800, P = 300 and M = 20, the thumb is 50 long; it has 150 to travel while
// P runs over 600, so it sits at 75. P is not clamped here. An empty content gives a thumb filling
// the track, at offset 0.
void _thumb_geometry(float L, float V, float C, float P, float M, float *length, float *offset) {
    float len = C > 0 ? std::max(M, L * std::min(1.0f, V / C)) : std::max(M, L);
    float R = std::max(0.0f, C - V);
    *length = len;
    *offset = R > 0 ? (L - len) * (P / R) : 0;
}

static void draw_bar(N_GUI_SB_TRACK *track, const N_GUI_STYLE *style, const N_GUI_THEME *theme, int vertical,
                     float x, float y, float w, float h, float V, float C, float P) {
    _N_GUI_SB_SKIN skin = _sb_skin(style);
    // Stores the rectangle the bar was drawn in, in the same coordinates as the drawing and so
    // before the transform. It is refreshed only when the bar is drawn; the hovered flag kept
    // beside it is read, not set.
    track->x = x;
    track->y = y;
    track->w = w;
    track->h = h;
    _draw_scrollbar_track(vertical, &skin, theme, x, y, w, h);
    float len, off;
    int look = track->hovered ? 0x1 : 0;
    if (vertical) {
        _thumb_geometry(h, V, C, P, style->scrollbar_thumb_min, &len, &off);
        _draw_scrollbar_thumb(look, &skin, theme, x + skin.thumb_padding, y + off, w - 2 * skin.thumb_padding, len);
    } else {
        _thumb_geometry(w, V, C, P, style->scrollbar_thumb_min, &len, &off);
        _draw_scrollbar_thumb(look, &skin, theme, x + off, y + skin.thumb_padding, len, h - 2 * skin.thumb_padding);
    }
}

void _draw_widget_vscrollbar(N_GUI_SB_TRACK *track, const N_GUI_STYLE *style, const N_GUI_THEME *theme, float ax,
                             float ay, float aw, float view_h, float content_h, float scroll_y) {
    float S = style->scrollbar_size;
    // The view's height is both the track length and the visible extent, and the bar stands inside
    // the right edge of the given width.
    draw_bar(track, style, theme, 1, ax + aw - S, ay, S, view_h, view_h, content_h, scroll_y);
}

void _draw_rows_scrollbar(int rows, int visible, int first, N_GUI_SB_TRACK *track, const N_GUI_STYLE *style,
                          const N_GUI_THEME *theme, float x, float y, float w, float h) {
    float S = style->scrollbar_size;
    // Counts rows rather than pixels, which works because only the ratios matter: 10 visible of
    // 100 rows on a track of 200 give a thumb of 20, unless the minimum is larger.
    draw_bar(track, style, theme, 1, x + w - S, y, S, h, (float)visible, (float)rows, (float)first);
}

void _draw_cols_scrollbar(N_GUI_SB_TRACK *track, const N_GUI_STYLE *style, const N_GUI_THEME *theme, float x,
                          float bar_y, float track_w, float content_w, float scroll_x) {
    draw_bar(track, style, theme, 0, x, bar_y, track_w, style->scrollbar_size, track_w, content_w, scroll_x);
}

void _draw_scrollbar(const N_GUI_WIDGET *wd, const N_GUI_STYLE *style, float ox, float oy) {
    const N_GUI_SCROLLBAR_DATA *sb = static_cast<const N_GUI_SCROLLBAR_DATA *>(wd->data);
    if (!sb) return;
    float x = ox + wd->x, y = oy + wd->y, w = wd->w, h = wd->h;
    bool vertical = sb->orientation == 1;
    _N_GUI_SB_SKIN skin = _sb_skin(style);
    // Style mode 1 forces round and mode 0 forces square; any other mode leaves the choice to the
    // widget's own shape.
    bool round = style->shape_mode == 1 || (sb->shape == 1 && style->shape_mode != 0);
    if (!round) skin.corner_r = 0;
    if (sb->track_bitmap) draw_scaled(sb->track_bitmap, x, y, w, h);
    else _draw_scrollbar_track(vertical, &skin, &wd->theme, x, y, w, h);
    float len, off;
    _thumb_geometry(vertical ? h : w, (float)sb->viewport_size, (float)sb->content_size, (float)sb->scroll_pos,
                    style->scrollbar_thumb_min, &len, &off);
    float tx = vertical ? x + skin.thumb_padding : x + off, ty = vertical ? y + off : y + skin.thumb_padding;
    float tw = vertical ? w - 2 * skin.thumb_padding : len, th = vertical ? len : h - 2 * skin.thumb_padding;
    // Pressed is tried before hover, and a state without its own bitmap drops to the next choice.
    // If the plain bitmap is null as well, the thumb is drawn from the skin.
    ALLEGRO_BITMAP *bmp = (wd->state & 0x2) && sb->thumb_active_bitmap ? sb->thumb_active_bitmap
                          : (wd->state & 0x1) && sb->thumb_hover_bitmap ? sb->thumb_hover_bitmap
                                                                        : sb->thumb_bitmap;
    if (bmp) {
        if (tw > 0 && th > 0) draw_scaled(bmp, tx, ty, tw, th);
    } else {
        _draw_scrollbar_thumb(wd->state, &skin, &wd->theme, tx, ty, tw, th);
    }
}

/* ---- windows ---- */

void _draw_window(N_GUI_CTX *ctx, N_GUI_WINDOW *win, ALLEGRO_FONT *default_font, const N_GUI_STYLE *style) {
    if (!win || !(win->state & N_GUI_WIN_OPEN)) return;
    // T = 0 stands for frameless from here on: no title bar, content starting at the window's top,
    // and no left padding in the clip.
    float T = (win->flags & N_GUI_WIN_FRAMELESS) ? 0 : win->titlebar_h;
    float X = win->x, Y = win->y, W = win->w, H = win->h, S = style->scrollbar_size;
    ALLEGRO_FONT *font = win->font ? win->font : default_font;
    const N_GUI_THEME &th = win->theme;
    if (T > 0) draw_titlebar(ctx, win, font, style, T);
    // A window with native set has its outline moved in by half the stroke so that none of it
    // falls outside the window's rectangle; others are stroked on the edge itself.
    float t = _min_thickness(th.border_thickness), i = win->native ? t / 2 : 0;
    // Only the bar and an outline of its height are drawn. Returning here also leaves the scroll
    // position alone, so it is still there when the window is restored.
    if (win->state & N_GUI_WIN_MINIMISED) {
        al_draw_rounded_rectangle(X + i, Y + i, X + W - i, Y + T - i, th.corner_rx, th.corner_ry, th.border_normal, t);
        return;
    }
    float Hc = H - T, view_w = W, view_h = Hc;
    bool vbar = false, hbar = false;
    if (!(win->flags & N_GUI_WIN_SCROLLABLE)) {
        win->scroll_x = win->scroll_y = 0;
    } else {
        // The content size has to be refreshed before the bars are decided, and the bars before
        // the view is known, since the scroll limits below depend on all of it.
        _window_recompute_content(ctx, win);
        _window_content_bars(win, W, Hc, S, &vbar, &hbar);
        if (vbar) view_w -= S;
        if (hbar) view_h -= S;
        // Clamping each frame pulls the scroll back when the content shrinks or the window grows:
        // content 500 high in a view of 300 allows 0 to 200. Without a bar it returns to 0.
        win->scroll_y = vbar ? std::clamp(win->scroll_y, 0.0f, std::max(0.0f, win->content_h - view_h)) : 0;
        win->scroll_x = hbar ? std::clamp(win->scroll_x, 0.0f, std::max(0.0f, win->content_w - view_w)) : 0;
    }
    draw_window_body(win, style, T);
    al_draw_rounded_rectangle(X + i, Y + i, X + W - i, Y + H - i, th.corner_rx, th.corner_ry, th.border_normal, t);
    // The clip is saved because the content clip replaces it. It must be restored before the bars
    // and grip, which lie outside the content view and would otherwise be cut off.
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    int p = T > 0 ? (int)style->scrollbar_thumb_padding : 0;
    _set_clipping_rect_transformed((int)(X + p), (int)(Y + T), (int)(view_w - p), (int)view_h);
    draw_widget_pass(ctx, win, font, style, T);
    _ngui_drawing(-1, -1);
    al_set_clipping_rectangle(cx, cy, cw, ch);
    draw_window_scrollbars(win, style, T, vbar, hbar, view_w, view_h);
    if (win->flags & N_GUI_WIN_RESIZABLE) draw_grip(win, style);
}

/* ---- the frame ---- */

void n_gui_draw(N_GUI_CTX *ctx) {
    __n_assert(ctx, return);
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    // Runs only while the application has not set a size itself, and acts only when the target's
    // size differs from the stored one. The notice is logged once; the size is followed each time
    // it changes.
    if (!ctx->display_size_set && target) {
        float tw = (float)al_get_bitmap_width(target), th = (float)al_get_bitmap_height(target);
        if (tw > 0 && th > 0 && (tw != ctx->display_w || th != ctx->display_h)) {
            if (!ctx->display_size_warned) {
                n_log(LOG_NOTICE,
                      "n_gui: no display size was set, using the draw target's %.0fx%.0f; call "
                      "n_gui_set_display_size() at start up and on resize",
                      tw, th);
                ctx->display_size_warned = 1;
            }
            ctx->display_w = tw;
            ctx->display_h = th;
            if (ctx->resize_mode == 1) n_gui_apply_adaptive_resize(ctx, tw, th);
            else if (ctx->virtual_w > 0 && ctx->virtual_h > 0) n_gui_update_transform(ctx);
        }
    }
    // With a null pass display, the loops below take only windows whose native is null.
    ctx->pass_display = nullptr;
    float bw = 0, bh = 0;
    list_foreach(node, ctx->windows) {
        const N_GUI_WINDOW *win = static_cast<const N_GUI_WINDOW *>(node->ptr);
        if (win->native != ctx->pass_display || !(win->state & N_GUI_WIN_OPEN)) continue;
        // The bounds are the farthest right and bottom edges measured from the origin, so a window
        // at x = 700 and 200 wide gives 900. Windows at negative positions add no scroll range to
        // the left or top.
        bw = std::max(bw, win->x + win->w);
        bh = std::max(bh, win->y + win->h);
    }
    ctx->gui_bounds_w = bw;
    ctx->gui_bounds_h = bh;
    bool virt = ctx->virtual_w > 0 && ctx->virtual_h > 0;
    float vw = virt ? ctx->virtual_w : ctx->display_w, vh = virt ? ctx->virtual_h : ctx->display_h;
    float s = ctx->style.global_scrollbar_size;
    bool vneed = false, hneed = false;
    float view_w = vw, view_h = vh;
    if (vw > 0 && vh > 0) {
        _global_scroll_needs(vw, vh, bw, bh, s, &vneed, &hneed);
        if (hneed) view_h -= s;
        if (vneed) view_w -= s;
    }
    ctx->global_scroll_y = vneed ? std::clamp(ctx->global_scroll_y, 0.0f, std::max(0.0f, bh - view_h)) : 0;
    ctx->global_scroll_x = hneed ? std::clamp(ctx->global_scroll_x, 0.0f, std::max(0.0f, bw - view_w)) : 0;

    ALLEGRO_TRANSFORM saved, gui, bars;
    // A copy is needed, because the transform in force is replaced several times below.
    al_copy_transform(&saved, al_get_current_transform());
    al_identity_transform(&bars);
    if (virt && ctx->gui_scale > 0) {
        // Builds the canvas transform in the order scale, offset, then the application's own
        // transform. Without a virtual size the first two are left out.
        al_scale_transform(&bars, ctx->gui_scale, ctx->gui_scale);
        al_translate_transform(&bars, ctx->gui_offset_x, ctx->gui_offset_y);
    }
    al_compose_transform(&bars, &saved);
    // Scroll is applied first, in canvas units, and the canvas transform after it. With scale 2,
    // offset 10 and scroll 30, canvas x = 50 goes to 20 and then to 2 * 20 + 10 = 50. bars stays
    // free of the scroll so the canvas scrollbars do not move with the content.
    al_identity_transform(&gui);
    al_translate_transform(&gui, -ctx->global_scroll_x, -ctx->global_scroll_y);
    al_compose_transform(&gui, &bars);
    al_use_transform(&gui);

    int cx = 0, cy = 0, cw = 0, ch = 0;
    bool clipped = vneed || hneed;
    if (clipped) {
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        // The clip is given in target pixels, so the view is scaled by hand. It must be in place
        // before the windows are drawn, since their content clips are intersected with it.
        if (virt && ctx->gui_scale > 0)
            al_set_clipping_rectangle((int)ctx->gui_offset_x, (int)ctx->gui_offset_y, (int)(view_w * ctx->gui_scale),
                                      (int)(view_h * ctx->gui_scale));
        else
            al_set_clipping_rectangle(0, 0, (int)view_w, (int)view_h);
    }
    // A pass of its own, so every size is settled before the first window is painted. Closed
    // windows are fitted as well.
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (win->native == ctx->pass_display && win->autofit_flags) n_gui_window_apply_autofit(ctx, win->id);
    }
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (win->native != ctx->pass_display || !(win->state & N_GUI_WIN_OPEN)) continue;
        _draw_window(ctx, win, ctx->default_font, &ctx->style);
        // The callback runs after the window's bars and grip, under the canvas transform but with
        // the window's content clip already lifted, so its drawing is not confined to the content
        // area.
        if (win->on_content_draw && !(win->state & N_GUI_WIN_MINIMISED))
            win->on_content_draw(win->id, win->on_content_draw_data);
    }
    // Drawn after all windows so that pop-ups cover them, yet still under the scrolled transform
    // and the canvas clip.
    _draw_popups(ctx);
    if (clipped) al_set_clipping_rectangle(cx, cy, cw, ch);

    al_use_transform(&bars);
    const N_GUI_STYLE &st = ctx->style;
    // Filled by position: track, thumb, padding, corner radius, outline colour, outline thickness,
    // then zeros for a square track without inset. Reordering the struct's fields would silently
    // mix these up.
    _N_GUI_SB_SKIN skin = {st.global_scrollbar_track_color, st.global_scrollbar_thumb_color,
                           st.global_scrollbar_thumb_padding, st.global_scrollbar_thumb_corner_r,
                           st.global_scrollbar_thumb_border_color, st.global_scrollbar_border_thickness, 0, 0};
    float pad = skin.thumb_padding;
    if (vneed) {
        // Stopping at view_h rather than vh leaves the bottom right corner empty when both bars
        // show.
        _draw_scrollbar_track(1, &skin, &ctx->default_theme, vw - s, 0, s, view_h);
        float len, off;
        _thumb_geometry(view_h, view_h, bh, ctx->global_scroll_y, st.global_scrollbar_thumb_min, &len, &off);
        _draw_scrollbar_thumb(ctx->global_vscroll_drag ? 0x8 : 0, &skin, &ctx->default_theme, vw - s + pad, off,
                              s - 2 * pad, len);
    }
    if (hneed) {
        _draw_scrollbar_track(0, &skin, &ctx->default_theme, 0, vh - s, view_w, s);
        float len, off;
        _thumb_geometry(view_w, view_w, bw, ctx->global_scroll_x, st.global_scrollbar_thumb_min, &len, &off);
        _draw_scrollbar_thumb(ctx->global_hscroll_drag ? 0x8 : 0, &skin, &ctx->default_theme, off, vh - s + pad, len,
                              s - 2 * pad);
    }
    /* The tooltip sits at the pointer in display pixels, so it is drawn in
     * the application's own transform, not the canvas's. */
    al_use_transform(&saved);
    // Only the value 2 draws the tooltip; any other leaves it for a later frame.
    if (n_gui_tooltip_pending(ctx) == 2) _draw_tooltip(ctx);
    // Cleared last, so a change flagged while drawing this frame is cleared with it.
    ctx->dirty = 0;
}
