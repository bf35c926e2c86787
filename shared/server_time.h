/* The server time source: one clock in seconds for shared code, either the
 * real monotonic clock (live) or a virtual clock that moves only when told
 * to (tests, replays, tools). Process-wide, one thread. */
#ifndef VASKORO_SHARED_SERVER_TIME_H
#define VASKORO_SHARED_SERVER_TIME_H

#include <time.h>

typedef enum ServerTimeMode { SERVER_TIME_LIVE = 0, SERVER_TIME_VIRTUAL = 1 } ServerTimeMode;

typedef struct ServerTimeSource {
    ServerTimeMode mode;
    double virtual_now; /* seconds; read in virtual mode only */
} ServerTimeSource;

/* Starts live with virtual_now 0. */
extern ServerTimeSource g_server_time;

/* Live mode (the monotonic clock), virtual_now 0. Cannot fail. */
void server_time_init_live(void);
/* Virtual mode starting at start_seconds. Cannot fail. */
void server_time_init_virtual(double start_seconds);
/* Moves the virtual clock by delta_seconds; does nothing in live mode. */
void server_time_virtual_advance(double delta_seconds);

/* Now in seconds: virtual_now in virtual mode, else the monotonic clock. */
static inline double server_now_seconds(void) {
    if (g_server_time.mode == SERVER_TIME_VIRTUAL) return g_server_time.virtual_now;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

#endif
