/* The dense solver: hand-worked systems, pivoting (ties take the topmost
 * row), the relative singularity tolerance, size limits, and random
 * well-conditioned systems against LAPACK's dgesv. */
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_linalg.h"

namespace {

/* A random system whose matrix is strictly diagonally dominant, so it is
 * well conditioned at every size. */
void random_system(size_t n, unsigned seed, std::vector<double> *a, std::vector<double> *b) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    a->assign(n * n, 0.0);
    b->assign(n, 0.0);
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) (*a)[i * n + j] = uni(rng);
        (*a)[i * n + i] += (double)n + 1.0;
        (*b)[i] = 10.0 * uni(rng);
    }
}

} // namespace

TEST(Linalg, OneByOne) {
    double a = 2, b = 4;
    ASSERT_TRUE(n_linalg_solve(&a, &b, 1));
    EXPECT_EQ(b, 2);

    LogCapture log;
    double zero = 0, rhs = 4;
    EXPECT_FALSE(n_linalg_solve(&zero, &rhs, 1));
    EXPECT_TRUE(log.has("every coefficient of the 1 x 1 system is 0"));
}

TEST(Linalg, ZeroLeadingCoefficientIsSolvedThroughARowSwap) {
    // 2y = 4 and 3x + y = 5: y = 2, x = 1
    double a[] = {0, 2, 3, 1};
    double b[] = {4, 5};
    ASSERT_TRUE(n_linalg_solve(a, b, 2));
    EXPECT_DOUBLE_EQ(b[0], 1);
    EXPECT_DOUBLE_EQ(b[1], 2);
    EXPECT_EQ(a[0], 3);  // the rows were swapped in place
}

TEST(Linalg, PivotTiesTakeTheTopmostRow) {
    // rows 1 and 2 tie on |a[r][0]| = 2 above row 0's 1: row 1 is the pivot
    double a[] = {1, 1, 1, -2, 1, 0, 2, 0, 1};
    double b[] = {6, 0, 5};  // x = (1, 2, 3)
    ASSERT_TRUE(n_linalg_solve(a, b, 3));
    EXPECT_EQ(a[0], -2);
    EXPECT_NEAR(b[0], 1, 1e-15);
    EXPECT_NEAR(b[1], 2, 1e-15);
    EXPECT_NEAR(b[2], 3, 1e-15);
}

TEST(Linalg, ToleranceIsRelativeToTheLargestCoefficient) {
    // [[1, 2], [3, 4]] x = [5, 6] scaled by 1e-20: x = (-4, 4.5)
    double a[] = {1e-20, 2e-20, 3e-20, 4e-20};
    double b[] = {5e-20, 6e-20};
    ASSERT_TRUE(n_linalg_solve(a, b, 2));
    EXPECT_NEAR(b[0], -4, 1e-12);
    EXPECT_NEAR(b[1], 4.5, 1e-12);

    LogCapture log;
    double rank1[] = {1, 2, 2, 4};
    double rhs[] = {3, 6};
    EXPECT_FALSE(n_linalg_solve(rank1, rhs, 2));
    EXPECT_TRUE(log.has("singular system: no pivot in column 1"));
}

TEST(Linalg, SizeLimitsAndBadArguments) {
    LogCapture log;
    std::vector<double> a(256 * 256, 1.5), b(256, 2.5);
    EXPECT_FALSE(n_linalg_solve(a.data(), b.data(), 256));
    EXPECT_TRUE(log.has("n (256) must be between 1 and 255"));
    for (double x : a) ASSERT_EQ(x, 1.5);
    for (double x : b) ASSERT_EQ(x, 2.5);

    EXPECT_FALSE(n_linalg_solve(a.data(), b.data(), 0));
    EXPECT_TRUE(log.has("n (0) must be between 1 and 255"));
    EXPECT_FALSE(n_linalg_solve(nullptr, b.data(), 2));
    EXPECT_TRUE(log.contains("if( !(a) ) assert at line"));
    EXPECT_FALSE(n_linalg_solve(a.data(), nullptr, 2));
    EXPECT_TRUE(log.contains("if( !(b) ) assert at line"));
}

/* A NaN coefficient passes every pivot comparison: it is refused up front,
 * with the system untouched, instead of coming back "solved". */
TEST(Linalg, NonFiniteCoefficientIsRefusedUntouched) {
    LogCapture log;
    double a[] = {1, 2, NAN, 4};
    double b[] = {1, 2};
    EXPECT_FALSE(n_linalg_solve(a, b, 2));
    EXPECT_TRUE(log.has("coefficient 2 of the system is not finite"));
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[1], 2);
    double inf[] = {INFINITY, 0, 0, 1};
    EXPECT_FALSE(n_linalg_solve(inf, b, 2));
}

TEST(Linalg, RandomSystemsAgreeWithLapackDgesv) {
    for (size_t n : {1u, 2u, 3u, 17u, 64u, 255u}) {
        std::vector<double> a, b;
        random_system(n, 1000 + (unsigned)n, &a, &b);
        std::vector<double> la = a, lb = b;
        std::vector<lapack_int> ipiv(n);
        ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, (lapack_int)n, 1, la.data(), (lapack_int)n, ipiv.data(), lb.data(), 1),
                  0);
        ASSERT_TRUE(n_linalg_solve(a.data(), b.data(), n)) << n;
        for (size_t i = 0; i < n; i++) ASSERT_NEAR(b[i], lb[i], 1e-10) << "n " << n << " x[" << i << "]";
    }
}
