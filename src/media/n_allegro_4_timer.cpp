/* The Allegro-4 layer's timer procedures: 16 slots of (procedure, period,
 * due time) and a timer thread that, pass after pass, collects the due
 * procedures under the timer mutex and calls them outside it. Missed ticks
 * are dropped, not caught up. remove_int waits out a pass that is calling
 * procedures, so a removed procedure is never called after remove_int
 * returns and its caller may free what it uses. */
#include "n_allegro_4_private.h"
#include "vaskoro/n_common.h"

namespace {

/* Longest sleep between passes (seconds): also how soon a stop request or a
 * newly installed procedure is seen. */
constexpr double PASS_WAIT_MAX = 0.01;
/* install_int's ticks per millisecond. */
constexpr long TICKS_PER_MS = 1193;

A4_TIMER a4_timers[A4_TIMER_SLOTS];
ALLEGRO_THREAD *a4_timer_thread = nullptr;
ALLEGRO_MUTEX *a4_timer_mutex = nullptr;
/* Signalled, under the mutex, when a pass has called its due procedures. */
ALLEGRO_COND *a4_timer_done = nullptr;
/* Passes that found procedures due, and the last of them that has finished
 * calling them; under the mutex. */
unsigned long a4_calling_passes = 0;
unsigned long a4_called_passes = 0;

std::atomic<A4_CLOCK_FN> g_clock{nullptr};
std::atomic<unsigned long> g_passes{0};
std::atomic<unsigned long> g_remove_waits{0};
thread_local bool t_on_timer_thread = false;

double now(void) {
    A4_CLOCK_FN fn = g_clock.load();
    return fn ? fn() : al_get_time();
}

/* One pass: calls what is due and gives the time until the next procedure
 * is due, at most PASS_WAIT_MAX. */
double run_pass(void) {
    const double t = now();
    void (*due[A4_TIMER_SLOTS])(void);
    int n = 0;
    double wait = PASS_WAIT_MAX;
    al_lock_mutex(a4_timer_mutex);
    for (A4_TIMER &s : a4_timers) {
        if (!s.proc) continue;
        if (s.next <= t) {
            due[n++] = s.proc;
            s.next += s.period;
            if (s.next <= t) s.next = t + s.period;
        }
        if (s.next - t < wait) wait = s.next - t;
    }
    const unsigned long pass = n > 0 ? ++a4_calling_passes : 0;
    al_unlock_mutex(a4_timer_mutex);

    for (int i = 0; i < n; i++) due[i]();

    if (pass) {
        al_lock_mutex(a4_timer_mutex);
        a4_called_passes = pass;
        al_broadcast_cond(a4_timer_done);
        al_unlock_mutex(a4_timer_mutex);
    }
    g_passes++;
    return wait;
}

void *timer_main(ALLEGRO_THREAD *thread, void *arg) {
    t_on_timer_thread = true;
    while (!al_get_thread_should_stop(thread)) {
        const double wait = run_pass();
        if (wait > 0) al_rest(wait);
    }
    return nullptr;
}

}  // namespace

/* ---- lifecycle ---- */

int _a4_timer_open(void) {
    a4_timer_mutex = al_create_mutex();
    a4_timer_done = al_create_cond();
    a4_calling_passes = a4_called_passes = 0;
    return a4_timer_mutex && a4_timer_done ? TRUE : FALSE;
}

void _a4_timer_start(void) {
    a4_timer_thread = al_create_thread(timer_main, nullptr);
    if (!a4_timer_thread) {
        n_log(LOG_ERR, "could not create the timer thread");
        return;
    }
    al_start_thread(a4_timer_thread);
    _a4_count_thread_start();
}

void _a4_timer_stop(void) {
    if (!a4_timer_thread) return;
    al_join_thread(a4_timer_thread, nullptr);
    al_destroy_thread(a4_timer_thread);
    a4_timer_thread = nullptr;
}

void _a4_timer_close(void) {
    if (a4_timer_done) al_destroy_cond(a4_timer_done);
    a4_timer_done = nullptr;
    if (a4_timer_mutex) al_destroy_mutex(a4_timer_mutex);
    a4_timer_mutex = nullptr;
}

void _a4_timer_clear(void) {
    for (A4_TIMER &s : a4_timers) s = A4_TIMER{nullptr, 0, 0};
}

void _a4_timer_set_clock(A4_CLOCK_FN fn) { g_clock.store(fn); }

unsigned long _a4_timer_passes(void) { return g_passes.load(); }

unsigned long _a4_timer_remove_waits(void) { return g_remove_waits.load(); }

int _a4_timer_slot(int i, A4_TIMER *out) {
    if (i < 0 || i >= A4_TIMER_SLOTS || !out || !a4_timer_mutex) return FALSE;
    al_lock_mutex(a4_timer_mutex);
    *out = a4_timers[i];
    al_unlock_mutex(a4_timer_mutex);
    return TRUE;
}

/* ---- timer procedures ---- */

int install_timer(void) { return allegro_init() == 0 ? 0 : -1; }

int install_int_ex(void (*proc)(void), long speed) {
    if (!proc || speed < 1) return -1;
    if (allegro_init() != 0) return -1;
    const double period = (double)speed / A4_TIMER_HZ;
    const double t = now();
    al_lock_mutex(a4_timer_mutex);
    A4_TIMER *slot = nullptr;
    for (A4_TIMER &s : a4_timers)
        if (s.proc == proc) slot = &s;
    if (slot) {
        slot->period = period;
    } else {
        for (A4_TIMER &s : a4_timers)
            if (!s.proc) {
                slot = &s;
                break;
            }
        if (slot) *slot = A4_TIMER{proc, period, t + period};
    }
    al_unlock_mutex(a4_timer_mutex);
    if (!slot) {
        n_log(LOG_ERR, "no free timer slot: all %d are in use", A4_TIMER_SLOTS);
        return -1;
    }
    return 0;
}

int install_int(void (*proc)(void), int ms) { return install_int_ex(proc, (long)ms * TICKS_PER_MS); }

void remove_int(void (*proc)(void)) {
    if (!proc || !a4_timer_mutex) return;
    al_lock_mutex(a4_timer_mutex);
    for (A4_TIMER &s : a4_timers)
        if (s.proc == proc) s = A4_TIMER{nullptr, 0, 0};
    /* A pass calling its due procedures may still hold proc on its list: wait
     * until that pass is done, so the caller may free what proc uses. On the
     * timer thread itself (a procedure removing itself or another) that pass
     * is the caller's own and cannot be waited for. */
    if (!t_on_timer_thread && a4_called_passes < a4_calling_passes) {
        const unsigned long pass = a4_calling_passes;
        g_remove_waits++;
        while (a4_called_passes < pass) al_wait_cond(a4_timer_done, a4_timer_mutex);
    }
    al_unlock_mutex(a4_timer_mutex);
}

void rest(unsigned int ms) { al_rest((double)ms / 1000.0); }
