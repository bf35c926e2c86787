/* Vaskoro library: the cookie store of an HTTP client, safe from several
 * threads (one read-write lock): takes each Set-Cookie value with the
 * domain of its request and builds the Cookie header's value for a domain,
 * path and transport. Apart from the server's cookie functions. */
#ifndef VASKORO_N_COOKIEJAR_H
#define VASKORO_N_COOKIEJAR_H

#include <pthread.h>
#include <time.h>

#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

typedef struct N_COOKIE {
    char *name;   /* owned texts */
    char *value;
    char *domain; /* the request's host, or ".d" for a Domain=d cookie (never for an address) */
    char *path;
    int secure;
    int http_only;
    time_t expires; /* seconds since the epoch; 0 = a session cookie */
} N_COOKIE;

typedef struct N_COOKIE_JAR {
    LIST *cookies; /* N_COOKIE, owned, in insertion order */
    pthread_rwlock_t lock;
} N_COOKIE_JAR;

/* A new empty jar (free with n_cookiejar_free); NULL when memory or the
 * lock cannot be had (logged). */
N_COOKIE_JAR *n_cookiejar_new(void);
/* Frees the cookies, the lock and the jar; sets *jar to NULL. */
void n_cookiejar_free(N_COOKIE_JAR **jar);

/* Stores the cookie of one Set-Cookie value received for request_domain:
 * "name=value" then attributes Domain, Path, Secure, HttpOnly and Max-Age
 * (others ignored). A cookie with the same name and domain (case ignored
 * for the domain) gets the new value, path, flags and expiry and keeps its
 * place. Nothing is stored for a NULL argument, a value without "=", a
 * name or value holding a control byte, or a Domain that the request's
 * domain does not match or that has no inner dot (unless equal to it).
 * From an IPv4 or IPv6 address a Domain must be that address, and the
 * cookie stays the address's own. Max-Age <= 0 stores the cookie expired
 * (expires 1). */
void n_cookiejar_add_from_header(N_COOKIE_JAR *jar, const char *set_cookie_value, const char *request_domain);

/* "name=value" of every cookie to send for domain, path (NULL: any) and
 * transport (is_secure 0 leaves Secure cookies out), in list order, joined
 * by "; ": a new N_STR; NULL when none matches, jar or domain is NULL or
 * memory ran out. Expired cookies are not sent; an address takes a Domain
 * cookie only when it is that domain itself. */
N_STR *n_cookiejar_build_header(N_COOKIE_JAR *jar, const char *domain, const char *path, int is_secure);

/* Cookies held, expired ones included; 0 for NULL. */
size_t n_cookiejar_count(N_COOKIE_JAR *jar);
/* Removes every cookie named name (and, when given, of that domain, case
 * ignored, and that exact path); the number removed, 0 for a NULL jar or
 * name. */
size_t n_cookiejar_remove(N_COOKIE_JAR *jar, const char *name, const char *domain, const char *path);
/* Removes every cookie. */
void n_cookiejar_clear(N_COOKIE_JAR *jar);

#endif
