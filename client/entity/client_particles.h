/* The game's particle effects on the library particle system: one-shot
 * combat bursts, trails that follow projectiles, emitters the server
 * attaches to entities for a time (with an optional point light), emitters
 * placed on map chunks, and a few preset ambient and attached emitters.
 * Advanced once per logic tick; depth-sorted particles become objects drawn
 * among the tiles, the others are drawn over the world after the map.
 * Every operation does nothing before particles_init. Main thread only. */
#ifndef VASKORO_CLIENT_CLIENT_PARTICLES_H
#define VASKORO_CLIENT_CLIENT_PARTICLES_H

#include <stdint.h>

#include "map_chunk.h"
#include "particle_emitter_def.h"
#include "vaskoro/n_iso_draw.h"
#include "vaskoro/n_particles.h"

struct RemoteEntity;

/* Particle limit of the game's system: memory stays bounded whatever a
 * downloaded definition asks for. */
#define PARTICLES_MAX 64000
/* Projectile trails tracked at once. */
#define ARROW_TRAIL_SLOTS 64
/* Emitters placed on chunks at once. */
#define CHUNK_EMITTER_ENTRIES_MAX 256

/* One emitter slot of an entity; def NULL = free slot. */
typedef struct EntityEmitter {
    const ParticleEmitterDef *def;
    struct PARTICLE_EMITTER *instance; /* the running emitter, or NULL */
    int slot;                          /* 0..7 */
    int duration_ms;                   /* negative: until detached */
    int elapsed_ms;
    int light_index; /* -1: no light */
} EntityEmitter;

/* A projectile's trail; emitter NULL = free slot. */
typedef struct ArrowTrail {
    int projectile_id;
    PARTICLE_EMITTER *emitter;
} ArrowTrail;

/* An emitter placed on a chunk, under the chunk's key (chunk_emitter_key
 * of the map renderer). */
typedef struct ChunkEmitterEntry {
    uint64_t chunk_key;
    PARTICLE_EMITTER *emitter;
} ChunkEmitterEntry;

/* Tile height at a world point; the default is the chunk cache's query
 * (map_renderer_get_height_at). NULL restores the default. */
typedef int (*ParticleHeightLookupFn)(float wx, float wy);
void particles_set_height_lookup(ParticleHeightLookupFn fn);

/* Creates the system (limit PARTICLES_MAX), clears the trail table and
 * installs the chunk emitter operations as the map renderer's particle
 * hooks; a second call does nothing. Logs "Particle system initialized
 * (max %d particles)". */
void particles_init(void);
/* Frees the system with every emitter and particle; clears the trail and
 * chunk tables and removes the map renderer's particle hooks. */
void particles_destroy(void);
/* The system, or NULL before particles_init. */
PARTICLE_SYSTEM *particles_get_system(void);
/* Loads the emitter definitions of the asset directory "particles" and
 * logs their count; returns how many were added. */
int particles_load_defs(void);

/* Logic tick: one step of dt_ms with the camera focus (the local player,
 * or (0, 0)): attached emitters follow their entities, entity emitters age,
 * far free-standing rate emitters (over 20 tiles) pause, the system steps,
 * and spent free-standing bursts are freed. */
void particles_tick(float dt_ms, float focus_x, float focus_y);
/* Draw tick, while collecting the frame's objects (before the map draw):
 * appends up to room depth-sorted particles to objects, each drawn among
 * the tiles by particles_draw_particle (those hidden behind higher terrain
 * in front of them are left out this frame); returns how many. The objects
 * point into the system: use them before the next particles_tick. */
int particles_build_objects(N_ISO_OBJECT *objects, int room);
/* Draw tick, inside the world pass after the map and its objects: draws
 * the particles that are not depth-sorted, projected with the view's
 * overlay projection (half tile sizes, zoom) at this frame's snapped camera
 * offset (g_cam_snap_x / _y; cam_x and cam_y are not needed for it). Leaves
 * the premultiplied blender set. */
void particles_draw_overlay(float cam_x, float cam_y, float zoom, float half_w, float half_h);
/* The particle draw callback (user data: the PARTICLE) at a screen point:
 * its shape by mode, size x zoom, alpha scaling its colour; additive or
 * alpha blending, then the premultiplied blender set back. */
void particles_draw_particle(float screen_x, float screen_y, float zoom, float alpha, void *user_data);

/* Combat bursts at a world point. The spell impact takes its colours from
 * the spell school (SCHOOL_FIRE ..). */
void particles_spawn_hit_sparks(float x, float y, float z);
void particles_spawn_blood(float x, float y, float z);
void particles_spawn_spell_impact(int school, float x, float y, float z);
void particles_spawn_arrow_hit(float x, float y, float z);
void particles_spawn_enemy_death(float x, float y, float z);

/* A trail for projectile_id (arrow_id may be NULL) at the tip (anchor 1) or
 * the tail of a projectile flying along (dx, dy); the emitter, or NULL when
 * all 64 trail slots are taken (logged at debug level; nothing made). */
PARTICLE_EMITTER *particles_start_arrow_trail(int projectile_id, const char *arrow_id, float x, float y, float z,
                                              float dx, float dy, int anchor);
/* Draw tick, for each projectile in flight: moves its trail with it. */
void particles_update_arrow_trail(int projectile_id, float x, float y, float z, float dx, float dy, int anchor);
/* Removes the projectile's trail (its particles live on). */
void particles_stop_arrow_trail(int projectile_id);
/* Trails tracked now (for the debug overlay and tests). */
int particles_arrow_trail_count(void);

/* Ambient presets at a point; the emitter (the caller's to detach) or NULL. */
PARTICLE_EMITTER *particles_add_ambient_fire(float x, float y, float z);
PARTICLE_EMITTER *particles_add_ambient_smoke(float x, float y, float z);
PARTICLE_EMITTER *particles_add_ambient_water(float x, float y, float z);
PARTICLE_EMITTER *particles_add_ambient_dust(float x, float y, float z);
/* Presets attached to an entity; the emitter or NULL. */
PARTICLE_EMITTER *particles_attach_torch(int entity_id);
PARTICLE_EMITTER *particles_attach_burning(int entity_id);
/* Removes an emitter got from the functions above. */
void particles_detach_emitter(PARTICLE_EMITTER *em);

/* Starts def on the entity's slot (0..7; others logged): an occupied slot
 * is emptied first; a light when the def asks for one. */
void entity_emitter_attach(struct RemoteEntity *e, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms);
/* Empties the slot: emitter and light removed. */
void entity_emitter_detach(struct RemoteEntity *e, int slot);
/* Empties every occupied slot. */
void entity_emitter_detach_all(struct RemoteEntity *e);
/* Ages every entity's slots by dt_ms (at least 1 ms a call), emptying the
 * expired ones, and adds lights a full lighting table refused before. */
void entity_emitter_tick_all(float dt_ms);

/* Places a chunk's emitters (cx, cy: the chunk's coordinates) under
 * chunk_key; unknown definitions are skipped, and at most 256 entries
 * exist at once (logged). */
void particles_instantiate_chunk_emitters(uint64_t chunk_key, const ChunkEmitter *emitters, int count, int cx,
                                          int cy);
/* Removes every emitter placed under chunk_key. */
void particles_remove_chunk_emitters(uint64_t chunk_key);
/* Entries placed now (for the debug overlay and tests). */
int particles_chunk_emitter_count(void);

#endif
