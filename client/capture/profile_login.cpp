/* The capture mode's login: MSG_LOGIN with the command line's account, then
 * the first MSG_LOGIN_ACK or MSG_LOGIN_REJECT within the time-out. */
#include "capture/profile_login.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "core/client_msg.h"
#include "core/client_net.h"
#include "capture/profile.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"

namespace {

// Read from the steady clock, so a change of the system time during the login neither shortens nor
// stretches the wait. Only differences between two readings mean anything.
double mono_now(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* The next string of msg into out (cut to size, "" when absent). */
void take_string(NETW_MSG *msg, char *out, size_t size) {
    // The string handed back by get_str_from_msg is owned here and freed after the copy. size must
    // be at least 1, since out is terminated before anything is read.
    char *s = nullptr;
    out[0] = '\0';
    if (!get_str_from_msg(msg, &s) || !s) return;
    size_t n = strnlen(s, size - 1);
    memcpy(out, s, n);
    out[n] = '\0';
    free(s);
}

int fail(int status) {
    n_log(LOG_ERR, "profile: auto-login failed or timed out — exiting");
    return status;
}

} // namespace

int profile_auto_login(NETWORK *netw, double timeout_s, ProfileLogin *out) {
    ProfileLogin login{};
    // -1 stands for no entity. out receives these defaults before anything can fail, so the caller
    // finds defined values on every return path.
    login.entity_id = -1;
    if (out) *out = login;
    if (!netw || !client_send_login(netw, g_profile.user, g_profile.pass)) {
        n_log(LOG_ERR, "profile: cannot send MSG_LOGIN");
        return fail(PROFILE_EXIT_LOGIN_FAILED);
    }
    n_log(LOG_INFO, "profile: MSG_LOGIN sent for user=%s", g_profile.user);
    const double deadline = mono_now() + timeout_s;
    while (mono_now() < deadline) {
        N_STR *raw = netw_get_msg(netw);
        if (!raw) {
            // The connection is tested only once the queue is empty, so an answer that arrived
            // before the loss is still read.
            if (client_net_lost(netw)) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(PROFILE_LOGIN_POLL_S));
            continue;
        }
        NETW_MSG *msg = make_msg_from_str(raw);
        free_nstr(&raw);
        int type = -1;
        // A message that cannot be parsed or has no type becomes -1, matches neither answer and is
        // dropped below.
        if (!msg || !get_int_from_msg(msg, &type)) type = -1;
        if (type == MSG_LOGIN_ACK) {
            int v = 0;
            // Each read takes the next field, so the order must stay entity id, first-login flag,
            // moderator flag, map id.
            login.entity_id = get_int_from_msg(msg, &v) ? v : -1;
            login.first_login = get_int_from_msg(msg, &v) ? v : 0;
            login.moderator = get_int_from_msg(msg, &v) ? v : 0;
            take_string(msg, login.map_id, sizeof(login.map_id));
            if (!login.map_id[0]) snprintf(login.map_id, sizeof(login.map_id), "world_valdor");
            delete_msg(&msg);
            // Filled before the first-login check, so that failure also leaves the acknowledged
            // values in out.
            if (out) *out = login;
            if (login.first_login) {
                n_log(LOG_ERR,
                      "profile: account '%s' is first-login; log in once interactively to pick a player type first",
                      g_profile.user);
                return fail(PROFILE_EXIT_FIRST_LOGIN);
            }
            n_log(LOG_INFO, "profile: login ok eid=%d map=%s", login.entity_id, login.map_id);
            return 0;
        }
        if (type == MSG_LOGIN_REJECT) {
            char reason[256];
            take_string(msg, reason, sizeof(reason));
            delete_msg(&msg);
            n_log(LOG_ERR, "profile: login rejected: %s", reason[0] ? reason : "(no reason)");
            return fail(PROFILE_EXIT_LOGIN_FAILED);
        }
        if (msg) delete_msg(&msg);
    }
    // Reached when the deadline passes or the connection is lost.
    return fail(PROFILE_EXIT_LOGIN_FAILED);
}
