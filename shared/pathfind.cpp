/* Map pathfinding: per-map walkability grids, the flat request with its
 * cache, and the z-aware search over tile segments. */
#include "pathfind.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#include <atomic>
#include <chrono>
#include <ctime>

#include "map_chunk.h"
#include "server_time.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* Height rules of the grid: a neighbour one unit away adds this much cost
 * (averaged over the counted neighbours); two or more units is a wall. */
constexpr int PF_SLOPE_PENALTY = 500;
constexpr int PF_PFHEAP_INITIAL = 512;
constexpr int PF_MAX_LAYERS = 2;
/* z-search: cost per unit of a drop over one unit, and of a step of up to
 * one unit; weight of the height difference to the goal in the estimate. */
constexpr double PF_DROP_COST = 5000.0;
constexpr double PF_STEP_COST = 300.0;
constexpr double PF_Z_ESTIMATE = 500.0;
/* Least cost of moving between two segments of one tile. */
constexpr int PF_LAYER_CHANGE_MIN = 100;
/* A goal height this far from every top matches no segment. */
constexpr double PF_NO_SEGMENT = 999.0;
/* A second goal layer counts when its top is this close to the goal height. */
constexpr double PF_SECOND_GOAL = 1.5;
constexpr int64_t PF_FNV_BASIS = 2166136261u;
constexpr uint32_t PF_FNV_PRIME = 16777619u;
constexpr size_t PF_HASH_ID_BYTES = 16;

struct ZMove {
    int dx, dy, cost;
};
const ZMove Z_MOVES[8] = {{0, -1, 1000}, {1, -1, 1414}, {1, 0, 1000}, {1, 1, 1414},
                          {0, 1, 1000},  {-1, 1, 1414}, {-1, 0, 1000}, {-1, -1, 1414}};
const int FOUR[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

PathGrid g_slots[PATHFIND_MAX_GRIDS];
bool g_slots_ready = false;
PathCacheEntry g_cache[PATHFIND_CACHE_SIZE];
int g_pf_search_margin = PATHFIND_DEFAULT_MARGIN;
long g_pf_last_working_set = 0;
long long g_pcache_hits = 0;
long long g_pcache_misses = 0;

/* Each slot's connected regions: a label per grid cell (0 blocked), made
 * again on the first request after a build or patch. Two tiles in different
 * regions have no path, found without a search. 4-neighbour regions are
 * exact here: a diagonal step needs both side cells walkable, so it never
 * joins cells that cardinal steps do not. */
std::vector<int> g_regions[PATHFIND_MAX_GRIDS];
bool g_regions_ready[PATHFIND_MAX_GRIDS];
/* A search closes at most PF_BUDGET_PER_TILE2 * (cheb + PF_BUDGET_SLACK)^2
 * cells: a detour around a wall the size of the distance fits, while a goal
 * walled off inside the same region (or beyond the box) is given up on
 * after that much work, not after the whole box. Long requests keep a
 * budget above their box, so their results are the unbounded search's. */
constexpr long PF_BUDGET_PER_TILE2 = 16;
constexpr long PF_BUDGET_SLACK = 16;

/* Request times for load measurements, off unless asked for: the recording
 * runs on the tick thread, the taking on the measuring one. */
std::atomic<bool> g_record_times{false};
std::mutex g_times_lock;
std::vector<PathfindRequestTime> g_times;
constexpr size_t PF_TIMES_MAX = 1000000;

void record_time(double seconds, double cpu_seconds, int cheb, bool found) {
    if (!g_record_times.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> g(g_times_lock);
    if (g_times.size() < PF_TIMES_MAX) g_times.push_back({seconds, cheb, found ? 1 : 0, cpu_seconds});
}

int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }

/* Truncates a float term into 64-bit, saturating far outside the range. */
int64_t trunc64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.0e18) return INT64_MAX / 4;
    if (v <= -9.0e18) return INT64_MIN / 4;
    return (int64_t)v;
}

void copy_id(char *dst, const char *src) {
    strncpy(dst, src, 63);
    dst[63] = '\0';
}

/* Ids compare as stored: truncated to 63 characters. */
bool same_id(const char *stored, const char *id) { return strncmp(stored, id, 63) == 0; }

