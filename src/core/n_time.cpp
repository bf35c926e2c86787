/* Lap timers on the monotonic clock, sleeps, and the date kit: time_t to and
 * from HTTP, RFC 2822 and RFC 3339 texts with proleptic Gregorian arithmetic
 * of our own, so no call depends on TZ or takes a libc lock. */
#include "vaskoro/n_time.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* Seconds of the first and last instants the four-digit formats can show:
 * 0001-01-01T00:00:00 and 9999-12-31T23:59:59. */
constexpr int64_t N_TIME_FIRST_SHOWN = -62135596800LL;
constexpr int64_t N_TIME_LAST_SHOWN = 253402300799LL;
/* Days from 0000-03-01 to 1970-01-01 in the March-based era count. */
constexpr int64_t N_TIME_EPOCH_SHIFT = 719468;
constexpr int64_t N_TIME_DAYS_PER_ERA = 146097; /* 400 Gregorian years */
constexpr int64_t N_TIME_DAY = 86400;
/* Widest offset the formatters print (23:59). */
constexpr long N_TIME_MAX_OFFSET = 86399;

const char *const WEEKDAYS[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
const char *const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const unsigned MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/* The monotonic clock in timeval fields: a wall-clock step must neither fire
 * the network time-outs at once nor stretch them, nor make a lap negative. */
int monotonic_now(struct timeval *now) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return FALSE;
    now->tv_sec = ts.tv_sec;
    now->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return TRUE;
}

std::atomic<N_TIME_CLOCK> g_timer_clock{monotonic_now};

int read_clock(struct timeval *now) {
    N_TIME_CLOCK clock = g_timer_clock.load(std::memory_order_acquire);
    if (!clock(now)) {
        n_log(LOG_ERR, "unable to read the timer clock: %s", strerror(errno));
        return FALSE;
    }
    return TRUE;
}

/* Takes the reading shared by get_usec/get_msec/get_sec: stores now as
 * currentTime and returns FALSE (timer untouched) when the clock fails. */
int take_reading(N_TIME *timer) {
    struct timeval now;
    if (!read_clock(&now)) return FALSE;
    timer->currentTime = now;
    return TRUE;
}

/* Closes the lap: the reading becomes the start of the next one. */
time_t end_lap(N_TIME *timer, time_t result) {
    timer->startTime = timer->currentTime;
    timer->delta = result;
    return result;
}

struct _n_civil {
    int64_t year;
    uint32_t mon;
    uint32_t mday;
    uint32_t hour;
    uint32_t min;
    uint32_t sec;
    uint32_t wday_idx;
};

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_days(int64_t y, unsigned mon) {
    return (mon == 2 && is_leap(y)) ? 29 : MONTH_DAYS[mon - 1];
}

/* Floor division for a positive divisor, also for negative numerators. */
int64_t floor_div(int64_t a, int64_t b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }

/* Broken-down time of t + offset. The sum is range-checked first, without
 * overflow, so time_t extremes are refused before any arithmetic runs. */
int _civil_of(time_t t, long offset, _n_civil *c) {
    int64_t s = 0;
    if (__builtin_add_overflow(static_cast<int64_t>(t), static_cast<int64_t>(offset), &s))
        return FALSE;
    if (s < N_TIME_FIRST_SHOWN || s > N_TIME_LAST_SHOWN) return FALSE;

    const int64_t days = floor_div(s, N_TIME_DAY);
    const int64_t secs = s - days * N_TIME_DAY;

    const int64_t z = days + N_TIME_EPOCH_SHIFT;
    const int64_t era = floor_div(z, N_TIME_DAYS_PER_ERA);
    const int64_t doe = z - era * N_TIME_DAYS_PER_ERA;                          /* 0..146096 */
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; /* 0..399 */
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                /* from 1 Mar */
    const int64_t mp = (5 * doy + 2) / 153;                                     /* 0 = March */
    const int64_t mday = doy - (153 * mp + 2) / 5 + 1;
    const int64_t mon = (mp < 10) ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + ((mon <= 2) ? 1 : 0);

    if (year < 1 || year > 9999) return FALSE;
    c->year = year;
    c->mon = static_cast<uint32_t>(mon);
    c->mday = static_cast<uint32_t>(mday);
    c->hour = static_cast<uint32_t>(secs / 3600);
    c->min = static_cast<uint32_t>(secs % 3600 / 60);
    c->sec = static_cast<uint32_t>(secs % 60);
    c->wday_idx = static_cast<uint32_t>(((days % 7) + 7) % 7);
    return TRUE;
}

