/* Path follower for server-sent paths: arc-length walking along the
 * polyline start -> waypoints, clock steering toward server reports, and
 * the hand-over fade between two paths. */
#include "state/npc_path_walker.h"

#include <cmath>
#include <cstring>

#include "directions.h"

namespace {

// Turns time into a place on a polyline: seconds since client_start_time times speed is a
// distance, and walking the segments finds its point. Accepting a path sets up the clock and the
// fading offset, and sampling only reads them. Resync merely sets cst_target; the regular advance
// calls then shift client_start_time toward it in small steps, so without them a server report has
// no effect. Advance also stores the farthest distance, below which sampling does not fall. All
// calls must use the same clock for now, in seconds.
void point(const NpcPathWalker *w, int i, float *x, float *y) {
    if (i == 0) {
        *x = w->start_x;
        *y = w->start_y;
    } else {
        *x = w->wp_x[i - 1];
        *y = w->wp_y[i - 1];
    }
}

/* The sample at distance d along the path (speed for the tangent). */
void walk_to(const NpcPathWalker *w, float d, NpcWalkerSample *out) {
    // Example: from (0,0) through (3,0) and (3,4), distance 5 uses up the first segment's 3 and
    // lands halfway along the second, at (3,2).
    if (d < 0.0f) d = 0.0f;
    float acc = 0.0f;
    int last_dir = 0;
    float px, py;
    point(w, 0, &px, &py);
    for (int i = 1; i <= w->wp_count; i++) {
        float qx, qy;
        point(w, i, &qx, &qy);
        float sx = qx - px, sy = qy - py;
        float len = std::sqrt(sx * sx + sy * sy);
        // Skipping tiny segments avoids dividing by a zero length and keeps them from setting the
        // facing.
        if (len < NPC_WALKER_MIN_SEGMENT) {
            px = qx;
            py = qy;
            continue;
        }
        last_dir = npc_path_walker_direction_from_delta(sx, sy);
        if (d <= acc + len) {
            float f = (d - acc) / len;
            out->wx = px + sx * f;
            out->wy = py + sy * f;
            out->direction = last_dir;
            out->walking = 1;
            out->landed = 1;
            out->tangent_vx = w->speed * sx / len;
            out->tangent_vy = w->speed * sy / len;
            return;
        }
        acc += len;
        px = qx;
        py = qy;
    }
    // Past the end the figure stands on the last point, still facing along the last segment
    // walked.
    out->wx = px;
    out->wy = py;
    out->direction = last_dir;
    out->walking = 0;
    out->landed = 0;
    out->tangent_vx = 0.0f;
    out->tangent_vy = 0.0f;
}

/* Arc length of the projection of (x, y) onto the path; *dsq_out its
 * squared distance from the path. */
float project(const NpcPathWalker *w, float x, float y, float *dsq_out) {
    float best_dsq = INFINITY, best_arc = 0.0f, acc = 0.0f;
    float px, py;
    point(w, 0, &px, &py);
    for (int i = 1; i <= w->wp_count; i++) {
        float qx, qy;
        point(w, i, &qx, &qy);
        float sx = qx - px, sy = qy - py;
        float l2 = sx * sx + sy * sy;
        float t = 0.0f;
        // A segment without length has no direction to project on, so t stays 0 and its start
        // point is used.
        if (l2 > 1e-8f) {
            t = ((x - px) * sx + (y - py) * sy) / l2;
            if (t < 0.0f) t = 0.0f;
            if (t > 1.0f) t = 1.0f;
        }
        float cx = px + sx * t, cy = py + sy * t;
        float dsq = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        float len = std::sqrt(l2);
        // The strict comparison lets the earlier stretch win when the path passes equally near
        // twice.
        if (dsq < best_dsq) {
            best_dsq = dsq;
            best_arc = acc + len * t;
        }
        acc += len;
        px = qx;
        py = qy;
    }
    *dsq_out = best_dsq;
    return best_arc;
}

// A start time still in the future counts as distance 0.
double elapsed_distance(const NpcPathWalker *w, double now) {
    double t = now - w->client_start_time;
    if (t < 0.0) t = 0.0;
    return t * (double)w->speed;
}

} // namespace

int npc_path_walker_direction_from_delta(float dx, float dy) {
    float len = std::sqrt(dx * dx + dy * dy);
    // Written as a negated test so that a NaN length also returns 0.
    if (!(len >= 0.0001f)) return 0;
    float ux = dx / len, uy = dy / len;
    int best = 0;
    float best_dot = -INFINITY;
    for (int d = 0; d < DIR_COUNT; d++) {
        float dot = ux * DIR_STEP_DX[d] + uy * DIR_STEP_DY[d];
        if (dot > best_dot) {
            best_dot = dot;
            best = d;
        }
    }
    return best;
}

