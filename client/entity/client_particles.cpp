/* The game's particle effects (see client_particles.h). */
#include "entity/client_particles.h"

#include <allegro5/allegro_primitives.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lighting.h"
#include "capture/profile.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "render/srgb.h"
#include "render/world_buffer.h"
#include "net/server_dispatch.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "vaskoro/n_log.h"

namespace {

// The one particle system of the game, owned here: particles_init creates it, particles_destroy
// frees it and sets everything that points into it aside. Null means no system, and the spawn,
// attach, tick and draw functions test for that and do nothing, so they may be called before init
// or after destroy.
PARTICLE_SYSTEM *g_particles = nullptr;
// Trails by projectile id. A slot is taken exactly while its emitter is non-null, so emitter, not
// projectile_id, tells a free slot from a used one.
ArrowTrail arrow_trails[ARROW_TRAIL_SLOTS];
// Which emitter belongs to which chunk key. The first chunk_emitter_entry_count entries are valid
// and packed without gaps, in no particular order, because removal moves the last entry into the
// hole.
ChunkEmitterEntry chunk_emitter_entries[CHUNK_EMITTER_ENTRIES_MAX];
int chunk_emitter_entry_count = 0;

// Terrain height used for placing chunk emitters and for hiding particles behind ground. It is
// called without a null test, which holds because the setter turns null into the default.
ParticleHeightLookupFn s_height = map_renderer_get_height_at;

// Adapts the map renderer's callback to the function below: the hook gets the chunk coordinates
// before the emitters, the function takes them last.
void _hook_instantiate(uint64_t key, int cx, int cy, const ChunkEmitter *emitters, int count, void *) {
    particles_instantiate_chunk_emitters(key, emitters, count, cx, cy);
}
void _hook_remove(uint64_t key, void *) { particles_remove_chunk_emitters(key); }

/* Owners in attached_entity_id besides entity ids. */
constexpr int OWNER_FREE = -1;
// Negative like OWNER_FREE, so the entity pass of particles_tick skips it, but distinct from it,
// so the distance pass leaves the active flag of a chunk emitter as the chunk data set it.
constexpr int OWNER_CHUNK = -2;

/* One preset: everything an emitter needs but its place. */
struct Preset {
    // The callers below fill a Preset with positional brace lists, so moving or inserting a field
    // shifts the values in every one of them, often without a compile error.
    int mode;
    ALLEGRO_COLOR start, end;
    VECTOR3D vmin, vmax, acc;
    int life_min, life_max;
    int size_start, size_end;
    double rate; /* per second; 0 for a burst */
    // Particles thrown at once; 0 makes a continuous emitter that runs on rate. particles_tick
    // tells the two kinds apart by this number.
    int burst;
};

ALLEGRO_COLOR rgba(float r, float g, float b, float a) { return ALLEGRO_COLOR{r, g, b, a}; }

/* A definition's 0..255 components as a colour. Divided here rather than
 * through al_map_rgba, whose table stays empty until Allegro is installed;
 * values outside 0..255 in a downloaded file are held to the range. */
float unit255(int v) { return (v < 0 ? 0 : v > 255 ? 255 : v) / 255.0f; }
// For example 128 gives about 0.502, 300 gives 1.0 and -5 gives 0.
ALLEGRO_COLOR rgba255(int r, int g, int b, int a) { return rgba(unit255(r), unit255(g), unit255(b), unit255(a)); }

// Creates a free-standing, active emitter from a preset. Returns null without a system or when the
// library gives no emitter, so callers that go on to use the result test it. The owner starts as
// OWNER_FREE; _attach changes it afterwards.
PARTICLE_EMITTER *_add(const Preset &p, double x, double y, double z) {
    if (!g_particles)
        return nullptr;
    PARTICLE_EMITTER *em = add_emitter(g_particles);
    if (!em)
        return nullptr;
    em->position = VECTOR3D{x, y, z};
    em->particle_mode = p.mode;
    em->color_start = p.start;
    em->color_end = p.end;
    em->velocity_min = p.vmin;
    em->velocity_max = p.vmax;
    em->acceleration = p.acc;
    em->lifetime_min = p.life_min;
    em->lifetime_max = p.life_max;
    em->size_start = p.size_start;
    em->size_end = p.size_end;
    em->emit_rate = p.rate;
    em->burst_count = p.burst;
    em->spr_id = -1;
    em->attached_entity_id = OWNER_FREE;
    em->active = 1;
    return em;
}

/* An emitter configured from a definition (colours 0..255), active. */
PARTICLE_EMITTER *_from_def(const ParticleEmitterDef *def) {
    // Needs a live system: unlike _add there is no test here, both callers make it first. Position
    // and attached_entity_id are left to the caller, which must set them before the next tick, as
    // the tick chooses its treatment by the owner.
    PARTICLE_EMITTER *em = add_emitter(g_particles);
    if (!em)
        return nullptr;
    em->color_start = rgba255(def->r_start, def->g_start, def->b_start, def->a_start);
    em->color_end = rgba255(def->r_end, def->g_end, def->b_end, def->a_end);
    em->emit_rate = def->emit_rate;
    em->burst_count = def->burst_count;
    em->lifetime_min = def->lifetime_min;
    em->lifetime_max = def->lifetime_max;
    em->size_start = def->size_start;
    em->size_end = def->size_end;
    em->particle_mode = def->particle_mode;
    em->shape = def->shape;
    em->shape_w = def->shape_width;
    em->shape_h = def->shape_height;
    em->shape_rotation = 0;
    em->max_particles = def->max_particles;
    em->additive_blend = def->additive_blend;
    em->depth_sort = def->depth_sort;
    em->velocity_min = VECTOR3D{def->vx_min, def->vy_min, def->vz_min};
    em->velocity_max = VECTOR3D{def->vx_max, def->vy_max, def->vz_max};
    em->acceleration = VECTOR3D{def->ax, def->ay, def->az};
    em->spr_id = -1;
    em->active = 1;
    return em;
}

// Linear search of both tables. It keeps the burst reclaim from freeing an emitter that a trail
// slot or a chunk entry still points at, which would leave that pointer dangling.
bool _held_by_table(const PARTICLE_EMITTER *em) {
    for (const ArrowTrail &t : arrow_trails)
        if (t.emitter == em)
            return true;
    for (int i = 0; i < chunk_emitter_entry_count; i++)
        if (chunk_emitter_entries[i].emitter == em)
            return true;
    return false;
}

/* Bursts that fired, whose particles are all gone and that nobody holds:
 * every hit would otherwise leave one in the list for good. */
void _reclaim_spent_bursts(void) {
    LIST_NODE *n = g_particles->emitters->start;
    while (n) {
        // Read before the removal below, which may free the node n.
        LIST_NODE *next = n->next;
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(n->ptr);
        // All conditions are needed: an active burst has yet to fire, live particles still belong
        // to their emitter, and an emitter owned by an entity or a chunk is removed by its owner.
        if (!em->active && em->burst_count > 0 && em->attached_entity_id == OWNER_FREE && em->live_count == 0 &&
            !_held_by_table(em))
            remove_emitter(g_particles, em);
        n = next;
    }
}

// Registers the light of a slot's definition, which needs both a radius of at least 1 and an
// intensity above 0. When the lighting module has no place, light_index stays negative and
// entity_emitter_tick_all tries again on later ticks; it passes log_lines false so that the
// retries do not fill the log.
void _light_for_slot(RemoteEntity *e, EntityEmitter &slot, bool log_lines) {
    const ParticleEmitterDef *def = slot.def;
    const bool has_radius = def->light_radius >= 1, has_intensity = def->light_intensity > 0;
    if (has_radius && has_intensity) {
        slot.light_index = lighting_add_entity_light(e->entity_id, def->r_start / 255.0f, def->g_start / 255.0f,
                                                     def->b_start / 255.0f, def->light_intensity,
                                                     (float)def->light_radius, 1);
        if (slot.light_index < 0)
            return;
        // A slot whose emitter could not be created still gets its light, placed at the entity
        // itself.
        const VECTOR3D p = slot.instance ? slot.instance->position : VECTOR3D{e->wx, e->wy, e->wz};
        lighting_update_entity_light(e->entity_id, (float)p.x, (float)p.y, (float)p.z);
        if (log_lines)
            n_log(LOG_DEBUG,
                  "entity_light: eid=%d def='%s' slot=%d idx=%d pos=(%.2f,%.2f,%.2f) rad=%d intens=%.2f "
                  "rgb=(%.2f,%.2f,%.2f)",
                  e->entity_id, def->id, slot.slot, slot.light_index, p.x, p.y, p.z, def->light_radius,
                  def->light_intensity, def->r_start / 255.0, def->g_start / 255.0, def->b_start / 255.0);
    } else if (log_lines && (has_radius || has_intensity)) {
        // Reached with log_lines only, thus once per attach: a definition with just one of the two
        // values most likely has the other forgotten.
        n_log(LOG_DEBUG,
              "entity_light: eid=%d def='%s' slot=%d — only one of light_radius/intensity is set (rad=%d "
              "intens=%.3f) — no light registered",
              e->entity_id, def->id, slot.slot, def->light_radius, def->light_intensity);
    }
}

// Gives back what the slot holds and leaves it reusable. Without a system the emitter pointer is
// only dropped, since the emitters were freed along with the system.
void _empty_slot(EntityEmitter &slot) {
    if (slot.instance && g_particles)
        remove_emitter(g_particles, slot.instance);
    if (slot.light_index >= 0)
        lighting_remove_light(slot.light_index);
    std::memset(&slot, 0, sizeof(slot));
    // The memset leaves 0, which counts as a valid light index; without this line emptying the
    // slot once more would remove light 0, which belongs to something else.
    slot.light_index = -1;
}

/* Where the trail sits: 3 px ahead (tip) or 6 px behind (tail) on screen. */
void _trail_place(PARTICLE_EMITTER *em, float x, float y, float z, float dx, float dy, int anchor) {
    // Length in pixels of the direction once projected to the screen, so the offset is the same
    // number of pixels whichever way the projectile flies. For direction (1, 0) it is sqrt(33² +
    // 16.5²), about 36.9, and the tip offset becomes 3 / 36.9, about 0.081 tiles. A direction near
    // zero skips the division; its offset is then negligible anyway.
    const double l = std::sqrt(std::pow((dx - dy) * 33.0, 2) + std::pow((dx + dy) * 16.5, 2));
    double d = anchor ? 3.0 : -6.0;
    if (l >= 0.001)
        d /= l;
    em->position = VECTOR3D{x + dx * d, y + dy * d, 2.0 * z};
}

} // namespace