/* Days since 1970-01-01 of a valid civil date (same March-based eras). */
int64_t days_from_civil(int64_t y, unsigned mon, unsigned mday) {
    y -= (mon <= 2) ? 1 : 0;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * ((mon > 2) ? mon - 3 : mon + 9) + 2) / 5 + mday - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * N_TIME_DAYS_PER_ERA + doe - N_TIME_EPOCH_SHIFT;
}

/* Validates the fields (a leap second 60 is refused) and converts them. */
int _civil_to_time(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned se,
                   time_t *t) {
    if (y < 1 || y > 9999 || mo < 1 || mo > 12) return FALSE;
    if (d < 1 || d > month_days(y, mo) || h >= 24 || mi >= 60 || se >= 60) return FALSE;
    *t = static_cast<time_t>(days_from_civil(y, mo, d) * N_TIME_DAY + h * 3600 + mi * 60 + se);
    return TRUE;
}

/* Exactly n decimal digits at s into *out; FALSE on any other byte. */
int _digits(const char *s, size_t n, unsigned *out) {
    unsigned v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return FALSE;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    *out = v;
    return TRUE;
}

int offset_ok(long offset) {
    return offset >= -N_TIME_MAX_OFFSET && offset <= N_TIME_MAX_OFFSET && offset % 60 == 0;
}

struct printed_offset {
    char sign;
    long hours;
    long minutes;
};

/* Only called on an accepted offset, so negating it cannot overflow. */
printed_offset split_offset(long offset) {
    const long mag = (offset < 0) ? -offset : offset;
    const long hours = mag / 3600;
    return {(offset < 0) ? '-' : '+', hours, (mag - hours * 3600) / 60};
}

}  // namespace

void n_time_set_clock(N_TIME_CLOCK clock) {
    g_timer_clock.store(clock ? clock : monotonic_now, std::memory_order_release);
}

int start_HiTimer(N_TIME *timer) {
    __n_assert(timer, return FALSE);
    timer->delta = 0;
    struct timeval now;
    if (!read_clock(&now)) return FALSE;
    timer->startTime = now;
    return TRUE;
}

time_t get_usec(N_TIME *timer) {
    __n_assert(timer, return 0);
    if (!take_reading(timer)) return 0;
    const time_t r = (timer->currentTime.tv_sec - timer->startTime.tv_sec) * 1000000 +
                     (timer->currentTime.tv_usec - timer->startTime.tv_usec);
    return end_lap(timer, r);
}

time_t get_msec(N_TIME *timer) {
    __n_assert(timer, return 0);
    if (!take_reading(timer)) return 0;
    const time_t r = (timer->currentTime.tv_sec - timer->startTime.tv_sec) * 1000 +
                     (timer->currentTime.tv_usec - timer->startTime.tv_usec) / 1000;
    return end_lap(timer, r);
}

time_t get_sec(N_TIME *timer) {
    __n_assert(timer, return 0);
    if (!take_reading(timer)) return 0;
    return end_lap(timer, timer->currentTime.tv_sec - timer->startTime.tv_sec);
}

void u_sleep(unsigned int usec) { usleep(usec); }

