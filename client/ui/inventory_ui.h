/* The inventory and character window ("Character & Inventory"): the
 * character sheet (level, experience, ten equipment rows, health and mana,
 * the six stats with their "+" while points are free, attack and defence)
 * beside the bag as a scrolling five-column grid with the selected item's
 * details and actions (drop, equip or use, put on the hotbar; unequip for
 * a worn item picked). The window is never larger than the screen: on a
 * low screen the sheet packs tighter and the bag shows fewer rows, so the
 * actions stay in view; where even that is not enough the wheel over the
 * sheet scrolls the window, over the bag the bag. Items move
 * between bag and equipment by drag and drop or right-click; a pop-up asks
 * how many of a stack to drop. It keeps the player's inventory and equipment
 * as the server last sent them, which the actions and other windows read.
 * A game window (ui/game_window.h): callbacks only mark pending fields,
 * inventory_ui_submit sends, every change rebuilds. The record is plain
 * data the actions read without the GUI; the window lives in
 * client/ui/inventory_window*.cpp. Main thread only. */
#ifndef VASKORO_CLIENT_INVENTORY_UI_H
#define VASKORO_CLIENT_INVENTORY_UI_H

#include "combat_stats.h"
#include "ui/game_window.h"
#include "ui/hotbar_ui.h"
#include "inventory.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define INV_UI_VISIBLE_CELLS 25 /* 5 columns x 5 rows */
#define INV_UI_COLUMNS 5
#define INV_UI_ROWS 5     /* bag rows shown where the screen has the room */
#define INV_UI_MIN_ROWS 2 /* and on a screen too low for them, at least */
#define INV_UI_EQUIP_ROWS 10 /* 0 melee, 1 ranged, 2..8 clothes slots 0..6, 9 quiver */
#define INV_UI_CLOTHES_SLOTS 7
#define INV_UI_NAME_BYTES 32 /* a name line in a cell, with its NUL */
#define INV_UI_DROP_TEXT_CHARS 10
/* A press becomes a drag once the pointer is more than this far away (px). */
#define INV_UI_DRAG_DISTANCE 6.0f

typedef enum DragSource { DRAG_NONE = 0, DRAG_FROM_INVENTORY = 1, DRAG_FROM_EQUIPMENT = 2 } DragSource;

/* What a display index of the bag grid shows. */
typedef enum InvCellKind { INV_CELL_NONE = 0, INV_CELL_ITEM, INV_CELL_EMPTY, INV_CELL_LOCKED } InvCellKind;

/* Takes a bag click (inventory slot) while another window wants it: non-zero
 * means it took the click and the bag does not select the item. */
typedef int (*InventoryClickFilter)(int slot, void *user);

typedef struct InventoryUI {
    N_GUI_CTX *gui;          /* not owned */
    ALLEGRO_FONT *font;      /* not owned */
    int screen_w, screen_h;
    int visible;
    int just_opened;         /* set each time the window is shown, cleared by the loop */
    int win_id;              /* -1 while not built */
    int lbl_title;           /* kept at -1 */
    int grid_btn[INV_UI_VISIBLE_CELLS], grid_img[INV_UI_VISIBLE_CELLS], grid_lbl[INV_UI_VISIBLE_CELLS];
    int scrollbar_id;
    int scroll_offset;       /* first visible bag row */
    int bag_rows;            /* bag rows shown (INV_UI_MIN_ROWS..INV_UI_ROWS): what the screen's height leaves */
    int action_lbl_name, action_img_icon, action_lbl_info, action_btn_drop, action_btn_equip, action_btn_use,
        action_lbl_hotbar;
    int btn_assign[HOTBAR_SLOTS];
    HotbarUI *hotbar_ref;    /* not owned; NULL: no hotbar row */
    int btn_equip[INV_UI_EQUIP_ROWS], img_equip[INV_UI_EQUIP_ROWS];
    int stat_btn_ids[6];
    int btn_rebirth, btn_unequip;
    int row_to_slot[INVENTORY_SLOTS]; /* display index -> inventory slot, -1 a cell emptied while open */
    int display_count;       /* occupied slots */
    int display_len;         /* display indexes laid out: the items and the cells emptied among them */
    Inventory inventory;     /* the server's, as last synced */
    int selected_slot;       /* inventory slot, -1 none */
    char equipped_melee[64], equipped_ranged[64]; /* "" = none */
    int active_weapon_ranged;
    char equipped_arrow[64];
    char equipped_clothes[INV_UI_CLOTHES_SLOTS][64]; /* by ClothesSlot */
    int hp, hp_max, mana, mana_max, gold, level, xp, xp_next, dist_points;
    BaseStats base_stats, bonus_stats;
    int rebirth_count;
    BaseStats rebirth_bonus;
    int selected_equip;      /* equipment row 0..9, -1 none */
    int pending_drop, pending_drop_count;
    int pending_equip, pending_equip_clothes;
    int pending_unequip_clothes; /* clothes slot, -1 none */
    int pending_use_potion, pending_use_scroll, pending_equip_arrow, pending_unequip_weapon, pending_unequip_arrow;
    int pending_unequip_clothes_left; /* clothes slot from the equipment panel, -1 none */
    int pending_stat_assign; /* stat index, -1 none */
    int pending_rebirth;
    int needs_rebuild;
    int drop_dialog_visible, drop_dialog_slot, drop_dialog_max, drop_dialog_amount;
    int drop_dialog_win_id, drop_dialog_slider_id, drop_dialog_text_id, drop_dialog_lbl_id;
    DragSource drag_source;
    int drag_slot;           /* inventory slot or equipment row */
    int drag_active;
    float drag_start_x, drag_start_y, drag_x, drag_y;
    /* The bag cell a left press landed on (-1 none): its icon and name lie
     * over its button and take the toolkit's press, so the window itself
     * turns press and release on one cell into the cell's click. */
    int press_cell;
    int asset_generation;    /* of the last build: icons that arrive since show on the next pass */
    char player_type[64];    /* chooses the clothes icon set */
    InventoryClickFilter click_filter;
    void *click_filter_user;
    const struct Skillbook *skills_ref; /* not owned: the learned skills; NULL none */
    int lbl_status;
    char status[GAME_WINDOW_STATUS_MAX]; /* the last answer, on the gold line */
    /* The bag alone, without the character sheet, at (bag_only_x, the
     * screen's middle): beside the trade window, whose offer a click on
     * a stack fills, so both are seen at once. */
    int bag_only;
    float bag_only_x;
} InventoryUI;

