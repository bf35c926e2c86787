/* The game clock, the day and night ambient curve and the point-light
 * table. The server sends the hour, the client sets it and ticks it every
 * frame; the renderer adds and moves lights and sums them at ground points,
 * usually per chunk after filtering the lights that reach it. */
#include "lighting.h"

#include <cmath>

#include "vaskoro/n_log.h"

namespace {

constexpr float HOURS_PER_DAY = 24.0f;
constexpr float SECONDS_PER_GAME_HOUR = 30.0f;
constexpr float NOON = 12.0f;
/* Ambient inside dark places (caves, dungeons): a cold dim light. */
constexpr float DARK_R = 0.15f, DARK_G = 0.15f, DARK_B = 0.2f, DARK_BRIGHTNESS = 0.15f;
constexpr float COMPENSATION_MAX = 4.0f;
/* Squared distance under which lighting_remove_light_at takes a light. */
constexpr float REMOVE_AT_RADIUS2 = 0.01f;

LightingState g_state = {NOON, 1.0f, 1.0f, 1.0f, 1.0f, 0};
float g_ambient_compensation = 1.0f;
LightSource g_lights[LIGHTING_MAX_LIGHTS];
int g_light_count = 0;
int g_active_indices[LIGHTING_MAX_LIGHTS];
int g_active_index_count = 0;

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

/* The day and night curve: brightness B and each channel as a factor of B.
 * Its pieces meet at 18, 19, 21, 5, 5.5 and 6 o'clock. */
void curve_at(float h, float *r, float *g, float *b, float *bright) {
    float B, fr, fg, fb;
    if (h >= 6.0f && h < 18.0f) {
        B = 1.0f;
        fr = fg = fb = 1.0f;
    } else if (h >= 18.0f && h < 19.0f) {
        const float s = smoothstep(h - 18.0f);
        B = 1.0f - 0.3f * s;
        fr = 1.0f;
        fg = 1.0f - 0.4f * s;
        fb = 1.0f - 0.7f * s;
    } else if (h >= 19.0f && h < 21.0f) {
        const float s = smoothstep((h - 19.0f) / 2.0f);
        B = 0.7f - 0.15f * s;
        fr = 1.0f - 0.75f * s;
        fg = 0.6f - 0.35f * s;
        fb = 0.3f + 0.15f * s;
    } else if (h >= 5.0f && h < 6.0f) {
        const float s = smoothstep(h - 5.0f);
        B = 0.55f + 0.45f * s;
        if (s <= 0.5f) {
            const float u = 2.0f * s;
            fr = 0.25f + 0.75f * u;
            fg = 0.25f + 0.25f * u;
            fb = 0.45f - 0.1f * u;
        } else {
            const float v = 2.0f * (s - 0.5f);
            const float c = v >= 1.0f ? 1.0f : smoothstep(v);
            fr = 1.0f;
            fg = 0.5f + 0.5f * c;
            fb = 0.35f + 0.65f * c;
        }
    } else {
        /* Night: h >= 21 or h < 5. */
        B = 0.55f;
        fr = 0.25f;
        fg = 0.25f;
        fb = 0.45f;
    }
    *r = fr * B;
    *g = fg * B;
    *b = fb * B;
    *bright = B;
}

void recompute_ambient() {
    if (g_state.is_dark_place)
        return;
    curve_at(g_state.game_time, &g_state.ambient_r, &g_state.ambient_g, &g_state.ambient_b,
             &g_state.ambient_brightness);
}

/* h modulo 24 into 0 <= h < 24; a tiny negative value would round to 24
 * after adding a day, so that lands on 0. */
float wrap_hours(float h) {
    float w = std::fmod(h, HOURS_PER_DAY);
    if (w < 0.0f)
        w += HOURS_PER_DAY;
    if (w >= HOURS_PER_DAY)
        w = 0.0f;
    return w;
}

void clear_slot(LightSource *l) { *l = LightSource{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}; }

/* Rebuilds the compact index from the active slots in ascending order and
 * resets the count to match; returns the number of active slots. */
int rebuild_index() {
    g_active_index_count = 0;
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; i++) {
        if (g_lights[i].active)
            g_active_indices[g_active_index_count++] = i;
    }
    g_light_count = g_active_index_count;
    return g_light_count;
}

/* Logs and repairs counts that no longer match the active slots (someone
 * cleared a flag behind the module's back). */
