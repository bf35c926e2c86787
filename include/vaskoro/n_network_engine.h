/* Vaskoro network engine: the threaded connection engine (one send and one
 * receive thread per connection, the frame format and its quit word, the
 * payload queues) and netw_close, the one way a connection ends. */
#ifndef VASKORO_N_NETWORK_ENGINE_H
#define VASKORO_N_NETWORK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Largest frame payload a receiver accepts (1 GiB); a longer length word
 * ends the receive thread with code 8. */
#ifndef NETW_MSG_MAX_FRAME_SIZE
#define NETW_MSG_MAX_FRAME_SIZE 1073741824UL
#endif
/* Largest payload a sender frames: written + 8 must fit in 32 bits. */
#define NETW_MAX_SEND_PAYLOAD 4294967287UL
/* Payloads below this size are never compressed. */
#define NETW_COMPRESS_MIN_SIZE 256
/* How long netw_stop_thr_engine lets both threads end on their own after
 * the quit word before it shuts the socket down under them. */
#define NETW_STOP_GRACE_MSEC 1000
/* Size of a connection's read-ahead: the frame reader takes as many bytes
 * as have arrived behind what it needs, up to this, so many small frames
 * cost one read. Payloads are read straight into their buffer on plain TCP
 * (together with the read-ahead, in one call), and over TLS when the rest
 * is above half of this. It is also a received payload's first reservation
 * (n_network_frame.h): the buffer then doubles as the bytes arrive. */
#define NETW_RECV_AHEAD_SIZE 65536
/* Bounds of one write of the send thread when it does not pause between
 * frames: at most this many frames, and no more payloads once their bytes
 * reach NETW_SEND_BATCH_BYTES (one larger payload still goes alone). */
#define NETW_SEND_BATCH_FRAMES 256
#define NETW_SEND_BATCH_BYTES 262144
/* Step of netw_close's waits (milliseconds). */
#define NETW_CLOSE_STEP_MSEC 100

/* Results of netw_read_frame besides the receive thread's error codes
 * (1 state word, 2 length, 3 record, 4 payload buffer, 5 payload, 7
 * decompression, 8 oversized). */
#define NETW_FRAME_OK 0
#define NETW_FRAME_QUIT -1      /* the peer's quit word */
#define NETW_FRAME_PEER_GONE -2 /* the peer closed the connection */

/* ---- the engine ---- */

/* Starts the send and receive threads. TRUE; FALSE (captured, ERROR) when
 * the engine already runs or a thread cannot be created (nothing then runs).
 * The state word is left as the open operation set it (NETW_RUN). */
int netw_start_thr_engine(NETWORK *netw);

/* Sends the quit word and joins both threads. A thread still running after
 * NETW_STOP_GRACE_MSEC (silent peer, dead link) is woken by shutting the
 * socket down (WARNING). Leaves state NETW_EXITED and the engine STOPPED;
 * queued payloads stay in the send list. FALSE (captured, ERROR) when the
 * engine was not started. */
int netw_stop_thr_engine(NETWORK *netw);

/* Queues msg for sending. TRUE: the connection owns msg and
 * g_netw_bytes_sent grew by msg->written. FALSE (nothing changed, the caller
 * keeps msg): NULL argument, msg->length 0 (captured, ERROR), full list. A
 * msg with length > 0 and written 0 goes out as an empty frame. */
int netw_add_msg(NETWORK *netw, N_STR *msg);

/* Wraps length bytes of str in a new N_STR (length = written = length) and
 * queues it; on TRUE the connection owns str, on FALSE the caller still
 * does. Leaves the byte counter alone. FALSE for length 0 (silently), NULL
 * arguments, full list or no memory. */
int netw_add_msg_ex(NETWORK *netw, char *str, unsigned int length);

/* Appends a received payload to the receive list (under recvbolt) and wakes
 * a netw_wait_msg waiting on netw: how the receive thread and the reactor
 * deliver. TRUE: the list owns msg. FALSE (nothing logged; the caller keeps
 * msg): NULL argument, full or destroyed list. */
