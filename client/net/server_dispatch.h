/* client/net/ is where the server's messages enter the client's state:
 * this dispatch reads them off the connection and hands each to its owner
 * through the services of world_services.h; the logic tick's clock-sync
 * request goes the other way.
 *
 * The dispatch of server messages: drains what the server sent (messages
 * set aside during the asset synchronisation first, in their order), and
 * hands each, by its type, to the module that owns that state: the entity
 * table, the asset fetch, the server view, the clock, the reconnect, the
 * renderer, effects, sounds, HUD and windows (world_services.h). Small
 * messages are decoded here. Every value read from a payload is checked
 * before use: counts are bounded by the fields actually present, positions
 * and times must be finite, and server texts are only ever printed through
 * "%s". Main thread only, once per logic tick while in the world. */
#ifndef VASKORO_CLIENT_SERVER_DISPATCH_H
#define VASKORO_CLIENT_SERVER_DISPATCH_H

#include <stdint.h>

#include "map_meta.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

#define CLIENT_PROJECTILES_MAX 64
/* Seconds within which the same refusal from the server, said again (a
 * held key's every try), is not shown again: a PvP denial, an attack or a
 * spell refused. */
#define REFUSAL_NOTICE_REPEAT_S 2.0
/* Ticks the "blocked" indication of click-to-move lasts. */
#define MOVE_BLOCKED_TICKS 60

typedef struct ClientProjectile {
    int active;
    int projectile_id;
    int owner_id;
    int target_entity_id;
    int projectile_type; /* 0 arrow, otherwise a spell */
    float ox, oy, oz;
    float tx, ty, tz;
    float speed;
    float elapsed;
    float max_time;
    char visual_id[64];
    int emitter_anchor;
} ClientProjectile;

extern ClientProjectile client_projectiles[CLIENT_PROJECTILES_MAX];
extern uint64_t g_world_arrival_seq;
extern char current_map_id[64];
extern MapMeta map_meta;
extern int g_map_switched;
extern int g_world_loading;
extern int g_world_loading_snap_cam;
extern char g_world_loading_label[96];
extern uint64_t g_world_ready_seen_seq;
extern double g_world_ready_quiet_since;
extern double g_world_ready_deadline;
extern int g_tutorial_step;
extern int move_marker_active;
/* The tile the marker's walk was asked for: an answer that the player
 * already stands there (no walk follows) takes the marker away. */
extern int move_marker_goal_tx, move_marker_goal_ty;
extern int move_blocked_timer;
extern int spell_autocasting, spell_autocast_target, spell_autocast_slot;
/* The burning emitter on the dead local player (NULL while alive); the
 * particle system owns it and clears this when it is destroyed. */
extern struct PARTICLE_EMITTER *death_emitter;

/* The server acknowledged an automatic login under eid: the local player
 * is registered again under that id where it stood, the other entities of
 * the old session are dropped, and a map id other than the current one is
 * a map switch. */
void dispatch_relogged(int eid, const char *map_id);

/* Forgets the projectiles, the world flags and the last PvP refusal. */
void dispatch_reset(void);

/* The game windows' part of the dispatch. The dispatch's library cannot
 * call the windows, so the world set-up hands it one table
 * (client/app/world_windows.cpp) with a row per message type a window
 * shows: the type, the window's name, whether the window consumes the
 * message or sees it after the world's own part, and the handler. The
 * handler gets the windows' record, the type and the message positioned
 * after its type, and returns 1 when a window took it. A type with no row
 * and no case of the dispatch's own is read by nobody. */
typedef int (*DispatchWindowFn)(void *windows, int type, NETW_MSG *msg);
typedef enum DispatchWindowKind {
    WINDOW_CONSUMES,   /* only the window reads it */
    WINDOW_AFTER_WORLD /* the dispatch reads its part first; the window reads it afresh */
} DispatchWindowKind;
typedef struct DispatchWindowRow {
    int type;
    const char *window;
    DispatchWindowKind kind;
    DispatchWindowFn fn;
} DispatchWindowRow;

/* Installs rows[0 .. count) over windows (both must outlive the install);
 * NULL rows removes the table, and window messages are then read by
 * nobody. Cannot fail. */
void dispatch_set_window_table(const DispatchWindowRow *rows, int count, void *windows);

/* The first row for type among rows[0 .. count), or NULL. Cannot fail. */
const DispatchWindowRow *dispatch_window_row(const DispatchWindowRow *rows, int count, int type);

/* Sees every server message just before it is dispatched, serialised (the
 * text stays the dispatch's: read, never keep). For diagnostics and tests
 * that read the server's answers off the receive path; NULL removes it. */
typedef void (*DispatchReceiveTap)(const N_STR *raw, void *ud);
void dispatch_set_receive_tap(DispatchReceiveTap fn, void *ud);

/* Drains every waiting message and dispatches each. *netw may be closed by
 * the reconnect (refused login) and left NULL. Nothing without *netw. */
void process_server_messages(NETWORK **netw, N_CLOCK_SYNC *clock_sync, int local_eid, double now);

/* Dispatches one serialised message (freed here). A message that does not
 * decode is dropped. */
void dispatch_server_message(NETWORK **netw, N_CLOCK_SYNC *clock_sync, int local_eid, N_STR *raw, double now);

/* Sends MSG_CHANGE_PASSWORD (header, current, new) and hands the new
 * password to the session until the answer. TRUE when queued. */
int client_send_change_password(NETWORK *netw, const char *current, const char *new_password);

#endif