void check_bookkeeping() {
    int actual = 0;
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; i++)
        actual += g_lights[i].active ? 1 : 0;
    if (g_light_count == actual && g_active_index_count == actual)
        return;
    n_log(LOG_WARNING, "[lighting] light_count drift: tracked=%d compact=%d actual=%d — corrected",
          g_light_count, g_active_index_count, actual);
    rebuild_index();
}

void unlink_slot(int index) {
    g_lights[index].active = 0;
    g_light_count--;
    for (int k = 0; k < g_active_index_count; k++) {
        if (g_active_indices[k] == index) {
            g_active_indices[k] = g_active_indices[--g_active_index_count];
            break;
        }
    }
}

/* One light's share at a point, added into the running sum. */
void add_light_at(const LightSource *l, float wx, float wy, float *r, float *g, float *b) {
    const float dx = wx - l->wx, dy = wy - l->wy;
    const float d2 = dx * dx + dy * dy;
    if (!(d2 < l->radius * l->radius))
        return;
    const float t = std::sqrt(d2) / l->radius;
    const float att = l->falloff == LIGHT_FALLOFF_QUADRATIC ? 1.0f - t * t : 1.0f - t;
    if (att <= 0.0f)
        return;
    *r += att * l->intensity * l->r;
    *g += att * l->intensity * l->g;
    *b += att * l->intensity * l->b;
}

void store_capped(float r, float g, float b, float *out_r, float *out_g, float *out_b) {
    if (out_r)
        *out_r = std::fmin(1.0f, r);
    if (out_g)
        *out_g = std::fmin(1.0f, g);
    if (out_b)
        *out_b = std::fmin(1.0f, b);
}

bool reaches_rect(const LightSource *l, float x0, float y0, float x1, float y1) {
    const float cx = std::fmax(x0, std::fmin(l->wx, x1));
    const float cy = std::fmax(y0, std::fmin(l->wy, y1));
    const float dx = l->wx - cx, dy = l->wy - cy;
    return dx * dx + dy * dy < l->radius * l->radius;
}

} // namespace

void lighting_init(void) {
    for (LightSource &l : g_lights)
        clear_slot(&l);
    g_light_count = 0;
    g_active_index_count = 0;
    g_state = LightingState{NOON, 1.0f, 1.0f, 1.0f, 1.0f, 0};
}

void lighting_shutdown(void) {
    g_light_count = 0;
    g_active_index_count = 0;
}

void lighting_set_game_time(float game_time) {
    if (!std::isfinite(game_time)) {
        n_log(LOG_WARNING, "[lighting] ignoring game time %f", (double)game_time);
        return;
    }
    g_state.game_time = wrap_hours(game_time);
    recompute_ambient();
}

float lighting_get_game_time(void) { return g_state.game_time; }

void lighting_tick(float dt) {
    /* Modulo, not one subtraction: a stalled frame of more than 12 minutes
     * would otherwise leave the clock at 24 or beyond. */
    const float advanced = g_state.game_time + dt / SECONDS_PER_GAME_HOUR;
    if (std::isfinite(advanced))
        g_state.game_time = wrap_hours(advanced);
    recompute_ambient();
    check_bookkeeping();
}

void lighting_set_dark_place(int is_dark) {
    g_state.is_dark_place = is_dark;
    if (is_dark) {
        g_state.ambient_r = DARK_R;
        g_state.ambient_g = DARK_G;
        g_state.ambient_b = DARK_B;
        g_state.ambient_brightness = DARK_BRIGHTNESS;
    } else {
        recompute_ambient();
    }
}

void lighting_set_ambient_compensation(float k) {
    g_ambient_compensation = std::fmin(COMPENSATION_MAX, std::fmax(0.0f, k));
}

void lighting_get_ambient(float *r, float *g, float *b) {
    store_capped(g_state.ambient_r * g_ambient_compensation,
                 g_state.ambient_g * g_ambient_compensation,
                 g_state.ambient_b * g_ambient_compensation, r, g, b);
}

int lighting_add_light(float wx, float wy, float wz, float r, float g, float b, float intensity,
                       float radius, int falloff) {
    int slot = -1;
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; i++) {
        if (!g_lights[i].active) {
            slot = i;
            break;
        }
    }
    if (slot < 0)
        return -1;
    /* A free slot with a full index means the index still lists a slot whose
     * flag was cleared elsewhere: repair before appending past its end. */
    if (g_active_index_count >= LIGHTING_MAX_LIGHTS)
        check_bookkeeping();
    g_lights[slot] = LightSource{wx, wy, wz, r, g, b, intensity, radius, falloff, 1, -1};
    g_active_indices[g_active_index_count++] = slot;
    g_light_count++;
    return slot;
}

