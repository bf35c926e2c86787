/* Vaskoro library: a dense solver for a square linear system a·x = b by
 * Gaussian elimination with partial pivoting. Pure function on the caller's
 * arrays, safe from any thread on separate data. */
#ifndef VASKORO_N_LINALG_H
#define VASKORO_N_LINALG_H

#include <stddef.h>

/* Largest system n_linalg_solve takes. */
#define N_LINALG_MAX_N 255
/* A pivot counts as zero below this fraction of the largest |coefficient|:
 * relative, so a system scaled by any power of ten solves alike. */
#define N_LINALG_REL_TOLERANCE 1e-12

/* Solves a·x = b for x, with `a` n × n doubles in row-major order (row i at
 * a[i * n]) and `b` n doubles; both are overwritten, and on success b holds
 * x. Coefficients near the largest double are solved right: the system is
 * scaled by powers of two (exactly) before the elimination. Returns TRUE, or
 * FALSE (logged) when a or b is NULL, n is 0 or above N_LINALG_MAX_N, a
 * coefficient or a right-hand side is not finite, or every coefficient is 0
 * (a and b untouched in these cases), or when the matrix is singular within
 * the tolerance or the solution lies beyond the doubles (a and b then left
 * partly eliminated). The caller owns both arrays throughout. */
int n_linalg_solve(double *a, double *b, size_t n);

#endif
