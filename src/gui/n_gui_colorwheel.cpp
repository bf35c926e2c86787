/* The colour wheel: a custom widget drawing a disc of ring-sector cells
 * coloured by a replaceable function of (u, v), with a marker on the chosen
 * point that the left button drags and a double or right click resets. */
#include "vaskoro/n_gui_colorwheel.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>

#include "n_gui_draw_private.h"
#include "n_gui_private.h"

namespace {

/* The disc is drawn as RINGS x SECTORS cells, one triangle list each. */
constexpr int RINGS = 8;
// With 48 sectors a cell spans 7.5 degrees, and the 8 rings make 384 cells per draw.
constexpr int SECTORS = 48;
/* Room between the disc and the widget's edge, and the marker's size. */
constexpr float EDGE = 2;
constexpr float MARKER_MIN_R = 3;
constexpr float MARKER_SHARE = 0.07f;
// The marker's radius is 7% of the disc's but at least 3: a disc of radius 100 gets 7, one of
// radius 30 would get 2.1 and gets 3.
constexpr float MARKER_RING = 1.5f;
constexpr float PI_F = 3.14159265358979f;

// The point (u, v) is kept in units of the disc's radius, v pointing up, so it survives a change
// of the widget's size.
struct Wheel {
    float u, v;
    int dragging;
    N_GUI_COLORWHEEL_CHANGE on_change;
    void *user_data;
    // Must not be null, since wheel_draw calls it untested; n_gui_colorwheel_new and
    // n_gui_colorwheel_set_colour both fall back to n_gui_colorwheel_hue.
    N_GUI_COLORWHEEL_COLOUR colour;
    void *colour_user_data;
    // Time and place of the last left press, for spotting a double click; a time of 0 means there
    // is no press to pair with.
    double press_time;
    float press_x, press_y;
};

/* The state and what the mouse callback needs, in one block owned by the
 * widget. */
struct Block {
    Wheel cw;
    N_GUI_CTX *ctx;
};

// Declared ahead because wheel_block recognises a wheel by this function's address.
void wheel_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *user_data);

// Turns a widget id into its wheel state, or null when the context is null, the id isn't a custom
// widget or the widget isn't a wheel.
Block *wheel_block(N_GUI_CTX *ctx, int widget_id, N_GUI_WIDGET **widget = nullptr) {
    if (!ctx) return nullptr;
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_CUSTOM);
    if (!wd || !wd->data) return nullptr;
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    // Other custom widgets share the type, and their user_data has another layout; without this
    // test the cast below would misread it.
    if (cd->draw != wheel_draw) return nullptr;
    if (widget) *widget = wd;
    return static_cast<Block *>(cd->user_data);
}

// A 100 x 60 widget gives 60 / 2 - 2 = 28. The floor of 1 keeps the division in from_pointer away
// from zero on tiny widgets.
float radius_of(float w, float h) { return std::max(1.0f, std::min(w, h) / 2 - EDGE); }

// Pulls a point outside the unit disc back to the rim along its own direction: (3, 4) has length 5
// and becomes (0.6, 0.8). The centre is left alone, so there is no division by zero.
void onto_disc(float *u, float *v) {
    float len = sqrtf(*u * *u + *v * *v);
    if (len > 1) {
        *u /= len;
        *v /= len;
    }
}

