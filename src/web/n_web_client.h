/* The web area's private client steps shared by the WebSocket, event-stream
 * and proxy clients: the check that a text bound for a request line or
 * header holds no space or control byte, the reading of a response head
 * byte by byte (nothing past its blank line is taken), and the reading of
 * its status line and header values. */
#ifndef VASKORO_WEB_N_WEB_CLIENT_H
#define VASKORO_WEB_N_WEB_CLIENT_H

#include <stddef.h>

#include "vaskoro/n_network.h"

/* TRUE when s is not empty and holds no byte up to 0x20 (CR, LF, NUL,
 * space, other controls) and no 0x7f: the text can go into a request line
 * or a header without ending it. FALSE for NULL. */
int _n_web_text_clean(const char *s);
/* The same rule without the space: a header value such as a user agent may
 * hold spaces, never a byte that ends or splits the line. */
int _n_web_value_clean(const char *s);

/* Reads a response head through rd (an I/O member, called with src and
 * one byte at a time, so no byte behind the head is taken from the
 * connection) into buf until CR LF CR LF or cap - 1 bytes; buf is
 * NUL-terminated and *len holds the bytes read. 1 when the head ended, 0
 * when cap - 1 bytes came without its end, -1 when a read failed or the
 * peer left first. */
int _n_web_read_head(netw_func rd, void *src, char *buf, size_t cap, size_t *len);

/* The status code of a status line "HTTP/1.x NNN" (followed by a space or
 * the line's end) at the start of head; -1 for anything else. *minor (when
 * given) gets x. */
int _n_web_status(const char *head, size_t len, int *minor);

/* Bytes of the head's first line, its line end excluded. */
size_t _n_web_first_line_len(const char *head, size_t len);

/* The value of the first header line named name (ASCII case ignored) after
 * the status line, trimmed of spaces and tabs: a pointer into head with its
 * length in *vlen; NULL when absent. Lines end at LF, one CR before it
 * dropped; the head's blank line ends the search. */
const char *_n_web_header(const char *head, size_t len, const char *name, size_t *vlen);

/* TRUE when the comma-separated list value (vlen bytes) holds token as one
 * of its elements, ASCII case ignored ("keep-alive, Upgrade" holds
 * "upgrade"). */
int _n_web_list_has(const char *value, size_t vlen, const char *token);

#endif
