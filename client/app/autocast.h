/* The spell autocast of the logic tick: a hotbar spell cast again and
 * again at one target, walking into range first. The state is the
 * dispatch's spell_autocasting, spell_autocast_target and
 * spell_autocast_slot plus the three below. Main thread only. */
#ifndef VASKORO_CLIENT_APP_AUTOCAST_H
#define VASKORO_CLIENT_APP_AUTOCAST_H

#include "ui/hotbar_ui.h"
#include "input/input.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_network.h"

/* Tiles a spell without a range of its own reaches; seconds between two
 * walk-into-range requests. */
#define AUTOCAST_DEFAULT_RANGE 6.0
#define AUTOCAST_MOVE_INTERVAL_S 0.5

extern double spell_autocast_timer;     /* seconds before the next cast */
extern double spell_autocast_move_time; /* clock of the last walk request */
extern int spell_was_walking;           /* a walk request is outstanding */

/* What one autocast step works with. */
typedef struct AutocastTick {
    NETWORK *netw;
    N_CLOCK_SYNC *clock_sync;
    ClientInput *input;
    HotbarUI *hotbar;
    int force;       /* force-attack key held */
    double now;      /* the tick's clock */
    double tick_sec; /* the tick's length */
} AutocastTick;

/* One tick of the autocast when it runs and the player is online (netw
 * set, input->entity_id >= 0): cancels it (a different selected slot, a
 * missing, inactive or dead target, a moving player), casts when in range
 * and ready, or asks to walk into range at most every 0.5 s. Stopping a
 * walk sends one stop input (the next sequence number, the estimated
 * server time). */
void autocast_tick(const AutocastTick *t);

/* Ends the autocast: clears its slot's cooldown, sends one stop input and
 * resets the state. */
void autocast_cancel(const AutocastTick *t);

#endif
