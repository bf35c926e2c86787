/* The world's lighting model, shared by client and server: a game clock of
 * one game hour per 30 real seconds, the ambient colour of a fixed day and
 * night curve (or a fixed dim value in dark places), and a table of up to
 * 1024 coloured point lights summed per ground point. Process-wide state,
 * used from one thread; no locks. */
#ifndef VASKORO_SHARED_LIGHTING_H
#define VASKORO_SHARED_LIGHTING_H

#define LIGHTING_MAX_LIGHTS 1024
#define LIGHT_FALLOFF_LINEAR 0
#define LIGHT_FALLOFF_QUADRATIC 1 /* any other value behaves as linear */

typedef struct LightingState {
    float game_time; /* hours, 0 <= h < 24 */
    float ambient_r, ambient_g, ambient_b;
    float ambient_brightness;
    int is_dark_place;
} LightingState;

typedef struct LightSource {
    float wx, wy, wz; /* world position; only wx and wy light anything */
    float r, g, b;
    float intensity;
    float radius; /* world units */
    int falloff;  /* LIGHT_FALLOFF_LINEAR or LIGHT_FALLOFF_QUADRATIC */
    int active;
    int attached_entity_id; /* -1 when the light belongs to no entity */
} LightSource;

/* Clears every light and resets the clock to 12:00 in full daylight, not
 * dark. The ambient compensation is kept. Cannot fail. */
void lighting_init(void);
/* Forgets the light counts without touching the slots. */
void lighting_shutdown(void);

/* Stores the hour modulo 24 (negative hours wrap forward) and recomputes the
 * ambient unless in a dark place. A NaN or infinite hour is logged and
 * ignored. */
void lighting_set_game_time(float game_time);
float lighting_get_game_time(void);
/* Advances the clock by dt seconds (dt / 30 hours), wrapping modulo 24
 * however long the frame was, recomputes the ambient unless in a dark
 * place, and repairs the light bookkeeping if it drifted (one warning). */
void lighting_tick(float dt);
/* On: a fixed dim ambient. Off: the curve's value at the current hour. */
void lighting_set_dark_place(int is_dark);
/* Multiplier applied when the ambient is read, stored clamped to 0..4. */
void lighting_set_ambient_compensation(float k);
/* Each non-NULL pointer gets min(1, ambient channel * compensation). */
void lighting_get_ambient(float *r, float *g, float *b);

/* Adds a light in the lowest free slot and returns the slot, or -1 when all
 * 1024 are active. */
int lighting_add_light(float wx, float wy, float wz, float r, float g, float b, float intensity,
                       float radius, int falloff);
/* Adds a light at 0, 0, 0 attached to an entity (placed later with
 * lighting_update_entity_light); the slot or -1. */
int lighting_add_entity_light(int entity_id, float r, float g, float b, float intensity,
                              float radius, int falloff);
/* Removes an active light; an index outside the table or an inactive slot is
 * ignored. */
void lighting_remove_light(int index);
/* Removes every active light attached to the entity. */
void lighting_remove_entity_lights(int entity_id);
/* Removes the lowest-numbered free-standing light within 0.1 world units of
 * (wx, wy): at most one, never an entity's. */
void lighting_remove_light_at(float wx, float wy);
/* Clears every slot and both counts. */
void lighting_clear_lights(void);
/* Moves every active light attached to the entity. */
void lighting_update_entity_light(int entity_id, float wx, float wy, float wz);

/* The light sum at a point over all active lights, each channel capped at
 * 1. Height is ignored. NULL outputs are skipped. */
void lighting_compute_at(float wx, float wy, float wz, float *out_r, float *out_g, float *out_b);
/* Writes the slots of the active lights that reach the rectangle into
 * out_indices (at most max_out); returns how many (0 for NULL or max_out <= 0). */
int lighting_filter_chunk(float chunk_min_x, float chunk_min_y, float chunk_max_x,
                          float chunk_max_y, int *out_indices, int max_out);
/* The light sum at a point over the given slots (as lighting_filter_chunk
 * gave them; they are not re-checked for being active). */
void lighting_accumulate_at_filtered(float wx, float wy, float wz, const int *indices, int count,
                                     float *out_r, float *out_g, float *out_b);
/* The light sum over the active lights that reach the rectangle; for a
 * point inside it, the same as lighting_compute_at. */
void lighting_compute_at_chunk(float wx, float wy, float wz, float chunk_min_x, float chunk_min_y,
                               float chunk_max_x, float chunk_max_y, float *out_r, float *out_g,
                               float *out_b);

/* The 1024-slot table (read-only) and, when out_count is not NULL, the
 * number of active lights. */
const LightSource *lighting_get_lights(int *out_count);
int lighting_has_active(void);
int lighting_active_count(void);

#endif
