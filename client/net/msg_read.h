/* The client's one reader of server messages, for the dispatch and the game
 * windows alike: each list of a message (ints, doubles, strings) is read in
 * its own order, and a missing field reads as a fixed default, so a short
 * payload never leaves a value unset. Strings from the server are cut on a
 * whole UTF-8 character when copied into a fixed field. Cannot fail; a NULL
 * message reads as empty. */
#ifndef VASKORO_CLIENT_NET_MSG_READ_H
#define VASKORO_CLIENT_NET_MSG_READ_H

#include <stddef.h>

#include "vaskoro/n_network_msg.h"

/* The next int, or 0 when missing. */
int msg_read_int(NETW_MSG *msg);

/* The next int into *v: TRUE, or FALSE when missing (*v unchanged). For a
 * list whose end the payload, not an announced count, decides. */
int msg_take_int(NETW_MSG *msg, int *v);

/* The next double, or 0.0 when missing. */
double msg_read_double(NETW_MSG *msg);

/* The next double into *v: TRUE, or FALSE when missing (*v unchanged). */
int msg_take_double(NETW_MSG *msg, double *v);

/* The next string copied into dst (size bytes, cut on a whole character;
 * "" when missing); the message's copy is freed here. */
void msg_read_str(NETW_MSG *msg, char *dst, size_t size);

/* The next string as a new copy the caller frees, or NULL when missing. */
char *msg_take_str(NETW_MSG *msg);

#endif