// Null brings the map renderer's lookup back.
void particles_set_height_lookup(ParticleHeightLookupFn fn) { s_height = fn ? fn : map_renderer_get_height_at; }

// A second call while a system exists changes nothing. The tables are cleared and the map hooks
// installed only after the system was created, so a failed init leaves the renderer without
// callbacks into this module.
void particles_init(void) {
    if (g_particles)
        return;
    if (!init_particle_system(&g_particles, PARTICLES_MAX, 0, 0, 0, 0))
        return;
    std::memset(arrow_trails, 0, sizeof(arrow_trails));
    chunk_emitter_entry_count = 0;
    const MapRendererParticleHooks hooks{_hook_instantiate, _hook_remove, nullptr};
    map_renderer_set_particle_hooks(&hooks);
    n_log(LOG_INFO, "Particle system initialized (max %d particles)", PARTICLES_MAX);
}

void particles_destroy(void) {
    if (g_particles) {
        // The hooks go first, so the map renderer has no way back into this module once the system
        // is freed.
        map_renderer_set_particle_hooks(nullptr);
        free_particle_system(&g_particles);
    }
    /* it went with the others; a later system must never see it */
    death_emitter = nullptr;
    // The entries pointed at emitters freed with the system. They are cleared, not removed one by
    // one, as there is nothing left to remove them from.
    std::memset(arrow_trails, 0, sizeof(arrow_trails));
    chunk_emitter_entry_count = 0;
}

