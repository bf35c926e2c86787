/* The curve editor: control points (x, y) on the unit square, sorted by x,
 * evaluated through a monotone cubic Hermite spline (or the caller's
 * function), drawn over a quarter grid and edited with the mouse. */
#include "vaskoro/n_gui_curve.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>

#include "n_gui_draw_private.h"
#include "n_gui_private.h"

namespace {

constexpr float DEFAULT_RADIUS = 4;
/* The grab distance and the curve's thickness, in point radii. */
constexpr float GRAB_RADII = 2.5f;
constexpr float LINE_RADII = 0.375f;
/* Points keep at least this much x apart; a click nearer adds nothing. */
constexpr float MIN_SPACING = 1.0f / 1024.0f;
/* Segments drawn for the curve. */
constexpr int SAMPLES = 64;
/* Widths and slopes below this count as zero. */
constexpr float EPS = 1e-9f;
/* The tangent limit, in secants, that keeps a segment monotone. */
constexpr float TANGENT_LIMIT = 3;

// xs stays sorted in ascending order, both coordinates lie in 0 to 1, and there are between 2 and
// max points. The evaluation, the insertion and the drag limits all lean on this.
struct Curve {
    // Kept because report gets the block but no widget id.
    int id;
    // Two parallel arrays with room for max floats each, allocated once and owned by the block; an
    // index names the same point in both.
    float *xs, *ys;
    int count;
    int max;
    // Index of the dragged point, or -1 for none. Zeroed memory would mean that point 0 is being
    // dragged.
    int dragging;
    float radius;
    N_GUI_CURVE_CHANGE on_change;
    void *user_data;
    // Null selects the built-in spline.
    N_GUI_CURVE_EVAL eval;
    void *eval_user_data;
    N_GUI_CURVE_BACKGROUND background;
    void *background_user_data;
};

struct Block {
    Curve cv;
    N_GUI_CTX *ctx;
};

// Declared ahead because curve_block tells a curve editor from other custom widgets by this
// address.
void curve_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *user_data);

Block *curve_block(N_GUI_CTX *ctx, int widget_id, N_GUI_WIDGET **widget = nullptr) {
    if (!ctx) return nullptr;
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_CUSTOM);
    if (!wd || !wd->data) return nullptr;
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    // Without this test another custom widget's user_data would be read as a Block.
    if (cd->draw != curve_draw) return nullptr;
    if (widget) *widget = wd;
    return static_cast<Block *>(cd->user_data);
}

// NaN fails both comparisons and comes through unchanged.
float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The slope of segment i, or NaN when it is too narrow to have one; n_gui_curve_eval_points then
// puts its own segment's slope in place.
float secant(const float *xs, const float *ys, int i) {
    float h = xs[i + 1] - xs[i];
    return h > EPS ? (ys[i + 1] - ys[i]) / h : NAN;
}

/* A tangent from the secants either side: their mean when they agree in
 * sign, else flat; held within TANGENT_LIMIT secants. */
float tangent(float side, float d) {
    // With d = 1, a side of 2 gives 1.5, while a side of 8 gives 4.5, cut to 3. The caller must
    // rule out d = 0, which is divided by below.
    float m = side * d > 0 ? (side + d) / 2 : 0;
    // A nonzero m has the sign of d, so the ratio is positive for falling segments too: side -8
    // and d -1 give -4.5, a ratio of 4.5, and the result -3.
    if (m / d > TANGENT_LIMIT) m = TANGENT_LIMIT * d;
    return m;
}

float curve_value(const Curve &cv, float x) {
    // The caller's function gets a clamped x, but its answer isn't clamped, so it may draw outside
    // the box.
    if (cv.eval) return cv.eval(cv.xs, cv.ys, cv.count, clamp01(x), cv.eval_user_data);
    return n_gui_curve_eval_points(cv.xs, cv.ys, cv.count, x);
}

