/* Vaskoro iso engine: grid A* with integer costs, and the export of an
 * ISO_MAP's reachable cells into a grid. */
#include "vaskoro/n_astar.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* Diagonal factors x1000: two axes (sqrt 2) and three axes (sqrt 3). */
constexpr int64_t ASTAR_DIAG2 = 1414;
// The estimate constants below are these factors' increments: 1000 + 414 = 1414 for two axes and
// 1414 + 318 = 1732 for three, so changing one set means changing the other.
constexpr int64_t ASTAR_DIAG3 = 1732;
/* Extra estimate per unit of the second and third largest axis difference,
 * so the estimate of a diagonal step matches its cost. */
constexpr int64_t ASTAR_CHEB_MID = 414;
constexpr int64_t ASTAR_CHEB_LO = 318;
constexpr int ASTAR_HEAP_INITIAL = 256;
/* Cost added per height unit by iso_map_to_astar_grid. */
constexpr int64_t ASTAR_HEIGHT_COST = 100;

// Has to stay zero: the search never writes this value and counts on freshly allocated cells
// already holding it.
constexpr uint8_t CELL_UNSEEN = 0;
constexpr uint8_t CELL_OPEN = 1;
constexpr uint8_t CELL_CLOSED = 2;

struct Move {
    int dx, dy, dz;
};
const Move MOVES_2D_CARD[] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
const Move MOVES_2D_DIAG[] = {{1, -1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
const Move MOVES_3D_CARD[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
const Move MOVES_3D_DIAG[] = {
    {1, 1, 0},  {1, -1, 0},  {-1, 1, 0},  {-1, -1, 0},  {1, 0, 1},   {1, 0, -1},  {-1, 0, 1},
    {-1, 0, -1}, {0, 1, 1},  {0, 1, -1},  {0, -1, 1},   {0, -1, -1}, {1, 1, 1},   {1, 1, -1},
    {1, -1, 1}, {1, -1, -1}, {-1, 1, 1},  {-1, 1, -1},  {-1, -1, 1}, {-1, -1, -1}};

// Saturates instead of wrapping, so an oversized estimate or cost still compares as very large or
// very small.
int clamp_int(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// A null grid counts as having no cells, which is what lets the setters and getters below accept
// one.
bool in_grid(const ASTAR_GRID *g, int x, int y, int z) {
    return g && x >= 0 && x < g->width && y >= 0 && y < g->height && z >= 0 && z < g->depth;
}

// x runs fastest, then y, then z: in a 10 by 5 plane, (3, 2, 1) gives 3 + 10 * (2 + 1 * 5) = 73.
// The caller must have checked the range.
size_t grid_index(const ASTAR_GRID *g, int x, int y, int z) {
    return (size_t)x + (size_t)g->width * ((size_t)y + (size_t)z * (size_t)g->height);
}

/* a * b into out, false when it does not fit in size_t. */
bool mul_size(size_t a, size_t b, size_t *out) { return !__builtin_mul_overflow(a, b, out); }

// SIZE_MAX stands in for the count, since the real size does not fit in size_t.
void log_size_overflow(const char *what, const char *type) {
    n_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", what, SIZE_MAX,
          type, strerror(EOVERFLOW), __LINE__, __FILE__);
}

int64_t heuristic64(int64_t ax, int64_t ay, int64_t az, int heuristic) {
    switch (heuristic) {
    case ASTAR_HEURISTIC_MANHATTAN: return (ax + ay + az) * 1000;
    case ASTAR_HEURISTIC_EUCLIDEAN:
        // The cast drops the fraction, so differences of 1, 1, 0 give 1414.
        return static_cast<int64_t>(
            std::sqrt(static_cast<double>(ax * ax + ay * ay + az * az)) * 1000.0);
    default: {
        // Sorted ascending, the largest difference pays full steps and the others only the
        // diagonal extra. Differences 5, 3, 0 give 5000 + 3 * 414 = 6242, the same as three
        // diagonal steps (4242) and two straight ones (2000).
        int64_t v[3] = {ax, ay, az};
        std::sort(v, v + 3);
        return v[2] * 1000 + v[1] * ASTAR_CHEB_MID + v[0] * ASTAR_CHEB_LO;
    }
    }
}

/* Pushes a node; when the heap cannot grow the push is dropped (the search
 * then may miss that route, as with any other allocation failure). */
void heap_push(ASTAR_HEAP *h, ASTAR_HEAP_NODE n) {
    if (h->size == h->capacity) {
        // Doubling beyond this would overflow the int capacity.
        if (h->capacity > INT_MAX / 2) return;
        int ok = FALSE;
        Realloc(h->data, ASTAR_HEAP_NODE, (size_t)h->capacity * 2, ok);
        if (!ok) return;
        h->capacity *= 2;
    }
    // The node goes in the slot just past the end and is sifted up from there; size grows only
    // afterwards, so it serves as the new node's index until then.
    h->data[h->size] = n;
    n_astar_heap_sift_up(h->data, h->size);
    h->size++;
}

} // namespace

// Returns a grid with every cell walkable at the default cost, or NULL on a non-positive size, an
// overflow or a failed allocation. The caller releases it with n_astar_grid_free.
ASTAR_GRID *n_astar_grid_new(int width, int height, int depth) {
    __n_assert(width > 0 && height > 0 && depth > 0, return NULL);
    size_t plane = 0, cells = 0;
    // The product is checked in two stages because either multiplication can overflow. The last
    // test covers the cost array in bytes, the larger of the two arrays.
    if (!mul_size((size_t)width, (size_t)height, &plane) || !mul_size(plane, (size_t)depth, &cells) ||
        cells > SIZE_MAX / sizeof(int)) {
        log_size_overflow("grid->cost", "int");
        return NULL;
    }
    ASTAR_GRID *grid = NULL;
    Malloc(grid, ASTAR_GRID, 1);
    if (!grid) return NULL;
    grid->width = width;
    grid->height = height;
    grid->depth = depth;
    Malloc(grid->walkable, uint8_t, cells);
    if (grid->walkable) Malloc(grid->cost, int, cells);
    // Testing cost alone covers both allocations: it is still null when walkable failed and the
    // second one was skipped.
    if (!grid->cost) {
        FreeNoLog(grid->walkable);
        FreeNoLog(grid);
        return NULL;
    }
    memset(grid->walkable, 1, cells);
    std::fill(grid->cost, grid->cost + cells, ASTAR_DEFAULT_COST);
    return grid;
}

void n_astar_grid_free(ASTAR_GRID *grid) {
    if (!grid) return;
    FreeNoLog(grid->walkable);
    FreeNoLog(grid->cost);
    free(grid);
}

// Coordinates outside the grid are ignored, here and in the cost setter.
void n_astar_grid_set_walkable(ASTAR_GRID *grid, int x, int y, int z, uint8_t walkable) {
    if (in_grid(grid, x, y, z)) grid->walkable[grid_index(grid, x, y, z)] = walkable;
}

void n_astar_grid_set_cost(ASTAR_GRID *grid, int x, int y, int z, int cost) {
    if (in_grid(grid, x, y, z)) grid->cost[grid_index(grid, x, y, z)] = cost;
}

// Outside the grid reads as blocked, so callers may probe past the border.
uint8_t n_astar_grid_get_walkable(const ASTAR_GRID *grid, int x, int y, int z) {
    return in_grid(grid, x, y, z) ? grid->walkable[grid_index(grid, x, y, z)] : 0;
}

// The 0 returned for outside cells cannot be told from a stored cost of 0.
int n_astar_grid_get_cost(const ASTAR_GRID *grid, int x, int y, int z) {
    return in_grid(grid, x, y, z) ? grid->cost[grid_index(grid, x, y, z)] : 0;
}

void n_astar_grid_set_rect_blocked(ASTAR_GRID *grid, int x1, int y1, int z1, int x2, int y2,
                                   int z2) {
    if (!grid) return;
    // Corners may come in either order and are inclusive, clipped to the grid. With width 10, x1 =
    // 12 and x2 = 7 block columns 7 to 9; a span wholly outside, such as 12 to 15, leaves lx above
    // hx and the loops do nothing.
    int lx = std::max(std::min(x1, x2), 0), hx = std::min(std::max(x1, x2), grid->width - 1);
    int ly = std::max(std::min(y1, y2), 0), hy = std::min(std::max(y1, y2), grid->height - 1);
    int lz = std::max(std::min(z1, z2), 0), hz = std::min(std::max(z1, z2), grid->depth - 1);
    for (int z = lz; z <= hz; z++)
        for (int y = ly; y <= hy; y++)
            for (int x = lx; x <= hx; x++) grid->walkable[grid_index(grid, x, y, z)] = 0;
}

int n_astar_heuristic(int x1, int y1, int z1, int x2, int y2, int z2, int heuristic) {
    // Widened before subtracting, as the difference of two ints may not fit in an int.
    int64_t ax = std::llabs((int64_t)x1 - x2), ay = std::llabs((int64_t)y1 - y2),
            az = std::llabs((int64_t)z1 - z2);
    return clamp_int(heuristic64(ax, ay, az, heuristic));
}

ASTAR_PATH *n_astar_find_path(const ASTAR_GRID *grid, int sx, int sy, int sz, int gx, int gy,
                              int gz, int diagonal, int heuristic) {
    // A max_closed of 0 turns the limit off.
    return n_astar_find_path_bounded(grid, sx, sy, sz, gx, gy, gz, diagonal, heuristic, 0, NULL);
}

// Searches only a box around the two endpoints, so a route that must leave it is not found. NULL
// covers no route, a blocked or outside endpoint, failed allocation and a reached limit; only the
// limit sets exhausted. A returned path belongs to the caller, who frees it with
// n_astar_path_free.
ASTAR_PATH *n_astar_find_path_bounded(const ASTAR_GRID *grid, int sx, int sy, int sz, int gx, int gy,
                                      int gz, int diagonal, int heuristic, long max_closed, int *exhausted) {
    // Cleared before any early return, so the caller never reads a stale value.
    if (exhausted) *exhausted = 0;
    __n_assert(grid, return NULL);
    if (!in_grid(grid, sx, sy, sz) || !in_grid(grid, gx, gy, gz)) return NULL;
    if (!grid->walkable[grid_index(grid, sx, sy, sz)] ||
        !grid->walkable[grid_index(grid, gx, gy, gz)])
        return NULL;

    if (sx == gx && sy == gy && sz == gz) {
        ASTAR_PATH *one = NULL;
        Malloc(one, ASTAR_PATH, 1);
        if (!one) return NULL;
        Malloc(one->nodes, ASTAR_NODE, 1);
        if (!one->nodes) {
            free(one);
            return NULL;
        }
        one->nodes[0] = {sx, sy, sz};
        one->length = 1;
        one->cost = 0;
        return one;
    }

    /* The box, computed in 64-bit: endpoints near INT_MAX would overflow
     * the margin otherwise. */
    auto axis = [](int a, int b, int size, int *lo, int *len) {
        // Both ends are clipped to the grid, so any cell that passes in_box is also a valid grid
        // cell and needs no second range check.
        int64_t l = std::max<int64_t>(0, (int64_t)std::min(a, b) - ASTAR_SEARCH_MARGIN);
        int64_t h = std::min<int64_t>((int64_t)size - 1, (int64_t)std::max(a, b) + ASTAR_SEARCH_MARGIN);
        *lo = (int)l;
        *len = (int)(h - l + 1);
    };
    ASTAR_BOX box;
    axis(sx, gx, grid->width, &box.minx, &box.bw);
    axis(sy, gy, grid->height, &box.miny, &box.bh);
    if (grid->depth == 1) {
        box.minz = 0;
        box.bd = 1;
    } else {
        axis(sz, gz, grid->depth, &box.minz, &box.bd);
    }
    size_t plane = 0, box_cells = 0;
    if (!mul_size((size_t)box.bw, (size_t)box.bh, &plane) ||
        !mul_size(plane, (size_t)box.bd, &box_cells)) {
        log_size_overflow("cells", "ASTAR_CELL");
        return NULL;
    }

    ASTAR_CELL *cells = NULL;
    // One record per box cell, not per grid cell, so memory follows the distance between the
    // endpoints rather than the map size.
    Malloc(cells, ASTAR_CELL, box_cells);
    if (!cells) return NULL;
    ASTAR_HEAP heap = {NULL, 0, ASTAR_HEAP_INITIAL};
    Malloc(heap.data, ASTAR_HEAP_NODE, ASTAR_HEAP_INITIAL);
    if (!heap.data) {
        free(cells);
        return NULL;
    }

    auto in_box = [&](int x, int y, int z) {
        return x >= box.minx && x < box.minx + box.bw && y >= box.miny && y < box.miny + box.bh &&
               z >= box.minz && z < box.minz + box.bd;
    };
    // Index into cells, relative to the box corner. It is not interchangeable with grid_index,
    // which addresses the walkable and cost arrays.
    auto bidx = [&](int x, int y, int z) {
        return (size_t)(x - box.minx) +
               (size_t)box.bw * ((size_t)(y - box.miny) + (size_t)(z - box.minz) * (size_t)box.bh);
    };
    // Has no range check of its own; test in_box first.
    auto walk = [&](int x, int y, int z) { return grid->walkable[grid_index(grid, x, y, z)] != 0; };
    const bool flat = grid->depth == 1;

    ASTAR_CELL *start = &cells[bidx(sx, sy, sz)];
    start->g = 0;
    start->h = n_astar_heuristic(sx, sy, sz, gx, gy, gz, heuristic);
    start->f = start->h;
    // The start is its own parent, which keeps the last parent read of the path rebuild inside the
    // box.
    start->parent_x = sx;
    start->parent_y = sy;
    start->parent_z = sz;
    start->status = CELL_OPEN;
    heap_push(&heap, {sx, sy, sz, start->f});

    const Move *card = flat ? MOVES_2D_CARD : MOVES_3D_CARD;
    const Move *diag = flat ? MOVES_2D_DIAG : MOVES_3D_DIAG;
    const int ncard = flat ? 4 : 6;
    const int ndiag = diag && diagonal ? (flat ? 4 : 20) : 0;

    bool found = false;
    long closed = 0;
    while (heap.size > 0) {
        ASTAR_HEAP_NODE cur = n_astar_heap_pop_root(heap.data, &heap.size);
        ASTAR_CELL *cc = &cells[bidx(cur.x, cur.y, cur.z)];
        // A cell whose cost improves is pushed again and its older entry stays in the heap. The
        // best entry closes the cell, and later ones are dropped here.
        if (cc->status == CELL_CLOSED) continue;
        // Tested when the goal is popped, not when it is first reached, so a cheaper way found in
        // the meantime can still replace its parent.
        if (cur.x == gx && cur.y == gy && cur.z == gz) {
            found = true;
            break;
        }
        cc->status = CELL_CLOSED;
        // A limit of 100 expands 100 cells; the 101st is closed and ends the search unexpanded.
        // Popping the goal does not count.
        if (max_closed > 0 && ++closed > max_closed) {
            if (exhausted) *exhausted = 1;
            break;
        }
        const int64_t cur_cost = grid->cost[grid_index(grid, cur.x, cur.y, cur.z)];

        for (int m = 0; m < ncard + ndiag; m++) {
            const Move mv = m < ncard ? card[m] : diag[m - ncard];
            int nx = cur.x + mv.dx, ny = cur.y + mv.dy, nz = cur.z + mv.dz;
            if (!in_box(nx, ny, nz) || !walk(nx, ny, nz)) continue;
            ASTAR_CELL *nc = &cells[bidx(nx, ny, nz)];
            if (nc->status == CELL_CLOSED) continue;
            int axes = (mv.dx != 0) + (mv.dy != 0) + (mv.dz != 0);
            if (axes > 1) {
                /* No corner cutting: every face neighbour the move passes
                 * must be walkable too. */
                if (mv.dx && !walk(cur.x + mv.dx, cur.y, cur.z)) continue;
                // These side cells need no in_box test: each coordinate comes from the current
                // cell or the target, and both are inside.
                if (mv.dy && !walk(cur.x, cur.y + mv.dy, cur.z)) continue;
                if (mv.dz && !walk(cur.x, cur.y, cur.z + mv.dz)) continue;
            }
            // A step costs the mean of the two cells, the same in both directions. Costs 1000 and
            // 2000 give 1500 straight, 2121 across two axes and 2598 across three.
            int64_t avg = (cur_cost + grid->cost[grid_index(grid, nx, ny, nz)]) / 2;
            int64_t step = axes == 1 ? avg : axes == 2 ? avg * ASTAR_DIAG2 / 1000
                                                       : ASTAR_DIAG3 * avg / 1000;
            int64_t tentative = (int64_t)cc->g + step;
            /* A path's cost must fit its int: such a cell is not entered. */
            if (tentative > INT_MAX || tentative < INT_MIN) continue;
            // The status must be tested first: an unseen cell's g is still 0 and would look like
            // an unbeatable cost.
            if (nc->status == CELL_UNSEEN || tentative < nc->g) {
                nc->g = (int)tentative;
                nc->h = n_astar_heuristic(nx, ny, flat ? 0 : nz, gx, gy, flat ? 0 : gz, heuristic);
                // g fits in an int by the test above, but its sum with h may not.
                nc->f = clamp_int((int64_t)nc->g + nc->h);
                nc->parent_x = cur.x;
                nc->parent_y = cur.y;
                nc->parent_z = cur.z;
                nc->status = CELL_OPEN;
                heap_push(&heap, {nx, ny, nz, nc->f});
            }
        }
    }
    free(heap.data);

    ASTAR_PATH *path = NULL;
    if (found) {
        /* Count the chain first; one longer than the box is a broken chain. */
        size_t n = 1;
        int x = gx, y = gy, z = gz;
        while (!(x == sx && y == sy && z == sz) && n <= box_cells) {
            const ASTAR_CELL *c = &cells[bidx(x, y, z)];
            x = c->parent_x;
            y = c->parent_y;
            z = c->parent_z;
            n++;
        }
        // A sound chain visits each box cell at most once, so its length cannot exceed box_cells;
        // the path's length field is an int.
        if (n <= box_cells && n <= (size_t)INT_MAX) {
            Malloc(path, ASTAR_PATH, 1);
            if (path) Malloc(path->nodes, ASTAR_NODE, n);
            // The next test relies on path being null after this call.
            if (path && !path->nodes) FreeNoLog(path);
            if (path) {
                path->length = (int)n;
                path->cost = cells[bidx(gx, gy, gz)].g;
                x = gx, y = gy, z = gz;
                // Parents lead from goal to start, so the array is filled from its end and
                // nodes[0] becomes the start.
                for (size_t i = n; i-- > 0;) {
                    path->nodes[i] = {x, y, z};
                    const ASTAR_CELL *c = &cells[bidx(x, y, z)];
                    x = c->parent_x;
                    y = c->parent_y;
                    z = c->parent_z;
                }
            }
        }
    }
    free(cells);
    return path;
}

void n_astar_path_free(ASTAR_PATH *path) {
    if (!path) return;
    FreeNoLog(path->nodes);
    free(path);
}

// Only cells the flood fill reaches from the start become walkable. A start outside the map or on
// an impassable cell yields a fully blocked grid, not NULL; NULL means a null map or a failed
// creation or allocation. A negative max_height_diff removes the height limit.
ASTAR_GRID *iso_map_to_astar_grid(const ISO_MAP *map, int max_height_diff, int start_x,
                                  int start_y) {
    __n_assert(map, return NULL);
    ASTAR_GRID *grid = n_astar_grid_new(map->width, map->height, 1);
    if (!grid) return NULL;
    const size_t cells = (size_t)map->width * (size_t)map->height;
    for (size_t i = 0; i < cells; i++) {
        // A new grid is all walkable, so everything is blocked first and the fill reopens what it
        // reaches.
        grid->walkable[i] = 0;
        grid->cost[i] = clamp_int((int64_t)map->heightmap[i] * ASTAR_HEIGHT_COST + ASTAR_DEFAULT_COST);
    }
    auto passable = [&](size_t i) { return map->ability[i] == 1 || map->ability[i] == 2; };
    if (start_x < 0 || start_x >= map->width || start_y < 0 || start_y >= map->height) return grid;
    const size_t start = (size_t)start_x + (size_t)start_y * (size_t)map->width;
    if (!passable(start)) return grid;

    /* iso_map_new keeps the cell count within int. */
    int *queue = NULL;
    uint8_t *visited = NULL;
    // Each cell is queued at most once, so one slot per cell is enough and the queue never wraps.
    Malloc(queue, int, cells);
    if (queue) Malloc(visited, uint8_t, cells);
    if (!visited) {
        FreeNoLog(queue);
        n_astar_grid_free(grid);
        return NULL;
    }
    static const int FLOOD[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1},
                                    {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    size_t head = 0, tail = 0;
    queue[tail++] = (int)start;
    visited[start] = 1;
    grid->walkable[start] = 1;
    while (head < tail) {
        int ci = queue[head++];
        int cx = ci % map->width, cy = ci / map->width;
        // Diagonal neighbours count here without the side-cell test of the path search, so a
        // walkable mark alone does not promise a route.
        for (const auto &d : FLOOD) {
            int nx = cx + d[0], ny = cy + d[1];
            if (nx < 0 || nx >= map->width || ny < 0 || ny >= map->height) continue;
            size_t ni = (size_t)nx + (size_t)ny * (size_t)map->width;
            if (visited[ni] || !passable(ni)) continue;
            // The limit applies to each step, not to the total climb: with a limit of 1, heights
            // 0, 1, 2 in a row are all reached.
            if (max_height_diff >= 0 &&
                std::llabs((int64_t)map->heightmap[ni] - map->heightmap[ci]) > max_height_diff)
                continue;
            // Marked when queued rather than when taken out; otherwise several neighbours could
            // queue the same cell and overrun the queue.
            visited[ni] = 1;
            grid->walkable[ni] = 1;
            queue[tail++] = (int)ni;
        }
    }
    free(queue);
    free(visited);
    return grid;
}
