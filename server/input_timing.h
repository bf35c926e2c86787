/* Movement input timing of the stand-in server: every movement input carries
 * the seconds its sender held the direction before it. The session charges
 * that time to the direction it was held for, takes off what the tick has
 * walked of it, and when a stalled link delivered the inputs late (the
 * keep-alive timeout having stopped the player meanwhile) walks what is still
 * owed at once, so the player ends where its client walked it. */
#ifndef VASKORO_SERVER_INPUT_TIMING_H
#define VASKORO_SERVER_INPUT_TIMING_H

#include "move_sim.h"

/* The most time one input may charge, in seconds: the client's own cap on
 * the dt it sends. Anything above it, below 0 or not a number is clamped. */
#define INPUT_TIMING_DT_MAX 0.25

/* The most a session may have owed, walked ahead or held back, in seconds.
 * A link that stalls longer loses the session to the heartbeat timeout
 * (30 s) first, so only a forging client gets near it; the bound keeps what
 * one input can make the tick walk small. */
#define INPUT_TIMING_CATCH_UP_MAX 30.0

/* The most of the time a player stood before a walk that the walk's inputs
 * may walk back, in seconds: a walk's first input read late comes together
 * with the next ones, which tell of the time walked meanwhile (a busy
 * machine was seen to deliver it a fifth to a third of a second late; what
 * is later than this the player's own client puts right). Time stood
 * beyond it is no credit, so a walk never walks further than the wall time
 * since its first input was read allows, plus this: kept to one input's
 * hold time, since a client that forges its timing earns all of it. */
#define INPUT_TIMING_START_LATE_MAX INPUT_TIMING_DT_MAX

/* One session's account of its held direction. Default-constructed: nothing
 * held, nothing owed, and no standing known. */
typedef struct InputTiming {
    int dir = -1;             /* direction the next input's time is charged to; kept through the timeout */
    double owed = 0.0;        /* seconds of dir held by the client and not walked here; below 0: walked ahead */
    double still_since = -1.0; /* when the player last stood still (the timeout, a stop, a placing); below 0 while walking or not known */
    double credit = 0.0;      /* seconds the player stood still while its client may have walked, not walked back yet */
    double claimed = 0.0;     /* seconds of held directions the inputs told of since the reset */
    double walked = 0.0;      /* seconds the ticks and the catch-ups walked since the reset */
} InputTiming;

/* What a catch-up walks with: the session's speed (tiles per second), the
 * longest single step (the tick period, seconds), the map's tile query, and
 * the most of the time stood before a walk that the walk may walk back
 * (input_timing_start_late_max of the session's link; at most
 * INPUT_TIMING_START_LATE_MAX, which it is when not given). */
typedef struct InputWalk {
    float speed;
    double max_step;
    MoveSimTileFn tile_fn;
    void *ud;
    double start_late_max = INPUT_TIMING_START_LATE_MAX;
} InputWalk;

/* How late a walk's first input can honestly be read, in seconds, on a link
 * whose quickest heartbeat round trip was measured as rtt (below 0: not
 * measured yet) by a server ticking every tick seconds: half the round trip (the
 * input's way here) plus one tick (waiting for the read), at most
 * INPUT_TIMING_START_LATE_MAX, which an unmeasured link gets. Standing
 * credit past it would only let a client that stood dash off the time.
 * Cannot fail. */
double input_timing_start_late_max(double rtt, double tick);

/* dt within 0..INPUT_TIMING_DT_MAX; NaN counts as 0. Cannot fail. */
double input_timing_clamp_dt(double dt);

/* Forgets everything held and owed (world entry, a click-to-move walk that
 * takes over). Ignores NULL. */
void input_timing_reset(InputTiming *t);

/* The player stands still from now with no direction held (a stop, the end
 * of a click-to-move walk, a placing in the world). Its next walk starts
 * when the walk's first input is read, which a slow link or a busy machine
 * may deliver late, together with the next: the time stood since now, up
 * to INPUT_TIMING_START_LATE_MAX, counts as time the walk's inputs may walk
 * back, so the player walks all its client did; standing longer banks
 * nothing. A stop ends any earlier such time first. Ignores NULL. */
void input_timing_stood(InputTiming *t, double now);

/* The tick walked the held direction for dt seconds. Ignores NULL. */
void input_timing_walked(InputTiming *t, double dt);

/* The keep-alive timeout stopped the held direction: from stood (the time
 * the ticks had walked the player up to, which a late tick runs after) the
 * player stands still while its client may still be walking. Ignores NULL. */
void input_timing_timed_out(InputTiming *t, double stood);

/* The server's own tick loop fell behind and skipped seconds of ticks while
 * the direction was held: the player stood still for that long although its
 * client walked, so like a timeout it counts as time the next inputs may
 * walk back. Ignores NULL, no direction held, and seconds not above 0. */
void input_timing_ticks_skipped(InputTiming *t, double seconds);

/* An input carrying dt (the sender's hold time, clamped here) arrived at
 * now. Charges dt to the direction held before it and walks *st at once in
 * that direction for what is owed, in steps of at most walk->max_step,
 * never more than the player stood still (held by the timeout, or standing
 * before the walk's first input was read, of which at most
 * walk->start_late_max counts). Returns the seconds
 * walked: 0 when nothing was owed or the player was never held still (then
 * *st is untouched). Call input_timing_take for the input's own direction
 * afterwards. Ignores NULL arguments (returns 0). */
double input_timing_charge(InputTiming *t, double dt, double now, MoveSimState *st, const InputWalk *walk);

/* The input's direction (0..7, or -1 for a stop) becomes the one its
 * successors' time is charged to. A new direction starts with nothing owed
 * and keeps what the player stood still before it; a stop ends it. Ignores
 * NULL. */
void input_timing_take(InputTiming *t, int dir);

#endif
