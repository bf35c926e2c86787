/* client/entity/ turns the replicated entity table into figures on the
 * map: sprite sets, rules per entity, the per-frame collection and draw,
 * picking by pixels, and what is drawn among them (ground items, particle
 * effects, spell effects). This collection is where each frame enters it.
 *
 * The draw tick's per-frame collection of the entities drawn among the
 * map's tiles: one EntityDrawData and N_ISO_OBJECT per entity the local
 * player may see (sets and frame chosen, animation stepped, light, hover,
 * target ring, chat bubble, quest marker), first in the frame's object list
 * (the draw tick appends ground items, particles and spell effects). It
 * also empties the entity hit table for the frame about to be drawn. Main
 * thread, once per drawn frame, before the map is drawn. */
#ifndef VASKORO_CLIENT_ENTITY_COLLECT_H
#define VASKORO_CLIENT_ENTITY_COLLECT_H

#include <allegro5/allegro_font.h>

#include "entity/entity_draw.h"
#include "gfx/sprite.h"
#include "vaskoro/n_iso_draw.h"

/* Animation kinds, in the order the sprite caches keep them. */
typedef enum EntityAnimKind {
    ENTITY_ANIM_WALK = 0,
    ENTITY_ANIM_STOP = 1,
    ENTITY_ANIM_ATTACK = 2,
    ENTITY_ANIM_DEATH = 3,
    ENTITY_ANIM_KINDS = 4
} EntityAnimKind;

/* The frame code's default sets by kind (not owned; NULL where none). A
 * layer takes its own set of the wanted kind, else its own set of a
 * fallback kind (stop and attack: walk; death: stop, then walk), else the
 * default of its layer for the wanted kind; with none of these having
 * frames for the direction, the layer is not drawn this frame. Players'
 * bodies have the player sets as their own. On a body lying in its death
 * pose the weapon and clothing layers show only with death frames (their
 * own, else their layer's default): standing gear would float over it. */
typedef struct EntityDefaultSets {
    const AnimSet *player[ENTITY_ANIM_KINDS];  /* player body; also the body of an NPC without sprites */
    const AnimSet *clothes[ENTITY_ANIM_KINDS]; /* clothing layers */
    const AnimSet *weapon[ENTITY_ANIM_KINDS];  /* the weapon layer */
} EntityDefaultSets;

/* What the frame gives the collection. */
typedef struct EntityCollectInput {
    double now;     /* seconds, the clock of bubble_start and death_start */
    double tick_ms; /* the draw period: the animation step */
    int local_id;   /* the local player's entity id, -1 none */
    int local_moving; /* the local player walks by prediction */
    int hovered_id; /* the entity under the mouse, -1 none */
    int debug_sprites; /* the entity-sprite debug overlay switch */
    ALLEGRO_FONT *font; /* bubble, marker and debug texts; NULL draws none */
    EntityDefaultSets defaults;
    /* Whether the local player may attack a player: 0 yes, else the
     * refusal reason. NULL uses pvp_client_check. */
    int (*pvp_check)(int attacker_id, int target_id);
} EntityCollectInput;

/* Quest state an NPC shows over its head (1 a quest to give, 2 one to turn
 * in, else 0), by NPC id. Until one is set every NPC shows none. */
typedef int (*EntityQuestMarkerFn)(const char *npc_id);
/* Installs (NULL removes) the quest marker hook. Cannot fail. */
void entity_collect_set_quest_marker_hook(EntityQuestMarkerFn fn);

/* Empties the hit table, then appends one object per drawable entity of the
 * entity manager to objects while room remains (at most 512) and returns
 * how many. Skipped: entities dead for more than 2 s, those
 * invis_visibility_for hides from the local player (the target is dropped
 * when it is one), and all while the player walk set has no frames for the
 * strip direction. Steps each drawn entity's animation frame and clears a
 * bubble text 15 s old. The draw data lives until the next call. */
int entity_collect_objects(const EntityCollectInput *in, N_ISO_OBJECT *objects, int room);

/* The least brightness (Rec. 709 luma of the tint) a figure is drawn
 * with. The night's ambient (0.1375, 0.1375, 0.2475) left figures dark
 * shapes on dark ground for half of each day: the ground keeps the day's
 * curve, and a figure is lifted to this, keeping the night's blue. */
#define ENTITY_FIGURE_MIN_LUMA 0.45f

/* The tint of a figure under light (ambient plus point lights, each channel
 * 0..1): light itself while its luma is at least ENTITY_FIGURE_MIN_LUMA,
 * else light scaled up to that luma (each channel capped at 1; no light at
 * all becomes a grey of that luma). Cannot fail. */
void entity_figure_tint(const float light[3], float out[3]);

/* The draw tick's entity hook (DrawTickHooks.entities): the collection
 * with the input last given to entity_collect_set_input (ud unused); 0
 * objects, and an empty hit table, before one is given. */
int entity_collect_hook(N_ISO_OBJECT *objects, int room, void *ud);
/* The frame code's input for the hook, kept by pointer (not copied): the
 * caller owns it and updates now, tick_ms, hovered_id, ... before each
 * frame. NULL removes it. */
void entity_collect_set_input(const EntityCollectInput *in);

/* This frame's draw data and its count, for the debug overlay and tests. */
const EntityDrawData *entity_collect_draw_data(int *out_count);

#endif