void ensure_slots() {
    if (!g_slots_ready) {
        memset(g_slots, 0, sizeof(g_slots));
        g_slots_ready = true;
    }
}

PathGrid *find_slot(const char *map_id) {
    ensure_slots();
    for (PathGrid &s : g_slots)
        if (s.active && same_id(s.map_id, map_id)) return &s;
    return NULL;
}

PathGrid *free_slot() {
    ensure_slots();
    for (PathGrid &s : g_slots)
        if (!s.active) return &s;
    return NULL;
}

size_t slot_index(const PathGrid *s) { return (size_t)(s - g_slots); }

void regions_stale(const PathGrid *s) { g_regions_ready[slot_index(s)] = false; }

/* The slot's region labels, labelled now when stale; NULL when memory runs
 * out (the caller then searches as before). */
const int *regions_of(const PathGrid *s) {
    const size_t k = slot_index(s);
    std::vector<int> &r = g_regions[k];
    if (g_regions_ready[k]) return r.data();
    const size_t cells = (size_t)s->grid_w * (size_t)s->grid_h;
    try {
        r.assign(cells, 0);
        std::vector<int> queue;
        queue.reserve(1024);
        int next = 0;
        for (size_t i = 0; i < cells; i++) {
            if (r[i] || !s->grid->walkable[i]) continue;
            r[i] = ++next;
            queue.clear();
            queue.push_back((int)i);
            for (size_t q = 0; q < queue.size(); q++) {
                const int c = queue[q], cx = c % s->grid_w, cy = c / s->grid_w;
                for (const auto &d : FOUR) {
                    const int nx = cx + d[0], ny = cy + d[1];
                    if (nx < 0 || ny < 0 || nx >= s->grid_w || ny >= s->grid_h) continue;
                    const int n = nx + ny * s->grid_w;
                    if (r[(size_t)n] || !s->grid->walkable[n]) continue;
                    r[(size_t)n] = next;
                    queue.push_back(n);
                }
            }
        }
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "pathfinding: no memory for the regions of map '%s'", s->map_id);
        r.clear();
        return NULL;
    }
    g_regions_ready[k] = true;
    return r.data();
}

void invalidate_cache(const char *map_id) {
    for (PathCacheEntry &e : g_cache)
        if (e.valid && same_id(e.map_id, map_id)) e.valid = 0;
}

int64_t now_ms() { return trunc64(server_now_seconds() * 1000.0); }

/* The chunk holding grid tile (gx, gy), loaded or not; NULL when absent. */
Chunk *chunk_at(const PathGrid *s, int gx, int gy) {
    if (!s->gm || !s->gm->chunks) return NULL;
    int gcx = gx / CHUNK_SIZE, gcy = gy / CHUNK_SIZE;
    return s->gm->chunks[(size_t)gcx + (size_t)gcy * (size_t)s->gm->meta.chunk_grid_w];
}

bool loaded(const Chunk *c) { return c && c->loaded; }

int tile_of(int gx, int gy) { return (gx % CHUNK_SIZE) + CHUNK_SIZE * (gy % CHUNK_SIZE); }

size_t cell(const PathGrid *s, int gx, int gy) { return (size_t)gx + (size_t)gy * (size_t)s->grid_w; }

/* Sets the sizes and origin of a slot from its map. False (logged) when the
 * map's tiles do not fit in int coordinates. */
bool set_geometry(PathGrid *s, const char *map_id, GameMap *gm) {
    const MapMeta &m = gm->meta;
    int64_t w = (int64_t)m.chunk_grid_w * CHUNK_SIZE, h = (int64_t)m.chunk_grid_h * CHUNK_SIZE;
    int64_t ox = (int64_t)m.origin_cx * CHUNK_SIZE, oy = (int64_t)m.origin_cy * CHUNK_SIZE;
    if (m.chunk_grid_w < 1 || m.chunk_grid_h < 1 || w > INT_MAX || h > INT_MAX || ox < INT_MIN ||
        oy < INT_MIN || ox + w - 1 > INT_MAX || oy + h - 1 > INT_MAX) {
        n_log(LOG_ERR, "pathfinding: map '%s' has a grid outside the tile coordinate range", map_id);
        return false;
    }
    s->grid_w = (int)w;
    s->grid_h = (int)h;
    s->origin_tx = (int)ox;
    s->origin_ty = (int)oy;
    return true;
}

