/* The grid fluid on the calling thread: set-up and sizes, each phase's rule,
 * obstacles, the sampler (NaN positions included), three whole steps against
 * an independent numpy reference, the colour map and the drawing read back
 * from a memory bitmap. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pixel_probe.h"
#include "tool_run.h"
#include "vaskoro/n_fluids.h"

namespace {

/* Owns a fluid for one test. */
struct Fluid {
    // Null when new_n_fluid refused the sizes, so a test must check it before use. This struct is
    // the only owner.
    N_FLUID *f;
    Fluid(size_t sx, size_t sy, size_t iters = 20, double gravity = -9.81)
        : f(new_n_fluid(1000.0, gravity, iters, 1.0 / 60.0, 1.9, sx, sy)) {}
    ~Fluid() {
        // destroy_n_fluid takes the pointer's address and reports failure for a null one, so a
        // fluid that was never made is skipped.
        if (f) destroy_n_fluid(&f);
    }
    // Cells of one column lie next to each other, so i steps by numY. On a 10 x 10 fluid numY is
    // 12 with the borders, and cell (8, 5) is 8 * 12 + 5 = 101.
    size_t at(size_t i, size_t j) const { return i * f->numY + j; }
};

/* Every array of a fluid, copied. */
struct Snapshot {
    // These are copies, not views, so a snapshot keeps its values while later calls change the
    // fluid's arrays in place.
    std::vector<double> u, v, p, s, m;
    explicit Snapshot(const N_FLUID *f)
        : u(f->u, f->u + f->numCells), v(f->v, f->v + f->numCells), p(f->p, f->p + f->numCells),
          s(f->s, f->s + f->numCells), m(f->m, f->m + f->numCells) {}
    // The comparison is exact, with no tolerance. A NaN in any array makes even two identical
    // snapshots unequal.
    bool operator==(const Snapshot &o) const { return u == o.u && v == o.v && p == o.p && s == o.s && m == o.m; }
};

/* A small wind tunnel: open cells, an inflow on column 1, a band of clear
 * (0) smoke entering with it and a disc obstacle. */
void tunnel(N_FLUID *f, double cx, double cy, double r) {
    // A new grid is solid throughout, so the inner cells must be opened before anything can flow.
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(n_fluid_resetObstacles(f));
    const size_t n = f->numY;
    for (size_t j = 1; j + 1 < n; j++) f->u[1 * n + j] = 0.5;
    // Three rows around mid-height, in the first two inner columns. With numY 10 these are rows 4
    // to 6. Smoke is 1 elsewhere on a new grid, so 0 marks the band.
    for (size_t j = n / 2 - 1; j <= n / 2 + 1; j++) f->m[1 * n + j] = f->m[2 * n + j] = 0.0;
    ASSERT_TRUE(n_fluid_setObstacle(f, cx, cy, 0, 0, r));
}

/* Largest |a - b| over the largest |b| (1 when b is all zero). */
double rel_diff(const double *a, const std::vector<double> &b) {
    // The result is relative to the largest reference value, not cell by cell, so tiny entries do
    // not inflate it. For a = {1, 2} and b = {1, 4} it is 2 / 4 = 0.5. Array a must hold at least
    // b.size() values.
    double diff = 0, scale = 0;
    for (size_t k = 0; k < b.size(); k++) {
        diff = std::fmax(diff, std::fabs(a[k] - b[k]));
        scale = std::fmax(scale, std::fabs(b[k]));
    }
    return diff / (scale > 0 ? scale : 1);
}

std::string numbers(const double *x, size_t count) {
    std::ostringstream out;
    // Seventeen significant digits are enough for a double to be read back as exactly the same
    // value, so the text form adds no error to the comparison.
    out.precision(17);
    for (size_t k = 0; k < count; k++) out << (k ? " " : "") << x[k];
    return out.str();
}

// Reading stops at the first token that is not a number. A damaged line therefore gives a short
// vector, which the caller catches by checking the size.
std::vector<double> parse(const std::string &line) {
    std::istringstream in(line);
    std::vector<double> out;
    double x;
    while (in >> x) out.push_back(x);
    return out;
}

