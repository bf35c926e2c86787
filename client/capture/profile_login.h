/* The capture mode's login: the account named on the command line logs in
 * without the login screen, and the outcome decides whether the run goes on
 * or which status the client exits with. Main thread only. */
#ifndef VASKORO_CLIENT_PROFILE_LOGIN_H
#define VASKORO_CLIENT_PROFILE_LOGIN_H

#include "vaskoro/n_network.h"

/* How long the login waits for the server's answer, and how long it rests
 * between polls of the connection (seconds). */
#define PROFILE_LOGIN_TIMEOUT_S 10.0
#define PROFILE_LOGIN_POLL_S 0.01

/* Exit statuses of a failed capture login. */
#define PROFILE_EXIT_LOGIN_FAILED 1
#define PROFILE_EXIT_FIRST_LOGIN 2

typedef struct ProfileLogin {
    int entity_id;
    int first_login;
    int moderator;
    char map_id[64]; /* "world_valdor" when the server names none */
} ProfileLogin;

/* Sends MSG_LOGIN with g_profile's user and password, logs "profile:
 * MSG_LOGIN sent for user=%s", then polls netw for up to timeout_s seconds
 * (other messages are dropped). Returns 0 when logged in (out filled,
 * "profile: login ok eid=%d map=%s"); PROFILE_EXIT_FIRST_LOGIN for an
 * account that has never picked a player type; PROFILE_EXIT_LOGIN_FAILED
 * for a rejection ("profile: login rejected: %s"), a send failure or the
 * time-out. Every failure also logs "profile: auto-login failed or timed
 * out — exiting"; the caller closes everything and exits with the value. */
int profile_auto_login(NETWORK *netw, double timeout_s, ProfileLogin *out);

#endif