/* Walkability of one chunk's block from its collision layer (blocked when
 * absent or unloaded). */
void chunk_walkability(PathGrid *s, int gcx, int gcy) {
    const Chunk *c = chunk_at(s, gcx * CHUNK_SIZE, gcy * CHUNK_SIZE);
    for (int ly = 0; ly < CHUNK_SIZE; ly++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            size_t i = cell(s, gcx * CHUNK_SIZE + lx, gcy * CHUNK_SIZE + ly);
            s->grid->walkable[i] = loaded(c) && c->collision[lx + CHUNK_SIZE * ly] == 0;
        }
}

/* The height rules over one loaded chunk's tiles, in place and in scan
 * order, so a tile made unwalkable no longer counts for the tiles after it.
 * A tile whose counted neighbours are all walls becomes unwalkable; gentle
 * slopes raise its cost; a tile with no walkable neighbour stays as it is. */
void chunk_height_rules(PathGrid *s, int gcx, int gcy) {
    const Chunk *c = chunk_at(s, gcx * CHUNK_SIZE, gcy * CHUNK_SIZE);
    if (!loaded(c)) return;
    for (int ly = 0; ly < CHUNK_SIZE; ly++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            int gx = gcx * CHUNK_SIZE + lx, gy = gcy * CHUNK_SIZE + ly;
            size_t i = cell(s, gx, gy);
            if (!s->grid->walkable[i]) continue;
            const int64_t h = c->heightmap[lx + CHUNK_SIZE * ly];
            int counted = 0, blocked = 0, penalty = 0;
            for (const auto &d : FOUR) {
                int nx = gx + d[0], ny = gy + d[1];
                if (nx < 0 || ny < 0 || nx >= s->grid_w || ny >= s->grid_h) continue;
                if (!s->grid->walkable[cell(s, nx, ny)]) continue;
                counted++;
                const Chunk *nc = chunk_at(s, nx, ny);
                if (!loaded(nc)) {
                    blocked++;
                    continue;
                }
                int64_t diff = std::llabs(h - (int64_t)nc->heightmap[tile_of(nx, ny)]);
                if (diff > 1)
                    blocked++;
                else if (diff == 1)
                    penalty += PF_SLOPE_PENALTY;
            }
            if (counted > 0 && blocked == counted)
                s->grid->walkable[i] = 0;
            else if (penalty)
                s->grid->cost[i] = penalty / counted + ASTAR_DEFAULT_COST;
        }
}

int build_grid(PathGrid *s, const char *map_id, GameMap *gm) {
    regions_stale(s);
    n_astar_grid_free(s->grid);
    s->grid = NULL;
    s->gm = gm;
    if (!set_geometry(s, map_id, gm)) return 0;
    s->grid = n_astar_grid_new(s->grid_w, s->grid_h, 1);
    if (!s->grid) {
        n_log(LOG_ERR, "pathfinding: failed to allocate %dx%d grid for map '%s'", s->grid_w,
              s->grid_h, map_id);
        return 0;
    }
    const int cw = gm->meta.chunk_grid_w, ch = gm->meta.chunk_grid_h;
    for (int gcy = 0; gcy < ch; gcy++)
        for (int gcx = 0; gcx < cw; gcx++) chunk_walkability(s, gcx, gcy);
    for (int gcy = 0; gcy < ch; gcy++)
        for (int gcx = 0; gcx < cw; gcx++) chunk_height_rules(s, gcx, gcy);
    for (int gcy = 0; gcy < ch; gcy++)
        for (int gcx = 0; gcx < cw; gcx++) {
            Chunk *c = chunk_at(s, gcx * CHUNK_SIZE, gcy * CHUNK_SIZE);
            if (loaded(c)) c->pathfind_revision = c->revision;
        }
    n_log(LOG_INFO, "pathfinding: built %dx%d grid for map '%s'", s->grid_w, s->grid_h, map_id);
    return 1;
}

/* Grid-local tile of an absolute one; false outside the grid. */
bool to_local(const PathGrid *s, int tx, int ty, int *gx, int *gy) {
    int64_t x = (int64_t)tx - s->origin_tx, y = (int64_t)ty - s->origin_ty;
    if (x < 0 || y < 0 || x >= s->grid_w || y >= s->grid_h) return false;
    *gx = (int)x;
    *gy = (int)y;
    return true;
}

