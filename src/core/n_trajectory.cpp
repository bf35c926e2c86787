/* Trajectories: segment selection among the waypoints, the Hermite tangents,
 * and one evaluation routine that serves position and orientation alike (see
 * n_trajectory.h). Compiled without fused multiply-adds, so results are the
 * same bits on every build. */
#include "vaskoro/n_trajectory.h"

#include <cstdint>

#include "vaskoro/n_common.h"

namespace {

/* What one evaluation reads: the position trio or the orientation trio. */
enum class _Track { POSITION, ORIENTATION };

/* The three vectors of a state on one track. */
struct _Trio {
    // Pointers into a PHYSICS held elsewhere, so a trio is valid only as long as that state and
    // owns nothing.
    const VECTOR3D *value, *rate, *accel;
};

// The trio points into s instead of copying it, so s must outlive the result; _evaluate passes the
// start and end states of the trajectory, which stay put during the call.
_Trio _trio(const PHYSICS &s, _Track track) {
    if (track == _Track::POSITION) return {&s.position, &s.speed, &s.acceleration};
    return {&s.orientation, &s.angular_speed, &s.angular_acceleration};
}

void _recompute_tangents(TRAJECTORY *traj) {
    // The Hermite parameter runs from 0 to 1 over a segment, whatever its length in time, so
    // speeds are scaled by the duration: a speed of 3 over a segment of 2 gives a tangent of 6.
    // Zeroing first leaves the third axis at 0 for a 2D trajectory. Must run again after a change
    // to either end state or to the duration, as the tangents are cached.
    traj->m0 = traj->m1 = traj->m0_orient = traj->m1_orient = VECTOR3D{0, 0, 0};
    for (int k = 0; k < traj->nb_components; k++) {
        vector3d_axis(traj->m0, k) = vector3d_axis(traj->start.speed, k) * traj->duration;
        vector3d_axis(traj->m1, k) = vector3d_axis(traj->end.speed, k) * traj->duration;
        vector3d_axis(traj->m0_orient, k) = vector3d_axis(traj->start.angular_speed, k) * traj->duration;
        vector3d_axis(traj->m1_orient, k) = vector3d_axis(traj->end.angular_speed, k) * traj->duration;
    }
}

void _load_segment(TRAJECTORY *traj, size_t k) {
    traj->start = traj->points[k].state;
    traj->end = traj->points[k + 1].state;
    traj->start_time = traj->points[k].time_val;
    traj->end_time = traj->points[k + 1].time_val;
    // Above zero for listed waypoints, because trajectory_add_point accepts strictly increasing
    // times only.
    traj->duration = traj->end_time - traj->start_time;
    traj->current_segment = (int)k;
    _recompute_tangents(traj);
}

/* Moves to the segment that holds time_val (the first or last one outside
 * the whole list, which then extrapolate), reloading it when it changed. */
void _select_segment(TRAJECTORY *traj, double time_val) {
    // With fewer than two waypoints there is no segment to choose, and the start and end given by
    // trajectory_set_start, trajectory_set_end or trajectory_update stay in force.
    if (traj->nb_points < 2) return;
    const size_t last = traj->nb_points - 2;
    // The search starts from the segment used last, so queries that advance in time move a step or
    // two instead of scanning the list. A time equal to an inner waypoint belongs to the later
    // segment: with waypoints at 0, 1 and 3, time 1 selects segment 1. Time 3 also stays in
    // segment 1, since no segment follows it.
    size_t seg = traj->current_segment < 0 ? 0 : (size_t)traj->current_segment;
    if (seg > last) seg = last;
    while (seg < last && traj->points[seg + 1].time_val <= time_val) seg++;
    while (seg > 0 && time_val < traj->points[seg].time_val) seg--;
    // The value -1 (nothing loaded) differs from any seg, so it forces a load.
    if ((int)seg != traj->current_segment) _load_segment(traj, seg);
}

/* Value, rate and acceleration of one track at time_val, each of the first
 * nb_components components (the rest 0); returns the mode. */
int _evaluate(const TRAJECTORY *traj, double time_val, _Track track, VECTOR3D *value, VECTOR3D *rate,
              VECTOR3D *accel) {
    *value = *rate = *accel = VECTOR3D{0, 0, 0};
    const _Trio s = _trio(traj->start, track);
    const _Trio e = _trio(traj->end, track);
    const VECTOR3D &m0 = track == _Track::POSITION ? traj->m0 : traj->m0_orient;
    const VECTOR3D &m1 = track == _Track::POSITION ? traj->m1 : traj->m1_orient;

    int mode;
    // Written as a negation so that a NaN duration is caught along with zero and negative ones.
    if (!(traj->duration > 0))
        mode = TRAJECTORY_BEFORE_START;
    else if (time_val < traj->start_time)
        mode = TRAJECTORY_BEFORE_START;
    else if (time_val > traj->end_time)
        mode = TRAJECTORY_EXTRAP_AFTER;
    else
        mode = TRAJECTORY_INTERP;

    for (int k = 0; k < traj->nb_components; k++) {
        double &out_v = vector3d_axis(*value, k), &out_r = vector3d_axis(*rate, k), &out_a = vector3d_axis(*accel, k);
        // Without a usable duration the start state is returned as it is, whatever time_val says,
        // which also keeps the divisions by d below away from zero.
        if (!(traj->duration > 0)) {
            out_v = vector3d_axis(*s.value, k);
            out_r = vector3d_axis(*s.rate, k);
            out_a = vector3d_axis(*s.accel, k);
        } else if (mode != TRAJECTORY_INTERP) {
            // Outside the segment the motion continues with the constant acceleration of the
            // nearer end state. Before the start a is negative: with position 10, speed 2,
            // acceleration 1 and a time 2 before the start, a is -2, the value is 10 - 4 + 2 = 8
            // and the rate is 0.
            const _Trio &from = mode == TRAJECTORY_BEFORE_START ? s : e;
            const double a = time_val - (mode == TRAJECTORY_BEFORE_START ? traj->start_time : traj->end_time);
            const double p = vector3d_axis(*from.value, k), v = vector3d_axis(*from.rate, k),
                         acc = vector3d_axis(*from.accel, k);
            out_v = p + v * a + 0.5 * acc * a * a;
            out_r = v + acc * a;
            out_a = acc;
        } else {
            const double d = traj->duration;
            const double t = (time_val - traj->start_time) / d;
            const double t2 = t * t, t3 = t2 * t;
            const double p0 = vector3d_axis(*s.value, k), p1 = vector3d_axis(*e.value, k);
            const double tm0 = vector3d_axis(m0, k), tm1 = vector3d_axis(m1, k);
            // Cubic Hermite weights. At t = 0 only h00 is 1 and at t = 1 only h01 is 1, the others
            // being 0, so the curve passes exactly through both end values. The stored
            // accelerations take no part in this branch. Halfway from 0 to 10 with zero end
            // speeds, h00 and h01 are both 0.5 and the value is 5.
            const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
            out_v = h00 * p0 + h10 * tm0 + h01 * p1 + h11 * tm1;
            // Derivative of the weights by t, divided by d to turn it into a rate per unit of
            // time. At t = 0 just tm0 / d remains, which is the start speed again. The second
            // derivative below needs d twice for the same reason.
            out_r = ((6 * t2 - 6 * t) * p0 + (3 * t2 - 4 * t + 1) * tm0 + (6 * t - 6 * t2) * p1 + (3 * t2 - 2 * t) * tm1) /
                    d;
            out_a = ((12 * t - 6) * p0 + (6 * t - 4) * tm0 + (6 - 12 * t) * p1 + (6 * t - 2) * tm1) / (d * d);
        }
    }
    return mode;
}

/* Which vector a getter hands out. */
enum class _Want { POSITION, SPEED, ACCELERATION, ORIENTATION };

// Shared body of the getters. It may load another segment into the trajectory, but it leaves
// current, current_time and mode alone; those belong to trajectory_compute.
int _get(TRAJECTORY *traj, double time_val, VECTOR3D *out, _Want want) {
    __n_assert(traj, return FALSE);
    __n_assert(out, return FALSE);
    _select_segment(traj, time_val);
    VECTOR3D value, rate, accel;
    _evaluate(traj, time_val, want == _Want::ORIENTATION ? _Track::ORIENTATION : _Track::POSITION, &value, &rate,
              &accel);
    *out = want == _Want::SPEED ? rate : (want == _Want::ACCELERATION ? accel : value);
    return TRUE;
}

} // namespace

