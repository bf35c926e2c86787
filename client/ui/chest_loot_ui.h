/* The chest loot pop-up: what an opened chest put into the bag (gold and
 * up to 16 items, each with its ground picture), a warning when the bag was
 * full and some fell to the ground, and OK. Fixed in the topmost band,
 * sized to its contents; E, Escape or Enter close it on the next event,
 * and while shown it keeps mouse clicks from the world. The loot message
 * names no chest: the place of the chest the player asked to open is
 * remembered here, and the pop-up of its loot closes once the player walks
 * off (world/shop_windows.h). A game window (game_window.h). Main thread only. */
#ifndef VASKORO_CLIENT_UI_CHEST_LOOT_UI_H
#define VASKORO_CLIENT_UI_CHEST_LOOT_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "game_window.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network_msg.h"

#define CHEST_LOOT_MAX 16
#define CHEST_LOOT_W 340
#define CHEST_LOOT_START_H 500
/* Key codes that close the pop-up besides Escape and Enter. */
#define CHEST_LOOT_KEY_E 5

typedef struct ChestLootItem {
    int item_type; /* ItemType */
    char item_id[64];
    int quantity;
} ChestLootItem;

typedef struct ChestLootUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int visible;
    int win_id;
    int gold;
    ChestLootItem items[CHEST_LOOT_MAX];
    int item_count;
    int inv_was_full;
    int pending_close;
    /* the chest whose open was asked last (tile), taken by the next loot
     * shown; the shown loot's chest, when known */
    int asked, asked_tx, asked_ty;
    int at_known, at_tx, at_ty;
} ChestLootUI;

/* Zeroes the record, win_id -1. NULL: logged at debug level. */
void chest_loot_ui_init(ChestLootUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
/* The player asked to open the chest on world tile (tx, ty): the next loot
 * shown is that chest's. Cannot fail; NULL does nothing. */
void chest_loot_ui_asked_at(ChestLootUI *ui, int tx, int ty);
/* Shows what a chest gave: gold, the first 16 of count items, the full
 * flag; replaces a pop-up already shown. The chest asked for last (if any)
 * becomes the shown loot's, and is asked for no more. NULL items count as
 * none. */
void chest_loot_ui_show(ChestLootUI *ui, int gold, const ChestLootItem *items, int count, int inv_was_full);
/* 211 (after its type): gold, count, then type, id and quantity per item;
 * entries without an id are skipped, the first 16 kept. The bag (may be
 * NULL) was full when every slot it may fill is occupied. Logs and shows
 * the pop-up. 1 when read; 0 for a NULL record or message. */
int chest_loot_ui_handle_msg(ChestLootUI *ui, NETW_MSG *msg, const Inventory *bag);
/* What the last chest gave in one line for the chat, "Chest: 13 gold, Red
 * Potion x2" ("Chest: empty" for nothing), cut to size bytes on a whole
 * character. 0 for a NULL record or buffer. */
int chest_loot_ui_summary(const ChestLootUI *ui, char *out, int size);
/* 1 when every one of the bag's first capacity slots is occupied. */
int chest_loot_bag_full(const Inventory *bag);
/* While shown: a key-down is consumed (E, Escape or Enter ask to close);
 * another event first carries out an asked close and is consumed;
 * otherwise mouse presses and releases are consumed. 1 when consumed. */
int chest_loot_ui_process_event(ChestLootUI *ui, const ALLEGRO_EVENT *ev);
int chest_loot_ui_is_visible(const ChestLootUI *ui);
void chest_loot_ui_resize(ChestLootUI *ui, int w, int h);
void chest_loot_ui_draw(ChestLootUI *ui);
/* 1 while shown with the tile of the chest it came from in *tx, *ty; 0
 * when hidden or that chest is unknown (*tx, *ty untouched). */
int chest_loot_ui_chest_at(const ChestLootUI *ui, int *tx, int *ty);
/* Hides the pop-up now (nothing to send: the loot is in the bag already).
 * Cannot fail; NULL or hidden does nothing. */
void chest_loot_ui_close(ChestLootUI *ui);
/* Closes the window and zeroes the record. */
void chest_loot_ui_destroy(ChestLootUI *ui);

#endif
