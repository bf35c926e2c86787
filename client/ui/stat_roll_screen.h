/* Character creation on a first login: the server rolls the starting stats,
 * the screen asks for the first roll by itself, shows each result with half
 * a second of running numbers, lets the player reroll up to the server's
 * limit, pick a body type and keep the result. Its own GUI context; the
 * caller feeds events, calls the submit step every pass, passes replies 88
 * and 90, and draws. Main thread only. */
#ifndef VASKORO_CLIENT_UI_STAT_ROLL_SCREEN_H
#define VASKORO_CLIENT_UI_STAT_ROLL_SCREEN_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "player_type.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define STAT_ROLL_MAX_STATS 10
/* Seconds of running numbers before a roll shows. */
#define STAT_ROLL_ANIM_SECONDS 0.5

typedef struct StatRollEntry {
    char name[64];
    int final_value;
    int display_value;
} StatRollEntry;

typedef enum StatRollState {
    STAT_ROLL_STATE_INIT = 0,
    STAT_ROLL_STATE_ROLLING = 1,
    STAT_ROLL_STATE_READY = 2,
    STAT_ROLL_STATE_WAITING = 3,
    STAT_ROLL_STATE_CONFIRMED = 4,
} StatRollState;

typedef struct StatRollScreen {
    N_GUI_CTX *gui; /* owned */
    ALLEGRO_FONT *font; /* not owned */
    StatRollState state;
    StatRollEntry stats[STAT_ROLL_MAX_STATS];
    int stat_count;
    int roll_number;
    int max_rolls;
    int win_id, lbl_title;
    int lbl_stat_names[STAT_ROLL_MAX_STATS];
    int lbl_stat_values[STAT_ROLL_MAX_STATS];
    int lbl_total, btn_reroll, btn_keep, lbl_status;
    double anim_start;
    int anim_done;
    int needs_rebuild;
    int needs_first_roll;
    int pending_roll;
    int pending_confirm;
    PlayerTypeDef *type_list; /* owned */
    int type_count;
    int selected_type;
    int cmb_player_type, lbl_player_type;
    char chosen_player_type[64];
} StatRollScreen;

/* Fills the record (player types scanned, "man" without any), makes the GUI
 * context with the configured theme and builds the window. */
void stat_roll_screen_init(StatRollScreen *screen, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* The GUI's result for the event; a pending rebuild follows. */
int stat_roll_screen_process_event(StatRollScreen *screen, ALLEGRO_EVENT event);
/* Sends what is due on netw: the first roll request (without a click), a
 * reroll, or the confirmation with the chosen type. Nothing without netw. */
void stat_roll_screen_submit(StatRollScreen *screen, NETWORK *netw);
/* Applies 88 (roll result) or 90 (confirmation answer), the type already
 * read: 1 for those, else 0. */
int stat_roll_screen_handle_message(StatRollScreen *screen, int type, NETW_MSG *msg);
/* Runs the roll animation, then draws the backdrop and the GUI. */
void stat_roll_screen_draw(StatRollScreen *screen, int screen_w, int screen_h);
int stat_roll_screen_done(const StatRollScreen *screen);
/* The chosen type's directory name; "man" when none or for NULL. */
const char *stat_roll_screen_get_player_type(const StatRollScreen *screen);
void stat_roll_screen_destroy(StatRollScreen *screen);

#endif