TRAJECTORY *trajectory_new(int nb_components) {
    // The component count bounds the axis loops over VECTOR3D, so other values are refused before
    // anything is allocated.
    if (nb_components != TRAJECTORY_2D && nb_components != TRAJECTORY_3D) {
        n_log(LOG_ERR, "nb_components must be TRAJECTORY_2D (2) or TRAJECTORY_3D (3), got %d", nb_components);
        return NULL;
    }
    TRAJECTORY *traj = NULL;
    Malloc(traj, TRAJECTORY, 1);
    if (!traj) return NULL;
    traj->nb_components = nb_components;
    traj->mode = TRAJECTORY_BEFORE_START;
    traj->current_segment = -1;
    return traj;
}

int trajectory_delete(TRAJECTORY **traj) {
    __n_assert(traj, return FALSE);
    __n_assert(*traj, return FALSE);
    // The waypoint states are stored by value inside this array, so one free releases them all.
    free((*traj)->points);
    free(*traj);
    *traj = NULL;
    return TRUE;
}

int trajectory_set_start(TRAJECTORY *traj, const PHYSICS *state, double time_val) {
    __n_assert(traj, return FALSE);
    __n_assert(state, return FALSE);
    traj->start = *state;
    traj->start_time = time_val;
    traj->duration = traj->end_time - time_val;
    // A start may be set before its end is known. The duration is then not positive yet and the
    // tangents are left for trajectory_set_end to compute.
    if (traj->duration > 0) _recompute_tangents(traj);
    return TRUE;
}