/* Allegro with memory bitmaps, no display. */
void allegro_memory() {
    ASSERT_TRUE(al_init() && al_init_primitives_addon());
    // Bitmaps created after this call on the same thread live in ordinary memory, so neither
    // drawing nor reading pixels back needs a display.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
}

// The text in what is added to each failure, because the reported location is in this helper and
// would not tell which colour was being checked. Alpha must be exactly 1.
void expect_color(ALLEGRO_COLOR c, float r, float g, float b, const char *what) {
    EXPECT_NEAR(c.r, r, 1e-6) << what;
    EXPECT_NEAR(c.g, g, 1e-6) << what;
    EXPECT_NEAR(c.b, b, 1e-6) << what;
    EXPECT_EQ(c.a, 1.0f) << what;
}

} // namespace

TEST(Fluid, NewGridHasBordersSmokeAndNoOpenCell) {
    Fluid fl(10, 10);
    N_FLUID *f = fl.f;
    ASSERT_NE(f, nullptr);
    // The requested size counts inner cells only. One border cell on each side makes 10 into 12,
    // and 12 * 12 gives the 144 cells below.
    EXPECT_EQ(f->numX, 12u);
    EXPECT_EQ(f->numY, 12u);
    EXPECT_EQ(f->numZ, 1u);
    EXPECT_EQ(f->numCells, 144u);
    EXPECT_EQ(f->h, 0.01);
    EXPECT_EQ(f->cScale, 16);
    EXPECT_TRUE(f->showSmoke);
    EXPECT_FALSE(f->showPaint);
    EXPECT_FALSE(f->showPressure);
    // The two tolerances bound the band in which a cell's s value counts as zero, that is, as
    // solid. The gravity test below relies on this width.
    EXPECT_EQ(f->negative_float_tolerance, -1e-5);
    EXPECT_EQ(f->positive_float_tolerance, 1e-5);
    EXPECT_EQ(f->fluid_production_percentage, 0.1);
    for (size_t k = 0; k < f->numCells; k++) {
        ASSERT_EQ(f->m[k], 1.0);
        ASSERT_EQ(f->s[k], 0.0);
        ASSERT_EQ(f->u[k], 0.0);
        ASSERT_EQ(f->v[k], 0.0);
        ASSERT_EQ(f->p[k], 0.0);
    }
    EXPECT_GT(f->integrate_chunk_list->nb_items, 0u);
    EXPECT_GT(f->solveIncompressibility_chunk_list->nb_items, 0u);

    // every cell solid: a whole step, gravity included, changes nothing
    const Snapshot before(f);
    // Gravity acts on a v face only when the cells on both sides are fluid, and here there are
    // none. The exact comparison also covers pressure and smoke.
    ASSERT_TRUE(n_fluid_simulate(f));
    EXPECT_TRUE(Snapshot(f) == before);
}

/* A size whose cell count or byte count wraps would allocate a small block
 * that every step then overruns: it is refused. */
TEST(Fluid, SizesThatOverflowAreRefused) {
    LogCapture log;
    // Two border cells are added to each side before multiplying, so SIZE_MAX - 1 already wraps to
    // 0 in the addition, and SIZE_MAX on the next line wraps to 1.
    EXPECT_EQ(new_n_fluid(1, 0, 1, 1, 1, SIZE_MAX - 1, 4), nullptr);
    EXPECT_EQ(new_n_fluid(1, 0, 1, 1, 1, 4, SIZE_MAX), nullptr);
    // With a 64-bit size_t, (2^32 + 2) squared is 2^64 + 2^34 + 4, which would wrap to a
    // plausible-looking 2^34 + 4 cells.
    EXPECT_EQ(new_n_fluid(1, 0, 1, 1, 1, (size_t)1 << 32, (size_t)1 << 32), nullptr);  // cells wrap
    // Here the cell count, about 2^62, still fits. Only the multiplication by the 8 bytes of a
    // double passes 2^64, so the byte count needs its own check.
    EXPECT_EQ(new_n_fluid(1, 0, 1, 1, 1, (size_t)1 << 31, (size_t)1 << 31), nullptr);  // bytes wrap
    EXPECT_TRUE(log.contains("( double *)calloc( (4294967296 + 2) x (4294967296 + 2) , sizeof( double ) ) size overflow"));
}

