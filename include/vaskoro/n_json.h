/* Vaskoro library: NULL-tolerant accessors over the cJSON parser.
 * Every accessor takes NULL for the node or the key and then gives its
 * "missing" result (NULL, the default, 0, FALSE), so lookups chain unchecked.
 * Nothing here logs. */
#ifndef VASKORO_N_JSON_H
#define VASKORO_N_JSON_H

#include <stddef.h>

#include <cjson/cJSON.h>

/* A parsed node; it is the cJSON node itself, so it can go to cJSON calls. */
typedef cJSON N_JSON;

/* ---- parsing and freeing ---- */

/* The tree of a NUL-terminated text, owned by the caller (n_json_free);
 * NULL for NULL text or a syntax error. */
N_JSON *n_json_parse(const char *text);
/* The tree of the first len bytes of text (no terminator needed; nothing past
 * len is read). NULL for NULL text, len 0 or a syntax error. */
N_JSON *n_json_parse_len(const char *text, size_t len);
/* The tree of a whole file. NULL when path is NULL, the file cannot be read,
 * is empty or does not parse; the file's buffer is always freed. */
N_JSON *n_json_parse_file(const char *path);
/* Frees the tree and sets *root to NULL; does nothing for NULL or *root NULL. */
void n_json_free(N_JSON **root);

/* ---- members of an object, by case-sensitive key ----
 * Strings returned point into the tree and live as long as it. */

/* The member, or NULL. */
N_JSON *n_json_get(const N_JSON *obj, const char *key);
/* The member's text when it is a string, else dflt. */
const char *n_json_string(const N_JSON *obj, const char *key, const char *dflt);
/* A strdup of that text (caller frees), or NULL. */
char *n_json_string_dup(const N_JSON *obj, const char *key);
/* The member's number truncated toward zero, clamped to LONG_MIN..LONG_MAX
 * (an infinity too); dflt when absent, not a number, or NaN. */
long n_json_int(const N_JSON *obj, const char *key, long dflt);
/* The member's number, or dflt. */
double n_json_number(const N_JSON *obj, const char *key, double dflt);
/* 1 or 0 when the member is a JSON boolean; dflt otherwise (numbers and
 * strings are not booleans). */
int n_json_bool(const N_JSON *obj, const char *key, int dflt);

/* ---- nodes ---- */

/* TRUE when v is not NULL and of that type. */
int n_json_is_array(const N_JSON *v);
int n_json_is_object(const N_JSON *v);
int n_json_is_number(const N_JSON *v);
int n_json_is_string(const N_JSON *v);
/* Element count of an array; 0 for NULL or a non-array. */
size_t n_json_array_size(const N_JSON *arr);
/* Element i of an array; NULL when out of range, NULL or not an array. */
N_JSON *n_json_array_at(const N_JSON *arr, size_t i);
/* First child of an array or object; NULL for anything else. */
N_JSON *n_json_first(const N_JSON *v);
/* The following sibling; NULL at the end or for NULL. */
N_JSON *n_json_next(const N_JSON *v);
/* The member's key inside its object; NULL for NULL or an array element. */
const char *n_json_key(const N_JSON *v);
/* v's text when v is a string, else dflt. */
const char *n_json_as_string(const N_JSON *v, const char *dflt);
/* TRUE and *out = the value (out may be NULL) when v is a number; else FALSE
 * with *out untouched. */
int n_json_as_number(const N_JSON *v, double *out);
/* 1 or 0 when v is a boolean; dflt otherwise. */
int n_json_as_bool(const N_JSON *v, int dflt);

#endif
