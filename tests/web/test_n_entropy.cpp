/* Entropy statistics on buffers whose values are known by hand, and on
 * samples from the kernel's random source. */
#include <gtest/gtest.h>
#include <sys/random.h>

#include <cmath>
#include <vector>

#include "vaskoro/n_entropy.h"

namespace {

const double EPS = 1e-9;

}  // namespace

TEST(Entropy, BufferStatistics) {
    std::vector<unsigned char> all(256), same(1000, 0x41), zeros(64, 0);
    for (int i = 0; i < 256; i++) all[i] = static_cast<unsigned char>(i);
    const unsigned char f0[] = {0xF0}, f00f[] = {0xF0, 0x0F}, ca35[] = {0xCA, 0x35};

    EXPECT_NEAR(n_entropy_shannon(all.data(), all.size()), 8.0, EPS);
    EXPECT_NEAR(n_entropy_shannon(same.data(), same.size()), 0.0, EPS);
    EXPECT_NEAR(n_entropy_shannon(f00f, 2), 1.0, EPS);
    EXPECT_NEAR(n_entropy_monobit(f0, 1), 0.5, EPS);
    EXPECT_NEAR(n_entropy_monobit(zeros.data(), zeros.size()), 0.0, EPS);
    EXPECT_EQ(n_entropy_longest_run(f00f, 2), 8u);
    EXPECT_EQ(n_entropy_longest_run(zeros.data(), zeros.size()), 512u);
    EXPECT_EQ(n_entropy_longest_run(ca35, 2), 3u);
    EXPECT_NEAR(n_entropy_chi_square(all.data(), all.size()), 0.0, EPS);
    /* 1000 equal bytes: one value 1000 - e off, 255 values e off, e = 1000/256 */
    double e = 1000.0 / 256.0;
    EXPECT_NEAR(n_entropy_chi_square(same.data(), same.size()), (1000 - e) * (1000 - e) / e + 255 * e, 1e-6);

    /* runs test: all zeros fail the proportion test first; CA 35 has
     * V = 11 over n = 16 bits with pi = 1/2: erfc(3 / (2 sqrt(32) / 4)) */
    EXPECT_EQ(n_entropy_runs_p(zeros.data(), zeros.size()), 0.0);
    EXPECT_NEAR(n_entropy_runs_p(ca35, 2), 0.133614, 1e-6);
    EXPECT_NEAR(n_entropy_runs_p(ca35, 2), std::erfc(3.0 / (2.0 * std::sqrt(32.0) * 0.25)), EPS);

    EXPECT_EQ(n_entropy_chi_square_p(123.0, 0), 1.0);
    EXPECT_EQ(n_entropy_chi_square_p(0.0, 255), 1.0);
    /* the median of chi-square with df degrees sits near df: p close to 1/2 */
    EXPECT_NEAR(n_entropy_chi_square_p(254.3, 255), 0.5, 0.01);
    EXPECT_LT(n_entropy_chi_square_p(400.0, 255), 1e-6);

    for (auto fn : {n_entropy_shannon, n_entropy_monobit, n_entropy_chi_square, n_entropy_runs_p}) {
        EXPECT_EQ(fn(nullptr, 10), 0.0);
        EXPECT_EQ(fn(f0, 0), 0.0);
    }
    EXPECT_EQ(n_entropy_longest_run(nullptr, 3), 0u);
}

TEST(Entropy, SamplesFromTheKernel) {
    const size_t count = 2000, len = 16;
    std::vector<unsigned char> bytes(count * len);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    /* byte 5 of every sample made constant */
    for (size_t s = 0; s < count; s++) bytes[s * len + 5] = 0x42;
    std::vector<const unsigned char *> samples(count);
    for (size_t s = 0; s < count; s++) samples[s] = bytes.data() + s * len;

    N_ENTROPY_POS pos[len];
    ASSERT_EQ(n_entropy_positions(samples.data(), count, len, pos, len), len);
    for (size_t j = 0; j < len; j++) {
        EXPECT_GE(pos[j].p_value, 0.0) << j;
        EXPECT_LE(pos[j].p_value, 1.0) << j;
        if (j == 5) continue;
        EXPECT_GT(pos[j].distinct, 200u) << j;
        EXPECT_GT(pos[j].shannon, 7.0) << j;
    }
    EXPECT_EQ(pos[5].distinct, 1u);
    EXPECT_NEAR(pos[5].shannon, 0.0, EPS);
    EXPECT_EQ(pos[5].chi_square, 0.0);

    N_ENTROPY_BIT bits[8 * len];
    ASSERT_EQ(n_entropy_bits(samples.data(), count, len, bits, 8 * len), 8 * len);
    for (size_t k = 0; k < 8 * len; k++) {
        EXPECT_GE(bits[k].p_value, 0.0) << k;
        EXPECT_LE(bits[k].p_value, 1.0) << k;
        EXPECT_NEAR(bits[k].fraction, static_cast<double>(bits[k].ones) / count, EPS);
    }
    /* 0x42 = 0100 0010: bit 41 (the second of byte 5) always set, bit 40 never */
    EXPECT_EQ(bits[41].ones, count);
    EXPECT_EQ(bits[40].ones, 0u);
    EXPECT_LT(bits[40].p_value, 1e-12);

    /* fewer outputs than positions: only max_out are written */
    EXPECT_EQ(n_entropy_positions(samples.data(), count, len, pos, 3), 3u);
    EXPECT_EQ(n_entropy_bits(samples.data(), count, len, bits, 5), 5u);
    EXPECT_EQ(n_entropy_positions(nullptr, count, len, pos, len), 0u);
    EXPECT_EQ(n_entropy_positions(samples.data(), 0, len, pos, len), 0u);
}

TEST(Entropy, NullSamplesAreSkippedButCounted) {
    const unsigned char a[] = {0xFF}, b[] = {0xFF};
    const unsigned char *samples[] = {a, nullptr, b, nullptr};
    N_ENTROPY_POS pos;
    ASSERT_EQ(n_entropy_positions(samples, 4, 1, &pos, 1), 1u);
    EXPECT_EQ(pos.distinct, 1u);
    /* p = 2/4 for the one value seen: -0.5 log2 0.5 */
    EXPECT_NEAR(pos.shannon, 0.5, EPS);
    N_ENTROPY_BIT bits[8];
    ASSERT_EQ(n_entropy_bits(samples, 4, 1, bits, 8), 8u);
    EXPECT_EQ(bits[0].ones, 2u);
    EXPECT_NEAR(bits[0].fraction, 0.5, EPS);
    EXPECT_NEAR(bits[0].z, 0.0, EPS);
    EXPECT_NEAR(bits[0].p_value, 1.0, EPS);
    const unsigned char *none[] = {nullptr, nullptr};
    ASSERT_EQ(n_entropy_positions(none, 2, 1, &pos, 1), 1u);
    EXPECT_EQ(pos.distinct, 0u);
    EXPECT_EQ(pos.p_value, 1.0);
}