TEST(Fluid, ResetAndObstacles) {
    Fluid fl(10, 10);
    N_FLUID *f = fl.f;
    ASSERT_TRUE(n_fluid_resetObstacles(f));
    for (size_t i = 0; i < f->numX; i++)
        for (size_t j = 0; j < f->numY; j++) {
            // Indices run from 0 to 11, and the reset opens 1 to 9. Index 10 stays solid as well
            // as the outer border at 11, in both directions.
            const bool open = i >= 1 && i <= 9 && j >= 1 && j <= 9;
            ASSERT_EQ(f->s[fl.at(i, j)], open ? 1.0 : 0.0) << i << "," << j;
        }

    // columns before 8 are never made solid
    const Snapshot open(f);
    ASSERT_TRUE(n_fluid_setObstacle(f, 3.5, 5.5, 2, -1, 1.5));
    EXPECT_TRUE(Snapshot(f) == open);

    // a disc of radius 0.5 on the centre of cell (8, 5) takes that cell alone
    ASSERT_TRUE(n_fluid_setObstacle(f, 8.5, 5.5, 2, -1, 0.5));
    // Neighbouring cell centres are a whole cell away, beyond the radius of 0.5. The solid cell
    // passes the obstacle's velocity to all four of its faces: u on the left and right, v on the
    // bottom and top.
    EXPECT_EQ(f->s[fl.at(8, 5)], 0.0);
    EXPECT_EQ(f->m[fl.at(8, 5)], 1.0);
    EXPECT_EQ(f->u[fl.at(8, 5)], 2.0);
    EXPECT_EQ(f->u[fl.at(9, 5)], 2.0);
    EXPECT_EQ(f->v[fl.at(8, 5)], -1.0);
    EXPECT_EQ(f->v[fl.at(8, 6)], -1.0);
    // Undoing the expected writes in a copy and comparing it with the open grid proves that no
    // other cell or face was touched. Smoke needs no undoing, since it was 1 already.
    Snapshot after(f);
    after.s[fl.at(8, 5)] = 1.0;
    after.u[fl.at(8, 5)] = after.u[fl.at(9, 5)] = 0.0;
    after.v[fl.at(8, 5)] = after.v[fl.at(8, 6)] = 0.0;
    EXPECT_TRUE(after == open);

    // the bitmap form marks the same disc and leaves the bitmap unlocked
    allegro_memory();
    ALLEGRO_BITMAP *bmp = al_create_bitmap(8, 8);
    ASSERT_NE(bmp, nullptr);
    // A second fluid starts from the same open grid, so the two obstacle calls can be compared
    // array by array.
    Fluid other(10, 10);
    ASSERT_TRUE(n_fluid_resetObstacles(other.f));
    ASSERT_TRUE(n_fluid_setObstacleFromBitmap(other.f, bmp, 8.5, 5.5, 2, -1, 0.5));
    EXPECT_FALSE(al_is_bitmap_locked(bmp));
    EXPECT_TRUE(Snapshot(other.f) == Snapshot(f));
    LogCapture log;
    EXPECT_FALSE(n_fluid_setObstacleFromBitmap(other.f, nullptr, 8.5, 5.5, 2, -1, 0.5));
    EXPECT_TRUE(log.contains("if( !(bitmap) ) assert at line"));
    al_destroy_bitmap(bmp);
}

TEST(Fluid, TinyGridsAreLeftAlone) {
    // Sizes 0 and 1 give 2 and 3 columns with the borders, too few for the reset to open a cell.
    // Loop bounds in the fluid code must cope with such counts.
    for (size_t sx : {0u, 1u}) {
        Fluid fl(sx, 6);
        ASSERT_NE(fl.f, nullptr);
        const Snapshot before(fl.f);
        ASSERT_TRUE(n_fluid_resetObstacles(fl.f));
        // The disc is far larger than the grid, so the unchanged snapshot comes from the grid's
        // size and not from a miss.
        ASSERT_TRUE(n_fluid_setObstacle(fl.f, 0.5, 2.5, 1, 1, 10));
        EXPECT_TRUE(Snapshot(fl.f) == before) << sx;
        ASSERT_TRUE(n_fluid_simulate(fl.f));
        // The same sizes are tried for the rows, where only the success of the calls is checked.
        Fluid flat(6, sx);
        ASSERT_TRUE(n_fluid_resetObstacles(flat.f));
        ASSERT_TRUE(n_fluid_simulate(flat.f));
    }
}

