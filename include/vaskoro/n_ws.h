/* Vaskoro library: a blocking WebSocket client over a NETWORK connection,
 * plain TCP or TLS (the opening handshake, masked frames out, one frame at
 * a time in, the closing exchange), and three pure frame functions (parse,
 * unmask, build) on caller buffers that serve either side. The client runs
 * in the caller's thread; one connection must not be used by two threads
 * at once. Every byte goes through the connection's I/O members, which
 * move whole counts (a large frame is never cut on TLS). */
#ifndef VASKORO_N_WS_H
#define VASKORO_N_WS_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Largest payload n_ws_recv takes (64 MiB); a frame announcing more is
 * refused before any payload byte is read. */
#define N_WS_MAX_PAYLOAD ((size_t)67108864)
/* Largest 64-bit length n_ws_frame_parse accepts (16 MiB): it works on a
 * buffer already in memory, where such a frame would be held whole. */
#define N_WS_PARSE_MAX_PAYLOAD ((uint64_t)16777216)
/* Appended to the key before hashing it into the accept value: the
 * protocol's own GUID, the one every server uses (any other text makes
 * every real server's answer a mismatch). */
#define N_WS_ACCEPT_MAGIC "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
/* The upgrade request must be shorter than this; the server's answer head
 * is read up to N_WS_HEAD_MAX bytes. */
#define N_WS_REQUEST_MAX 2048
#define N_WS_HEAD_MAX 4095
/* Longest Sec-WebSocket-Accept value compared. */
#define N_WS_ACCEPT_MAX 127
/* Header bytes of a frame at most: 2, an 8-byte length and a mask key. */
#define N_WS_FRAME_HEADER_MAX 14

/* Opcodes (the protocol's numbering). */
#define N_WS_OPCODE_CONTINUATION 0
#define N_WS_OPCODE_TEXT 1
#define N_WS_OPCODE_BINARY 2
#define N_WS_OPCODE_CLOSE 8
#define N_WS_OPCODE_PING 9
#define N_WS_OPCODE_PONG 10

/* One client connection. */
typedef struct N_WS_CONN {
    NETWORK *netw; /* owned */
    int connected; /* 1 after a completed handshake */
    char *host;    /* owned copies */
    char *path;
    int out_of_step; /* 1 once a frame was left half read (a refused length,
                      * a failed read inside a frame): the next bytes are no
                      * frame's start, so receive and send refuse */
} N_WS_CONN;

/* One received frame (n_ws_recv). */
typedef struct N_WS_MESSAGE {
    int opcode;
    N_STR *payload; /* owned by the caller afterwards; NUL after the bytes */
    int masked;
    int fin; /* 1 when this frame ends its message (a fragmented message's
              * frames before the last carry 0, those after the first
              * opcode 0) */
} N_WS_MESSAGE;

/* One frame found in a buffer (n_ws_frame_parse). */
typedef struct N_WS_FRAME {
    int fin;
    int rsv; /* the three reserved bits as a number 0-7 */
    int opcode;
    int masked;
    unsigned char mask[4]; /* zero when not masked */
    uint64_t payload_len;
    const unsigned char *payload; /* into the caller's buffer, not owned, still masked */
} N_WS_FRAME;

/* Connects to host:port (use_ssl: TLS, the server's chain and name checked
 * against the default trust paths) and runs the opening handshake for
 * path. The answer must hold the status line "HTTP/1.1 101", "Upgrade:
 * websocket", a Connection header listing "upgrade" and the accept value
 * of our key. A connected N_WS_CONN (free with n_ws_conn_free), or NULL:
 * every failure is logged at ERR (and, past the connect, kept in the
 * connection's error ring) and the half-made connection freed. host, path
 * or port holding a space or control byte is refused before connecting. */
N_WS_CONN *n_ws_connect(const char *host, const char *port, const char *path, int use_ssl);

/* Sends one final frame of len bytes with the low 4 bits of opcode, masked
 * with a fresh random key. payload may be NULL only for len 0. 0 when every
 * byte went out; -1 (logged, in the error ring) otherwise, also on a
 * connection out of step. */
int n_ws_send(N_WS_CONN *conn, const void *payload, size_t len, int opcode);

/* Reads exactly one frame into msg (opcode, masked flag, FIN, unmasked
 * payload). The reserved bits are not checked, fragments are not joined
 * (fin tells where a message ends) and control frames are returned like any
 * other. Memory grows with the bytes that arrive, never up front for the
 * announced length. 0, or -1 (logged) with msg->payload NULL: a frame
 * announcing over N_WS_MAX_PAYLOAD is refused before any payload byte is
 * read. The connection stays open on failure; the caller decides whether to
 * close it. A failure that leaves a frame half read (its payload refused or
 * cut) marks it out_of_step: later receives and sends fail at once and the
 * closing exchange is skipped. */
int n_ws_recv(N_WS_CONN *conn, N_WS_MESSAGE *msg);

/* When connected and not out of step: sends a close frame (empty payload),
 * reads one frame of any kind and drops it (DEBUG "n_ws_close: server
 * answered with opcode %d"). Clears connected. Then closes the NETWORK if any. The record
 * stays for n_ws_conn_free. Cannot fail beyond that; NULL is logged. */
void n_ws_close(N_WS_CONN *conn);

/* Closes as n_ws_close when still connected, closes the NETWORK if any,
 * frees the record and sets *conn to NULL. NULL or *conn NULL: nothing. */
void n_ws_conn_free(N_WS_CONN **conn);

/* Finds one frame at the start of buf: 1 with frame filled and *consumed
 * the header plus payload size; 0 when more bytes are needed; -1 for NULL
 * arguments or a 64-bit length above N_WS_PARSE_MAX_PAYLOAD. The payload is
 * not unmasked. Never logs. */
int n_ws_frame_parse(const void *buf, size_t len, N_WS_FRAME *frame, size_t *consumed);

/* dst[i] = src[i] XOR mask[i mod 4] for the len bytes; dst may equal src.
 * Nothing when a pointer is NULL. */
void n_ws_unmask(void *dst, const void *src, size_t len, const unsigned char mask[4]);

/* Writes one frame into out and returns its size: FIN when fin is non-zero,
 * the low 4 bits of opcode, the shortest length form, with do_mask the
 * mask bit, the 4 key bytes and the payload XOR the key, else the payload
 * as it is (a NULL payload counts as len zero bytes). 0 when out is NULL,
 * out_cap is under 2, the frame does not fit or do_mask comes without a
 * key. Never logs. */
size_t n_ws_frame_build(int fin, int opcode, int do_mask, const void *payload, size_t len,
                        const unsigned char *mask_key, void *out, size_t out_cap);

/* Internal, exposed for the fuzz target: checks a handshake answer head
 * (len bytes) against the key sent. TRUE; FALSE with the reason logged at
 * ERR and kept in netw's error ring (netw may be NULL). */
int _n_ws_check_handshake(const char *head, size_t len, const char *key, NETWORK *netw);

#endif
