/* Streaming of chunks from the server: requests with a 5 s memory, data
 * queued in any order and parsed a few at a time within a per-frame budget
 * (the 3 x 3 around the player whatever it costs), prefetch rings sized by
 * the view, the keep box that drops what fell behind, and deletions. */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/client_msg.h"
#include "render/map_renderer.h"
#include "map_renderer_internal.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

static double monotonic_now(void *) {
    timespec ts;
    // The monotonic clock does not jump when the system time is set, which would upset both the
    // retry delay and the parse budget.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Request stamps and the pump's budget read time through this one pointer, so a replaced clock
// steers both.
static double (*g_clock)(void *) = monotonic_now;
static void *g_clock_ud = nullptr;
static void (*g_parse_hook)(int, int, void *) = nullptr;
static void *g_parse_hook_ud = nullptr;

void map_renderer_set_clock(double (*now)(void *ud), void *ud) {
    // Null brings back the built-in clock and drops the user data with it.
    g_clock = now ? now : monotonic_now;
    g_clock_ud = now ? ud : nullptr;
}

void map_renderer_set_parse_hook(void (*hook)(int cx, int cy, void *ud), void *ud) {
    // Null switches the hook off. It is called from the pump, not for data parsed at once because
    // the queue was full.
    g_parse_hook = hook;
    g_parse_hook_ud = ud;
}

double map_renderer_now(void) { return g_clock(g_clock_ud); }

int map_renderer_pending_request_count(void) { return map_renderer_state()->pending_count; }
int map_renderer_queued_parse_count(void) { return map_renderer_state()->parse_count; }

/* ---- pending requests ---- */

static int find_pending(int cx, int cy) {
    const MapRendererState *st = map_renderer_state();
    for (int i = 0; i < st->pending_count; i++)
        if (st->pending[i].cx == cx && st->pending[i].cy == cy) return i;
    return -1;
}

static void drop_pending_at(int i) {
    MapRendererState *st = map_renderer_state();
    // The last entry fills the gap, so order is not kept: dropping 0 of three moves entry 2 to the
    // front. i must be a valid index; when it is the last one, only the count changes.
    st->pending[i] = st->pending[--st->pending_count];
}

void map_renderer_remove_pending(int cx, int cy) {
    int i = find_pending(cx, cy);
    if (i >= 0) drop_pending_at(i);
}

void map_renderer_add_pending(int cx, int cy) {
    MapRendererState *st = map_renderer_state();
    // Removing first keeps one entry per chunk and makes a repeated call renew the time stamp.
    map_renderer_remove_pending(cx, cy);
    if (st->pending_count >= MAP_PENDING_MAX) {
        int oldest = 0;
        for (int i = 1; i < st->pending_count; i++)
            if (st->pending[i].time < st->pending[oldest].time) oldest = i;
        // A full table gives up its oldest request. That chunk is merely forgotten, so it may be
        // asked for again before its delay is over.
        drop_pending_at(oldest);
    }
    st->pending[st->pending_count++] = PendingChunkRequest{cx, cy, map_renderer_now()};
}

/* ---- parse queue ---- */

static int find_queued(int cx, int cy) {
    const MapRendererState *st = map_renderer_state();
    for (int i = 0; i < st->parse_count; i++)
        if (st->parse_queue[i].used && st->parse_queue[i].cx == cx && st->parse_queue[i].cy == cy) return i;
    return -1;
}

/* Takes entry i out of the queue (the last entry moves into its place). */
static PendingChunkParse take_queued(int i) {
    MapRendererState *st = map_renderer_state();
    // Copied out before the slot is overwritten; the caller now owns the payload and must free it
    // or pass it on.
    PendingChunkParse e = st->parse_queue[i];
    int last = --st->parse_count;
    st->parse_queue[i] = st->parse_queue[last];
    // Clears the vacated slot so that no payload pointer stays behind in two places. This also
    // holds when i was the last entry.
    st->parse_queue[last] = PendingChunkParse{0, 0, 0, nullptr, 0};
    return e;
}

static int grid_contains(const MapMeta *m, int cx, int cy) {
    // Subtracted in 64 bits, as the difference of two ints may not fit in one. With origin -2 and
    // width 4, cx from -2 to 1 is inside, while 2 gives gx = 4 and is out.
    long long gx = static_cast<long long>(cx) - m->origin_cx, gy = static_cast<long long>(cy) - m->origin_cy;
    return gx >= 0 && gy >= 0 && gx < m->chunk_grid_w && gy < m->chunk_grid_h;
}

/* ---- requests ---- */

int map_renderer_request_chunk(NETWORK *server, const char *map_id, int cx, int cy) {
    __n_assert(server, return 0);
    __n_assert(map_id, return 0);
    // Data that is cached or waiting to be parsed needs no request, so callers may ask for the
    // same chunk each frame.
    if (cache_index(cx, cy) >= 0 || find_queued(cx, cy) >= 0) return 0;
    int p = find_pending(cx, cy);
    if (p >= 0) {
        // Still waiting for the answer. Once the delay has passed the old stamp is dropped and the
        // request goes out again.
        if (map_renderer_now() - map_renderer_state()->pending[p].time < MAP_REQUEST_RETRY_S) return 0;
        drop_pending_at(p);
    }
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return 0;
    N_STR *wire = nullptr;
    // The order is part of the message: map id, then cx, then cy. The first step that fails stops
    // the chain and leaves wire null.
    if (client_msg_begin(msg, MSG_CHUNK_REQUEST) && add_strdup_to_msg(msg, map_id) && add_int_to_msg(msg, cx) &&
        add_int_to_msg(msg, cy))
        wire = make_str_from_msg(msg);
    delete_msg(&msg);
    if (!wire) {
        n_log(LOG_ERR, "map_renderer_request_chunk: cannot build the request for (%d,%d)", cx, cy);
        return 0;
    }
    if (netw_add_msg(server, wire) != TRUE) {
        // The network queue did not take the string, so it is still ours to free. After a success
        // it is not touched again.
        free_nstr(&wire);
        n_log(LOG_ERR, "map_renderer_request_chunk: cannot queue the request for (%d,%d)", cx, cy);
        return 0;
    }
    // Stamped only once the message is queued, so a request that failed to go out can be repeated
    // at once.
    map_renderer_add_pending(cx, cy);
    n_log(LOG_DEBUG, "requested chunk (%d,%d)", cx, cy);
    return 1;
}

int map_renderer_request_block(NETWORK *server, const char *map_id, int cx, int cy) {
    const MapRendererState *st = map_renderer_state();
    if (!st->meta_set) return 0;
    int n = 0;
    // Counted in 64 bits so that cx or cy at the end of the int range does not overflow at + 1.
    for (long long y = static_cast<long long>(cy) - 1; y <= static_cast<long long>(cy) + 1; y++)
        for (long long x = static_cast<long long>(cx) - 1; x <= static_cast<long long>(cx) + 1; x++) {
            // Must come before the casts below, which would otherwise fold a far coordinate onto a
            // different chunk.
            if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
            if (!grid_contains(&st->meta, static_cast<int>(x), static_cast<int>(y))) continue;
            // Adds up the requests really sent, 0 to 9; chunks already cached, queued or pending
            // add nothing.
            n += map_renderer_request_chunk(server, map_id, static_cast<int>(x), static_cast<int>(y));
        }
    return n;
}

/* ---- received data ---- */

bool map_renderer_names_current_map(char *id, const char *what, int cx, int cy) {
    const MapRendererState *st = map_renderer_state();
    bool ok = st->meta_set && id && strcmp(id, st->meta.id) == 0;
    if (!ok)
        n_log(LOG_DEBUG, "%s: (%d,%d) of map '%s' dropped (current '%s')", what, cx, cy, id ? id : "",
              st->meta_set ? st->meta.id : "");
    // The id is consumed on either result, so callers must neither use nor free it after this
    // call.
    free(id);
    return ok;
}

int map_renderer_handle_chunk_data(NETW_MSG *msg) {
    __n_assert(msg, return 0);
    char *map_id = nullptr;
    N_STR *payload = nullptr;
    int cx = 0, cy = 0, compressed = 0;
    // Fields are taken in the order they were sent: map id, payload, cx, cy, compressed. Moving a
    // read would shift the ones after it.
    get_str_from_msg(msg, &map_id);
    get_nstr_from_msg(msg, &payload);
    bool have_xy = get_int_from_msg(msg, &cx) && get_int_from_msg(msg, &cy);
    get_int_from_msg(msg, &compressed);
    if (!payload) {
        // Strings taken from the message belong to this function until passed on, so each early
        // exit frees those it holds.
        free(map_id);
        n_log(LOG_ERR, "MSG_CHUNK_DATA: missing payload");
        return 0;
    }
    if (!have_xy) {
        free(map_id);
        free_nstr(&payload);
        n_log(LOG_ERR, "MSG_CHUNK_DATA: missing chunk coordinates");
        return 0;
    }
    // Chunk coordinates repeat from map to map, so late data for a previous map would otherwise
    // land in the current one.
    if (!map_renderer_names_current_map(map_id, "MSG_CHUNK_DATA", cx, cy)) {
        free_nstr(&payload);
        return 0;
    }
    // The request is answered. This has to come before any parsing, because chunk_parse_and_store
    // adds a new stamp when the data is bad, and a later removal would wipe it.
    map_renderer_remove_pending(cx, cy);
    MapRendererState *st = map_renderer_state();
    int q = find_queued(cx, cy);
    if (q >= 0) {
        /* the newest data for a chunk wins; the entry keeps its place */
        free_nstr(&st->parse_queue[q].payload);
        st->parse_queue[q].payload = payload;
        st->parse_queue[q].compressed = compressed;
        return 1;
    }
    if (st->parse_count >= MAP_PARSE_QUEUE_MAX) {
        // A full queue costs time now but loses no data. The payload is consumed, and 1 is
        // returned even when parsing fails, since the message itself was handled.
        chunk_parse_and_store(cx, cy, compressed, payload);
        return 1;
    }
    st->parse_queue[st->parse_count++] = PendingChunkParse{cx, cy, compressed, payload, 1};
    return 1;
}

int map_renderer_handle_chunk_deleted(NETW_MSG *msg) {
    __n_assert(msg, return 0);
    char *map_id = nullptr;
    int cx = 0, cy = 0;
    get_str_from_msg(msg, &map_id);
    bool have_xy = get_int_from_msg(msg, &cx) && get_int_from_msg(msg, &cy);
    if (!have_xy) {
        free(map_id);
        n_log(LOG_ERR, "MSG_CHUNK_DELETED: missing chunk coordinates");
        return 0;
    }
    if (!map_renderer_names_current_map(map_id, "MSG_CHUNK_DELETED", cx, cy)) return 0;
    /* queued data is older than the deletion: it must not bring the chunk back */
    int q = find_queued(cx, cy);
    if (q >= 0) {
        PendingChunkParse e = take_queued(q);
        // take_queued handed over the payload, and no parse will consume it now.
        free_nstr(&e.payload);
    }
    int s = cache_index(cx, cy);
    if (s >= 0) {
        map_renderer_evict_slot(s);
        n_log(LOG_INFO, "map_renderer: evicted deleted chunk (%d,%d)", cx, cy);
    }
    return 1;
}

/* ---- pump ---- */

static void parse_entry(PendingChunkParse e) {
    // Consumes the payload, so the entry must already be out of the queue.
    chunk_parse_and_store(e.cx, e.cy, e.compressed, e.payload);
    // Runs after failed parses as well, since the result is not looked at.
    if (g_parse_hook) g_parse_hook(e.cx, e.cy, g_parse_hook_ud);
}

static bool near(int c, int p) {
    // The difference is taken in 64 bits because c comes from received data and may lie at the far
    // end of the int range.
    long long d = static_cast<long long>(c) - p;
    return d >= -1 && d <= 1;
}

int map_renderer_pump_chunk_parses(double budget_ms, int prio_cx, int prio_cy) {
    MapRendererState *st = map_renderer_state();
    // Returns before the clock is read when there is nothing to do.
    if (st->parse_count == 0) return 0;
    const double t0 = map_renderer_now();
    const double budget_s = budget_ms / 1000.0;
    int parsed = 0;
    for (int i = 0; i < st->parse_count;) {
        const PendingChunkParse &e = st->parse_queue[i];
        if (near(e.cx, prio_cx) && near(e.cy, prio_cy)) {
            // e refers into the queue and changes with this call, so it is not used afterwards. i
            // stays put for the same reason.
            parse_entry(take_queued(i)); /* the moved-in last entry is examined next */
            parsed++;
        } else {
            i++;
        }
    }
    if (st->parse_count == 0) return parsed;
    // Near chunks that used up the budget end the frame here. If there were none, the loop below
    // still parses one chunk whatever the budget, so the queue keeps moving.
    if (parsed > 0 && map_renderer_now() - t0 >= budget_s) return parsed;
    do {
        // Taking the front moves the last entry there, so A, B, C are parsed as A, C, B. With a 2
        // ms budget and 1.5 ms per chunk, two are parsed: time is checked after each one, not
        // during it.
        parse_entry(take_queued(0));
        parsed++;
    } while (st->parse_count > 0 && map_renderer_now() - t0 < budget_s);
    return parsed;
}

/* ---- prefetch, keep box, view ---- */

void map_renderer_prefetch(NETWORK *server, const char *map_id, int cur_cx, int cur_cy) {
    const MapRendererState *st = map_renderer_state();
    if (!server || !map_id || !st->meta_set) return;
    // Two chunks beyond the visible half-extents from compute_visible_bounds, so data is asked for
    // before it scrolls into view.
    const int eu = g_vis_u + 2, ev = g_vis_v + 2;
    // Half the sum, rounded up, is the farthest ring the test below can accept: 5 and 4 give 5
    // rings.
    const int rings = (eu + ev + 1) / 2;
    for (int r = 0; r <= rings; r++)
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++) {
                // Keeps just the border of the square, 8 chunks for r = 1, so requests go out from
                // the centre outwards and the nearest chunks come first.
                if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
                // The screen axes run along dx - dy and dx + dy. With eu = 5 the corner dx = 3, dy
                // = -3 gives 6 and is left out although its ring is visited.
                if (std::abs(dx - dy) > eu || std::abs(dx + dy) > ev) continue;
                long long x = static_cast<long long>(cur_cx) + dx, y = static_cast<long long>(cur_cy) + dy;
                if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
                if (!grid_contains(&st->meta, static_cast<int>(x), static_cast<int>(y))) continue;
                map_renderer_request_chunk(server, map_id, static_cast<int>(x), static_cast<int>(y));
            }
}

