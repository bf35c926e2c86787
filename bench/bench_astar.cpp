/* Grid A* against Boost.Graph's astar_search on four 256 x 256 grids (open,
 * 25 % blocked cells, a corridor maze, random costs 1000-3000), corner to
 * corner so the search box holds the whole grid. Boost searches a graph
 * built once, outside the timing, from the same grid: eight-neighbour edges
 * without corner cutting, our integer step costs as weights, our integer
 * estimate. Both must find the same cost (the run aborts otherwise). Then
 * pathfind_find_path on a 4 x 4-chunk map, searched and from the cache. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "map_chunk.h"
#include "pathfind.h"
#include "server_time.h"
#include "vaskoro/n_astar.h"

namespace {

// Cells are numbered x + y * N in the grid arrays, the Boost vertices and the dist and pred
// vectors alike, so one index means the same cell on both sides.
constexpr int N = 256;
constexpr double MIN_TIME = 0.5;

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, int>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

// Owns its grid until main frees it at the end. The graph is a snapshot taken by graph_of, so
// changing walkable or cost afterwards would make the two searches solve different problems.
struct Case {
    std::string name;
    ASTAR_GRID *grid;
    int sx, sy, gx, gy;
    Graph graph;
};

// graph_of also asks about neighbours just off the grid, such as x = -1, and relies on getting 0
// for them. Any other answer would add an edge to a vertex that does not belong to that neighbour.
bool free_cell(const ASTAR_GRID *g, int x, int y) { return n_astar_grid_get_walkable(g, x, y, 0) != 0; }

/* The same graph the search walks: our step costs, no corner cutting. */
void graph_of(const ASTAR_GRID *g, Graph &gr) {
    // One vertex per cell, blocked ones included. With vecS storage the descriptor is the
    // insertion index, so cell (x, y) is vertex x + y * width without a lookup table.
    for (int i = 0; i < g->width * g->height; i++) boost::add_vertex(gr);
    // The first four moves are straight and the last four diagonal, but the code below tells them
    // apart by their offsets, not by their position here.
    static const int MOVES[8][2] = {{0, -1}, {0, 1}, {1, 0}, {-1, 0}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (int y = 0; y < g->height; y++)
        for (int x = 0; x < g->width; x++) {
            if (!free_cell(g, x, y)) continue;
            for (const auto &m : MOVES) {
                int nx = x + m[0], ny = y + m[1];
                if (!free_cell(g, nx, ny)) continue;
                bool diag = m[0] && m[1];
                // A diagonal step needs both cells beside it free: (3,3) to (4,4) requires (4,3)
                // and (3,4). Dropping this test would let Boost find cheaper paths through
                // corners, and the cost check in main would abort.
                if (diag && (!free_cell(g, nx, y) || !free_cell(g, x, ny))) continue;
                // The step costs the mean of the two cells, rounded down: 1000 and 1501 give 1250.
                // The rounding has to agree with the grid search, because main compares the totals
                // exactly.
                int avg = (n_astar_grid_get_cost(g, x, y, 0) + n_astar_grid_get_cost(g, nx, ny, 0)) / 2;
                // Multiplying before dividing keeps the precision: 1250 * 1414 / 1000 is 1767. The
                // largest product here, 3000 * 1414, fits easily in an int.
                int w = diag ? avg * 1414 / 1000 : avg;
                // The graph is directed, so this adds one way only; the opposite edge is added
                // when the loops reach the neighbour.
                boost::add_edge(static_cast<Vertex>(x + y * g->width), static_cast<Vertex>(nx + ny * g->width), w, gr);
            }
        }
}

// Turns a vertex index back into a cell before asking for the estimate: with width 256, vertex 515
// is (3, 2). The width must be the one graph_of numbered the vertices with.
struct Estimate : boost::astar_heuristic<Graph, int> {
    int width, gx, gy;
    Estimate(int w, int x, int y) : width(w), gx(x), gy(y) {}
    int operator()(Vertex v) const {
        return n_astar_heuristic(static_cast<int>(v) % width, static_cast<int>(v) / width, 0, gx, gy, 0,
                                 ASTAR_HEURISTIC_CHEBYSHEV);
    }
};

// Boost's search has no return value for stopping early, so an exception thrown from the visitor
// ends it. It carries nothing, as the result is already in the distance vector.
struct GoalFound {};
struct StopAtGoal : boost::default_astar_visitor {
    Vertex goal;
    explicit StopAtGoal(Vertex g) : goal(g) {}
    // Called when a vertex is taken off the queue for expansion, not when it is first discovered.
    // Stopping at discovery could return a cost that a cheaper route would still have lowered.
    void examine_vertex(Vertex v, const Graph &) const {
        if (v == goal) throw GoalFound();
    }
};

// The caller supplies dist and pred, each with one entry per vertex, so a timed loop does not
// allocate them again. They can be reused between calls because astar_search initialises the entry
// of every vertex before it starts.
int boost_cost(const Case &c, std::vector<int> &dist, std::vector<Vertex> &pred) {
    const Vertex s = static_cast<Vertex>(c.sx + c.sy * N), t = static_cast<Vertex>(c.gx + c.gy * N);
    try {
        boost::astar_search(c.graph, s, Estimate(N, c.gx, c.gy),
                            boost::predecessor_map(boost::make_iterator_property_map(pred.begin(), boost::get(boost::vertex_index, c.graph)))
                                .distance_map(boost::make_iterator_property_map(dist.begin(), boost::get(boost::vertex_index, c.graph)))
                                .visitor(StopAtGoal(t)));
    } catch (const GoalFound &) {
        // The property map writes through iterators into the caller's vector, so the goal's
        // distance is still there after the exception has unwound the search.
        return dist[t];
    }
    // Reached when the queue runs empty without the goal being examined, which means there is no
    // path.
    return -1;
}

// Frees the path as well, so the timed figure includes building and releasing the result. No path
// gives -1, as in boost_cost.
int our_cost(const Case &c) {
    ASTAR_PATH *p = n_astar_find_path(c.grid, c.sx, c.sy, 0, c.gx, c.gy, 0, 1, ASTAR_HEURISTIC_CHEBYSHEV);
    int cost = p ? p->cost : -1;
    n_astar_path_free(p);
    return cost;
}

ASTAR_GRID *open_grid() { return n_astar_grid_new(N, N, 1); }

/* A quarter of the cells blocked at random; the seed is advanced until the
 * corners connect, so the grid is the same on every run. */
ASTAR_GRID *blocked_grid() {
    for (unsigned seed = 1;; seed++) {
        // The standard fixes the output of mt19937 for a given seed, so the same seeds are tried
        // with the same numbers on each run.
        std::mt19937 rng(seed);
        ASTAR_GRID *g = n_astar_grid_new(N, N, 1);
        // One draw per cell in index order. Drawing in another order, or drawing more, would give
        // a different grid and make earlier timings incomparable.
        for (int i = 0; i < N * N; i++)
            if (rng() % 4 == 0) g->walkable[i] = 0;
        // The random pass may have blocked the start or the goal, so both are opened again before
        // the search.
        g->walkable[0] = g->walkable[N * N - 1] = 1;
        ASTAR_PATH *p = n_astar_find_path(g, 0, 0, 0, N - 1, N - 1, 0, 1, ASTAR_HEURISTIC_CHEBYSHEV);
        // Only the existence of a path matters here. The accepted grid passes to the caller; a
        // rejected one is freed before the next seed.
        if (p) {
            n_astar_path_free(p);
            return g;
        }
        n_astar_grid_free(g);
    }
}

/* A perfect maze of one-cell corridors on the even cells (depth-first
 * carving), so the path winds through most of the grid. */
ASTAR_GRID *maze_grid() {
    ASTAR_GRID *g = n_astar_grid_new(N, N, 1);
    // Everything starts as wall, and the carving below opens cells one by one.
    memset(g->walkable, 0, static_cast<size_t>(N) * N);
    std::mt19937 rng(7);
    // Maze cell (cx, cy) lies at grid cell (2cx, 2cy). With 128 cells a side the last one is at
    // 254, so row and column 255 stay blocked.
    const int cells = N / 2;
    std::vector<char> seen(static_cast<size_t>(cells) * cells, 0);
    std::vector<std::pair<int, int>> stack{{0, 0}};
    seen[0] = 1;
    g->walkable[0] = 1;
    while (!stack.empty()) {
        // The pair is copied, not referenced, because the push_back below may move the stack's
        // storage.
        auto [cx, cy] = stack.back();
        int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        // How std::shuffle uses the generator is left to the standard library, so the maze can
        // differ between library implementations even with a fixed seed.
        std::shuffle(std::begin(dirs), std::end(dirs), rng);
        bool moved = false;
        for (auto &d : dirs) {
            int nx = cx + d[0], ny = cy + d[1];
            // The range tests come first, so seen is not indexed outside the maze.
            if (nx < 0 || ny < 0 || nx >= cells || ny >= cells || seen[nx + ny * cells]) continue;
            seen[nx + ny * cells] = 1;
            // Opens the wall between the two cells, then the next line opens the new cell. Going
            // east from (3,5) opens grid cells (7,10) and (8,10).
            g->walkable[(2 * cx + d[0]) + (2 * cy + d[1]) * N] = 1;
            g->walkable[2 * nx + 2 * ny * N] = 1;
            stack.push_back({nx, ny});
            moved = true;
            // Goes deeper at once after one carve. The current cell stays on the stack and its
            // other neighbours are tried when the walk returns to it.
            break;
        }
        // A dead end steps back. Each cell is pushed once and popped once, so the loop ends, and
        // since a cell is joined only when unseen, no loops arise.
        if (!moved) stack.pop_back();
    }
    return g;
}

ASTAR_GRID *cost_grid() {
    std::mt19937 rng(11);
    ASTAR_GRID *g = n_astar_grid_new(N, N, 1);
    // The remainder is 0 to 2000, which gives costs of 1000 to 3000 inclusive.
    for (int i = 0; i < N * N; i++) g->cost[i] = 1000 + static_cast<int>(rng() % 2001);
    return g;
}

/* An open map of side x side chunks for the pathfinding requests. */
GameMap *bench_map(int side) {
    // The zero fill is what makes the map plain: apart from the fields set here, all chunk data
    // stays zero.
    GameMap *gm = static_cast<GameMap *>(calloc(1, sizeof(GameMap)));
    strcpy(gm->meta.id, "bench");
    gm->meta.chunk_grid_w = gm->meta.chunk_grid_h = side;
    gm->chunks = static_cast<Chunk **>(calloc(static_cast<size_t>(side * side), sizeof(Chunk *)));
    for (int i = 0; i < side * side; i++) {
        gm->chunks[i] = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
        // Chunks are stored row by row: on a side of 4, index 6 is chunk (2, 1).
        gm->chunks[i]->cx = i % side;
        gm->chunks[i]->cy = i / side;
        gm->chunks[i]->loaded = 1;
    }
    return gm;
}

// Call after pathfind_free, as main does, because pathfind_init was given this pointer.
void free_map(GameMap *gm) {
    for (int i = 0; i < gm->meta.chunk_grid_w * gm->meta.chunk_grid_h; i++) free(gm->chunks[i]);
    free(gm->chunks);
    free(gm);
}

}  // namespace

