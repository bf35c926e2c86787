/* Vaskoro network engine: dead reckoning of remotely controlled objects.
 * Predicts positions between authoritative updates (extrapolation), hides the
 * correction when an update disagrees with the prediction (blending), and tells
 * a sender when its true state has drifted far enough to be worth an update. */
#ifndef VASKORO_N_DEAD_RECKONING_H
#define VASKORO_N_DEAD_RECKONING_H

/* A 3-D vector in the caller's units. */
typedef struct DR_VEC3 {
    double x;
    double y;
    double z;
} DR_VEC3;

/* A kinematic state at a time (seconds, in the caller's time base). */
typedef struct DR_STATE {
    DR_VEC3 pos;
    DR_VEC3 vel;
    DR_VEC3 acc;
    double time;
} DR_STATE;

/* How a state is carried forward in time. The fixed underlying type keeps any
 * stored int well defined: unknown values behave as DR_ALGO_STATIC. */
typedef enum DR_ALGO : int {
    DR_ALGO_STATIC = 0,  /* stay at the last position */
    DR_ALGO_VEL = 1,     /* constant velocity */
    DR_ALGO_VEL_ACC = 2  /* constant acceleration */
} DR_ALGO;

/* How a correction is shown; an unknown value behaves as DR_BLEND_SNAP. */
typedef enum DR_BLEND : int {
    DR_BLEND_SNAP = 0,  /* jump to the new prediction */
    DR_BLEND_PVB = 1,   /* linear cross-fade between old and new projected trajectories */
    DR_BLEND_CUBIC = 2  /* cubic Bezier from the old prediction to the new one */
} DR_BLEND;

/* One remote object, owned by the thread that renders. */
typedef struct DR_ENTITY {
    DR_ALGO algo;
    DR_BLEND blend_mode;
    double pos_threshold;    /* distance above which a sender should send an update */
    double blend_time;       /* seconds a correction lasts */
    DR_STATE last_known;     /* latest authoritative state */
    DR_STATE prev_predicted; /* old trajectory at the moment of the latest update */
    double blend_start;      /* time of the latest update */
    bool blending;           /* a correction is under way */
    DR_VEC3 bezier_p0;       /* control points of the cubic correction */
    DR_VEC3 bezier_p1;
    DR_VEC3 bezier_p2;
    DR_VEC3 bezier_p3;
    DR_VEC3 display_pos;     /* last position handed out (or placed) */
    DR_VEC3 display_vel;     /* zeroed at creation; nothing here writes it */
    int update_count;        /* updates since creation or the last placement */
} DR_ENTITY;

/* A new entity with the given settings stored unchanged, everything else zero.
 * NULL on allocation failure (logged). Free it with dr_entity_destroy. */
DR_ENTITY *dr_entity_create(DR_ALGO algo, DR_BLEND blend_mode, double pos_threshold,
                            double blend_time);

/* Frees *entity_ptr and sets it to NULL; a NULL pointer is logged and harmless. */
void dr_entity_destroy(DR_ENTITY **entity_ptr);

/* Position of state dt seconds later (dt may be negative) under the entity's
 * algorithm. Cannot fail; a NULL entity or state is logged and gives (0,0,0). */
DR_VEC3 dr_entity_extrapolate(const DR_ENTITY *entity, const DR_STATE *state, double dt);

/* Takes an authoritative state (vel and acc may be NULL: zero) and, unless the
 * blend mode is snap, starts a correction from the previous state's prediction;
 * a correction under way is abandoned. NULL entity or pos: logged, no change. */
void dr_entity_receive_state(DR_ENTITY *entity, const DR_VEC3 *pos, const DR_VEC3 *vel,
                             const DR_VEC3 *acc, double time);

/* Writes the position to show at time into *out_pos and display_pos, ending a
 * finished correction. NULL entity or out_pos: logged, nothing written. */
void dr_entity_compute(DR_ENTITY *entity, double time, DR_VEC3 *out_pos);

/* TRUE when the receivers' prediction at time lies farther than pos_threshold
 * from true_pos (exactly at it is FALSE); true_vel and true_acc are not used.
 * FALSE for a NULL entity or true_pos (logged). */
bool dr_entity_check_threshold(const DR_ENTITY *entity, const DR_VEC3 *true_pos,
                               const DR_VEC3 *true_vel, const DR_VEC3 *true_acc, double time);

/* Places the entity at once (spawn, teleport): no correction, update_count 0.
 * vel and acc may be NULL (zero). NULL entity or pos: logged, no change. */
void dr_entity_set_position(DR_ENTITY *entity, const DR_VEC3 *pos, const DR_VEC3 *vel,
                            const DR_VEC3 *acc, double time);

/* Setters: store the one field, leaving a correction under way alone.
 * A NULL entity is logged and ignored. */
void dr_entity_set_algo(DR_ENTITY *entity, DR_ALGO algo);
void dr_entity_set_blend_mode(DR_ENTITY *entity, DR_BLEND blend_mode);
void dr_entity_set_threshold(DR_ENTITY *entity, double pos_threshold);
void dr_entity_set_blend_time(DR_ENTITY *entity, double blend_time);

#endif