/* Non-zero collision, or a tile of an absent or unloaded chunk. */
bool tile_collision(const PathGrid *s, int gx, int gy) {
    if (gx < 0 || gy < 0 || gx >= s->grid_w || gy >= s->grid_h) return true;
    const Chunk *c = chunk_at(s, gx, gy);
    return !loaded(c) || c->collision[tile_of(gx, gy)] != 0;
}

/* True when a segment other than skip starts in [base, base + head room). */
bool head_blocked(const TileSegments *ts, int skip, double base) {
    for (int k = 0; k < ts->count && k < PF_MAX_LAYERS; k++)
        if (k != skip && ts->segs[k].bottom >= base && ts->segs[k].bottom < base + SEGMENT_MIN_HEADROOM)
            return true;
    return false;
}

void pfheap_push(PFHeap *h, PFHeapNode n) {
    if (h->size == h->cap) {
        if (h->cap > (INT_MAX - 1) / 2) return;
        int ok = FALSE;
        Realloc(h->data, PFHeapNode, (size_t)h->cap * 2 + 1, ok);
        if (!ok) return;
        h->cap = h->cap * 2 + 1;
    }
    h->data[h->size] = n;
    n_astar_heap_sift_up(h->data, h->size);
    h->size++;
}

} // namespace

int64_t pathfind_z_step_cost(const TileSegments *to, int layer, float z, int move_cost) {
    const bool segs = to && to->count > 0;
    if (layer < 0 || layer >= (segs ? std::min(to->count, PF_MAX_LAYERS) : 1)) return -1;
    const double base = segs ? (double)to->segs[layer].top : 0.0;
    if (base - z > SEGMENT_MAX_STEP_UP) return -1;
    if (segs && head_blocked(to, layer, base)) return -1;
    const double dz = (double)z - base;
    int64_t step = move_cost;
    if (dz > 1.0)
        step += trunc64(dz * PF_DROP_COST);
    else if (std::fabs(dz) > 0.0)
        step += trunc64(std::fabs(dz) * PF_STEP_COST);
    return step;
}

int pcache_hash(const char *map_id, int from_tx, int from_ty, int to_tx, int to_ty) {
    uint32_t h = (uint32_t)PF_FNV_BASIS;
    for (size_t i = 0; map_id && i < PF_HASH_ID_BYTES && map_id[i]; i++) {
        h ^= (uint32_t)(unsigned char)map_id[i];
        h *= PF_FNV_PRIME;
    }
    for (int v : {from_tx, from_ty, to_tx, to_ty}) h = (h ^ (uint32_t)v) * PF_FNV_PRIME;
    return (int)(h & (PATHFIND_CACHE_SIZE - 1));
}

int pathfind_init(const char *map_id, GameMap *gm) {
    __n_assert(map_id, return 0);
    __n_assert(gm, return 0);
    PathGrid *s = find_slot(map_id);
    if (s) {
        invalidate_cache(map_id);
        return build_grid(s, map_id, gm);
    }
    s = free_slot();
    if (!s) {
        n_log(LOG_ERR, "pathfinding: no free grid slot for map '%s'", map_id);
        return 0;
    }
    memset(s, 0, sizeof(*s));
    copy_id(s->map_id, map_id);
    s->active = 1;
    return build_grid(s, map_id, gm);
}

int pathfind_rebuild(const char *map_id, GameMap *gm) { return pathfind_init(map_id, gm); }