int main(int argc, char **argv) {
    /* Filled in place: a Graph is built once and never copied. */
    static std::vector<Case> cases(4);
    const struct {
        const char *name;
        ASTAR_GRID *(*make)();
        int far;
    } grids[4] = {{"open", open_grid, N - 1},
                  {"blocked25", blocked_grid, N - 1},
                  /* The maze's corridors lie on even cells: its far corner is (254, 254). */
                  {"maze", maze_grid, N - 2},
                  {"costs", cost_grid, N - 1}};
    for (size_t i = 0; i < cases.size(); i++) {
        Case &c = cases[i];
        c.name = grids[i].name;
        c.grid = grids[i].make();
        c.sx = c.sy = 0;
        c.gx = c.gy = grids[i].far;
        graph_of(c.grid, c.graph);
        std::vector<int> dist(static_cast<size_t>(N) * N);
        std::vector<Vertex> pred(static_cast<size_t>(N) * N);
        int ours = our_cost(c), theirs = boost_cost(c, dist, pred);
        // The first test catches the case where neither search finds a path: both return -1, and
        // comparing them alone would pass.
        if (ours < 0 || ours != theirs) {
            fprintf(stderr, "%s: path costs differ (ours %d, Boost.Graph %d)\n", c.name.c_str(), ours, theirs);
            abort();
        }
        printf("%s: path cost %d\n", c.name.c_str(), ours);
    }

    for (size_t i = 0; i < cases.size(); i++) {
        // The lambda runs later, inside RunSpecifiedBenchmarks. It captures only the index, which
        // works because cases is static and is not resized.
        benchmark::RegisterBenchmark(("n_astar_find_path/" + cases[i].name).c_str(), [i](benchmark::State &st) {
            for (auto _ : st) benchmark::DoNotOptimize(our_cost(cases[i]));
        })->MinTime(MIN_TIME);
        benchmark::RegisterBenchmark(("boost_astar_search/" + cases[i].name).c_str(), [i](benchmark::State &st) {
            std::vector<int> dist(static_cast<size_t>(N) * N);
            std::vector<Vertex> pred(static_cast<size_t>(N) * N);
            for (auto _ : st) benchmark::DoNotOptimize(boost_cost(cases[i], dist, pred));
        })->MinTime(MIN_TIME);
    }

    // With a virtual clock the miss benchmark can outdate the cache entry without waiting, and the
    // hit benchmark, which does not advance it, keeps its entry fresh.
    server_time_init_virtual(0.0);
    static GameMap *gm = bench_map(4);
    static GameMap *wide = bench_map(8);
    if (!pathfind_init("bench", gm) || !pathfind_init("wide", wide)) return 1;
    benchmark::RegisterBenchmark("pathfind_find_path/miss", [](benchmark::State &st) {
        // The straight diagonal from (0,0) to (127,127) has 128 tiles, so 256 nodes leave ample
        // room.
        PathNode out[256];
        for (auto _ : st) {
            server_time_virtual_advance(1.0); /* past the cache's half second */
            benchmark::DoNotOptimize(pathfind_find_path("bench", 0, 0, 127, 127, out, 256));
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("pathfind_find_path/hit", [](benchmark::State &st) {
        PathNode out[256];
        // Fills the cache before timing starts, so the loop measures repeats of a known request.
        pathfind_find_path("bench", 0, 0, 127, 127, out, 256);
        for (auto _ : st) benchmark::DoNotOptimize(pathfind_find_path("bench", 0, 0, 127, 127, out, 256));
    })->MinTime(MIN_TIME);

    /* The z-search at the default margin: its box, and so its working set,
     * is the endpoints' span plus 128 tiles each way, clipped to the map. */
    static long working_set[2] = {0, 0};
    benchmark::RegisterBenchmark("pathfind_find_path_z/4x4 chunks", [](benchmark::State &st) {
        PathNode out[256];
        for (auto _ : st) benchmark::DoNotOptimize(pathfind_find_path_z("bench", 0, 0, 0, 127, 127, 0, out, 256));
        // Read after the loop, outside the timing. The array is static so that a lambda without
        // captures can reach it and main can print it.
        working_set[0] = pathfind_last_working_set();
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("pathfind_find_path_z/8x8 chunks", [](benchmark::State &st) {
        PathNode out[256];
        // The endpoints sit inside the map, so the margin shows: the box is clipped to 0 on the
        // near sides and reaches x = 248 and y = 238 on the far ones.
        for (auto _ : st) benchmark::DoNotOptimize(pathfind_find_path_z("wide", 100, 100, 0, 120, 110, 0, out, 256));
        working_set[1] = pathfind_last_working_set();
    })->MinTime(MIN_TIME);

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    printf("\nSearches per second, corner to corner on 256 x 256 (ratio = ours / Boost.Graph time)\n");
    for (const Case &c : cases) {
        // These names must repeat the registered ones exactly. The rates below are printed only
        // for positive times, which also avoids a division by zero.
        double ours = rep.seconds("n_astar_find_path/" + c.name), theirs = rep.seconds("boost_astar_search/" + c.name);
        if (ours > 0 && theirs > 0)
            printf("  %-10s ours %9.1f/s  Boost.Graph %9.1f/s\n", c.name.c_str(), 1.0 / ours, 1.0 / theirs);
        bench::print_ratio(c.name + ": n_astar_find_path / astar_search", ours, theirs, bench::MS, 48);
    }
    double miss = rep.seconds("pathfind_find_path/miss"), hit = rep.seconds("pathfind_find_path/hit");
    if (miss > 0 && hit > 0)
        printf("  pathfind_find_path 128 x 128 tiles: miss %.1f/s, hit %.0f/s\n", 1.0 / miss, 1.0 / hit);

    // The counts stay 0 if the z-search benchmarks did not run in this session.
    printf("  z-search working set at margin %d: %ld nodes (%zu bytes) on 4 x 4 chunks corner to corner, "
           "%ld nodes (%zu bytes) on 8 x 8 chunks from (100,100) to (120,110)\n",
           PATHFIND_DEFAULT_MARGIN, working_set[0], static_cast<size_t>(working_set[0]) * sizeof(PFNode), working_set[1],
           static_cast<size_t>(working_set[1]) * sizeof(PFNode));

    pathfind_free();
    free_map(gm);
    free_map(wide);
    for (Case &c : cases) n_astar_grid_free(c.grid);
    return 0;
}
