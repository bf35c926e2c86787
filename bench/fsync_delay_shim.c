/* A slow disk for the load runs: preloaded (LD_PRELOAD) into the stand-in
 * or a bench, every fsync and fdatasync first sleeps a time drawn between
 * VASKORO_FSYNC_MIN_MS and VASKORO_FSYNC_MAX_MS (milliseconds; both 0 when
 * unset: no delay), then flushes as asked. With VASKORO_FSYNC_FULL_AFTER_PAIR
 * set, the disk fills up in the middle of a trade's writes: once the record
 * of two files written together ("pair.json") and then one account's file
 * are flushed, every later flush fails with ENOSPC, so the trade's second
 * file and everything after it never land. Not part of any shipped program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long env_ms(const char *name) {
    const char *v = getenv(name);
    long n = v ? strtol(v, NULL, 10) : 0;
    return n < 0 ? 0 : n > 60000 ? 60000 : n;
}

static void delay(void) {
    const long lo = env_ms("VASKORO_FSYNC_MIN_MS");
    long hi = env_ms("VASKORO_FSYNC_MAX_MS");
    if (hi < lo) hi = lo;
    if (hi == 0) return;
    static __thread unsigned seed;
    if (!seed) seed = (unsigned)time(NULL) ^ (unsigned)(size_t)&seed;
    const long ms = lo + (long)(rand_r(&seed) % (unsigned)(hi - lo + 1));
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

/* 0: room; 1: a pair's record flushed; 2: full. */
static atomic_int g_full_stage;

static int ends_with(const char *s, const char *tail) {
    const size_t n = strlen(s), m = strlen(tail);
    return n >= m && !strcmp(s + n - m, tail);
}

/* Whether the flush of fd fails for a full disk, moving the stages on. */
static int full(int fd) {
    if (!getenv("VASKORO_FSYNC_FULL_AFTER_PAIR")) return 0;
    const int stage = atomic_load(&g_full_stage);
    if (stage == 2) return 1;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    if (stage == 0 && ends_with(path, "/pair.json.tmp")) atomic_store(&g_full_stage, 1);
    else if (stage == 1 && strstr(path, "/accounts/") && ends_with(path, ".json.tmp")) atomic_store(&g_full_stage, 2);
    return 0;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    delay();
    if (full(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real ? real(fd) : -1;
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    delay();
    if (full(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real ? real(fd) : -1;
}
