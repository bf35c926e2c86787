/* Entropy statistics: bytes (or equal-length samples) in, the numbers that
 * say whether they look random out. */
#include "vaskoro/n_entropy.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

// Measures how random data looks, in two ways: over one buffer, and across equal-length samples
// compared at the same byte or bit position. The byte histogram filled here feeds both the Shannon
// entropy and the chi-square of a buffer, while the runs test builds on the monobit fraction. The
// chi-square tail probability also scores each byte position. No state outlives a call, and empty
// or null input gives 0 everywhere.
static void _histogram(const unsigned char *data, size_t len, size_t counts[256]) {
    memset(counts, 0, 256 * sizeof(size_t));
    for (size_t i = 0; i < len; i++) counts[data[i]]++;
}

double n_entropy_shannon(const unsigned char *data, size_t len) {
    if (!data || !len) return 0;
    size_t counts[256];
    _histogram(data, len, counts);
    double h = 0;
    for (size_t c : counts) {
        // A value that never occurs has to be skipped: log2(0) is minus infinity, and 0 times that
        // would turn the sum into NaN.
        if (!c) continue;
        double p = static_cast<double>(c) / static_cast<double>(len);
        h -= p * log2(p);
    }
    return h;
}

double n_entropy_monobit(const unsigned char *data, size_t len) {
    if (!data || !len) return 0;
    uint64_t ones = 0;
    for (size_t i = 0; i < len; i++) ones += static_cast<uint64_t>(__builtin_popcount(data[i]));
    return static_cast<double>(ones) / (8.0 * static_cast<double>(len));
}

double n_entropy_chi_square(const unsigned char *data, size_t len) {
    if (!data || !len) return 0;
    size_t counts[256];
    _histogram(data, len, counts);
    double expected = static_cast<double>(len) / 256.0, chi = 0;
    // Unlike in the entropy sum, absent values count here: 256 equal bytes expect 1 of each value,
    // giving 255 * 255 + 255 = 65280.
    for (size_t c : counts) {
        double d = static_cast<double>(c) - expected;
        chi += d * d / expected;
    }
    return chi;
}

// Upper-tail probability by the Wilson-Hilferty approximation: the cube root of chi / df is
// treated as normal with mean 1 - b and variance b.
double n_entropy_chi_square_p(double chi, int df) {
    if (df <= 0 || chi <= 0) return 1;
    double a = cbrt(chi / df), b = 2.0 / (9.0 * df);
    return 0.5 * erfc((a - (1.0 - b)) / sqrt(b) / sqrt(2.0));
}

size_t n_entropy_positions(const unsigned char *const *samples, size_t count, size_t sample_len,
                           N_ENTROPY_POS *out, size_t max_out) {
    if (!samples || !count || !sample_len || !out || !max_out) return 0;
    size_t n = max_out < sample_len ? max_out : sample_len;
    double total = static_cast<double>(count);
    for (size_t j = 0; j < n; j++) {
        size_t counts[256] = {0};
        for (size_t s = 0; s < count; s++)
            if (samples[s]) counts[samples[s][j]]++;
        size_t distinct = 0;
        double h = 0;
        for (size_t c : counts) {
            if (!c) continue;
            distinct++;
            double p = static_cast<double>(c) / total;
            h -= p * log2(p);
        }
        double chi = 0;
        if (distinct) {
            // The expectation is spread over the values seen, not all 256: counts 3 and 1 expect 2
            // each, so chi is 0.5 + 0.5 = 1 with one degree of freedom. A constant position has
            // none and gets p 1, so read p_value together with distinct.
            double expected = total / static_cast<double>(distinct);
            for (size_t c : counts) {
                if (!c) continue;
                double d = static_cast<double>(c) - expected;
                chi += d * d / expected;
            }
        }
        out[j].distinct = distinct;
        out[j].shannon = h;
        out[j].chi_square = chi;
        out[j].p_value = n_entropy_chi_square_p(chi, static_cast<int>(distinct) - 1);
    }
    return n;
}

size_t n_entropy_bits(const unsigned char *const *samples, size_t count, size_t sample_len, N_ENTROPY_BIT *out,
                      size_t max_out) {
    if (!samples || !count || !sample_len || !out || !max_out) return 0;
    // Saturates instead of letting the multiplication wrap.
    size_t bits = sample_len > SIZE_MAX / 8 ? SIZE_MAX : 8 * sample_len;
    size_t n = max_out < bits ? max_out : bits;
    double total = static_cast<double>(count);
    for (size_t k = 0; k < n; k++) {
        size_t ones = 0;
        // Bit 0 is the top bit of byte 0, the same order _bit uses.
        unsigned char mask = static_cast<unsigned char>(0x80u >> (k % 8));
        for (size_t s = 0; s < count; s++)
            if (samples[s] && (samples[s][k / 8] & mask)) ones++;
        // Fair bits have mean total / 2 and deviation sqrt(total) / 2: 60 ones in 100 samples give
        // (60 - 50) / 5 = 2.
        double z = (static_cast<double>(ones) - total / 2.0) / (sqrt(total) / 2.0);
        out[k].ones = ones;
        out[k].fraction = static_cast<double>(ones) / total;
        out[k].z = z;
        out[k].p_value = erfc(fabs(z) / sqrt(2.0));
    }
    return n;
}

static int _bit(const unsigned char *data, size_t k) { return (data[k / 8] >> (7 - k % 8)) & 1; }

double n_entropy_runs_p(const unsigned char *data, size_t len) {
    if (!data || !len) return 0;
    double n = 8.0 * static_cast<double>(len);
    double pi = n_entropy_monobit(data, len);
    // Too unbalanced for a runs test: at 100 bytes the limit is 2 / sqrt(800), about 0.071 from
    // one half.
    if (fabs(pi - 0.5) >= 2.0 / sqrt(n)) return 0;
    size_t bits = 8 * len;
    // Starts at 1 because the first run has no change before it.
    double v = 1;
    for (size_t k = 1; k < bits; k++)
        if (_bit(data, k) != _bit(data, k - 1)) v++;
    /* the statistic as NIST SP 800-22 2.3.4 states it: one division by the
     * square root of 2 only, the one inside erfc's argument here */
    return erfc(fabs(v - 2.0 * n * pi * (1.0 - pi)) / (2.0 * sqrt(2.0 * n) * pi * (1.0 - pi)));
}

size_t n_entropy_longest_run(const unsigned char *data, size_t len) {
    if (!data || !len) return 0;
    size_t bits = 8 * len, best = 1, run = 1;
    for (size_t k = 1; k < bits; k++) {
        // Runs cross byte boundaries: 0x0F followed by 0xF0 holds a run of 8.
        run = _bit(data, k) == _bit(data, k - 1) ? run + 1 : 1;
        if (run > best) best = run;
    }
    return best;
}
