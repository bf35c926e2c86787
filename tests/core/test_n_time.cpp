/* Lap timer (on a hand-stepped clock) and the date formatters and parsers. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "log_capture.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_time.h"

namespace {

/* The fake clock the timer reads in these tests: no sleeps, exact laps. */
struct timeval g_now;
// Makes fake_clock report failure. SetUp resets it, so a test that sets it cannot spoil the next.
bool g_clock_fails = false;

// On failure the output is left unwritten, so a caller that ignored the result would work on
// whatever it held before.
int fake_clock(struct timeval *now) {
    if (g_clock_fails) return FALSE;
    *now = g_now;
    return TRUE;
}

void set_now(time_t sec, suseconds_t usec) {
    g_now.tv_sec = sec;
    g_now.tv_usec = usec;
}

class Timer : public ::testing::Test {
  protected:
    void SetUp() override {
        g_clock_fails = false;
        // The timer starts at 1000.9 s, late in a second, so that small steps cross a second
        // boundary and the microsecond difference goes negative.
        set_now(1000, 900000);
        // Has to come before start_HiTimer, which reads the clock for its starting point.
        n_time_set_clock(fake_clock);
        ASSERT_EQ(start_HiTimer(&timer), TRUE);
    }
    // Null puts the default clock back, so tests outside this fixture do not run on the fake one.
    void TearDown() override { n_time_set_clock(nullptr); }
    N_TIME timer{};
};

}  // namespace

// From 1000.9 to 1002.1 is 1.2 s. get_msec works out as 2 * 1000 - 800 = 1200, while get_sec
// subtracts whole seconds only, 1002 - 1000 = 2.
TEST_F(Timer, LapFromPointNineToPointOneTwoSecondsLater) {
    const struct {
        const char *name;
        time_t (*read)(N_TIME *);
        time_t expected;
    } cases[] = {
        {"get_sec", get_sec, 2},
        {"get_msec", get_msec, 1200},
        {"get_usec", get_usec, 1200000},
    };
    for (const auto &c : cases) {
        // The timer is restarted for each row because a reading moves its starting point;
        // otherwise the second row would measure 0.
        set_now(1000, 900000);
        ASSERT_EQ(start_HiTimer(&timer), TRUE);
        set_now(1002, 100000);
        EXPECT_EQ(c.read(&timer), c.expected) << c.name;
        // delta repeats the value just returned, in the unit of the getter that was called.
        EXPECT_EQ(timer.delta, c.expected) << c.name;
    }
}

TEST_F(Timer, EachReadingMeasuresTheLapSinceThePreviousReading) {
    set_now(1002, 400000); /* 1.5 s after start */
    EXPECT_EQ(get_msec(&timer), 1500);
    set_now(1002, 650000); /* 0.25 s after that reading, not 1.75 s after start */
    EXPECT_EQ(get_msec(&timer), 250);
    // The clock has not moved since the last reading, so anything but 0 would mean that reading
    // had not reset the start.
    EXPECT_EQ(get_usec(&timer), 0);
    set_now(1002, 650999);
    EXPECT_EQ(get_msec(&timer), 0) << "999 us truncate to 0 ms";
    // 2.349001 s after the last reading, yet 3 is expected: 1005 - 1002.
    set_now(1005, 0);
    EXPECT_EQ(get_sec(&timer), 3) << "microsecond fields take no part in get_sec";
    EXPECT_EQ(timer.startTime.tv_sec, 1005);
}

TEST_F(Timer, NullTimerGivesZeroWithTheArgumentLine) {
    LogCapture cap;
    EXPECT_EQ(start_HiTimer(nullptr), FALSE);
    EXPECT_EQ(get_usec(nullptr), 0);
    EXPECT_EQ(get_msec(nullptr), 0);
    EXPECT_EQ(get_sec(nullptr), 0);
    // One message for each of the four calls, so none fails silently and none logs twice.
    EXPECT_EQ(cap.messages().size(), 4u);
    // rfind with position 0 is a prefix test. It stops before the number, so the library's source
    // may shift without breaking this.
    for (const std::string &m : cap.messages())
        EXPECT_EQ(m.rfind("if( !(timer) ) assert at line ", 0), 0u) << m;
}

TEST_F(Timer, UnreadableClockGivesZeroAndKeepsTheLap) {
    LogCapture cap;
    g_clock_fails = true;
    // The time moves while the clock is unreadable, so a failed call that still took it as a new
    // start would show in the last check.
    set_now(1003, 0);
    EXPECT_EQ(get_msec(&timer), 0);
    EXPECT_EQ(start_HiTimer(&timer), FALSE);
    EXPECT_TRUE(cap.contains("unable to read the timer clock"));
    g_clock_fails = false;
    // From the start at 1000.9 to 1003.0 is 2.1 s: neither failed call above has touched the
    // stored start.
    EXPECT_EQ(get_msec(&timer), 2100) << "the lap still runs from the last good reading";
}

