/* Vaskoro network engine: the typed message every peer speaks. Three FIFO
 * queues (32-bit ints, doubles, byte strings), their big-endian wire layout,
 * the library's own ready-made messages and the process-wide traffic counters. */
#ifndef VASKORO_N_NETWORK_MSG_H
#define VASKORO_N_NETWORK_MSG_H

#include <atomic>
#include <cstddef>

#include "vaskoro/n_common.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* Largest string capacity a receiver accepts from a peer (1 GiB). */
#define NETW_MSG_MAX_STRING_LENGTH ((size_t)0x40000000)

/* Type numbers of the library's ready-made messages. They are part of what
 * the library's own peers speak, and overlap the game's message catalogue:
 * never use them for game traffic. */
#define NETMSG_IDENT_REQUEST 0
#define NETMSG_IDENT_REPLY_OK 1
#define NETMSG_IDENT_REPLY_NOK 2
#define NETMSG_STRING 3
#define NETMSG_POSITION 4
#define NETMSG_PING_REQUEST 5
#define NETMSG_PING_REPLY 6
#define NETMSG_QUIT 9

/* A message: three independent FIFO queues. Integers are heap ints, doubles
 * heap doubles, strings N_STR; the lists own their items. The order between
 * kinds is not recorded. One thread at a time; no lock. */
typedef struct NETW_MSG {
    LIST *tabint; /* int *, released with free */
    LIST *tabstr; /* N_STR *, released with free_nstr_ptr */
    LIST *tabflt; /* double *, released with free */
} NETW_MSG;

/* Process-wide counters. Messages created / deleted are kept here; bytes
 * queued for sending and taken off receive queues are added by the
 * connection engine. Read them with netw_msg_stats_get / netw_bytes_stats_get. */
extern std::atomic<long long> g_netw_msg_created;
extern std::atomic<long long> g_netw_msg_deleted;
extern std::atomic<long long> g_netw_bytes_sent;
extern std::atomic<long long> g_netw_bytes_recv;

/* ---- Lifecycle ---- */

/* Makes an empty message in *msg, which must be NULL ("create_msg destination
 * is valid and should be NULL !" otherwise). TRUE; FALSE with *msg NULL (or
 * untouched when it was not NULL) on failure. Counts in g_netw_msg_created. */
int create_msg(NETW_MSG **msg);
/* Frees the message and every item still in it, sets *msg to NULL, counts in
 * g_netw_msg_deleted: TRUE. FALSE for a NULL msg or *msg ("(*msg) already NULL"). */
int delete_msg(NETW_MSG **msg);
/* Frees every item and keeps the empty message. FALSE for NULL msg or *msg. */
int empty_msg(NETW_MSG **msg);

/* ---- Adding: each appends at the end of its queue. FALSE on a NULL argument
 * or an allocation failure, and then nothing is appended. ---- */

int add_int_to_msg(NETW_MSG *msg, int value);
int add_nb_to_msg(NETW_MSG *msg, double value);
/* Appends a copy of the zero-terminated str (capacity strlen + 1). */
int add_strdup_to_msg(NETW_MSG *msg, const char *str);
/* Appends nstrdup(str): same capacity, same written count. */
int add_nstrdup_to_msg(NETW_MSG *msg, N_STR *str);
/* Appends str itself: on TRUE the message owns it, on FALSE the caller does. */
int add_nstrptr_to_msg(NETW_MSG *msg, N_STR *str);
/* Appends a copy of len bytes (capacity len + 1, zero byte after them); len 0
 * makes an empty string entry. */
int add_bytes_to_msg(NETW_MSG *msg, const void *bytes, size_t len);

/* ---- Taking: each removes the first item of its queue. FALSE when the queue
 * is exhausted or an argument is NULL; the out value is then untouched, so a
 * caller that wants defaults presets them. ---- */