int netw_recv_push(NETWORK *netw, N_STR *msg);

/* The oldest received payload (the caller frees it with free_nstr), or NULL
 * when none is waiting. Adds its written to g_netw_bytes_recv. */
N_STR *netw_get_msg(NETWORK *netw);

/* Polls netw_get_msg every refresh microseconds (0 counts as 1) until a
 * payload arrives, timeout microseconds are used up (0 = no limit: k polls
 * and k - 1 waits for timeout = k x refresh), or the connection has ended
 * (state EXITED or ERROR, or EXIT_ASKED with the receive thread gone and
 * nothing left to read). Between polls it waits up to refresh, woken at
 * once by an arriving payload or the receive thread's end. The payload, or
 * NULL (logged, captured). */
N_STR *netw_wait_msg(NETWORK *netw, unsigned int refresh, size_t timeout);

/* Waits up to timeout_us for a payload to be waiting on netw; returns at
 * once when one is or arrives, or when the receive thread has ended. Takes
 * nothing and never logs: for a pump with a time budget, to which "nothing
 * yet" is a normal outcome (netw_wait_msg reports it as a failure). TRUE
 * when a payload is waiting, FALSE otherwise (also for a NULL netw). */
int netw_wait_arrival(NETWORK *netw, size_t timeout_us);

/* Item counts of the send and receive lists into the non-NULL pointers.
 * TRUE; FALSE for a NULL connection. */
int netw_get_queue_status(NETWORK *netw, size_t *nb_to_send, size_t *nb_to_read);

/* The thread bodies, given the connection. They end by thread exit; NULL at
 * once for a NULL argument. */
void *netw_send_func(void *NET);
void *netw_recv_func(void *NET);

/* Reads one frame with the connection's receive member, through its
 * read-ahead (plain TCP and TLS read as much as has arrived; other members
 * read each part exactly), the payload's buffer growing with its bytes (a
 * length word alone holds one read-ahead's size): NETW_FRAME_OK with
 * the (decompressed) payload in *payload, owned by the caller;
 * NETW_FRAME_QUIT / NETW_FRAME_PEER_GONE for a normal end; or an error code
 * 1..5, 7, 8 whose message has been captured and logged. *payload is NULL
 * unless NETW_FRAME_OK. Needs no running thread. */
int netw_read_frame(NETWORK *netw, N_STR **payload);

/* How netw_wait_msg waits between polls: whole seconds, then microseconds.
 * Tests install their own to count waits instead of waiting; NULL restores
 * the real wait (on the connection's arrivals). Process-wide; set it while
 * no wait runs. */
typedef void (*NETW_WAIT_SLEEP_FN)(unsigned int secs, unsigned int usecs, void *user);
void netw_set_wait_msg_sleep_hook(NETW_WAIT_SLEEP_FN fn, void *user);

/* ---- closing ---- */

/* Ends the connection in order: drain wait (deplete_queues_timeout), kernel
 * buffer wait (deplete_socket_timeout), leaves its pools, stops the engine,
 * TLS shutdown (peer's close_notify awaited at most about 1 s), half-close,
 * end-of-stream wait (wait_close_timeout), close, frees. No step's failure
 * stops it. TRUE with *netw NULL; FALSE when netw or *netw is NULL. A record
 * without socket (-1) is freed without any socket call. */
int netw_close(NETWORK **netw);

/* Waits, in steps of 100 ms, up to timeout milliseconds for the socket's
 * kernel send queue to empty. 0 when empty (or timeout < 1), the bytes still
 * queued when time ran out, or -1 (ERROR) when the queue can't be read. */
int deplete_send_buffer(int fd, int timeout);

/* The TLS step of netw_close (internal): shuts the TLS session down, waiting
 * at most NETW_TLS_CLOSE_NOTIFY_MSEC for the peer's close_notify, and frees
 * the TLS object; logs when there is none. nb_threads is the count of engine
 * threads still running. Never fails the close. */
#define NETW_TLS_CLOSE_NOTIFY_MSEC 1000
void _netw_close_tls_session(NETWORK *netw, int nb_threads);

#endif