void wheel_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *user_data) {
    auto *b = static_cast<Block *>(user_data);
    if (!b) return;
    const Wheel &cw = b->cw;
    float cx = x + wd->w / 2, cy = y + wd->h / 2, R = radius_of(wd->w, wd->h);
    ALLEGRO_VERTEX vtx[6];
    for (int i = 0; i < RINGS; i++) {
        float r[2] = {static_cast<float>(i) / RINGS, static_cast<float>(i + 1) / RINGS};
        for (int j = 0; j < SECTORS; j++) {
            float a[2] = {2 * PI_F * j / SECTORS, 2 * PI_F * (j + 1) / SECTORS};
            /* Corners 0 inner-first, 1 outer-first, 2 outer-second, 3 inner-second. */
            const int corner_r[4] = {0, 1, 1, 0}, corner_a[4] = {0, 0, 1, 1};
            // Two triangles sharing the diagonal from corner 0 to corner 2. In the innermost ring
            // corners 0 and 3 meet at the centre, so the second triangle has no area.
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int k = 0; k < 6; k++) {
                int c = order[k];
                float u = r[corner_r[c]] * cosf(a[corner_a[c]]), v = r[corner_r[c]] * sinf(a[corner_a[c]]);
                // Screen y grows downwards, hence the minus for v. The colour function runs for
                // each vertex, 2304 times per draw, and the triangle fill blends between them, so
                // a slow function slows the whole widget.
                vtx[k] = ALLEGRO_VERTEX{cx + u * R, cy - v * R, 0, 0, 0, cw.colour(u, v, cw.colour_user_data)};
            }
            al_draw_prim(vtx, nullptr, nullptr, 0, 6, ALLEGRO_PRIM_TRIANGLE_LIST);
        }
    }
    float t = _min_thickness(1);
    al_draw_circle(cx, cy, R, wd->theme.border_normal, t);
    al_draw_line(cx - R, cy, cx + R, cy, wd->theme.border_normal, t);
    al_draw_line(cx, cy - R, cx, cy + R, wd->theme.border_normal, t);
    float mr = std::max(MARKER_MIN_R, MARKER_SHARE * R), mx = cx + cw.u * R, my = cy - cw.v * R;
    al_draw_filled_circle(mx, my, mr, wd->theme.text_normal);
    al_draw_circle(mx, my, mr, wd->theme.bg_normal, _min_thickness(MARKER_RING));
}

// Passes live as 1 while the drag goes on and 0 once the value is settled.
void report(Block *b, int id, int live) {
    if (b->cw.on_change) b->cw.on_change(id, live, b->cw.user_data);
}

void reset(Block *b, int id) {
    b->cw.u = b->cw.v = 0;
    report(b, id, 0);
    n_gui_mark_dirty(b->ctx);
}

/* The pointer sets the point and the drag goes on (live). */
void from_pointer(Block *b, int id, const N_GUI_WIDGET *wd, float px, float py) {
    // On a 100 x 60 widget R is 28, so a pointer at (64, 16) from the widget's corner gives u = 14
    // / 28 = 0.5 and v = 14 / 28 = 0.5.
    float R = radius_of(wd->w, wd->h);
    b->cw.u = (px - wd->w / 2) / R;
    b->cw.v = (wd->h / 2 - py) / R;
    // A drag that leaves the disc slides along the rim instead of stopping.
    onto_disc(&b->cw.u, &b->cw.v);
    // Set before the report, so n_gui_colorwheel_set called from on_change is refused and can't
    // fight the pointer.
    b->cw.dragging = 1;
    report(b, id, 1);
    n_gui_mark_dirty(b->ctx);
}

// Returns 1 for an event it acted on and 0 otherwise. Types 1, 2 and 4 are handled as press,
// release and move.
int wheel_mouse(int widget_id, const N_GUI_MOUSE_EVENT *ev, void *user_data) {
    auto *b = static_cast<Block *>(user_data);
    N_GUI_WIDGET *wd = b ? n_gui_get_widget(b->ctx, widget_id) : nullptr;
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!wd || !(wd->w > 0) || !(wd->h > 0)) return 0;
    Wheel &cw = b->cw;
    if (ev->type == 1 && ev->button == 2) {
        reset(b, widget_id);
        return 1;
    }
    if (ev->type == 1 && ev->button == 1) {
        double now = _n_gui_now();
        float dx = ev->x - cw.press_x, dy = ev->y - cw.press_y, r = static_cast<float>(b->ctx->double_click_radius);
        // A second press counts as a double click when it is soon enough and near enough; squared
        // distances save a square root.
        if (cw.press_time > 0 && now - cw.press_time <= b->ctx->double_click_time && dx * dx + dy * dy <= r * r) {
            // Forgetting the press makes a third quick press start a new drag instead of a second
            // reset. With dragging at 0, the release that follows reports nothing more, as reset
            // has already sent the final value.
            cw.press_time = 0;
            cw.dragging = 0;
            reset(b, widget_id);
            return 1;
        }
        cw.press_time = now;
        cw.press_x = ev->x;
        cw.press_y = ev->y;
        from_pointer(b, widget_id, wd, ev->x, ev->y);
        return 1;
    }
    if (ev->type == 4 && cw.dragging) {
        from_pointer(b, widget_id, wd, ev->x, ev->y);
        return 1;
    }
    // The drag ends before the report, so on_change may now move the point with
    // n_gui_colorwheel_set.
    if (ev->type == 2 && cw.dragging) {
        cw.dragging = 0;
        report(b, widget_id, 0);
        return 1;
    }
    return 0;
}

