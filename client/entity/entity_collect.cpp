/* The per-frame entity collection and the whole frame's object array. */
#include "entity/entity_collect.h"
#include "entity/night_glow.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "entity/entity_hit.h"
#include "entity/entity_rules.h"
#include "entity/entity_sprite_cache.h"
#include "lighting.h"
#include "combat/pvp_client.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "combat/target.h"

namespace {

constexpr double k_dead_visible_s = 2.0;
constexpr double k_bubble_life_s = 15.0, k_bubble_fade_s = 2.0;
constexpr double k_ring_period_s = 1.5;
/* Height above the ground beyond which an entity counts as airborne. */
constexpr float k_airborne = 0.05f;
/* A figure's part behind a wall or a raised block: clearly a figure there
 * (at 0.35 it read as a faint ghost, a foe behind the wall unseen), yet
 * lighter than one in the open, so the wall still reads as in front. */
constexpr float k_occluded_alpha = 0.6f;
/* Pixels per height unit of a sprite's hot spot, and the least height. */
constexpr float k_px_per_height = 34.0f, k_min_sprite_h = 0.3f;
constexpr float k_no_frame_sprite_h = 2.0f, k_no_frame_half_w = 16.0f;

EntityDrawData g_draw[MAX_ENTITIES];
int g_draw_count = 0;
EntityQuestMarkerFn g_quest_hook = nullptr;
const EntityCollectInput *g_input = nullptr;
/* The kind each slot's frame counts in, so a change of kind starts at
 * frame 0 (a death must play from its first frame). */
struct SlotAnim {
    int entity_id = -1;
    int kind = -1;
} g_slot_anim[MAX_ENTITIES];

bool has_frames(const AnimSet *s, int dir) { return s && s->num_frames[dir] > 0; }

/* Kinds tried, in order, for each wanted kind: a creature without an
 * attack or stop animation keeps walking on the spot; a death without its
 * own frames stands still. */
constexpr int k_kind_order[ENTITY_ANIM_KINDS][3] = {
    {ENTITY_ANIM_WALK, -1, -1},
    {ENTITY_ANIM_STOP, ENTITY_ANIM_WALK, -1},
    {ENTITY_ANIM_ATTACK, ENTITY_ANIM_WALK, -1},
    {ENTITY_ANIM_DEATH, ENTITY_ANIM_STOP, ENTITY_ANIM_WALK},
};

/* The layer's own set of the kind or of a fallback kind, else the layer's
 * default set of the kind, else none (the layer is not drawn). */
const AnimSet *pick_set(const AnimSet *const own[ENTITY_ANIM_KINDS], const AnimSet *const def[ENTITY_ANIM_KINDS],
                        int kind, int dir) {
    if (own)
        for (int k : k_kind_order[kind])
            if (k >= 0 && has_frames(own[k], dir)) return own[k];
    if (def && has_frames(def[kind], dir)) return def[kind];
    return nullptr;
}

/* An overlay (weapon, clothing) on a body lying in its death pose: only
 * death frames lie with it (its own, else its layer's default); a standing
 * sword or cap would float in the air where the figure stood. */
const AnimSet *pick_lying(const AnimSet *const own[ENTITY_ANIM_KINDS], const AnimSet *const def[ENTITY_ANIM_KINDS],
                          int dir) {
    if (own && has_frames(own[ENTITY_ANIM_DEATH], dir)) return own[ENTITY_ANIM_DEATH];
    if (def && has_frames(def[ENTITY_ANIM_DEATH], dir)) return def[ENTITY_ANIM_DEATH];
    return nullptr;
}

/* Whether set is the body's death pose (its own or the default's). */
bool is_death_set(const AnimSet *set, const AnimSet *const own[ENTITY_ANIM_KINDS],
                  const AnimSet *const def[ENTITY_ANIM_KINDS]) {
    return set && ((own && set == own[ENTITY_ANIM_DEATH]) || (def && set == def[ENTITY_ANIM_DEATH]));
}

template <typename Cached> void sets_of(const Cached *c, const AnimSet *out[ENTITY_ANIM_KINDS]) {
    out[ENTITY_ANIM_WALK] = &c->walk;
    out[ENTITY_ANIM_STOP] = &c->stop;
    out[ENTITY_ANIM_ATTACK] = &c->attack;
    out[ENTITY_ANIM_DEATH] = &c->death;
}

int anim_kind(const RemoteEntity *e, const EntityCollectInput *in) {
    if (e->is_dead) return ENTITY_ANIM_DEATH;
    if (e->anim_state == 2) return ENTITY_ANIM_ATTACK;
    if (e->anim_state == 1 || (e->entity_id == in->local_id && in->local_moving)) return ENTITY_ANIM_WALK;
    return ENTITY_ANIM_STOP;
}

bool uses_player_body(const RemoteEntity *e) {
    return e->entity_type == 0 || !e->sprite_path[0] || strncmp(e->sprite_path, "players/", 8) == 0;
}

/* Steps the slot's frame: looping, or once through and held for a death. */
void step_frame(RemoteEntity *e, int slot, int kind, const AnimSet *body, int dir, double tick_ms, bool airborne) {
    SlotAnim &sa = g_slot_anim[slot];
    if (sa.entity_id != e->entity_id || sa.kind != kind) {
        sa.entity_id = e->entity_id;
        sa.kind = kind;
        e->cur_frame = 0;
        e->frame_elapsed_ms = 0.0;
    }
    const int n = body ? std::min(body->num_frames[dir], SPRITE_MAX_FRAMES) : 0;
    if (n < 1) return;
    if (airborne) {
        e->cur_frame = 0;
        return;
    }
    if (kind != ENTITY_ANIM_DEATH) {
        anim_advance_looping(&e->frame_elapsed_ms, tick_ms, &e->cur_frame, body, dir, n);
        return;
    }
    if (e->cur_frame >= n - 1) {
        e->cur_frame = n - 1;
        return;
    }
    if (e->cur_frame < 0) e->cur_frame = 0;
    /* Keeps to the strip's own time, frames skipped when draws come slowly
     * (as the looping strips do): the corpse shows for a short while only,
     * and a slow machine must still see the creature fall to its last frame
     * before it goes. */
    e->frame_elapsed_ms += tick_ms;
    while (e->cur_frame < n - 1) {
        const int delay = body->frames[dir][e->cur_frame].delay_ms;
        if (delay <= 0 || e->frame_elapsed_ms < delay) break;
        e->frame_elapsed_ms -= delay;
        e->cur_frame++;
    }
}

void hover_colour(const RemoteEntity *e, const EntityCollectInput *in, EntityDrawData *d) {
    d->hover_r = d->hover_g = d->hover_b = 1.0f;
    if (e->entity_id != in->hovered_id || in->hovered_id < 0 || e->is_dead) return;
    switch (e->entity_type) {
    case 2: d->hover_r = 0.55f, d->hover_g = 1.0f, d->hover_b = 0.55f; break;
    case 1: d->hover_r = 1.0f, d->hover_g = 0.45f, d->hover_b = 0.45f; break;
    case 0: {
        int (*check)(int, int) = in->pvp_check ? in->pvp_check : pvp_client_check;
        if (check(in->local_id, e->entity_id) == PVP_DENY_NONE)
            d->hover_r = 1.0f, d->hover_g = 0.45f, d->hover_b = 0.45f;
        else
            d->hover_r = d->hover_g = d->hover_b = 0.55f;
        break;
    }
    default: break;
    }
}

} // namespace

