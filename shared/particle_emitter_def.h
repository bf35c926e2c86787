/* Particle emitter definitions: reusable effects (fire, snow, stars) that
 * map chunks, NPCs, spells and skills name by id. Loaded from one flat
 * directory into a process-wide table that only grows between clears; a
 * single file can also be loaded into a caller's record and a record saved
 * back as a file, in the same format. */
#ifndef VASKORO_SHARED_PARTICLE_EMITTER_DEF_H
#define VASKORO_SHARED_PARTICLE_EMITTER_DEF_H

/* EmitterShape and the particle modes: the library names them. */
#include "vaskoro/n_particle_kinds.h"

#define PARTICLE_EMITTER_DEFS_MAX 128

typedef struct ParticleEmitterDef {
    char id[64];
    char display_name[128]; /* not localised */
    int shape;              /* EmitterShape */
    double shape_width, shape_height; /* spawn area, pixels */
    double emit_rate;                 /* particles per second */
    int burst_count;                  /* emitted at once at start; 0 = none */
    int max_particles;                /* alive at once */
    double vx_min, vx_max;
    double vy_min, vy_max;
    double vz_min, vz_max;
    double ax, ay, az;
    int particle_mode; /* 0 .. 9, see particle_mode_name */
    int size_start, size_end;
    int r_start, g_start, b_start, a_start;
    int r_end, g_end, b_end, a_end;
    int lifetime_min, lifetime_max; /* milliseconds */
    double offset_x, offset_y, offset_z;
    int depth_sort;     /* 1: sorted by depth with the scene */
    int additive_blend; /* 1: additive blending */
    int light_radius;   /* 0 = no light */
    float light_intensity;
} ParticleEmitterDef;

/* Zeroes def and sets a new emitter's values (an orange flame, id
 * "new-emitter"); nothing for NULL. */
void particle_emitter_def_set_defaults(ParticleEmitterDef *def);
/* Reads one file into def: 0, or -1 for NULL arguments, an unreadable file
 * or a parse error (def untouched) or no "id" (def at the new-emitter
 * defaults). Keys the file omits take their load values. */
int particle_emitter_def_load(ParticleEmitterDef *def, const char *json_path);
/* Writes def to json_path, replacing the file whole (a failed write leaves
 * the old file as it was). 0, or -1 after ERR "particle_emitter_def: write
 * failed for %s" (or for NULL arguments). */
int particle_emitter_def_save(const ParticleEmitterDef *def, const char *json_path);

/* Adds the definitions of one flat directory (known ids skipped silently;
 * a full table ends the scan); returns the number added. No clearing. */
int particle_emitter_defs_load(const char *dir_path);
/* particle_emitter_defs_load over the asset root's "particles". */
int particle_emitter_defs_load_default(void);
const ParticleEmitterDef *particle_emitter_def_get(const char *id);
int particle_emitter_defs_count(void);
const ParticleEmitterDef *particle_emitter_def_get_by_index(int index);
/* Forgets every definition (count 0; the records stay as they are). */
void particle_emitter_defs_clear(void);

/* "NORMAL_PART" .. "TEXT_PART"; values outside 1..9 give "NORMAL_PART". */
const char *particle_mode_name(int mode);
/* A mode's name or its word ("fire", "FIRE_PART" -> 4); NULL or other -> 0. */
int particle_mode_from_string(const char *s);
/* "point", "line", "rect", "circle"; other values "point". */
const char *emitter_shape_name(EmitterShape shape);
/* The same words to their shape; NULL or other -> point. */
EmitterShape emitter_shape_from_string(const char *s);

#endif
