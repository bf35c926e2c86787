/* The clock-sync request of the logic tick: asked for when the estimator
 * wants a new sample, carrying the tick's own time so the answer can be
 * matched to it. Main thread only. */
#ifndef VASKORO_CLIENT_CLOCK_SYNC_REQUEST_H
#define VASKORO_CLIENT_CLOCK_SYNC_REQUEST_H

#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_network.h"

/* When netw and cs exist and cs wants a sample at now: marks it sent at now
 * and queues MSG_CLOCK_SYNC_REQ [now]. 1 when queued, 0 otherwise (nothing
 * due, no connection, or the message could not be built or queued). */
int client_send_clock_sync(NETWORK *netw, N_CLOCK_SYNC *cs, double now);

/* Seconds between the clock requests a login screen sends once its
 * download is done: the server keeps a client that says it waits for its
 * player apart from silent connections of its address (a school, a LAN
 * party behind one address keep their login screens), as long as it says
 * so at least every 15 s. */
#define CLIENT_LOGIN_WAIT_SAY_S 5.0

/* At the login screen, the download done: queues MSG_CLOCK_SYNC_REQ [now]
 * when *next_at is due (or below 0) and moves *next_at on by
 * CLIENT_LOGIN_WAIT_SAY_S. 1 when queued, 0 otherwise (not due, no
 * connection, or the message could not be built or queued). */
int client_say_login_waits(NETWORK *netw, double now, double *next_at);

#endif
