/* What the entity manager's own files share and nothing else includes:
 * the tunables, the module's state and the steps more than one of them
 * takes. entity_manager.cpp holds the table (slots, index, spawns, the local
 * player's slot), entity_prediction.cpp the local player's prediction,
 * entity_snapshots.cpp the records, full states and paths the server sends,
 * entity_effects.cpp the emitters and status effects, entity_display.cpp the
 * position shown each frame and the motion statistics. Main thread only. */
#ifndef VASKORO_CLIENT_STATE_ENTITY_MANAGER_INTERNAL_H
#define VASKORO_CLIENT_STATE_ENTITY_MANAGER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <memory>

#include "state/entity_manager.h"

/* Tunables of the display ladder and the prediction. */
#define EM_TELEPORT_TILES 10.0f        /* a snapshot farther than this snaps */
#define EM_BLEND_TILES 1.0f            /* closer snapshots blend through dead reckoning */
#define EM_STOP_HANDOFF_DSQ 9.0f       /* walker hand-off: nearer than 3 tiles */
#define EM_STOP_NEAR_END_DSQ 4.0f      /* walker within 2 tiles of its last waypoint */
/* A prediction correction (where the display differs from the replayed
 * record) is worked off at this many tiles a second, but against the walk
 * at most this share of what the prediction walks in the frame: a player
 * the server has behind (a record its lagging ticks or a late input left
 * there) slows down onto it instead of being pulled back. Only a teleport
 * (EM_TELEPORT_TILES) moves the player at once. */
#define EM_CORR_RATE 8.0f
#define EM_CORR_BACK_SHARE 0.5f
/* Inputs go out a keep-alive apart while a direction is held. None for this
 * long (or three keep-alives, if longer) means a frame was held up: the
 * server may have stopped the walk when its own keep-alive ran out, and the
 * inputs about to go out tell it the time held, which it walks then. */
#define EM_INPUT_OVERDUE_SEC 0.5
/* Direction changes kept for the replay, which reaches back as far: a
 * record the server sent before a stalled link let it through is replayed
 * from its own time, with the changes made since, not from a moment ago. */
#define EM_CSP_KEEP_SEC 10.0
/* The longest frame gap the prediction walks: the inputs tell the server
 * of every held second up to INPUT_MAX_TOLD_GAP (client/input/input.h), so
 * a slow frame walks here what it walks there. */
#define EM_CSP_MAX_STEP_SEC 30.0
/* One movement step covers at most this (the stand-in's tick): a long
 * replay or a slow frame collides with walls as the ticks do. */
#define EM_CSP_SUBSTEP_SEC 0.05
#define EM_DR_LOCAL_AGE 0.22           /* dead reckoning trusted this long (local) */
#define EM_DR_REMOTE_AGE 0.75          /* ... and for other entities */
#define EM_DR_LOCAL_LEASH 0.35f        /* farthest shown from the last record (local) */
#define EM_DR_REMOTE_LEASH 1.5f        /* ... and for other entities */
#define EM_DR_THRESHOLD 0.5
#define EM_DR_BLEND_SEC 0.15
#define EM_INTERP_FRESH_MS 1000.0      /* newest snapshot at most this old counts as live */
/* The interpolation's catch-up glide after its ring ran dry: it takes
 * distance / speed, within the two times; shorter offsets are shown as they
 * come. Twice the walk speed: a figure a 3 s stall held back catches up
 * with its walk in 1.5 s, moving at most 0.3 tiles in a 60 Hz frame. */
#define EM_GLIDE_SPEED 8.0
#define EM_GLIDE_MIN_SEC 0.1
#define EM_GLIDE_MAX_SEC 2.0
#define EM_GLIDE_MIN_TILES 0.01f
#define EM_MAX_PATH_ELAPSED 60.0
#define EM_BATCH_ENTRY 32
#define EM_ECHO_AGE_MAX 0.5f
#define EM_LEAD_LOG_TILES 0.5f
/* Before the first fast record arrives the prediction walks at the stand-in
 * server's default speed, so the first key press already moves. */
#define EM_DEFAULT_PRED_SPEED 4.0f
/* The largest walk-speed multiplier the prediction follows. */
#define EM_SPEED_MULT_MAX 20.0f

/* A namespace of their own: the names are plain words (entities,
 * find_entity, server_ms), which must not meet a global of the same name
 * elsewhere in the client at link time. */
