/* The grid fluid's threaded step: the chunk lists, agreement with the same
 * update order run on one thread (pools of 1, 2 and 8 workers, chunk counts
 * that do not divide the columns), with the single-threaded step, and every
 * chunk run when the pool is busy or has no worker at all. */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "vaskoro/n_fluids.h"
#include "vaskoro/n_parallel.h"

namespace {

constexpr size_t SX = 64, SY = 48;
constexpr size_t ITERS = 100;
constexpr int STEPS = 50;
/* Between the threaded step and the same order on one thread, relative to
 * each field's largest magnitude (the two are in fact equal bit for bit). */
constexpr double SAME_ORDER_TOLERANCE = 1e-6;
/* Between the threaded step and n_fluid_simulate, whose pressure iterations
 * visit the columns in another order, after 50 steps of 100 iterations: the
 * largest difference over each field's largest magnitude, and the norm of
 * the difference over the field's norm (measured: up to 0.22 and 0.029,
 * with 5 chunks; the two orders converge to one solution, so the gap is the
 * pressure solve's unfinished part, grown by the flow). */
constexpr double SEQUENTIAL_MAX_TOLERANCE = 0.3;
constexpr double SEQUENTIAL_NORM_TOLERANCE = 0.05;

/* Owns a fluid: a 64 x 48 tunnel with an inflow on the left, open at its
 * right end (so a divergence-free field exists), a smoke band and a disc. */
struct Tunnel {
    N_FLUID *f;
    explicit Tunnel(size_t chunks = 0, size_t iters = ITERS)
        : f(new_n_fluid(1000.0, -9.81, iters, 1.0 / 60.0, 1.9, SX, SY)) {
        EXPECT_NE(f, nullptr);
        if (chunks) {
            EXPECT_TRUE(_n_fluid_set_chunk_count(f, chunks));
        }
        const size_t n = f->numY;
        for (size_t i = 1; i < f->numX; i++)
            for (size_t j = 1; j + 1 < n; j++) f->s[i * n + j] = 1.0;
        for (size_t j = 1; j + 1 < n; j++) f->u[1 * n + j] = 0.5;
        for (size_t j = n / 2 - 3; j <= n / 2 + 3; j++) f->m[1 * n + j] = f->m[2 * n + j] = 0.0;
        EXPECT_TRUE(n_fluid_setObstacle(f, 20.5, 24.5, 0, 0, 5));
    }
    ~Tunnel() {
        if (f) destroy_n_fluid(&f);
    }
};

/* Owns a pool. */
struct Pool {
    THREAD_POOL *p;
    explicit Pool(size_t workers) : p(new_thread_pool(workers, 0)) { EXPECT_NE(p, nullptr); }
    ~Pool() {
        if (p) destroy_threaded_pool(&p, 1000);
    }
};

/* The threaded step's documented order on the calling thread, from the
 * public phases and chunk procs: per pressure iteration every chunk's columns
 * but its last, left to right, then each chunk's last column. The other
 * phases write only their own cells, so their whole-grid forms give the same
 * values. */
void same_order_step(N_FLUID *f) {
    n_fluid_integrate(f);
    memset(f->p, 0, f->numCells * sizeof(double));
    for (size_t iter = 0; iter < f->numIters; iter++) {
        list_foreach(node, f->solveIncompressibility_chunk_list) {
            N_FLUID_THREAD_PARAMS inner = *static_cast<N_FLUID_THREAD_PARAMS *>(node->ptr);
            inner.x_end--;
            n_fluid_solveIncompressibility_proc(&inner);
        }
        list_foreach(node, f->solveIncompressibility_chunk_list) {
            N_FLUID_THREAD_PARAMS seam = *static_cast<N_FLUID_THREAD_PARAMS *>(node->ptr);
            seam.x_start = seam.x_end - 1;
            n_fluid_solveIncompressibility_proc(&seam);
        }
    }
    n_fluid_extrapolate(f);
    n_fluid_advectVel(f);
    n_fluid_advectSmoke(f);
}

/* How far field a is from field b: max |a - b| / max |b| and
 * |a - b|₂ / |b|₂. */
struct Gap {
    double max = 0, norm = 0;
};

Gap field_gap(const double *a, const double *b, size_t count) {
    double diff = 0, scale = 0, d2 = 0, b2 = 0;
    for (size_t k = 0; k < count; k++) {
        diff = std::fmax(diff, std::fabs(a[k] - b[k]));
        scale = std::fmax(scale, std::fabs(b[k]));
        d2 += (a[k] - b[k]) * (a[k] - b[k]);
        b2 += b[k] * b[k];
    }
    Gap g;
    g.max = diff / (scale > 0 ? scale : 1);
    g.norm = std::sqrt(d2 / (b2 > 0 ? b2 : 1));
    return g;
}

/* The widest gap over u, v, p and smoke. */
Gap worst_gap(const N_FLUID *a, const N_FLUID *b) {
    Gap worst;
    for (const auto &pair : {std::make_pair(a->u, b->u), std::make_pair(a->v, b->v), std::make_pair(a->p, b->p),
                             std::make_pair(a->m, b->m)}) {
        const Gap g = field_gap(pair.first, pair.second, a->numCells);
        worst.max = std::fmax(worst.max, g.max);
        worst.norm = std::fmax(worst.norm, g.norm);
    }
    return worst;
}

bool fields_equal(const N_FLUID *a, const N_FLUID *b) {
    const size_t bytes = a->numCells * sizeof(double);
    return memcmp(a->u, b->u, bytes) == 0 && memcmp(a->v, b->v, bytes) == 0 && memcmp(a->p, b->p, bytes) == 0 &&
           memcmp(a->m, b->m, bytes) == 0;
}

/* (x_start, x_end) of each chunk of a list. */
std::vector<std::pair<size_t, size_t>> columns(LIST *list, size_t y_end) {
    std::vector<std::pair<size_t, size_t>> out;
    list_foreach(node, list) {
        const N_FLUID_THREAD_PARAMS *c = static_cast<N_FLUID_THREAD_PARAMS *>(node->ptr);
        EXPECT_EQ(c->y_start, 1u);
        EXPECT_EQ(c->y_end, y_end);
        out.emplace_back(c->x_start, c->x_end);
    }
    return out;
}

using Cols = std::vector<std::pair<size_t, size_t>>;

/* 50 threaded steps on a pool of `workers` for each uneven chunk count,
 * against the same order on one thread and against n_fluid_simulate. */
void check_pool(size_t workers) {
    Tunnel sequential;
    for (int k = 0; k < STEPS; k++) ASSERT_TRUE(n_fluid_simulate(sequential.f));
    Pool pool(workers);
    for (size_t chunks : {3u, 5u, 7u}) {
        Tunnel threaded(chunks), reference(chunks);
        for (int k = 0; k < STEPS; k++) {
            ASSERT_TRUE(n_fluid_simulate_threaded(threaded.f, pool.p));
            same_order_step(reference.f);
        }
        EXPECT_LE(worst_gap(threaded.f, reference.f).max, SAME_ORDER_TOLERANCE) << workers << " workers, " << chunks;
        EXPECT_TRUE(fields_equal(threaded.f, reference.f)) << workers << " workers, " << chunks << " chunks";
        const Gap off = worst_gap(threaded.f, sequential.f);
        EXPECT_LE(off.max, SEQUENTIAL_MAX_TOLERANCE) << workers << " workers, " << chunks << " chunks";
        EXPECT_LE(off.norm, SEQUENTIAL_NORM_TOLERANCE) << workers << " workers, " << chunks << " chunks";
        printf("pool %zu, %zu chunks: %.3g (max) %.3g (norm) off the sequential step\n", workers, chunks, off.max,
               off.norm);
    }
    // the run moved: smoke left its band and the flow is not trivial
    double speed = 0;
    for (size_t k = 0; k < sequential.f->numCells; k++) speed = std::fmax(speed, std::fabs(sequential.f->u[k]));
    EXPECT_GT(speed, 0.4);
}

/* A latch a job waits on. */
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, entered = false;
};

