/* Vaskoro library: N_STR, the growable byte string every module builds text,
 * files and network payloads with. Holds any bytes, always NUL-terminated
 * after the used ones, and grows exactly to what an operation needs. */
#ifndef VASKORO_N_STR_H
#define VASKORO_N_STR_H

#include <stddef.h>
#include <stdio.h>

#include "vaskoro/n_common.h"

/* Sizes and counts of an N_STR (unsigned, 64-bit on our targets). */
typedef size_t NSTRBYTE;

/* A byte string. Invariant while data is not NULL: written < length and
 * data[written] == 0. Only `length` bytes of data may be relied on. */
typedef struct N_STR {
    char *data;       /* the buffer; NULL for a string of capacity 0 */
    NSTRBYTE length;  /* bytes usable in data, the terminator's room included */
    NSTRBYTE written; /* bytes in use */
} N_STR;

/* Padding write_and_fit adds when it has to grow a bare buffer. */
#define WRITE_AND_FIT_PADDING 8

/* ---- construction and destruction ---- */

/* A zeroed N_STR; size > 0 gives a zero-filled buffer of size + 1 bytes with
 * length = size. NULL on allocation failure (nothing leaked) or size == SIZE_MAX.
 * The caller owns the result and frees it with free_nstr(&p). */
N_STR *new_nstr(NSTRBYTE size);
/* *to must be NULL: makes it a new string holding nboct bytes of from.
 * TRUE; FALSE (logged) when *to is not NULL, which is then left untouched,
 * or on allocation failure (*to stays NULL). */
int char_to_nstr_ex(const char *from, NSTRBYTE nboct, N_STR **to);
/* A copy of the NUL-terminated src, or NULL (src NULL / no memory). */
N_STR *char_to_nstr(const char *src);
/* Wraps the caller's heap string without copying: the N_STR takes ownership
 * of src. NULL for a NULL src or no memory (src then still the caller's). */
N_STR *char_to_nstr_nocopy(char *src);
/* A new string with the same length, written and used bytes; NULL when str or
 * its data is NULL or on allocation failure. */
N_STR *nstrdup(N_STR *str);
/* written = 0 and all length bytes zeroed. FALSE when nstr or its buffer is
 * NULL. */
int empty_nstr(N_STR *nstr);
/* Frees the string and its buffer and sets *ptr to NULL. TRUE; FALSE (DEBUG
 * log only) when ptr or *ptr is NULL. */
int _free_nstr(N_STR **ptr);
/* free_nstr(&p): the usual call form of _free_nstr. */
#define free_nstr(__ptr) _free_nstr(__ptr)
/* Like _free_nstr without any log; a NULL *ptr returns TRUE, a NULL ptr FALSE. */
int free_nstr_nolog(N_STR **ptr);
/* Destroy callbacks for containers whose items are N_STR *; NULL is ignored. */
void free_nstr_ptr(void *ptr);
void free_nstr_ptr_nolog(void *ptr);

/* ---- size and content ---- */

/* Sets the buffer to exactly size bytes (new bytes zeroed), length = size;
 * size 0 frees the buffer and zeroes length and written. A size not above
 * written clamps written to size - 1. On failure FALSE and the string is
 * unchanged. */
int resize_nstr(N_STR *nstr, NSTRBYTE size);
/* Appends size bytes of src (any bytes). resize_flag != 0 allows growth (and
 * creates *dest when NULL); 0 forbids it and fails when the room is short.
 * Returns *dest, or NULL on failure: the string is unchanged, except that a
 * failed reallocation frees the whole string and sets *dest to NULL. */
N_STR *nstrcat_ex(N_STR **dest, const void *src, NSTRBYTE size, int resize_flag);
/* nstrcat_ex with growth allowed; size 0 is refused (NULL). */
N_STR *nstrcat_bytes_ex(N_STR **dest, const void *data, NSTRBYTE size);
/* nstrcat(dest, src): appends the N_STR src to the N_STR *dest (an lvalue,
 * created when NULL). Same result and failure rules as nstrcat_ex. */
#define nstrcat(__dest, __src) \
    nstrcat_ex(&(__dest), (__src) ? (__src)->data : NULL, (__src) ? (__src)->written : 0, 1)
/* nstrcat_bytes(dest, cstr): appends a NUL-terminated string (not its NUL). */
#define nstrcat_bytes(__dest, __cstr) nstrcat_bytes_ex(&(__dest), (__cstr), strlen(__cstr))
/* Replaces the content with printf-style output; a buffer already large
 * enough is kept (bytes past the new terminator are not cleared). Creates
 * *nstr_var when NULL. Returns *nstr_var or NULL (string unchanged). */
N_STR *nstrprintf_ex(N_STR **nstr_var, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* Appends printf-style output, growing exactly; creates *nstr_var when NULL.
 * Returns *nstr_var or NULL (string unchanged). */
N_STR *nstrprintf_cat_ex(N_STR **nstr_var, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* nstrprintf(str, fmt, ...) / nstrprintf_cat(str, fmt, ...): str is an
 * N_STR * lvalue. The arguments of both printf forms must not point into
 * str's own buffer: it may move while growing. (nstrcat may append a string
 * to itself.) */
#define nstrprintf(__nstr_var, ...) nstrprintf_ex(&(__nstr_var), __VA_ARGS__)
#define nstrprintf_cat(__nstr_var, ...) nstrprintf_cat_ex(&(__nstr_var), __VA_ARGS__)
/* Appends src_size bytes of src to the bare buffer *dest whose allocated size
 * and used count are *size and *written, growing it to used + new + 1 +
 * additional_padding when used + new + 1 >= *size. Keeps it NUL-terminated.
 * TRUE; FALSE on overflow or allocation failure (buffer unchanged). */
int write_and_fit_ex(char **dest, size_t *size, size_t *written, const char *src, size_t src_size,
                     size_t additional_padding);
/* write_and_fit_ex with src's strlen and WRITE_AND_FIT_PADDING. */
int write_and_fit(char **dest, size_t *size, size_t *written, const char *src);

/* ---- files ---- */

/* The whole file as a string (an empty file gives written 0, length 1).
 * NULL, logged, when it cannot be opened, stated or read, or is >= 4 GiB. */
N_STR *file_to_nstr(const char *filename);
/* Writes the used bytes to out; lock = 1 holds an exclusive record lock on the
 * whole file while writing. TRUE, or FALSE on a short write or stream error. */
int nstr_to_fd(N_STR *str, FILE *out, int lock);
/* Creates or truncates filename (0600) and writes the used bytes, locked.
 * TRUE, or FALSE when it cannot be opened or written. */
int nstr_to_file(N_STR *str, const char *filename);

/* ---- text checks ---- */

/* 1 when the len bytes of s are well-formed UTF-8: no overlong form, no
 * surrogate, nothing above U+10FFFF, no sequence cut by the end; else 0.
 * NULL is valid only with len 0. Never logs, cannot fail otherwise. */
int n_str_utf8_valid(const char *s, size_t len);

#endif
