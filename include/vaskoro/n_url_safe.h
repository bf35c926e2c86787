/* Vaskoro library: strict checks for URLs taken from untrusted text (link
 * previews, redirects) and the outbound-address guard that keeps such
 * fetches away from internal services. Only absolute http and https URLs are
 * accepted, into fixed-size fields; nothing here allocates, logs or does I/O,
 * so any thread may call any of it. Results are 1 (accepted) or 0 (refused).
 *
 * A URL that passes says nothing about where its host leads: a caller applies
 * n_ssrf_ipv4_allowed / n_ssrf_ipv6_allowed to the address it actually
 * connects to, after name resolution and again after every redirect (a
 * public name may resolve to 127.0.0.1, and a redirect may name anything). */
#ifndef VASKORO_N_URL_SAFE_H
#define VASKORO_N_URL_SAFE_H

#include <stddef.h>
#include <stdint.h>

/* Shortest URL taken ("http://h") and longest. */
#define N_URL_SAFE_MIN_LEN 8
#define N_URL_SAFE_MAX_LEN 1040
/* Longest host (a DNS name's limit) and path with its query. */
#define N_URL_SAFE_HOST_MAX 253
#define N_URL_SAFE_PATH_MAX 1024
/* A response head must end (its CR LF CR LF included) within this many bytes. */
#define N_URL_SAFE_HEAD_MAX 16384
/* Longest Location and Content-Type kept from a head. */
#define N_URL_SAFE_LOCATION_MAX 1024
#define N_URL_SAFE_CTYPE_MAX 127

/* A URL that passed n_url_safe_parse. */
typedef struct n_url_safe {
    int https;                           /* 1 for https, 0 for http */
    uint16_t port;                       /* explicit, else 443 / 80 */
    char host[N_URL_SAFE_HOST_MAX + 1];  /* as written; an IPv6 literal without brackets */
    char path[N_URL_SAFE_PATH_MAX + 1];  /* begins with "/", holds the query, no fragment */
} n_url_safe;

/* The parts of an HTTP response head a fetcher acts on. */
typedef struct n_url_safe_head {
    int status;                                     /* the three digits of the status line */
    int64_t content_length;                         /* -1 when absent or not a plain number */
    int chunked;                                    /* Transfer-Encoding lists "chunked" */
    size_t head_len;                                /* bytes of the head, final CR LF CR LF included */
    char location[N_URL_SAFE_LOCATION_MAX + 1];     /* control bytes left out */
    char content_type[N_URL_SAFE_CTYPE_MAX + 1];    /* media type only, lowercased */
} n_url_safe_head;

/* Parses len bytes of url (8 to 1040, NUL not needed) as an absolute http or
 * https URL: no user information, no byte below 33 in the authority or path,
 * a port of 1 to 65535, a host of 1 to 253 bytes (in brackets only an IPv6
 * address, without zone), a path of at most 1024
 * bytes; the fragment is dropped. 1 with out filled, else 0. out is cleared
 * first, and is left cleared when the URL is refused (also for NULL url). */
int n_url_safe_parse(const char *url, size_t len, n_url_safe *out);

/* Summarises the response head at the start of buf (len bytes): 1 when its
 * CR LF CR LF ends within the first 16384 bytes and the status line is valid,
 * with out filled; 0 otherwise (out cleared, content_length -1). */
int n_url_safe_head_parse(const char *buf, size_t len, n_url_safe_head *out);

/* Writes the absolute form of the redirect target loc (loc_len bytes),
 * taken against base (base_len bytes), into out (cap bytes, NUL included) and
 * returns n_url_safe_parse's verdict on it. An absolute http(s) target is
 * taken as it is; otherwise base must pass and the target must begin with "/"
 * ("//host/..." keeps the base's scheme). 0 when anything is refused or the
 * result does not fit: out then holds "" or the refused text. */
int n_url_safe_resolve(const char *base, size_t base_len, const char *loc, size_t loc_len, char *out, size_t cap);

/* Copies the first URL in text (len bytes) that passes n_url_safe_parse into
 * out (cap bytes, NUL included; trailing punctuation such as ")." is not part
 * of it) and returns 1; 0 with out "" when there is none. */
int n_url_safe_find(const char *text, size_t len, char *out, size_t cap);

/* ip: 4 bytes in network order. 1 when the address may be contacted; 0 for
 * this network, private, shared, loopback, link-local, protocol-assignment,
 * documentation and benchmarking ranges, everything from 224.0.0.0 up, and
 * NULL. */
int n_ssrf_ipv4_allowed(const unsigned char *ip);

/* ip: 16 bytes in network order. 1 when the address may be contacted; 0 for
 * ::/96 (::, ::1 and the IPv4-compatible form), IPv4-translated
 * (::ffff:0:0:0/96), Teredo (2001::/32), discard-only, documentation,
 * unique-local, link-local and multicast addresses, IPv4-mapped, NAT64 and
 * 6to4 addresses whose IPv4 part n_ssrf_ipv4_allowed refuses, and NULL. */
int n_ssrf_ipv6_allowed(const unsigned char *ip);

#endif
