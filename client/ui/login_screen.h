/* The login form: one centred window on a GUI context of its own, where the
 * player logs in or creates an account. The caller feeds it events, calls
 * login_screen_submit while the state is LOGIN_STATE_WAITING, hands it the
 * server's replies and draws it; it remembers the last account name in
 * "config/last_login.txt". Main thread only. */
#ifndef VASKORO_CLIENT_UI_LOGIN_SCREEN_H
#define VASKORO_CLIENT_UI_LOGIN_SCREEN_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

typedef enum LoginScreenState {
    LOGIN_STATE_INPUT = 0,      /* typing */
    LOGIN_STATE_WAITING = 1,    /* validated; the request is due */
    LOGIN_STATE_SENT = 2,       /* the request is on its way */
    LOGIN_STATE_SUCCESS = 3,    /* logged in */
    LOGIN_STATE_CHECK_NAME = 4, /* a name-availability check is outstanding */
} LoginScreenState;

typedef enum LoginScreenMode {
    LOGIN_MODE_LOGIN = 0,
    LOGIN_MODE_CREATE = 1,
} LoginScreenMode;

typedef struct LoginScreen {
    N_GUI_CTX *gui; /* owned */
    ALLEGRO_FONT *font; /* not owned */
    LoginScreenState state;
    LoginScreenMode mode;
    int win_id;
    int lbl_title, lbl_name, txt_name, lbl_password, txt_password, lbl_confirm, txt_confirm;
    int btn_submit, btn_toggle, lbl_status;
    char last_name[33];
    int entity_id;
    int first_login;
    int is_moderator;
    char map_id[64];
    int needs_rebuild;
    ALLEGRO_BITMAP *bg; /* owned, or NULL */
    double shake_start;
    float shake_offset;
    int btn_exit;
    int wants_exit;
    const NETWORK *warned_plain; /* the connection already warned about */
    /* the password typed before a mode change, held only until the rebuild
     * puts it back into the new form's entry (then wiped) */
    char typed_password[65];
    /* under the status: why a login was refused and for how long (a ban's
     * reason and the time it still runs), "" otherwise */
    int lbl_detail;
} LoginScreen;

/* Fills ls (last name read, background loaded or a flat colour, GUI context
 * made with the configured theme) and builds the window. */
void login_screen_init(LoginScreen *ls, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Gives the event to the GUI (its result is returned), then rebuilds the
 * window when a mode change asked for it. */
int login_screen_process_event(LoginScreen *ls, ALLEGRO_EVENT event);
/* In LOGIN_STATE_WAITING: sends the login (80) or account creation (85)
 * with name and password on netw; without a connection back to input with
 * "Not connected to server". */
void login_screen_submit(LoginScreen *ls, NETWORK *netw);
/* Applies a reply whose type integer the caller has read: 1 for 81, 82, 84
 * and 86, else 0 (the message is left alone). */
int login_screen_handle_message(LoginScreen *ls, int type, NETW_MSG *msg);
/* Does a pending rebuild, then draws backdrop, shake and GUI on the target. */
void login_screen_draw(LoginScreen *ls, int screen_w, int screen_h);
int login_screen_done(const LoginScreen *ls);
int login_screen_wants_exit(const LoginScreen *ls);
/* Writes last_name and a newline to "config/last_login.txt". */
void login_screen_save_last_name(const LoginScreen *ls);
void login_screen_destroy(LoginScreen *ls);

#endif