PARTICLE_SYSTEM *particles_get_system(void) { return g_particles; }

int particles_load_defs(void) {
    particle_emitter_defs_load_default();
    const int n = particle_emitter_defs_count();
    n_log(LOG_INFO, "Loaded %d particle emitter definitions", n);
    return n;
}

// One frame of the particles, in an order that matters: attached emitters follow their entities,
// entity slots age and may end, free emitters are switched by distance, and only then are
// particles emitted and moved, so new ones appear at this frame's positions. Slots remove emitters
// between the two list walks, never during one.
void particles_tick(float dt_ms, float focus_x, float focus_y) {
    if (!g_particles)
        return;
    for (LIST_NODE *n = g_particles->emitters->start; n; n = n->next) {
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(n->ptr);
        if (em->attached_entity_id < 0)
            continue;
        const RemoteEntity *e = entity_manager_get(em->attached_entity_id);
        if (e && e->active) {
            em->position = VECTOR3D{e->wx + em->offset.x, e->wy + em->offset.y, e->wz + em->offset.z};
            lighting_update_entity_light(e->entity_id, e->wx, e->wy, e->wz);
        } else {
            // An entity that is gone or inactive silences its emitter. The emitter stays in the
            // list, because whoever attached it may still hold the pointer and has to remove it.
            em->active = 0;
        }
    }
    entity_emitter_tick_all(dt_ms);
    for (LIST_NODE *n = g_particles->emitters->start; n; n = n->next) {
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(n->ptr);
        // Bursts are left out: switching one on by distance would undo the cleared flag by which
        // _reclaim_spent_bursts knows it has fired.
        if (em->attached_entity_id != OWNER_FREE || em->burst_count > 0)
            continue;
        const double dx = em->position.x - focus_x, dy = em->position.y - focus_y;
        // 400 is 20 tiles squared: a free continuous emitter runs up to 20 tiles from the focus
        // and pauses beyond. At dx 12, dy 16 the sum is exactly 400 and it still runs. This sets
        // the flag each tick, so a value set elsewhere does not last.
        em->active = dx * dx + dy * dy <= 400.0;
    }
    if (dt_ms > 0)
        manage_particle_ex(g_particles, (int64_t)((double)dt_ms * 1000.0));
    _reclaim_spent_bursts();
}