TEST(TimerClock, DefaultClockIsMonotonicAndNeverRunsBackward) {
    n_time_set_clock(nullptr);
    N_TIME t{};
    ASSERT_EQ(start_HiTimer(&t), TRUE);
    struct timespec mono;
    // Read after the timer was started, so the timer's seconds cannot be greater than these.
    clock_gettime(CLOCK_MONOTONIC, &mono);
    /* The fields are monotonic seconds, not a date. */
    EXPECT_LE(t.startTime.tv_sec, mono.tv_sec);
    // Five seconds allow for a slow machine. A wall clock date would be far above the monotonic
    // count and fail the check before this one.
    EXPECT_GE(t.startTime.tv_sec, mono.tv_sec - 5);
    for (int i = 0; i < 1000; i++) ASSERT_GE(get_usec(&t), 0);
}

TEST(Dates, Formatters) {
    // The two ends of the accepted range; the rows just outside them, one second off, must be
    // refused.
    const int64_t YEAR_1 = -62135596800LL;        /* 0001-01-01T00:00:00Z */
    const int64_t YEAR_9999_END = 253402300799LL; /* 9999-12-31T23:59:59Z */
    enum Kind { HTTP, RFC2822, RFC3339 };
    const struct {
        Kind kind;
        int64_t t;
        // Seconds east of UTC, added to t before printing: 7200 turns 08:49:37 into 10:49:37
        // +0200, and -16200 gives 04:19:37 -0430. It must be whole minutes and less than a day
        // either way, so 90 and 86400 are refused while 86340 prints as +2359.
        long offset;
        // Room including the terminator: 29 + 1 for HTTP, 31 + 1 for RFC 2822, 25 + 1 for RFC
        // 3339. One byte less is refused, not truncated.
        size_t size;
        // The year range applies to the shifted time: the last second of 9999 with offset 60 is
        // refused, while YEAR_1 + 60 with offset -60 lands exactly on the first second and passes.
        // The INT64 rows would overflow if the offset were simply added.
        const char *expected; /* NULL: refused */
    } cases[] = {
        {HTTP, 784111777, 0, 30, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {HTTP, 0, 0, 30, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {HTTP, -1, 0, 30, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {HTTP, 951782400, 0, 30, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {HTTP, YEAR_1, 0, 30, "Mon, 01 Jan 0001 00:00:00 GMT"},
        {HTTP, YEAR_9999_END, 0, 30, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {HTTP, 784111777, 0, 29, nullptr},
        {HTTP, YEAR_1 - 1, 0, 30, nullptr},
        {HTTP, YEAR_9999_END + 1, 0, 30, nullptr},
        {HTTP, INT64_MIN, 0, 30, nullptr},
        {HTTP, INT64_MAX, 0, 30, nullptr},
        {RFC2822, 784111777, 7200, 32, "Sun, 06 Nov 1994 10:49:37 +0200"},
        {RFC2822, 784111777, -16200, 32, "Sun, 06 Nov 1994 04:19:37 -0430"},
        {RFC2822, 784111777, 0, 32, "Sun, 06 Nov 1994 08:49:37 +0000"},
        {RFC2822, 784111777, 86340, 32, "Mon, 07 Nov 1994 08:48:37 +2359"},
        {RFC2822, 784111777, 90, 32, nullptr},
        {RFC2822, 784111777, 86400, 32, nullptr},
        {RFC2822, 784111777, -86400, 32, nullptr},
        {RFC2822, 784111777, 7200, 31, nullptr},
        {RFC2822, YEAR_9999_END, 60, 32, nullptr},
        {RFC2822, YEAR_1, -60, 32, nullptr},
        {RFC2822, YEAR_1 + 60, -60, 32, "Mon, 01 Jan 0001 00:00:00 -0001"},
        {RFC2822, INT64_MAX, 86340, 32, nullptr},
        {RFC2822, INT64_MIN, -86340, 32, nullptr},
        {RFC3339, 784111777, 7200, 26, "1994-11-06T10:49:37+02:00"},
        {RFC3339, 784111777, 0, 26, "1994-11-06T08:49:37+00:00"},
        {RFC3339, 784111777, -16200, 26, "1994-11-06T04:19:37-04:30"},
        {RFC3339, 784111777, 0, 25, nullptr},
        {RFC3339, 784111777, 30, 26, nullptr},
        {RFC3339, YEAR_9999_END + 1, 0, 26, nullptr},
        {RFC3339, INT64_MAX, 86340, 26, nullptr},
        {RFC3339, INT64_MIN, -86340, 26, nullptr},
    };
    for (const auto &c : cases) {
        char out[64];
        // A known filling, so a formatter that writes a few characters and then refuses is caught
        // by the comparison below.
        memset(out, 'x', sizeof out);
        out[sizeof out - 1] = 0;
        const std::string untouched = out;
        const time_t t = static_cast<time_t>(c.t);
        int ok = FALSE;
        switch (c.kind) {
            case HTTP: ok = n_time_http_date(t, out, c.size); break;
            case RFC2822: ok = n_time_rfc2822(t, c.offset, out, c.size); break;
            case RFC3339: ok = n_time_rfc3339(t, c.offset, out, c.size); break;
        }
        // Names the row in a failure message, since all rows share the same few expectations.
        const std::string label = "kind " + std::to_string(c.kind) + " t " + std::to_string(c.t) +
                                  " offset " + std::to_string(c.offset) + " size " +
                                  std::to_string(c.size);
        if (c.expected) {
            EXPECT_EQ(ok, TRUE) << label;
            EXPECT_STREQ(out, c.expected) << label;
        } else {
            EXPECT_EQ(ok, FALSE) << label;
            EXPECT_EQ(std::string(out), untouched) << label << ": out must stay untouched";
        }
    }
    // The sizes are large enough, so the null buffer is the only reason left to refuse.
    EXPECT_EQ(n_time_http_date(0, nullptr, 30), FALSE);
    EXPECT_EQ(n_time_rfc2822(0, 0, nullptr, 32), FALSE);
    EXPECT_EQ(n_time_rfc3339(0, 0, nullptr, 26), FALSE);
}

TEST(Dates, ParseHttpDate) {
    const struct {
        const char *text;
        // Success is told by the return value alone, because -1 is a valid time: the last second
        // of 1969.
        int ok;
        // Not compared in refused rows, where the output must keep its earlier value.
        int64_t expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", TRUE, 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", TRUE, 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", TRUE, -1},
        {"Thu, 29 Feb 2024 00:00:00 GMT", TRUE, 1709164800},
        {"Mon, 01 Jan 0001 00:00:00 GMT", TRUE, -62135596800LL},
        {"Fri, 31 Dec 9999 23:59:59 GMT", TRUE, 253402300799LL},
        {"Mon, 06 Nov 1994 08:49:37 GMT", FALSE, 0}, /* wrong weekday */
        {"sun, 06 Nov 1994 08:49:37 GMT", FALSE, 0},
        {"Sun, 06 nov 1994 08:49:37 GMT", FALSE, 0},
        {"Wed, 29 Feb 2023 00:00:00 GMT", FALSE, 0},
        {"Sun, 06 Nov 1994 08:49:60 GMT", FALSE, 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", FALSE, 0},
        {"Sun, 31 Nov 1994 08:49:37 GMT", FALSE, 0},
        {"Sat, 00 Jan 2000 00:00:00 GMT", FALSE, 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", FALSE, 0},
        {"Sun, 06 Nov 1994 08-49:37 GMT", FALSE, 0},
        {"Sun, 0a Nov 1994 08:49:37 GMT", FALSE, 0},
        {"Sun, 06 Nov 0000 08:49:37 GMT", FALSE, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", FALSE, 0}, /* length 30 */
        {"Sun, 6 Nov 1994 08:49:37 GMT", FALSE, 0},   /* length 28 */
        {"", FALSE, 0},
    };
    for (const auto &c : cases) {
        // An arbitrary start value that no row expects as a result; finding it again after a
        // refusal proves that the output was not written.
        time_t t = 12345;
        // The length is passed in and must be 29. A trailing blank makes 30 and a one-digit day
        // 28, and both are refused.
        EXPECT_EQ(n_time_parse_http_date(c.text, strlen(c.text), &t), c.ok) << c.text;
        EXPECT_EQ(static_cast<int64_t>(t), c.ok ? c.expected : 12345) << c.text;
    }
    time_t t = 0;
    // The length is a valid one here, so only the null pointer can cause the refusal.
    EXPECT_EQ(n_time_parse_http_date(nullptr, 29, &t), FALSE);
    EXPECT_EQ(n_time_parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", 29, nullptr), FALSE);
}

TEST(Dates, ParseRfc3339) {
    // The offset is subtracted to get UTC: 08:49:37+02:00 is 06:49:37Z, 784111777 - 7200 =
    // 784104577. A text without an offset is read as UTC. Lower-case letters and a blank instead
    // of the T are accepted, but fractions of a second are not.
    const struct {
        const char *text;
        int ok;
        int64_t expected;
    } cases[] = {
        {"1994-11-06T08:49:37+02:00", TRUE, 784104577},
        {"1994-11-06T08:49:37-04:30", TRUE, 784111777 + 16200},
        {"1994-11-06T08:49:37Z", TRUE, 784111777},
        {"1994-11-06t08:49:37z", TRUE, 784111777},
        {"1994-11-06 08:49:37", TRUE, 784111777},
        {"1994-11-06T08:49:37", TRUE, 784111777},
        {"2024-02-29T23:59:59+23:59", TRUE, 1709251199 - 86340},
        {"1994-11-06T08:49:37.5Z", FALSE, 0},
        {"1994-11-06T08:49:37+24:00", FALSE, 0},
        {"1994-11-06T08:49:37+02:60", FALSE, 0},
        {"1994-11-06T08:49:37+0200", FALSE, 0},
        {"1994-11-06T08:49:37 02:00", FALSE, 0},
        {"1994-11-06T08:49:37X", FALSE, 0},
        {"1994-11-06X08:49:37Z", FALSE, 0},
        {"1994/11/06T08:49:37Z", FALSE, 0},
        {"2023-02-29T00:00:00Z", FALSE, 0},
        {"1994-11-06T08:49:60Z", FALSE, 0},
        {"1994-13-06T08:49:37Z", FALSE, 0},
        {"0000-01-01T00:00:00Z", FALSE, 0},
        {"1994-11-06T08:49:3", FALSE, 0}, /* length 18 */
    };
    for (const auto &c : cases) {
        time_t t = 12345;
        EXPECT_EQ(n_time_parse_rfc3339(c.text, strlen(c.text), &t), c.ok) << c.text;
        EXPECT_EQ(static_cast<int64_t>(t), c.ok ? c.expected : 12345) << c.text;
    }
    time_t t = 0;
    // 20 is the right length for the form ending in Z, which leaves the null pointer as the only
    // fault.
    EXPECT_EQ(n_time_parse_rfc3339(nullptr, 20, &t), FALSE);
    EXPECT_EQ(n_time_parse_rfc3339("1994-11-06T08:49:37Z", 20, nullptr), FALSE);
}

// The step is 8384471 s, about 37600 dates in all. 97 days are 13 weeks and 6 days, so the weekday
// moves too, and the extra 3671 s (1 h 1 min 11 s) shift the hour, minute and second.
TEST(Dates, FormatThenParseRoundTripsAcrossTheRange) {
    /* Every 97 days plus an odd number of seconds, from year 1 to year 9999. */
    for (int64_t t = -62135596800LL; t <= 253402300799LL; t += 97LL * 86400 + 3671) {
        char out[40];
        time_t back = 0;
        ASSERT_EQ(n_time_http_date(static_cast<time_t>(t), out, sizeof out), TRUE) << t;
        // The parser refuses a weekday that does not fit the date, so this also checks the day
        // name the formatter wrote.
        ASSERT_EQ(n_time_parse_http_date(out, strlen(out), &back), TRUE) << out;
        ASSERT_EQ(static_cast<int64_t>(back), t) << out;
        // Offset 0 is written as +00:00, so the offset branch of the parser is taken as well.
        ASSERT_EQ(n_time_rfc3339(static_cast<time_t>(t), 0, out, sizeof out), TRUE) << t;
        ASSERT_EQ(n_time_parse_rfc3339(out, strlen(out), &back), TRUE) << out;
        ASSERT_EQ(static_cast<int64_t>(back), t) << out;
    }
}

TEST(Pause, LogsWhetherAKeyCameOrInputEnded) {
    // The process id keeps test programs running at the same time from overwriting each other's
    // input file.
    const std::string path = std::string(::testing::TempDir()) + "pause_input" +
                             std::to_string(static_cast<long>(getpid()));
    // A newline stands for the key press; the empty file gives end of input at once.
    const struct {
        const char *input;
        const char *logged;
    } cases[] = {{"\n", "Enter key was pressed !"}, {"", "No matching characters"}};
    for (const auto &c : cases) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.input, f);
        fclose(f);
        // Points stdin at the file. Reopening also drops buffered input and the end-of-file flag,
        // so the rows do not affect each other.
        ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
        LogCapture cap;
        PAUSE();
        EXPECT_TRUE(cap.has(c.logged)) << cap.text();
    }
    remove(path.c_str());
}
