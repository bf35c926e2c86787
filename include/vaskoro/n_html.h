/* Vaskoro library: a tolerant single-pass HTML scanner for crawlers and link
 * checkers. It pulls links, forms, sitemap URLs, URL-like JavaScript strings
 * and inline scripts out of a page, renders a readable plain text and escapes
 * text for HTML, without building a document tree. Every call takes a buffer
 * and its length (no NUL needed) and never fails on malformed markup. */
#ifndef VASKORO_N_HTML_H
#define VASKORO_N_HTML_H

#include <stddef.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* Options a select field keeps; further ones are dropped. */
#define N_HTML_MAX_OPTIONS 1024
/* Attributes one tag keeps; later ones are read past and dropped, so a page
 * of unclosed tags holds memory in step with its size, not many times it. */
#define N_HTML_MAX_ATTRS 256

/* One field of a form. Every text is an owned NUL-terminated copy, raw as
 * it stands in the page (no entity decoding). */
typedef struct N_FORM_FIELD {
    char *name;     /* "" when absent */
    char *type;     /* lower-cased; "text" for an input without one, else the tag's name */
    char *value;    /* "" when absent */
    int required;   /* the attribute is present */
    char **options; /* option values of a select, or NULL */
    int n_options;  /* 0 to N_HTML_MAX_OPTIONS */
} N_FORM_FIELD;

/* One form with its fields in document order. */
typedef struct N_HTML_FORM {
    char *method;  /* upper-cased; "GET" when absent */
    char *action;  /* raw; "" when absent */
    char *enctype; /* lower-cased; "application/x-www-form-urlencoded" when absent */
    LIST *fields;  /* of N_FORM_FIELD */
} N_HTML_FORM;

/* The URLs of links in document order: href of a, area and link, action of
 * form, src of img, script and iframe, each when present and non-empty.
 * A LIST of N_STR (possibly empty), freed with n_html_links_free; NULL only
 * when the list cannot be made. */
LIST *n_html_extract_links(const char *html, size_t len);
/* The forms of the page, each with its fields; a form left open at the end
 * is returned too. A LIST of N_HTML_FORM freed with n_html_forms_free; NULL
 * only when the list cannot be made. */
LIST *n_html_extract_forms(const char *html, size_t len);
/* Destroy a list returned above with its items and set *list to NULL; NULL
 * is harmless. */
void n_html_forms_free(LIST **list);
void n_html_links_free(LIST **list);

/* The trimmed, non-empty texts of the <loc> elements of an XML sitemap (tag
 * names case-blind). A LIST of N_STR; NULL only when the list cannot be
 * made. */
LIST *n_sitemap_extract_urls(const char *xml, size_t len);
/* URL-like string literals of JavaScript source (absolute http(s) URLs and
 * paths beginning "/", "./" or "../"), each listed once, a template literal
 * cut at its first "${". A LIST of N_STR; NULL only when the list cannot
 * be made. */
LIST *n_html_extract_js_urls(const char *js, size_t len);
/* The non-empty bodies of the inline <script> elements (an element whose
 * tag names a src is skipped; an unclosed one takes the rest of the input).
 * A LIST of N_STR; NULL only when the list cannot be made. */
LIST *n_html_extract_scripts(const char *html, size_t len);

/* A readable plain text of the page: blocks separated by a blank line,
 * line-like tags by a line break, cells by a space, entities decoded, script
 * and style dropped. At most len + 16 bytes (what does not fit is dropped).
 * A new N_STR, or NULL when it cannot be allocated (logged). */
N_STR *n_html_to_text(const char *html, size_t len);
/* Appends len bytes of s escaped for HTML to *out (created when NULL): & < >
 * " ' become entities, well-formed UTF-8 is copied, every byte that is not
 * part of a well-formed sequence becomes U+FFFD, so the output is always
 * UTF-8. TRUE; FALSE with *out as it was for a NULL out, a NULL s with len >
 * 0, or no memory (logged). */
int n_html_escape(N_STR **out, const char *s, size_t len);

#endif