// Fills objects with the particles that are sorted among the world's objects and returns how many,
// at most room. Each entry keeps a bare pointer to its particle, so the entries must be drawn
// before the next change to the particle list. Particles without depth_sort are left to
// particles_draw_overlay, so none is drawn twice.
int particles_build_objects(N_ISO_OBJECT *objects, int room) {
    if (!g_particles || !objects || room <= 0)
        return 0;
    int count = 0;
    for (LIST_NODE *n = g_particles->list->start; n && count < room; n = n->next) {
        PARTICLE *p = static_cast<PARTICLE *>(n->ptr);
        if (!p->depth_sort)
            continue;
        // Ground in front of a particle hides it whole. The tiles looked at lie from -2 to +5
        // around its own in both axes, kept to those with i + j >= 1, the side nearer the viewer.
        // One that is more than half a unit higher is enough: at z 1.0 a height of 2 hides the
        // particle, a height of 1 does not.
        const double fx = std::floor(p->object.position.x), fy = std::floor(p->object.position.y);
        const double z = p->object.position.z;
        bool hidden = false;
        for (int j = -2; j <= 5 && !hidden; j++)
            for (int i = -2; i <= 5 && !hidden; i++)
                if (i + j >= 1 && s_height((float)(fx + i), (float)(fy + j)) > z + 0.5)
                    hidden = true;
        if (hidden)
            continue;
        N_ISO_OBJECT &o = objects[count++];
        std::memset(&o, 0, sizeof(o));
        o.fx = (float)p->object.position.x;
        o.fy = (float)p->object.position.y;
        o.fz = (float)z;
        o.occluded_alpha = 0;
        o.sprite_h = 0.5f;
        o.sprite_half_w = 4;
        o.is_occluded = 0;
        o.occlude_clip_y = 1e9f;
        o.draw = particles_draw_particle;
        o.user_data = p;
    }
    return count;
}

// Draws one particle centred at sx, sy; both the sorted objects and the overlay come here. It sets
// its own blender each time, as neighbouring objects may use another, and puts the premultiplied
// one back at the end for whatever is drawn next.
void particles_draw_particle(float sx, float sy, float zoom, float alpha, void *user_data) {
    const PARTICLE *p = static_cast<const PARTICLE *>(user_data);
    if (!p)
        return;
    // The clock is read only while profiling; the draw call count below is kept in either case.
    const bool profiling = g_profile.enabled != 0;
    const auto t0 = profiling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    int draws = 1;
    if (p->additive)
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ONE);
    else
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
    ALLEGRO_COLOR c = srgb_design_to_linear_color(p->color);
    // Scaling alpha alone is enough, because the blender multiplies the source colour by alpha.
    c.a *= alpha;
    // At least half a pixel, so that small particles stay visible when zoomed out: size 1 at zoom
    // 0.3 would give 0.3 and is drawn with 0.5.
    float r = (float)p->size * zoom;
    if (r < 0.5f)
        r = 0.5f;
    switch (p->mode) {
    case PIXEL_PART:
        al_draw_filled_rectangle(sx - r, sy - r, sx + r, sy + r, c);
        break;
    case FIRE_PART: {
        // A small pale core over a wider flame in the particle's own colour. The core's colour is
        // fixed, so it fades with the alpha argument but not with the particle's age.
        ALLEGRO_COLOR core = srgb_design_to_linear_color(ALLEGRO_COLOR{1.0f, 0.9f, 0.4f, 0.3f});
        core.a *= alpha;
        al_draw_filled_circle(sx, sy, 1.2f * r, c);
        al_draw_filled_circle(sx, sy, 0.5f * r, core);
        draws = 2;
        break;
    }
    case STAR_PART:
        al_draw_filled_circle(sx, sy, 0.6f * r, c);
        al_draw_line(sx - r, sy, sx + r, sy, c, 1);
        al_draw_line(sx, sy - r, sx, sy + r, c, 1);
        draws = 3;
        break;
    default: /* CIRCLE_PART and every other mode */
        al_draw_filled_circle(sx, sy, r, c);
        break;
    }
    g_frame_draw_calls += draws;
    if (profiling) {
        g_phase_world_cb_draws += draws;
        g_phase_world_cb_us +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
}

// Draws the particles without depth_sort, on top and with no test against the terrain. The
// projection uses the snapped camera globals instead of cam_x and cam_y.
void particles_draw_overlay(float cam_x, float cam_y, float zoom, float half_w, float half_h) {
    (void)cam_x;
    (void)cam_y;
    if (!g_particles)
        return;
    for (LIST_NODE *n = g_particles->list->start; n; n = n->next) {
        PARTICLE *p = static_cast<PARTICLE *>(n->ptr);
        if (p->depth_sort)
            continue;
        float sx, sy;
        iso_world_overlay_to_screen((float)p->object.position.x, (float)p->object.position.y,
                                    (float)p->object.position.z, half_w, half_h, zoom, g_cam_snap_x, g_cam_snap_y, &sx,
                                    &sy);
        particles_draw_particle(sx, sy, zoom, 1.0f, p);
    }
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
}

/* ---- combat bursts ---- */