void npc_path_walker_accept(NpcPathWalker *w, int path_id, const float *wp_x, const float *wp_y, int count,
                            int had_path, float speed, float start_x, float start_y, double elapsed,
                            double now, float disp_x, float disp_y) {
    if (!w) return;
    w->speed = speed;
    w->start_x = start_x;
    w->start_y = start_y;
    w->path_id = path_id;
    w->has_path = 1;
    // Distances belong to one path; a value left from the old one would throw the figure far along
    // the new one.
    w->max_traveled = 0.0f;
    if (count < 0) count = 0;
    if (count > NPC_PATH_MAX_WAYPOINTS) count = NPC_PATH_MAX_WAYPOINTS;
    w->wp_count = count;
    if (elapsed < 0.0) elapsed = 0.0;
    // Back-dating the start puts the walker where it should be by now: 2 seconds elapsed at speed
    // 1.5 begins 3 tiles along.
    w->client_start_time = now - elapsed;
    // A target equal to the start time means no steering is pending.
    w->cst_target = w->client_start_time;
    w->last_advance = now;
    for (int i = 0; i < count; i++) {
        w->wp_x[i] = wp_x ? wp_x[i] : start_x;
        w->wp_y[i] = wp_y ? wp_y[i] : start_y;
    }
    w->handoff_bias_x = 0.0f;
    w->handoff_bias_y = 0.0f;
    w->handoff_accept_time = now;
    w->handoff_sec = NPC_WALKER_HANDOFF_SEC;
    /* a path that began before it arrived (late after a stalled link) has
     * its point ahead of a figure that stood meanwhile, as a new path's may
     * lie off a running one's */
    if ((had_path || elapsed > 0.0) && speed > 0.0f) {
        NpcWalkerSample s{};
        // Measures the bare path point at now, so offset plus point gives exactly the shown
        // position at the moment of the hand-over.
        walk_to(w, (float)elapsed_distance(w, now), &s);
        float bx = disp_x - s.wx, by = disp_y - s.wy;
        if (std::fabs(bx) <= NPC_WALKER_HANDOFF_MAX_TILES && std::fabs(by) <= NPC_WALKER_HANDOFF_MAX_TILES) {
            w->handoff_bias_x = bx;
            w->handoff_bias_y = by;
            // An offset of (3,4) is 5 tiles long and fades over 0.625 s; up to 2.4 tiles the fixed
            // 0.3 s applies.
            const double glide = std::sqrt((double)bx * bx + (double)by * by) / NPC_WALKER_HANDOFF_SPEED;
            if (glide > w->handoff_sec) w->handoff_sec = glide;
        }
    }
}

int npc_path_walker_cancel(NpcPathWalker *w, int path_id) {
    // Matching the id keeps a cancel for an already replaced path from stopping its successor.
    if (!w || !w->has_path || w->path_id != path_id) return 0;
    npc_path_walker_clear(w);
    return 1;
}

// The waypoints and clock fields stay as they were; has_path alone keeps the other operations from
// using them.
void npc_path_walker_clear(NpcPathWalker *w) {
    if (!w) return;
    w->has_path = 0;
    w->handoff_bias_x = 0.0f;
    w->handoff_bias_y = 0.0f;
}

void npc_path_walker_sample(const NpcPathWalker *w, NpcWalkerSample *out, double now) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    if (!w || !w->has_path || w->wp_count <= 0 || !(w->speed > 0.0f)) return;
    float d = (float)elapsed_distance(w, now);
    // When steering moves the start time later, the computed distance can shrink; the figure then
    // holds its place until the clock catches up.
    if (w->max_traveled > d) d = w->max_traveled;
    walk_to(w, d, out);
    if (w->handoff_bias_x != 0.0f || w->handoff_bias_y != 0.0f) {
        double age = now - w->handoff_accept_time;
        float k;
        if (age < 0.0) {
            k = 1.0f;
        } else if (age < w->handoff_sec) {
            float a = (float)(age / w->handoff_sec);
            // Smooth fade with no sudden start or stop: a quarter of the way through, k is about
            // 0.84, halfway 0.5.
            k = 1.0f - (3.0f - 2.0f * a) * a * a;
        } else {
            k = 0.0f;
        }
        out->wx += w->handoff_bias_x * k;
        out->wy += w->handoff_bias_y * k;
    }
}

