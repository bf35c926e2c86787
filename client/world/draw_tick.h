/* One frame of the in-world view: display positions, the camera (zoom,
 * follow, clamp), the chunk pump and prefetch around the player, the
 * depth-sorted object list, the world pass with projectiles and the
 * click-to-move marker over it, the cursor badge, the HUD and windows, and
 * the world-ready gate over everything, then the flip. Drawing that other
 * parts of the client own (the map, entities, particles, spell effects)
 * comes in through hooks so each lands on its own. Main thread only; the
 * object list and the entity records are fixed arrays reused every frame. */
#ifndef VASKORO_CLIENT_WORLD_DRAW_TICK_H
#define VASKORO_CLIENT_WORLD_DRAW_TICK_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "entity/entity_collect.h"
#include "net/server_dispatch.h"
#include "ui/chat_ui.h"
#include "ui/quest_ui.h"
#include "ui/combat_hud_ui.h"
#include "ui/compass.h"
#include "ui/minimap.h"
#include "ui/world_map.h"
#include "ui/trade_ui.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_iso_draw.h"
#include "vaskoro/n_network.h"
#include "world/camera_control.h"
#include "world/world_input.h"

/* Entries of the object list, and how many of them ground items may take. */
#define DRAW_OBJECTS_MAX 64832
#define DRAW_GROUND_ITEMS_MAX 256
/* Spell animations appended to the object list. */
#define DRAW_SPELL_FX_HALF_W 16.0f
/* The click-to-move marker goes off within this distance (tiles). */
#define DRAW_MARKER_REACH 0.5f
/* Seconds a marker waits for its walk to be seen begun. */
#define DRAW_MARKER_WALK_WAIT_S 2.0
/* A step of the figure is a move of at least DRAW_MARKER_STEP tiles; a
 * figure that made none for DRAW_MARKER_STALL_S seconds walks no more,
 * whatever its pose. */
#define DRAW_MARKER_STEP 0.05f
#define DRAW_MARKER_STALL_S 0.75
/* A projectile stays this long (seconds) past its flight time, then ends. */
#define DRAW_PROJECTILE_LINGER 2.0f
/* Flight time of a projectile without a usable speed or distance. */
#define DRAW_PROJECTILE_MIN_FLIGHT 0.05f

/* Fills objects with at most room entries; returns how many. */
typedef int (*DrawObjectsFn)(N_ISO_OBJECT *objects, int room, void *ud);
/* Draws the visible chunks with the object list at camera and the
 * priority chunk (cx, cy). */
typedef void (*DrawMapFn)(const N_ISO_CAMERA *cam, int cx, int cy, int w, int h, N_ISO_OBJECT *objects, int count);
/* Over the world at the snapped camera offset, zoom and half tile. */
typedef void (*DrawOverlayFn)(float cam_x, float cam_y, float zoom, float half_w, float half_h);
typedef void (*DrawPlainFn)(void *ud);
/* An arrow in flight moved: its trail follows (id, position, direction). */
typedef void (*DrawTrailFn)(int projectile_id, float x, float y, float z, float dx, float dy, int anchor);

/* The parts of the frame other modules provide; any may be NULL. */
typedef struct DrawTickHooks {
    DrawObjectsFn entities;   /* the entity collection, first in the list */
    DrawObjectsFn particles;  /* after the ground items, into the space left */
    DrawObjectsFn spell_fx;   /* last, while the array has room */
    DrawMapFn map;            /* the world itself, inside the world pass */
    DrawOverlayFn overlay;    /* over the world, inside the pass (particle overlay) */
    DrawTrailFn arrow_trail;
    DrawPlainFn windows;      /* game windows drawn before the GUI */
    DrawPlainFn over_gui;     /* drawn over the GUI (the tutorial ribbon's pointer) */
    DrawPlainFn last;         /* the frame's last drawing, over the world-ready gate (debug overlay) */
    void *ud;
} DrawTickHooks;

