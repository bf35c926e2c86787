/* Vaskoro library: the client side of HTTP/3 without a QUIC transport. The
 * request calls exist with their full signatures and answer that HTTP/3 is
 * unavailable, so callers test n_http3_available and fall back to another
 * transport; URL splitting and the filter of headers that HTTP/3 never
 * carries work as they would with a transport. */
#ifndef VASKORO_N_HTTP3_H
#define VASKORO_N_HTTP3_H

#include <stddef.h>

/* The error every request call reports. */
#define N_HTTP3_UNAVAILABLE_TEXT "HTTP/3 support was not compiled in (build the library with HAVE_HTTP3)"
/* Port of an https URL that names none. */
#define N_HTTP3_DEFAULT_PORT "443"

/* A response; every pointer owned by the record (n_http3_response_free). */
typedef struct N_HTTP3_RESPONSE {
    int status;
    char *headers;
    unsigned char *body;
    size_t body_len;
    char *error; /* what went wrong, when a call failed */
} N_HTTP3_RESPONSE;

/* 1 when requests can be made: always 0 here. Cannot fail. */
int n_http3_available(void);

/* The request calls: -1, without touching the network. With out given, it
 * is cleared and its error set to a copy of N_HTTP3_UNAVAILABLE_TEXT (free
 * it with n_http3_response_free). */
int n_http3_get(const char *url, int timeout_ms, N_HTTP3_RESPONSE *out);
int n_http3_request(const char *method, const char *url, const char *headers, const void *body, size_t body_len,
                    int timeout_ms, N_HTTP3_RESPONSE *out);
int n_http3_request_ex(const char *method, const char *url, const char *headers, const void *body,
                       size_t body_len, int timeout_ms, int flags, N_HTTP3_RESPONSE *out);

/* Frees headers, body and error and zeroes the record, which stays the
 * caller's. Nothing for NULL. */
void n_http3_response_free(N_HTTP3_RESPONSE *r);

/* Splits an "https://" URL into host (an IPv6 literal without its
 * brackets), port ("443" when none) and path (from the first "/", query
 * included; "/" when none). host, port and path may each be NULL (not
 * filled). 0; -1 for another scheme, an empty host or port, an unclosed
 * "[", or a buffer too small for its text and NUL (buffers then hold
 * nothing meaningful). */
int n_http3_parse_url(const char *url, char *host, size_t hostsz, char *port, size_t portsz, char *path,
                      size_t pathsz);

/* Whether header name (name_len bytes) with value may be sent over HTTP/3,
 * given the request's whole header text (lines split by CR and/or LF; may
 * be NULL). 1 with *send_value the value to send (value itself, or
 * "trailers" for TE); 0 to drop it: an empty name, a pseudo-header, a
 * connection-specific header, TE without "trailers", or a header the
 * request's Connection line names. */
int n_http3_request_header_filter(const char *headers, const char *name, size_t name_len, const char *value,
                                  const char **send_value);

#endif
