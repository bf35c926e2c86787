/* The friends window: the player's friends (up to 100, each with its
 * online state and map) as the server reports them, online ones first and
 * each group in byte order of names; adding by name, removing after a
 * confirmation, and a filter on the shown rows. It hands right-clicks on
 * rows to the context menu and tells the main loop who is a friend and
 * who is online (the party window's picker). A game window
 * (game_window.h): callbacks only mark, friends_ui_submit sends, the
 * window is rebuilt whole when marked. Main thread only. */
#ifndef VASKORO_CLIENT_UI_FRIENDS_UI_H
#define VASKORO_CLIENT_UI_FRIENDS_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define FRIENDS_MAX 100
#define FRIENDS_NAME_MAX 32
#define FRIENDS_RESULT_SECONDS 5.0 /* an add result stays this long */
#define FRIENDS_W 340
#define FRIENDS_H 440
#define FRIENDS_ROW_PITCH 22

typedef struct FriendEntry {
    char name[FRIENDS_NAME_MAX + 1];
    int online;
    char zone[64];
} FriendEntry;

typedef struct FriendsUI FriendsUI;

/* One row's remove button: the window and the friend it removes. */
typedef struct FriendsRowButton {
    FriendsUI *ui;
    int index;
} FriendsRowButton;

struct FriendsUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    FriendEntry friends[FRIENDS_MAX]; /* kept sorted */
    int friends_count;
    int display_indices[FRIENDS_MAX]; /* the rows shown after filtering */
    int display_count;
    int list_top_y; /* the first row's y in the window */
    int visible;
    int win_id;
    int input_textarea_id;
    int filter_textarea_id;
    int needs_rebuild;
    int row_remove_btn_id[FRIENDS_MAX]; /* by friend index */
    int pending_send_add;
    char pending_add_name[FRIENDS_NAME_MAX + 1];
    char pending_remove_name[FRIENDS_NAME_MAX + 1];
    int rc_pending;
    char rc_name[FRIENDS_NAME_MAX + 1];
    int rc_mx, rc_my;
    int confirm_visible;
    int confirm_win_id;
    int confirm_target_idx; /* friend index, -1 none */
    int pending_confirm;
    char last_add_result[96];
    double last_add_result_time;
    FriendsRowButton row_buttons[FRIENDS_MAX];
    int row_label_id[FRIENDS_MAX]; /* by shown row */
    int empty_label_id;            /* what an empty list shows instead of rows; -1 none */
    int filter_hash;
    char filter_text[FRIENDS_NAME_MAX + 1];
    char told[256]; /* an add's answer for the chat while the window is closed; "" once taken */
};

/* Zeroes the record; window and widget ids, the removal and the
 * confirmation target -1, list_top_y 50. NULL record: nothing. */
void friends_ui_init(FriendsUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
/* Showing rebuilds and opens the window; hiding closes it. */
void friends_ui_toggle(FriendsUI *ui);
int friends_ui_is_active(const FriendsUI *ui);
/* Stores the size; a shown window is marked. */
void friends_ui_resize(FriendsUI *ui, int w, int h);
/* A right-click on a shown row is recorded (1); an add result older than
 * 5 s goes; a changed filter or a mark rebuilds. 1 only for the right-click. */
int friends_ui_process_event(FriendsUI *ui, const ALLEGRO_EVENT *ev);
/* Sends the pending add and removal names, the Add button's field, a
 * confirmed removal; opens a wanted confirmation. Nothing without a
 * connection. */
void friends_ui_submit(FriendsUI *ui, NETWORK *server);
/* 1 when a non-empty name equals a friend's ignoring ASCII case. */
int friends_ui_is_friend(const FriendsUI *ui, const char *name);
/* A name (cut to 32 bytes) to add or remove at the next submit. */
void friends_ui_request_add(FriendsUI *ui, const char *name);
void friends_ui_request_remove(FriendsUI *ui, const char *name);
/* The online friends' names in list order into consecutive 33-byte
 * entries of out, at most max; the count. */
int friends_ui_get_online(const FriendsUI *ui, char (*out)[FRIENDS_NAME_MAX + 1], int max);
/* 1 once after a right-click on a row: its name (cut to size) and the
 * mouse position. */
int friends_ui_take_rightclick(FriendsUI *ui, char *name_out, size_t size, int *mx, int *my);
/* 294, 293, 291 (after their type). A 291 may name after its reason whom
 * it concerns (the friend added, or the player who added this one): the
 * answer is then said with the name, and to a player who already lists the
 * adder without asking them to add back. With the window closed the
 * answer is also left in `told` for the chat, where it stays readable
 * after the notice over the player fades. */
void friends_ui_handle_list_sync(FriendsUI *ui, NETW_MSG *msg);
void friends_ui_handle_status(FriendsUI *ui, NETW_MSG *msg);
void friends_ui_handle_add_result(FriendsUI *ui, NETW_MSG *msg);
/* Online before offline, then byte order of names; the shown rows follow. */
void friends_ui_sort(FriendsUI *ui);
/* The rows the filter lets through (client_ci_substr), in list order. */
void friends_ui_apply_filter(FriendsUI *ui, const char *filter);
/* Closes the window and the confirmation. */
void friends_ui_destroy(FriendsUI *ui);

#endif
