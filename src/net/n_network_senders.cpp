/* Ready-made senders: build a library message with its netmsg maker and hand
 * it to the connection's send queue. */
#include "vaskoro/n_network_senders.h"

#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"

namespace {

/* Queues a built message; a refused one belongs to no one else, so it is
 * freed here. */
int queue(NETWORK *netw, N_STR *msg) {
    __n_assert(msg, return FALSE);
    if (netw_add_msg(netw, msg)) return TRUE;
    free_nstr(&msg);
    return FALSE;
}

}  // namespace

int netw_send_ping(NETWORK *netw, int type, int id_from, int id_to, int time) {
    __n_assert(netw, return FALSE);
    return queue(netw, netmsg_make_ping(type, id_from, id_to, time));
}

int netw_send_ident(NETWORK *netw, int type, int id, N_STR *name, N_STR *passwd) {
    __n_assert(netw, return FALSE);
    /* the password would cross the network in the clear */
    if (passwd && passwd->written > 0 && netw->crypto_algo != NETW_ENCRYPT_OPENSSL) {
        n_log(LOG_ERR, "socket %d: refusing to send a password over a connection without TLS",
              netw->link.sock);
        return FALSE;
    }
    return queue(netw, netmsg_make_ident(type, id, name, passwd));
}

int netw_send_position(NETWORK *netw, int id, double X, double Y, double vx, double vy,
                       double acc_x, double acc_y, int time_stamp) {
    __n_assert(netw, return FALSE);
    return queue(netw, netmsg_make_position_msg(id, X, Y, vx, vy, acc_x, acc_y, time_stamp));
}

int netw_send_string_to(NETWORK *netw, int id_to, N_STR *name, N_STR *chan, N_STR *txt,
                        int color) {
    __n_assert(netw, return FALSE);
    return queue(netw, netmsg_make_string_msg(netw->user_id, id_to, name, chan, txt, color));
}

int netw_send_string_to_all(NETWORK *netw, N_STR *name, N_STR *chan, N_STR *txt, int color) {
    return netw_send_string_to(netw, -1, name, chan, txt, color);
}

int netw_send_quit(NETWORK *netw) {
    __n_assert(netw, return FALSE);
    return queue(netw, netmsg_make_quit_msg());
}

int netw_set_user_id(NETWORK *netw, int id) {
    __n_assert(netw, return FALSE);
    netw->user_id = id;
    return TRUE;
}
