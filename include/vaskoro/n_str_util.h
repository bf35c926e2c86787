/* Vaskoro library: the NUL-terminated string toolkit of the byte-string
 * module: trimming, bounded line reads, checked number parsing, cursors,
 * split and join, glob matching, replacement, natural ordering, sanitising,
 * directory scans, {{name}} templates, URL encoding and UTF-8 checks.
 * Included by n_str.h. A NULL argument logs the argument line at DEBUG and
 * fails; nothing here keeps state between calls. */
#ifndef VASKORO_N_STR_UTIL_H
#define VASKORO_N_STR_UTIL_H

#include <stddef.h>
#include <stdio.h>

#include "vaskoro/n_hash.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* wildmat's result when the text ran out before the pattern: no match, and
 * no use trying a later start for an enclosing '*'. */
#define WILDMAT_ABORT -2
/* Longest placeholder name n_str_template_expand looks up; a longer text
 * between "{{" and "}}" is copied through unchanged. */
#define N_STR_TEMPLATE_MAX_NAME 255

/* ---- trimming and line reads ---- */

/* Cuts trailing white space of s in place and returns s advanced past its
 * leading white space (an empty s comes back as is). NULL for NULL s. */
char *trim_nocopy(char *s);
/* A trimmed heap copy of s (freed with free); s is untouched. NULL for NULL
 * s or no memory. */
char *trim(const char *s);
/* One line into buffer as fgets does (at most size - 1 bytes, newline kept).
 * buffer, or NULL at end of input, for size 0, or ("size of %zu too big,
 * >INT_MAX for buffer %p") for size >= INT_MAX. */
char *nfgets(char *buffer, NSTRBYTE size, FILE *stream);

/* ---- number parsing: *i is written only on success ---- */

/* int from the bytes [start, end) of s in base (0 or 2..36). TRUE; FALSE
 * (logged at ERR) on overflow, underflow, a bad base or a character left
 * over other than a newline; FALSE silently when end < start or the range
 * runs past the terminator. An empty range parses as 0. */
int str_to_int_ex(const char *s, NSTRBYTE start, NSTRBYTE end, int *i, const int base);
/* str_to_int_ex over the whole string. */
int str_to_int(const char *s, int *i, const int base);
/* str_to_int_ex that writes its error text into *infos (an N_STR made or
 * reused with nstrprintf) instead of the log. */
int str_to_int_nolog(const char *s, NSTRBYTE start, NSTRBYTE end, int *i, const int base,
                     N_STR **infos);
/* Signed 64-bit from [start, end): TRUE also when characters remain after
 * the number (told at DEBUG); FALSE (ERR) when no digit was read, on range
 * errors or a bad base. */
int str_to_long_ex(const char *s, NSTRBYTE start, NSTRBYTE end, long int *i, const int base);
int str_to_long(const char *s, long int *i, const int base);
/* The same for long long, whose log lines show the whole input. */
int str_to_long_long_ex(const char *s, NSTRBYTE start, NSTRBYTE end, long long int *i,
                        const int base);
int str_to_long_long(const char *s, long long int *i, const int base);

/* ---- cursors ---- */

/* Moves *iterator by inc while the character there is toskip (any white
 * space when toskip is a blank). TRUE with the cursor on the first other
 * character (the terminator counts); FALSE when the cursor starts past the
 * terminator, would move past it or below 0, or inc is 0. */
int skipw(const char *string, char toskip, NSTRBYTE *iterator, int inc);
/* Moves *iterator by inc until the character there is toskip (white space
 * when toskip is a blank); same results as skipw. */
int skipu(const char *string, char toskip, NSTRBYTE *iterator, int inc);
/* Upper- / lower-cased copy of string into dest (strlen + 1 bytes), byte by
 * byte through the current locale's tables. TRUE; FALSE for NULL. */
int strup(const char *string, char *dest);
int strlo(const char *string, char *dest);
/* Copies from[*it] onwards into to until delim or the terminator, advancing
 * *it; to is always terminated. TRUE when it stopped on delim (*it on it);
 * FALSE (DEBUG) on the terminator, or when only to_size - 1 bytes fit (*it
 * then on the first byte not copied); FALSE for to_size 0. */
int strcpy_u(const char *from, char *to, NSTRBYTE to_size, char delim, NSTRBYTE *it);