int trajectory_set_end(TRAJECTORY *traj, const PHYSICS *state, double time_val) {
    __n_assert(traj, return FALSE);
    __n_assert(state, return FALSE);
    traj->end = *state;
    traj->end_time = time_val;
    // Measured from the start already in place, so the start belongs first: a start at 1 and an
    // end at 3 give a duration of 2.
    traj->duration = time_val - traj->start_time;
    if (!(traj->duration > 0)) {
        n_log(LOG_ERR, "end_time (%g) must be greater than start_time (%g)", time_val, traj->start_time);
        return FALSE;
    }
    _recompute_tangents(traj);
    return TRUE;
}

int trajectory_update(TRAJECTORY *traj, const PHYSICS *state, double time_val) {
    __n_assert(traj, return FALSE);
    __n_assert(state, return FALSE);
    // Checked before any field changes, so a refused update leaves the trajectory as it was. The
    // negated form refuses a NaN time too.
    if (!(time_val > traj->end_time)) {
        n_log(LOG_ERR, "new time (%g) must be greater than current end_time (%g)", time_val, traj->end_time);
        return FALSE;
    }
    // The old end becomes the new start, so value and rate stay continuous across the joint. A
    // segment from 0 to 2 updated with time 5 becomes one from 2 to 5.
    traj->start = traj->end;
    traj->start_time = traj->end_time;
    traj->end = *state;
    traj->end_time = time_val;
    traj->duration = time_val - traj->start_time;
    _recompute_tangents(traj);
    return TRUE;
}

int trajectory_compute(TRAJECTORY *traj, double time_val) {
    __n_assert(traj, return FALSE);
    _select_segment(traj, time_val);
    PHYSICS &cur = traj->current;
    traj->mode = _evaluate(traj, time_val, _Track::POSITION, &cur.position, &cur.speed, &cur.acceleration);
    // The mode returned here is dropped: it depends on the times and the duration alone, so it
    // equals the one just stored.
    _evaluate(traj, time_val, _Track::ORIENTATION, &cur.orientation, &cur.angular_speed, &cur.angular_acceleration);
    traj->current_time = time_val;
    return TRUE;
}

