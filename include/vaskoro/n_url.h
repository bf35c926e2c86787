/* Vaskoro library: URLs taken apart into scheme, host, port, path, query and
 * up to 64 raw query parameters, built back, brought to a canonical form
 * (lower-case scheme and host, default port dropped, dot segments resolved),
 * percent-encoded and decoded, and references resolved against a base. An
 * IPv6 literal's host is kept without its brackets; user information is
 * skipped. Stateless: any thread may call. */
#ifndef VASKORO_N_URL_H
#define VASKORO_N_URL_H

#include "vaskoro/n_common.h"
#include "vaskoro/n_str.h"

/* Query parameters a parsed URL keeps; later ones are dropped. */
#define N_URL_MAX_PARAMS 64

/* One query parameter, exactly as it stands in the query (not decoded). */
typedef struct N_URL_PARAM {
    char *key;
    char *value; /* "" for a piece without "=" */
} N_URL_PARAM;

/* A URL taken apart; every text is an owned NUL-terminated copy. */
typedef struct N_URL {
    char *scheme; /* "http" when the text has no "://" */
    char *host;   /* "" when empty; an IPv6 literal without its brackets */
    int port;     /* 0 when the URL gives none (or one that is not 1 to 65535) */
    char *path;   /* "/" when the text after the host does not begin with "/" */
    char *query;  /* everything after the first "?", "#" included; NULL without "?" */
    N_URL_PARAM params[N_URL_MAX_PARAMS];
    int nb_params; /* 0 to N_URL_MAX_PARAMS */
} N_URL;

/* Parses url (never refused: any text gives some URL). A new N_URL freed
 * with n_url_free, or NULL for a NULL url or no memory (logged). */
N_URL *n_url_parse(const char *url);
/* "scheme://host[:port]path[?query]": scheme NULL gives "http", host NULL
 * "localhost", path NULL "/"; the port only when above 0 and not the
 * scheme's default (443 for "https", 80 for anything else); a host holding
 * ":" goes in brackets. Params are not used. A new N_STR, or NULL for a
 * NULL u or no memory. */
N_STR *n_url_build(const N_URL *u);
/* The canonical text of u: scheme (at most 15 bytes) and host (at most 255)
 * lower-cased, the default port dropped, the path's dot segments and empty
 * segments resolved (at most 2047 bytes and 256 segments), the query kept
 * as is. A canonical form canonicalises to itself. A new N_STR, or NULL for
 * a NULL u or no memory. */
N_STR *n_url_canonicalize(const N_URL *u);
/* n_url_parse, n_url_canonicalize, n_url_free in one call; NULL when the
 * parse or the build fails. */
N_STR *n_url_canonicalize_string(const char *url);
/* str percent-encoded: A-Z a-z 0-9 - . _ ~ kept, every other byte "%XX".
 * The string toolkit's encoder (n_str_url_encode); NULL for NULL. */
N_STR *n_url_encode(const char *str);
/* str percent-decoded: "%" and two hex digits give that byte (NUL too, so
 * look at written), any other "%" is kept, "+" becomes a space. A new
 * N_STR, or NULL for NULL or no memory. */
N_STR *n_url_decode(const char *str);
/* The reference ref (NULL counts as "") resolved against base: a reference
 * with its own scheme stands alone, a fragment is dropped, the path is
 * normalised (at most 4095 bytes). A new N_STR, or NULL for a NULL base or
 * no memory. */
N_STR *n_url_resolve(const char *base, const char *ref);
/* Frees every text of *u and the record and sets *u to NULL; NULL is
 * harmless. */
void n_url_free(N_URL **u);

#endif
