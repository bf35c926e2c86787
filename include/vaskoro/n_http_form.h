/* Vaskoro library: what a request handler needs besides the head. Form
 * bodies (urlencoded and multipart/form-data), the media type of a file
 * name, and the server's side of cookies (reading a Cookie header, building
 * a Set-Cookie value that keeps the cookie-prefix rules). Strict: malformed
 * input is refused, never guessed at; every count and length is bounded. */
#ifndef VASKORO_N_HTTP_FORM_H
#define VASKORO_N_HTTP_FORM_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_str.h"

/* Decoding flags (a bit set). */
#define N_HTTP_FORM_PLUS_SPACE 1 /* "+" decodes to a space */
#define N_HTTP_FORM_ANY_BYTES 2  /* no UTF-8 check of the decoded bytes */
#define N_HTTP_FORM_LENIENT 4    /* skip a bad pair instead of refusing the form */

/* Longest multipart boundary. */
#define N_HTTP_BOUNDARY_MAX 70
/* Longest multipart field name, file name and part Content-Type. */
#define N_HTTP_PART_NAME_MAX 200
#define N_HTTP_PART_FILENAME_MAX 255
#define N_HTTP_PART_TYPE_MAX 127

/* One decoded field: owned, NUL-terminated copies. */
typedef struct N_HTTP_FIELD {
    char *name;
    size_t name_len;
    char *value;
    size_t value_len;
} N_HTTP_FIELD;

typedef struct N_HTTP_FORM {
    N_HTTP_FIELD *fields; /* in the order sent; duplicate names stay */
    size_t nb_fields;
} N_HTTP_FORM;

/* One multipart part. Its body is not copied: body_off and body_len place it
 * in the buffer that was parsed. filename is the client's text: never use it
 * as a path on this machine. */
typedef struct N_HTTP_FORM_PART {
    char name[N_HTTP_PART_NAME_MAX + 1];
    int has_filename;
    char filename[N_HTTP_PART_FILENAME_MAX + 1];
    char content_type[N_HTTP_PART_TYPE_MAX + 1];
    size_t body_off;
    size_t body_len;
} N_HTTP_FORM_PART;

typedef struct N_HTTP_FORM_MULTIPART {
    N_HTTP_FORM_PART *parts;
    size_t nb_parts;
} N_HTTP_FORM_MULTIPART;

/* Fixed to int so a value out of range stays a value the builder can refuse. */
typedef enum N_HTTP_SAMESITE : int {
    N_HTTP_SAMESITE_UNSET = 0,
    N_HTTP_SAMESITE_LAX = 1,
    N_HTTP_SAMESITE_STRICT = 2,
    N_HTTP_SAMESITE_NONE = 3
} N_HTTP_SAMESITE;

/* A Set-Cookie to build; value, path and domain may be NULL. */
typedef struct N_HTTP_SET_COOKIE {
    const char *name;
    const char *value;
    const char *path;
    const char *domain;
    int64_t max_age; /* -1: none (ends with the session); 0: delete; above 0: seconds */
    int secure;
    int http_only;
    N_HTTP_SAMESITE same_site;
} N_HTTP_SET_COOKIE;

/* ---- form bodies ---- */

/* Percent-decodes len bytes of s (NULL only with len 0) and appends them to
 * *out (created when NULL). Flags N_HTTP_FORM_PLUS_SPACE and
 * N_HTTP_FORM_ANY_BYTES. FALSE for a "%" without two hex digits, "%00" or a
 * raw NUL, invalid UTF-8 without ANY_BYTES, or no memory: *out is then
 * exactly as it was (NULL stays NULL). */
int n_http_percent_decode(const char *s, size_t len, int flags, N_STR **out);
/* Parses an application/x-www-form-urlencoded body: "+" is a space, fields
 * keep their order. A new form, or NULL for NULL s with len > 0, max_fields
 * 0, more than max_fields fields (debug "form: more than %zu fields"), or a
 * bad pair unless N_HTTP_FORM_LENIENT skips it. Free with
 * n_http_form_free. */
N_HTTP_FORM *n_http_form_parse(const char *s, size_t len, size_t max_fields, int flags);
/* Frees the form and its fields and sets *form to NULL; NULL is harmless. */
void n_http_form_free(N_HTTP_FORM **form);
/* The value of the LAST field with exactly that name and its length in *len
 * (optional), or NULL. The text belongs to the form. */
const char *n_http_form_get(const N_HTTP_FORM *form, const char *name, size_t *len);
/* How many fields have exactly that name. */
size_t n_http_form_count(const N_HTTP_FORM *form, const char *name);

/* Extracts the boundary of a multipart/form-data Content-Type value of len
 * bytes into out (at least 71 bytes). FALSE, with out the empty string, for
 * another media type, a parameter syntax error, no or two boundaries, or a
 * boundary that is empty, longer than 70 bytes, ends in a space or holds a
 * byte outside letters, digits and '()+_,-./:=? . */
int n_http_form_multipart_boundary(const char *content_type, size_t len, char *out);
/* Parses a multipart/form-data body: a new record whose parts place their
 * bodies in buf by offset (buf must outlive their use), or NULL (nothing
 * partial) for a bad boundary, max_parts 0 or exceeded, a part without a
 * form-data disposition and name, a filename* parameter, or any framing
 * fault. Free with n_http_form_multipart_free. */
N_HTTP_FORM_MULTIPART *n_http_form_multipart_parse(const char *buf, size_t len, const char *boundary,
                                                   size_t max_parts);
/* Frees the record and sets *mp to NULL; NULL is harmless. */
void n_http_form_multipart_free(N_HTTP_FORM_MULTIPART **mp);
/* The LAST part with exactly that name, or NULL. */
const N_HTTP_FORM_PART *n_http_form_multipart_get(const N_HTTP_FORM_MULTIPART *mp, const char *name);
/* How many parts have exactly that name. */
size_t n_http_form_multipart_count(const N_HTTP_FORM_MULTIPART *mp, const char *name);

/* ---- media types ---- */

/* The media type of the path's extension ("/a/b.JSON?x=1" gives
 * "application/json"), a constant text; NULL for no or an unknown
 * extension, a leading-dot name or a path starting with "?" or "#". */
const char *n_http_mime_type(const char *path, size_t len);
/* TRUE when the table's extensions sort strictly in byte order (the lookup
 * bisects it). */
int n_http_mime_table_check(void);

/* ---- cookies ---- */

/* The value of the first cookie named exactly `name` (non-empty, case
 * counts) in a Cookie header of len bytes: a pointer into header, trimmed,
 * quotes kept, its length in *value_len (optional); NULL when absent. */
const char *n_http_cookie_get(const char *header, size_t len, const char *name, size_t *value_len);
/* How many cookies of the header are named exactly `name`. */
size_t n_http_cookie_count(const char *header, size_t len, const char *name);
/* Appends the Set-Cookie value of cookie to *out (created when NULL). FALSE
 * with *out as it was for a name that is not a token (debug "set-cookie:
 * name is not a token"), a refused value byte (debug "set-cookie: value byte
 * 0x%02x refused"), a bad path, domain, max_age or same_site, or a broken
 * prefix rule (__Secure- needs secure; __Host- needs secure, path "/" and
 * no domain; SameSite=None needs secure). */
int n_http_set_cookie_build(N_STR **out, const N_HTTP_SET_COOKIE *cookie);

#endif
