/* Follower of a path the server sent for an entity: walks the waypoints at
 * the path's speed from its start time, steers its clock toward the
 * server's reports, never walks backward, and fades out the jump when a new
 * path replaces a running one. Plain record, no allocation, no logging;
 * every operation given a NULL walker does nothing and returns 0. */
#ifndef VASKORO_CLIENT_STATE_NPC_PATH_WALKER_H
#define VASKORO_CLIENT_STATE_NPC_PATH_WALKER_H

#define NPC_PATH_MAX_WAYPOINTS 128
/* A path hand-over offset fades out over this many seconds, or, when it is
 * longer than this speed (tiles per second) covers in that time, over its
 * length at this speed: a path a stalled link delivered late is glided
 * onto, not jumped to. */
#define NPC_WALKER_HANDOFF_SEC 0.3
#define NPC_WALKER_HANDOFF_SPEED 8.0
/* Hand-over offsets are only kept when the new path's point lies within
 * this many tiles of the shown position on both axes: as far as the entity
 * manager's teleport distance, since a path a 3 s stall held back can lie
 * that far along. */
#define NPC_WALKER_HANDOFF_MAX_TILES 10.0f
/* Segments shorter than this (tiles) are skipped. */
#define NPC_WALKER_MIN_SEGMENT 0.0001f
/* Server reports farther than this (tiles) from the path are ignored. */
#define NPC_WALKER_RESYNC_MAX_OFF 1.0f

typedef struct NpcPathWalker {
    int has_path;
    int path_id;
    float speed; /* tiles per second */
    float start_x, start_y;
    float wp_x[NPC_PATH_MAX_WAYPOINTS];
    float wp_y[NPC_PATH_MAX_WAYPOINTS];
    int wp_count; /* 0..128 */
    double client_start_time;
    float handoff_bias_x, handoff_bias_y;
    double handoff_accept_time;
    double cst_target;
    double last_advance;
    float max_traveled;
    double handoff_sec; /* the hand-over offset's fade time */
} NpcPathWalker;

typedef struct NpcWalkerSample {
    float wx, wy;
    int direction; /* 0..7 */
    int walking;
    int landed;
    float tangent_vx, tangent_vy; /* tiles per second along the path */
} NpcWalkerSample;

/* Starts following a path of count waypoints (clamped to 0..128; a NULL
 * coordinate array takes the start's) begun elapsed seconds before now.
 * When a path was running, or this one began before it arrived, and speed
 * > 0, the jump from the shown position (disp_x, disp_y) to the new path's
 * point becomes a fading offset. */
void npc_path_walker_accept(NpcPathWalker *w, int path_id, const float *wp_x, const float *wp_y, int count,
                            int had_path, float speed, float start_x, float start_y, double elapsed,
                            double now, float disp_x, float disp_y);

/* Stops the walker when it follows path_id: 1; else 0, unchanged. */
int npc_path_walker_cancel(NpcPathWalker *w, int path_id);

/* Stops following and drops the hand-over offset. */
void npc_path_walker_clear(NpcPathWalker *w);

/* Writes the position at now into *out (zeroed, walking 0, without a path,
 * waypoints or a positive speed). Never behind the farthest point reached. */
void npc_path_walker_sample(const NpcPathWalker *w, NpcWalkerSample *out, double now);

/* Records the distance reached and moves client_start_time toward
 * cst_target, at most so far that the walker runs between min_frac and
 * max_frac of its speed. */
void npc_path_walker_advance(NpcPathWalker *w, double now, float min_frac, float max_frac);

/* Steers cst_target so the walker converges on the server's position
 * (server_x, server_y), reported echo_age seconds ago; ignored when the
 * report lies more than 1 tile off the path. Returns the client's lead in
 * tiles (positive: ahead), 0 when nothing was considered. */
float npc_path_walker_resync(NpcPathWalker *w, double now, float server_x, float server_y, float gain,
                             float echo_age, float deadband);

/* Restarts the path at (x, y) with the waypoints beyond its projection: 1.
 * 0 and unchanged when no waypoint would remain or there is no path. */
int npc_path_walker_reroot_to(NpcPathWalker *w, double now, float x, float y);

/* Direction 0..7 nearest the vector (lowest on a tie; 0 for a null vector). */
int npc_path_walker_direction_from_delta(float dx, float dy);

#endif
