/* Vaskoro iso engine: A* path search over 2-D and 3-D grids of walkable
 * flags and per-cell step costs. Costs are integers scaled by 1000 so that
 * the diagonal factors (1.414, 1.732) are exact enough without floats; a
 * search never leaves a box 128 cells around its endpoints. */
#ifndef VASKORO_N_ASTAR_H
#define VASKORO_N_ASTAR_H

#include <cstddef>
#include <cstdint>

#include "vaskoro/n_iso_engine.h"

/* Cells a search box reaches beyond its endpoints on each axis. */
#define ASTAR_SEARCH_MARGIN 128
/* Cost of a cell in a new grid: one cardinal step on open ground. */
#define ASTAR_DEFAULT_COST 1000

/* The grid. Cell (x, y, z) is at index x + width * (y + z * height). */
typedef struct ASTAR_GRID {
    int width, height, depth; /* each >= 1 */
    uint8_t *walkable;        /* nonzero = walkable; default 1 */
    int *cost;                /* cost of stepping through the cell; default 1000 */
} ASTAR_GRID;

typedef struct ASTAR_NODE {
    int x, y, z;
} ASTAR_NODE;

/* A found path, start and goal included. */
typedef struct ASTAR_PATH {
    ASTAR_NODE *nodes;
    int length; /* node count */
    int cost;   /* accumulated cost of reaching the goal */
} ASTAR_PATH;

typedef enum ASTAR_HEURISTIC {
    ASTAR_HEURISTIC_MANHATTAN = 0,
    ASTAR_HEURISTIC_EUCLIDEAN = 1,
    ASTAR_HEURISTIC_CHEBYSHEV = 2 /* diagonal distance; any other value acts as this */
} ASTAR_HEURISTIC;

/* Search bookkeeping, one per cell of the search box. */
typedef struct ASTAR_CELL {
    int g, h, f;
    int parent_x, parent_y, parent_z;
    uint8_t status; /* 0 unseen, 1 open, 2 closed */
} ASTAR_CELL;

typedef struct ASTAR_HEAP_NODE {
    int x, y, z, f;
} ASTAR_HEAP_NODE;

/* Open list: array min-heap on f, without decrease-key (stale duplicates are
 * skipped when popped). */
typedef struct ASTAR_HEAP {
    ASTAR_HEAP_NODE *data;
    int size, capacity; /* capacity starts at 256 and doubles */
} ASTAR_HEAP;

/* The cells a search may visit: [minx, minx + bw) and so on. */
typedef struct ASTAR_BOX {
    int minx, miny, minz;
    int bw, bh, bd;
} ASTAR_BOX;

/* The min-heap rules every search of the engine and of map pathfinding
 * shares, so ties between equal f break the same way everywhere: a pushed
 * node rises while strictly below its parent; on pop the last node goes to
 * the root and sinks toward the smaller child (the left one on equal f)
 * while that child is strictly smaller. Node is any record with an int f. */
template <class Node> inline void n_astar_heap_sift_up(Node *data, int i) {
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (!(data[i].f < data[parent].f)) break;
        Node t = data[i];
        data[i] = data[parent];
        data[parent] = t;
        i = parent;
    }
}
template <class Node> inline Node n_astar_heap_pop_root(Node *data, int *size) {
    Node top = data[0];
    (*size)--;
    if (*size > 0) {
        data[0] = data[*size];
        int i = 0;
        for (;;) {
            int l = 2 * i + 1, r = l + 1, m = l;
            if (l >= *size) break;
            if (r < *size && data[r].f < data[l].f) m = r;
            if (!(data[m].f < data[i].f)) break;
            Node t = data[i];
            data[i] = data[m];
            data[m] = t;
            i = m;
        }
    }
    return top;
}

/* New grid with every cell walkable at cost 1000, or NULL (logged) when a
 * dimension is <= 0, the cell count overflows or memory runs out. Free with
 * n_astar_grid_free. */
ASTAR_GRID *n_astar_grid_new(int width, int height, int depth);
/* Frees the grid and its arrays; NULL is ignored. */
void n_astar_grid_free(ASTAR_GRID *grid);

/* Cell accessors: setters ignore a NULL grid or a cell outside it; getters
 * read 0 there. */
void n_astar_grid_set_walkable(ASTAR_GRID *grid, int x, int y, int z, uint8_t walkable);
void n_astar_grid_set_cost(ASTAR_GRID *grid, int x, int y, int z, int cost);
uint8_t n_astar_grid_get_walkable(const ASTAR_GRID *grid, int x, int y, int z);
int n_astar_grid_get_cost(const ASTAR_GRID *grid, int x, int y, int z);
/* Marks every in-range cell of the inclusive box between the two corners
 * (any order) unwalkable; the box is clipped to the grid. */
void n_astar_grid_set_rect_blocked(ASTAR_GRID *grid, int x1, int y1, int z1, int x2, int y2,
                                   int z2);

/* Estimate between two cells, x1000: Manhattan sum, truncated Euclidean
 * length, or diagonal distance hi*1000 + mid*414 + lo*318 (the default for
 * unknown values). Saturates at INT_MAX. */
int n_astar_heuristic(int x1, int y1, int z1, int x2, int y2, int z2, int heuristic);

/* Cheapest path from start to goal, or NULL when the grid is NULL, an
 * endpoint is outside or unwalkable, no path exists inside the search box
 * (128 cells beyond the endpoints on each axis) or memory runs out. Depth-1
 * grids move in 4 (8 with diagonal) directions, deeper grids in 6 (26).
 * Diagonals never cut a corner. A step costs the truncated mean of both
 * cells' costs, x1.414 or x1.732 for two- and three-axis diagonals; a cell
 * whose g would pass INT_MAX is never entered. Free with n_astar_path_free. */
ASTAR_PATH *n_astar_find_path(const ASTAR_GRID *grid, int sx, int sy, int sz, int gx, int gy,
                              int gz, int diagonal, int heuristic);
/* The same search, giving up once more than max_closed cells were closed
 * without reaching the goal (max_closed <= 0: no bound), so a goal that
 * cannot be reached costs a bounded effort instead of the whole box. The
 * path found within the bound is the one n_astar_find_path finds. NULL as
 * there, or when the bound ran out: *exhausted (when given) is then 1, and
 * 0 for every other result. */
ASTAR_PATH *n_astar_find_path_bounded(const ASTAR_GRID *grid, int sx, int sy, int sz, int gx, int gy,
                                      int gz, int diagonal, int heuristic, long max_closed, int *exhausted);
/* Frees nodes and path; NULL is ignored. */
void n_astar_path_free(ASTAR_PATH *path);

/* A one-layer grid of the map's size: every cell unwalkable at cost
 * height*100 + 1000 (saturated), then a breadth-first flood over all eight
 * neighbours from (start_x, start_y) marks walkable the reachable cells of
 * ability 1 or 2 whose height differs from the cell they are reached from by
 * at most max_height_diff (negative: heights ignored). A start outside the
 * map or not of ability 1 or 2 leaves it all unwalkable. NULL (logged) for a
 * NULL map or a failed allocation. */
ASTAR_GRID *iso_map_to_astar_grid(const ISO_MAP *map, int max_height_diff, int start_x,
                                  int start_y);

#endif