void entity_collect_set_quest_marker_hook(EntityQuestMarkerFn fn) { g_quest_hook = fn; }

const EntityDrawData *entity_collect_draw_data(int *out_count) {
    if (out_count) *out_count = g_draw_count;
    return g_draw;
}

int entity_collect_objects(const EntityCollectInput *in, N_ISO_OBJECT *objects, int room) {
    entity_hit_reset();
    g_draw_count = 0;
    if (!in || !objects || room < 1) return 0;
    int count = 0;
    RemoteEntity *all = entity_manager_get_all(&count);
    const RemoteEntity *local = entity_manager_get(in->local_id);
    const int target = target_get();
    const bool smooth = map_renderer_smooth_height_enabled() != 0;
    float amb_r = 1.0f, amb_g = 1.0f, amb_b = 1.0f;
    lighting_get_ambient(&amb_r, &amb_g, &amb_b);
    const float ambient[3] = {amb_r, amb_g, amb_b};
    /* creatures stand in a patch of light at night: a wolf's dark coat
     * on the night's dark ground was a few dark pixels */
    const float night = night_glow_strength(ambient);
    const float pulse = 1.0f + 0.1f * static_cast<float>(sin(2.0 * M_PI * in->now / k_ring_period_s));

    int n = 0;
    for (int i = 0; i < count && i < MAX_ENTITIES && n < room; i++) {
        RemoteEntity *e = &all[i];
        if (!e->active) continue;
        /* a body goes a while after its death, once a frame has shown it
         * fallen: frames seconds apart on a loaded machine would otherwise
         * let it go before the player saw it fall */
        if (e->is_dead && e->death_start > 0.0 && in->now - e->death_start > k_dead_visible_s && e->death_fall_shown)
            continue;
        const InvisVisibility vis = invis_visibility_for(local, e);
        if (vis == INVIS_VIS_HIDDEN) {
            if (e->entity_id == target) target_clear();
            continue;
        }
        const int dir = (((e->direction + 1) % DIR_COUNT) + DIR_COUNT) % DIR_COUNT;
        /* The player walk set is every body's last resort: without it for
         * this direction nothing sound can be drawn. */
        if (!has_frames(in->defaults.player[ENTITY_ANIM_WALK], dir)) continue;

        const int kind = anim_kind(e, in);
        const AnimSet *own_body[ENTITY_ANIM_KINDS];
        const AnimSet *const *body_sets = in->defaults.player;
        if (!uses_player_body(e)) {
            if (const CachedEntitySprite *c = entity_sprite_get(e->sprite_path)) {
                sets_of(c, own_body);
                body_sets = own_body;
            }
        }
        EntityDrawData *d = &g_draw[n];
        memset(d, 0, sizeof *d);
        d->body_set = pick_set(body_sets, in->defaults.player, kind, dir);
        /* a body without a death pose stands still, its gear with it */
        const bool lying = kind == ENTITY_ANIM_DEATH && is_death_set(d->body_set, body_sets, in->defaults.player);
        const char *weapon = e->active_weapon_ranged ? e->equipped_ranged : e->equipped_melee;
        const AnimSet *own[ENTITY_ANIM_KINDS];
        if (const CachedWeaponSprite *w = weapon[0] ? weapon_sprite_get(weapon) : nullptr) {
            sets_of(w, own);
            d->weapon_set = lying ? pick_lying(own, in->defaults.weapon, dir)
                                  : pick_set(own, in->defaults.weapon, kind, dir);
        }
        for (int s = 0; s < ENTITY_CLOTHES_SLOTS; s++) {
            if (!e->equipped_clothes[s][0]) continue;
            if (const CachedClothesSprite *c = clothes_sprite_get(e->equipped_clothes[s], e->player_type)) {
                sets_of(c, own);
                d->clothes_set[s] = lying ? pick_lying(own, in->defaults.clothes, dir)
                                          : pick_set(own, in->defaults.clothes, kind, dir);
            }
        }

        const float ground = static_cast<float>(map_renderer_get_height_at(e->wx, e->wy));
        const bool airborne = e->wz - ground > k_airborne;
        step_frame(e, i, kind, d->body_set, dir, in->tick_ms, airborne);
        const int nframes = d->body_set ? std::min(d->body_set->num_frames[dir], SPRITE_MAX_FRAMES) : 0;
        d->anim_dir = dir;
        d->frame = nframes > 0 ? ((e->cur_frame % nframes) + nframes) % nframes : 0;
        if (kind == ENTITY_ANIM_DEATH && (nframes < 1 || airborne || e->cur_frame >= nframes - 1))
            e->death_fall_shown = 1; /* fallen, or with no fall to show */

        if (e->bubble_text[0]) {
            const double age = in->now - e->bubble_start;
            if (age >= k_bubble_life_s) {
                e->bubble_text[0] = '\0';
            } else {
                memcpy(d->bubble_text, e->bubble_text, sizeof d->bubble_text);
                d->bubble_text[sizeof d->bubble_text - 1] = '\0';
                d->bubble_alpha = age <= k_bubble_life_s - k_bubble_fade_s
                                      ? 1.0f
                                      : static_cast<float>((k_bubble_life_s - age) * 0.5);
            }
        }
        d->font = in->font;
        if (e->entity_id == target && target >= 0) {
            d->is_targeted = 1;
            d->ring_pulse = pulse;
            d->ring_color = e->entity_type == 1 ? al_map_rgba(255, 100, 30, 200) : al_map_rgba(100, 255, 80, 200);
        }
        d->debug_sprite = in->debug_sprites;
        d->is_npc_or_enemy = e->entity_type == 1 || e->entity_type == 2;
        d->entity_id = e->entity_id;
        d->entity_type = e->entity_type;
        d->quest_marker = (e->entity_type == 2 && e->npc_id[0] && g_quest_hook) ? g_quest_hook(e->npc_id) : 0;
        float lr = 0.0f, lg = 0.0f, lb = 0.0f;
        lighting_compute_at(e->wx, e->wy, e->wz, &lr, &lg, &lb);
        const float light[3] = {std::min(1.0f, amb_r + lr), std::min(1.0f, amb_g + lg), std::min(1.0f, amb_b + lb)};
        float tint[3];
        entity_figure_tint(light, tint);
        d->tint_r = tint[0];
        d->tint_g = tint[1];
        d->tint_b = tint[2];
        hover_colour(e, in, d);
        d->ghost_alpha = vis == INVIS_VIS_GHOST ? 0.25f : 1.0f;
        d->night_glow = e->entity_type == 1 ? night : 0.0f;

        N_ISO_OBJECT &o = objects[n];
        memset(&o, 0, sizeof o);
        o.fx = e->wx;
        o.fy = e->wy;
        o.fz = e->wz;
        /* A flying or jumping creature keeps its height; everything else
         * stands on the smoothed surface. */
        if (smooth && !(e->entity_type != 0 && airborne)) o.fz = map_renderer_get_smooth_surface_height(e->wx, e->wy);
        o.occluded_alpha = k_occluded_alpha;
        const Sprite *f = nframes > 0 ? &d->body_set->frames[dir][d->frame] : nullptr;
        o.sprite_h = f ? std::max(k_min_sprite_h, static_cast<float>(f->hot_y) / k_px_per_height) : k_no_frame_sprite_h;
        o.sprite_half_w = f && f->bmp ? static_cast<float>(al_get_bitmap_width(f->bmp)) / 2.0f : k_no_frame_half_w;
        o.occlude_clip_y = 1e9f;
        o.draw = entity_draw_callback;
        o.user_data = d;
        n++;
    }
    g_draw_count = n;
    return n;
}

void entity_figure_tint(const float light[3], float out[3]) {
    const float luma = 0.2126f * light[0] + 0.7152f * light[1] + 0.0722f * light[2];
    if (luma >= ENTITY_FIGURE_MIN_LUMA) {
        for (int i = 0; i < 3; i++) out[i] = light[i];
        return;
    }
    if (!(luma > 0.0f)) {
        for (int i = 0; i < 3; i++) out[i] = ENTITY_FIGURE_MIN_LUMA;
        return;
    }
    const float lift = ENTITY_FIGURE_MIN_LUMA / luma;
    for (int i = 0; i < 3; i++) out[i] = std::min(1.0f, light[i] * lift);
}

void entity_collect_set_input(const EntityCollectInput *in) { g_input = in; }

int entity_collect_hook(N_ISO_OBJECT *objects, int room, void *ud) {
    (void)ud;
    return entity_collect_objects(g_input, objects, room);
}