void pathfind_update_chunk(const char *map_id, GameMap *gm, int cx, int cy) {
    __n_assert(map_id, return);
    __n_assert(gm, return);
    const MapMeta &m = gm->meta;
    int64_t gcx = (int64_t)cx - m.origin_cx, gcy = (int64_t)cy - m.origin_cy;
    if (gcx < 0 || gcy < 0 || gcx >= m.chunk_grid_w || gcy >= m.chunk_grid_h || !gm->chunks) return;

    PathGrid *s = find_slot(map_id);
    if (!s || !s->grid) {
        /* A slot left without a grid by a failed build gets it in place, so
         * lookups (which find that slot) see it. */
        bool fresh = !s;
        if (fresh) s = free_slot();
        if (!s) {
            n_log(LOG_ERR, "pathfinding: no free grid slot for map '%s'", map_id);
            return;
        }
        PathGrid next;
        memset(&next, 0, sizeof(next));
        copy_id(next.map_id, map_id);
        next.gm = gm;
        if (!set_geometry(&next, map_id, gm)) return;
        next.grid = n_astar_grid_new(next.grid_w, next.grid_h, 1);
        if (!next.grid) {
            n_log(LOG_ERR, "pathfinding: failed to allocate %dx%d grid for map '%s'", next.grid_w,
                  next.grid_h, map_id);
            return;
        }
        memset(next.grid->walkable, 0, (size_t)next.grid_w * (size_t)next.grid_h);
        next.active = 1;
        *s = next;
        n_log(LOG_INFO, "pathfinding: allocated %dx%d grid for map '%s' (incremental)", s->grid_w,
              s->grid_h, map_id);
    }
    GameMap *saved = s->gm;
    s->gm = gm;
    Chunk *c = gm->chunks[(size_t)gcx + (size_t)gcy * (size_t)m.chunk_grid_w];
    if (!loaded(c)) {
        chunk_walkability(s, (int)gcx, (int)gcy);
    } else if (c->revision != c->pathfind_revision) {
        chunk_walkability(s, (int)gcx, (int)gcy);
        chunk_height_rules(s, (int)gcx, (int)gcy);
        invalidate_cache(map_id);
        c->pathfind_revision = c->revision;
    }
    regions_stale(s);
    s->gm = saved ? saved : gm;
}

namespace {
/* The calling thread's own CPU time (s): what a search cost, whatever the
 * machine's load made it wait; 0 where the clock cannot be read. */
double thread_cpu_seconds() {
    struct timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0.0;
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}
} // namespace

int pathfind_find_path(const char *map_id, int from_tx, int from_ty, int to_tx, int to_ty,
                       PathNode *out_path, int max_path_len) {
    if (!map_id || !out_path || max_path_len <= 0) return -1;
    PathGrid *s = find_slot(map_id);
    if (!s || !s->grid) {
        n_log(LOG_DEBUG, "pathfinding: no grid for map '%s'", map_id);
        return -1;
    }
    int sx, sy, gx, gy;
    if (!to_local(s, from_tx, from_ty, &sx, &sy) || !to_local(s, to_tx, to_ty, &gx, &gy)) return -1;
    if (sx == gx && sy == gy) {
        out_path[0] = {from_tx, from_ty};
        return 1;
    }

    const auto began = std::chrono::steady_clock::now();
    const double cpu_began = thread_cpu_seconds();
    const int cheb = clamp_int(std::max(std::llabs((int64_t)to_tx - from_tx), std::llabs((int64_t)to_ty - from_ty)));
    auto timed = [&](int result) {
        record_time(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                    thread_cpu_seconds() - cpu_began, cheb, result > 0);
        return result;
    };
    const int64_t now = now_ms();
    PathCacheEntry &e = g_cache[pcache_hash(map_id, from_tx, from_ty, to_tx, to_ty)];
    if (e.valid && now - e.last_commit_ms <= PATHFIND_CACHE_TTL_MS && e.from_tx == from_tx &&
        e.from_ty == from_ty && e.to_tx == to_tx && e.to_ty == to_ty && same_id(e.map_id, map_id) &&
        e.len > 0 && e.len <= max_path_len) {
        memcpy(out_path, e.path, sizeof(PathNode) * (size_t)e.len);
        g_pcache_hits++;
        return timed(e.len);
    }

    const int *region = regions_of(s);
    if (region && region[cell(s, sx, sy)] != region[cell(s, gx, gy)]) {
        g_pcache_misses++;
        return timed(-1); /* walled off (or an endpoint blocked): no search can reach it */
    }
    const long budget = PF_BUDGET_PER_TILE2 * ((long)cheb + PF_BUDGET_SLACK) * ((long)cheb + PF_BUDGET_SLACK);
    int exhausted = 0;
    const double t0 = server_now_seconds(), cpu0 = thread_cpu_seconds();
    ASTAR_PATH *path = n_astar_find_path_bounded(s->grid, sx, sy, 0, gx, gy, 0, 1, ASTAR_HEURISTIC_CHEBYSHEV,
                                                 budget, &exhausted);
    const double ms = (server_now_seconds() - t0) * 1000.0;
    const double cpu_ms = (thread_cpu_seconds() - cpu0) * 1000.0;
    if (exhausted)
        n_log(LOG_INFO,
              "pathfinding: gave up after a budget of %ld nodes (cheb=%d) map='%s' from=(%d,%d) to=(%d,%d)",
              budget, cheb, map_id, sx, sy, gx, gy);
    if (ms > PATHFIND_SLOW_MS) {
        /* the wall time holds the waits for a busy CPU too: the search's
         * own CPU time beside it says which of the two was slow */
        n_log(LOG_WARNING,
              "astar slow: %.1fms (search %.1fms of CPU, %.1fms waiting for it) map='%s' grid=%dx%d from=(%d,%d) "
              "to=(%d,%d) cheb=%d result=%s len=%d",
              ms, cpu_ms, std::max(0.0, ms - cpu_ms), map_id, s->grid_w, s->grid_h, sx, sy, gx, gy, cheb,
              path ? "path" : "NO-PATH", path ? path->length : -1);
    }
    g_pcache_misses++;
    if (!path) return timed(-1);

    const int count = std::min(path->length, max_path_len);
    for (int i = 0; i < count; i++)
        out_path[i] = {path->nodes[i].x + s->origin_tx, path->nodes[i].y + s->origin_ty};
    /* Only whole paths are stored: a cut one served to a caller with a
     * larger limit would read as complete and stop its walker short. */
    if (count == path->length && count <= PATHFIND_CACHE_MAX_PATH) {
        copy_id(e.map_id, map_id);
        e.from_tx = from_tx;
        e.from_ty = from_ty;
        e.to_tx = to_tx;
        e.to_ty = to_ty;
        e.len = count;
        memcpy(e.path, out_path, sizeof(PathNode) * (size_t)count);
        e.last_commit_ms = now;
        e.valid = 1;
    }
    n_astar_path_free(path);
    return timed(count);
}

