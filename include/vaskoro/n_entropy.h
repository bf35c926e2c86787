/* Vaskoro library: how random a byte buffer, or a set of equal-length
 * samples (session tokens, nonces), looks: Shannon entropy, the proportion of
 * one bits, chi-square against a uniform byte spread and its p-value,
 * per-position and per-bit statistics across samples, a runs test and the
 * longest run. Plain functions of their arguments: no allocation, no state,
 * any thread. Bits are taken most significant first within each byte. */
#ifndef VASKORO_N_ENTROPY_H
#define VASKORO_N_ENTROPY_H

#include <stddef.h>

/* One byte position across samples. */
typedef struct N_ENTROPY_POS {
    size_t distinct;   /* different byte values seen */
    double shannon;    /* bits, with p = count of a value / number of samples */
    double chi_square; /* against a uniform spread over the values seen */
    double p_value;    /* n_entropy_chi_square_p(chi_square, distinct - 1) */
} N_ENTROPY_POS;

/* One bit position across samples. */
typedef struct N_ENTROPY_BIT {
    size_t ones;     /* samples with the bit set */
    double fraction; /* ones / number of samples */
    double z;        /* (ones - count/2) / (sqrt(count) / 2) */
    double p_value;  /* erfc(|z| / sqrt(2)) */
} N_ENTROPY_BIT;

/* -sum p log2 p over the byte values, 0 to 8; 0 for NULL data or len 0. */
double n_entropy_shannon(const unsigned char *data, size_t len);
/* One bits / (8 len); 0 for NULL data or len 0. */
double n_entropy_monobit(const unsigned char *data, size_t len);
/* Sum over the 256 byte values of (count - len/256)^2 / (len/256); 0 for
 * NULL data or len 0. */
double n_entropy_chi_square(const unsigned char *data, size_t len);
/* Upper-tail probability of chi with df degrees of freedom (Wilson-Hilferty
 * approximation); 1 when df <= 0 or chi <= 0. */
double n_entropy_chi_square_p(double chi, int df);
/* Fills out[j] for each byte position j below min(max_out, sample_len)
 * across count samples of sample_len bytes (a NULL sample is skipped but
 * still counted in count). The number of positions written; 0 when an
 * argument is NULL or zero. */
size_t n_entropy_positions(const unsigned char *const *samples, size_t count, size_t sample_len,
                           N_ENTROPY_POS *out, size_t max_out);
/* The same per bit position, below min(max_out, 8 sample_len). */
size_t n_entropy_bits(const unsigned char *const *samples, size_t count, size_t sample_len, N_ENTROPY_BIT *out,
                      size_t max_out);
/* The runs test's p-value over the 8 len bits (NIST SP 800-22, 2.3): 0 when
 * the proportion of ones is already too far from 1/2, for NULL data or len 0. */
double n_entropy_runs_p(const unsigned char *data, size_t len);
/* Length of the longest run of equal bits; 0 for NULL data or len 0. */
size_t n_entropy_longest_run(const unsigned char *data, size_t len);

#endif
