/* The web area's private text helpers: one token-character table (header,
 * cookie and parameter names), one percent-decoder (router segments and form
 * fields), ASCII case-blind name comparison and an append that leaves its
 * string as it was when it fails. */
#ifndef VASKORO_WEB_N_HTTP_TEXT_H
#define VASKORO_WEB_N_HTTP_TEXT_H

#include <stddef.h>

#include "vaskoro/n_str.h"

/* Flags of _n_http_pct_decode; the same bits as the form decoder's. */
#define _N_HTTP_PCT_PLUS_SPACE 1 /* "+" decodes to a space */
#define _N_HTTP_PCT_ANY_BYTES 2  /* no UTF-8 check of the result */
/* Nothing is refused: a "%" without two hex digits stays a "%", and NUL
 * bytes (raw or "%00") pass. For the toolkit's decoders, which take what
 * they are given. */
#define _N_HTTP_PCT_KEEP_BAD 8

/* 1 at each token character: ASCII letters, digits and !#$%&'*+-.^_`|~. */
struct _n_http_tchar_set {
    unsigned char ok[256];
};
extern const _n_http_tchar_set _n_http_tchars;
/* TRUE for a token character. Inline: the parsers ask it for every byte of
 * every header name. */
static inline int _n_http_is_tchar(unsigned char c) { return _n_http_tchars.ok[c]; }
/* TRUE when len bytes at s are 1 or more token characters. */
int _n_http_is_token(const char *s, size_t len);
/* TRUE when the len bytes at a equal the NUL-terminated b, ASCII case
 * ignored. */
int _n_http_name_eq(const char *a, size_t len, const char *b);
/* Lower-case ASCII letter of c; other bytes unchanged. */
static inline unsigned char _n_http_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}
/* Value of a hexadecimal digit of either case, -1 for another byte. */
int _n_http_hex_value(unsigned char c);

/* Percent-decodes len bytes of s into dst (room for len bytes). "%" needs two hex digits; "%00" and a raw NUL are refused; the
 * result must be UTF-8 unless _N_HTTP_PCT_ANY_BYTES (_N_HTTP_PCT_KEEP_BAD
 * lifts the first two rules). Returns the decoded length, or -1 when
 * refused (dst then holds garbage). Never logs. */
long long _n_http_pct_decode(const char *s, size_t len, int flags, char *dst);

/* Appends len bytes to *out (created when NULL). TRUE; FALSE on allocation
 * failure (logged) with *out exactly as it was. */
int _n_http_nstr_append(N_STR **out, const char *data, size_t len);

#endif