/* ---- life cycle ---- */

/* Zeroes the record (selections, pending slots and widget ids -1, level 1,
 * an empty inventory of capacity 20) and builds the window, which stays
 * closed. A NULL record is logged. */
void inventory_ui_init(InventoryUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h);
void inventory_ui_set_player_type(InventoryUI *ui, const char *type);
void inventory_ui_set_click_filter(InventoryUI *ui, InventoryClickFilter filter, void *user);
void inventory_ui_set_hotbar_ref(InventoryUI *ui, HotbarUI *hotbar);
/* The learned skills whose passive ones count in the stat rows' totals (by
 * combat_stats_character_totals, the rule the server derives the pools and
 * checks requirements with); NULL
 * counts none. The rows are rebuilt with the stats that follow a learned
 * skill. */
void inventory_ui_set_skills_ref(InventoryUI *ui, const struct Skillbook *skills);
/* Showing marks just_opened and rebuilds; hiding closes the pop-up and the
 * window and drops any drag. */
void inventory_ui_toggle(InventoryUI *ui);
/* Stores the size; a shown window is rebuilt. */
void inventory_ui_resize(InventoryUI *ui, int w, int h);
/* The window's width while it shows the bag alone (at the configured font
 * size); 0 for NULL. */
float inventory_ui_bag_only_width(const InventoryUI *ui);
/* on: the window shows the bag alone with its left edge at x (kept inside
 * the screen); off: the whole sheet again, centred. A shown window is
 * built anew at once; a hidden one when it is shown. Cannot fail. */
void inventory_ui_set_bag_only(InventoryUI *ui, int on, float x);
/* Closes the pop-up and the window and zeroes the record. */
void inventory_ui_destroy(InventoryUI *ui);

/* ---- input, requests, replies ---- */

/* The window's own input while shown (the pop-up's Escape, the scrollbar,
 * the wheel over the bag, drags, right-clicks), then a marked rebuild.
 * 1 when it consumed the event. */
int inventory_ui_process_event(InventoryUI *ui, const ALLEGRO_EVENT *ev);
/* Sends what the callbacks left pending, in the table's order (drop, weapon,
 * arrows, clothes, potion, scroll, stat point, rebirth); a request needing
 * the selected slot waits while none is selected, and one whose slot holds
 * another item type is dropped unsent. */
void inventory_ui_submit(InventoryUI *ui, NETWORK *netw);
/* Applies 97, 99, 101, 103, 106, 109, 111 or 125 (msg positioned after its
 * type): 1 when the type is one of them, else 0. */
int inventory_ui_handle_message(InventoryUI *ui, int type, NETW_MSG *msg);
/* The drag label over everything, while a drag is active. */
void inventory_ui_draw(InventoryUI *ui);

/* ---- the character values (each marks a shown window for rebuild) ---- */