int trajectory_get_position(TRAJECTORY *traj, double time_val, VECTOR3D *out) {
    return _get(traj, time_val, out, _Want::POSITION);
}

int trajectory_get_speed(TRAJECTORY *traj, double time_val, VECTOR3D *out) {
    return _get(traj, time_val, out, _Want::SPEED);
}

int trajectory_get_acceleration(TRAJECTORY *traj, double time_val, VECTOR3D *out) {
    return _get(traj, time_val, out, _Want::ACCELERATION);
}

int trajectory_get_orientation(TRAJECTORY *traj, double time_val, VECTOR3D *out) {
    return _get(traj, time_val, out, _Want::ORIENTATION);
}

int trajectory_add_point(TRAJECTORY *traj, const PHYSICS *state, double time_val) {
    __n_assert(traj, return FALSE);
    __n_assert(state, return FALSE);
    if (traj->nb_points > 0) {
        const double last = traj->points[traj->nb_points - 1].time_val;
        // Strictly increasing times keep each segment's duration positive and the search in
        // _select_segment valid; a repeated time is refused.
        if (!(time_val > last)) {
            n_log(LOG_ERR, "time_val (%g) must be greater than last point time (%g)", time_val, last);
            return FALSE;
        }
    }
    if (traj->nb_points == traj->nb_points_allocated) {
        size_t wanted = traj->nb_points_allocated ? traj->nb_points_allocated * 2 : TRAJECTORY_INITIAL_POINTS;
        // The first test catches a doubling that wrapped around, the second a byte size that would
        // overflow. The INT32_MAX limit keeps segment indexes within the int current_segment.
        if (wanted < traj->nb_points_allocated || wanted > SIZE_MAX / sizeof(TRAJECTORY_POINT) ||
            wanted > (size_t)INT32_MAX) {
            n_log(LOG_ERR, "cannot grow past %zu trajectory points", traj->nb_points_allocated);
            return FALSE;
        }
        int ok = FALSE;
        Realloc(traj->points, TRAJECTORY_POINT, wanted, ok);
        if (!ok) return FALSE;
        // Recorded only once the array has grown, so after a failure the capacity still matches
        // the old array.
        traj->nb_points_allocated = wanted;
    }
    traj->points[traj->nb_points].state = *state;
    traj->points[traj->nb_points].time_val = time_val;
    traj->nb_points++;
    // The second waypoint completes the first segment. Later ones need no load here, because
    // _select_segment moves to them when a query reaches their time.
    if (traj->nb_points == 2) _load_segment(traj, 0);
    return TRUE;
}

int trajectory_clear_points(TRAJECTORY *traj) {
    __n_assert(traj, return FALSE);
    // The array and its capacity are kept for the next waypoints. The zero duration makes
    // _evaluate return the zeroed start state, so the tangents left over from the old segment are
    // not used.
    traj->nb_points = 0;
    traj->current_segment = -1;
    traj->start = PHYSICS{};
    traj->end = PHYSICS{};
    traj->start_time = traj->end_time = traj->duration = 0;
    return TRUE;
}

double trajectory_distance(TRAJECTORY *traj, double time_a, double time_b, int steps) {
    __n_assert(traj, return -1);
    if (steps < 1) steps = 1;
    // The length is the sum of straight chords between samples, so more steps follow a curve more
    // closely; one step gives just the distance between both ends. From 0 to 2 in 4 steps, dt is
    // 0.5. A time_b before time_a makes dt negative and walks the path backwards.
    const double dt = (time_b - time_a) / steps;
    VECTOR3D previous, next;
    _get(traj, time_a, &previous, _Want::POSITION);
    double total = 0;
    for (int i = 1; i <= steps; i++) {
        // Each time is computed from time_a instead of by repeated addition, so rounding errors do
        // not pile up over many steps.
        _get(traj, time_a + i * dt, &next, _Want::POSITION);
        total += distance(&previous, &next);
        previous = next;
    }
    return total;
}
