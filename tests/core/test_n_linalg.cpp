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

/* Eliminating [[1e300, 1e308], [-1e300, 1e308]] as given overflows a[1][1]
 * (1e308 + 1e308) and used to come back "solved" as x = (1, 0); scaled by a
 * power of two first, the system solves to its true (-1, 2e-8). */
TEST(Linalg, CoefficientsNearTheLargestDoubleSolveRight) {
    double a[] = {1e300, 1e308, -1e300, 1e308};
    double b[] = {1e300, 3e300};
    ASSERT_TRUE(n_linalg_solve(a, b, 2));
    EXPECT_DOUBLE_EQ(b[0], -1);
    EXPECT_DOUBLE_EQ(b[1], 2e-8);
    EXPECT_EQ(a[0], 1e300);  // the eliminated matrix comes back at its own scale

    /* [[1.5, -1], [1, 1.7]] x = [1.7, -1.6] times 1e308: the same x,
     * (1.29 / 3.55, -4.1 / 3.55) */
    double big[] = {1.5e308, -1e308, 1e308, 1.7e308};
    double rhs[] = {1.7e308, -1.6e308};
    ASSERT_TRUE(n_linalg_solve(big, rhs, 2));
    EXPECT_NEAR(rhs[0], 1.29 / 3.55, 1e-14);
    EXPECT_NEAR(rhs[1], -4.1 / 3.55, 1e-14);
}

/* The scaling is by powers of two, so an ordinary system gives exactly the
 * bits it gave before scaling existed, and a scaled copy of it scales x. */
TEST(Linalg, ScalingByAPowerOfTwoLeavesTheBits) {
    std::vector<double> a, b;
    random_system(9, 77, &a, &b);
    std::vector<double> a2 = a, b2 = b;
    for (double &v : a2) v = std::ldexp(v, 600);
    for (double &v : b2) v = std::ldexp(v, 200);
    ASSERT_TRUE(n_linalg_solve(a.data(), b.data(), 9));
    ASSERT_TRUE(n_linalg_solve(a2.data(), b2.data(), 9));
    for (size_t i = 0; i < 9; i++) EXPECT_EQ(std::ldexp(b2[i], 400), b[i]) << i;
}

/* A solution beyond the largest double, or a right-hand side that is not a
 * number, is refused with a line instead of a "solved" infinity or NaN. */
TEST(Linalg, NonFiniteSolutionOrRightHandSideIsRefused) {
    /* 30 rows of 1e-11 x[k] + x[k+1] = 0 above 1e-11 x[29] = 1: every pivot
     * passes the tolerance, x[k] is -1e11 times x[k+1], and x[1] would be
     * 1e319 */
    std::pair<std::vector<double>, std::vector<double>> chain{std::vector<double>(30 * 30, 0.0),
                                                              std::vector<double>(30, 0.0)};
    for (size_t k = 0; k < 30; k++) {
        chain.first[k * 30 + k] = 1e-11;
        if (k + 1 < 30) chain.first[k * 30 + k + 1] = 1;
    }
    chain.second[29] = 1;
    struct Case {
        const char *name;
        std::vector<double> a, b;
        const char *message;
        bool untouched;
    };
    const std::vector<Case> cases = {
        {"1e-300 x = 1e300", {1e-300}, {1e300}, "the solution of the system is not finite (component 0)", false},
        {"x beyond the doubles in the second row",
         {1e-300, 0, 0, 1e-300},
         {1, 1e300},
         "the solution of the system is not finite (component 1)",
         false},
        {"back substitution past the doubles", chain.first, chain.second,
         "the solution of the system is not finite (component 1)", false},
        {"NaN right-hand side", {1, 0, 0, 1}, {1, NAN}, "right-hand side 1 of the system is not finite", true},
        {"infinite right-hand side", {2}, {-INFINITY}, "right-hand side 0 of the system is not finite", true},
    };
    for (const Case &c : cases) {
        std::vector<double> a = c.a, b = c.b;
        LogCapture log;
        EXPECT_FALSE(n_linalg_solve(a.data(), b.data(), c.b.size())) << c.name;
        EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.text();
        if (c.untouched) {
            EXPECT_EQ(a, c.a) << c.name;
            for (size_t i = 0; i < b.size(); i++) {
                if (std::isnan(c.b[i]))
                    EXPECT_TRUE(std::isnan(b[i])) << c.name;
                else
                    EXPECT_EQ(b[i], c.b[i]) << c.name;
            }
        }
    }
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
