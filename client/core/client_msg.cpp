/* The client message header: type, then the next number of the one send
 * counter; and the two type-only messages that carry no number. */
#include "core/client_msg.h"

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

int g_client_send_seq = 0;

namespace {
ClientSendTap g_tap = nullptr;
void *g_tap_ud = nullptr;
} // namespace

void client_msg_set_send_tap(ClientSendTap fn, void *ud) {
    g_tap = fn;
    g_tap_ud = fn ? ud : nullptr;
}

int client_msg_begin(NETW_MSG *msg, int type) {
    __n_assert(msg, return FALSE);
    if (!add_int_to_msg(msg, type)) return FALSE;
    /* The number is taken even when what follows fails: numbers are never
     * reused within a connection. */
    g_client_send_seq++;
    return add_int_to_msg(msg, g_client_send_seq);
}

void client_msg_reset_seq(void) { g_client_send_seq = 0; }

N_STR *client_msg_make_type_only(int type) {
    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;
    N_STR *str = NULL;
    if (add_int_to_msg(msg, type)) str = make_str_from_msg(msg);
    delete_msg(&msg);
    if (!str) n_log(LOG_ERR, "client_msg: cannot build message type %d", type);
    return str;
}

int client_msg_finish_send(NETWORK *netw, NETW_MSG **msg, int ok) {
    N_STR *wire = (ok && netw && msg && *msg) ? make_str_from_msg(*msg) : nullptr;
    if (msg && *msg) delete_msg(msg);
    if (!wire) return FALSE;
    if (g_tap) g_tap(wire, g_tap_ud);
    if (!netw_add_msg(netw, wire)) {
        free_nstr(&wire);
        return FALSE;
    }
    return TRUE;
}

int client_msg_send_type_only(NETWORK *netw, int type) {
    __n_assert(netw, return FALSE);
    N_STR *str = client_msg_make_type_only(type);
    if (!str) return FALSE;
    if (g_tap) g_tap(str, g_tap_ud);
    if (!netw_add_msg(netw, str)) {
        free_nstr(&str);
        return FALSE;
    }
    return TRUE;
}
