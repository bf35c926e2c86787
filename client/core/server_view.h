/* The server view: the client's copy of the game limits the server
 * announces in MSG_SERVER_CONFIG (level cap, experience curve, stat points,
 * rebirth, PvP minimum level, list limits, regeneration and respawn
 * delays), with built-in defaults until it speaks. Main thread only. */
#ifndef VASKORO_CLIENT_SERVER_VIEW_H
#define VASKORO_CLIENT_SERVER_VIEW_H

#include "vaskoro/n_network_msg.h"

typedef struct ServerView {
    int received; /* 1 once the server's values arrived */
    int max_level;
    int xp_base;
    double xp_exponent;
    int dist_points_per_level;
    int base_rebirth_bonus;
    double rebirth_scaling;
    int pvp_level_min;
    int max_party_members;
    int max_friends;
    int max_blocked;
    double out_of_combat_regen_delay_sec;
    double respawn_delay_sec;
} ServerView;

/* The limits every screen and rule reads. */
extern ServerView g_server_view;

/* Writes the built-in defaults into view; NULL is ignored. Cannot fail. */
void server_view_init_defaults(ServerView *view);

/* Applies one MSG_SERVER_CONFIG whose type integer was already read: each
 * field present replaces the current one (a NaN or infinite double keeps
 * it), received becomes 1 and the experience curve goes to the stat rules.
 * Reads exactly the view's four doubles: the next double (the server time)
 * stays in msg for the caller. Nothing for a NULL view or msg. */
void server_view_handle_msg(ServerView *view, NETW_MSG *msg);

#endif