TEST(Fluid, GravityMovesVOnlyBetweenTwoFluidCells) {
    Fluid fl(8, 8, 20, -9.81);
    N_FLUID *f = fl.f;
    ASSERT_TRUE(n_fluid_resetObstacles(f));
    f->s[fl.at(3, 4)] = 0.0;        // solid: v of (3,4) and (3,5) stays
    f->s[fl.at(5, 2)] = 0.000001;   // zero within the tolerance: solid too
    f->s[fl.at(6, 6)] = 0.5;        // partly open counts as fluid
    ASSERT_TRUE(n_fluid_integrate(f));
    // One step adds gravity times dt to v, which starts at 0: -9.81 / 60 = -0.1635.
    const double g = -9.81 / 60.0;
    for (size_t i = 0; i < f->numX; i++)
        for (size_t j = 0; j < f->numY; j++) {
            // Face v(i, j) lies between cell (i, j) and the one below it, (i, j - 1), and both
            // must be fluid. Row 1 therefore never moves, since the border row under it is solid.
            const bool moves = i >= 1 && j >= 1 && j + 1 < f->numY && std::fabs(f->s[fl.at(i, j)]) > 1e-5 &&
                               std::fabs(f->s[fl.at(i, j - 1)]) > 1e-5;
            ASSERT_EQ(f->v[fl.at(i, j)], moves ? g : 0.0) << i << "," << j;
        }
    // These three faces are pinned by hand, so the rule does not rest only on the formula repeated
    // in the loop. The two still ones each have a solid cell directly below.
    EXPECT_EQ(f->v[fl.at(6, 6)], g);
    EXPECT_EQ(f->v[fl.at(3, 5)], 0.0);
    EXPECT_EQ(f->v[fl.at(5, 3)], 0.0);
}

TEST(Fluid, PressureSolveRemovesDivergenceAndExtrapolateCopiesBorders) {
    Fluid fl(12, 10, 100, 0);
    N_FLUID *f = fl.f;
    ASSERT_TRUE(n_fluid_resetObstacles(f));
    ASSERT_TRUE(n_fluid_setObstacle(f, 9.5, 5.5, 0, 0, 1.2));
    // random flow on the faces between two fluid cells only: the faces on
    // walls carry nothing in or out, so a divergence-free field exists
    uint32_t seed = 7;
    const size_t n = f->numY;
    for (size_t i = 1; i < f->numX; i++)
        for (size_t j = 1; j < n; j++) {
            // Unsigned arithmetic wraps by definition, so this generator gives the same flow on
            // every run and platform.
            seed = seed * 1664525u + 1013904223u;
            const bool here = f->s[i * n + j] != 0;
            // The upper 24 bits divided by 2^24 give a value in [0, 1), shifted to [-0.5, 0.5).
            // The v face below takes the low 16 bits in the same way.
            if (here && f->s[(i - 1) * n + j] != 0) f->u[i * n + j] = (double)(seed >> 8) / (double)(1u << 24) - 0.5;
            if (here && f->s[i * n + j - 1] != 0) f->v[i * n + j] = (double)(seed & 0xffff) / 65536.0 - 0.5;
        }
    // Sums each fluid cell's net outflow, right minus left plus top minus bottom. Absolute values
    // keep a source in one cell from cancelling a sink in another. The lambda reads the live
    // arrays, so it serves before and after the solve.
    auto divergence = [&] {
        double sum = 0;
        for (size_t i = 1; i + 1 < f->numX; i++)
            for (size_t j = 1; j + 1 < f->numY; j++)
                if (f->s[fl.at(i, j)] != 0)
                    sum += std::fabs(f->u[fl.at(i + 1, j)] - f->u[fl.at(i, j)] + f->v[fl.at(i, j + 1)] -
                                     f->v[fl.at(i, j)]);
        return sum;
    };
    const double before = divergence();
    ASSERT_TRUE(n_fluid_solveIncompressibility(f));
    const double after = divergence();
    // This lower bound makes sure there was real divergence to remove. Without it, a nearly still
    // field would make the next check meaningless.
    EXPECT_GT(before, 10.0);
    EXPECT_LT(after, before * 1e-3) << before << " -> " << after;
    bool pressure = false;
    for (size_t k = 0; k < f->numCells; k++) pressure = pressure || f->p[k] != 0;
    EXPECT_TRUE(pressure);

    ASSERT_TRUE(n_fluid_extrapolate(f));
    const size_t nx = f->numX;
    for (size_t i = 0; i < nx; i++) {
        // Each border takes the velocity component that runs along it from the neighbouring line:
        // u on the bottom and top rows, v on the left and right columns.
        EXPECT_EQ(f->u[fl.at(i, 0)], f->u[fl.at(i, 1)]);
        EXPECT_EQ(f->u[fl.at(i, n - 1)], f->u[fl.at(i, n - 2)]);
    }
    for (size_t j = 0; j < n; j++) {
        EXPECT_EQ(f->v[fl.at(0, j)], f->v[fl.at(1, j)]);
        EXPECT_EQ(f->v[fl.at(nx - 1, j)], f->v[fl.at(nx - 2, j)]);
    }
}

