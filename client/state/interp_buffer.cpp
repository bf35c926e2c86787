/* Snapshot ring of a remote entity: server snapshots in, a position sampled
 * behind the estimated server time out. Times are a wrapping 32-bit ms
 * clock, so every comparison is a signed 32-bit difference. */
#include "state/interp_buffer.h"

#include <cmath>
#include <cstring>

namespace {

// Stores timed positions in a circular array and reads back a blend of two neighbours. Push
// measures a new time against the newest slot, then drops the snapshot, restarts the ring or moves
// head on. The gaps it sees feed an average, which the delay function turns into a lag for the
// caller to hand to the sampler. Readers start at head and go back over at most count slots.
// Signed differences keep this working across the wrap: time 5 lies 11 ms after 4294967290.
int32_t ms_diff(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

// Leaves gap_ema_ms and last_reset alone, so the measured arrival rhythm survives a restart and
// each caller records its own reason.
void set_only(InterpBuffer *b, uint32_t t_ms, int direction, int anim_state, float x, float y, float z) {
    InterpSnap &s = b->ring[0];
    s.t_ms = t_ms;
    s.wx = x;
    s.wy = y;
    s.wz = z;
    s.direction = (uint8_t)(direction & 7);
    s.anim_state = (uint8_t)anim_state;
    b->count = 1;
    b->head = 0;
}

// Adding the size keeps the remainder non-negative: head 2 with count 16 gives slot 3, head 2 with
// count 3 gives slot 0.
int oldest_index(const InterpBuffer *b) {
    return (b->head - b->count + 1 + INTERP_BUFFER_SIZE) % INTERP_BUFFER_SIZE;
}

} // namespace

uint32_t interp_ms_to_u32(double ms) {
    if (!std::isfinite(ms)) return 0;
    /* Reduce first so the conversion to a 64-bit integer is always defined. */
    double r = std::fmod(std::floor(ms), 4294967296.0);
    // Going through a signed integer lets negatives wrap: -1.0 becomes 4294967295, one tick before
    // zero.
    return (uint32_t)(uint64_t)(int64_t)r;
}

void interp_buffer_reset(InterpBuffer *b) {
    if (!b) return;
    b->count = 0;
    b->head = 0;
    b->last_reset = INTERP_RESET_EXPLICIT;
    b->last_reset_tiles = 0.0f;
}

void interp_buffer_seed(InterpBuffer *b, uint32_t t_ms, int direction, int anim_state, float x, float y,
                        float z) {
    if (!b) return;
    set_only(b, t_ms, direction, anim_state, x, y, z);
    b->last_reset = INTERP_RESET_SEED;
    b->last_reset_tiles = 0.0f;
}

int interp_buffer_push(InterpBuffer *b, uint32_t t_ms, int direction, int anim_state, float x, float y,
                       float z) {
    if (!b) return INTERP_RESET_NONE;
    if (b->count <= 0) {
        set_only(b, t_ms, direction, anim_state, x, y, z);
        return INTERP_RESET_NONE;
    }
    const InterpSnap &newest = b->ring[b->head];
    int32_t gap = ms_diff(t_ms, newest.t_ms);
    // Equal times are dropped too, so neighbouring snapshots always differ in time.
    if (gap <= 0 && gap > -INTERP_STALE_GAP_MS) return INTERP_RESET_NONE;
    if (gap <= -INTERP_STALE_GAP_MS) {
        set_only(b, t_ms, direction, anim_state, x, y, z);
        b->last_reset = INTERP_RESET_STALE;
        b->last_reset_tiles = 0.0f;
        return INTERP_RESET_STALE;
    }
    // A silence of 1000 ms or more still gets its snapshot stored below, but stays out of the
    // average, which it would otherwise raise at once.
    if (gap < INTERP_STALE_GAP_MS) {
        float g = (float)gap;
        // The average jumps up to a longer gap but sinks slowly: from 200, a gap of 100 gives 185.
        if (g > b->gap_ema_ms)
            b->gap_ema_ms = g;
        else
            b->gap_ema_ms = INTERP_GAP_EMA_KEEP * b->gap_ema_ms + (1.0f - INTERP_GAP_EMA_KEEP) * g;
    }
    float dx = x - newest.wx, dy = y - newest.wy;
    float dsq = dx * dx + dy * dy;
    // Only the ground distance counts, not z, and a jump of exactly 3 tiles is still accepted.
    if (dsq > INTERP_DISCONTINUITY_TILES * INTERP_DISCONTINUITY_TILES) {
        set_only(b, t_ms, direction, anim_state, x, y, z);
        b->last_reset = INTERP_RESET_DISCONTINUITY;
        b->last_reset_tiles = std::sqrt(dsq);
        return INTERP_RESET_DISCONTINUITY;
    }
    b->head = (b->head + 1) % INTERP_BUFFER_SIZE;
    InterpSnap &s = b->ring[b->head];
    s.t_ms = t_ms;
    s.wx = x;
    s.wy = y;
    s.wz = z;
    s.direction = (uint8_t)(direction & 7);
    s.anim_state = (uint8_t)anim_state;
    if (b->count < INTERP_BUFFER_SIZE) b->count++;
    return INTERP_RESET_NONE;
}

void interp_buffer_keep_latest(InterpBuffer *b) {
    if (!b || b->count < 2) return;
    b->ring[0] = b->ring[b->head];
    b->head = 0;
    b->count = 1;
}

float interp_buffer_delay_ms(const InterpBuffer *b, float min_ms, float max_ms) {
    if (!b) return 0.0f;
    // An average gap of 100 ms gives a delay of 190 ms before the limits.
    float d = b->gap_ema_ms <= 0.0f ? INTERP_DEFAULT_DELAY_MS
                                    : INTERP_DELAY_BASE_MS + INTERP_DELAY_GAP_FACTOR * b->gap_ema_ms;
    if (d < min_ms) d = min_ms;
    if (d > max_ms) d = max_ms;
    return d;
}

int interp_buffer_sample(const InterpBuffer *b, InterpSnap *out, double server_ms, float delay_ms) {
    if (!b || !out || b->count <= 0) return 0;
    uint32_t r = interp_ms_to_u32(server_ms - (double)delay_ms);
    const InterpSnap &newest = b->ring[b->head];
    if (ms_diff(r, newest.t_ms) >= 0) {
        *out = newest;
        return 1;
    }
    int idx = b->head;
    for (int i = 1; i < b->count; i++) {
        int older = (idx - 1 + INTERP_BUFFER_SIZE) % INTERP_BUFFER_SIZE;
        const InterpSnap &A = b->ring[older];
        // Going back from the newest, the first snapshot not later than r is the older end of the
        // pair around it.
        if (ms_diff(r, A.t_ms) >= 0) {
            const InterpSnap &B = b->ring[idx];
            int32_t span = ms_diff(B.t_ms, A.t_ms);
            // With A at 1000, B at 1100 and r at 1025, u is 0.25.
            float u = span < 1 ? 0.0f : (float)ms_diff(r, A.t_ms) / (float)span;
            if (u < 0.0f) u = 0.0f;
            if (u > 1.0f) u = 1.0f;
            out->t_ms = r;
            out->wx = A.wx + (B.wx - A.wx) * u;
            out->wy = A.wy + (B.wy - A.wy) * u;
            out->wz = A.wz + (B.wz - A.wz) * u;
            out->direction = A.direction;
            out->anim_state = A.anim_state;
            return 1;
        }
        idx = older;
    }
    *out = b->ring[oldest_index(b)];
    return 1;
}
