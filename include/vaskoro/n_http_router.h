/* Vaskoro library: picks a route for a request method and path from path
 * patterns with typed placeholders ({id:d3}, {name:slug}, {p:rest}, ...).
 * Patterns compile once, with a precise reason when refused; the most
 * specific matching route wins segment by segment; a server learns whether
 * to answer 404, 405 with an Allow list, or 400 for a malformed path. */
#ifndef VASKORO_N_HTTP_ROUTER_H
#define VASKORO_N_HTTP_ROUTER_H

#include <stddef.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_http_request.h"

/* Longest pattern and longest path matched. */
#define N_ROUTER_MAX_PATH 2048
/* Segments of a pattern or a path; a path with more is not found. */
#define N_ROUTER_MAX_SEGS 32
/* Placeholders of one pattern. */
#define N_ROUTER_MAX_PARAMS 8
/* Longest placeholder name. */
#define N_ROUTER_MAX_NAME 31

typedef struct N_ROUTE_MATCH N_ROUTE_MATCH;

/* The router stores a handler but never calls it: dispatch is the caller's. */
typedef int (*n_route_handler)(void *ctx, N_ROUTE_MATCH *match);

/* The caller's route. The router keeps a pointer to it: the record and its
 * pattern text must outlive the router. */
typedef struct N_ROUTE {
    unsigned methods;  /* N_HTTP_METHOD_BIT_*; a GET route also serves HEAD */
    const char *pattern;
    n_route_handler handler;
    void *data;        /* the caller's */
} N_ROUTE;

/* A successful match: parameters in pattern order, their percent-decoded
 * values NUL-terminated in buf. */
struct N_ROUTE_MATCH {
    const N_ROUTE *route;
    int nb_params;
    char names[N_ROUTER_MAX_PARAMS][N_ROUTER_MAX_NAME + 1];
    const char *values[N_ROUTER_MAX_PARAMS]; /* into buf */
    size_t lens[N_ROUTER_MAX_PARAMS];
    char buf[N_ROUTER_MAX_PATH + N_ROUTER_MAX_PARAMS + 1];
};

typedef enum N_ROUTER_RESULT {
    N_ROUTER_FOUND = 0,
    N_ROUTER_NOT_FOUND = 1,
    N_ROUTER_METHOD_NOT_ALLOWED = 2,
    N_ROUTER_BAD_REQUEST = 3
} N_ROUTER_RESULT;

/* The compiled route table (opaque). */
typedef struct N_ROUTER N_ROUTER;

/* An empty router, or NULL on allocation failure (logged). Free it with
 * n_router_free. */
N_ROUTER *n_router_new(void);
/* Frees the table and the router and sets *r to NULL; the N_ROUTE records
 * stay the caller's. NULL is harmless. */
void n_router_free(N_ROUTER **r);
/* Compiles count routes as one batch and appends them. TRUE (count 0
 * included); FALSE when any is refused: nothing is added and one error line
 * "router: route '%s' refused: %s" names the pattern and the reason. Must
 * not overlap with matching on other threads. */
int n_router_add(N_ROUTER *r, const N_ROUTE *routes, size_t count);
/* Number of routes (0 without a router). */
size_t n_router_count(const N_ROUTER *r);
/* The i-th route in the order added, or NULL out of range. */
const N_ROUTE *n_router_route(const N_ROUTER *r, size_t i);
/* TRUE when no two routes match the same paths with the same specificity;
 * else FALSE with "'%s' and '%s' match the same paths with the same
 * specificity" (earlier pattern first) in err (cleared first when given). */
int n_router_check(const N_ROUTER *r, char *err, size_t errsz);
/* Matches method (an n_http_req_method) and the path without its query (len
 * bytes). FOUND with *match filled; NOT_FOUND; METHOD_NOT_ALLOWED with
 * *allowed (optional) the method bits the path has, else 0; BAD_REQUEST for
 * a missing argument, an empty, overlong or relative path, or a segment
 * that does not percent-decode to UTF-8. Reads the table only: safe from
 * many threads at once. Never logs. */
N_ROUTER_RESULT n_router_match(const N_ROUTER *r, int method, const char *path, size_t len,
                               N_ROUTE_MATCH *match, unsigned *allowed);
/* The decoded value of the placeholder with exactly that name, its length
 * in *len (optional); NULL (length 0) when there is none. */
const char *n_route_param(const N_ROUTE_MATCH *match, const char *name, size_t *len);
/* Writes the Allow value of a method bit set ("GET, HEAD", "HEAD", "POST",
 * "GET, HEAD, POST"). FALSE when out is missing or too small. */
int n_router_allow_header(unsigned allowed, char *out, size_t size);

#endif
