/* The moderator panel: five windows built once and hidden — "Moderation"
 * (connected players with a filter, sanctions with duration and reason),
 * the chat-log viewer, the spawn browser, the self tools and the player
 * editor. Buttons only store one pending action; mod_ui_process carries it
 * out once per frame while the panel shows, so requests leave outside the
 * toolkit's event processing. The server decides every action on its own
 * flag for the account: is_moderator here only spares a plain player an
 * empty panel. Main thread only. */
#ifndef VASKORO_CLIENT_UI_MOD_UI_H
#define VASKORO_CLIENT_UI_MOD_UI_H

#include <time.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define MOD_UI_MAX_PLAYERS 1024
#define MOD_UI_MAX_SPAWNS 2048
#define MOD_UI_MAX_INV 100
#define MOD_UI_NAME_MAX 33     /* 32 bytes and the terminator */
#define MOD_UI_MAP_ID_MAX 64
#define MOD_UI_SPAWN_ID_MAX 160
#define MOD_UI_LABEL_MAX 224
#define MOD_UI_ITEM_ID_MAX 64
/* A chat-log page, and the duration presets (seconds) with the default. */
#define MOD_UI_LOG_PAGE 50
#define MOD_UI_DEFAULT_DURATION 300
#define MOD_UI_FAST_TRAVEL_MIN 1.0f
#define MOD_UI_FAST_TRAVEL_MAX 20.0f
#define MOD_UI_FAST_TRAVEL_START 4.0f
/* The flags a player list may carry after its rows. */
#define MOD_UI_LISTED_OFFLINE 1
#define MOD_UI_LISTED_BANNED 2

/* Pending actions (0 none). */
enum {
    MOD_ACT_NONE = 0,
    MOD_ACT_REFRESH = 1,
    MOD_ACT_MUTE = 2,
    MOD_ACT_KICK = 3,
    MOD_ACT_BAN = 4,
    MOD_ACT_UNBAN = 5,
    MOD_ACT_TELEPORT = 6,
    MOD_ACT_LOG_TOGGLE = 7,
    MOD_ACT_LOG_PREV = 8,
    MOD_ACT_LOG_NEXT = 9,
    MOD_ACT_LOG_RELOAD = 10,
    MOD_ACT_SPAWNS_TOGGLE = 13,
    MOD_ACT_SPAWN_GO = 14,
    MOD_ACT_SPAWN_REFRESH = 15,
    MOD_ACT_SELF_TOGGLE = 16,
    MOD_ACT_INVINCIBLE = 17,
    MOD_ACT_INVIS_ENEMIES = 18,
    MOD_ACT_INVIS_PLAYERS = 19,
    MOD_ACT_FAST_TRAVEL = 20,
    MOD_ACT_FAST_TRAVEL_MULT = 21,
    MOD_ACT_REGEN_MAP_VIEWS = 22,
    MOD_ACT_EDIT_TOGGLE = 23,
    MOD_ACT_EDIT_REFRESH = 24,
    MOD_ACT_EDIT_APPLY = 25,
    MOD_ACT_GIVE = 26,
    MOD_ACT_REMOVE_SLOT = 27,
    MOD_ACT_CLEAR_INV = 28
};

typedef struct ModPlayer {
    char name[MOD_UI_NAME_MAX];
    char map_id[MOD_UI_MAP_ID_MAX];
    int cx, cy;
    int is_muted, is_mod;
    int is_offline, is_banned; /* from the flags after the rows (0 when a server sends none) */
} ModPlayer;

typedef struct ModSpawn {
    char id[MOD_UI_SPAWN_ID_MAX];
    char label[MOD_UI_LABEL_MAX];
    char map_id[MOD_UI_MAP_ID_MAX];
    int cx, cy, tile_x, tile_y, kind;
} ModSpawn;

typedef struct ModInvSlot {
    int slot, type;
    char item_id[MOD_UI_ITEM_ID_MAX];
    int count;
} ModInvSlot;

