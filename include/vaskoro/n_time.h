/* Vaskoro library: lap timers, sleeps and a small date kit.
 * Laps run on the monotonic clock; dates are formatted and parsed with the
 * library's own calendar arithmetic, never with the system's TZ machinery. */
#ifndef VASKORO_N_TIME_H
#define VASKORO_N_TIME_H

#include <cstddef>
#include <ctime>
#include <sys/time.h>

/* A lap timer: every reading returns the time since the previous reading
 * (or since start_HiTimer) and starts the next lap. One thread at a time. */
typedef struct N_TIME {
    time_t delta;               /* value returned by the last reading */
    struct timeval startTime;   /* instant of the previous reading */
    struct timeval currentTime; /* instant of the latest reading */
} N_TIME;

/* Where the timer reads "now": fills *now and returns TRUE, or FALSE when
 * the clock cannot be read. The fields hold monotonic seconds and
 * microseconds, not a date. */
typedef int (*N_TIME_CLOCK)(struct timeval *now);

/* Replaces the timer's clock for the whole process (tests step a fake clock
 * instead of sleeping); NULL restores the monotonic clock. Cannot fail. */
void n_time_set_clock(N_TIME_CLOCK clock);

/* Starts a lap: delta = 0, startTime = now. TRUE, or FALSE for a NULL timer
 * (logged) or an unreadable clock. */
int start_HiTimer(N_TIME *timer);
/* Microseconds / milliseconds (truncated toward zero) / whole seconds (the
 * microsecond fields take no part) since the previous reading; the reading
 * starts the next lap. 0 for a NULL timer (logged) or an unreadable clock,
 * which leaves the timer unchanged. */
time_t get_usec(N_TIME *timer);
time_t get_msec(N_TIME *timer);
time_t get_sec(N_TIME *timer);

/* Sleeps usec microseconds. Cannot fail visibly. */
void u_sleep(unsigned int usec);

/* Milliseconds on the monotonic clock, for deadlines and elapsed times (a
 * wall-clock step never moves it). Cannot fail. */
long long n_time_monotonic_msec(void);
/* Prints "Press enter to continue...", waits for one character on standard
 * input, logs the outcome and prints a newline. */
void PAUSE(void);

/* Date formatters. Each returns TRUE and writes a NUL-terminated text into
 * out, or returns FALSE with out untouched: NULL out, size too small, an
 * offset that is not a whole number of minutes within +-86399 s, or a local
 * time outside years 1..9999. They never log. */

/* "Sun, 06 Nov 1994 08:49:37 GMT" (t in UTC); needs size >= 30. */
int n_time_http_date(time_t t, char *out, size_t size);
/* "Sun, 06 Nov 1994 10:49:37 +0200" (t shown at UTC + offset seconds);
 * needs size >= 32. */
int n_time_rfc2822(time_t t, long offset, char *out, size_t size);
/* "1994-11-06T10:49:37+02:00"; offset 0 prints "+00:00", never "Z";
 * needs size >= 26. */
int n_time_rfc3339(time_t t, long offset, char *out, size_t size);

/* Date parsers. TRUE with *t = seconds since the epoch (UTC), or FALSE with
 * *t untouched. They never log and read no byte past s[len - 1]. */

/* The 29-byte "Www, DD Mmm YYYY HH:MM:SS GMT" form; names are
 * case-sensitive and the weekday must be the date's real one. */
int n_time_parse_http_date(const char *s, size_t len, time_t *t);
/* "YYYY-MM-DDTHH:MM:SS" followed by nothing (UTC), "Z"/"z", or "+HH:MM" /
 * "-HH:MM"; the separator may be 'T', 't' or a blank. No fractions. */
int n_time_parse_rfc3339(const char *s, size_t len, time_t *t);

#endif
