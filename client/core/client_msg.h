/* The client message header: every message the client builds opens with its
 * type and a sequence number from one counter shared by every module that
 * sends. The counter restarts with each connection; the server never echoes
 * it back. Main thread only: the counter is a plain int. */
#ifndef VASKORO_CLIENT_CLIENT_MSG_H
#define VASKORO_CLIENT_CLIENT_MSG_H

#include "msg_types.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

/* The last sequence number handed out; 0 at start and after a reset. */
extern int g_client_send_seq;

/* Appends type, then the next sequence number, to msg's integers: TRUE.
 * FALSE for a NULL msg (the counter is left alone) or when an integer
 * cannot be appended; a number once taken stays used (the server sees a
 * gap). */
int client_msg_begin(NETW_MSG *msg, int type);

/* Restarts numbering: the next message built carries 1. Called right after a
 * connection's engine starts, before anything is sent on it. Cannot fail. */
void client_msg_reset_seq(void);

/* The serialised message holding type alone, without a sequence number and
 * without touching the counter (accepting and confirming a trade travel this
 * way). A new N_STR the caller owns, or NULL (logged). */
N_STR *client_msg_make_type_only(int type);

/* Builds the type-only message and queues it on netw: TRUE when queued (the
 * connection owns it). FALSE for a NULL netw or a message that cannot be
 * built or queued; nothing is sent then. */
int client_msg_send_type_only(NETWORK *netw, int type);

/* Ends a message built from client_msg_begin: when ok, serialises *msg and
 * queues it on netw (the connection then owns the text). *msg is freed and
 * NULL either way, and a text that cannot be queued is freed too. TRUE when
 * queued, else FALSE. */
int client_msg_finish_send(NETWORK *netw, NETW_MSG **msg, int ok);

/* Sees every message the two senders above queue, serialised, just before
 * the connection takes it (the text stays the connection's: read, never
 * keep). For diagnostics and tests that read requests off the send path;
 * NULL removes it. Main thread. */
typedef void (*ClientSendTap)(const N_STR *wire, void *ud);
void client_msg_set_send_tap(ClientSendTap fn, void *ud);

#endif
