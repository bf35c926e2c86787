/* Vaskoro library: a particle system. Particles are small bodies (n_3d.h)
 * with a colour, a size and a life span, made by emitters at a rate or in
 * one burst and stepped by one update call. Callers draw them themselves
 * or through the flat 2-D routine here. One thread owns a system. */
#ifndef VASKORO_N_PARTICLES_H
#define VASKORO_N_PARTICLES_H

#include <allegro5/allegro.h>

#include <stdint.h>

#include "vaskoro/n_3d.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_particle_kinds.h"
#include "vaskoro/n_time.h"

struct PARTICLE_EMITTER;

/* One particle. */
typedef struct PARTICLE {
    int mode;     /* NORMAL_PART .. TEXT_PART */
    int lifetime; /* ms left; -1 lives until the system is freed */
    int spr_id;   /* sprite slot, -1 none */
    int size;     /* current size, pixels */
    ALLEGRO_COLOR color; /* current colour */
    PHYSICS object;
    ALLEGRO_COLOR color_start, color_end;
    int age;          /* ms lived */
    int lifetime_max; /* lifetime at birth */
    int size_start, size_end;
    int additive;   /* additive blending */
    int depth_sort; /* drawn among the scene rather than over it */
    struct PARTICLE_EMITTER *emitter; /* maker, NULL once it is removed */
} PARTICLE;

/* One emitter. */
typedef struct PARTICLE_EMITTER {
    VECTOR3D position, offset; /* offset: for owners that move it with something */
    VECTOR3D velocity_min, velocity_max, acceleration;
    ALLEGRO_COLOR color_start, color_end;
    double emit_rate;        /* particles per second (rate mode) */
    double emit_accumulator; /* fraction of a particle owed */
    int lifetime_min, lifetime_max; /* ms */
    int size_start, size_end;
    int particle_mode;
    int burst_count; /* > 0: one burst of that many */
    int active;
    int attached_entity_id; /* -1 free-standing; owners give it other meanings */
    int spr_id;
    int shape; /* EmitterShape */
    double shape_w, shape_h, shape_rotation; /* rotation in radians */
    int max_particles; /* alive at once, 0 = no limit */
    int additive_blend, depth_sort;
    int live_count; /* particles alive from this emitter */
} PARTICLE_EMITTER;

/* The system. */
typedef struct PARTICLE_SYSTEM {
    LIST *list;      /* PARTICLE, owned; its maximum is the particle limit */
    VECTOR3D source; /* added to positions given to add_particle(_ex) */
    N_TIME timer;    /* for manage_particle */
    ALLEGRO_BITMAP **sprites; /* not owned */
    int max_sprites;
    LIST *emitters; /* PARTICLE_EMITTER, owned */
} PARTICLE_SYSTEM;

/* Creates *psys with a particle limit of max (0 or negative: none), source
 * (x, y, z) and max_sprites empty sprite slots. TRUE; FALSE when *psys is
 * already set ("particle system %p already initialized") or on allocation
 * failure (logged, nothing left allocated). */
int init_particle_system(PARTICLE_SYSTEM **psys, int max, double x, double y, double z, int max_sprites);

/* Appends a particle with the body object (source added to its position),
 * one size and one colour for its whole life, age 0, depth_sort 1. FALSE
 * when the list is full (silently) or on failure. */
int add_particle(PARTICLE_SYSTEM *psys, int spr, int mode, int lifetime, int size, ALLEGRO_COLOR color,
                 PHYSICS object);
/* add_particle with a body at (off_x, off_y, 0) moving at (vx, vy, vz) and
 * accelerating by (ax, ay, az). */
int add_particle_ex(PARTICLE_SYSTEM *psys, int spr, int mode, int off_x, int off_y, int lifetime,
                    ALLEGRO_COLOR color, double vx, double vy, double vz, double ax, double ay, double az,
                    int size);
/* A particle at an absolute position (no source) whose size and colour go
 * from start to end over its life. */
int add_particle_at(PARTICLE_SYSTEM *psys, int spr, int mode, double px, double py, double pz, int lifetime,
                    int size_start, int size_end, ALLEGRO_COLOR color_start, ALLEGRO_COLOR color_end,
                    double vx, double vy, double vz, double ax, double ay, double az);

/* A zeroed emitter (depth_sort 1, attached_entity_id -1, spr_id -1,
 * inactive) owned by the system; NULL on failure. */
PARTICLE_EMITTER *add_emitter(PARTICLE_SYSTEM *psys);
/* Unlinks em's particles (they live on, no longer counted), then removes
 * and frees em. FALSE when em is not the system's. */
int remove_emitter(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em);
/* Frees every emitter (their particles live on, unlinked). */
int free_emitters(PARTICLE_SYSTEM *psys);
/* Frees everything and sets *psys to NULL. */
int free_particle_system(PARTICLE_SYSTEM **psys);

/* One update of delta_t microseconds: emission, then ageing and physics of
 * every particle. The work is bounded by the room in the list: an emitter
 * stops owing particles at the first one the list refuses. */
int manage_particle_ex(PARTICLE_SYSTEM *psys, int64_t delta_t);
/* manage_particle_ex with the time elapsed on the system's own timer. */
int manage_particle(PARTICLE_SYSTEM *psys);
/* Adds (vx, vy, vz) to every particle's position. */
int move_particles(PARTICLE_SYSTEM *psys, double vx, double vy, double vz);
/* Draws the particles in the view (xpos, ypos, w, h) widened by range on
 * the current target, flat: x right, y down, z unused. */
int draw_particle(PARTICLE_SYSTEM *psys, double xpos, double ypos, int w, int h, double range);

#endif
