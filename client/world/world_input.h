/* In-world event handling: every input event of the world loop passes
 * through here before the ticks see it. It goes to the GUI first; what the
 * GUI leaves becomes player actions: targeting (Tab), attacking and talking
 * (F, R, left clicks), interacting (E), quick potions (V), walking and
 * picking up (left clicks on the map), labels (right clicks), the camera
 * (zoom keys, wheel, Home, middle-button drag), debug keys and screenshots
 * (F12), the Escape chain, and the social windows with the context menu
 * (Shift+right click). Each action that needs the server is one
 * client message queued on the connection; nothing is sent without one or
 * before login. Main thread only. */
#ifndef VASKORO_CLIENT_WORLD_WORLD_INPUT_H
#define VASKORO_CLIENT_WORLD_WORLD_INPUT_H

#include <allegro5/allegro.h>

#include "combat/combat_repeat.h"
#include "ui/hotbar_ui.h"
#include "input/input.h"
#include "input/shortcuts.h"
#include "ui/inventory_ui.h"
#include "ui/combat_hud_ui.h"
#include "ui/context_menu.h"
#include "ui/debug_overlay.h"
#include "ui/mod_ui.h"
#include "ui/stat_ui.h"
#include "ui/help_ui.h"
#include "ui/compass.h"
#include "ui/minimap.h"
#include "ui/world_map.h"
#include "ui/shortcut_ui.h"
#include "ui/tutorial_hud.h"
#include "ui/game_window.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_iso_engine.h"
#include "vaskoro/n_network.h"
#include "world/camera_control.h"

/* Reach, in tiles, of talking to an NPC (squared distance at most 9) and
 * of picking up an item; a map object's is the server's own
 * (object_reach.h). */
#define WORLD_TALK_RANGE 3.0f
/* How far around a walking friendly figure's drawn frame (in any of the
 * last frames, entity_hit_trail_test) a click still means him, in tiles:
 * a hand aiming at a moving figure lands about this far off. */
#define WORLD_WALKER_PICK_TILES 0.5f
#define WORLD_PICKUP_RANGE 2.0f
/* How long a right-click label stays (seconds). */
#define WORLD_LABEL_SECONDS 3.0f
/* The click position inside a tile is kept this far from its edges. */
#define WORLD_CLICK_EDGE 0.1f
/* A walk to a figure to talk to it: the word goes once the player stands
 * this much inside the talking reach by the client's view (the figure is
 * drawn a little behind where the server has it); a figure that moved on
 * is followed at most this often (s); the walk gives up after so long. */
#define WORLD_TALK_WALK_SLACK 0.5f
#define WORLD_TALK_WALK_REPATH_S 0.5
#define WORLD_TALK_WALK_GIVE_UP_S 30.0

/* Most dialog windows that hold the input at once (the game menu, its
 * settings dialogs, the disconnect window). */
#define WORLD_MODAL_WINDOWS_MAX 8

enum { CURSOR_PLAIN = 1, CURSOR_INTERACT = 2, CURSOR_ATTACK = 3 };

/* The entity under a screen point (virtual pixels), or -1. */
typedef int (*WorldHitTestFn)(float sx, float sy, const N_ISO_CAMERA *cam, void *ud);

/* Everything the handler reads and changes; owned by the loop. Pointers
 * may be NULL where said. */