namespace entity_manager_internal {

/* ---- the module's state (entity_manager.cpp) ---- */

/* A moderator's fast travel: the server's records carry the multiplied
 * speed, so only a change of it rescales what the prediction learned. */
extern float local_speed_mult;
extern RemoteEntity entities[MAX_ENTITIES];
extern int entity_count; /* slots used so far (the high-water mark) */
extern int local_entity_id;
extern N_CLOCK_SYNC *g_walker_clock;
extern int g_local_snap_count;
extern MotionCounters g_mm_counters;
extern double g_last_update_time; /* the last drawn frame's time; -1 none yet */

/* ---- time (entity_manager.cpp) ---- */

/* True once a clock synchroniser gives server time. */
bool have_sync();
/* Server time at local time now (now itself without a synchroniser). */
double server_seconds(double now);
double server_ms(double now);
/* The clock path walkers run on: server time when the lockstep clock is
 * configured and synchronised, else local time. */
double walker_time(double now);

/* ---- slots (entity_manager.cpp) ---- */

/* The active entity with that id, or NULL. */
RemoteEntity *find_entity(int id);
/* A free slot, or NULL (logged) when the table is full. */
RemoteEntity *alloc_slot();
/* Points the id's direct index entry at the slot (ids below the index size). */
void index_entity(RemoteEntity *e);
/* Releases what the slot owns (emitters, dead reckoning, index entry) and
 * marks it free. */
void free_slot(RemoteEntity *e);
/* Zeroes the slot after releasing what it owned, then marks it live. */
void wipe_slot(RemoteEntity *e, int id);
/* The slot's dead reckoning, created when missing; false when it cannot be. */
bool ensure_dr(RemoteEntity *e);
/* The dead reckoning's position and velocity at time t (nothing without one). */
void dr_set(RemoteEntity *e, float x, float y, float vx, float vy, double t);
/* src (NULL: empty) into dst of cap bytes, cut to fit. */
void copy_text(char *dst, size_t cap, const char *src);

/* ---- reading messages (entity_manager.cpp) ---- */

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Blob = std::unique_ptr<uint8_t, FreeDeleter>;
using Str = std::unique_ptr<char, FreeDeleter>;
/* Takes a byte block from msg into an owned buffer (NULL when absent). */
Blob take_bytes(NETW_MSG *msg, size_t *len);
/* Takes a string from msg, owned (NULL when absent). */
Str take_str(NETW_MSG *msg);

/* ---- the local player's prediction (entity_prediction.cpp) ---- */

/* Drops the direction changes older than the replay keeps. */
void csp_prune(double now);
/* Restarts the prediction at (x, y, z), standing, with no correction. */
void csp_seed(float x, float y, float z, double now);
/* Walks dt seconds in direction dir, in steps of at most
 * EM_CSP_SUBSTEP_SEC (nothing for no direction or no time). */
void csp_step(MoveSimState *st, int dir, double dt);
/* Works off the correction by what a frame of dt seconds allows, the
 * prediction having walked (walk_x, walk_y) in it. */
void csp_work_off(double dt, float walk_x, float walk_y);
/* Where a record of the local player (x, y, z at server time snap_ms) puts
 * it at now: the player's own direction changes since the record replayed
 * from it. The record's age counts as far back as the kept changes reach
 * (EM_CSP_KEEP_SEC, or the oldest one kept when the ring is full); without
 * server time it counts as new. Cannot fail. */
MoveSimState csp_replay(float x, float y, float z, uint32_t snap_ms, double now);
/* The prediction walked on from the time it stands at to now in the held
 * direction, as the next frame walks it (not for a gap of
 * EM_CSP_MAX_STEP_SEC or more). */
MoveSimState csp_walked_on(double now);
/* Takes a state replayed to now as the prediction; what the display,
 * walked on to now (on, from csp_walked_on), differs from it by becomes
 * the correction, worked off frame by frame. */
void csp_reconcile(const MoveSimState &replayed, const MoveSimState &on, double now);

/* ---- snapshots (entity_snapshots.cpp) ---- */

/* Restarts the entity's interpolation ring where it is shown now (nothing
 * without server time). */
void seed_ring_now(RemoteEntity *e, double now, int anim);

/* ---- status effects (entity_effects.cpp) ---- */

/* Removes the entity's status effect i (the last one takes its place). */
void remove_status(RemoteEntity *e, int i);

} // namespace entity_manager_internal

#endif