/* Ignored when all four are unchanged. */
void inventory_ui_update_combat(InventoryUI *ui, int hp, int hp_max, int mana, int mana_max);
/* Ignored when unchanged. */
void inventory_ui_update_gold(InventoryUI *ui, int gold);
/* NULL stat blocks leave their stats unchanged. */
void inventory_ui_update_stats(InventoryUI *ui, int level, int xp, int xp_next, int dist_points, const BaseStats *base,
                               const BaseStats *bonus, int rebirth_count, const BaseStats *rebirth_bonus);
void inventory_ui_update_xp(InventoryUI *ui, int xp, int xp_next, int level, int dist_points);
/* MSG_STAT_ASSIGN_ACK: on success for stat 0..5 the free points become
 * `remaining` and the stat's bonus new_value - base - rebirth bonus. */
void inventory_ui_handle_stat_assign_ack(InventoryUI *ui, int success, int stat_index, int new_value, int remaining);
/* MSG_ENTITY_EQUIPMENT for the local player: the equipped weapons, which
 * one is in use and the arrow ("" for NULL). */
void inventory_ui_set_equipment(InventoryUI *ui, const char *melee, const char *ranged, int ranged_active,
                                const char *arrow);

/* ---- what the window shows (for the window and tests) ---- */

/* The grid's cell count and rows (at least the occupied slots and the
 * capacity, with up to five locked cells past it, at most 100). */
void inventory_ui_grid_size(const InventoryUI *ui, int *cells, int *rows);
/* What display index i shows. */
InvCellKind inventory_ui_cell_kind(const InventoryUI *ui, int i);
/* Lays the bag out from the inventory into row_to_slot, display_count and
 * display_len. A hidden window compacts the occupied slots in slot order;
 * a shown one keeps every item where the player sees it: a slot that
 * emptied leaves its cell empty (-1), so the next click there selects
 * nothing, and a slot newly filled takes the first such cell, else the
 * end. Cannot fail. */
void inventory_ui_index(InventoryUI *ui);
/* The name of the item in a slot: its definition's display name, "Gold"
 * for money, the type's name for an unknown type. */
void inventory_ui_item_name(const InvSlot *slot, char *buf, int size);
/* The same for an item a server message names by an unchecked type and id:
 * a type outside the item kinds shows the id itself (it never becomes an
 * ItemType). NULL id reads as "". */
void inventory_ui_item_name_of(int type, const char *item_id, char *buf, int size);
/* The kind of the item whose definition holds item_id (weapon, clothes,
 * potion, scroll or arrow, looked up in that order), for a list that names
 * its items by id alone; ITEM_NONE when none does or for NULL. */
int inventory_ui_item_type_of_id(const char *item_id);
/* The same with a count, as the bag names a stack: "Red Potion x2", the
 * name alone for a count below 2. */
void inventory_ui_item_count_name(int type, const char *item_id, int count, char *buf, int size);
/* A name in a cell of `width` pixels: one line when it fits (or no font),
 * else two, the first ending at the last blank before the width (else at
 * the longest prefix that fits), the second cut with "." when it does not
 * fit either. Each line is cut to 31 bytes. Returns the line count. */
int inventory_ui_name_lines(ALLEGRO_FONT *font, const char *name, float width, char line1[INV_UI_NAME_BYTES],
                            char line2[INV_UI_NAME_BYTES]);
/* A name on the one line of a cell too small for two: whole when it fits
 * (or no font), else cut with "." as a second line is. Returns 1. */
int inventory_ui_name_line(ALLEGRO_FONT *font, const char *name, float width, char line[INV_UI_NAME_BYTES]);
/* A stat row's tooltip: what the stat does, then its total taken apart:
 * rolled, spent points ("D" on the row), rebirths ("R") and passive
 * skills. "" for a stat outside 0..5. */
void inventory_ui_stat_tip(const InventoryUI *ui, int stat, char *buf, int size);
/* The texts of the left panel. */
void inventory_ui_level_text(const InventoryUI *ui, char *buf, int size);
void inventory_ui_xp_text(const InventoryUI *ui, char *buf, int size);
void inventory_ui_equip_row_text(const InventoryUI *ui, int row, char *buf, int size);
/* The details of the selected item (256 bytes); "" without a definition. */
void inventory_ui_item_info(const InvSlot *slot, char *buf, int size);
/* The icon path of an item in the bag ("" for none), clothes under the
 * record's player type. */
void inventory_ui_icon_path(const InventoryUI *ui, int type, const char *id, char *buf, int size);
/* The hotbar slot type an item type goes on, HOTBAR_EMPTY for none. */
int inventory_ui_hotbar_type(int item_type);
/* The drop pop-up's amount from its text field: a decimal number clamped
 * to 1..max (anything else, and overflow, gives 1 or max). */
int inventory_ui_parse_amount(const char *text, int max);

#endif
