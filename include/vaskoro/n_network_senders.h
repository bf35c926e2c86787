/* Vaskoro network engine: ready-made senders. Each builds one of the
 * library's own typed messages (ping, ident, position, string, quit) and
 * queues it on a connection in one call. Their type numbers overlap the
 * game's catalogue: never use them for game traffic. */
#ifndef VASKORO_N_NETWORK_SENDERS_H
#define VASKORO_N_NETWORK_SENDERS_H

#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Each sender returns netw_add_msg's result: TRUE when the connection now
 * owns the message, FALSE (the message freed) when it was refused, or FALSE
 * with the DEBUG assertion line for a NULL connection or a message that
 * could not be built. Message strings are never logged. */

/* netmsg_make_ping(type, id_from, id_to, time). */
int netw_send_ping(NETWORK *netw, int type, int id_from, int id_to, int time);
/* netmsg_make_ident(type, id, name, passwd). A non-empty password goes only
 * over TLS: on a connection without it, ERROR and FALSE, nothing queued. */
int netw_send_ident(NETWORK *netw, int type, int id, N_STR *name, N_STR *passwd);
/* netmsg_make_position_msg(id, X, Y, vx, vy, acc_x, acc_y, time_stamp). */
int netw_send_position(NETWORK *netw, int id, double X, double Y, double vx, double vy,
                       double acc_x, double acc_y, int time_stamp);
/* netmsg_make_string_msg with the connection's user_id as sender. */
int netw_send_string_to(NETWORK *netw, int id_to, N_STR *name, N_STR *chan, N_STR *txt,
                        int color);
/* netw_send_string_to with id_to -1 (everyone). */
int netw_send_string_to_all(NETWORK *netw, N_STR *name, N_STR *chan, N_STR *txt, int color);
/* netmsg_make_quit_msg(). */
int netw_send_quit(NETWORK *netw);
/* Stores id as the sender id of the string messages. TRUE; FALSE for NULL. */
int netw_set_user_id(NETWORK *netw, int id);

#endif
