/* The trade window: two players swap items and gold through a handshake
 * the server referees. A request shows the other player an invitation for
 * 30 s (Accept or Decline); then both see their own offer (up to 8 items
 * and gold, filled by clicking stacks in the bag while the window is
 * open), the other's offer, and Lock, Confirm and Cancel. Any change to an
 * offer unlocks both sides; both must lock before either confirms; the
 * trade happens when both confirm. A game window (game_window.h) with two
 * GUI windows: the invitation pop-up and the trade window. Accepting and
 * confirming travel as the message type alone. Main thread only. */
#ifndef VASKORO_CLIENT_UI_TRADE_UI_H
#define VASKORO_CLIENT_UI_TRADE_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "msg_types.h" /* the cancel reasons */
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define TRADE_SLOTS 8
#define TRADE_INVITE_SECONDS 30.0
#define TRADE_W 640
#define TRADE_H 420
/* The narrow form: the two offers one above the other, for a screen that
 * has no room for the wide one beside the bag. */
#define TRADE_NARROW_W 360
#define TRADE_NARROW_H 480

/* The invitation's states; 2 to 4 wait to be sent. A lapsed invitation is
 * answered as one (reason 3), so the inviter is not told it was declined. */
enum {
    TRADE_INVITE_NONE = 0,
    TRADE_INVITE_SHOWN = 1,
    TRADE_INVITE_ACCEPTED = 2,
    TRADE_INVITE_DECLINED = 3,
    TRADE_INVITE_LAPSED = 4
};

typedef struct TradeOfferSlot {
    int type; /* ItemType */
    char item_id[64];
    int qty;
} TradeOfferSlot;

typedef struct TradeOffer {
    TradeOfferSlot slots[TRADE_SLOTS];
    int slot_count;
    int gold;
} TradeOffer;

typedef struct TradeUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int local_entity_id; /* -1 unknown */
    int invite_visible;  /* TRADE_INVITE_* */
    int invite_win_id;
    int invite_inviter_eid;
    char invite_inviter_name[64];
    double invite_expiry_time;
    int trade_visible, trade_win_id, trade_needs_rebuild;
    TradeOffer offer_local, offer_remote;
    int lock_local, lock_remote;
    int confirm_pending;
    int pending_lock, pending_confirm, pending_cancel, pending_send_offer;
    int pending_gold; /* Offer Gold clicked: the amount field is read at the submit step */
    int trade_lbl_status, trade_lbl_local_gold, trade_lbl_remote_gold;
    int trade_btn_lock, trade_btn_confirm, trade_btn_cancel;
    int trade_txt_gold, trade_btn_gold; /* the own gold amount and its Offer Gold button */
    char gold_text[16];                 /* what the amount field held, kept across rebuilds */
    int trade_local_slot_btn[TRADE_SLOTS], trade_remote_slot_btn[TRADE_SLOTS];
    const Inventory *player_inv; /* the inventory window's; not owned */
    int narrow;                  /* the offers one above the other (TRADE_NARROW_W x TRADE_NARROW_H) */
    int placed;                  /* the next build puts the window's left edge at place_x */
    float laid_out_w;            /* the screen width this trade was laid out beside the bag for; 0 not yet */
    float place_x;
    int slot_lines; /* the lines of an item's name under its icon in a slot: 2, or 1 on a low screen */
} TradeUI;

/* Zeroes the record; every id and local_entity_id -1. NULL: nothing. */
void trade_ui_init(TradeUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
void trade_ui_set_local_entity_id(TradeUI *ui, int eid);
/* The bag the click filter reads (the inventory window's; may be NULL). */
void trade_ui_set_inventory(TradeUI *ui, const Inventory *inv);
/* MSG_TRADE_REQUEST to target: 1 when queued; 0 without a connection, for
 * a target of 0 or less or the player's own id. */
int trade_ui_send_request(TradeUI *ui, NETWORK *server, int target_eid);
/* Every logic tick: an invitation still shown at or past its expiry
 * lapses (answered with reason 3 at the next submit). */
void trade_ui_tick(TradeUI *ui, double now);
/* While the trade window is shown Escape (key down) asks to cancel and is
 * consumed; a marked trade window is rebuilt. 1 when consumed. */
int trade_ui_process_event(TradeUI *ui, const ALLEGRO_EVENT *ev);
/* Each pass: the answered invitation, the offer, the lock, the confirm,
 * the cancel, in that order. Nothing without a connection. */
void trade_ui_submit(TradeUI *ui, NETWORK *server);
/* 1 while the trade window or the invitation is shown. */
int trade_ui_is_active(const TradeUI *ui);
/* The inventory window's click filter (user: the TradeUI): 1 when the
 * clicked bag slot went into the offer (or the full offer refused it). A
 * plain click offers the clicked stack whole; Shift+click one more of the
 * item and Ctrl+click ten more, never past what the bag holds of it (told
 * over the player when nothing is left to add). */
int trade_ui_inventory_click_filter(int slot, void *user);
/* Where the click filter reads Ctrl and Shift (NULL: the keyboard), for
 * tests. */
typedef void (*TradeModifiersFn)(int *ctrl, int *shift);
void trade_ui_set_modifiers_fn(TradeModifiersFn fn);
/* The gold amount typed into the trade window, checked as the drop
 * pop-up's amount is (inventory_ui_parse_amount) against the held gold:
 * an empty field, or one of zeros only, offers none; without gold held it
 * is always 0. */
int trade_ui_parse_gold(const char *text, int held);
/* Takes own offer slot index back (own side not locked). */
void trade_ui_remove_local_slot(TradeUI *ui, int index);
/* 283, 286, 287, 285 (after their type); 289 takes no message. A cancel
 * is said over the player: "Trade cancelled: %s" for an open trade, "Trade
 * request: %s" for an invitation that ended; a completion says the goods
 * are in the bag. A completion, and the asker's request declined or lapsed,
 * the server also writes into the chat: those float without a chat line of
 * their own. Offer Gold above the purse offers all of it and says so. */
void trade_ui_handle_request(TradeUI *ui, NETW_MSG *msg);
void trade_ui_handle_offer_update(TradeUI *ui, NETW_MSG *msg);
void trade_ui_handle_lock(TradeUI *ui, NETW_MSG *msg);
void trade_ui_handle_complete(TradeUI *ui);
void trade_ui_handle_cancel(TradeUI *ui, NETW_MSG *msg);
/* The connection to the server is gone: the trade window and a shown
 * invitation close, with what they asked that was not sent yet, and the
 * player reads "Trade cancelled: the connection to the server was lost"
 * ("Trade request: ..." for the invitation). A trade the server ended
 * already (its stop says so first) is not told twice. Returns 1 when a
 * trade or an invitation was open. */
int trade_ui_connection_lost(TradeUI *ui);
/* The status line the trade window shows now. */
const char *trade_ui_status_text(const TradeUI *ui);
/* The localised word for a cancel reason ("Unknown" for any other). */
const char *trade_ui_cancel_reason(int reason);
/* The trade window's width in the wide (0) or narrow (1) form. */
float trade_ui_width(int narrow);
/* The trade window in the wide or narrow form with its left edge at x
 * (kept inside the screen), vertically centred: made anew at the next
 * pass when shown. Cannot fail. */
void trade_ui_set_layout(TradeUI *ui, int narrow, float x);
/* Stores the size; a shown trade window is marked, a shown invitation
 * rebuilt at once. */
void trade_ui_resize(TradeUI *ui, int w, int h);
void trade_ui_draw(TradeUI *ui);
/* Closes both windows. */
void trade_ui_destroy(TradeUI *ui);

#endif