int pathfind_find_path_z(const char *map_id, int from_tx, int from_ty, float from_z, int to_tx,
                         int to_ty, float to_z, PathNode *out_path, int max_path_len) {
    if (!map_id || !out_path || max_path_len <= 0) return -1;
    PathGrid *s = find_slot(map_id);
    if (!s || !s->grid || !s->gm) {
        n_log(LOG_DEBUG, "pathfinding_z: no grid/map for '%s'", map_id);
        return -1;
    }
    int sx, sy, gx, gy;
    if (!to_local(s, from_tx, from_ty, &sx, &sy) || !to_local(s, to_tx, to_ty, &gx, &gy)) return -1;
    if (sx == gx && sy == gy) {
        out_path[0] = {from_tx, from_ty};
        return 1;
    }
    if (tile_collision(s, sx, sy) || tile_collision(s, gx, gy)) return -1;

    /* The box, in grid tiles. */
    int minx = 0, miny = 0, bw = s->grid_w, bh = s->grid_h;
    const int margin = g_pf_search_margin;
    if (margin >= 1) {
        auto axis = [margin](int a, int b, int size, int *lo, int *len) {
            int64_t l = std::max<int64_t>(0, (int64_t)std::min(a, b) - margin);
            int64_t h = std::min<int64_t>((int64_t)size - 1, (int64_t)std::max(a, b) + margin);
            *lo = (int)l;
            *len = (int)(h - l + 1);
        };
        axis(sx, gx, s->grid_w, &minx, &bw);
        axis(sy, gy, s->grid_h, &miny, &bh);
    }
    const size_t count = (size_t)bw * (size_t)bh * PF_MAX_LAYERS;
    g_pf_last_working_set = (long)count;
    /* Node indices are ints: a box with more nodes fails like an allocation. */
    PFNode *nodes = NULL;
    if (count > (size_t)INT_MAX) {
        errno = EOVERFLOW;
        n_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "nodes", count,
              "PFNode", strerror(EOVERFLOW), __LINE__, __FILE__);
        return -1;
    }
    Malloc(nodes, PFNode, count);
    if (!nodes) return -1;
    PFHeap *h = NULL;
    Malloc(h, PFHeap, 1);
    if (h) {
        Malloc(h->data, PFHeapNode, PF_PFHEAP_INITIAL);
        if (!h->data) FreeNoLog(h);
    }
    if (!h) {
        free(nodes);
        return -1;
    }
    h->cap = PF_PFHEAP_INITIAL;
    for (size_t i = 0; i < count; i++) {
        nodes[i].g = -1;
        nodes[i].parent = -1;
    }

    auto segs_of = [&](int x, int y) -> const TileSegments * {
        const Chunk *c = chunk_at(s, x, y);
        return loaded(c) ? &c->segments[tile_of(x, y)] : NULL;
    };
    auto node_index = [&](int x, int y, int layer) {
        return (int)(((size_t)(y - miny) * (size_t)bw + (size_t)(x - minx)) * PF_MAX_LAYERS + layer);
    };
    auto estimate = [&](float z, int x, int y) {
        int64_t dist = std::max(std::llabs((int64_t)x - gx), std::llabs((int64_t)y - gy));
        return trunc64(std::fabs((double)z - (double)to_z) * PF_Z_ESTIMATE) + dist * 1000;
    };

    int result = -1;
    int goal_a = -1, goal_b = -1;
    /* Start layer and height. */
    const TileSegments *ss = segs_of(sx, sy);
    int start_layer = 0;
    float start_z = 0.0f;
    if (ss && ss->count >= 1) {
        if (ss->count >= 2 &&
            std::fabs((double)ss->segs[1].top - from_z) <
                std::min(std::fabs((double)ss->segs[0].top - from_z), PF_NO_SEGMENT))
            start_layer = 1;
        start_z = (float)ss->segs[start_layer].top;
    }
    /* Goal layers. */
    const TileSegments *gs = segs_of(gx, gy);
    bool goal_ok = true;
    if (!gs || gs->count == 0) {
        goal_a = node_index(gx, gy, 0);
    } else {
        double d0 = std::fabs((double)gs->segs[0].top - to_z);
        double d1 = gs->count >= 2 ? std::fabs((double)gs->segs[1].top - to_z) : 0.0;
        if (d0 < PF_NO_SEGMENT) {
            if (gs->count == 1) {
                goal_a = node_index(gx, gy, 0);
            } else {
                int best = d1 < d0 ? 1 : 0;
                goal_a = node_index(gx, gy, best);
                if ((best ? d0 : d1) <= PF_SECOND_GOAL) goal_b = node_index(gx, gy, 1 - best);
            }
        } else if (gs->count == 1 || d1 >= PF_NO_SEGMENT) {
            goal_ok = false;
        } else {
            goal_a = node_index(gx, gy, 1);
            if (d0 <= PF_SECOND_GOAL) goal_b = node_index(gx, gy, 0);
        }
    }

    int *raw = NULL;
    int found = -1;
    if (goal_ok) {
        int si = node_index(sx, sy, start_layer);
        nodes[si].g = 0;
        nodes[si].node_z = start_z;
        pfheap_push(h, {si, clamp_int(estimate(start_z, sx, sy))});

        /* Relaxes node ni (tile x, y) at height z with cost g through parent. */
        auto relax = [&](int ni, int parent, int64_t g, float z, int x, int y) {
            if (g > INT_MAX || nodes[ni].closed) return;
            if (nodes[ni].g != -1 && g >= nodes[ni].g) return;
            nodes[ni].g = (int)g;
            nodes[ni].parent = parent;
            nodes[ni].node_z = z;
            pfheap_push(h, {ni, clamp_int(g + estimate(z, x, y))});
        };

        while (h->size > 0) {
            PFHeapNode cur = n_astar_heap_pop_root(h->data, &h->size);
            PFNode &cn = nodes[cur.idx];
            if (cn.closed) continue;
            cn.closed = 1;
            if (cur.idx == goal_a || cur.idx == goal_b) {
                found = cur.idx;
                break;
            }
            const int layer = cur.idx % PF_MAX_LAYERS;
            const int local = cur.idx / PF_MAX_LAYERS;
            const int x = minx + local % bw, y = miny + local / bw;
            const float z = cn.node_z;
            const TileSegments *here = segs_of(x, y);

            /* Changing segment on the same tile. */
            if (here) {
                for (int k = 0; k < here->count && k < PF_MAX_LAYERS; k++) {
                    if (k == layer) continue;
                    double top = here->segs[k].top;
                    if (std::fabs(top - z) > 1.0 || head_blocked(here, k, top)) continue;
                    int64_t step = std::max<int64_t>(PF_LAYER_CHANGE_MIN, trunc64(std::fabs(top - z) * PF_STEP_COST));
                    relax(node_index(x, y, k), cur.idx, (int64_t)cn.g + step, (float)top, x, y);
                }
            }
            for (const ZMove &mv : Z_MOVES) {
                int nx = x + mv.dx, ny = y + mv.dy;
                if (nx < minx || ny < miny || nx >= minx + bw || ny >= miny + bh) continue;
                if (tile_collision(s, nx, ny)) continue;
                if (mv.dx && mv.dy) {
                    /* No corner cutting past a blocked or unreachable side. */
                    if (tile_collision(s, nx, y) || tile_collision(s, x, ny)) continue;
                    const TileSegments *a = segs_of(nx, y), *b = segs_of(x, ny);
                    if ((a && segments_step_blocked(a, z)) || (b && segments_step_blocked(b, z))) continue;
                }
                const TileSegments *to = segs_of(nx, ny);
                const int layers = to && to->count > 0 ? std::min(to->count, PF_MAX_LAYERS) : 1;
                for (int l = 0; l < layers; l++) {
                    int64_t step = pathfind_z_step_cost(to, l, z, mv.cost);
                    if (step < 0) continue;
                    float base = to && to->count > 0 ? (float)to->segs[l].top : 0.0f;
                    relax(node_index(nx, ny, l), cur.idx, (int64_t)cn.g + step, base, nx, ny);
                }
            }
        }
    }

    if (found >= 0) {
        /* The chain has at most one entry per node of the box. */
        size_t n = 0;
        for (int i = found; i != -1 && n <= count; i = nodes[i].parent) n++;
        if (n <= count) Malloc(raw, int, n);
        if (raw) {
            size_t k = n;
            for (int i = found; i != -1; i = nodes[i].parent) raw[--k] = i;
            int written = 0, last = -1;
            for (size_t j = 0; j < n && written < max_path_len; j++) {
                int local = raw[j] / PF_MAX_LAYERS;
                if (local == last) continue;
                last = local;
                out_path[written++] = {minx + local % bw + s->origin_tx, miny + local / bw + s->origin_ty};
            }
            result = written;
        }
    }
    FreeNoLog(raw);
    free(h->data);
    free(h);
    free(nodes);
    return result;
}

