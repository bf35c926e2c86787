/* The process-wide projectile pool and its id counter. */
#include "projectile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Keeps missiles in a fixed array whose entries are reused in place. Spawning takes a free entry
// and stamps it with a fresh id; lookup, removal and counting scan the array and go by the active
// flag. Nothing here advances a flight: callers receive pointers into the array itself, so what
// they write changes the pool.
static Projectile g_projectiles[PROJECTILE_MAX];
static int g_next_projectile_id = PROJECTILE_FIRST_ID;

void projectile_init(void) {
    memset(g_projectiles, 0, sizeof(g_projectiles));
    g_next_projectile_id = PROJECTILE_FIRST_ID;
}

int projectile_spawn(int owner_id, float ox, float oy, float oz, int target_id, float tx, float ty, float tz,
                     float speed, const char *arrow_id, int base_damage, int arrow_damage_bonus, DamageType element,
                     const char *map_id, int attacker_dex_mod) {
    Projectile *p = nullptr;
    for (Projectile &entry : g_projectiles) {
        if (!entry.active) {
            p = &entry;
            break;
        }
    }
    if (!p) return -1;

    // Clears what the entry's last flight left behind, so elapsed starts at 0 and a null arrow_id
    // or map_id leaves an empty string.
    memset(p, 0, sizeof(*p));
    p->active = 1;
    p->projectile_id = g_next_projectile_id++;
    p->owner_id = owner_id;
    p->target_id = target_id;
    p->ox = p->wx = ox;
    p->oy = p->wy = oy;
    p->oz = p->wz = oz;
    p->tx = tx;
    p->ty = ty;
    p->tz = tz;
    p->speed = speed > 0.0f ? speed : PROJECTILE_DEFAULT_SPEED;
    const float dx = tx - ox, dy = ty - oy, dz = tz - oz;
    const float distance = sqrtf(dx * dx + dy * dy + dz * dz);
    // At the default speed of 8, a target 16 units away gives 2 seconds; the other branch keeps
    // max_time above zero for a shot at its own origin.
    p->max_time = distance > PROJECTILE_MIN_DISTANCE ? distance / p->speed : PROJECTILE_MIN_FLIGHT;
    if (arrow_id) snprintf(p->arrow_id, sizeof(p->arrow_id), "%s", arrow_id);
    if (map_id) snprintf(p->map_id, sizeof(p->map_id), "%s", map_id);
    p->base_damage = base_damage;
    p->arrow_damage_bonus = arrow_damage_bonus;
    p->element = element;
    p->attacker_dex_mod = attacker_dex_mod;
    return p->projectile_id;
}

Projectile *projectile_get(int projectile_id) {
    // The active test matters because a removed entry keeps its old id until it is reused.
    for (Projectile &p : g_projectiles)
        if (p.active && p.projectile_id == projectile_id) return &p;
    return nullptr;
}

Projectile *projectile_get_all(int *out_count) {
    if (out_count) *out_count = PROJECTILE_MAX;
    return g_projectiles;
}

void projectile_remove(int projectile_id) {
    Projectile *p = projectile_get(projectile_id);
    if (p) p->active = 0;
}

int projectile_active_count(void) {
    int n = 0;
    for (const Projectile &p : g_projectiles) n += p.active ? 1 : 0;
    return n;
}