/* ---- split and join ---- */

/* The pieces of str between occurrences of delim (non-empty), as a heap
 * array of heap strings ended by NULL, freed with free_split_result. Empty
 * pieces are kept only when empty is 1; an empty str gives no piece (one
 * empty piece with empty 1). NULL for an empty delim (logged) or no memory
 * (nothing leaked). */
char **split(const char *str, const char *delim, int empty);
/* Number of pieces; -1 when the array or its first entry is NULL. */
int split_count(char **split_result);
/* Frees every piece and the array and sets *tab to NULL. FALSE when it is
 * already NULL. */
int free_split_result(char ***tab);
/* The pieces joined with delim between them (none when delim is NULL), a
 * heap string freed with free; "" for an empty array. NULL for a NULL array,
 * on overflow (logged) or no memory. */
char *join(char **splitresult, const char *delim);

/* ---- matching, replacing, ordering ---- */

/* Glob match of text against p: '*' any run (slashes too), '?' one
 * character, [set] with ranges and a leading '^' for the complement (']'
 * or '-' first are literal, '-' last too), '\' quotes the next character.
 * TRUE, FALSE, or WILDMAT_ABORT when the text ran out first. Cannot fail
 * otherwise (NULL gives FALSE). */
int wildmat(const char *text, const char *p);
/* wildmat comparing characters and range ends upper-cased. */
int wildmatcase(const char *text, const char *p);
/* A heap copy of string with every occurrence of substr (left to right, no
 * overlap) replaced; a plain copy when substr is NULL or empty or
 * replacement is NULL. NULL for a NULL string, an oversize result (logged)
 * or no memory. */
char *str_replace(const char *string, const char *substr, const char *replacement);
/* Natural order of a[0..alen) and b[0..blen): numbers compared by value,
 * letters ignoring ASCII case, then leading zeros, then raw bytes, then
 * length; NULL before any string. Negative, 0 or positive; cannot fail. */
int str_natncasecmp(const char *a, NSTRBYTE alen, const char *b, NSTRBYTE blen);
int str_natcasecmp(const char *a, const char *b);
/* Replaces in place every byte of the first string_len bytes of string
 * (stopping at a NUL) found in the first masklen bytes of mask (stopping at
 * a NUL) by replacement. TRUE; FALSE for NULL. */
int str_sanitize_ex(char *string, const NSTRBYTE string_len, const char *mask,
                    const NSTRBYTE masklen, const char replacement);
int str_sanitize(char *string, const char *mask, const char replacement);

/* ---- directory scans ---- */

/* Pushes at the end of result every regular file below dir whose whole path
 * ("dir/name") matches pattern by wildmatcase, in listing order, entering
 * sub-directories when recurse is not 0: mode 0 as heap strings (free), mode
 * 1 as N_STRs (free_nstr_ptr). Links are followed, but a directory already
 * on the current walk is not entered again (WARNING); each directory is
 * closed before the walk descends, so depth costs no descriptors. TRUE;
 * FALSE for a NULL result, a directory that cannot be opened or a listing
 * cut short by a read error (logged). */
int scan_dir_ex(const char *dir, const char *pattern, LIST *result, const int recurse,
                const int mode);
/* scan_dir_ex with pattern "*" and mode 0. */
int scan_dir(const char *dir, LIST *result, const int recurse);

/* ---- templates and encodings ---- */

/* tmpl with each "{{name}}" (name at most N_STR_TEMPLATE_MAX_NAME bytes)
 * replaced by the string stored under name in vars (which may be NULL); a
 * name without a string value stays "{{name}}". A new N_STR, or NULL for a
 * NULL tmpl or no memory. */
N_STR *n_str_template_expand(const char *tmpl, HASH_TABLE *vars);
/* src percent-encoded: A-Z a-z 0-9 - . _ ~ kept, every other byte "%XX"
 * (upper-case hex). A new N_STR, or NULL for NULL, an oversize input or no
 * memory. */
N_STR *n_str_url_encode(const char *src);
/* 1 when the len bytes at s are well-formed UTF-8 (no overlong form, no
 * surrogate, nothing above U+10FFFF, no cut sequence), else 0. NULL is
 * valid only with len 0. Cannot fail. */
int n_str_utf8_valid(const char *s, size_t len);

#endif
