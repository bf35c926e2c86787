/* The world-ready gate over the dispatch's gate globals, the travel
 * detector that reopens it, and the settle of fetched assets before the
 * sprite caches reload. */
#include "world/world_ready.h"

#include <cmath>
#include <cstdio>

#include "render/map_renderer.h"
#include "net/server_dispatch.h"
#include "vaskoro/n_log.h"

int g_asset_retry_pending = 0;

namespace {

// The position means something only while the valid flag is 1.
float g_travel_prev_x = 0.0f, g_travel_prev_y = 0.0f;
int g_travel_prev_valid = 0;

// The time of the change is read only while a reload is pending, so a reset can leave it alone.
int g_retry_generation = 0;
int g_retry_generation_valid = 0;
double g_retry_changed_at = 0.0;

// Floor keeps negative positions right: -0.5 lies in chunk -1, where a plain cast would give 0.
int chunk_of(float w) { return (int)std::floor(w / 32.0f); }

// The far edge is exclusive: origin 0 and width 4 hold chunks 0 to 3.
int in_grid(const WorldReadyProbe *p, int cx, int cy) {
    if (p->grid_w < 1 || p->grid_h < 1) return 1;
    return cx >= p->origin_cx && cx < p->origin_cx + p->grid_w && cy >= p->origin_cy &&
           cy < p->origin_cy + p->grid_h;
}

/* The 3 x 3 block around the player's chunk. A block at the map's edge has
 * chunks that do not exist; waiting for them would hold every spawn in a
 * corner or on an edge until the deadline, so they count as present. */
int area_ready(const WorldReadyProbe *p, WorldChunkLoadedFn loaded, int pcx, int pcy) {
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int cx = pcx + dx, cy = pcy + dy;
            // In the corner chunk of a grid at least 2 x 2, five of the nine are skipped and four
            // must be loaded.
            if (!in_grid(p, cx, cy)) continue;
            if (!loaded(cx, cy, p->loaded_ctx)) return 0;
        }
    return 1;
}

// Deadline and quiet time stay as they are; the next world_loading_begin clears them.
void gate_close(void) {
    g_world_loading = 0;
    g_world_loading_snap_cam = 0;
}

} // namespace

void world_loading_begin(const char *label, int snap_cam) {
    std::snprintf(g_world_loading_label, sizeof g_world_loading_label, "%.95s", label ? label : "");
    g_world_loading = 1;
    g_world_loading_snap_cam = snap_cam ? 1 : 0;
    // Zero means not armed yet: the gate step sets the deadline once the player's chunk is there.
    g_world_ready_deadline = 0.0;
    g_world_ready_quiet_since = 0.0;
    g_world_ready_seen_seq = g_world_arrival_seq;
}

void world_travel_reset(void) { g_travel_prev_valid = 0; }

int world_travel_check(int has_local, float wx, float wy) {
    // The stored position is kept while there is no local player, so the next one is measured
    // against it unless world_travel_reset came between.
    if (!has_local) return 0;
    int jumped = 0;
    if (g_travel_prev_valid) {
        const float dx = wx - g_travel_prev_x, dy = wy - g_travel_prev_y;
        // Strictly more than the limit: a step of 6 and 8 gives 100 and is no travel, 7 and 8
        // gives 113 and is.
        if (dx * dx + dy * dy > WORLD_TRAVEL_TILES * WORLD_TRAVEL_TILES) {
            world_loading_begin("Traveling...", 1);
            jumped = 1;
        }
    }
    // Stored after a jump too, or the next frame would see the same jump again.
    g_travel_prev_x = wx;
    g_travel_prev_y = wy;
    g_travel_prev_valid = 1;
    return jumped;
}

int world_ready_chunk_cached(int cx, int cy, void *ctx) {
    (void)ctx;
    const Chunk *c = map_renderer_get_chunk(cx, cy);
    return c && c->loaded;
}