void curve_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *user_data) {
    auto *b = static_cast<Block *>(user_data);
    if (!b) return;
    const Curve &cv = b->cv;
    float w = wd->w, h = wd->h;
    const N_GUI_THEME &th = wd->theme;
    al_draw_filled_rectangle(x, y, x + w, y + h, th.bg_normal);
    // Drawn over the fill and under the grid, so the caller's picture doesn't hide the lines or
    // the points.
    if (cv.background) cv.background(x, y, w, h, cv.background_user_data);
    float t = _min_thickness(1);
    for (int q = 1; q <= 3; q++) {
        float gx = x + w * q / 4, gy = y + h * q / 4;
        al_draw_line(gx, y, gx, y + h, th.border_normal, t);
        al_draw_line(x, gy, x + w, gy, th.border_normal, t);
    }
    // The diagonal shows where output equals input, as a reference for the curve.
    al_draw_line(x, y + h, x + w, y, th.border_normal, t);
    al_draw_rectangle(x, y, x + w, y + h, th.border_normal, t);
    float lt = _min_thickness(LINE_RADII * cv.radius);
    // Values grow upwards and screen y downwards: on a height of 100, a value of 0.25 lands 75
    // below the top.
    float px = x, py = y + (1 - curve_value(cv, 0)) * h;
    for (int i = 1; i <= SAMPLES; i++) {
        // The last step is exactly 1, so the line reaches the right edge.
        float sx = static_cast<float>(i) / SAMPLES;
        float nx = x + sx * w, ny = y + (1 - curve_value(cv, sx)) * h;
        al_draw_line(px, py, nx, ny, th.text_normal, lt);
        px = nx;
        py = ny;
    }
    for (int i = 0; i < cv.count; i++) {
        float cx = x + cv.xs[i] * w, cy = y + (1 - cv.ys[i]) * h;
        al_draw_filled_circle(cx, cy, cv.radius, th.text_normal);
        al_draw_circle(cx, cy, cv.radius, th.bg_normal, t);
    }
}

