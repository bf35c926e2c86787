/* The world map: a full-screen overlay (Shift+M) showing the whole current
 * map as one isometric diamond, with the server's picture of the map (or
 * the loaded chunks' ground colours without one), the explored chunks,
 * travel markers, landmark or chunk names and the player, zoomed (1 to 16)
 * about the cursor and dragged with the mouse. It is no toolkit window: it
 * draws with primitives over the world and takes the input first while
 * open. It reads the minimap's grid of explored chunks and keeps none of
 * its own. Main thread only. */
#ifndef VASKORO_CLIENT_UI_WORLD_MAP_H
#define VASKORO_CLIENT_UI_WORLD_MAP_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include "ui/minimap.h"

/* Zoom bounds and the step of a key, a button or a wheel notch. */
#define WORLD_MAP_ZOOM_MIN 1.0f
#define WORLD_MAP_ZOOM_MAX 16.0f
#define WORLD_MAP_ZOOM_STEP 1.5f
#define WORLD_MAP_ZOOM_ACTIVE 1.001f
/* The margin around the diamond (px). */
#define WORLD_MAP_MARGIN 24.0f

typedef struct WorldMap {
    int visible;
    ALLEGRO_FONT *font;     /* not owned; NULL: no texts, glyphs or tooltip */
    const Minimap *minimap; /* not owned; NULL: nothing drawn */
    float zoom;             /* 1..16 */
    float view_wx, view_wy; /* world point at the centre of the zoomed view */
    int view_valid;
    int dragging;
    float drag_last_x, drag_last_y;
    int show_landmark_labels; /* 1 landmark labels, 0 chunk names */
    char display_map_id[64];
    /* the terrain mesh, in unzoomed screen pixels */
    ALLEGRO_VERTEX *terrain_vb;
    ALLEGRO_VERTEX_BUFFER *terrain_gpu;
    int terrain_vb_count, terrain_vb_cap;
    int terrain_dirty;
    char terrain_key_map[64];
    int terrain_key_sw, terrain_key_sh;
    int last_screen_w, last_screen_h;
} WorldMap;

/* Zeroes wm, links font and minimap, zoom from world_map_zoom clamped to
 * 1..16. NULL wm is ignored. */
void world_map_init(WorldMap *wm, ALLEGRO_FONT *font, const Minimap *minimap);

/* Opens (the mesh rebuilt, the view recentred on the player) or closes
 * (the mesh freed); either ends a drag. */
void world_map_toggle(WorldMap *wm);
/* 1 when wm is given and open. */
int world_map_is_visible(const WorldMap *wm);

/* Landmark labels (show != 0) or chunk names, and the map whose picture
 * and places are shown (NULL: none). */
void world_map_set_label_overlay(WorldMap *wm, int show, const char *map_id);

/* One event while open: 1 when used (every key, pointer and button event
 * is), 0 for others and whenever the map is closed. Escape, Shift+M and
 * the close button close it without freeing anything. */
int world_map_process_event(WorldMap *wm, const ALLEGRO_EVENT *ev);

/* Draws the open map over whatever is on the target; records the screen
 * size for the event handler. Nothing while closed, without a minimap or
 * when the screen is too small for a layout. */
void world_map_draw(WorldMap *wm, int local_eid, int screen_w, int screen_h);

/* Frees the terrain mesh. */
void world_map_destroy(WorldMap *wm);

#endif
