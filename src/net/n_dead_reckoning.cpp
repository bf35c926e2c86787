/* Dead reckoning: authoritative states go in, the position to show at render
 * time comes out, with corrections blended in instead of jumping. */
#include "vaskoro/n_dead_reckoning.h"

#include <cmath>

#include "vaskoro/n_common.h"

static DR_VEC3 vec_add(DR_VEC3 a, DR_VEC3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
static DR_VEC3 vec_sub(DR_VEC3 a, DR_VEC3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static DR_VEC3 vec_scale(DR_VEC3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }

static const DR_VEC3 vec_zero = {0.0, 0.0, 0.0};

/* Carries a state dt seconds forward (or back) under algo; shared by every
 * prediction so sender and receiver agree on the trajectory. */
static DR_VEC3 dr_extrapolate(DR_ALGO algo, const DR_STATE *s, double dt) {
    switch (algo) {
        case DR_ALGO_VEL:
            return vec_add(s->pos, vec_scale(s->vel, dt));
        case DR_ALGO_VEL_ACC:
            return vec_add(vec_add(s->pos, vec_scale(s->vel, dt)), vec_scale(s->acc, 0.5 * dt * dt));
        case DR_ALGO_STATIC:
        default:
            return s->pos;
    }
}

/* Where the latest authoritative state says the object is at time. */
static DR_VEC3 dr_predict_now(const DR_ENTITY *e, double time) {
    return dr_extrapolate(e->algo, &e->last_known, time - e->last_known.time);
}

static DR_STATE dr_make_state(const DR_VEC3 *pos, const DR_VEC3 *vel, const DR_VEC3 *acc,
                              double time) {
    return {*pos, vel ? *vel : vec_zero, acc ? *acc : vec_zero, time};
}

DR_ENTITY *dr_entity_create(DR_ALGO algo, DR_BLEND blend_mode, double pos_threshold,
                            double blend_time) {
    DR_ENTITY *e = NULL;
    Malloc(e, DR_ENTITY, 1);
    __n_assert(e, return NULL);
    e->algo = algo;
    e->blend_mode = blend_mode;
    e->pos_threshold = pos_threshold;
    e->blend_time = blend_time;
    e->blending = false;
    return e;
}

void dr_entity_destroy(DR_ENTITY **entity_ptr) {
    __n_assert(entity_ptr, return);
    Free(*entity_ptr);
}

DR_VEC3 dr_entity_extrapolate(const DR_ENTITY *entity, const DR_STATE *state, double dt) {
    __n_assert(entity, return vec_zero);
    __n_assert(state, return vec_zero);
    return dr_extrapolate(entity->algo, state, dt);
}

void dr_entity_receive_state(DR_ENTITY *entity, const DR_VEC3 *pos, const DR_VEC3 *vel,
                             const DR_VEC3 *acc, double time) {
    __n_assert(entity, return);
    __n_assert(pos, return);
    DR_ENTITY *e = entity;

    /* Blend from where the previous state says the object is now, not from the
     * position shown: a correction under way is abandoned rather than chained,
     * so corrections never compound. */
    DR_VEC3 p = dr_predict_now(e, time);
    e->prev_predicted = {p, e->last_known.vel, e->last_known.acc, time};
    e->last_known = dr_make_state(pos, vel, acc, time);

    /* Snap leaves the flag alone: an old correction, if any, ends at its next
     * compute, which then shows the new state. */
    if (e->blend_mode != DR_BLEND_SNAP) {
        e->blending = true;
        e->blend_start = time;
    }
    if (e->blend_mode == DR_BLEND_CUBIC) {
        double t_end = e->blend_time;
        double k = t_end / 3.0;
        DR_VEC3 v_end = e->last_known.vel;
        if (e->algo == DR_ALGO_VEL_ACC) v_end = vec_add(v_end, vec_scale(e->last_known.acc, t_end));
        e->bezier_p0 = p;
        e->bezier_p1 = vec_add(p, vec_scale(e->prev_predicted.vel, k));
        e->bezier_p3 = dr_extrapolate(e->algo, &e->last_known, t_end);
        e->bezier_p2 = vec_sub(e->bezier_p3, vec_scale(v_end, k));
    }
    e->update_count++;
}

void dr_entity_compute(DR_ENTITY *entity, double time, DR_VEC3 *out_pos) {
    __n_assert(entity, return);
    __n_assert(out_pos, return);
    DR_ENTITY *e = entity;
    DR_VEC3 result;

    /* t is not clamped below 0: a time before the update extrapolates the
     * cross-fade backwards instead of snapping. */
    double t = (e->blend_time > 0.0) ? (time - e->blend_start) / e->blend_time : 1.0;
    bool in_blend = e->blending && e->blend_time > 0.0 && t < 1.0;
    if (in_blend && e->blend_mode == DR_BLEND_PVB) {
        DR_VEC3 from = dr_extrapolate(e->algo, &e->prev_predicted, time - e->prev_predicted.time);
        DR_VEC3 to = dr_predict_now(e, time);
        result = vec_add(from, vec_scale(vec_sub(to, from), t));
    } else if (in_blend && e->blend_mode == DR_BLEND_CUBIC) {
        double s = 1.0 - t;
        result = vec_add(vec_add(vec_scale(e->bezier_p0, s * s * s),
                                 vec_scale(e->bezier_p1, 3.0 * s * s * t)),
                         vec_add(vec_scale(e->bezier_p2, 3.0 * s * t * t),
                                 vec_scale(e->bezier_p3, t * t * t)));
    } else {
        /* No correction under way, or the mode was switched to snap (or
         * something unknown) mid-correction: show the latest state. */
        e->blending = false;
        result = dr_predict_now(e, time);
    }
    *out_pos = result;
    e->display_pos = result;
}

bool dr_entity_check_threshold(const DR_ENTITY *entity, const DR_VEC3 *true_pos,
                               const DR_VEC3 *true_vel, const DR_VEC3 *true_acc, double time) {
    __n_assert(entity, return false);
    __n_assert(true_pos, return false);
    DR_VEC3 d = vec_sub(dr_predict_now(entity, time), *true_pos);
    double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return distance > entity->pos_threshold;
}

void dr_entity_set_position(DR_ENTITY *entity, const DR_VEC3 *pos, const DR_VEC3 *vel,
                            const DR_VEC3 *acc, double time) {
    __n_assert(entity, return);
    __n_assert(pos, return);
    entity->last_known = dr_make_state(pos, vel, acc, time);
    entity->prev_predicted = entity->last_known;
    entity->display_pos = *pos;
    entity->blending = false;
    entity->update_count = 0;
}

void dr_entity_set_algo(DR_ENTITY *entity, DR_ALGO algo) {
    __n_assert(entity, return);
    entity->algo = algo;
}

void dr_entity_set_blend_mode(DR_ENTITY *entity, DR_BLEND blend_mode) {
    __n_assert(entity, return);
    entity->blend_mode = blend_mode;
}

void dr_entity_set_threshold(DR_ENTITY *entity, double pos_threshold) {
    __n_assert(entity, return);
    entity->pos_threshold = pos_threshold;
}

void dr_entity_set_blend_time(DR_ENTITY *entity, double blend_time) {
    __n_assert(entity, return);
    entity->blend_time = blend_time;
}
