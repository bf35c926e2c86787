/* The dense solver: forward elimination with row pivoting (topmost row on
 * ties), then back substitution, all in the caller's arrays. Compiled without
 * contraction into fused multiply-adds, so every build gives the same bits.
 * The matrix and the right-hand side are each brought to a largest magnitude
 * in [0.5, 1) by a power of two first: an exact step (the same pivots, the
 * same bits for every value that stays a normal number) that keeps the
 * elimination of large coefficients from overflowing into a wrong answer. */
#include "vaskoro/n_linalg.h"

#include <cmath>

#include "vaskoro/n_common.h"

/* Multiplies the count values at v by 2^e; exact while they stay normal. */
static void linalg_scale(double *v, size_t count, int e) {
    if (e == 0) return;
    for (size_t k = 0; k < count; k++) v[k] = std::ldexp(v[k], e);
}

/* The exponent that brings largest (> 0) into [0.5, 1). */
static int linalg_exponent(double largest) {
    int e = 0;
    (void)std::frexp(largest, &e);
    return e;
}

/* Elimination and back substitution on the scaled system; a's largest
 * |coefficient| is in [0.5, 1), so with pivots of magnitude at least those
 * below them the elimination grows by at most 2^(n-1) and stays finite.
 * FALSE (logged) for a singular matrix or a solution that is not finite. */
static int linalg_eliminate(double *a, double *b, size_t n, double tolerance) {
    for (size_t c = 0; c + 1 < n; c++) {
        size_t pivot = c;
        double best = std::fabs(a[c * n + c]);
        for (size_t r = c + 1; r < n; r++) {
            const double m = std::fabs(a[r * n + c]);
            if (m > best) {  // strictly larger: ties keep the topmost row
                best = m;
                pivot = r;
            }
        }
        if (best < tolerance) {
            n_log(LOG_ERR, "singular system: no pivot in column %zu", c);
            return FALSE;
        }
        if (pivot != c) {
            for (size_t j = 0; j < n; j++) {
                const double t = a[c * n + j];
                a[c * n + j] = a[pivot * n + j];
                a[pivot * n + j] = t;
            }
            const double t = b[c];
            b[c] = b[pivot];
            b[pivot] = t;
        }
        for (size_t k = c + 1; k < n; k++) {
            const double f = a[k * n + c] / a[c * n + c];
            for (size_t j = c; j < n; j++) a[k * n + j] -= f * a[c * n + j];
            b[k] -= f * b[c];
        }
    }
    if (std::fabs(a[(n - 1) * n + (n - 1)]) < tolerance) {
        n_log(LOG_ERR, "singular system: no pivot in column %zu", n - 1);
        return FALSE;
    }
    for (size_t k = n; k-- > 0;) {
        double sum = b[k];
        for (size_t j = k + 1; j < n; j++) sum -= a[k * n + j] * b[j];
        b[k] = sum / a[k * n + k];
        /* small pivots still above the tolerance can carry the solution past
         * the largest double: an infinity here would poison every row above */
        if (!std::isfinite(b[k])) {
            n_log(LOG_ERR, "the solution of the system is not finite (component %zu)", k);
            return FALSE;
        }
    }
    return TRUE;
}

int n_linalg_solve(double *a, double *b, size_t n) {
    __n_assert(a, return FALSE);
    __n_assert(b, return FALSE);
    if (n == 0 || n > N_LINALG_MAX_N) {
        n_log(LOG_ERR, "n (%zu) must be between 1 and %d", n, N_LINALG_MAX_N);
        return FALSE;
    }
    double largest = 0.0;
    for (size_t k = 0; k < n * n; k++) {
        /* a NaN would pass every pivot check below (comparisons with NaN are
         * false) and come back as a "solved" system of NaNs */
        if (!std::isfinite(a[k])) {
            n_log(LOG_ERR, "coefficient %zu of the system is not finite", k);
            return FALSE;
        }
        const double m = std::fabs(a[k]);
        if (m > largest) largest = m;
    }
    double largest_b = 0.0;
    for (size_t k = 0; k < n; k++) {
        if (!std::isfinite(b[k])) {
            n_log(LOG_ERR, "right-hand side %zu of the system is not finite", k);
            return FALSE;
        }
        const double m = std::fabs(b[k]);
        if (m > largest_b) largest_b = m;
    }
    if (largest == 0.0) {
        n_log(LOG_ERR, "every coefficient of the %zu x %zu system is 0", n, n);
        return FALSE;
    }
    const int ea = linalg_exponent(largest);
    const int eb = largest_b > 0.0 ? linalg_exponent(largest_b) : 0;
    linalg_scale(a, n * n, -ea);
    linalg_scale(b, n, -eb);
    const double tolerance = N_LINALG_REL_TOLERANCE * std::ldexp(largest, -ea);
    int ok = linalg_eliminate(a, b, n, tolerance);
    if (ok) {
        /* (a / 2^ea) x' = b / 2^eb gives x = x' * 2^(eb - ea), which may
         * still lie beyond the largest double */
        for (size_t k = 0; k < n && ok; k++) {
            b[k] = std::ldexp(b[k], eb - ea);
            if (!std::isfinite(b[k])) {
                n_log(LOG_ERR, "the solution of the system is not finite (component %zu)", k);
                ok = FALSE;
            }
        }
    }
    /* callers read the eliminated matrix back at the scale they gave it */
    linalg_scale(a, n * n, ea);
    return ok;
}