void map_renderer_set_center(int cx, int cy) {
    MapRendererState *st = map_renderer_state();
    // The centre is stored first, then each occupied slot is tested against the box around it.
    st->center_cx = cx;
    st->center_cy = cy;
    for (int s = 0; s < MAP_CACHE_SLOTS; s++) {
        const CacheSlot *slot = &st->cache[s];
        if (!slot->occupied || map_renderer_in_keep_box(slot->cx, slot->cy, cx, cy)) continue;
        // Logged before the eviction, while the slot still names its chunk.
        n_log(LOG_DEBUG, "evicting chunk (%d,%d) — outside neighborhood", slot->cx, slot->cy);
        map_renderer_evict_slot(s);
    }
}

static int clamp_vis(double v) {
    /* compared in double: a tiny zoom gives values far beyond int */
    if (!(v >= 1.0)) return 1;
    return v > 7.0 ? 7 : static_cast<int>(v);
}

void compute_visible_bounds(int screen_w, int screen_h, float zoom) {
    const MapRendererState *st = map_renderer_state();
    // A zoom of zero, below zero or NaN is replaced, as it divides below.
    double z = zoom > 0.0f ? zoom : 0.25;
    // Used until a projection with positive half tile sizes has been set.
    double hw = 33.0, hh = 17.0;
    if (st->proj_set && st->half_w > 0.0f && st->half_h > 0.0f) {
        hw = st->half_w;
        hh = st->half_h;
    }
    // Half the screen divided by the size of 32 tiles, plus two chunks of margin. A width of 1920
    // at zoom 1 with hw = 33 gives 960 / 33 / 32 = 0.9, floored to 0, so the result is 2.
    g_vis_u = clamp_vis(std::floor((screen_w * 0.5) / (z * hw) / 32.0) + 2.0);
    g_vis_v = clamp_vis(std::floor((screen_h * 0.5) / (z * hh) / 32.0) + 2.0);
    // Half the sum, rounded up: 2 and 3 give 3. Prefetch reads the two extents set above, so its
    // reach follows the last call of this function.
    current_render_radius = (g_vis_u + 1 + g_vis_v) / 2;
}

int map_renderer_get_render_radius(void) { return current_render_radius; }
