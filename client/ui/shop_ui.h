/* The NPC shop window: the merchant's goods with their prices on the left,
 * the player's bag with what the merchant pays on the right. Opened by the
 * server's offer (160) only; Buy and Sell take the count typed into the
 * Count field, else 1, 5 (Shift) or 10 (Ctrl) of a good or a bag slot
 * (weapons and clothes are bought one at a time, a sale takes at most the
 * slot's stack), and Close or Escape leaves. Money has no row of its own:
 * the gold line above the lists shows it, and it is not for sale. The server decides every deal and sends the bag
 * separately; the window only shows and asks. A game window
 * (game_window.h). Main thread only. */
#ifndef VASKORO_CLIENT_UI_SHOP_UI_H
#define VASKORO_CLIENT_UI_SHOP_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "game_window.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define SHOP_ITEMS_MAX 32
#define SHOP_W 680
#define SHOP_H 460
/* The Count field takes at most two digits: a purchase is at most 99. */
#define SHOP_COUNT_DIGITS 2
/* Sales sent and not yet answered: a further Sell waits, pending, for the
 * oldest answer (a hand on a slow link may get ahead of the server). */
#define SHOP_SALES_ASKED 8

typedef struct ShopDisplayItem {
    int item_type; /* ItemType */
    char item_id[64];
    int price;
    int stock; /* as sent, not shown */
} ShopDisplayItem;

typedef struct ShopUI {
    GAME_WINDOW_HEAD;
    int lbl_gold, lbl_sell_rate, list_shop, list_inv, btn_buy, btn_sell, btn_close, txt_count;
    int inv_slot_map[INVENTORY_SLOTS]; /* bag row -> inventory slot */
    int inv_slot_count;
    int npc_eid;
    int buy_rate_pct;
    int item_count;
    ShopDisplayItem items[SHOP_ITEMS_MAX];
    int selected_shop_item, selected_inv_slot; /* -1 none; the latter a bag slot */
    int saved_scroll_shop, saved_scroll_inv;
    const Inventory *player_inv; /* the inventory window's; not owned */
    int pending_buy, pending_buy_qty, pending_sell, pending_sell_qty; /* -1 / 0 / -1 / 0 when none */
    int asked_buy, asked_buy_qty; /* the purchase sent and not yet answered: -1 / 0 */
    char bought[GAME_WINDOW_STATUS_MAX]; /* the last purchase granted, for the chat; "" once taken */
    /* what each sale sent and not yet answered offers ("NAME xQTY"), oldest
     * first: the server answers them in order, and every answer names its own */
    char asked_sell[SHOP_SALES_ASKED][96];
    int asked_sells;
    char sold[GAME_WINDOW_STATUS_MAX];   /* the last sale granted, for the chat; "" once taken */
    char count_text[SHOP_COUNT_DIGITS + 1]; /* the Count field's text, kept across rebuilds */
    int pending_close;
    int lbl_status;
    char status[GAME_WINDOW_STATUS_MAX]; /* the last answer, or why Sell is grey */
} ShopUI;

/* The modifier keys Buy reads at the moment of the click: Ctrl and Shift
 * (either side). Tests install their own; NULL restores the keyboard's. */
typedef void (*ShopModifiersFn)(int *ctrl, int *shift);
void shop_ui_set_modifiers_fn(ShopModifiersFn fn);

/* Zeroes the record; selections, pending buy and sell and the list ids -1.
 * NULL: nothing. */
void shop_ui_init(ShopUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
/* The bag the right list shows (may be NULL: no rows, gold 0). */
void shop_ui_set_inventory(ShopUI *ui, const Inventory *inv);
/* 160 (after its type): merchant, rate, count (kept within 32), then per
 * good type, id, price, stock. Shows the window without selections or a
 * status and rebuilds it. 1 when read; 0 for a NULL record or message.
 * Selecting the gold row of the bag says in the status line why Sell stays
 * grey; a buy or sell sent clears the status line for its answer. */
int shop_ui_handle_open(ShopUI *ui, NETW_MSG *msg);
/* 162 [success] + [reason]: a failure shows the reason (translated) or
 * "Can't buy that" over the player; a success of the purchase sent leaves
 * "Bought NAME for N gold" (NAME xQTY for several) in `bought` for the
 * chat. Marks the window. */
int shop_ui_handle_buy_ack(ShopUI *ui, NETW_MSG *msg);
/* 164 [success, gold] + [reason]: a failure shows the reason (translated)
 * or "Can't sell that" over the player; a success of the sale sent leaves
 * "Sold NAME for N gold" (NAME xQTY for several) in `sold` for the chat.
 * Each answer takes the oldest sale asked. The bag selection stays while
 * its slot holds something to sell, so Sell sells again; marks the window. */
int shop_ui_handle_sell_ack(ShopUI *ui, NETW_MSG *msg);
/* While shown: every key-down is consumed (Escape asks to close); other
 * events rebuild a marked window. 1 when consumed; 0 while hidden. */
int shop_ui_process_event(ShopUI *ui, const ALLEGRO_EVENT *ev);
/* Sends what the window asked for, in the order buy (161: merchant, good,
 * quantity), sell (163: merchant, slot, quantity), close (the
 * close hides the window, forgets the merchant and both selections).
 * Nothing without a connection. */
void shop_ui_submit(ShopUI *ui, NETWORK *server);
/* Asks to close, as the Close button does. */
void shop_ui_close(ShopUI *ui);
int shop_ui_is_visible(const ShopUI *ui);
/* The row texts, as the lists show them (buf of size bytes); an empty
 * slot's text is "" (money, which has no row, reads "Gold  N"). */
void shop_ui_goods_row(const ShopUI *ui, int index, char *buf, size_t size);
void shop_ui_bag_row(const ShopUI *ui, int slot, char *buf, size_t size);
void shop_ui_resize(ShopUI *ui, int w, int h);
void shop_ui_draw(ShopUI *ui);
/* Closes the window and zeroes the record. */
void shop_ui_destroy(ShopUI *ui);

#endif