long long n_time_monotonic_msec(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void PAUSE(void) {
    char c = 0;
    fputs("Press enter to continue...", stdout);
    fflush(stdout);
    errno = 0;
    if (scanf("%c", &c) == 1) {
        n_log(LOG_DEBUG, "Enter key was pressed !");
    } else if (errno != 0) {
        n_log(LOG_ERR, "error %s when waiting for a key !", strerror(errno));
    } else {
        n_log(LOG_DEBUG, "No matching characters");
    }
    fputc('\n', stdout);
}

int n_time_http_date(time_t t, char *out, size_t size) {
    _n_civil c;
    if (!out || size < 30 || !_civil_of(t, 0, &c)) return FALSE;
    snprintf(out, size, "%s, %02u %s %04lld %02u:%02u:%02u GMT", WEEKDAYS[c.wday_idx], c.mday,
             MONTHS[c.mon - 1], static_cast<long long>(c.year), c.hour, c.min, c.sec);
    return TRUE;
}

int n_time_rfc2822(time_t t, long offset, char *out, size_t size) {
    _n_civil c;
    if (!out || size < 32 || !offset_ok(offset) || !_civil_of(t, offset, &c)) return FALSE;
    const printed_offset o = split_offset(offset);
    snprintf(out, size, "%s, %02u %s %04lld %02u:%02u:%02u %c%02ld%02ld", WEEKDAYS[c.wday_idx],
             c.mday, MONTHS[c.mon - 1], static_cast<long long>(c.year), c.hour, c.min, c.sec,
             o.sign, o.hours, o.minutes);
    return TRUE;
}

int n_time_rfc3339(time_t t, long offset, char *out, size_t size) {
    _n_civil c;
    if (!out || size < 26 || !offset_ok(offset) || !_civil_of(t, offset, &c)) return FALSE;
    const printed_offset o = split_offset(offset);
    snprintf(out, size, "%04lld-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld",
             static_cast<long long>(c.year), c.mon, c.mday, c.hour, c.min, c.sec, o.sign, o.hours,
             o.minutes);
    return TRUE;
}

int n_time_parse_http_date(const char *s, size_t len, time_t *t) {
    if (len != 29 || !t || !s) return FALSE;
    if (s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
        s[19] != ':' || s[22] != ':' || s[25] != ' ' || memcmp(s + 26, "GMT", 3) != 0)
        return FALSE;

    unsigned mon = 0;
    for (unsigned i = 0; i < 12; i++) {
        if (memcmp(s + 8, MONTHS[i], 3) == 0) {
            mon = i + 1;
            break;
        }
    }
    if (mon == 0) return FALSE;

    unsigned day, year, hour, min, sec;
    if (!_digits(s + 5, 2, &day) || !_digits(s + 12, 4, &year) || !_digits(s + 17, 2, &hour) ||
        !_digits(s + 20, 2, &min) || !_digits(s + 23, 2, &sec))
        return FALSE;

    time_t when;
    if (!_civil_to_time(year, mon, day, hour, min, sec, &when)) return FALSE;
    const int64_t days = floor_div(static_cast<int64_t>(when), N_TIME_DAY);
    if (memcmp(s, WEEKDAYS[((days % 7) + 7) % 7], 3) != 0) return FALSE;
    *t = when;
    return TRUE;
}

int n_time_parse_rfc3339(const char *s, size_t len, time_t *t) {
    if (!t || !s || len <= 18) return FALSE;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return FALSE;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return FALSE;

    unsigned year, mon, day, hour, min, sec;
    if (!_digits(s, 4, &year) || !_digits(s + 5, 2, &mon) || !_digits(s + 8, 2, &day) ||
        !_digits(s + 11, 2, &hour) || !_digits(s + 14, 2, &min) || !_digits(s + 17, 2, &sec))
        return FALSE;

    long offset = 0;
    if (len == 20) {
        if (s[19] != 'Z' && s[19] != 'z') return FALSE;
    } else if (len == 25) {
        unsigned oh, om;
        if ((s[19] != '+' && s[19] != '-') || s[22] != ':') return FALSE;
        if (!_digits(s + 20, 2, &oh) || !_digits(s + 23, 2, &om) || oh > 23 || om > 59)
            return FALSE;
        offset = static_cast<long>(oh) * 3600 + static_cast<long>(om) * 60;
        if (s[19] == '-') offset = -offset;
    } else if (len != 19) {
        return FALSE;
    }

    time_t when;
    if (!_civil_to_time(year, mon, day, hour, min, sec, &when)) return FALSE;
    *t = when - offset;
    return TRUE;
}