typedef struct ModUI {
    N_GUI_CTX *gui; /* not owned */
    int is_moderator;
    int visible;
    /* main window */
    int win_mod, lst_players, btn_refresh, btn_mute, btn_kick, btn_ban, btn_unban, btn_teleport, lbl_status;
    int txt_duration, txt_reason, txt_player_filter;
    int player_filter_view[MOD_UI_MAX_PLAYERS];
    int player_filter_view_count;
    int player_filter_hash;
    /* chat-log viewer */
    int win_log, lst_log_lines, txt_date, btn_log_open, btn_log_prev, btn_log_next, btn_log_refresh;
    int log_offset, log_total, log_visible;
    /* players */
    ModPlayer players[MOD_UI_MAX_PLAYERS];
    int player_count;
    int needs_rebuild;
    /* spawn browser */
    int win_spawns, btn_open_spawns, lst_spawns, txt_spawn_filter, btn_spawn_go, btn_spawn_refresh;
    int spawn_visible, spawn_needs_rebuild;
    ModSpawn spawns[MOD_UI_MAX_SPAWNS];
    int spawn_count, spawn_paging_in_progress;
    int filter_view[MOD_UI_MAX_SPAWNS];
    int filter_view_count;
    int spawn_filter_hash;
    /* self tools */
    int win_self_tools, btn_open_self_tools, self_tools_visible, self_tools_needs_rebuild;
    int chk_invincible, chk_invis_enemies, chk_invis_players, chk_fast_travel, sld_fast_travel_mult;
    int lbl_fast_travel_value, btn_regen_map_views, lbl_self_tools_status;
    int invincible_manual, invincible_last_sent, invis_enemies_sent, invis_players_sent, fast_travel_sent;
    float fast_travel_mult_cached;
    /* player editor */
    int win_edit_player, btn_open_edit_player, edit_visible, edit_needs_rebuild, lbl_edit_target;
    int txt_edit_level, txt_edit_xp, txt_edit_dist, txt_edit_gold;
    int txt_edit_str, txt_edit_dex, txt_edit_con, txt_edit_intel, txt_edit_wis, txt_edit_cha;
    int btn_edit_refresh, btn_edit_apply, lst_edit_inventory, btn_edit_remove_slot, btn_edit_clear_inv;
    int cmb_give_item_type, cmb_give_item_id, txt_give_item_qty, btn_give_item, give_items_dirty;
    int lbl_edit_status;
    char edit_target[MOD_UI_NAME_MAX];
    int edit_loaded; /* a 317 for edit_target filled the fields: Apply may send */
    int edit_reread; /* the editor asked (opening, Refresh): the next 317 fills every field */
    int edit_shown[10]; /* the values the fields were last filled with */
    int answer_label; /* the status label the next 280 shows in (the window that asked), -1 none */
    ModInvSlot edit_inv[MOD_UI_MAX_INV];
    int edit_inv_count;
} ModUI;

/* Zeroes ui (ids -1, fast travel x4, no pending action) and builds the
 * five windows closed. Without a context nothing is built. */
void mod_ui_init(ModUI *ui, N_GUI_CTX *gui);
/* 0 for a non-moderator (nothing opens). Otherwise flips visible: showing
 * opens "Moderation" and rebuilds the list, hiding closes all five windows.
 * Returns the new visible state. */
int mod_ui_toggle(ModUI *ui);
/* Hides the panel and closes its five windows: after a saved layout was
 * applied, which may hold them open from the last session. */
void mod_ui_hide(ModUI *ui);
/* Escape's step: the open tool or log window in front closes, or, with
 * none open, the whole panel, so that one press closes one window.
 * 1 when something closed; 0 while the panel is hidden. */
int mod_ui_escape(ModUI *ui);
/* Sends 282 (nothing without a connection). Mute, Kick, Ban and Unban send
 * it too, right after their request, so the list shows what they did. */
void mod_ui_request_player_list(ModUI *ui, NETWORK *server);
/* Once per frame: a marked give list is refilled (even while hidden); then,
 * while shown and connected, the pending action is taken and carried out. */
void mod_ui_process(ModUI *ui, NETWORK *server);
/* While shown: a changed filter text rebuilds the player or spawn rows. */
void mod_ui_draw(ModUI *ui);
/* While the moderator's invincibility is on: a 4-pixel frame along the
 * edges of the w x h screen and "GOD MODE" at its top right (font may be
 * NULL: the frame alone). Nothing otherwise. */
void mod_ui_draw_god_mode(const ModUI *ui, ALLEGRO_FONT *font, int w, int h);
/* 272, 279, 280, 307, 317: read whole (counts bounded, stopping at the
 * first missing field), 1; any other type: 0, nothing read. A 272 keeps the
 * selection on the player selected before it, wherever its row now is. A
 * 280 shows in
 * the status line of the window whose request it answers; a 317 the editor
 * did not ask for (the server's values after a change) leaves the fields
 * being typed in as they are. */
int mod_ui_handle_message(ModUI *ui, int type, NETW_MSG *msg);
/* Closes the five windows, ids -1, visible flags cleared. */
void mod_ui_destroy(ModUI *ui);

/* The local date of the chat-log viewer's default: NULL restores the
 * system clock (tests install their own). */
typedef time_t (*ModUiClockFn)(void);
void mod_ui_set_clock(ModUiClockFn fn);

/* ---- between the panel's files ---- */

/* Sends a request (game_window_send_ex) whose answer, a 280, shows in the
 * status label `label`: the line of the window that asked, since the tool
 * windows lie over "Moderation". TRUE when queued. */
int mod_ui_send(ModUI *ui, int label, NETWORK *server, int type, const int *ints, int nints, const double *dbls,
                int ndbls, const char *const *strs, int nstrs);
/* Stores the next action (the buttons' callbacks). */
void mod_ui_set_pending(int action);
int mod_ui_pending(void);
/* Sets a label's text (nothing for id -1). */
void mod_ui_status(ModUI *ui, int label_id, const char *text);
/* The tool windows (mod_ui_tools.cpp): built, carried out, handled. */
void mod_ui_build_tools(ModUI *ui);
int mod_ui_tools_action(ModUI *ui, NETWORK *server, int action);
void mod_ui_refill_give_items(ModUI *ui);
void mod_ui_rebuild_spawns(ModUI *ui);
void mod_ui_handle_spawn_list(ModUI *ui, NETW_MSG *msg);
void mod_ui_handle_edit_data(ModUI *ui, NETW_MSG *msg);
/* The name of the player behind the selected row, or NULL. */
const char *mod_ui_selected_player(const ModUI *ui);

#endif
