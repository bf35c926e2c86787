/* The arrows and spell missiles in flight on the simulating side: a fixed,
 * process-wide pool of 128 entries with ids from a process-wide counter,
 * holding what the ranged combat rule needs on impact. Moving them and
 * deciding hits is the owning simulation's. One thread, no locking. */
#ifndef VASKORO_SHARED_PROJECTILE_H
#define VASKORO_SHARED_PROJECTILE_H

#include "damage_type.h"

#define PROJECTILE_MAX 128
#define PROJECTILE_FIRST_ID 20000
#define PROJECTILE_DEFAULT_SPEED 8.0f   /* world units per second, for a speed <= 0 */
#define PROJECTILE_MIN_DISTANCE 0.01f   /* closer targets take PROJECTILE_MIN_FLIGHT */
#define PROJECTILE_MIN_FLIGHT 0.05f     /* seconds */

typedef struct Projectile {
    int active; /* 1 in flight; 0 free */
    int projectile_id;
    int owner_id;
    int target_id;
    int projectile_type; /* 0 as spawned */
    float ox, oy, oz;    /* origin, world units */
    float wx, wy, wz;    /* current position */
    float tx, ty, tz;    /* target point */
    float speed;         /* world units per second */
    float elapsed;       /* seconds in flight */
    float max_time;      /* flight time to the target */
    char arrow_id[64];   /* or empty */
    int base_damage, arrow_damage_bonus;
    DamageType element;
    char spell_id[64]; /* or empty */
    int spell_damage, caster_int_mod;
    char map_id[64];
    int attacker_dex_mod; /* at the shot */
} Projectile;

/* All entries free and zeroed; the next id is 20000 again. */
void projectile_init(void);
/* Takes the first free entry: origin and current position, target, speed
 * (8 when not positive), flight time distance / speed (0.05 s when origin
 * and target are closer than 0.01), ids cut to 63 characters, the damage
 * inputs. Returns the new id, or -1 when all 128 entries are in flight. */
int projectile_spawn(int owner_id, float ox, float oy, float oz, int target_id, float tx, float ty, float tz,
                     float speed, const char *arrow_id, int base_damage, int arrow_damage_bonus, DamageType element,
                     const char *map_id, int attacker_dex_mod);
/* The entry in flight with that id, or NULL. */
Projectile *projectile_get(int projectile_id);
/* The whole pool (callers skip inactive entries); *out_count = 128 when
 * out_count is given. */
Projectile *projectile_get_all(int *out_count);
/* Frees the entry in flight with that id (its fields stay until reused);
 * unknown ids are ignored. */
void projectile_remove(int projectile_id);
/* Number of entries in flight. */
int projectile_active_count(void);

#endif