void pathfind_free_map(const char *map_id) {
    __n_assert(map_id, return);
    PathGrid *s = find_slot(map_id);
    if (!s) return;
    n_astar_grid_free(s->grid);
    regions_stale(s);
    memset(s, 0, sizeof(*s));
    invalidate_cache(map_id);
}

void pathfind_free(void) {
    for (PathGrid &s : g_slots) n_astar_grid_free(s.grid);
    for (size_t k = 0; k < PATHFIND_MAX_GRIDS; k++) {
        g_regions_ready[k] = false;
        std::vector<int>().swap(g_regions[k]);
    }
    memset(g_slots, 0, sizeof(g_slots));
    g_slots_ready = false;
    memset(g_cache, 0, sizeof(g_cache));
    g_pcache_hits = 0;
    g_pcache_misses = 0;
}

const PathGrid *pathfind_grid_get(const char *map_id) { return map_id ? find_slot(map_id) : NULL; }

void pathfind_set_search_margin(int tiles) { g_pf_search_margin = std::max(0, tiles); }

long pathfind_last_working_set(void) { return g_pf_last_working_set; }

void pathfind_cache_stats_get(long long *hits, long long *misses) {
    if (hits) *hits = g_pcache_hits;
    if (misses) *misses = g_pcache_misses;
}

void pathfind_record_times(int on) { g_record_times.store(on != 0); }

void pathfind_take_times(std::vector<PathfindRequestTime> *out) {
    if (!out) return;
    std::lock_guard<std::mutex> g(g_times_lock);
    out->clear();
    out->swap(g_times);
}