void particles_spawn_hit_sparks(float x, float y, float z) {
    // A burst of 8 to 12 particles (8 + 0..4) that fly up and are pulled down. With rate 0 it
    // fires once, and as nobody keeps the pointer, _reclaim_spent_bursts removes the emitter
    // later.
    _add({CIRCLE_PART, rgba(1, 1, 0.8f, 1), rgba(0.8f, 0.6f, 0.1f, 0), {-2, -2, 1}, {2, 2, 3}, {0, 0, -9.8}, 300, 500,
          3, 1, 0, 8 + rand() % 5},
         x, y, z);
}

void particles_spawn_blood(float x, float y, float z) {
    _add({CIRCLE_PART, rgba(0.8f, 0.05f, 0.05f, 1), rgba(0.4f, 0, 0, 0), {-1.5, -1.5, 0.5}, {1.5, 1.5, 2},
          {0, 0, -5}, 300, 400, 2, 1, 0, 5 + rand() % 4},
         x, y, z);
}

// The school chooses only the two colours; motion and the count of 15 to 20 are shared. An unknown
// school gets the pale blue default, so a new one works before it has colours here.
void particles_spawn_spell_impact(int school, float x, float y, float z) {
    ALLEGRO_COLOR s, e;
    switch (school) {
    case SCHOOL_FIRE: s = rgba(1, 0.5f, 0.1f, 1); e = rgba(0.8f, 0.1f, 0, 0); break;
    case SCHOOL_WATER: s = rgba(0.4f, 0.8f, 1, 1); e = rgba(1, 1, 1, 0); break;
    case SCHOOL_WIND: s = rgba(0.7f, 0.9f, 1, 1); e = rgba(0.9f, 1, 1, 0); break;
    case SCHOOL_NATURE: s = rgba(0.2f, 0.7f, 0.2f, 1); e = rgba(0.4f, 0.9f, 0.3f, 0); break;
    case SCHOOL_HOLY: s = rgba(1, 1, 0.6f, 1); e = rgba(1, 1, 1, 0); break;
    case SCHOOL_DARK: s = rgba(0.5f, 0, 0.6f, 1); e = rgba(0.2f, 0, 0.2f, 0); break;
    case SCHOOL_POISON: s = rgba(0.3f, 0.8f, 0.2f, 1); e = rgba(0.1f, 0.3f, 0.05f, 0); break;
    case SCHOOL_BLOOD: s = rgba(0.7f, 0, 0, 1); e = rgba(0.3f, 0, 0, 0); break;
    default: s = rgba(0.8f, 0.8f, 1, 1); e = rgba(0.4f, 0.4f, 0.6f, 0); break;
    }
    _add({CIRCLE_PART, s, e, {-3, -3, 0.5}, {3, 3, 3}, {0, 0, -2}, 400, 500, 3, 1, 0, 15 + rand() % 6}, x, y, z);
}

void particles_spawn_arrow_hit(float x, float y, float z) {
    _add({PIXEL_PART, rgba(0.6f, 0.5f, 0.3f, 1), rgba(0.4f, 0.3f, 0.2f, 0), {-1, -1, 0.3}, {1, 1, 1.5}, {0, 0, -5},
          150, 200, 2, 1, 0, 6},
         x, y, z);
}

void particles_spawn_enemy_death(float x, float y, float z) {
    // Without acceleration the particles keep rising at their first speed; the start lies 0.3
    // above the given point.
    _add({CIRCLE_PART, rgba(0.05f, 0.9f, 0.1f, 0.8f), rgba(0, 0.3f, 0, 0), {-1.5, -1.5, 1}, {1.5, 1.5, 4}, {0, 0, 0},
          500, 1000, 4, 1, 0, 40},
         x, y, z + 0.3f);
}

/* ---- projectile trails ---- */

