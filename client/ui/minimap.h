/* The minimap: a HUD window in the bottom-right corner that paints the
 * chunks the player has stood in since entering this map, the doors,
 * chests, stairs and portals of the loaded chunks, other entities as dots
 * and the player as a white dot, with three zoom buttons. It also owns the
 * grid of explored chunks that the world map reads. Main thread only. */
#ifndef VASKORO_CLIENT_UI_MINIMAP_H
#define VASKORO_CLIENT_UI_MINIMAP_H

#include <stdint.h>

#include "vaskoro/n_gui.h"

/* The box, its distance from the right and bottom edges, the button size. */
#define MINIMAP_SIZE 200
/* The side, in tiles, of the ground cells an explored chunk is drawn with. */
#define MINIMAP_GROUND_CELL 4
#define MINIMAP_MARGIN 212
#define MINIMAP_BTN 20
/* Grid bounds (chunks per side) and zoom bounds; each button steps by 1.5. */
#define MINIMAP_GRID_MAX 1024
#define MINIMAP_ZOOM_MIN 1.0f
#define MINIMAP_ZOOM_MAX 16.0f
#define MINIMAP_ZOOM_STEP 1.5f
/* The explored chunks are written at most this often while played
 * (seconds; leaving the map or the world writes them at once), and the
 * account's file of them is read up to this size. */
#define MINIMAP_EXPLORED_SAVE_S 30.0
#define MINIMAP_EXPLORED_FILE_MAX (4u << 20)
/* Above this zoom the picture centres on the player. */
#define MINIMAP_ZOOM_ACTIVE 1.001f
#define MINIMAP_FLAGS 0x80
#define MINIMAP_ZMODE 3

typedef struct Minimap {
    int visible;
    int grid_w, grid_h;       /* chunks, 1..1024 once set; 0 before */
    int origin_cx, origin_cy; /* chunk of the grid's first cell */
    uint8_t *explored;        /* grid_w x grid_h, row-major, 1 = explored; owned */
    N_GUI_CTX *gui;           /* not owned */
    int draw_local_eid, draw_screen_w, draw_screen_h; /* for the next paint */
    int win_id;               /* -1 none */
    float zoom;               /* 1..16 */
    int btn_zoom_in, btn_zoom_reset, btn_zoom_out; /* -1 none */
    char explored_path[256];  /* the account's file of explored chunks, "" none: nothing is kept */
    char explored_map[64];    /* the map the grid holds them for */
    int explored_dirty;       /* a chunk was explored since the last write */
    double explored_saved_at; /* seconds, of the last write */
} Minimap;

/* Zeroes mm: shown as the configuration's minimap_visible_default says,
 * no window or buttons, zoom from minimap_zoom clamped to 1..16. NULL is
 * ignored. */
void minimap_init(Minimap *mm);

/* Adds the "Minimap" window (200 x 200 at (screen_w - 212, screen_h -
 * 212), no title bar, transparent, fixed HUD band) with its painter, its
 * tooltip and the three zoom buttons; closed at once when hidden. Nothing
 * without a record or context. */
void minimap_attach_gui(Minimap *mm, N_GUI_CTX *gui, int screen_w, int screen_h);

/* The zoom clamped to 1..16 (below gives 1, above 16). */
float minimap_clamp_zoom(float z);

/* Stores the clamped zoom; when it differs from the configuration's
 * minimap_zoom, stores it there and saves config/client.json. */
void minimap_set_zoom(Minimap *mm, float z);

/* A new map: stores the origin, clamps each size to 1..1024 and gives a
 * cleared grid of that size. When the grid cannot be allocated the old
 * grid and size stay (logged). */
void minimap_set_meta(Minimap *mm, int chunk_grid_w, int chunk_grid_h, int origin_cx, int origin_cy);

/* Marks chunk (cx, cy) explored when it lies inside the grid (a bound
 * grid's new chunk becomes due to be kept); anything else, or no grid, is
 * ignored. */
void minimap_mark_explored(Minimap *mm, int cx, int cy);

/* Binds the grid, already sized for the map (minimap_set_meta), to the
 * account's map: the chunks explored there at earlier logins, kept in the
 * account's own "config/explored_<account>.json" beside its window layout,
 * are marked, and what is explored from now on is kept there
 * (minimap_save_explored). A missing file or map is nothing explored yet;
 * an unreadable or malformed file is logged and read as nothing, and is
 * replaced at the next write. An empty or suspicious account (logged), or
 * an empty map id, leaves the grid unbound: nothing is kept. */
void minimap_bind_explored(Minimap *mm, const char *account, const char *map_id);

/* Writes the bound map's explored chunks into the account's file (the
 * other maps' entries kept) when a chunk was explored since the last
 * write and force is set or MINIMAP_EXPLORED_SAVE_S have passed since it
 * (now in seconds). 1 when nothing was due or the file was written; 0
 * when it could not be (logged; the chunks stay due). */
int minimap_save_explored(Minimap *mm, double now, int force);

/* Records the local entity and the screen size for the next paint. */
void minimap_draw(Minimap *mm, int local_eid, int screen_w, int screen_h);

/* Paints the picture now, into the current target (what the window's
 * widget calls): nothing unless visible with a grid. */
void minimap_paint(const Minimap *mm);

/* Box pixel of world tile (wx, wy) under the current paint's zoom (the
 * unzoomed projection outside a paint): the grid is a diamond 200 wide and
 * 100 high at the top of the box. */
void minimap_world_to_px(const Minimap *mm, float wx, float wy, float *rx, float *ry);

/* Flips visible and the window's open bit to match. */
void minimap_toggle(Minimap *mm);
/* 1 when mm is given and shown. */
int minimap_is_visible(const Minimap *mm);

/* A display resize: a window still at its old default corner moves to the
 * new one, any other keeps its place in proportion. */
void minimap_resize(Minimap *mm, int old_w, int old_h, int new_w, int new_h);

/* Frees the grid; sizes 0, no window; the window itself goes with the GUI
 * context. */
void minimap_destroy(Minimap *mm);

#endif
