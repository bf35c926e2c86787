/* A slow disk for the load runs: preloaded (LD_PRELOAD) into the stand-in
 * or a bench, every fsync and fdatasync first sleeps a time drawn between
 * VASKORO_FSYNC_MIN_MS and VASKORO_FSYNC_MAX_MS (milliseconds; both 0 when
 * unset: no delay), then flushes as asked. Not part of any shipped program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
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

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    delay();
    return real ? real(fd) : -1;
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    delay();
    return real ? real(fd) : -1;
}
