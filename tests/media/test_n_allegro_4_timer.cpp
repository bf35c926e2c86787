/* The Allegro-4 layer's timer procedures, run by its timer thread against a
 * test clock (no sleeping in the tests): periods, re-installs, the slot
 * limit, dropped ticks, removal from inside a procedure, and remove_int on
 * another thread never returning while the procedure may still be called.
 * One smoke run uses the real clock and rest. */
#include <atomic>
#include <utility>
#include <vector>

#include "a4_fixture.h"

namespace {

std::atomic<double> g_now{0.0};
double test_clock() { return g_now.load(); }

/* The layer's timer thread on the test clock, stopped at 0. */
class A4Timers : public a4_test::A4Headless {
  protected:
    void SetUp() override {
        g_now = 0.0;
        _a4_timer_set_clock(test_clock);
        A4Headless::SetUp();
    }
    void TearDown() override {
        A4Headless::TearDown();
        _a4_timer_set_clock(nullptr);
    }
    /* Waits until a pass has run whole after this call: whatever the clock
     * now says has been seen. */
    static bool full_pass() {
        const unsigned long start = _a4_timer_passes();
        return wait_until([start] { return _a4_timer_passes() >= start + 2; });
    }
    /* The slot holding proc (a copy), or a free-looking one. */
    static A4_TIMER slot_of(void (*proc)(void), int *count = nullptr) {
        A4_TIMER found{nullptr, 0, 0}, s;
        int n = 0;
        for (int i = 0; i < A4_TIMER_SLOTS; i++)
            if (_a4_timer_slot(i, &s) && s.proc == proc) {
                found = s;
                n++;
            }
        if (count) *count = n;
        return found;
    }
};

std::atomic<int> g_calls{0};
void counted() { g_calls++; }

template <int N> void numbered() {}
template <int... N> void install_numbered(std::integer_sequence<int, N...>, std::vector<int> *results) {
    (results->push_back(install_int(numbered<N>, 10)), ...);
}

std::atomic<int> g_self_calls{0};
void removes_itself() {
    g_self_calls++;
    remove_int(removes_itself);
}

/* For the removal race: `first` blocks its pass until remove_int(second) on
 * the test thread is waiting; `second` notes being called after remove_int
 * returned. */
std::atomic<bool> g_first_entered{false};
std::atomic<bool> g_removed{false};
std::atomic<int> g_second_calls{0};
std::atomic<int> g_second_after_removal{0};
unsigned long g_waits_before = 0;
void first() {
    g_first_entered = true;
    wait_until([] { return _a4_timer_remove_waits() > g_waits_before || g_removed.load(); });
}
void second() {
    g_second_calls++;
    if (g_removed) g_second_after_removal++;
}

std::atomic<int> g_ticks{0};
void ticker() { g_ticks++; }

}  // namespace

TEST_F(A4Timers, PeriodsAndReinstallsKeepOneSlot) {
    ASSERT_EQ(install_int(counted, 10), 0);
    int count = 0;
    A4_TIMER s = slot_of(counted, &count);
    EXPECT_EQ(count, 1);
    EXPECT_DOUBLE_EQ(s.period, 11930.0 / 1193181.0);
    EXPECT_DOUBLE_EQ(s.next, 11930.0 / 1193181.0);

    /* Installing it again changes the period only: still one slot, the due
     * time it had. */
    g_now = 0.001;
    ASSERT_EQ(install_int_ex(counted, 2386362), 0);
    s = slot_of(counted, &count);
    EXPECT_EQ(count, 1);
    EXPECT_DOUBLE_EQ(s.period, 2.0);
    EXPECT_DOUBLE_EQ(s.next, 11930.0 / 1193181.0);

    EXPECT_EQ(install_int_ex(nullptr, 10), -1);
    EXPECT_EQ(install_int_ex(counted, 0), -1);
    EXPECT_EQ(install_int(counted, -5), -1);
    remove_int(counted);
    slot_of(counted, &count);
    EXPECT_EQ(count, 0);
    remove_int(nullptr);
}