void wheel_destroy(void *user_data) { free(user_data); }

}  // namespace

// Angle gives the hue, distance from the centre the saturation, at full brightness. For (0, 1):
// hue 90, s 1, h6 1.5, x 0.5, so case 1 yields red 0.5, green 1, blue 0.
ALLEGRO_COLOR n_gui_colorwheel_hue(float u, float v, void *) {
    float hue = atan2f(v, u) * 180.0f / PI_F;
    // atan2f answers from -180 to 180 degrees; the sextants below need 0 to 360.
    if (hue < 0) hue += 360;
    float s = std::min(1.0f, sqrtf(u * u + v * v));
    float h6 = hue / 60.0f;
    // m lifts all three channels towards white as saturation drops; at the centre s is 0 and the
    // result is plain white.
    float x = s * (1 - fabsf(fmodf(h6, 2) - 1)), m = 1 - s;
    float r = 0, g = 0, bl = 0;
    // The remainder matters when a tiny negative hue plus 360 rounds to exactly 360: h6 is then 6
    // and must count as sextant 0.
    switch (static_cast<int>(h6) % 6) {
        case 0: r = s, g = x; break;
        case 1: r = x, g = s; break;
        case 2: g = s, bl = x; break;
        case 3: g = x, bl = s; break;
        case 4: r = x, bl = s; break;
        default: r = s, bl = x; break;
    }
    return al_map_rgb_f(r + m, g + m, bl + m);
}

int n_gui_colorwheel_new(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                         N_GUI_COLORWHEEL_CHANGE on_change, void *user_data) {
    __n_assert(ctx, return -1);
    Block *b = nullptr;
    GUI_MALLOC(b, Block, 1);
    if (!b) return -1;
    b->ctx = ctx;
    b->cw.on_change = on_change;
    b->cw.user_data = user_data;
    b->cw.colour = n_gui_colorwheel_hue;
    // Until the widget exists the block belongs to this function, which frees it on failure;
    // wheel_destroy takes over once it is registered below.
    int id = n_gui_add_custom(ctx, window_id, x, y, w, h, wheel_draw, b);
    if (id < 0) {
        free(b);
        return -1;
    }
    n_gui_custom_set_mouse(ctx, id, wheel_mouse, b);
    n_gui_custom_set_destroy(ctx, id, wheel_destroy);
    return id;
}

// Refused with 0 during a drag. A point outside the disc is moved to its rim, and on_change isn't
// called, so a callback may use this without looping.
int n_gui_colorwheel_set(N_GUI_CTX *ctx, int widget_id, float u, float v) {
    Block *b = wheel_block(ctx, widget_id);
    if (!b || b->cw.dragging) return 0;
    onto_disc(&u, &v);
    b->cw.u = u;
    b->cw.v = v;
    n_gui_mark_dirty(ctx);
    return 1;
}

int n_gui_colorwheel_get(N_GUI_CTX *ctx, int widget_id, float *u, float *v) {
    Block *b = wheel_block(ctx, widget_id);
    if (!b) return 0;
    if (u) *u = b->cw.u;
    if (v) *v = b->cw.v;
    return 1;
}

void n_gui_colorwheel_set_colour(N_GUI_CTX *ctx, int widget_id, N_GUI_COLORWHEEL_COLOUR colour, void *user_data) {
    Block *b = wheel_block(ctx, widget_id);
    if (!b) return;
    // A null colour brings back the hue wheel and drops the caller's data with it.
    b->cw.colour = colour ? colour : n_gui_colorwheel_hue;
    b->cw.colour_user_data = colour ? user_data : nullptr;
    n_gui_mark_dirty(ctx);
}