void npc_path_walker_advance(NpcPathWalker *w, double now, float min_frac, float max_frac) {
    if (!w || !w->has_path || !(w->speed > 0.0f)) return;
    double prev = w->last_advance;
    // Stored before the early return below, so the next step covers just the time since this call.
    w->last_advance = now;
    float d = (float)elapsed_distance(w, now);
    if (d > w->max_traveled) w->max_traveled = d;
    double dt = now - prev;
    if (dt <= 0.0 || w->cst_target == w->client_start_time) return;
    double err = w->cst_target - w->client_start_time;
    // Limiting the fractions to either side of 1 keeps upper at or above zero and lower at or
    // below it for a positive dt.
    double fmin = min_frac > 1.0f ? 1.0 : (double)min_frac;
    double fmax = max_frac < 1.0f ? 1.0 : (double)max_frac;
    // Moving the start later slows the walker. With dt 0.1 and fractions 0.8 and 1.25 the shift
    // stays between -0.025 and 0.02 s, so the path clock gains 0.08 to 0.125 s.
    double upper = dt * (1.0 - fmin);
    double lower = -dt * (fmax - 1.0);
    if (err > upper) err = upper;
    if (err < lower) err = lower;
    w->client_start_time += err;
}

float npc_path_walker_resync(NpcPathWalker *w, double now, float server_x, float server_y, float gain,
                             float echo_age, float deadband) {
    if (!w || !w->has_path || w->wp_count <= 0 || !(w->speed > 0.0f) || !(gain > 0.0f)) return 0.0f;
    float dsq;
    float arc = project(w, server_x, server_y, &dsq);
    if (!(dsq <= NPC_WALKER_RESYNC_MAX_OFF * NPC_WALKER_RESYNC_MAX_OFF)) return 0.0f;
    // The report is echo_age old, so the server is taken to have walked on at path speed since.
    float server_arc = arc + (echo_age > 0.0f ? echo_age * w->speed : 0.0f);
    float lead = (float)elapsed_distance(w, now) - server_arc;
    float rem = lead;
    if (deadband > 0.0f) {
        // Inside the band an earlier cst_target stays in force.
        if (std::fabs(lead) <= deadband) return lead;
        // Only the part beyond the band is corrected, so the correction grows from zero at its
        // edge instead of jumping.
        rem = lead > 0.0f ? lead - deadband : lead + deadband;
    }
    float g = gain > 1.0f ? 1.0f : gain;
    // Lead 0.5, deadband 0.2, gain 0.5 and speed 2 put the target 0.075 s after the current start.
    // Each report replaces the previous target instead of adding to it.
    w->cst_target = w->client_start_time + (double)(g * rem / w->speed);
    return lead;
}

int npc_path_walker_reroot_to(NpcPathWalker *w, double now, float x, float y) {
    if (!w || !w->has_path || w->wp_count <= 0 || !(w->speed > 0.0f)) return 0;
    float dsq;
    float arc = project(w, x, y, &dsq);
    /* Arc length of each waypoint along the path. */
    float acc = 0.0f;
    float px = w->start_x, py = w->start_y;
    int first_kept = w->wp_count;
    for (int i = 0; i < w->wp_count; i++) {
        float sx = w->wp_x[i] - px, sy = w->wp_y[i] - py;
        acc += std::sqrt(sx * sx + sy * sy);
        // The small margin drops a waypoint the projection already sits on. With waypoints at arcs
        // 2, 5 and 9 and a projection at 3, those at 5 and 9 remain.
        if (acc > arc + 0.0001f) {
            first_kept = i;
            break;
        }
        px = w->wp_x[i];
        py = w->wp_y[i];
    }
    // Nothing has been written yet, so the walker really is unchanged on this return.
    if (first_kept >= w->wp_count) return 0;
    int n = w->wp_count - first_kept;
    // The source and target ranges can overlap, which memmove allows and memcpy does not.
    std::memmove(w->wp_x, w->wp_x + first_kept, sizeof(float) * (size_t)n);
    std::memmove(w->wp_y, w->wp_y + first_kept, sizeof(float) * (size_t)n);
    w->wp_count = n;
    // The new start is the given point itself, not its projection, so the first segment leads from
    // there to the first kept waypoint.
    w->start_x = x;
    w->start_y = y;
    // Arc lengths now count from the new start, so the old maximum no longer applies. path_id and
    // speed are kept, and a cancel for this path still matches.
    w->max_traveled = 0.0f;
    w->handoff_bias_x = 0.0f;
    w->handoff_bias_y = 0.0f;
    w->client_start_time = now;
    // Setting both times to now discards any steering still pending.
    w->cst_target = now;
    w->last_advance = now;
    w->handoff_accept_time = now;
    return 1;
}
