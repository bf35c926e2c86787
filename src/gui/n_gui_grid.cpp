/* The cell grid: a custom widget that flows `count` equal cells into the
 * columns that fit, hands only the rows in view to the caller's draw_cell,
 * and scrolls with a scrollbar widget shown beside it only when needed. */
#include "vaskoro/n_gui_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "n_gui_draw_private.h"
#include "n_gui_private.h"

namespace {

// Setters store the caller's rectangle, cell metrics or count and then run place(), which decides
// whether the scrollbar is needed, sets both widgets' rectangles and pulls the scroll offset back
// into range. Drawing, hit testing and the public queries compute columns, rows and cell origins
// afresh from that state, so no per-cell layout is stored. The offset lives in Grid::scroll: the
// wheel and the setters push it to the bar through sync_bar(), and the bar reports user moves
// through on_bar(). Public calls resolve the widget id through grid_of() first and do nothing, or
// return a fallback value, when it is not a grid.
constexpr float START_SIZE = 16;
constexpr float DEFAULT_CELL = 64;
constexpr float DEFAULT_GAP = 4;
constexpr float DEFAULT_BAR_W = 12;
/* Content taller than the view by no more than this needs no bar. */
constexpr float BAR_SLACK = 0.5f;

// One block per grid, shared as user_data by the custom widget and its scrollbar. It is released
// with free(), which runs no destructor, so keep its members plain data.
struct Grid {
    N_GUI_CTX *ctx;
    int id, bar;
    N_GUI_GRID_CALLBACKS cb;
    void *user_data;
    size_t count;
    float cell_w, cell_h, gap;
    // Distance from the top of the content to the top of the view, in the same units as cell_h;
    // clamp_scroll() holds it between 0 and the overhang.
    float scroll;
    // The whole area the caller gave, bar included; inner_w is the part left for cells.
    float outer_x, outer_y, outer_w, outer_h;
    float bar_w, inner_w;
    int visible;
    // Whether the layout needs the bar, kept even while the grid is hidden so that showing it
    // again can restore the bar.
    int bar_showing;
    // Nonzero while sync_bar() is updating the bar, which makes on_bar() ignore calls.
    int placing;
};

void grid_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *user_data);

// Other custom widgets carry user_data of their own type, so the draw function serves as the type
// tag: the cast to Grid happens only when it is grid_draw.
Grid *grid_of(N_GUI_CTX *ctx, int widget_id) {
    if (!ctx) return nullptr;
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_CUSTOM);
    if (!wd || !wd->data) return nullptr;
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    return cd->draw == grid_draw ? static_cast<Grid *>(cd->user_data) : nullptr;
}

float step_of(const Grid *g) { return g->cell_h + g->gap; }

// The added gap lets n cells need just n - 1 gaps between them. With 64 wide cells and a gap of 4,
// width 300 gives 304 / 68, so 4 columns. The floor of 1 keeps the divisions by the column count
// valid in a very narrow grid.
int columns_at(const Grid *g, float width) {
    return std::max(1, static_cast<int>(floorf((width + g->gap) / (g->cell_w + g->gap))));
}

// Division rounded up, so a part-filled last row counts: 10 cells in 4 columns give 13 / 4 = 3
// rows.
size_t rows_at(const Grid *g, float width) {
    size_t cols = static_cast<size_t>(columns_at(g, width));
    return (g->count + cols - 1) / cols;
}

// Each row brings the gap below it and the last term is the gap above the first row: 3 rows of
// step 68 with gap 4 make 208.
float content_h(const Grid *g, float width) { return static_cast<float>(rows_at(g, width)) * step_of(g) + g->gap; }

void clamp_scroll(Grid *g) {
    // Content shorter than the view would give a negative limit, and std::clamp requires its lower
    // bound not to exceed the upper one.
    float max_scroll = std::max(0.0f, content_h(g, g->inner_w) - g->outer_h);
    g->scroll = std::clamp(g->scroll, 0.0f, max_scroll);
}

