/* Vaskoro network engine: the decimal text framing, a second wire format for
 * a bare socket used without a NETWORK record (peers written in PHP speak
 * it): 10 zero-padded decimal digits of payload length, 3 of message code,
 * then the payload bytes, with no terminator or separator. */
#ifndef VASKORO_N_NETWORK_PHP_H
#define VASKORO_N_NETWORK_PHP_H

#include <stddef.h>
#include <sys/types.h>

#include "vaskoro/n_network.h"

/* Widths of the two header fields. */
#define NETW_PHP_SIZE_DIGITS 10
#define NETW_PHP_CODE_DIGITS 3
/* Codes that fit the 3-character code field ("-99" .. "999"). */
#define NETW_PHP_CODE_MIN -99
#define NETW_PHP_CODE_MAX 999
/* The limit recv_php applies: the engines' frame cap, so ten digits from a
 * peer never size an allocation above 1 GiB. */
#define NETW_PHP_DEFAULT_MAX_SIZE ((size_t)1073741824)

/* Writes one frame: the header then n bytes of buf (MSG_NOSIGNAL, no retry
 * on EINTR or EAGAIN). Returns the payload bytes sent (0 for n 0), or -1
 * (logged) on a failed send, a code outside -99..999 or a negative n; the
 * last two write nothing. buf may be NULL when n is 0. */
ssize_t send_php(SOCKET s, int _code, char *buf, int n);

/* Reads one frame. Returns the payload length with *buf a new NUL-terminated
 * buffer of length + 1 bytes (the caller frees it; an earlier *buf is freed
 * first) and *_code the code; or -1 (logged): a length that is not 10
 * digits, a length above max_size (checked before allocating; 0 = no limit),
 * a code that is not a decimal number, no memory, or a peer that stops early
 * (then *buf is NULL if the payload read had begun). */
ssize_t recv_php_ex(SOCKET s, int *_code, char **buf, size_t max_size);

/* recv_php_ex with the NETW_PHP_DEFAULT_MAX_SIZE limit. */
ssize_t recv_php(SOCKET s, int *_code, char **buf);

#endif
