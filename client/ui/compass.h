/* The quest compass: a round, north-up HUD window at the right edge with
 * one arrow per quest target on the player's map, in the colour the server
 * chose for its quest. An arrow shrinks as the player closes in, fades when
 * the target is far, and goes once the player is within the target's
 * radius, when the ring turns green. The server replaces the targets whole
 * (MSG_QUEST_TARGET_SYNC). Main thread only. */
#ifndef VASKORO_CLIENT_UI_COMPASS_H
#define VASKORO_CLIENT_UI_COMPASS_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "vaskoro/n_gui.h"
#include "vaskoro/n_network_msg.h"

#define COMPASS_TARGETS_MAX 16
#define COMPASS_PALETTE_SIZE 8
/* The window's least size, its gap from the right edge. */
#define COMPASS_MIN_SIZE 32
#define COMPASS_RIGHT_GAP 12
#define COMPASS_FLAGS 0x80
#define COMPASS_ZMODE 3
/* Arrow length as a share of the radius: near the target, and from the
 * shrink start outward; alpha beyond the maximum distance. */
#define COMPASS_ARROW_NEAR 0.2f
#define COMPASS_ARROW_FAR 0.45f
#define COMPASS_FAR_ALPHA 0.6f

typedef struct CompassTarget {
    char quest_id[64];
    char stage_id[64];
    char map_id[64];
    int wx, wy;    /* world tile */
    int radius;    /* tiles; <= 0: the configured hide radius */
    int color_idx; /* 0..7; others draw in colour 0 */
} CompassTarget;

typedef struct Compass {
    int visible;
    int screen_w, screen_h;
    ALLEGRO_FONT *font; /* not owned; NULL: no "N" */
    CompassTarget targets[COMPASS_TARGETS_MAX];
    int target_count;
    char local_map[64];
    float local_wx, local_wy;
    N_GUI_CTX *gui; /* not owned */
    int win_id;     /* -1 none */
} Compass;

/* Zeroes c; shown as compass_visible says; no window. NULL is ignored. */
void compass_init(Compass *c, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Adds the "Quest Compass" window (max(32, D) square at (screen_w - D -
 * 12, (screen_h - D) / 2), D the configured diameter; no title bar,
 * transparent, fixed HUD band) drawn by its content callback. The window is
 * open only while the compass is shown and has targets (here and after a
 * sync or a toggle). Nothing without a record or context. */
void compass_attach_gui(Compass *c, N_GUI_CTX *gui, int screen_w, int screen_h);
/* The player's map (NULL keeps the old one) and position. */
void compass_set_local(Compass *c, const char *map_id, float wx, float wy);
/* MSG_QUEST_TARGET_SYNC after its type: replaces every target. A negative
 * count gives none; more than 16 are capped (warning). Cannot fail. */
void compass_handle_target_sync(Compass *c, NETW_MSG *msg);
/* Shows or hides the compass (the window opens when there are targets). */
void compass_toggle(Compass *c);
int compass_is_visible(const Compass *c);
void compass_resize(Compass *c, int old_w, int old_h, int new_w, int new_h);
/* Zeroes the record; the window goes with the GUI context. */
void compass_destroy(Compass *c);

/* Draws the compass now at its window (or default place): nothing while
 * hidden or without targets. */
void compass_paint(const Compass *c);

/* ---- its rules, for tests ---- */
/* Tiles within which the target counts as reached: the quest's own
 * radius, by the rule the stand-in counts the stage with (quest_log.h). */
int compass_arrive_radius(const CompassTarget *t);
/* 1 when the player (compass_set_local) has reached t: on its map, and
 * the tile stood on within its radius of its tile, as the stage counts it.
 * 0 for NULL. */
int compass_target_reached(const Compass *c, const CompassTarget *t);
/* The shrink start and maximum distance after their corrections (S at
 * least H + 1, M at least S + 1). */
void compass_distances(int *shrink_start, int *max_distance);
/* Arrow length in pixels for a target dist tiles away with arrive radius
 * r on a ring of radius R; *alpha gets its fade factor. */
float compass_arrow_length(float dist, float r, float ring_r, float *alpha);
/* Palette colour of idx (0 outside 0..7). */
ALLEGRO_COLOR compass_palette(int idx);

/* What the dispatch calls for MSG_QUEST_TARGET_SYNC: compass_handle_target_sync
 * on the record bound here (NULL unbinds). */
void compass_bind(Compass *c);

#endif