TEST(Fluid, SamplerAveragesAndClamps) {
    Fluid fl(10, 8);
    N_FLUID *f = fl.f;
    // The three fields get clearly different values, so reading the wrong array or the wrong
    // neighbour shows up. The sine keeps smoke from being linear in the index, and v is the
    // negative of u.
    for (size_t k = 0; k < f->numCells; k++) {
        f->m[k] = std::sin(0.37 * (double)k);
        f->u[k] = (double)k;
        f->v[k] = -(double)k;
    }
    const double h = f->h;
    // Index 0 is left out because its centre, at 0.5 h, lies below the lowest position the sampler
    // accepts, which is h.
    for (size_t i = 1; i < f->numX; i++)
        for (size_t j = 1; j < f->numY; j++) {
            // Sample positions are lengths, not cell indices. With h = 0.01 the centre of cell (3,
            // 4) is at (0.035, 0.045), and exactly there the sample must equal the stored value.
            const double x = ((double)i + 0.5) * h, y = ((double)j + 0.5) * h;
            ASSERT_NEAR(n_fluid_sampleField(f, x, y, N_FLUID_S_FIELD), f->m[fl.at(i, j)], 1e-9) << i << "," << j;
            // u lives on the left face's middle, v on the bottom face's
            ASSERT_NEAR(n_fluid_sampleField(f, (double)i * h, y, N_FLUID_U_FIELD), f->u[fl.at(i, j)], 1e-9);
            ASSERT_NEAR(n_fluid_sampleField(f, x, (double)j * h, N_FLUID_V_FIELD), f->v[fl.at(i, j)], 1e-9);
        }
    // half-way between two u faces of one row
    EXPECT_NEAR(n_fluid_sampleField(f, 3.5 * h, 4.5 * h, N_FLUID_U_FIELD),
                0.5 * (f->u[fl.at(3, 4)] + f->u[fl.at(4, 4)]), 1e-9);
    // The fields are numbered 0 to 2, so 3 names none of them and the sampler returns 0.
    EXPECT_EQ(n_fluid_sampleField(f, 0.05, 0.05, 3), 0.0);

    // a NaN or infinite position (an unstable step) clamps into the grid
    const double low = n_fluid_sampleField(f, h, h, N_FLUID_S_FIELD);
    EXPECT_EQ(n_fluid_sampleField(f, NAN, NAN, N_FLUID_S_FIELD), low);
    EXPECT_EQ(n_fluid_sampleField(f, -INFINITY, NAN, N_FLUID_S_FIELD), low);
    const double high = n_fluid_sampleField(f, 1e9, 1e9, N_FLUID_S_FIELD);
    EXPECT_EQ(n_fluid_sampleField(f, INFINITY, INFINITY, N_FLUID_S_FIELD), high);
    // The upper clamp ends on the last corner cell, so a position far outside reads that cell and
    // nothing past the arrays.
    EXPECT_NEAR(high, f->m[fl.at(f->numX - 1, f->numY - 1)], 1e-15);
    for (uint32_t field : {0u, 1u, 2u}) EXPECT_TRUE(std::isfinite(n_fluid_sampleField(f, NAN, 1e300, field)));

    // face averages, and 0 where the neighbours would lie outside the grid
    EXPECT_EQ(n_fluid_avgU(f, 3, 4), 0.25 * (f->u[fl.at(3, 3)] + f->u[fl.at(3, 4)] + f->u[fl.at(4, 3)] +
                                             f->u[fl.at(4, 4)]));
    // avgV uses the columns i - 1 and i with the rows j and j + 1, while avgU uses the rows j - 1
    // and j with the columns i and i + 1. Here numY is 10, so this value is -(24 + 34 + 25 + 35) /
    // 4 = -29.5.
    EXPECT_EQ(n_fluid_avgV(f, 3, 4), 0.25 * (f->v[fl.at(2, 4)] + f->v[fl.at(3, 4)] + f->v[fl.at(2, 5)] +
                                             f->v[fl.at(3, 5)]));
    // Row -1 would be needed here. The next three lines cover the other edges: column -1, column
    // numX and row numY.
    EXPECT_EQ(n_fluid_avgU(f, 3, 0), 0.0);
    EXPECT_EQ(n_fluid_avgV(f, 0, 3), 0.0);
    EXPECT_EQ(n_fluid_avgU(f, f->numX - 1, 3), 0.0);
    EXPECT_EQ(n_fluid_avgV(f, 3, f->numY - 1), 0.0);
}