void sync_bar(Grid *g) {
    g->placing = 1;
    n_gui_scrollbar_set_sizes(g->ctx, g->bar, content_h(g, g->inner_w), g->outer_h);
    n_gui_scrollbar_set_pos(g->ctx, g->bar, g->scroll);
    g->placing = 0;
}

void place(Grid *g) {
    // Need is judged at the full width, before the bar takes its share, so the answer cannot flip
    // back and forth. The narrower width may then hold fewer columns: 13 default cells in 276 fit
    // 4 across, but beside a 12 wide bar only 3, so 5 rows instead of 4. Later sums therefore use
    // inner_w.
    bool need = g->count > 0 && content_h(g, g->outer_w) > g->outer_h + BAR_SLACK;
    g->inner_w = need ? std::max(1.0f, g->outer_w - g->bar_w) : g->outer_w;
    n_gui_widget_set_rect(g->ctx, g->id, g->outer_x, g->outer_y, g->inner_w, g->outer_h);
    // With bar_w 0 the cells keep the full width and the bar gets a width of 1 just past their
    // right edge.
    n_gui_widget_set_rect(g->ctx, g->bar, g->outer_x + g->inner_w, g->outer_y, g->bar_w > 0 ? g->bar_w : 1,
                          g->outer_h);
    if (need) {
        if (g->visible) n_gui_set_widget_visible(g->ctx, g->bar, 1);
        g->bar_showing = 1;
        // Clamping comes after inner_w is set, since the limit depends on it, and before the bar
        // is told the position.
        clamp_scroll(g);
        sync_bar(g);
    } else {
        n_gui_set_widget_visible(g->ctx, g->bar, 0);
        g->bar_showing = 0;
        g->scroll = 0;
    }
    n_gui_mark_dirty(g->ctx);
}

void on_bar(int, double pos, void *user_data) {
    auto *g = static_cast<Grid *>(user_data);
    if (!g || g->placing) return;
    g->scroll = static_cast<float>(pos);
    clamp_scroll(g);
    n_gui_mark_dirty(g->ctx);
}

/* First and last row to draw for a cell area h high. */
void rows_in_view(const Grid *g, float w, float h, long *first, long *last) {
    // With step 68, gap 4, scroll 150 and h 200, first is floor(146 / 68) = 2 and last is 2 + 2 +
    // 1 = 5. The extra row covers the one cut off at the bottom when the top row is cut too: row 5
    // starts at 194. The cap at rows - 1 stops short content from running past its end.
    float step = step_of(g);
    long rows = static_cast<long>(rows_at(g, w));
    *first = g->scroll > g->gap ? static_cast<long>(floorf((g->scroll - g->gap) / step)) : 0;
    *last = std::min(*first + static_cast<long>(floorf(h / step)) + 1, rows - 1);
}

void cell_origin(const Grid *g, int cols, size_t i, float *x, float *y) {
    *x = g->gap + static_cast<float>(i % static_cast<size_t>(cols)) * (g->cell_w + g->gap);
    *y = g->gap + static_cast<float>(i / static_cast<size_t>(cols)) * step_of(g) - g->scroll;
}

