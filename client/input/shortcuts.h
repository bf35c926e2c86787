/* Key shortcuts: the binding of each of the 56 actions the player triggers
 * from the keyboard in the world, the built-in default of each, the test of
 * a key event against an action, rebinding with conflict detection, key
 * names for the binding window, and "config/shortcuts.cfg". Key codes and
 * modifier bits are Allegro's; only Shift, Ctrl and Alt take part in
 * matching. Main thread only. */
#ifndef VASKORO_CLIENT_SHORTCUTS_H
#define VASKORO_CLIENT_SHORTCUTS_H

#include <allegro5/allegro.h>
#include <stddef.h>

/* Where the bindings are kept, relative to the working directory. */
#define SHORTCUTS_PATH "config/shortcuts.cfg"
/* Format version written on line 2; a file of another version is stale. */
#define SHORTCUTS_FILE_VERSION 1
/* The modifier bits that count: Shift 1, Ctrl 2, Alt 4 (Allegro's values). */
#define SHORTCUT_MOD_MASK 7

typedef struct KeyBind {
    int keycode;   /* an Allegro key code; 0 = unbound */
    int modifiers; /* ALLEGRO_KEYMOD_SHIFT | _CTRL | _ALT */
} KeyBind;

typedef enum ShortcutAction {
    SC_MOVE_UP = 0,
    SC_MOVE_DOWN,
    SC_MOVE_LEFT,
    SC_MOVE_RIGHT,
    SC_MOVE_UL,
    SC_MOVE_UR,
    SC_MOVE_DL,
    SC_MOVE_DR,
    SC_JUMP,
    SC_RECENTER_CAMERA,
    SC_MELEE_ATTACK,
    SC_TOGGLE_WEAPON,
    SC_CYCLE_TARGET,
    SC_CYCLE_TARGET_BACK,
    SC_USE_HP_POTION,
    SC_USE_MANA_POTION,
    SC_CANCEL_TARGET,
    SC_HOTBAR_1,
    SC_HOTBAR_2,
    SC_HOTBAR_3,
    SC_HOTBAR_4,
    SC_HOTBAR_5,
    SC_HOTBAR_6,
    SC_HOTBAR_7,
    SC_HOTBAR_8,
    SC_HOTBAR_9,
    SC_TOGGLE_INVENTORY,
    SC_TOGGLE_STAT_DISTRIB,
    SC_TOGGLE_SPELLBOOK,
    SC_TOGGLE_SKILLBOOK,
    SC_TOGGLE_QUEST_LOG,
    SC_OPEN_CHAT,
    SC_TOGGLE_SHORTCUTS,
    SC_TOGGLE_HELP,
    SC_CLOSE_TOPMOST,
    SC_INTERACT,
    SC_ZOOM_IN,
    SC_ZOOM_OUT,
    SC_DBG_SMOOTH_HEIGHT,
    SC_DBG_TILE_PICK,
    SC_DBG_ENTITY_SPRITE,
    SC_DBG_RELOAD_SPRITES,
    SC_TOGGLE_MOD_PANEL,
    SC_TOGGLE_MINIMAP,
    SC_TOGGLE_WORLD_MAP,
    SC_TOGGLE_FRIENDS,
    SC_TOGGLE_DEBUG_OVERLAY,
    SC_TOGGLE_COMPASS,
    SC_TOGGLE_HOTBAR,
    SC_TOGGLE_STATUS_STRIP,
    SC_TOGGLE_DAY_NIGHT,
    SC_TOGGLE_PLAYER_HUD,
    SC_TOGGLE_CHAT_PANEL,
    SC_PARTY_INVITE,
    SC_PARTY_LEAVE,
    SC_TOGGLE_CRAFTING,
    SC_COUNT
} ShortcutAction;

typedef enum ShortcutGroup {
    SC_GROUP_MOVEMENT = 0,
    SC_GROUP_COMBAT,
    SC_GROUP_HOTBAR,
    SC_GROUP_UI,
    SC_GROUP_CAMERA,
    SC_GROUP_DEBUG,
    SC_GROUP_MODERATOR,
    SC_GROUP_COUNT
} ShortcutGroup;

typedef struct ShortcutManager {
    KeyBind bindings[SC_COUNT]; /* current */
    KeyBind defaults[SC_COUNT];
    int is_moderator; /* kept for the windows; the manager does not use it */
} ShortcutManager;

/* Zeroes mgr and copies every action's default into bindings and defaults.
 * NULL is ignored. */
void shortcut_manager_init(ShortcutManager *mgr);
void shortcut_manager_set_moderator(ShortcutManager *mgr, int flag);

/* 1 when ev is a key-down of the action's bound key (not 0) with the same
 * Shift/Ctrl/Alt bits; 0 otherwise, for NULL arguments or an action outside
 * 0..55. Lock keys do not matter. */
int shortcut_manager_test(const ShortcutManager *mgr, int action, const ALLEGRO_EVENT *ev);

/* Binds action to keycode with modifiers & 7: 1. 0 for an action outside
 * 0..55, or when another action has the same key and modifiers (its id goes
 * to *conflict when conflict is not NULL); nothing changes then. */
int shortcut_manager_rebind(ShortcutManager *mgr, int action, int keycode, int modifiers, int *conflict);

/* Puts every default back. */
void shortcut_manager_restore_defaults(ShortcutManager *mgr);

/* The binding as text into buf (cut to size): "Ctrl+", "Shift+", "Alt+" as
 * set, then Allegro's name of the key ("???" when there is none, the code
 * is outside Allegro's range or the keyboard driver is not installed);
 * "unbound" for key code 0; "???" for an action outside 0..55. Nothing for
 * NULL buf or size 0. */
void shortcut_manager_key_name(const ShortcutManager *mgr, int action, char *buf, size_t size);

/* The action's display name ("???" outside 0..55) and group (0 outside). */
const char *shortcut_action_name(int action);
int shortcut_action_group(int action);
/* The group's name ("???" outside 0..6). */
const char *shortcut_group_name(int group);
/* The ids of the group's actions, in id order, at most max of them into
 * out: their count; 0 for max below 1 or NULL out. */
int shortcut_group_actions(int group, int *out, int max);

/* Writes the bindings to path, whole or not at all (temporary file and
 * rename): 1, or 0 (logged) and the old file stays. */
int shortcut_manager_save(const ShortcutManager *mgr, const char *path);

/* Reads path: 1 when it was read. 0 (logged) when it cannot be opened or its
 * version is not 1, and then no binding changed. Lines naming an action
 * outside 0..55 or a key code outside Allegro's range are ignored;
 * modifiers are masked with 7. No conflict check is made. */
int shortcut_manager_load(ShortcutManager *mgr, const char *path);

#endif