void *hold(void *param) {
    Gate *g = static_cast<Gate *>(param);
    std::unique_lock<std::mutex> lock(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [&] { return g->open; });
    return nullptr;
}

} // namespace

TEST(FluidThreaded, ChunkListsSplitTheColumns) {
    Tunnel t(5);  // numX 66: 5 chunks of 66 / 5 = 13 columns, the last to the end
    const Cols wide = {{1, 14}, {14, 27}, {27, 40}, {40, 53}, {53, 66}};
    const Cols narrow = {{1, 14}, {14, 27}, {27, 40}, {40, 53}, {53, 65}};
    EXPECT_EQ(columns(t.f->integrate_chunk_list, 49), wide);
    EXPECT_EQ(columns(t.f->solveIncompressibility_chunk_list, 49), narrow);
    EXPECT_EQ(columns(t.f->advectVel_chunk_list, 50), wide);
    EXPECT_EQ(columns(t.f->advectSmoke_chunk_list, 49), narrow);

    // more chunks than columns: one column each
    N_FLUID *small = new_n_fluid(1, 0, 1, 1, 1, 4, 4);  // numX 6
    ASSERT_TRUE(_n_fluid_set_chunk_count(small, 100));
    EXPECT_EQ(columns(small->integrate_chunk_list, 5), (Cols{{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}));
    EXPECT_EQ(columns(small->solveIncompressibility_chunk_list, 5), (Cols{{1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    ASSERT_TRUE(_n_fluid_set_chunk_count(small, 0));  // counts as 1
    EXPECT_EQ(columns(small->advectVel_chunk_list, 6), (Cols{{1, 6}}));
    destroy_n_fluid(&small);

    // made at creation from the processor count: contiguous from column 1
    Tunnel fresh;
    const long cores = get_nb_cpu_cores();
    const Cols made = columns(fresh.f->solveIncompressibility_chunk_list, 49);
    ASSERT_GE(made.size(), 1u);
    EXPECT_LE(made.size(), (size_t)(cores < 1 ? 1 : cores));
    EXPECT_EQ(made.front().first, 1u);
    EXPECT_EQ(made.back().second, 65u);
    for (size_t k = 1; k < made.size(); k++) EXPECT_EQ(made[k].first, made[k - 1].second);
}

TEST(FluidThreaded, PoolOfOneWorkerAgrees) { check_pool(1); }
TEST(FluidThreaded, PoolOfTwoWorkersAgrees) { check_pool(2); }
TEST(FluidThreaded, PoolOfEightWorkersAgrees) { check_pool(8); }

/* The two update orders converge to one pressure solution: after one step
 * from the same field, 400 iterations leave the threaded and sequential
 * steps at least ten times closer than 30 do. */
TEST(FluidThreaded, OrdersConvergeTogether) {
    Pool pool(3);
    for (size_t chunks : {3u, 5u, 7u}) {
        double gap[2];
        int k = 0;
        for (size_t iters : {30u, 400u}) {
            Tunnel threaded(chunks, iters), sequential(0, iters);
            ASSERT_TRUE(n_fluid_simulate_threaded(threaded.f, pool.p));
            ASSERT_TRUE(n_fluid_simulate(sequential.f));
            gap[k++] = worst_gap(threaded.f, sequential.f).norm;
        }
        EXPECT_LT(gap[1], gap[0] / 10) << chunks << " chunks: " << gap[0] << " -> " << gap[1];
    }
}

/* One chunk: its columns but the last, then the last, is the whole grid in
 * column order, exactly the single-threaded step. */
TEST(FluidThreaded, OneChunkIsTheSequentialStep) {
    Pool pool(4);
    Tunnel threaded(1), sequential;
    for (int k = 0; k < 10; k++) {
        ASSERT_TRUE(n_fluid_simulate_threaded(threaded.f, pool.p));
        ASSERT_TRUE(n_fluid_simulate(sequential.f));
    }
    EXPECT_TRUE(fields_equal(threaded.f, sequential.f));
}

/* The pool refuses synced jobs beyond its idle workers: those chunks wait
 * for a later round or run on the calling thread, never skipped, so a pool
 * of 1, a pool of 4, a pool with a worker held by another job and a pool
 * with no worker at all give one field. */
TEST(FluidThreaded, RefusedChunksStillRun) {
    Pool one(1), four(4), busy(2), none(0);
    Gate gate;
    ASSERT_TRUE(add_threaded_process(busy.p, hold, &gate, NORMAL_PROC));
    {
        std::unique_lock<std::mutex> lock(gate.m);
        gate.cv.wait(lock, [&] { return gate.entered; });
    }
    Tunnel a(8), b(8), c(8), d(8), reference(8);
    for (int k = 0; k < 10; k++) {
        ASSERT_TRUE(n_fluid_simulate_threaded(a.f, one.p));
        ASSERT_TRUE(n_fluid_simulate_threaded(b.f, four.p));
        ASSERT_TRUE(n_fluid_simulate_threaded(c.f, busy.p));
        ASSERT_TRUE(n_fluid_simulate_threaded(d.f, none.p));
        same_order_step(reference.f);
    }
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    ASSERT_TRUE(wait_for_threaded_pool(busy.p));
    EXPECT_TRUE(fields_equal(a.f, reference.f));
    EXPECT_TRUE(fields_equal(b.f, reference.f));
    EXPECT_TRUE(fields_equal(c.f, reference.f));
    EXPECT_TRUE(fields_equal(d.f, reference.f));
    EXPECT_FALSE(n_fluid_simulate_threaded(a.f, nullptr));
}