/* Three whole steps of a tunnel with an obstacle against the same steps
 * written in numpy from the model's description (tests/data). */
TEST(Fluid, StepsAgreeWithTheNumpyReference) {
    Fluid fl(10, 8, 20);
    N_FLUID *f = fl.f;
    tunnel(f, 9.5, 4.5, 1.2);
    const int steps = 3;
    std::ostringstream in;
    in.precision(17);
    in << f->numX << " " << f->numY << " " << f->numIters << " " << f->density << " " << f->gravity << " " << f->dt
       << " " << f->overRelaxation << " " << steps << "\n";
    // The order u, v, s, m is the script's input format. The arrays must be written out before the
    // stepping loop below, which changes them in place.
    for (const double *a : {f->u, f->v, f->s, f->m}) in << numbers(a, f->numCells) << "\n";
    const ToolResult py = run_tool({"/usr/bin/python3", VASKORO_TEST_DATA "/fluid_reference.py"}, in.str());  // Debian's, with its numpy
    ASSERT_EQ(py.status, 0) << "python3 with python3-numpy must be installed: " << py.err;

    for (int k = 0; k < steps; k++) ASSERT_TRUE(n_fluid_simulate(f));
    std::istringstream out(py.out);
    std::string line;
    const char *names[] = {"u", "v", "p", "smoke"};
    // The pointers are taken after the steps, so they are right even if a step replaces an array.
    // Their order must match the script's output lines, as must the names.
    const double *mine[] = {f->u, f->v, f->p, f->m};
    for (int field = 0; field < 4; field++) {
        ASSERT_TRUE(std::getline(out, line)) << names[field];
        const std::vector<double> ref = parse(line);
        // The size has to match before rel_diff runs, because it reads as many values from the
        // fluid's array as the reference holds.
        ASSERT_EQ(ref.size(), f->numCells) << names[field];
        EXPECT_LT(rel_diff(mine[field], ref), 1e-9) << names[field];
    }
    // the obstacle and inflow made the field move
    double speed = 0;
    // v is 0 everywhere at the start, so a run in which nothing happened cannot pass merely by
    // agreeing with the reference.
    for (size_t k = 0; k < f->numCells; k++) speed = std::fmax(speed, std::fabs(f->v[k]));
    EXPECT_GT(speed, 0.01);
}