int world_ready_gate_step(const WorldReadyProbe *p, double now) {
    if (!p) return g_world_loading ? WORLD_GATE_OPEN : WORLD_GATE_CLOSED;
    WorldChunkLoadedFn loaded = p->loaded ? p->loaded : world_ready_chunk_cached;
    const int pcx = chunk_of(p->wx), pcy = chunk_of(p->wy);
    // Also 0 without a local player, which keeps an open gate open.
    const int player_chunk = p->has_local && loaded(pcx, pcy, p->loaded_ctx);

    if (!g_world_loading) {
        if (!p->has_local || player_chunk) return WORLD_GATE_CLOSED;
        world_loading_begin("Loading area...", 0);
        return WORLD_GATE_OPEN;
    }
    // This return comes before the deadline is armed, so the wait for the player's chunk itself
    // has no time limit.
    if (!player_chunk) return WORLD_GATE_OPEN;
    // A plain gate ends as CLOSED, not PASSED, so the caller is not told to centre the camera.
    if (!g_world_loading_snap_cam) {
        gate_close();
        return WORLD_GATE_CLOSED;
    }

    const int ready = area_ready(p, loaded, pcx, pcy);
    // Compared before the seen sequence is overwritten below, so one arrival counts in one step
    // only.
    const int arrived = p->arrival_seq != g_world_ready_seen_seq;
    g_world_ready_seen_seq = p->arrival_seq;
    int passed = 0;
    if (p->fetches_in_flight == 0 && p->fetches_queued == 0) {
        if (arrived) {
            // Each new arrival restarts the quiet time. With settle_ms 500 and the last arrival at
            // 10.0, the gate can pass from 10.5 on.
            g_world_ready_quiet_since = now;
        } else if (!p->retry_pending && ready) {
            // With no arrival since the gate opened, the quiet time starts at the first step that
            // finds the block ready and nothing pending.
            if (g_world_ready_quiet_since == 0.0) g_world_ready_quiet_since = now;
            passed = (now - g_world_ready_quiet_since) * 1000.0 >= (double)p->settle_ms;
        }
    } else if (arrived) {
        g_world_ready_quiet_since = now;
    }

    // A bound of zero or less makes the deadline the current time, so the gate does not wait for
    // the block or the downloads.
    const double timeout = p->timeout_sec > 0.0 ? p->timeout_sec : 0.0;
    if (g_world_ready_deadline == 0.0) g_world_ready_deadline = now + timeout;
    if (!passed) {
        if (now < g_world_ready_deadline) return WORLD_GATE_OPEN;
        // -1.0 marks that the quiet time never started.
        const double last = g_world_ready_quiet_since > 0.0 ? now - g_world_ready_quiet_since : -1.0;
        n_log(LOG_NOTICE,
              "world ready: timed out after %.1f s — %d asset fetch(es) in flight, %d queued, last arrival %.1f s "
              "ago; showing the world anyway",
              timeout, p->fetches_in_flight, p->fetches_queued, last);
    }
    /* The deadline was armed on the first frame the player's chunk was
     * there, so it dates that frame. */
    n_log(LOG_INFO, "world ready %.1f s after the player's chunk arrived ('%s')",
          now - (g_world_ready_deadline - timeout), p->map_id ? p->map_id : "");
    // A timed-out gate comes through here as well and returns PASSED, so the camera is centred
    // either way.
    gate_close();
    return WORLD_GATE_PASSED;
}

int world_asset_retry_settled(int generation, int settle_ms, double now) {
    if (settle_ms <= 0) return 0;
    // The first generation seen is only a baseline and asks for no reload.
    if (!g_retry_generation_valid) {
        g_retry_generation = generation;
        g_retry_generation_valid = 1;
        return 0;
    }
    // Every further change moves the start of the wait, so a burst of fetches ends in one reload:
    // with settle_ms 300 and changes at 5.0 and 5.2, it comes at about 5.5.
    if (generation != g_retry_generation) {
        g_retry_generation = generation;
        g_retry_changed_at = now;
        g_asset_retry_pending = 1;
        return 0;
    }
    if (g_asset_retry_pending && (now - g_retry_changed_at) * 1000.0 >= (double)settle_ms) {
        // Cleared before returning, so 1 is reported once per burst; the gate step can pass again
        // when its probe carries this flag.
        g_asset_retry_pending = 0;
        n_log(LOG_INFO, "asset retry: fetched assets settled — reloading sprite caches");
        return 1;
    }
    return 0;
}

void world_asset_retry_reset(void) {
    g_retry_generation_valid = 0;
    g_asset_retry_pending = 0;
}
