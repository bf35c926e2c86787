/* Movement input timing: the hold time each input carries, charged to the
 * direction held before it, against what the tick walked; what a stalled
 * link (or a tick loop that fell behind, or a walk's first input read late)
 * kept back is walked through the shared movement step when the inputs
 * arrive, within the time the player was held still: a walk never walks
 * further than the wall time since its first input was read, plus the
 * little a late first input may owe. */
#include "input_timing.h"

#include <algorithm>

double input_timing_clamp_dt(double dt) {
    if (!(dt > 0.0)) return 0.0; /* NaN and negatives alike */
    return std::min(dt, INPUT_TIMING_DT_MAX);
}

double input_timing_start_late_max(double rtt, double tick) {
    if (!(rtt >= 0.0)) return INPUT_TIMING_START_LATE_MAX; /* not measured yet (or NaN) */
    const double late = rtt / 2.0 + (tick > 0.0 ? tick : 0.0);
    return std::min(late, INPUT_TIMING_START_LATE_MAX);
}

void input_timing_reset(InputTiming *t) {
    if (t) *t = InputTiming{};
}

void input_timing_stood(InputTiming *t, double now) {
    if (!t) return;
    t->dir = -1;
    t->owed = 0.0;
    t->credit = 0.0;
    t->still_since = now;
}

void input_timing_walked(InputTiming *t, double dt) {
    if (!t || t->dir < 0) return;
    t->owed = std::max(t->owed - dt, -INPUT_TIMING_CATCH_UP_MAX);
    t->walked += dt;
}

void input_timing_timed_out(InputTiming *t, double stood) {
    if (t && t->dir >= 0 && t->still_since < 0.0) t->still_since = stood;
}

void input_timing_ticks_skipped(InputTiming *t, double seconds) {
    if (t && t->dir >= 0 && seconds > 0.0) t->credit = std::min(t->credit + seconds, INPUT_TIMING_CATCH_UP_MAX);
}

/* Walks *st in dir for seconds, in whole steps of walk->max_step and one
 * remainder, so a catch-up collides and slides as the ticks would have. */
static void walk_for(MoveSimState *st, int dir, double seconds, const InputWalk *walk) {
    const double step = walk->max_step > 0.0 ? walk->max_step : seconds;
    while (seconds > 0.0) {
        const double dt = std::min(seconds, step);
        MoveSimFlags fl;
        move_sim_step(st, dir, walk->speed, (float)dt, walk->tile_fn, walk->ud, &fl);
        seconds -= dt;
    }
}

double input_timing_charge(InputTiming *t, double dt, double now, MoveSimState *st, const InputWalk *walk) {
    if (!t || !st || !walk) return 0.0;
    if (t->still_since >= 0.0) {
        /* what the timeout or the standing held still so far; a jump or
         * an input while standing leaves the player still, so the
         * stillness goes on being counted from here. Standing with no
         * direction held is owed only to a late first input: any more
         * would let a client that stood bank time and dash it off at once */
        const double late = std::clamp(walk->start_late_max, 0.0, INPUT_TIMING_START_LATE_MAX);
        const double most = t->dir < 0 ? late : INPUT_TIMING_CATCH_UP_MAX;
        if (now > t->still_since) t->credit = std::min(t->credit + (now - t->still_since), most);
        t->still_since = now;
    }
    if (t->dir < 0) return 0.0; /* time spent standing owes no walking */
    t->claimed += input_timing_clamp_dt(dt);
    t->owed = std::min(t->owed + input_timing_clamp_dt(dt), INPUT_TIMING_CATCH_UP_MAX);
    /* no credit, no catch-up: a forged dt never walks faster than the clock */
    const double due = std::min(t->owed, t->credit);
    if (!(due > 0.0)) return 0.0;
    t->owed -= due;
    t->credit -= due;
    t->walked += due;
    walk_for(st, t->dir, due, walk);
    return due;
}

void input_timing_take(InputTiming *t, int dir) {
    if (!t) return;
    t->still_since = -1.0; /* the tick walks the direction again, or the client stopped */
    if (dir != t->dir) t->owed = 0.0;
    t->dir = dir;
    if (dir < 0) t->credit = 0.0;
}