typedef struct WorldInput {
    NETWORK *netw;           /* NULL: not connected */
    int disconnected;        /* the connection was lost (reconnect pending) */
    ClientInput *input;      /* entity_id: local id, -1 before login; not NULL */
    CombatRepeat *combat;    /* not NULL */
    InventoryUI *inv;        /* may be NULL: no weapons, no potions */
    N_ISO_CAMERA *cam;       /* not NULL */
    WorldCamera *wc;         /* not NULL */
    N_GUI_CTX *gui;          /* may be NULL */
    ALLEGRO_DISPLAY *display;/* F12; may be NULL */
    int render_scale;        /* mouse coordinates are divided by it (at least 1) */
    int mod_visible;         /* the moderator window is shown (wheel zoom, drag, edge scroll) */
    WorldHitTestFn hit_test; /* NULL: the drawn entities (entity_hit_test) */
    void *hit_test_ud;
    double now;              /* seconds, set by the loop before each event */
    const ShortcutManager *shortcuts; /* may be NULL: no window toggles */
    CombatHUD *hud;          /* may be NULL: its parts are not toggled */
    HotbarUI *hotbar;        /* may be NULL: no spells from the hotbar */
    StatUI *stat;            /* may be NULL: no stat window */
    struct SocialWindows *social; /* may be NULL: no chat, trade, party, friends or menu */
    struct ShopWindows *shops; /* may be NULL: no shops, chest loot or crafting */
    struct JournalWindows *journal; /* may be NULL: no quest log, spell or skill book */
    double *autocast_timer;  /* the autocast's timer and last walk time; */
    double *autocast_move_time; /* may be NULL */
    TutorialHud *tutorial;   /* the ribbon's Skip; may be NULL */
    HelpUI *help;            /* first in the window chain; may be NULL */
    ShortcutUI *shortcut_ui; /* holds the keys while shown; may be NULL */
    DebugOverlay *overlay;   /* its toggle; may be NULL */
    ModUI *mod;              /* the moderator panel; may be NULL */
    Minimap *minimap;        /* toggled by its shortcut; may be NULL */
    WorldMap *world_map;     /* opened by its shortcut, takes the input while open; may be NULL */
    Compass *compass;        /* toggled by its shortcut; may be NULL */
    int modal_open;          /* the game menu or a settings dialog shows: keys and clicks reach only
                                its windows (modal_win_ids), never the game (set by the loop); while
                                disconnected the "Server Disconnected" window holds them the same way */
    int modal_win_ids[WORLD_MODAL_WINDOWS_MAX]; /* the open dialogs' windows (set by the loop) */
    int modal_win_count;
    GameModal *note;         /* a note the player only dismisses (the death's): in front of every
                                window, Escape is its OK; may be NULL */

    /* Kept here, read by the draw tick. */
    int shift_held;          /* either shift key down (force attack) */
    int ctrl_held;           /* either control key down (Ctrl shortcuts) */
    int hovered_entity_id;   /* -1 none */
    int cursor_mode;         /* CURSOR_* */
    float mouse_x, mouse_y;  /* last pointer position, virtual pixels */
    int pointer_seen;        /* the pointer moved or clicked over the world since it last left the
                                window: until then mouse_x, mouse_y say nothing of where it is */
    float move_marker_wx, move_marker_wy;
    int move_marker_height;
    double move_marker_start;
    int move_marker_walked;  /* the player walked since the marker was set (its walk's end takes it away) */
    float move_marker_seen_x, move_marker_seen_y; /* where the draw last saw the player step, while a marker shows */
    double move_marker_seen_at;                   /* and when (a walk with no step for a while is over) */
    int talk_walk_eid;       /* the figure walked to for a word, -1 none */
    int talk_walk_tx, talk_walk_ty; /* the tile it stood on when the walk was last asked for */
    double talk_walk_at, talk_walk_since; /* when the walk was last asked for, and first */
    int exit_confirm_requested; /* Escape asked for the exit confirmation */
} WorldInput;

/* Zeroes wi with no hover, plain cursor and scale 1. NULL is ignored. */
void world_input_init(WorldInput *wi);

/* 1 while a text field (a shown, enabled text entry of any window) has the
 * keyboard focus, else 0 (also for NULL or no GUI). Then every key is text:
 * none is the world's, neither as an event (movement, hotbar, shortcuts)
 * nor as a key the logic tick finds held. */
int world_input_typing(const WorldInput *wi);

/* While the connection is lost only key down, pointer motion, button down
 * and up and timer events go on. */
int world_event_passes_while_disconnected(int event_type);

/* Handles one event: 1 when it was used (by the GUI or as an action),
 * else 0 (timers, resize and close are the loop's). Mouse events are
 * scaled down by render_scale first. */
int world_input_handle_event(WorldInput *wi, const ALLEGRO_EVENT *ev);

/* The actions, also callable directly (events already scaled). */
void world_input_key_down(WorldInput *wi, int keycode);
void world_input_key_up(WorldInput *wi, int keycode);
void world_input_mouse_axes(WorldInput *wi, float mx, float my, int dz);
void world_input_mouse_down(WorldInput *wi, int button, float mx, float my);
void world_input_mouse_up(WorldInput *wi, int button);

/* Shows the click-to-move marker at (wx, wy), height level h, from now. */
void world_input_show_marker(WorldInput *wi, float wx, float wy, int h);

/* One logic tick of a walk to a friendly figure begun by F, a click or the
 * menu's Talk (the figure out of reach): once the player stands in reach
 * the word goes (MSG_NPC_INTERACT) and the walk is over; a figure that
 * moved on is walked after again, to a tile beside it. The walk ends
 * without a word when steered (the player walks by the keys), when either
 * figure is gone or dead, offline, or after WORLD_TALK_WALK_GIVE_UP_S. Uses
 * wi->now. Nothing for NULL or without a walk. */
void world_input_talk_step(WorldInput *wi, int steered);

/* ---- context-menu actions (ui/context_menu.h reports them) ---- */

/* Carries out a chosen action while connected (nothing otherwise): examine
 * labels, attack, talk, interact with a map object (its chunk and local
 * tile by floor division, so negative tiles name the right chunk), pick up.
 * Actions of windows the client does not have are logged and dropped. */
void world_context_menu_action(WorldInput *wi, const ContextMenuResult *res);

/* Chunk and local tile of a tile coordinate, by floor division. */
void world_tile_split(int t, int *chunk, int *local);

#endif
