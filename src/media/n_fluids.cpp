/* The grid fluid: creation with overflow-checked sizes, the four phases as
 * chunk procs that both the single-threaded and the threaded step run, the
 * sampler, obstacles, the colour map and the drawing (see n_fluids.h).
 * Compiled without fused multiply-adds, so a step gives the same bits on
 * every build and the threaded step can be checked against a sequential
 * run of the same order. */
#include "vaskoro/n_fluids.h"

#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <utility>
#include <vector>

#include "vaskoro/n_common.h"
#include "vaskoro/n_parallel.h"

namespace {

/* Strictly inside the zero band of the tolerances. */
inline bool _is_zero(const N_FLUID *f, double value) {
    return value > f->negative_float_tolerance && value < f->positive_float_tolerance;
}
inline bool _is_fluid(const N_FLUID *f, double s) { return !_is_zero(f, s); }

/* x clamped to [lo, hi]; a NaN lands on lo, so an unstable step still
 * samples inside the grid. */
inline double _clamp(double x, double lo, double hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

/* floor(x) as an index in [0, last]: NaN and negatives give 0. */
inline size_t _index(double x, size_t last) {
    const double fx = std::floor(x);
    if (!(fx > 0)) return 0;
    return fx >= (double)last ? last : (size_t)fx;
}

/* A chunk's range cut to what a phase may touch, so a caller's chunk can
 * never index outside the arrays. False when nothing is left. */
bool _chunk_range(const N_FLUID_THREAD_PARAMS *c, size_t x_end, size_t y_end, size_t *x0, size_t *x1, size_t *y0,
                  size_t *y1) {
    *x0 = c->x_start < 1 ? 1 : c->x_start;
    *x1 = c->x_end > x_end ? x_end : c->x_end;
    *y0 = c->y_start < 1 ? 1 : c->y_start;
    *y1 = c->y_end > y_end ? y_end : c->y_end;
    return *x0 < *x1 && *y0 < *y1;
}

/* The whole-grid chunk of a phase ending at x_end, y_end (exclusive). */
N_FLUID_THREAD_PARAMS _whole(N_FLUID *f, size_t x_end, size_t y_end) {
    N_FLUID_THREAD_PARAMS c;
    c.ptr = f;
    c.x_start = 1;
    c.x_end = x_end;
    c.y_start = 1;
    c.y_end = y_end;
    return c;
}

/* Column ends (exclusive) of each phase; rows end at numY - 1 except for
 * the velocity advection, which runs to numY. The pressure solve and the
 * smoke advection read column i + 1, so they stop one column earlier. */
inline size_t _integrate_x_end(const N_FLUID *f) { return f->numX; }
inline size_t _pressure_x_end(const N_FLUID *f) { return f->numX - 1; }
inline size_t _advect_vel_x_end(const N_FLUID *f) { return f->numX; }
inline size_t _advect_smoke_x_end(const N_FLUID *f) { return f->numX - 1; }

/* Fills `list` with at most nb_chunks chunks of numX / nb_chunks columns (1
 * when numX is smaller) from column 1, the last one reaching x_end. */
bool _build_chunks(LIST *list, N_FLUID *f, size_t nb_chunks, size_t x_end, size_t y_end) {
    const size_t step = f->numX < nb_chunks ? 1 : f->numX / nb_chunks;
    N_FLUID_THREAD_PARAMS *last = NULL;
    for (size_t x = 1, count = 0; count < nb_chunks && x < x_end; x += step, count++) {
        N_FLUID_THREAD_PARAMS *chunk = NULL;
        Malloc(chunk, N_FLUID_THREAD_PARAMS, 1);
        if (!chunk) return false;
        *chunk = _whole(f, x + step < x_end ? x + step : x_end, y_end);
        chunk->x_start = x;
        if (!list_push(list, chunk, free)) {
            n_log(LOG_ERR, "could not list a fluid chunk");
            free(chunk);
            return false;
        }
        last = chunk;
    }
    if (last) last->x_end = x_end;
    return true;
}

void _destroy_lists(N_FLUID *f) {
    if (f->integrate_chunk_list) list_destroy(&f->integrate_chunk_list);
    if (f->solveIncompressibility_chunk_list) list_destroy(&f->solveIncompressibility_chunk_list);
    if (f->advectVel_chunk_list) list_destroy(&f->advectVel_chunk_list);
    if (f->advectSmoke_chunk_list) list_destroy(&f->advectSmoke_chunk_list);
}

/* The four lists for nb_chunks chunks into `made`; false (made freed) on an
 * allocation failure. */
bool _make_lists(N_FLUID *f, size_t nb_chunks, N_FLUID *made) {
    made->integrate_chunk_list = new_generic_list(UNLIMITED_LIST_ITEMS);
    made->solveIncompressibility_chunk_list = new_generic_list(UNLIMITED_LIST_ITEMS);
    made->advectVel_chunk_list = new_generic_list(UNLIMITED_LIST_ITEMS);
    made->advectSmoke_chunk_list = new_generic_list(UNLIMITED_LIST_ITEMS);
    const bool ok = made->integrate_chunk_list && made->solveIncompressibility_chunk_list &&
                    made->advectVel_chunk_list && made->advectSmoke_chunk_list &&
                    _build_chunks(made->integrate_chunk_list, f, nb_chunks, _integrate_x_end(f), f->numY - 1) &&
                    _build_chunks(made->solveIncompressibility_chunk_list, f, nb_chunks, _pressure_x_end(f),
                                  f->numY - 1) &&
                    _build_chunks(made->advectVel_chunk_list, f, nb_chunks, _advect_vel_x_end(f), f->numY) &&
                    _build_chunks(made->advectSmoke_chunk_list, f, nb_chunks, _advect_smoke_x_end(f), f->numY - 1);
    if (!ok) {
        n_log(LOG_ERR, "could not make the fluid's %zu chunk lists", nb_chunks);
        _destroy_lists(made);
    }
    return ok;
}

void _free_arrays(N_FLUID *f) {
    free(f->u);
    free(f->newU);
    free(f->v);
    free(f->newV);
    free(f->p);
    free(f->s);
    free(f->m);
    free(f->newM);
}

/* Runs `count` chunks on the pool in rounds: each round hands chunks over
 * as synced jobs until the pool refuses one (FALSE: no idle worker left),
 * runs that one on the calling thread meanwhile, then waits for the round
 * and lets the pool recount its workers. A pool smaller than the chunk list
 * thus works through it in turns with the caller, and no chunk is ever
 * skipped. The chunks of one call never share a face, so where and when each
 * runs does not change the result. Returns false when the pool could not be
 * started or awaited (logged). */
bool _run_chunks(THREAD_POOL *pool, N_FLUID_THREAD_PARAMS *chunks, size_t count, void *(*proc)(void *)) {
    bool ok = true;
    size_t next = 0;
    while (next < count) {
        size_t batch = 0;
        N_FLUID_THREAD_PARAMS *own = NULL;
        while (next < count && !own) {
            /* NO_QUEUE: a refusal is an expected answer here, not an error */
            if (add_threaded_process(pool, proc, &chunks[next], SYNCED_PROC | NO_QUEUE))
                batch++;
            else
                own = &chunks[next];
            next++;
        }
        if (batch > 0 && !start_threaded_pool(pool)) {
            n_log(LOG_ERR, "could not start the fluid's chunks on pool %p", (void *)pool);
            ok = false;
        }
        if (own) proc(own);
        if (batch > 0) {
            ok = wait_for_synced_threaded_pool(pool) == TRUE && ok;
            refresh_thread_pool(pool);
        }
    }
    return ok;
}

/* The chunks of a list, copied. */
std::vector<N_FLUID_THREAD_PARAMS> _chunks_of(LIST *list) {
    std::vector<N_FLUID_THREAD_PARAMS> out;
    out.reserve(list->nb_items);
    list_foreach(node, list) out.push_back(*static_cast<N_FLUID_THREAD_PARAMS *>(node->ptr));
    return out;
}

void _copy(double *dst, const double *src, size_t n) { memcpy(dst, src, n * sizeof(double)); }

} // namespace

int n_memset(void *dst, const void *value, size_t size, size_t count) {
    __n_assert(dst, return FALSE);
    __n_assert(value, return FALSE);
    unsigned char *out = static_cast<unsigned char *>(dst);
    for (size_t k = 0; k < count; k++) memcpy(out + k * size, value, size);
    return TRUE;
}

N_FLUID *new_n_fluid(double density, double gravity, size_t numIters, double dt, double overRelaxation, size_t sx,
                     size_t sy) {
    size_t numX = 0, numY = 0, numCells = 0, bytes = 0;
    if (__builtin_add_overflow(sx, (size_t)2, &numX) || __builtin_add_overflow(sy, (size_t)2, &numY) ||
        __builtin_mul_overflow(numX, numY, &numCells) || __builtin_mul_overflow(numCells, sizeof(double), &bytes)) {
        /* a wrapped product would allocate a small block the steps then
         * overrun */
        n_log(LOG_ERR, "( double *)calloc( (%zu + 2) x (%zu + 2) , sizeof( double ) ) size overflow at line %d of %s",
              sx, sy, __LINE__, __FILE__);
        return NULL;
    }
    N_FLUID *f = NULL;
    Malloc(f, N_FLUID, 1);
    if (!f) return NULL;
    f->numX = numX;
    f->numY = numY;
    f->numZ = 1;
    f->numCells = numCells;
    f->numIters = numIters;
    f->density = density;
    f->dt = dt;
    f->h = N_FLUID_CELL_SIZE;
    f->gravity = gravity;
    f->overRelaxation = overRelaxation;
    f->showSmoke = true;
    f->showPaint = false;
    f->showPressure = false;
    f->negative_float_tolerance = N_FLUID_NEGATIVE_TOLERANCE;
    f->positive_float_tolerance = N_FLUID_POSITIVE_TOLERANCE;
    f->fluid_production_percentage = 0.1;
    f->cScale = N_FLUID_DEFAULT_CSCALE;

    double **arrays[] = {&f->u, &f->newU, &f->v, &f->newV, &f->p, &f->s, &f->m, &f->newM};
    for (double **array : arrays) {
        Malloc(*array, double, numCells);
        if (!*array) {
            _free_arrays(f);
            free(f);
            return NULL;
        }
    }
    for (size_t k = 0; k < numCells; k++) f->m[k] = 1.0;

    const long cores = get_nb_cpu_cores();
    if (!_make_lists(f, cores < 1 ? 1 : (size_t)cores, f)) {
        _free_arrays(f);
        free(f);
        return NULL;
    }
    return f;
}

int destroy_n_fluid(N_FLUID **fluid) {
    __n_assert(fluid, return FALSE);
    __n_assert(*fluid, return FALSE);
    _destroy_lists(*fluid);
    _free_arrays(*fluid);
    free(*fluid);
    *fluid = NULL;
    return TRUE;
}

int _n_fluid_set_chunk_count(N_FLUID *fluid, size_t nb_chunks) {
    __n_assert(fluid, return FALSE);
    N_FLUID made = {};
    if (!_make_lists(fluid, nb_chunks ? nb_chunks : 1, &made)) return FALSE;
    _destroy_lists(fluid);
    fluid->integrate_chunk_list = made.integrate_chunk_list;
    fluid->solveIncompressibility_chunk_list = made.solveIncompressibility_chunk_list;
    fluid->advectVel_chunk_list = made.advectVel_chunk_list;
    fluid->advectSmoke_chunk_list = made.advectSmoke_chunk_list;
    return TRUE;
}

void *n_fluid_integrate_proc(void *ptr) {
    __n_assert(ptr, return NULL);
    const N_FLUID_THREAD_PARAMS *c = static_cast<N_FLUID_THREAD_PARAMS *>(ptr);
    N_FLUID *f = c->ptr;
    __n_assert(f, return NULL);
    size_t x0, x1, y0, y1;
    if (!_chunk_range(c, _integrate_x_end(f), f->numY - 1, &x0, &x1, &y0, &y1)) return NULL;
    const size_t n = f->numY;
    for (size_t i = x0; i < x1; i++)
        for (size_t j = y0; j < y1; j++)
            if (_is_fluid(f, f->s[i * n + j]) && _is_fluid(f, f->s[i * n + j - 1])) f->v[i * n + j] += f->gravity * f->dt;
    return NULL;
}

void *n_fluid_solveIncompressibility_proc(void *ptr) {
    __n_assert(ptr, return NULL);
    const N_FLUID_THREAD_PARAMS *c = static_cast<N_FLUID_THREAD_PARAMS *>(ptr);
    N_FLUID *f = c->ptr;
    __n_assert(f, return NULL);
    size_t x0, x1, y0, y1;
    if (!_chunk_range(c, _pressure_x_end(f), f->numY - 1, &x0, &x1, &y0, &y1)) return NULL;
    const size_t n = f->numY;
    const double cp = f->density * f->h / f->dt;
    double *u = f->u, *v = f->v, *s = f->s;
    for (size_t i = x0; i < x1; i++) {
        for (size_t j = y0; j < y1; j++) {
            if (!_is_fluid(f, s[i * n + j])) continue;
            const double s0 = s[(i - 1) * n + j], s1 = s[(i + 1) * n + j];
            const double s2 = s[i * n + j - 1], s3 = s[i * n + j + 1];
            const double sum = s0 + s1 + s2 + s3;
            if (_is_zero(f, sum)) continue;
            const double div = u[(i + 1) * n + j] - u[i * n + j] + v[i * n + j + 1] - v[i * n + j];
            const double q = -div / sum * f->overRelaxation;
            f->p[i * n + j] += cp * q;
            u[i * n + j] -= s0 * q;
            u[(i + 1) * n + j] += s1 * q;
            v[i * n + j] -= s2 * q;
            v[i * n + j + 1] += s3 * q;
        }
    }
    return NULL;
}

double n_fluid_avgU(N_FLUID *fluid, size_t i, size_t j) {
    __n_assert(fluid, return 0);
    /* the Part's formula reads column i + 1 and row j - 1: faces whose
     * neighbours lie outside the grid give 0 instead of reading past it */
    if (j == 0 || j >= fluid->numY || i + 1 >= fluid->numX) return 0;
    const size_t n = fluid->numY;
    const double *u = fluid->u;
    return (u[i * n + j - 1] + u[i * n + j] + u[(i + 1) * n + j - 1] + u[(i + 1) * n + j]) * 0.25;
}

double n_fluid_avgV(N_FLUID *fluid, size_t i, size_t j) {
    __n_assert(fluid, return 0);
    if (i == 0 || i >= fluid->numX || j + 1 >= fluid->numY) return 0;
    const size_t n = fluid->numY;
    const double *v = fluid->v;
    return (v[(i - 1) * n + j] + v[i * n + j] + v[(i - 1) * n + j + 1] + v[i * n + j + 1]) * 0.25;
}

double n_fluid_sampleField(N_FLUID *fluid, double x, double y, uint32_t field) {
    __n_assert(fluid, return 0);
    const double h = fluid->h, half = 0.5 * h;
    const size_t n = fluid->numY;
    double dx, dy;
    const double *f;
    switch (field) {
        case N_FLUID_U_FIELD:
            f = fluid->u;
            dx = 0;
            dy = half;
            break;
        case N_FLUID_V_FIELD:
            f = fluid->v;
            dx = half;
            dy = 0;
            break;
        case N_FLUID_S_FIELD:
            f = fluid->m;
            dx = half;
            dy = half;
            break;
        default:
            return 0;
    }
    x = _clamp(x, h, (double)fluid->numX * h) - dx;
    y = _clamp(y, h, (double)fluid->numY * h) - dy;
    const size_t x0 = _index(x / h, fluid->numX - 1);
    const double tx = (x - (double)x0 * h) / h;
    const size_t x1 = x0 + 1 < fluid->numX ? x0 + 1 : fluid->numX - 1;
    const size_t y0 = _index(y / h, fluid->numY - 1);
    const double ty = (y - (double)y0 * h) / h;
    const size_t y1 = y0 + 1 < fluid->numY ? y0 + 1 : fluid->numY - 1;
    const double sx = 1.0 - tx, sy = 1.0 - ty;
    return sx * sy * f[x0 * n + y0] + tx * sy * f[x1 * n + y0] + tx * ty * f[x1 * n + y1] + sx * ty * f[x0 * n + y1];
}

void *n_fluid_advectVel_proc(void *ptr) {
    __n_assert(ptr, return NULL);
    const N_FLUID_THREAD_PARAMS *c = static_cast<N_FLUID_THREAD_PARAMS *>(ptr);
    N_FLUID *f = c->ptr;
    __n_assert(f, return NULL);
    size_t x0, x1, y0, y1;
    if (!_chunk_range(c, _advect_vel_x_end(f), f->numY, &x0, &x1, &y0, &y1)) return NULL;
    const size_t n = f->numY;
    const double h = f->h, half = 0.5 * h, dt = f->dt;
    for (size_t i = x0; i < x1; i++) {
        for (size_t j = y0; j < y1; j++) {
            if (!_is_fluid(f, f->s[i * n + j])) continue;
            if (_is_fluid(f, f->s[(i - 1) * n + j]) && j < n - 1) {
                const double x = (double)i * h - dt * f->u[i * n + j];
                const double y = (double)j * h + half - dt * n_fluid_avgV(f, i, j);
                f->newU[i * n + j] = n_fluid_sampleField(f, x, y, N_FLUID_U_FIELD);
            }
            if (_is_fluid(f, f->s[i * n + j - 1]) && i < f->numX - 1) {
                const double x = (double)i * h + half - dt * n_fluid_avgU(f, i, j);
                const double y = (double)j * h - dt * f->v[i * n + j];
                f->newV[i * n + j] = n_fluid_sampleField(f, x, y, N_FLUID_V_FIELD);
            }
        }
    }
    return NULL;
}

void *n_fluid_advectSmoke_proc(void *ptr) {
    __n_assert(ptr, return NULL);
    const N_FLUID_THREAD_PARAMS *c = static_cast<N_FLUID_THREAD_PARAMS *>(ptr);
    N_FLUID *f = c->ptr;
    __n_assert(f, return NULL);
    size_t x0, x1, y0, y1;
    if (!_chunk_range(c, _advect_smoke_x_end(f), f->numY - 1, &x0, &x1, &y0, &y1)) return NULL;
    const size_t n = f->numY;
    const double h = f->h, half = 0.5 * h, dt = f->dt;
    for (size_t i = x0; i < x1; i++) {
        for (size_t j = y0; j < y1; j++) {
            if (!_is_fluid(f, f->s[i * n + j])) continue;
            const double uc = (f->u[i * n + j] + f->u[(i + 1) * n + j]) * 0.5;
            const double vc = (f->v[i * n + j] + f->v[i * n + j + 1]) * 0.5;
            const double x = (double)i * h + half - dt * uc;
            const double y = (double)j * h + half - dt * vc;
            f->newM[i * n + j] = n_fluid_sampleField(f, x, y, N_FLUID_S_FIELD);
        }
    }
    return NULL;
}

int n_fluid_integrate(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    N_FLUID_THREAD_PARAMS whole = _whole(fluid, _integrate_x_end(fluid), fluid->numY - 1);
    n_fluid_integrate_proc(&whole);
    return TRUE;
}

int n_fluid_solveIncompressibility(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    memset(fluid->p, 0, fluid->numCells * sizeof(double));
    N_FLUID_THREAD_PARAMS whole = _whole(fluid, _pressure_x_end(fluid), fluid->numY - 1);
    for (size_t iter = 0; iter < fluid->numIters; iter++) n_fluid_solveIncompressibility_proc(&whole);
    return TRUE;
}

int n_fluid_extrapolate(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    const size_t nx = fluid->numX, n = fluid->numY;
    for (size_t i = 0; i < nx; i++) {
        fluid->u[i * n + 0] = fluid->u[i * n + 1];
        fluid->u[i * n + n - 1] = fluid->u[i * n + n - 2];
    }
    for (size_t j = 0; j < n; j++) {
        fluid->v[0 * n + j] = fluid->v[1 * n + j];
        fluid->v[(nx - 1) * n + j] = fluid->v[(nx - 2) * n + j];
    }
    return TRUE;
}

int n_fluid_advectVel(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    _copy(fluid->newU, fluid->u, fluid->numCells);
    _copy(fluid->newV, fluid->v, fluid->numCells);
    N_FLUID_THREAD_PARAMS whole = _whole(fluid, _advect_vel_x_end(fluid), fluid->numY);
    n_fluid_advectVel_proc(&whole);
    std::swap(fluid->u, fluid->newU);
    std::swap(fluid->v, fluid->newV);
    return TRUE;
}

int n_fluid_advectSmoke(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    _copy(fluid->newM, fluid->m, fluid->numCells);
    N_FLUID_THREAD_PARAMS whole = _whole(fluid, _advect_smoke_x_end(fluid), fluid->numY - 1);
    n_fluid_advectSmoke_proc(&whole);
    std::swap(fluid->m, fluid->newM);
    return TRUE;
}

int n_fluid_simulate(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    n_fluid_integrate(fluid);
    n_fluid_solveIncompressibility(fluid);
    n_fluid_extrapolate(fluid);
    n_fluid_advectVel(fluid);
    n_fluid_advectSmoke(fluid);
    return TRUE;
}

int n_fluid_simulate_threaded(N_FLUID *fluid, THREAD_POOL *pool) {
    __n_assert(fluid, return FALSE);
    __n_assert(pool, return FALSE);
    std::vector<N_FLUID_THREAD_PARAMS> chunks = _chunks_of(fluid->integrate_chunk_list);
    bool ok = _run_chunks(pool, chunks.data(), chunks.size(), n_fluid_integrate_proc);

    /* A cell in a chunk's last column also moves the u face of the next
     * chunk's first column. So each pressure iteration runs in two colours:
     * every chunk's columns but its last, all chunks at once (two of them are
     * then always a column apart), then the chunks' last columns ("seams") on
     * the calling thread, left to right. Every worker stays busy in the first
     * colour, and the result does not depend on the pool. */
    std::vector<N_FLUID_THREAD_PARAMS> inner = _chunks_of(fluid->solveIncompressibility_chunk_list);
    std::vector<N_FLUID_THREAD_PARAMS> seams = inner;
    for (size_t k = 0; k < inner.size(); k++) {
        inner[k].x_end--;  // chunks are never empty: x_end > x_start
        seams[k].x_start = seams[k].x_end - 1;
    }
    memset(fluid->p, 0, fluid->numCells * sizeof(double));
    for (size_t iter = 0; iter < fluid->numIters; iter++) {
        ok = _run_chunks(pool, inner.data(), inner.size(), n_fluid_solveIncompressibility_proc) && ok;
        for (N_FLUID_THREAD_PARAMS &seam : seams) n_fluid_solveIncompressibility_proc(&seam);
    }
    n_fluid_extrapolate(fluid);

    chunks = _chunks_of(fluid->advectVel_chunk_list);
    _copy(fluid->newU, fluid->u, fluid->numCells);
    _copy(fluid->newV, fluid->v, fluid->numCells);
    ok = _run_chunks(pool, chunks.data(), chunks.size(), n_fluid_advectVel_proc) && ok;
    std::swap(fluid->u, fluid->newU);
    std::swap(fluid->v, fluid->newV);

    chunks = _chunks_of(fluid->advectSmoke_chunk_list);
    _copy(fluid->newM, fluid->m, fluid->numCells);
    ok = _run_chunks(pool, chunks.data(), chunks.size(), n_fluid_advectSmoke_proc) && ok;
    std::swap(fluid->m, fluid->newM);
    return ok ? TRUE : FALSE;
}

int n_fluid_setObstacle(N_FLUID *fluid, double x, double y, double vx, double vy, double r) {
    __n_assert(fluid, return FALSE);
    const size_t nx = fluid->numX, n = fluid->numY;
    if (nx < 4 || n < 4) return TRUE;
    for (size_t i = N_FLUID_OBSTACLE_FIRST_COLUMN; i <= nx - 3; i++) {
        for (size_t j = 1; j <= n - 3; j++) {
            const double dx = ((double)i + 0.5) - x, dy = ((double)j + 0.5) - y;
            if (!(std::sqrt(dx * dx + dy * dy) < r)) continue;
            fluid->s[i * n + j] = 0.0;
            fluid->m[i * n + j] = 1.0;
            fluid->u[i * n + j] = vx;
            fluid->u[(i + 1) * n + j] = vx;
            fluid->v[i * n + j] = vy;
            fluid->v[i * n + j + 1] = vy;
        }
    }
    return TRUE;
}

int n_fluid_setObstacleFromBitmap(N_FLUID *fluid, ALLEGRO_BITMAP *bitmap, double x, double y, double vx, double vy,
                                  double r) {
    __n_assert(fluid, return FALSE);
    __n_assert(bitmap, return FALSE);
    if (!al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) {
        n_log(LOG_ERR, "could not lock bitmap %p for the fluid's obstacle", (void *)bitmap);
        return FALSE;
    }
    n_fluid_setObstacle(fluid, x, y, vx, vy, r);
    al_unlock_bitmap(bitmap);
    return TRUE;
}

int n_fluid_resetObstacles(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    const size_t nx = fluid->numX, n = fluid->numY;
    if (nx < 4 || n < 4) return TRUE;
    for (size_t i = 1; i <= nx - 3; i++)
        for (size_t j = 1; j <= n - 3; j++) fluid->s[i * n + j] = 1.0;
    return TRUE;
}

ALLEGRO_COLOR n_fluid_getSciColor(N_FLUID *fluid, double val, double min, double max) {
    __n_assert(fluid, return al_map_rgb_f(0, 0, 0));
    const double top = max - N_FLUID_SCI_COLOR_TOP_GAP;
    if (!(val >= min)) val = min;
    if (val > top) val = top;
    const double d = max - min;
    if (_is_zero(fluid, d)) return al_map_rgb_f(0, 1, 0);
    const double t4 = 4.0 * (val - min) / d;
    /* with a range narrower than the top gap, t lands below 0: keep the band
     * in 0..3 (and its fraction in [0, 1]) so a colour is always chosen */
    const double fb = std::floor(t4);
    const int band = fb >= 3 ? 3 : (fb > 0 ? (int)fb : 0);
    double f = t4 - band;
    f = f >= 0 ? (f <= 1 ? f : 1) : 0;
    const float ff = (float)f;
    switch (band) {
        case 0:
            return al_map_rgb_f(0, ff, 1);
        case 1:
            return al_map_rgb_f(0, 1, 1 - ff);
        case 2:
            return al_map_rgb_f(ff, 1, 0);
        default:
            return al_map_rgb_f(1, 1 - ff, 0);
    }
}

int n_fluid_draw(N_FLUID *fluid) {
    __n_assert(fluid, return FALSE);
    const size_t nx = fluid->numX, n = fluid->numY;
    double pmin = 0, pmax = 0;
    if (fluid->numCells > 0) {
        pmin = pmax = fluid->p[0];
        for (size_t k = 1; k < fluid->numCells; k++) {
            if (fluid->p[k] < pmin) pmin = fluid->p[k];
            if (fluid->p[k] > pmax) pmax = fluid->p[k];
        }
    }
    const double cs = fluid->cScale;
    for (size_t i = 0; i < nx; i++) {
        for (size_t j = 0; j < n; j++) {
            const double smoke = fluid->m[i * n + j];
            ALLEGRO_COLOR c;
            if (fluid->showPaint) {
                c = n_fluid_getSciColor(fluid, smoke, 0.0, 1.0);
            } else if (fluid->showPressure) {
                c = n_fluid_getSciColor(fluid, fluid->p[i * n + j], pmin, pmax);
                if (fluid->showSmoke) {
                    c.r = (float)std::fmax(0.0, c.r - smoke);
                    c.g = (float)std::fmax(0.0, c.g - smoke);
                    c.b = (float)std::fmax(0.0, c.b - smoke);
                }
            } else if (fluid->showSmoke) {
                c = al_map_rgb_f((float)(1.0 - smoke), 0, 0);
            } else {
                c = al_map_rgb_f((float)smoke, (float)smoke, (float)smoke);
            }
            const float x = (float)((double)i * cs), y = (float)((double)j * cs);
            al_draw_filled_rectangle(x, y, (float)((double)(i + 1) * cs), (float)((double)(j + 1) * cs), c);
        }
    }
    return TRUE;
}
