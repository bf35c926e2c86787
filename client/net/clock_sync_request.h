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

#endif
