/* Bringing a lost connection back while in the world: detection from the
 * connection's state word, an attempt every few seconds, hello and login
 * sent together on a fresh connection, and success only once the server
 * acknowledges the login (a refusal, an old protocol or a takeover stops
 * the attempts and says why). Also keeps the credentials of the last login,
 * which a password change updates only once the server agreed. Main thread
 * only. The window and the chat line go through hooks (the GUI side installs
 * them), and re-registering the player under the acknowledged id through
 * another, so this module needs neither a display nor the entity table. */
#ifndef VASKORO_CLIENT_RECONNECT_H
#define VASKORO_CLIENT_RECONNECT_H

#include <stddef.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

/* Seconds between attempts, and how long a fresh connection may wait for
 * the login acknowledgement before it counts as a failed attempt. */
#define RECONNECT_INTERVAL_S 5.0
#define RECONNECT_ACK_TIMEOUT_S 10.0

#define SAVED_LOGIN_NAME_SIZE 33
#define SAVED_LOGIN_PASS_SIZE 65

/* The credentials of the last successful login. */
extern char saved_login_name[SAVED_LOGIN_NAME_SIZE];
extern char saved_login_pass[SAVED_LOGIN_PASS_SIZE];

/* 1 from the loss until the server acknowledged the new login. */
extern int server_disconnected;
extern int server_reconnect_attempts;
extern double server_next_reconnect_time;
/* 1 while a fresh connection waits for the login acknowledgement. */
extern int server_reconnect_awaiting_ack;
/* 1 once the attempts stopped for good (refused login, other protocol, the
 * session taken over elsewhere); the window stays with the reason. */
extern int server_reconnect_stopped;
extern int disconnect_win_id;
extern int disconnect_lbl_status;
extern int disconnect_need_exit;
/* 1 after the window's "Main Menu": the world ends and the main menu comes
 * back, the program going on. */
extern int disconnect_need_menu;

/* What the reconnect shows; any member may be NULL. */
typedef struct ReconnectUi {
    /* opens the "Server Disconnected" window for host:port */
    void (*open)(void *ctx, const char *host, const char *port);
    /* replaces the window's status line */
    void (*set_status)(void *ctx, const char *text);
    /* the words under it ("" none): why the server sent the player away,
     * in a moderator's own words */
    void (*set_detail)(void *ctx, const char *text);
    void (*close)(void *ctx);
    /* a chat system line */
    void (*chat_system)(void *ctx, const char *text);
    /* the login was acknowledged: re-register the local player and its
     * input under eid, drop the other entities; map_id may differ */
    void (*relogged)(void *ctx, int eid, const char *map_id);
    void *ctx;
} ReconnectUi;

/* Installs the hooks (NULL: none). Cannot fail. */
void client_reconnect_set_ui(const ReconnectUi *ui);
/* The server the reconnect goes back to. Cannot fail. */
void client_reconnect_set_target(const char *host, const char *port);
/* Forgets every reconnect state and wipes the saved credentials. */
void client_reconnect_reset(void);

/* Keeps name and password as the last successful login (cut to their sizes;
 * the old password is wiped first). */
void client_set_saved_login(const char *name, const char *password);
/* The chat command sent MSG_CHANGE_PASSWORD with new_password: held until
 * the answer. */
void client_password_change_sent(const char *new_password);
/* The answer (329): ok makes the held password the saved one; anything
 * else wipes it. */
void client_password_change_result(int ok);

/* The logic tick's step: detects a lost *netw (closing it, NULL), opens the
 * window, updates its countdown, and when due tries again; on a fresh
 * connection sends hello and, after a login, the login, and waits for the
 * acknowledgement (giving up on it after RECONNECT_ACK_TIMEOUT_S). now is
 * the tick's clock in seconds. */
void client_reconnect_step(NETWORK **netw, double now);

/* Messages the dispatch hands over while reconnecting (hello answer,
 * refusal, manifest, login answer); raw is the message's wire form (for the
 * manifest). 1 when consumed, 0 when the dispatch goes on with it. A login
 * refusal (82) outside a reconnect also stops any later automatic login;
 * its reason key is the window's status line, and the words a moderator
 * gave with a kick or ban (its second string) the line under it. */
int client_reconnect_handle_message(NETWORK **netw, int type, NETW_MSG *msg, N_STR *raw, double now);

/* The entity id and map id of the last login acknowledgement that ended a
 * reconnect: 1, or 0 when none came yet. map gets at most size - 1 bytes. */
int client_reconnect_last_ack(int *eid, char *map, size_t size);

/* Event kinds the in-world loop still takes while disconnected (Allegro's
 * numbers), and the key that leaves. */
#define RECONNECT_EVENT_KEY_DOWN 10
#define RECONNECT_EVENT_MOUSE_AXES 20
#define RECONNECT_EVENT_MOUSE_DOWN 21
#define RECONNECT_EVENT_MOUSE_UP 22
#define RECONNECT_EVENT_TIMER 30
#define RECONNECT_KEY_ESCAPE 59
enum { RECONNECT_EVENT_PASS = 0, RECONNECT_EVENT_IGNORE = 1, RECONNECT_EVENT_EXIT = 2, RECONNECT_EVENT_MENU = 3 };

/* The in-world loop's filter while disconnected: EXIT for Escape pressed or
 * after "Exit Game", MENU after "Main Menu" (either flag is cleared),
 * IGNORE for any event but key down, pointer motion, buttons and timer
 * ticks, else PASS. Connected, every event passes. */
int client_reconnect_filter_event(int event_type, int keycode);

/* The window's "Exit Game" button. */
void on_disconnect_exit(void);
/* The window's "Main Menu" button: a player sent away (a kick, a session
 * taken over) or tired of waiting goes back to the menu to log in again. */
void on_disconnect_menu(void);

#endif
