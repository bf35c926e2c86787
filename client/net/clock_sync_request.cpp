/* MSG_CLOCK_SYNC_REQ: the client message header, then the send time. */
#include "net/clock_sync_request.h"

#include "core/client_msg.h"
#include "msg_types.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"

// Two senders of the same message, differing in what paces them: here the estimator decides, and
// it is marked before the message is built, so a failed send counts as sent too.
int client_send_clock_sync(NETWORK *netw, N_CLOCK_SYNC *cs, double now) {
    if (!netw || !cs || !n_clock_sync_should_send(cs, now)) return 0;
    n_clock_sync_mark_sent(cs, now);
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return 0;
    const int ok = client_msg_begin(m, MSG_CLOCK_SYNC_REQ) && add_nb_to_msg(m, now);
    return client_msg_finish_send(netw, &m, ok);
}

// Paced by the caller's *next_at, which moves before the build: sent at 12, next due at 17, even
// after a failure.
int client_say_login_waits(NETWORK *netw, double now, double *next_at) {
    if (!netw || !next_at || (*next_at >= 0 && now < *next_at)) return 0;
    *next_at = now + CLIENT_LOGIN_WAIT_SAY_S;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return 0;
    const int ok = client_msg_begin(m, MSG_CLOCK_SYNC_REQ) && add_nb_to_msg(m, now);
    return client_msg_finish_send(netw, &m, ok);
}
