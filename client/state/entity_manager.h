/* The client's copy of every replicated entity: a fixed table of 512
 * RemoteEntity slots fed by the server's entity messages (spawn, despawn,
 * moves, full state, NPC paths, emitters, status effects), the local
 * player's prediction reconciled against the server, and once per drawn
 * frame the position each entity is shown at (warp glide, path walker,
 * prediction, interpolation, dead reckoning). Main thread only, no locks;
 * nothing is allocated per message or per frame. */
#ifndef VASKORO_CLIENT_STATE_ENTITY_MANAGER_H
#define VASKORO_CLIENT_STATE_ENTITY_MANAGER_H

#include <stddef.h>
#include <stdint.h>

#include "entity/client_particles.h"
#include "entity_wire.h"
#include "move_sim.h"
#include "state/interp_buffer.h"
#include "state/npc_path_walker.h"
#include "status_effect.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_dead_reckoning.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define MAX_ENTITIES 512
/* Ids below this have a direct slot index; others are found by a scan. */
#define ENTITY_INDEX_SIZE 10240
/* Ids 0..2047 are players; higher ids are NPCs and other entities. */
#define ENTITY_PLAYER_ID_MAX 2047
#define ENTITY_MAX_STATUS_EFFECTS 16
#define ENTITY_CLOTHES_SLOTS 7
/* Transitions of held direction the local prediction keeps. */
#define CSP_RING_SIZE 64

typedef struct RemoteStatusEffect {
    int64_t instance_id;
    char effect_key[64];
    StatusEffectClass effect_class;
    int duration_ms;
    int remaining_ms;
    int stack_count;
} RemoteStatusEffect;

typedef struct RemoteEntity {
    int active;
    int entity_id;
    float wx, wy, wz; /* display position, tiles */
    int direction;    /* 0..7 */
    int anim_state;   /* 0 idle, 1 walking, 2 attacking, others from the server */
    uint32_t last_seq; /* 0 = none applied yet */
    DR_ENTITY *dr;     /* owned */
    InterpBuffer interp;
    float last_auth_wx, last_auth_wy;
    double last_auth_time;
    int cur_frame;
    double frame_elapsed_ms;
    char equipped_melee[64];
    char equipped_ranged[64];
    int active_weapon_ranged;
    char equipped_clothes[ENTITY_CLOTHES_SLOTS][64];
    int hp, hp_max, mana, mana_max, stamina, stamina_max;
    int is_dead;
    double death_start;
    int death_fall_shown; /* a frame drew the body at its fall's last frame since death_start */
    int entity_type; /* 0 player, 1 hostile, 2 friendly NPC, ... */
    char sprite_path[128];
    char npc_id[64];
    char player_type[64];
    char display_name[64];
    double attack_anim_until;
    float mm_prev_wx, mm_prev_wy, mm_prev_dx, mm_prev_dy;
    int mm_valid;
    char bubble_text[64];
    double bubble_start;
    RemoteStatusEffect status_effects[ENTITY_MAX_STATUS_EFFECTS];
    int status_effect_count;
    int admin_invis_to_players;
    EntityEmitter active_emitters[ENTITY_EMITTER_SLOTS];
    NpcPathWalker npc_walker;
    float warp_from_wx, warp_from_wy;
    double warp_start_time, warp_duration;
    int warp_active;
    /* The interpolation's catch-up: when the ring ran dry (a stalled link,
     * a figure that stood) and snapshots come again, or the records jumped
     * less than a teleport, the figure glides from where it was shown onto
     * the ring's track instead of jumping there. interp_dry: the last frame
     * sampled at or past the newest snapshot, whose time was interp_dry_t;
     * glide_due: the next sample starts a glide. The glide adds (glide_dx,
     * glide_dy), fading from glide_start over glide_sec (0: none). */
    int interp_dry;
    uint32_t interp_dry_t;
    int glide_due;
    float glide_dx, glide_dy;
    double glide_start, glide_sec;
} RemoteEntity;

typedef struct CspTransition {
    double t;
    int dir;
} CspTransition;

/* The local player's prediction. */
typedef struct CspState {
    int seeded;
    MoveSimState st;
    int held_dir;      /* -1 none */
    int ring_base_dir; /* held before the oldest transition */
    double last_step_t;  /* the time st stands at */
    double last_frame_t; /* the last frame the prediction drew: the work-off's clock */
    double last_sent_t;  /* the last input sent to the server; 0 none yet */
    float corr_x, corr_y; /* the display's offset from st, worked off frame by frame */
    CspTransition ring[CSP_RING_SIZE];
    int ring_n;
} CspState;