TEST_F(A4Timers, TheSeventeenthProcedureIsRefused) {
    std::vector<int> results;
    install_numbered(std::make_integer_sequence<int, A4_TIMER_SLOTS + 1>(), &results);
    ASSERT_EQ(results.size(), 17u);
    for (int i = 0; i < A4_TIMER_SLOTS; i++) EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(results[A4_TIMER_SLOTS], -1);
    /* A freed slot takes the next one. */
    remove_int(numbered<3>);
    EXPECT_EQ(install_int(numbered<A4_TIMER_SLOTS>, 10), 0);
}

TEST_F(A4Timers, APassBehindCallsOnceAndDropsTheMissedTicks) {
    ASSERT_EQ(install_int_ex(counted, 1193181), 0); /* every second, next due at 1 */
    ASSERT_TRUE(full_pass());
    EXPECT_EQ(g_calls.load(), 0) << "nothing is due at 0";

    g_now = 3.0; /* two periods behind */
    ASSERT_TRUE(wait_until([] { return g_calls.load() >= 1; }));
    ASSERT_TRUE(full_pass());
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_DOUBLE_EQ(slot_of(counted).next, 4.0);

    g_now = 4.0;
    ASSERT_TRUE(wait_until([] { return g_calls.load() >= 2; }));
    ASSERT_TRUE(full_pass());
    EXPECT_EQ(g_calls.load(), 2);
    EXPECT_DOUBLE_EQ(slot_of(counted).next, 5.0);
}

TEST_F(A4Timers, AProcedureRemovesItselfFromTheTimerThread) {
    ASSERT_EQ(install_int_ex(removes_itself, 1193181), 0);
    g_now = 1.5;
    ASSERT_TRUE(wait_until([] { return g_self_calls.load() == 1; }));
    ASSERT_TRUE(full_pass());
    int count = 0;
    slot_of(removes_itself, &count);
    EXPECT_EQ(count, 0);
    g_now = 10.0;
    ASSERT_TRUE(full_pass());
    EXPECT_EQ(g_self_calls.load(), 1);
}

TEST_F(A4Timers, RemovedOnAnotherThreadItIsNeverCalledAgain) {
    ASSERT_EQ(install_int_ex(first, 1193181), 0);
    ASSERT_EQ(install_int_ex(second, 1193181), 0);
    g_waits_before = _a4_timer_remove_waits();
    g_now = 1.5; /* both due in one pass: first, then second */
    ASSERT_TRUE(wait_until([] { return g_first_entered.load(); }));
    /* `second` is on the running pass's list: remove_int waits that pass
     * out instead of returning while it may still be called. */
    remove_int(second);
    g_removed = true;
    EXPECT_EQ(_a4_timer_remove_waits(), g_waits_before + 1);
    EXPECT_EQ(g_second_calls.load(), 1) << "called once, before remove_int returned";
    g_now = 10.0;
    ASSERT_TRUE(full_pass());
    EXPECT_EQ(g_second_after_removal.load(), 0);
    EXPECT_EQ(g_second_calls.load(), 1);

    /* With no pass calling procedures there is nothing to wait for. */
    remove_int(first);
    EXPECT_EQ(_a4_timer_remove_waits(), g_waits_before + 1);
}

TEST(A4TimersRealClock, ProceduresTickAndRestReturns) {
    unsetenv("DISPLAY");
    ASSERT_EQ(install_int(ticker, 1), 0);
    EXPECT_TRUE(wait_until([] { return g_ticks.load() >= 3; }));
    rest(5);
    rest(0);
    remove_int(ticker);
    const int seen = g_ticks.load();
    const unsigned long passes = _a4_timer_passes();
    ASSERT_TRUE(wait_until([passes] { return _a4_timer_passes() >= passes + 2; }));
    EXPECT_EQ(g_ticks.load(), seen) << "never called once remove_int returned";
    allegro_exit();
    al_uninstall_system();
}
