/* The stat allocation window ("Stat Distribution"): the free points gained
 * by levelling placed tentatively on the six stats with "+" and "-", a
 * preview of the maximum health and mana and their regeneration with those
 * points, Confirm sending one MSG_STAT_ASSIGN per point and Reset taking
 * them back unsent. The server answers each point on its own; a point stays
 * tentative until its answer. Points already sent are counted, so a second
 * Confirm before the answers sends only points not yet sent: the server
 * never spends more than the player chose. Also the stat tooltips other
 * windows use. A game window (game_window.h) whose layout scales with the
 * font size. Main thread only. */
#ifndef VASKORO_CLIENT_UI_STAT_UI_H
#define VASKORO_CLIENT_UI_STAT_UI_H

#include "combat_stats.h"
#include "game_window.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"

#define STAT_UI_STATS 6

typedef struct StatUI {
    N_GUI_CTX *gui;           /* not owned */
    int visible, win_id;      /* win_id -1 while not built */
    int dist_points;          /* free points, as the server said */
    BaseStats base_stats, bonus_stats, rebirth_bonus; /* rolled, spent, permanent */
    int level;
    int pending[STAT_UI_STATS]; /* tentative points per stat */
    int pending_total;
    int in_flight[STAT_UI_STATS]; /* of those, sent and not answered yet */
    int lbl_points, lbl_stat_val[STAT_UI_STATS], lbl_preview[4];
    int btn_plus[STAT_UI_STATS], btn_minus[STAT_UI_STATS], btn_confirm, btn_reset;
    int action_confirm, action_reset;        /* requests from the callbacks */
    int action_plus[STAT_UI_STATS], action_minus[STAT_UI_STATS];
    int needs_rebuild, screen_w, screen_h;
    const struct Skillbook *skills_ref; /* not owned: the learned skills; NULL none */
    int lbl_status;
    char status[GAME_WINDOW_STATUS_MAX]; /* the last answer, shown under the preview */
} StatUI;

/* Zeroes the record, stores the context and display size; builds nothing.
 * NULL record: nothing. */
void stat_ui_init(StatUI *ui, N_GUI_CTX *gui, int screen_w, int screen_h);
/* Showing clears the tentative points (and what was in flight) and builds;
 * hiding closes. */
void stat_ui_toggle(StatUI *ui);
int stat_ui_is_visible(const StatUI *ui);
/* MSG_PLAYER_STATS_SYNC: stores level, free points and the three stat
 * blocks (a NULL block leaves its stats unchanged). The points in flight
 * stay counted: only their answers end them. A shown window is marked for
 * rebuild. */
void stat_ui_update_stats(StatUI *ui, int level, int free_points, const BaseStats *base, const BaseStats *bonus,
                          const BaseStats *rebirth_bonus);
/* MSG_STAT_ASSIGN_ACK for stat 0..5: a success makes that stat's bonus
 * new_value - base - rebirth bonus (the server sends the total), the free
 * points `remaining`, and uses up one tentative point of it; a refusal
 * puts one of its points in flight back among the unsent ones (with no
 * usable index: the oldest point in flight, the first stat holding one).
 * A shown window is marked for rebuild either way. */
void stat_ui_handle_assign_ack(StatUI *ui, int success, int stat_index, int new_value, int remaining);
/* Each pass: the "+", "-", Reset (which wins over a Confirm of the same
 * pass) and Confirm the callbacks asked for, sending one MSG_STAT_ASSIGN per
 * unsent tentative point, stats in index order, and logging "stat_ui: sent
 * %d stat assignments"; then a marked, shown window is rebuilt. A "+" with
 * no point left to place says so (a notice, shown in the status line while
 * the window lies over the player). */
void stat_ui_submit(StatUI *ui, NETWORK *netw);
/* Stores the size; a shown window is marked for rebuild. */
void stat_ui_resize(StatUI *ui, int w, int h);
/* Closes the window and hides it. */
void stat_ui_destroy(StatUI *ui);

/* The learned skills whose passive ones count in the totals (the skill
 * book's, kept by its window); NULL counts none. The window is rebuilt
 * with the stats that follow a learned skill. */
void stat_ui_set_skills_ref(StatUI *ui, const struct Skillbook *skills);
/* Stat i's total with its tentative points: the character's totals
 * (combat_stats_character_totals of the rolled, spent and rebirth stats and
 * the passive skills, the rule the server derives the pools and checks
 * requirements with) + pending (0 for an index outside 0..5). */
int stat_ui_total(const StatUI *ui, int stat);
/* What the preview shows: the combat rules' maxima and regeneration of the
 * totals (CON for health, INT for mana, WIS for its regeneration). */
void stat_ui_preview(const StatUI *ui, int *hp_max, int *mana_max, float *hp_regen, float *mana_regen);

/* The tooltip of stat 0..5 (localised), "" for any other index. */
const char *client_stat_tooltip(int stat);
/* The tooltip of the stat whose label ("STR" .. "CHA") matches the first
 * three characters of name ignoring case; "" for NULL, a name shorter than
 * three characters or no match. */
const char *client_stat_tooltip_for_name(const char *name);

#endif
