/* The dense solver: forward elimination with row pivoting (topmost row on
 * ties), then back substitution, all in the caller's arrays. Compiled without
 * contraction into fused multiply-adds, so every build gives the same bits. */
#include "vaskoro/n_linalg.h"

#include <cmath>

#include "vaskoro/n_common.h"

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
    if (largest == 0.0) {
        n_log(LOG_ERR, "every coefficient of the %zu x %zu system is 0", n, n);
        return FALSE;
    }
    const double tolerance = N_LINALG_REL_TOLERANCE * largest;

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
    }
    return TRUE;
}