int lighting_add_entity_light(int entity_id, float r, float g, float b, float intensity,
                              float radius, int falloff) {
    const int slot = lighting_add_light(0.0f, 0.0f, 0.0f, r, g, b, intensity, radius, falloff);
    if (slot >= 0)
        g_lights[slot].attached_entity_id = entity_id;
    return slot;
}

void lighting_remove_light(int index) {
    if (index < 0 || index >= LIGHTING_MAX_LIGHTS || !g_lights[index].active)
        return;
    unlink_slot(index);
}

void lighting_remove_entity_lights(int entity_id) {
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; i++) {
        if (g_lights[i].active && g_lights[i].attached_entity_id == entity_id)
            unlink_slot(i);
    }
}

void lighting_remove_light_at(float wx, float wy) {
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; i++) {
        const LightSource *l = &g_lights[i];
        if (!l->active || l->attached_entity_id != -1)
            continue;
        const float dx = l->wx - wx, dy = l->wy - wy;
        if (dx * dx + dy * dy < REMOVE_AT_RADIUS2) {
            unlink_slot(i);
            return;
        }
    }
}

void lighting_clear_lights(void) {
    for (LightSource &l : g_lights)
        clear_slot(&l);
    g_light_count = 0;
    g_active_index_count = 0;
}

void lighting_update_entity_light(int entity_id, float wx, float wy, float wz) {
    for (LightSource &l : g_lights) {
        if (!l.active || l.attached_entity_id != entity_id)
            continue;
        l.wx = wx;
        l.wy = wy;
        l.wz = wz;
    }
}

void lighting_compute_at(float wx, float wy, float wz, float *out_r, float *out_g, float *out_b) {
    (void)wz;
    float r = 0.0f, g = 0.0f, b = 0.0f;
    for (int k = 0; k < g_active_index_count; k++)
        add_light_at(&g_lights[g_active_indices[k]], wx, wy, &r, &g, &b);
    store_capped(r, g, b, out_r, out_g, out_b);
}

int lighting_filter_chunk(float chunk_min_x, float chunk_min_y, float chunk_max_x,
                          float chunk_max_y, int *out_indices, int max_out) {
    if (!out_indices || max_out <= 0)
        return 0;
    int n = 0;
    for (int k = 0; k < g_active_index_count && n < max_out; k++) {
        const int slot = g_active_indices[k];
        if (reaches_rect(&g_lights[slot], chunk_min_x, chunk_min_y, chunk_max_x, chunk_max_y))
            out_indices[n++] = slot;
    }
    return n;
}

void lighting_accumulate_at_filtered(float wx, float wy, float wz, const int *indices, int count,
                                     float *out_r, float *out_g, float *out_b) {
    (void)wz;
    float r = 0.0f, g = 0.0f, b = 0.0f;
    for (int k = 0; indices && k < count; k++) {
        /* The list is the caller's: a slot number outside the table is
         * skipped instead of read. */
        if (indices[k] < 0 || indices[k] >= LIGHTING_MAX_LIGHTS)
            continue;
        add_light_at(&g_lights[indices[k]], wx, wy, &r, &g, &b);
    }
    store_capped(r, g, b, out_r, out_g, out_b);
}

void lighting_compute_at_chunk(float wx, float wy, float wz, float chunk_min_x, float chunk_min_y,
                               float chunk_max_x, float chunk_max_y, float *out_r, float *out_g,
                               float *out_b) {
    (void)wz;
    float r = 0.0f, g = 0.0f, b = 0.0f;
    for (int k = 0; k < g_active_index_count; k++) {
        const LightSource *l = &g_lights[g_active_indices[k]];
        if (reaches_rect(l, chunk_min_x, chunk_min_y, chunk_max_x, chunk_max_y))
            add_light_at(l, wx, wy, &r, &g, &b);
    }
    store_capped(r, g, b, out_r, out_g, out_b);
}

const LightSource *lighting_get_lights(int *out_count) {
    if (out_count)
        *out_count = g_light_count;
    return g_lights;
}

int lighting_has_active(void) { return g_active_index_count > 0 ? 1 : 0; }

int lighting_active_count(void) { return g_active_index_count; }
