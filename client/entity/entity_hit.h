/* Picking an entity by its opaque pixels: while the world is drawn, each
 * entity's body frame records where it landed; between frames the hover and
 * click handling asks which entity's sprite is opaque under the mouse. The
 * records point at cached frame bitmaps, so every sprite-cache clear empties
 * the table before those bitmaps go. Main thread only. */
#ifndef VASKORO_CLIENT_ENTITY_HIT_H
#define VASKORO_CLIENT_ENTITY_HIT_H

#include <allegro5/allegro.h>

/* Records kept per frame; later entities are drawn but cannot be picked. */
#define ENTITY_HIT_MAX 256
/* A pixel counts as opaque above this alpha. */
#define ENTITY_HIT_ALPHA_MIN 0.1f

typedef struct EntityHitData {
    int entity_id, entity_type;
    float anchor_x, anchor_y, zoom;
    ALLEGRO_BITMAP *bmp; /* the body frame's bitmap, owned by a sprite cache */
    int hot_x, hot_y, draw_x, draw_y;
} EntityHitData;

/* Frames, and friendly figures a frame, whose drawn places are remembered
 * for a click that arrives after the figure walked on. */
#define ENTITY_HIT_TRAIL_FRAMES 30
#define ENTITY_HIT_TRAIL_FIGURES 32

/* Empties the table: at the start of each frame's entity collection and
 * from every sprite-cache clear. Cannot fail. */
void entity_hit_reset(void);

/* Appends a record while fewer than ENTITY_HIT_MAX exist and bmp is not
 * NULL: 1; else 0 (the entity stays unpickable this frame). */
int entity_hit_record(const EntityHitData *rec);

/* Records held now, for tests and the debug overlay. */
int entity_hit_count(void);
/* Where entity_id's body frame was drawn this frame (its first record): 1
 * and the screen rectangle (NULL outputs skipped), 0 when it has none. */
int entity_hit_figure_rect(int entity_id, float *x, float *y, float *w, float *h);

/* The id of the first-drawn entity whose body sprite has a pixel of alpha
 * above 0.1 under screen point (sx, sy), skipping local_entity_id; -1 for
 * none. *out_is_npc (when not NULL) is set to whether that entity is a
 * friendly NPC (type 2). The camera arguments are accepted for the callers'
 * sake: the records already hold screen positions. */
int entity_hit_test(float sx, float sy, int local_entity_id, float cam_x, float cam_y, float zoom, int *out_is_npc);

/* The friendly figure (type 2) whose body frame, grown by grow_x and
 * grow_y pixels, held screen point (sx, sy) in the newest of the last
 * ENTITY_HIT_TRAIL_FRAMES frames that had one (the nearest centre within
 * a frame), among those accept (NULL: all) takes; -1 for none. Where a
 * person aimed is where the figure was drawn a moment before the click
 * came. Cannot fail. */
int entity_hit_trail_test(float sx, float sy, float grow_x, float grow_y, int (*accept)(int entity_id));

#endif
