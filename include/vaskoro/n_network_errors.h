/* Vaskoro network engine: error rings. Each connection keeps its last 8 error
 * texts, and each thread its last 8 connect failures, so an application can
 * show why a connection failed after the fact. */
#ifndef VASKORO_N_NETWORK_ERRORS_H
#define VASKORO_N_NETWORK_ERRORS_H

#include "vaskoro/n_log.h"

struct NETWORK;

/* Formats a text (cut to 511 characters) into the connection's ring,
 * replacing the oldest when 8 are kept. A NULL connection is ignored. Safe
 * from several threads at once. Internal: the engine's failure paths call it
 * beside their ERROR log line. */
void _netw_capture_error(struct NETWORK *netw, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* A connection failure is written twice, with the same text: into the
 * connection's ring and into the log at ERR. */
#define NETW_FAIL(__netw, ...)                      \
    do {                                            \
        n_log(LOG_ERR, __VA_ARGS__);                \
        _netw_capture_error((__netw), __VA_ARGS__); \
    } while (0)

/* The same into the calling thread's connect ring. */
void _netw_capture_connect_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Texts kept in the connection's ring, 0..8 (0 for NULL). */
int n_netw_get_error_count(const struct NETWORK *netw);
/* Text number index, 0 the oldest kept; NULL for a NULL connection or an
 * index outside 0..count-1. The connection owns the text; a later capture
 * may overwrite it. */
const char *n_netw_get_error(const struct NETWORK *netw, int index);
/* Forgets the connection's texts. No effect on NULL. */
void n_netw_clear_errors(struct NETWORK *netw);

/* The same three on the calling thread's connect ring. */
int n_netw_get_connect_error_count(void);
const char *n_netw_get_connect_error(int index);
void n_netw_clear_connect_errors(void);

#endif