TEST(Fluid, MemsetRepeatsAValue) {
    char buf[14];
    memset(buf, '#', sizeof buf);
    ASSERT_TRUE(n_memset(buf, "abc", 3, 4));
    // Three bytes repeated four times fill 12 of the 14 bytes. The thirteenth character compared
    // is the first guard byte, which shows that the fill did not run over.
    EXPECT_EQ(std::string(buf, 13), "abcabcabcabc#");
    const double one = 1.5;
    double d[3] = {0, 0, 0};
    ASSERT_TRUE(n_memset(d, &one, sizeof one, 3));
    EXPECT_EQ(d[2], 1.5);
    EXPECT_FALSE(n_memset(nullptr, "a", 1, 1));
    EXPECT_FALSE(n_memset(buf, nullptr, 1, 1));
}

TEST(Fluid, ScientificColours) {
    Fluid fl(4, 4);
    N_FLUID *f = fl.f;
    // An empty range would divide by zero, so it maps to the middle of the scale, which is green.
    expect_color(n_fluid_getSciColor(f, 3, 2, 2), 0, 1, 0, "min = max");
    expect_color(n_fluid_getSciColor(f, 5, 2, 2.000005), 0, 1, 0, "range inside the zero band");
    // The scale has four bands of 0.25 each: blue to cyan, to green, to yellow, to red. At 0.125
    // the first band is half done, so green is 0.5 and blue is still full.
    expect_color(n_fluid_getSciColor(f, 0.125, 0, 1), 0, 0.5f, 1, "t 0.125");
    expect_color(n_fluid_getSciColor(f, 0.375, 0, 1), 0, 1, 0.5f, "t 0.375");
    expect_color(n_fluid_getSciColor(f, 0.625, 0, 1), 0.5f, 1, 0, "t 0.625");
    expect_color(n_fluid_getSciColor(f, 0.875, 0, 1), 1, 0.5f, 0, "t 0.875");
    expect_color(n_fluid_getSciColor(f, 17.5, 10, 20), 1, 1, 0, "t 0.75 on another range: band 3 from its start");
    expect_color(n_fluid_getSciColor(f, -3, 0, 1), 0, 0, 1, "below min");
    // max itself: clamped to max - 0.0001, the last band with f = 0.9996
    expect_color(n_fluid_getSciColor(f, 1, 0, 1), 1, 0.0004f, 0, "max");
    expect_color(n_fluid_getSciColor(f, 50, 0, 1), 1, 0.0004f, 0, "above max");
    // a range narrower than the top gap but above the zero band: the clamp
    // gives t = -1, whose band is kept at 0 instead of leaving no colour
    expect_color(n_fluid_getSciColor(f, 0.00003, 0, 0.00005), 0, 0, 1, "narrow range");
    expect_color(n_fluid_getSciColor(f, NAN, 0, 1), 0, 0, 1, "NaN value");
    // With a NaN bound no particular colour is promised, only an opaque one with finite
    // components.
    const ALLEGRO_COLOR c = n_fluid_getSciColor(f, 0.5, NAN, 1);
    EXPECT_EQ(c.a, 1.0f);
    EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b));
}

