/* The client program: command line, Allegro start-up, the pre-game flow
 * (menu, connection with its retry dialog, asset synchronisation, login,
 * intro and stat roll), the world set-up, the in-world loop and the exit
 * sequence. Everything but `main` lives here so the whole flow runs
 * in-process; an extra event source of the caller's may be registered on
 * the loop's queue (synthetic input). Main thread only, except
 * client_app_phase, which any thread may read. */
#ifndef VASKORO_CLIENT_APP_CLIENT_APP_H
#define VASKORO_CLIENT_APP_CLIENT_APP_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "ui/game_window.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"

/* Where the run is; readable from any thread (test drivers wait on it). */
typedef enum ClientPhase {
    CLIENT_PHASE_STARTING = 0,
    CLIENT_PHASE_MENU = 1,
    CLIENT_PHASE_CONNECTING = 2,
    CLIENT_PHASE_CONN_DIALOG = 3,
    CLIENT_PHASE_LOGIN = 4,
    CLIENT_PHASE_INTRO = 5,
    CLIENT_PHASE_STAT_ROLL = 6,
    CLIENT_PHASE_WORLD_SETUP = 7,
    CLIENT_PHASE_WORLD = 8,
    CLIENT_PHASE_EXITING = 9,
    CLIENT_PHASE_DONE = 10,
} ClientPhase;

/* Results of the connection-error dialog. */
enum { CONN_DIALOG_OPEN = 0, CONN_DIALOG_RETRY = 1, CONN_DIALOG_EXIT = 2 };

/* Files the run reads and writes, relative to the working directory. */
#define CLIENT_CONFIG_PATH "config/client.json"
/* The interface font, below the packaged tree (asset_root_package_dir). */
#define CLIENT_TITLE_FONT "fonts/title.ttf"
/* Symbols the interface font lacks (the bag's lock on cells beyond its
 * capacity, the HUD's star) come from Debian's Symbola when it is there. */
#define CLIENT_SYMBOL_FONT "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"
#define CLIENT_RESERVED_SAMPLES 16
/* A banner's headline ("You died") in letters this many times the
 * interface's. */
#define CLIENT_BANNER_FONT_SCALE 3
/* The smallest window the in-world screen is laid out for: below it the
 * HUD's bands (the hotbar, the right column, the tracker, the chat) no
 * longer fit beside the player's figure. The window is not let smaller,
 * unless the monitor itself is. */
#define CLIENT_MIN_DISPLAY_W GAME_WINDOW_SMALLEST_W
#define CLIENT_MIN_DISPLAY_H GAME_WINDOW_SMALLEST_H

/* The run state shared by the start-up, the pre-game loops, the world and
 * the exit. */
typedef struct ClientApp {
    ALLEGRO_DISPLAY *display;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_TIMER *logic_timer, *draw_timer;
    ALLEGRO_FONT *font;
    ALLEGRO_FONT *symbol_font;          /* font's fallback for symbols, or NULL */
    ALLEGRO_FONT *banner_font;          /* the interface's typeface, large; or NULL */
    ALLEGRO_EVENT_SOURCE *extra_source; /* the caller's, not owned; may be NULL */
    int vw, vh;                         /* virtual screen size */
    N_GUI_CTX *gui;                     /* the in-world GUI context */
    char host[256];
    char port[16];
    NETWORK *netw;
    char asset_base[16];
    int entity_id;
    int is_moderator;
    int first_login;
    double cold_start_origin;
    int measure_cold_start;
} ClientApp;

/* The one run of this process (the exit sequence and the tick reach it). */
extern ClientApp g_app;

/* Runs the program with its command line; extra_source (may be NULL) is
 * registered on the event queue after the display, keyboard, mouse and both
 * timers. Returns the exit status: 0, 1 for a start-up failure (logged) or
 * a broken asset tree, 2 for a capture-mode login of a first-login account.
 * Once Allegro was started the caller must not start it again. */
int client_run(int argc, char **argv, ALLEGRO_EVENT_SOURCE *extra_source);

/* The phase the run is in (CLIENT_PHASE_*). Any thread. */
int client_app_phase(void);
void client_app_set_phase(int phase);
/* Times the run has entered phase since the process started (setting the
 * phase it is already in counts again: a retry shows the same screen anew).
 * Any thread; 0 for a phase out of range. */
unsigned client_app_phase_entries(int phase);

/* Render scale and virtual size from the display's current size, the
 * transform applied, the result logged; vw and vh updated. */
void client_app_apply_scale(ClientApp *app);

/* Acknowledges a resize event and applies the scale; the event (may be
 * NULL) then carries the virtual size, which is what every screen and
 * window works in. */
void client_app_resize(ClientApp *app, ALLEGRO_EVENT *ev);

/* Waits for the next event and scales its mouse coordinates. */
void client_app_next_event(ClientApp *app, ALLEGRO_EVENT *ev);

/* Starts or stops both timers. */
void client_app_timers(ClientApp *app, int run);

/* Destroys what the start-up made (queue, timers, font, display), closing
 * the connection first when there is one. Safe on a partly made run. */
void client_app_teardown(ClientApp *app);

/* The connection-error dialog's buttons: set *(int *)data to 1 and 2. */
void on_conn_retry(int widget_id, void *data);
void on_conn_exit(int widget_id, void *data);

#endif