typedef struct MotionStats {
    int64_t frames;
    double step_sum, step_sum2, step_max;
    int64_t pops, backsteps; /* steps over half a tile; steps turned more than square from the last */
    double backstep_max;     /* the farthest such a step went back along the last one, in tiles */
} MotionStats;

typedef struct MotionCounters {
    int64_t teleport_snaps;
    int64_t warps_armed;
    int64_t stop_handoffs;
    int64_t walker_far_clears;
    int64_t walker_cancels;
    int64_t walker_past_end;
    int64_t interp_frames;
    int64_t interp_dry_frames;
    int64_t dr_frames;
} MotionCounters;

/* Module state, readable by the draw code and tests. */
extern CspState g_csp;
extern float g_local_pred_speed;

/* The local player's walk speed is mult times the normal one from now on (a
 * moderator's fast travel; 1 when off): the prediction's speed is rescaled
 * at once, so the first step after the switch already walks as the server
 * will. Outside 1..20 (or NaN) counts as 1. Reset by entity_manager_init. */
void entity_manager_set_local_speed_mult(float mult);
/* The multiplier last set (1 at start). */
float entity_manager_local_speed_mult(void);

/* Clears the table and the index. Cannot fail. */
void entity_manager_init(void);
/* Frees every slot (emitters, lights, dead reckoning). Cannot fail. */
void entity_manager_shutdown(void);
/* The clock synchroniser giving server time; NULL for none. Not owned and
 * kept across entity_manager_init: its owner hands NULL before deleting it. */
void entity_manager_set_clock_sync(N_CLOCK_SYNC *cs);

/* The active entity with that id, or NULL. Constant time below 10240. */
RemoteEntity *entity_manager_get(int entity_id);
/* The table; *out_count (when not NULL) = slots used so far (the high-water
 * mark). Callers skip inactive slots. */
RemoteEntity *entity_manager_get_all(int *out_count);
int entity_manager_get_local_id(void);

/* Makes entity_id the local player at (x, y), creating its slot when
 * needed; the prediction restarts unseeded. Nothing (logged) when the table
 * is full. */
void entity_manager_register_local(int entity_id, int direction, float x, float y);
/* Records a change of the held direction (0..7, negative: none) at now for
 * the prediction; an unchanged direction is ignored. */
void entity_manager_local_input(int direction, double now);
/* An input (a direction, a keep-alive, a stop) went to the server at now:
 * the prediction knows from it whether the server has been told of the walk
 * lately. */
void entity_manager_local_input_sent(double now);
/* Stops the entity where it is shown (walker cleared, no velocity). */
void entity_manager_freeze_at_death(int entity_id, double now);
/* Sends a header-only MSG_FULL_STATE_REQUEST; nothing without netw. */
void entity_manager_request_resync(NETWORK *netw);

/* Handlers of the server's entity messages. msg is positioned after the
 * type integer; it stays the caller's. Bad payloads are logged and change
 * nothing; a NULL msg is logged at debug level. */
void entity_manager_handle_spawn(NETW_MSG *msg, double now);
void entity_manager_handle_despawn(NETW_MSG *msg);
void entity_manager_handle_move(NETW_MSG *msg, double now);
void entity_manager_handle_move_batch(NETW_MSG *msg, double now);
void entity_manager_handle_full_state(NETW_MSG *msg, double now);
void entity_manager_handle_npc_path(NETW_MSG *msg, double now);
/* Stops the walk the cancel names; returns the id of the entity whose walk
 * it stopped, -1 when it stopped none (an older path's cancel, a figure
 * not known). */
int entity_manager_handle_npc_path_cancel(NETW_MSG *msg);
void entity_manager_handle_emitter_attach(NETW_MSG *msg);
void entity_manager_handle_emitter_detach(NETW_MSG *msg);
void entity_manager_handle_status_apply(NETW_MSG *msg);
void entity_manager_handle_status_expire(NETW_MSG *msg);

/* Works out every entity's display position for a frame drawn at now, and
 * counts down status effects. Once per drawn frame. */
void entity_manager_update(double now);

int entity_manager_local_snap_count(void);
void entity_manager_motion_reset(void);
/* Copies the counters without resetting; NULL is ignored. */
void entity_manager_motion_peek(MotionCounters *out);
/* Copies (each out may be NULL), then resets all three. */
void entity_manager_motion_stats(MotionStats *local, MotionStats *remote, MotionCounters *counters);
/* Takes and resets the statistics and prints them to standard output. */
void entity_manager_motion_report(void);
/* One line about the first remote player into buf: 1; 0 when there is none
 * or no buffer. */
int entity_manager_remote_player_diag(char *buf, size_t size, double now);

#endif