void grid_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *user_data) {
    auto *g = static_cast<Grid *>(user_data);
    if (!g) return;
    float w = wd->w, h = wd->h;
    // The background is drawn before the cell clip is set and before the empty check, so an empty
    // grid still gets one.
    if (g->cb.draw_background) g->cb.draw_background(g->id, x, y, w, h, g->user_data);
    if (g->count == 0) return;
    int cols = columns_at(g, w);
    long first = 0, last = 0;
    rows_in_view(g, w, h, &first, &last);
    int cx, cy, cw, ch;
    // Saved here and put back after the cells, so the narrowed clip does not leak into later
    // drawing, the visible callback included.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed(static_cast<int>(floorf(x)), static_cast<int>(floorf(y)),
                                   static_cast<int>(ceilf(w)), static_cast<int>(ceilf(h)));
    int nx, ny, nw, nh;
    al_get_clipping_rectangle(&nx, &ny, &nw, &nh);
    if (nw > 0 && nh > 0) {
        for (long r = first; r <= last; r++)
            for (int c = 0; c < cols; c++) {
                size_t i = static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
                // The last row may be part-filled.
                if (i >= g->count) break;
                float lx, ly;
                cell_origin(g, cols, i, &lx, &ly);
                g->cb.draw_cell(g->id, i, x + lx, y + ly, g->cell_w, g->cell_h, g->user_data);
            }
    }
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (g->cb.visible) {
        size_t begin = static_cast<size_t>(cols) * static_cast<size_t>(first);
        // The range is half open and reaches one row past the last one drawn, capped at count.
        // With 4 columns, first 2 and last 5 it is 8 to 28, which covers rows 2 to 6.
        size_t end = std::min(g->count, static_cast<size_t>(cols) * static_cast<size_t>(last + 2));
        g->cb.visible(g->id, begin, end, g->user_data);
    }
}

/* The cell under a widget-local point, gaps belonging to the cell above
 * and left of them; SIZE_MAX for none. */
size_t hit(const Grid *g, float w, float lx, float ly) {
    int cols = columns_at(g, w);
    // Clamping gives the left margin to the first column and any space right of the last column to
    // that last column.
    int col = std::clamp(static_cast<int>(floorf((lx - g->gap) / (g->cell_w + g->gap))), 0, cols - 1);
    float fr = floorf((ly - g->gap + g->scroll) / step_of(g));
    // Points in the top margin give a negative row, which must not be cast to size_t.
    size_t row = fr > 0 ? static_cast<size_t>(fr) : 0;
    size_t i = row * static_cast<size_t>(cols) + static_cast<size_t>(col);
    return i < g->count ? i : SIZE_MAX;
}

int grid_mouse(int widget_id, const N_GUI_MOUSE_EVENT *ev, void *user_data) {
    auto *g = static_cast<Grid *>(user_data);
    N_GUI_WIDGET *wd = g ? n_gui_get_widget(g->ctx, widget_id) : nullptr;
    if (!wd) return 0;
    if (ev->type == 5) {
        // A wheel callback returning nonzero replaces the built-in scrolling. Otherwise one notch
        // moves one row, a positive dz towards the top. The grid is used again after the callback,
        // so the callback must not destroy it.
        if (!(g->cb.wheel && g->cb.wheel(widget_id, ev->dz, ev->modifiers, g->user_data))) {
            g->scroll -= step_of(g) * static_cast<float>(ev->dz);
            clamp_scroll(g);
            if (g->bar_showing) sync_bar(g);
        }
        n_gui_mark_dirty(g->ctx);
        return 1;
    }
    if (ev->type == 1) {
        size_t i = hit(g, wd->w, ev->x, ev->y);
        // The callback also runs for presses that miss every cell, with SIZE_MAX as index, and
        // gets screen coordinates rather than the event's local ones.
        if (g->cb.press) {
            float sx = 0, sy = 0;
            n_gui_widget_screen_rect(g->ctx, widget_id, &sx, &sy, nullptr, nullptr);
            g->cb.press(widget_id, i, ev->button, sx + ev->x, sy + ev->y, g->user_data);
        }
        return i != SIZE_MAX ? 1 : 0;
    }
    return 0;
}

void grid_destroy(void *user_data) { free(user_data); }

}  // namespace