TEST(Fluid, DrawFillsEachCellInTheColourItsSwitchesAsk) {
    allegro_memory();
    Fluid fl(10, 10);
    N_FLUID *f = fl.f;
    // Smoke cycles through 0 to 1 in eighths and pressure through -150 to 250 in steps of 100.
    // With 144 cells both ends of each range occur, which fixes the pressure scale expected below.
    for (size_t k = 0; k < f->numCells; k++) {
        f->m[k] = (double)(k % 9) / 8.0;
        f->p[k] = 100.0 * (double)(k % 5) - 150.0;
    }
    // Twelve cells of 16 pixels, borders included, fill the 192 pixels exactly.
    ALLEGRO_BITMAP *target = al_create_bitmap(192, 192);
    ASSERT_NE(target, nullptr);
    al_set_target_bitmap(target);

    struct Case {
        const char *name;
        bool paint, pressure, smoke;
    };
    const Case cases[] = {{"paint", true, false, false},  {"paint over everything", true, true, true},
                          {"pressure", false, true, false}, {"pressure darkened by smoke", false, true, true},
                          {"smoke", false, false, true},    {"grey", false, false, false}};
    for (const Case &c : cases) {
        f->showPaint = c.paint;
        f->showPressure = c.pressure;
        f->showSmoke = c.smoke;
        // Repainting the background before each case keeps a cell that was not drawn from passing
        // with the colour left by the case before.
        al_clear_to_color(al_map_rgb(7, 7, 7));
        ASSERT_TRUE(n_fluid_draw(f));
        for (size_t i = 0; i < f->numX; i++)
            for (size_t j = 0; j < f->numY; j++) {
                const double smoke = f->m[fl.at(i, j)];
                ALLEGRO_COLOR want;
                if (c.paint) {
                    want = n_fluid_getSciColor(f, smoke, 0, 1);
                } else if (c.pressure) {
                    want = n_fluid_getSciColor(f, f->p[fl.at(i, j)], -150, 250);
                    if (c.smoke) {
                        // Smoke is taken from every channel and stops at 0. A green of 1 under
                        // smoke 0.5 becomes 0.5, while a channel already at 0 stays there.
                        want.r = (float)std::fmax(0.0, want.r - smoke);
                        want.g = (float)std::fmax(0.0, want.g - smoke);
                        want.b = (float)std::fmax(0.0, want.b - smoke);
                    }
                } else if (c.smoke) {
                    // The smoke view is inverted: clear cells (0) are full red and dense ones (1)
                    // are black.
                    want = al_map_rgb_f((float)(1 - smoke), 0, 0);
                } else {
                    want = al_map_rgb_f((float)smoke, (float)smoke, (float)smoke);
                }
                const int r = (int)std::lround(want.r * 255), g = (int)std::lround(want.g * 255),
                          b = (int)std::lround(want.b * 255);
                const int x = (int)i * 16, y = (int)j * 16;
                // the square's first and last pixels and its middle
                ASSERT_TRUE(pixel_near(target, x, y, r, g, b, 1)) << c.name << " cell " << i << "," << j;
                // Checking the opposite corner as well shows that the square covers all 16 pixels
                // each way, with no gap before the next cell.
                ASSERT_TRUE(pixel_near(target, x + 15, y + 15, r, g, b, 1)) << c.name << " cell " << i << "," << j;
                ASSERT_TRUE(pixel_near(target, x + 8, y + 7, r, g, b, 1)) << c.name << " cell " << i << "," << j;
            }
    }
    // The bitmap is still this thread's drawing target, so it is detached before being destroyed.
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}

TEST(Fluid, NullFluidIsAnArgumentCheck) {
    LogCapture log;
    EXPECT_FALSE(n_fluid_simulate(nullptr));
    EXPECT_TRUE(log.contains("if( !(fluid) ) assert at line"));
    EXPECT_FALSE(n_fluid_integrate(nullptr));
    EXPECT_FALSE(n_fluid_solveIncompressibility(nullptr));
    EXPECT_FALSE(n_fluid_extrapolate(nullptr));
    EXPECT_FALSE(n_fluid_advectVel(nullptr));
    EXPECT_FALSE(n_fluid_advectSmoke(nullptr));
    EXPECT_FALSE(n_fluid_resetObstacles(nullptr));
    EXPECT_FALSE(n_fluid_setObstacle(nullptr, 1, 1, 0, 0, 1));
    EXPECT_FALSE(n_fluid_draw(nullptr));
    EXPECT_FALSE(n_fluid_simulate_threaded(nullptr, nullptr));
    EXPECT_EQ(n_fluid_sampleField(nullptr, 0, 0, 0), 0.0);
    EXPECT_EQ(n_fluid_avgU(nullptr, 1, 1), 0.0);
    EXPECT_EQ(n_fluid_integrate_proc(nullptr), nullptr);
    // A zeroed parameter block stands for a chunk that belongs to no fluid, which the proc must
    // notice before it reads any field.
    N_FLUID_THREAD_PARAMS orphan{};
    EXPECT_EQ(n_fluid_advectSmoke_proc(&orphan), nullptr);
    // Both forms of null are refused: a valid address holding a null pointer, and no address at
    // all.
    N_FLUID *none = nullptr;
    EXPECT_FALSE(destroy_n_fluid(&none));
    EXPECT_FALSE(destroy_n_fluid(nullptr));
}