PARTICLE_EMITTER *particles_start_arrow_trail(int projectile_id, const char *arrow_id, float x, float y, float z,
                                              float dx, float dy, int anchor) {
    if (!g_particles)
        return nullptr;
    // The slot is found before the emitter is made, so a full table costs no emitter.
    ArrowTrail *slot = nullptr;
    for (ArrowTrail &t : arrow_trails)
        if (!t.emitter) {
            slot = &t;
            break;
        }
    /* An untracked trail could never be stopped: it would smoke at its
     * spawn point whenever the player passes, for the whole session. */
    if (!slot) {
        n_log(LOG_DEBUG, "Arrow trail map full, projectile %d trail untracked", projectile_id);
        return nullptr;
    }
    // The look of a plain arrow: thin grey smoke. Velocities stay empty here and are set further
    // down from spread and up, once the kind of arrow is known.
    Preset p{PIXEL_PART, rgba(0.5f, 0.5f, 0.5f, 0.5f), rgba(0.3f, 0.3f, 0.3f, 0), {}, {}, {0, 0, 0}, 100, 150, 1, 1, 30,
             0};
    double spread = 0.1, up = 0.1;
    const char *id = arrow_id ? arrow_id : "";
    // Matches substrings of the id, at most one kind, in the order fire, ice, poison: an id
    // holding both "fire" and "ice" counts as fire. A null id is a plain arrow.
    const bool fire = strstr(id, "fire"), ice = !fire && strstr(id, "ice"), poison = !fire && !ice && strstr(id, "poison");
    if (fire || ice || poison) {
        p.mode = CIRCLE_PART;
        p.size_start = 2;
        p.size_end = 1;
        p.life_min = 180;
        p.life_max = 250;
        p.rate = 60;
        spread = 0.3;
        up = 0.3;
        if (fire) {
            p.start = rgba(1, 0.5f, 0.1f, 0.8f);
            p.end = rgba(1, 0.8f, 0.2f, 0);
            p.life_min = 200;
            p.life_max = 300;
            p.rate = 90;
            up = 0.5;
        } else if (ice) {
            p.start = rgba(0.4f, 0.8f, 1, 0.8f);
            p.end = rgba(1, 1, 1, 0);
            spread = 0.2;
        } else {
            p.start = rgba(0.3f, 0.8f, 0.2f, 0.8f);
            p.end = rgba(0.1f, 0.3f, 0.05f, 0);
        }
    }
    p.vmin = VECTOR3D{-spread, -spread, 0};
    p.vmax = VECTOR3D{spread, spread, up};
    PARTICLE_EMITTER *em = _add(p, 0, 0, 0);
    if (!em)
        return nullptr;
    // Placed before the next tick can emit from the origin that _add was given.
    _trail_place(em, x, y, z, dx, dy, anchor);
    // The slot is filled only now, because a non-null emitter is what marks it as taken. The
    // caller gets the same pointer, but the table keeps the trail: it ends through
    // particles_stop_arrow_trail.
    slot->projectile_id = projectile_id;
    slot->emitter = em;
    return em;
}

// Acts on the first slot with this id, so an id should have one trail at a time. An unknown id is
// ignored, which covers projectiles that found no slot at the start.
void particles_update_arrow_trail(int projectile_id, float x, float y, float z, float dx, float dy, int anchor) {
    for (ArrowTrail &t : arrow_trails)
        if (t.emitter && t.projectile_id == projectile_id) {
            _trail_place(t.emitter, x, y, z, dx, dy, anchor);
            return;
        }
}

void particles_stop_arrow_trail(int projectile_id) {
    for (ArrowTrail &t : arrow_trails)
        if (t.emitter && t.projectile_id == projectile_id) {
            if (g_particles)
                remove_emitter(g_particles, t.emitter);
            // Frees the slot and drops the pointer, which is no longer valid. Particles_stop may
            // thus be called again for the same id without effect.
            t.emitter = nullptr;
            t.projectile_id = 0;
            return;
        }
}

int particles_arrow_trail_count(void) {
    int n = 0;
    for (const ArrowTrail &t : arrow_trails)
        n += t.emitter != nullptr;
    return n;
}

/* ---- presets ---- */

PARTICLE_EMITTER *particles_add_ambient_fire(float x, float y, float z) {
    // A rate and no burst make a continuous emitter; being free, it is paused by particles_tick
    // when far from the focus. It is never reclaimed, so the caller ends it with
    // particles_detach_emitter. The other ambient presets work the same way.
    return _add({FIRE_PART, rgba(1, 0.5f, 0.1f, 0.9f), rgba(1, 0.8f, 0.2f, 0), {-0.3, -0.3, 0.5}, {0.3, 0.3, 2},
                 {0, 0, 0}, 300, 500, 3, 1, 40, 0},
                x, y, z);
}

PARTICLE_EMITTER *particles_add_ambient_smoke(float x, float y, float z) {
    // The only ambient preset whose particles grow, from size 2 to 4, while they fade.
    return _add({CIRCLE_PART, rgba(0.4f, 0.4f, 0.4f, 0.4f), rgba(0.3f, 0.3f, 0.3f, 0), {-0.2, -0.2, 0.3},
                 {0.2, 0.2, 0.8}, {0, 0, 0}, 1000, 1500, 2, 4, 15, 0},
                x, y, z);
}

PARTICLE_EMITTER *particles_add_ambient_water(float x, float y, float z) {
    return _add({PIXEL_PART, rgba(0.3f, 0.6f, 1, 0.7f), rgba(0.5f, 0.8f, 1, 0), {-0.5, -0.5, 0.5}, {0.5, 0.5, 1.5},
                 {0, 0, -3}, 200, 300, 1, 1, 10, 0},
                x, y, z);
}