/* The nearest point within the grab distance (on a tie the later), or -1. */
int point_at(const Curve &cv, float lx, float ly, float w, float h) {
    int best = -1;
    // Starting from the grab limit lets one comparison handle both "near enough" and "nearer than
    // the best so far".
    float best_d = GRAB_RADII * cv.radius;
    for (int i = 0; i < cv.count; i++) {
        // Measured in pixels, not in curve units, so the grab area stays round on a widget that
        // isn't square.
        float dx = cv.xs[i] * w - lx, dy = (1 - cv.ys[i]) * h - ly;
        float d = sqrtf(dx * dx + dy * dy);
        if (d <= best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

void report(Block *b, int live) {
    if (b->cv.on_change) b->cv.on_change(b->cv.id, live, b->cv.user_data);
}

int curve_mouse(int widget_id, const N_GUI_MOUSE_EVENT *ev, void *user_data) {
    auto *b = static_cast<Block *>(user_data);
    N_GUI_WIDGET *wd = b ? n_gui_get_widget(b->ctx, widget_id) : nullptr;
    if (!wd || !(wd->w > 0) || !(wd->h > 0)) return 0;
    Curve &cv = b->cv;
    // Clamped for storing; point_at is given the raw position, so grabbing isn't affected by the
    // clamp.
    float px = clamp01(ev->x / wd->w), py = clamp01(1 - ev->y / wd->h);
    if (ev->type == 1 && ev->button == 2) {
        int i = point_at(cv, ev->x, ev->y, wd->w, wd->h);
        // The two end points can't be removed, which keeps the count at 2 or more.
        if (i > 0 && i < cv.count - 1) {
            // Closes the gap by moving the tail left; copying forwards is right because the target
            // lies before the source.
            std::copy(cv.xs + i + 1, cv.xs + cv.count, cv.xs + i);
            std::copy(cv.ys + i + 1, cv.ys + cv.count, cv.ys + i);
            cv.count--;
            if (cv.dragging >= cv.count) cv.dragging = -1;
            report(b, 0);
            n_gui_mark_dirty(b->ctx);
        }
        return 1;
    }
    if (ev->type == 1 && ev->button == 1) {
        int i = point_at(cv, ev->x, ev->y, wd->w, wd->h);
        if (i >= 0) {
            cv.dragging = i;
        } else if (cv.count < cv.max) {
            int at = 0;
            while (at < cv.count && cv.xs[at] < px) at++;
            // For points at 0 and 1 and a click at 0.4, the walk stops at 1 with gaps of 0.6 and
            // 0.4, so the point goes in between them. A click left of the first point or right of
            // the last adds nothing.
            if (at > 0 && at < cv.count && cv.xs[at] - px >= MIN_SPACING && px - cv.xs[at - 1] >= MIN_SPACING) {
                // Moves the tail right from its far end, as a forward copy would overwrite points
                // not yet moved. The count < max test above guarantees the extra slot.
                std::copy_backward(cv.xs + at, cv.xs + cv.count, cv.xs + cv.count + 1);
                std::copy_backward(cv.ys + at, cv.ys + cv.count, cv.ys + cv.count + 1);
                cv.xs[at] = px;
                cv.ys[at] = py;
                cv.count++;
                report(b, 0);
                cv.dragging = at;
            }
        }
        n_gui_mark_dirty(b->ctx);
        return 1;
    }
    if (ev->type == 4 && cv.dragging >= 0) {
        int i = cv.dragging;
        cv.ys[i] = py;
        // End points move up and down only. An inner point is held by its neighbours: with these
        // at 0.2 and 0.6, a pointer at 0.9 leaves it at about 0.599.
        if (i > 0 && i < cv.count - 1)
            cv.xs[i] = std::clamp(px, cv.xs[i - 1] + MIN_SPACING, cv.xs[i + 1] - MIN_SPACING);
        report(b, 1);
        n_gui_mark_dirty(b->ctx);
        return 1;
    }
    if (ev->type == 2) {
        cv.dragging = -1;
        return 1;
    }
    return 0;
}

// Also cleans up after a failed n_gui_curve_new, where an array may be null; free accepts that.
void curve_destroy(void *user_data) {
    auto *b = static_cast<Block *>(user_data);
    if (!b) return;
    free(b->cv.xs);
    free(b->cv.ys);
    free(b);
}

}  // namespace

// Outside the points the curve runs flat at the end values, and with no points it returns x
// itself.
float n_gui_curve_eval_points(const float *xs, const float *ys, int count, float x) {
    x = clamp01(x);
    if (!xs || !ys || count < 1) return x;
    if (count == 1 || x <= xs[0]) return clamp01(ys[0]);
    if (x >= xs[count - 1]) return clamp01(ys[count - 1]);
    /* The first segment whose right end is at or past x; the points are
     * sorted, so a binary search finds what a walk from the left would. */
    int i = static_cast<int>(std::lower_bound(xs + 1, xs + count - 1, x) - (xs + 1));
    // The search leaves out the last point, so i is at most count - 2 and xs[i + 1] exists.
    float h = xs[i + 1] - xs[i];
    // Points on the same x form a step; returning the left value avoids a division by zero.
    if (h <= EPS) return clamp01(ys[i]);
    float d = (ys[i + 1] - ys[i]) / h;
    float p = i > 0 ? secant(xs, ys, i - 1) : NAN;
    float n = i + 2 < count ? secant(xs, ys, i + 1) : NAN;
    // A missing neighbour, at either end or beyond a step, is replaced by this segment's slope, so
    // the tangent there is d.
    if (std::isnan(p)) p = d;
    if (std::isnan(n)) n = d;
    // A flat segment keeps zero tangents, so it can't bulge, and tangent isn't called with d near
    // 0.
    float m0 = 0, m1 = 0;
    if (fabsf(d) > EPS) {
        m0 = tangent(p, d);
        m1 = tangent(n, d);
    }
    // For (0, 0), (0.5, 0.25), (1, 1) at x = 0.25: d = 0.5, n = 1.5, m0 = 0.5, m1 = 1 and t = 0.5,
    // which add up to 0.03125 + 0.125 - 0.0625 = 0.09375.
    float t = (x - xs[i]) / h, t2 = t * t, t3 = t2 * t;
    float y = (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + t) * h * m0 + (-2 * t3 + 3 * t2) * ys[i + 1] +
              (t3 - t2) * h * m1;
    return clamp01(y);
}

int n_gui_curve_new(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int max_points,
                    N_GUI_CURVE_CHANGE on_change, void *user_data) {
    __n_assert(ctx, return -1);
    if (max_points < 2) {
        n_log(LOG_ERR, "curve editor: max_points %d, needs 2 or more", max_points);
        return -1;
    }
    Block *b = nullptr;
    GUI_MALLOC(b, Block, 1);
    if (!b) return -1;
    GUI_MALLOC(b->cv.xs, float, max_points);
    GUI_MALLOC(b->cv.ys, float, max_points);
    if (!b->cv.xs || !b->cv.ys) {
        curve_destroy(b);
        return -1;
    }
    Curve &cv = b->cv;
    b->ctx = ctx;
    cv.max = max_points;
    cv.count = 2;
    // The curve starts as the straight line from (0, 0) to (1, 1); point 0 isn't written and
    // counts on the arrays starting zeroed.
    cv.xs[1] = cv.ys[1] = 1;
    cv.dragging = -1;
    cv.radius = DEFAULT_RADIUS;
    cv.on_change = on_change;
    cv.user_data = user_data;
    cv.id = n_gui_add_custom(ctx, window_id, x, y, w, h, curve_draw, b);
    // No widget took the block, so it is freed here; on success curve_destroy is registered to do
    // it.
    if (cv.id < 0) {
        curve_destroy(b);
        return -1;
    }
    n_gui_custom_set_mouse(ctx, cv.id, curve_mouse, b);
    n_gui_custom_set_destroy(ctx, cv.id, curve_destroy);
    return cv.id;
}

int n_gui_curve_set_points(N_GUI_CTX *ctx, int widget_id, const float *xs, const float *ys, int count) {
    Block *b = curve_block(ctx, widget_id);
    // All checks come before the first write, so a refused call leaves the old points whole. A
    // drag blocks it because its index could come to name another point.
    if (!b || !xs || !ys || count < 2 || count > b->cv.max || b->cv.dragging >= 0) return 0;
    Curve &cv = b->cv;
    for (int i = 0; i < count; i++) {
        /* Insertion: equal x keep their given order. */
        float nx = clamp01(xs[i]), ny = clamp01(ys[i]);
        // For x values 0.8, 0.2: at i = 1 the 0.8 moves to slot 1 and 0.2 takes slot 0.
        int j = i;
        while (j > 0 && cv.xs[j - 1] > nx) {
            cv.xs[j] = cv.xs[j - 1];
            cv.ys[j] = cv.ys[j - 1];
            j--;
        }
        cv.xs[j] = nx;
        cv.ys[j] = ny;
    }
    cv.count = count;
    n_gui_mark_dirty(ctx);
    return 1;
}

// Returns the full count even when fewer points fit, so a call with null arrays and max 0 asks for
// the size; -1 means the id isn't a curve.
int n_gui_curve_get_points(N_GUI_CTX *ctx, int widget_id, float *xs, float *ys, int max) {
    Block *b = curve_block(ctx, widget_id);
    if (!b) return -1;
    int n = std::min(b->cv.count, std::max(0, max));
    if (xs) std::copy(b->cv.xs, b->cv.xs + n, xs);
    if (ys) std::copy(b->cv.ys, b->cv.ys + n, ys);
    return b->cv.count;
}

void n_gui_curve_set_eval(N_GUI_CTX *ctx, int widget_id, N_GUI_CURVE_EVAL eval, void *user_data) {
    Block *b = curve_block(ctx, widget_id);
    if (!b) return;
    b->cv.eval = eval;
    // The data goes with the function it belonged to, so no stale pointer is kept with the spline.
    b->cv.eval_user_data = eval ? user_data : nullptr;
    n_gui_mark_dirty(ctx);
}

void n_gui_curve_set_background(N_GUI_CTX *ctx, int widget_id, N_GUI_CURVE_BACKGROUND draw, void *user_data) {
    Block *b = curve_block(ctx, widget_id);
    if (!b) return;
    b->cv.background = draw;
    b->cv.background_user_data = draw ? user_data : nullptr;
    n_gui_mark_dirty(ctx);
}

void n_gui_curve_set_point_radius(N_GUI_CTX *ctx, int widget_id, float radius) {
    Block *b = curve_block(ctx, widget_id);
    // The negated comparison turns away NaN as well as zero and negative radii.
    if (!b || !(radius > 0)) return;
    b->cv.radius = radius;
    n_gui_mark_dirty(ctx);
}

float n_gui_curve_eval(N_GUI_CTX *ctx, int widget_id, float x) {
    Block *b = curve_block(ctx, widget_id);
    // An id that isn't a curve editor gives x back unclamped, as if no curve were applied.
    return b ? curve_value(b->cv, x) : x;
}