int n_gui_grid_new(N_GUI_CTX *ctx, int window_id, const N_GUI_GRID_CALLBACKS *callbacks, void *user_data) {
    __n_assert(ctx, return -1);
    __n_assert(callbacks, return -1);
    if (!callbacks->draw_cell) {
        n_log(LOG_ERR, "grid: draw_cell is required");
        return -1;
    }
    Grid *g = nullptr;
    GUI_MALLOC(g, Grid, 1);
    if (!g) return -1;
    g->ctx = ctx;
    // The callback table is copied, so the caller's struct may go away; user_data is kept as a
    // bare pointer and is never freed here.
    g->cb = *callbacks;
    g->user_data = user_data;
    g->cell_w = g->cell_h = DEFAULT_CELL;
    g->gap = DEFAULT_GAP;
    g->outer_w = g->outer_h = g->inner_w = START_SIZE;
    g->bar_w = DEFAULT_BAR_W;
    g->visible = 1;
    g->id = n_gui_add_custom(ctx, window_id, 0, 0, START_SIZE, START_SIZE, grid_draw, g);
    if (g->id < 0) {
        // No widget owns the block yet, so it is freed by hand; once grid_destroy is registered
        // below, it must not be.
        free(g);
        return -1;
    }
    n_gui_custom_set_mouse(ctx, g->id, grid_mouse, g);
    n_gui_custom_set_destroy(ctx, g->id, grid_destroy);
    g->bar = n_gui_add_scrollbar(ctx, window_id, START_SIZE, 0, DEFAULT_BAR_W, START_SIZE, 1, 0, 1, 1, on_bar, g);
    if (g->bar < 0) {
        n_log(LOG_ERR, "grid: cannot create its scrollbar");
        /* The widget keeps its block (its destroy frees it) but is unhooked. */
        n_gui_custom_set_mouse(ctx, g->id, nullptr, nullptr);
        n_gui_set_widget_visible(ctx, g->id, 0);
        return -1;
    }
    n_gui_set_widget_visible(ctx, g->bar, 0);
    return g->id;
}

void n_gui_grid_set_rect(N_GUI_CTX *ctx, int widget_id, float x, float y, float w, float h, float bar_w) {
    Grid *g = grid_of(ctx, widget_id);
    if (!g) return;
    g->outer_x = x;
    g->outer_y = y;
    g->outer_w = std::max(1.0f, w);
    g->outer_h = std::max(1.0f, h);
    g->bar_w = std::max(0.0f, bar_w);
    place(g);
}

void n_gui_grid_set_cell_size(N_GUI_CTX *ctx, int widget_id, float cell_w, float cell_h, float gap) {
    Grid *g = grid_of(ctx, widget_id);
    // Written as negated comparisons so that NaN is refused along with zero and negatives.
    // Positive sizes keep the divisors in the layout sums above zero.
    if (!g || !(cell_w > 0) || !(cell_h > 0)) return;
    g->cell_w = cell_w;
    g->cell_h = cell_h;
    g->gap = std::max(0.0f, gap);
    place(g);
}

void n_gui_grid_set_count(N_GUI_CTX *ctx, int widget_id, size_t count) {
    Grid *g = grid_of(ctx, widget_id);
    if (!g) return;
    g->count = count;
    place(g);
}

void n_gui_grid_set_visible(N_GUI_CTX *ctx, int widget_id, int visible) {
    Grid *g = grid_of(ctx, widget_id);
    if (!g) return;
    g->visible = visible ? 1 : 0;
    n_gui_set_widget_visible(ctx, g->id, g->visible);
    // The bar comes back only if the last place() found it necessary.
    n_gui_set_widget_visible(ctx, g->bar, g->visible && g->bar_showing);
    n_gui_mark_dirty(ctx);
}

int n_gui_grid_columns(N_GUI_CTX *ctx, int widget_id) {
    Grid *g = grid_of(ctx, widget_id);
    return g ? columns_at(g, g->inner_w) : 0;
}

float n_gui_grid_get_scroll(N_GUI_CTX *ctx, int widget_id) {
    Grid *g = grid_of(ctx, widget_id);
    return g ? g->scroll : 0;
}