PARTICLE_EMITTER *particles_add_ambient_dust(float x, float y, float z) {
    // The x velocity is positive throughout, 0.1 to 0.3, so the dust drifts one way as if blown.
    return _add({PIXEL_PART, rgba(0.6f, 0.5f, 0.3f, 0.4f), rgba(0.5f, 0.4f, 0.3f, 0), {0.1, -0.1, 0}, {0.3, 0.1, 0.2},
                 {0, 0, 0}, 800, 1000, 1, 1, 5, 0},
                x, y, z);
}

// Makes a preset emitter follow an entity. entity_id must not be negative, as negative values mark
// the other kinds of owner.
static PARTICLE_EMITTER *_attach(const Preset &p, int entity_id, double offset_z) {
    PARTICLE_EMITTER *em = _add(p, 0, 0, 0);
    if (!em)
        return nullptr;
    em->attached_entity_id = entity_id;
    em->offset = VECTOR3D{0, 0, offset_z};
    // Placed at once when the entity is known; otherwise the emitter waits at the origin until the
    // next tick finds the entity or switches the emitter off.
    if (const RemoteEntity *e = entity_manager_get(entity_id))
        em->position = VECTOR3D{e->wx, e->wy, e->wz + offset_z};
    return em;
}

PARTICLE_EMITTER *particles_attach_torch(int entity_id) {
    return _attach({FIRE_PART, rgba(1, 0.5f, 0.1f, 0.9f), rgba(1, 0.8f, 0.2f, 0), {-0.2, -0.2, 0.3},
                    {0.2, 0.2, 1.5}, {0, 0, 0}, 200, 400, 2, 1, 30, 0},
                   entity_id, 1.5);
}

PARTICLE_EMITTER *particles_attach_burning(int entity_id) {
    return _attach({FIRE_PART, rgba(1, 0.4f, 0.05f, 0.8f), rgba(0.8f, 0.2f, 0, 0), {-0.5, -0.5, 0.5},
                    {0.5, 0.5, 2.5}, {0, 0, 0}, 300, 500, 3, 1, 50, 0},
                   entity_id, 0.5);
}

// For emitters whose pointer the caller holds itself. Trails, chunk emitters and entity slots keep
// their own pointers, which this does not clear, so they end through their own functions.
void particles_detach_emitter(PARTICLE_EMITTER *em) {
    if (g_particles && em)
        remove_emitter(g_particles, em);
}

/* ---- entity emitters ---- */

void entity_emitter_attach(RemoteEntity *e, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms) {
    if (!e || !def || !g_particles)
        return;
    if (slot < 0 || slot >= ENTITY_EMITTER_SLOTS) {
        n_log(LOG_WARNING, "entity_emitter_attach: slot %d out of range (entity %d def '%s')", slot, e->entity_id,
              def->id);
        return;
    }
    EntityEmitter &s = e->active_emitters[slot];
    // A slot in use gives up its emitter and light first; overwritten, both would live on with
    // nothing pointing at them.
    if (s.def || s.instance)
        _empty_slot(s);
    PARTICLE_EMITTER *em = _from_def(def);
    if (!em) {
        n_log(LOG_WARNING, "entity_emitter_attach: add_emitter failed (entity %d def '%s')", e->entity_id, def->id);
    } else {
        em->attached_entity_id = e->entity_id;
        em->offset = VECTOR3D{def->offset_x, def->offset_y, def->offset_z};
        em->position = VECTOR3D{e->wx + def->offset_x, e->wy + def->offset_y, e->wz + def->offset_z};
    }
    // Filled even when the emitter is null: def is what marks a slot as used, so the light and the
    // duration still run.
    s.def = def;
    s.instance = em;
    s.slot = slot;
    // Negative means no end. elapsed_ms lets an effect be joined midway: with duration 5000 and
    // elapsed 4900 it ends after another 100 ms.
    s.duration_ms = duration_ms;
    s.elapsed_ms = elapsed_ms < 0 ? 0 : elapsed_ms;
    s.light_index = -1;
    _light_for_slot(e, s, true);
}

void entity_emitter_detach(RemoteEntity *e, int slot) {
    if (!e || slot < 0 || slot >= ENTITY_EMITTER_SLOTS)
        return;
    _empty_slot(e->active_emitters[slot]);
}

void entity_emitter_detach_all(RemoteEntity *e) {
    if (!e)
        return;
    for (int i = 0; i < ENTITY_EMITTER_SLOTS; i++)
        if (e->active_emitters[i].def || e->active_emitters[i].instance)
            _empty_slot(e->active_emitters[i]);
}

