/* The quest windows: the quest log (a tree of the active quests with their
 * current stage, the selected quest's text, rewards and Abandon, and the
 * number of quests turned in), the HUD tracker of the first three active
 * quests, the offer dialog an NPC opens (Accept or Decline) and the reward
 * pop-up after a turn-in, shown for 4 s on the screen clock. The log is a
 * mirror of the server's: every change arrives as a message. The module
 * also answers which marker an NPC carries (1: a quest to give, 2: one to
 * hand in or talk about). A game window (game_window.h): callbacks only
 * mark, quest_ui_process_event sends. Main thread only. */
#ifndef VASKORO_CLIENT_UI_QUEST_UI_H
#define VASKORO_CLIENT_UI_QUEST_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "quest_def.h"
#include "quest_log.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define QUEST_UI_W 320
#define QUEST_UI_TRACKED_MAX 3
#define QUEST_UI_TRACKER_W 260
#define QUEST_UI_TRACKER_RIGHT 276 /* the tracker's x is screen_w minus this */
#define QUEST_UI_TRACKER_Y 170
#define QUEST_UI_OFFER_W 360
#define QUEST_UI_REWARD_W 300
#define QUEST_UI_REWARD_SECONDS 4.0

/* The offer dialog's states; 2 waits to be sent. */
enum { QUEST_OFFER_NONE = 0, QUEST_OFFER_SHOWN = 1, QUEST_OFFER_ACCEPTED = 2 };

typedef struct QuestUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int visible; /* the log window is meant to be shown */
    int win_id;  /* the log window */
    PlayerQuestLog quest_log;
    int player_level;   /* 0: not yet reported */
    int selected_index; /* into the active entries, -1 none */
    N_GUI_TREE *quest_tree; /* owned; rebuilt with the log */
    int lbl_detail;
    int btn_abandon;
    int needs_rebuild;
    char tracked[QUEST_UI_TRACKED_MAX][64];
    int tracked_count;
    int offer_visible; /* QUEST_OFFER_* */
    char offer_quest_id[64];
    char offer_name[128];
    char offer_desc[512];
    int offer_xp, offer_gold;
    int offer_win_id;
    int reward_visible;
    char reward_quest_id[64];
    int reward_xp, reward_gold;
    QuestItemReward reward_items[QUEST_ITEM_REWARDS_MAX]; /* what the turn-in gave, as the server named it */
    int reward_item_count;
    double reward_show_time; /* screen clock seconds */
    /* the pop-up's lines packed close (over a window filling the screen's
     * height, the room above its lists is short of the usual pop-up), and
     * the usual pop-up's height that decides it */
    int reward_tight;
    float reward_full_h;
    int tracker_win_id;
    int tracker_needs_rebuild;
    int reward_win_id;
    char told[192]; /* the last turn-in for the chat ("Quest completed: %s"); "" once taken */
    /* Abandon: the selected active quest's id, waiting to be sent */
    int pending_abandon;
    char pending_abandon_id[64];
    /* the bag a collect stage is counted against (not owned, may be NULL),
     * and what the tracker last said it lacks, to rebuild when that moves */
    const Inventory *bag;
    unsigned long bag_lack_seen;
} QuestUI;

/* Zeroes the record, every id and the selection -1, an empty log; with a
 * context builds the log window and the tracker and hides both. NULL
 * record: nothing. */
void quest_ui_init(QuestUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
/* Showing rebuilds the log; hiding closes it. */
void quest_ui_toggle(QuestUI *ui);
int quest_ui_is_visible(const QuestUI *ui);
/* Each pass: an accepted offer goes out as MSG_QUEST_ACCEPT (133) and the
 * dialog closes; an Abandon goes out as MSG_QUEST_ABANDON_REQ (138) with
 * the quest's id; nothing is sent without a connection. Then a marked,
 * shown log is rebuilt. Never consumes the event: returns 0. */
int quest_ui_process_event(QuestUI *ui, NETWORK *server, const ALLEGRO_EVENT *event);
/* Every frame: a marked tracker is rebuilt (or closed with no active
 * quest), and the reward pop-up is hidden once more than 4 s have passed. */
void quest_ui_draw(QuestUI *ui);
/* Stores the size; the tracker follows its default spot, the log and the
 * reward pop-up are rebuilt when shown. */
void quest_ui_resize(QuestUI *ui, int w, int h);
/* Frees the tree and closes all four windows; the record stays the
 * caller's. */
void quest_ui_destroy(QuestUI *ui);
/* The player's level for the markers (0: not known). */
void quest_ui_set_player_level(QuestUI *ui, int level);
/* The bag a finished quest's collect stage is checked against: until it
 * holds what the stage asks, the tracker says what it still lacks ("Red
 * Potion 1/2") instead of sending the player to hand it in. NULL: none. */
void quest_ui_set_bag_ref(QuestUI *ui, const Inventory *bag);
/* The marker of an NPC definition id: 2 when an active quest is handed in
 * there or its current talk-to or report stage names it; 1 when it gives a
 * quest the player may take; else 0 (also for NULL or ""). */
int quest_ui_get_npc_quest_status(const QuestUI *ui, const char *npc_id);

/* The server's messages (after their type): 131, 132, 134, 135, 137. Each
 * returns 1, or 0 for a NULL record or message. */
int quest_ui_handle_quest_sync(QuestUI *ui, NETW_MSG *msg);
int quest_ui_handle_quest_offer(QuestUI *ui, NETW_MSG *msg);
int quest_ui_handle_quest_update(QuestUI *ui, NETW_MSG *msg);
int quest_ui_handle_quest_complete(QuestUI *ui, NETW_MSG *msg);
/* 137 also leaves "Quest completed: <name>" in told for the chat: the
 * pop-up is gone in 4 s, the line stays. */
int quest_ui_handle_turnin_ack(QuestUI *ui, NETW_MSG *msg);

/* A left click at screen (x, y): on a quest of the tracker (its window
 * shown and not covered there) it opens the quest log at that quest, the
 * quest selected, and returns 1; anywhere else 0. */
int quest_ui_tracker_click(QuestUI *ui, float x, float y);

/* The tracker's height for its current entries (8 + 33 each at line
 * height 8), and the y of entry i's first line (4 for the first). */
int quest_ui_tracker_height(const QuestUI *ui);
int quest_ui_tracker_entry_y(const QuestUI *ui, int index);

#endif