void n_gui_grid_set_scroll(N_GUI_CTX *ctx, int widget_id, float scroll) {
    Grid *g = grid_of(ctx, widget_id);
    if (!g) return;
    g->scroll = scroll;
    clamp_scroll(g);
    sync_bar(g);
    n_gui_mark_dirty(ctx);
}

// Scrolls just far enough to bring the cell's row into view, and not at all if it already is.
void n_gui_grid_scroll_to(N_GUI_CTX *ctx, int widget_id, size_t index) {
    Grid *g = grid_of(ctx, widget_id);
    if (!g || index >= g->count) return;
    size_t row = index / static_cast<size_t>(columns_at(g, g->inner_w));
    float step = step_of(g);
    // Row 0 scrolls to 0 so the margin above it shows too; other rows align to the cell's top
    // edge.
    float top = row == 0 ? 0 : static_cast<float>(row) * step + g->gap;
    float bottom = static_cast<float>(row + 1) * step + g->gap;
    if (top < g->scroll) g->scroll = top;
    // The bottom includes the gap under the row. Index 17 in 4 columns is row 4, so with step 68
    // and gap 4 bottom is 344, and a 200 high view at 0 moves to 144.
    if (g->scroll + g->outer_h < bottom) g->scroll = bottom - g->outer_h;
    clamp_scroll(g);
    sync_bar(g);
    n_gui_mark_dirty(ctx);
}

int n_gui_grid_index_at(N_GUI_CTX *ctx, int widget_id, float x, float y, size_t *index) {
    __n_assert(index, return 0);
    Grid *g = grid_of(ctx, widget_id);
    if (!g || !g->visible || g->count == 0) return 0;
    float wx, wy, ww, wh;
    if (!n_gui_widget_screen_rect(ctx, widget_id, &wx, &wy, &ww, &wh)) return 0;
    float lx = x - wx, ly = y - wy;
    // The right and bottom edges are exclusive.
    if (lx < 0 || ly < 0 || lx >= ww || ly >= wh) return 0;
    // hit() assigns gaps to a neighbouring cell, so its result is checked against the cell's own
    // rectangle before *index is written.
    size_t i = hit(g, ww, lx, ly);
    if (i == SIZE_MAX) return 0;
    float cx, cy;
    cell_origin(g, columns_at(g, ww), i, &cx, &cy);
    /* On the cell itself, not in the gap beside it. */
    if (lx < cx || lx >= cx + g->cell_w || ly < cy || ly >= cy + g->cell_h) return 0;
    *index = i;
    return 1;
}

int n_gui_grid_cell_rect(N_GUI_CTX *ctx, int widget_id, size_t index, float *x, float *y, float *w, float *h) {
    Grid *g = grid_of(ctx, widget_id);
    if (!g || index >= g->count) return 0;
    // The layout position stands in if the call below leaves these untouched.
    float wx = g->outer_x, wy = g->outer_y;
    n_gui_widget_screen_rect(ctx, widget_id, &wx, &wy, nullptr, nullptr);
    float cx, cy;
    cell_origin(g, columns_at(g, g->inner_w), index, &cx, &cy);
    if (x) *x = wx + cx;
    if (y) *y = wy + cy;
    if (w) *w = g->cell_w;
    if (h) *h = g->cell_h;
    // The rectangle is written even for a cell scrolled out of view; the result is 1 when any part
    // of its height lies within the view. A bad id or index also returns 0, but writes nothing.
    return cy < g->outer_h && cy + g->cell_h > 0 ? 1 : 0;
}

int n_gui_grid_scrollbar(N_GUI_CTX *ctx, int widget_id) {
    Grid *g = grid_of(ctx, widget_id);
    return g ? g->bar : -1;
}

int n_gui_grid_scrollbar_showing(N_GUI_CTX *ctx, int widget_id) {
    Grid *g = grid_of(ctx, widget_id);
    return g ? g->bar_showing : 0;
}