int get_int_from_msg(NETW_MSG *msg, int *value);
int get_nb_from_msg(NETW_MSG *msg, double *value);
/* Hands over the N_STR itself; the caller owns it. A non-NULL *value is
 * replaced (logged at ERR) and stays the caller's to release. */
int get_nstr_from_msg(NETW_MSG *msg, N_STR **value);
/* Hands over the zero-terminated data (release with free). A non-NULL *value
 * is replaced (logged at ERR) and stays the caller's to release. */
int get_str_from_msg(NETW_MSG *msg, char **value);
/* Hands over the data buffer (free) and its written count: TRUE. An entry
 * that is empty (no data or 0 bytes) is consumed and gives FALSE with NULL
 * and 0. NULL outs give FALSE and consume nothing. */
int get_bytes_from_msg(NETW_MSG *msg, void **out_bytes, size_t *out_len);

/* ---- Conversion ---- */

/* New N_STR with the serialised message (written = its size, one uncounted
 * zero byte after it), or NULL. The message is left whole. */
N_STR *make_str_from_msg(NETW_MSG *msg);
/* New message parsed from the first `written` bytes of str, or NULL with the
 * reason logged at ERR. Every count is checked against the bytes present
 * before anything is allocated for it; trailing bytes are ignored. str is
 * not changed. */
NETW_MSG *make_msg_from_str(N_STR *str);
/* The value with its 8 bytes reversed, unconditionally (no byte-order test):
 * the wire form of a double on this little-endian platform. Cannot fail. */
double double_swap(double value);
/* Host to wire and wire to host: both are double_swap. */
double htond(double value);
double ntohd(double value);
/* First integer (the type) of a serialised message without parsing it; -1
 * when there is none: silently for a payload under 16 bytes, logged at ERR
 * when nb_int is 0. */
int netw_msg_get_type(N_STR *msg);

/* ---- Counters: store the current values through the non-NULL pointers. ---- */

void netw_msg_stats_get(long long *created, long long *deleted);
void netw_bytes_stats_get(long long *sent, long long *recv);

/* ---- Ready-made messages. A maker returns the serialised message (the caller
 * owns it) or NULL. A reader parses msg (left unchanged) and returns TRUE only
 * when the type matches and every field was taken; the outs it filled before
 * a failure keep their values, except strings, which it frees again so the
 * caller is left with NULLs. Another type gives FALSE without a log line. ---- */

/* ints: type, id_from, id_to, time. */
N_STR *netmsg_make_ping(int type, int id_from, int id_to, int time);
/* ints: type, id; strings: copies of name and passwd. */
N_STR *netmsg_make_ident(int type, int id, N_STR *name, N_STR *passwd);
/* ints: NETMSG_POSITION, id, time_stamp; doubles: X, Y, vx, vy, acc_x, acc_y. */
N_STR *netmsg_make_position_msg(int id, double X, double Y, double vx, double vy, double acc_x,
                                double acc_y, int time_stamp);
/* ints: NETMSG_STRING, id_from, id_to, color; strings: copies of name, chan, txt. */
N_STR *netmsg_make_string_msg(int id_from, int id_to, N_STR *name, N_STR *chan, N_STR *txt,
                              int color);
/* ints: NETMSG_QUIT. */
N_STR *netmsg_make_quit_msg(void);

/* Accepts types 5 and 6; *type is stored before the test. */
int netw_get_ping(N_STR *msg, int *type, int *from, int *to, int *time);
/* Accepts types 0, 1 and 2; any other is logged as "unknow (*type) %d". */
int netw_get_ident(N_STR *msg, int *type, int *ident, N_STR **name, N_STR **passwd);
int netw_get_position(N_STR *msg, int *id, double *X, double *Y, double *vx, double *vy,
                      double *acc_x, double *acc_y, int *time_stamp);
/* *id is the sender; the receiver id is read and dropped. */
int netw_get_string(N_STR *msg, int *id, N_STR **name, N_STR **chan, N_STR **txt, int *color);
/* TRUE for a quit message. */
int netw_get_quit(N_STR *msg);

#endif