/* What the frame reads; owned by the loop. */
typedef struct DrawTick {
    ALLEGRO_DISPLAY *display; /* NULL: nothing is flipped */
    ALLEGRO_FONT *font;       /* HUD font; may be NULL */
    N_GUI_CTX *gui;           /* may be NULL */
    CombatHUD *hud;           /* may be NULL */
    HotbarUI *hotbar;         /* may be NULL */
    InventoryUI *inv;         /* its drag label; may be NULL */
    ChatUI *chat;             /* per-frame sizes before the windows; may be NULL */
    TradeUI *trade;           /* may be NULL */
    Minimap *minimap;         /* fed the explored chunks; may be NULL */
    WorldMap *world_map;      /* drawn over the HUD while open; may be NULL */
    Compass *compass;         /* told the player's map and place; may be NULL */
    int is_moderator;         /* sees every map's landmark labels */
    QuestUI *quest;           /* the tracker and reward pop-up, first; may be NULL */
    N_ISO_CAMERA *cam;        /* not NULL */
    WorldCamera *wc;          /* not NULL */
    WorldInput *wi;           /* pointer, marker, cursor; may be NULL */
    NETWORK *netw;            /* prefetch; may be NULL */
    int screen_w, screen_h;   /* virtual size */
    int local_id;             /* -1 before login */
    int local_moving;         /* the local player walks by prediction */
    int auto_attack_active;
    int exit_dialog_showing;  /* the gate's label is not drawn over it */
    DrawTickHooks hooks;
    /* The entity collection's input (entity_collect_set_input): the loop
     * fills the default sets and the PvP check; each frame fills the rest. */
    EntityCollectInput collect;
    /* kept between frames */
    int prio_cx, prio_cy, prio_valid;
    int music_ltx, music_lty; /* the local tile whose music was last asked for; -1 none */
} DrawTick;

/* Zeroes dt, with no priority chunk yet. NULL is ignored. */
void draw_tick_init(DrawTick *dt);

/* One frame at now (seconds) lasting frame_dt: every step in order, then
 * the flip. Cannot fail; a part that cannot draw is skipped. */
void draw_tick_run(DrawTick *dt, double now, float frame_dt);

/* ---- steps, callable on their own ---- */

/* The camera of one frame: zoom easing about the pointer (mouse in
 * virtual pixels; the screen's middle before the pointer was seen over the
 * world), edge scroll for a moderator once the pointer was seen and while
 * it has not left the window, follow of the local player, then the clamp
 * to the current map. */
void draw_camera_step(DrawTick *dt, float frame_dt);

/* The priority chunk of a world position, raised to the map's origin. */
void draw_priority_chunk(float wx, float wy, int *cx, int *cy);

/* Builds the frame's object list: entities, at most 256 ground items,
 * particles, spell animations, stopping at cap. Returns the count; the
 * counts of each part go to parts[4] when not NULL. */
int draw_build_object_list(const DrawTickHooks *hooks, N_ISO_OBJECT *objects, int cap, int parts[4]);

/* One frame of a projectile: its end follows a living target (0.75 above
 * its feet) and the flight time grows to the new distance / speed; a
 * projectile without a positive speed takes 0.05 s, as does one whose
 * distance is below 0.01. Writes the position (with its arc) and returns
 * 1, or 0 once it has outlived its flight by 2 s (made inactive). */
int draw_projectile_step(ClientProjectile *p, float frame_dt, float *x, float *y, float *z);

/* The map music of the local tile: when the player's tile within the
 * priority chunk (cx, cy), each coordinate clamped to 0..31, differs from
 * the last one, the renderer's music of that tile is crossfaded to. */
void draw_music_step(DrawTick *dt, float wx, float wy, int cx, int cy);

/* The marker goes off once the local player at (wx, wy) is within half a
 * tile of it: returns the new move_marker_active. */
int draw_marker_check(int has_local, float wx, float wy, float marker_wx, float marker_wy);
/* The same with the walk's end: the server's path may stop short of the
 * clicked point (the tile's middle, a blocked way), so the marker also goes
 * once the player, having walked since it was set (*walked, kept by the
 * caller and raised here while walking), stands; and when no walk came
 * within DRAW_MARKER_WALK_WAIT_S of its setting (age, seconds: a walk
 * refused, or over between two frames), so it never lies on the ground for
 * minutes. Returns the new move_marker_active. */
int draw_marker_still_on(int has_local, float wx, float wy, int walking, float marker_wx, float marker_wy,
                         int *walked, double age);
/* Whether the figure at (wx, wy) walks, for the marker, at time now
 * (seconds): it made a step from (*seen_x, *seen_y), which then become
 * its spot and *seen_at now; or it shows the walking pose (walk_pose) and
 * made a step within DRAW_MARKER_STALL_S. A walk the server ended short
 * (a pick-up from range, a stop beside another player) can leave the pose
 * on, or the figure trembling on the spot, with no step more: that walk is
 * over. Returns 1 walking, 0 not; NULL outputs: 0. */
int draw_marker_walking(float wx, float wy, int walk_pose, float *seen_x, float *seen_y, double *seen_at, double now);

/* The combat HUD's world-to-screen for this frame's snapped camera. */
void draw_hud_projection(float wx, float wy, float wz, float half_w, float half_h, float zoom, float *sx,
                         float *sy);

#endif
