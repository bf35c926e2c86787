/* Random bytes and tokens: the kernel's generator, the device fallback
 * behind a failing kernel call (through the seam), and the failure texts. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_random.h"

namespace {

/* The kernel call as a test drives it: gives `partial` bytes of 0xAA on the
 * first call, then fails with `err` (EINTR once, then succeeding, when
 * `interrupt` is set). */
size_t g_partial = 0;
int g_err = ENOSYS;
int g_calls = 0;
ssize_t failing_getrandom(void *buf, size_t len, unsigned int) {
    g_calls++;
    if (g_calls == 1 && g_partial > 0) {
        size_t n = g_partial < len ? g_partial : len;
        memset(buf, 0xAA, n);
        return static_cast<ssize_t>(n);
    }
    errno = g_err;
    return -1;
}
int g_interrupts = 0;
ssize_t interrupted_getrandom(void *buf, size_t len, unsigned int) {
    if (g_interrupts-- > 0) {
        errno = EINTR;
        return -1;
    }
    memset(buf, 0x55, len);
    return static_cast<ssize_t>(len);
}

/* Restores the real sources however a test ends. */
struct SeamGuard {
    ~SeamGuard() { n_random_set_source(nullptr, nullptr); }
};

bool all_lower_hex(const N_STR *s) {
    for (size_t i = 0; i < s->written; i++)
        if (!strchr("0123456789abcdef", s->data[i])) return false;
    return true;
}

TEST(NRandom, TokensAreLowercaseHexAndDiffer) {
    N_STR *a = n_random_hex_token(16);
    N_STR *b = n_random_hex_token(16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->written, 32u);
    EXPECT_EQ(strlen(a->data), 32u);
    EXPECT_TRUE(all_lower_hex(a));
    EXPECT_STRNE(a->data, b->data);
    free_nstr(&a);
    free_nstr(&b);

    N_STR *empty = n_random_hex_token(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->written, 0u);
    ASSERT_NE(empty->data, nullptr);
    EXPECT_STREQ(empty->data, "");
    free_nstr(&empty);
}

TEST(NRandom, NullBufferAndZeroLength) {
    LogCapture log;
    EXPECT_EQ(n_random_bytes(nullptr, 1), -1);
    EXPECT_TRUE(log.has("n_random_bytes: NULL buffer with n 1"));
    EXPECT_EQ(n_random_bytes(nullptr, 0), 0);
    unsigned char big[4096] = {0};
    EXPECT_EQ(n_random_bytes(big, sizeof(big)), 0);
    size_t zeros = 0;
    for (unsigned char c : big) zeros += c == 0;
    EXPECT_LT(zeros, 64u);  // about 16 expected; all-zero would mean nothing was written
}

TEST(NRandom, FailingKernelCallFallsBackToTheDevice) {
    SeamGuard guard;
    TempWorkdir wd;
    TempWorkdir::write("device", "0123456789");
    struct Case {
        const char *name;
        size_t partial;
        int err;
        const char *want;
    };
    /* The rest after what the kernel gave comes from the device's start. */
    const Case cases[] = {
        {"no getrandom", 0, ENOSYS, "0123456789"},
        {"I/O error after 3 bytes", 3, EIO, "\xAA\xAA\xAA" "0123456"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_partial = c.partial;
        g_err = c.err;
        g_calls = 0;
        n_random_set_source(failing_getrandom, "device");
        unsigned char buf[10] = {0};
        ASSERT_EQ(n_random_bytes(buf, sizeof(buf)), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), sizeof(buf)), std::string(c.want, 10));
    }

    /* The real device behind a failing call. */
    g_partial = 0;
    g_calls = 0;
    n_random_set_source(failing_getrandom, nullptr);
    N_STR *t = n_random_hex_token(16);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->written, 32u);
    EXPECT_GE(g_calls, 1);
    free_nstr(&t);
}

TEST(NRandom, DeviceFailuresAreReported) {
    SeamGuard guard;
    TempWorkdir wd;
    LogCapture log;
    g_partial = 0;
    g_err = ENOSYS;
    n_random_set_source(failing_getrandom, "missing_device");
    unsigned char buf[10];
    EXPECT_EQ(n_random_bytes(buf, sizeof(buf)), -1);
    EXPECT_TRUE(log.has("n_random_bytes: cannot open missing_device: No such file or directory"));
    EXPECT_EQ(n_random_hex_token(4), nullptr);

    TempWorkdir::write("short_device", "1234");
    n_random_set_source(failing_getrandom, "short_device");
    EXPECT_EQ(n_random_bytes(buf, sizeof(buf)), -1);
    EXPECT_TRUE(log.has("n_random_bytes: short read from short_device (4 of 10)"));
}

TEST(NRandom, InterruptedCallsAreRetried) {
    SeamGuard guard;
    g_interrupts = 3;
    n_random_set_source(interrupted_getrandom, "missing_device");
    unsigned char buf[8] = {0};
    EXPECT_EQ(n_random_bytes(buf, sizeof(buf)), 0);
    for (unsigned char c : buf) EXPECT_EQ(c, 0x55);
}

}  // namespace
