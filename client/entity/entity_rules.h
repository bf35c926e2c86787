/* Rules the entity draw applies per entity, without drawing: who sees an
 * invisible entity and how, the looping frame step, and the name a hover
 * label or menu shows. Main thread only. */
#ifndef VASKORO_CLIENT_ENTITY_RULES_H
#define VASKORO_CLIENT_ENTITY_RULES_H

#include <stddef.h>

#include "gfx/sprite.h"
#include "map_chunk.h"
#include "state/entity_manager.h"

typedef enum InvisVisibility {
    INVIS_VIS_VISIBLE = 0,
    INVIS_VIS_GHOST = 1, /* drawn translucent */
    INVIS_VIS_HIDDEN = 2
} InvisVisibility;

/* Chebyshev distance, in tiles, within which detect invisibility shows an
 * invisible entity as a ghost. */
#define INVIS_DETECT_RANGE_TILES 10.0f

/* How observer (may be NULL) sees subject (NULL: visible). This only hides
 * what the server sent; the server must not send an entity to observers
 * who may not see it. Cannot fail. */
InvisVisibility invis_visibility_for(const RemoteEntity *observer, const RemoteEntity *subject);

/* Adds tick_ms to *elapsed_ms, then steps *cur_frame (modulo nframes) while
 * the current frame's delay (from set's direction dir) is positive and
 * reached, at most nframes times; after nframes steps *elapsed_ms becomes 0.
 * Does nothing for NULL pointers, nframes < 1 or dir outside 0..7. */
void anim_advance_looping(double *elapsed_ms, double tick_ms, int *cur_frame, const AnimSet *set, int dir,
                          int nframes);

/* Writes the entity's display name into out (n bytes): a player's own name,
 * the NPC definition's name (the NPC id without one), the last part of the
 * sprite path, else "Player" or "Entity" (localised). Returns out; NULL for
 * a NULL out or n 0. */
char *resolve_entity_display_name(const RemoteEntity *e, char *out, size_t n);

/* Writes a map object's hover label into out (n bytes): "Door (locked)",
 * "Portal → <map>" when it leads to another map than current_map_id,
 * "Chest (level 5+)", ... (localised). Returns out; NULL for a NULL out or
 * n 0; a NULL object gets "Object". */
char *map_object_label(const MapObject *obj, char *out, size_t n);

#endif