// Ages the slots of all active entities and ends those whose time is up; it also retries missing
// lights. An entity that is not active does not age. The negated comparison turns away a NaN step
// too.
void entity_emitter_tick_all(float dt_ms) {
    if (!(dt_ms > 0))
        return;
    int count = 0;
    RemoteEntity *all = entity_manager_get_all(&count);
    if (!all)
        return;
    // Whole milliseconds, cut down but at least 1: 16.7 counts as 16, and 0.4 as 1, so timed
    // effects end even at very high frame rates. The upper bound comes first because converting a
    // larger float to int is undefined.
    int step = dt_ms >= 2147483647.0f ? 2147483647 : (int)dt_ms;
    if (step < 1)
        step = 1;
    for (int i = 0; i < count; i++) {
        RemoteEntity *e = &all[i];
        if (!e->active)
            continue;
        for (int k = 0; k < ENTITY_EMITTER_SLOTS; k++) {
            EntityEmitter &s = e->active_emitters[k];
            if (!s.def)
                continue;
            if (s.light_index < 0 && s.def->light_radius > 0 && s.def->light_intensity > 0)
                _light_for_slot(e, s, false);
            if (s.duration_ms >= 0) {
                // Stops at the largest int instead of overflowing, which would turn the time
                // negative and keep the effect alive.
                s.elapsed_ms = s.elapsed_ms > 2147483647 - step ? 2147483647 : s.elapsed_ms + step;
                if (s.elapsed_ms >= s.duration_ms)
                    _empty_slot(s);
            }
        }
    }
}

/* ---- chunk emitters ---- */

void particles_instantiate_chunk_emitters(uint64_t chunk_key, const ChunkEmitter *emitters, int count, int cx,
                                          int cy) {
    if (!g_particles || !emitters)
        return;
    for (int i = 0; i < count; i++) {
        const ChunkEmitter &ce = emitters[i];
        // An empty def_id marks an entry without an emitter.
        if (!ce.def_id[0])
            continue;
        const ParticleEmitterDef *def = particle_emitter_def_get(ce.def_id);
        if (!def) {
            n_log(LOG_WARNING, "particles: unknown emitter def '%s' in chunk (%d,%d)", ce.def_id, cx, cy);
            continue;
        }
        // Tested before the emitter is made: one without an entry could not be found again when
        // its chunk goes. The rest of the chunk is skipped, as no later emitter would fit either.
        if (chunk_emitter_entry_count >= CHUNK_EMITTER_ENTRIES_MAX) {
            n_log(LOG_WARNING, "particles: max chunk emitter entries reached");
            return;
        }
        PARTICLE_EMITTER *em = _from_def(def);
        if (!em)
            return;
        /* In doubles: chunk coordinates come from the server. */
        const double x = (double)cx * CHUNK_SIZE + ce.tile_x + 0.5 + def->offset_x;
        const double y = (double)cy * CHUNK_SIZE + ce.tile_y + 0.5 + def->offset_y;
        // A tile outside the chunk keeps ground height 0 and is not looked up.
        int tile_h = 0;
        if (ce.tile_x >= 0 && ce.tile_x < CHUNK_SIZE && ce.tile_y >= 0 && ce.tile_y < CHUNK_SIZE)
            tile_h = s_height((float)((double)cx * CHUNK_SIZE + ce.tile_x), (float)((double)cy * CHUNK_SIZE + ce.tile_y));
        em->position = VECTOR3D{x, y, tile_h + ce.offset_z + def->offset_z};
        em->active = ce.active;
        // Takes the emitter out of the distance switching and the burst reclaim; it goes only with
        // its chunk or the whole system.
        em->attached_entity_id = OWNER_CHUNK;
        // A scale of 0.01 or less, such as an unset 0, counts as 1, so the shape does not shrink
        // to a point.
        const double scale = ce.scale > 0.01 ? ce.scale : 1.0;
        em->shape_h = def->shape_height * scale;
        // A circle takes shape_height for both axes and thus stays round whatever width the
        // definition holds.
        em->shape_w = (def->shape == EMITTER_SHAPE_CIRCLE ? def->shape_height : def->shape_width) * scale;
        // Degrees to radians: 90 becomes about 1.571.
        em->shape_rotation = ce.rotation * M_PI / 180.0;
        chunk_emitter_entries[chunk_emitter_entry_count++] = ChunkEmitterEntry{chunk_key, em};
        n_log(LOG_DEBUG, "particles: instantiated '%s' at (%.1f,%.1f,%.1f) for chunk (%d,%d)", def->id, x, y,
              em->position.z, cx, cy);
    }
}

void particles_remove_chunk_emitters(uint64_t chunk_key) {
    int removed = 0;
    // Runs from the end so that the entry moved into a hole has been looked at already. With keys
    // A, B, A and A removed: index 2 goes, B stays, then B moves to index 0 and the count is 1.
    for (int i = chunk_emitter_entry_count - 1; i >= 0; i--) {
        if (chunk_emitter_entries[i].chunk_key != chunk_key)
            continue;
        if (g_particles)
            remove_emitter(g_particles, chunk_emitter_entries[i].emitter);
        chunk_emitter_entries[i] = chunk_emitter_entries[--chunk_emitter_entry_count];
        removed++;
    }
    if (removed)
        n_log(LOG_DEBUG, "particles: removed %d emitters for chunk_key %" PRIu64, removed, chunk_key);
}

int particles_chunk_emitter_count(void) { return chunk_emitter_entry_count; }
