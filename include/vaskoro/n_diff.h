/* Vaskoro library: line diff. Two texts compared line by line into a
 * shortest edit script (Myers' O(ND) algorithm, bounded by an edit limit),
 * and that script rendered as unified-diff hunks or as the whole marked
 * script. */
#ifndef VASKORO_N_DIFF_H
#define VASKORO_N_DIFF_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* Edit limit used when the caller passes 0, and the largest one taken: the
 * saved diagonals grow by 2d + 3 ints per edit, so the cap bounds the work
 * and memory at about 16 million ints. */
#define N_DIFF_DEFAULT_MAX_EDITS 1000
#define N_DIFF_MAX_EDITS_CAP 4000
/* A middle part this long on either side (2^30 lines) is not searched. */
#define N_DIFF_MAX_LINES ((size_t)1 << 30)

/* What a script line is. */
#define N_DIFF_COMMON 0
#define N_DIFF_DELETED 1  /* only in A */
#define N_DIFF_INSERTED 2 /* only in B */

/* One line of the script. */
typedef struct N_DIFF_LINE {
    char *text;    /* owned copy of the line, without its newline */
    size_t line_a; /* 0-based line index in A, SIZE_MAX when not in A */
    size_t line_b; /* 0-based line index in B, SIZE_MAX when not in B */
    int op;        /* N_DIFF_COMMON, N_DIFF_DELETED or N_DIFF_INSERTED */
} N_DIFF_LINE;

/* An edit script. */
typedef struct N_DIFF_RESULT {
    LIST *lines;        /* N_DIFF_LINE items in script order; the list owns them */
    size_t nb_common;   /* lines marked common */
    size_t nb_deleted;  /* lines marked deleted */
    size_t nb_inserted; /* lines marked inserted */
    int truncated;      /* 1 when the edit limit was reached or the input was too
                           large: between the common prefix and suffix the script
                           is then every A line deleted, then every B line inserted */
} N_DIFF_RESULT;

/* Compares text_a with text_b line by line (cut at '\n'; a final '\n' does
 * not start an empty line; '\r' stays in its line; NULL is an empty text).
 * max_edits 0 means N_DIFF_DEFAULT_MAX_EDITS, larger values are capped at
 * N_DIFF_MAX_EDITS_CAP. Returns the script, owned by the caller
 * (n_diff_result_free), or NULL after an allocation failure or an
 * inconsistent search (both logged); nothing is left allocated then. */
N_DIFF_RESULT *n_diff_lines(const char *text_a, const char *text_b, size_t max_edits);

/* Frees the script and its lines and sets *result to NULL. NULL-tolerant and
 * silent; cannot fail. */
void n_diff_result_free(N_DIFF_RESULT **result);

/* Renders result as unified hunks ("@@ -a,n +b,m @@" headers with both
 * counts always written, no file headers, lines marked ' ', '-' or '+'),
 * each change with context common lines around it; changes separated by no
 * more than 2 x context common lines share a hunk. context SIZE_MAX renders
 * the whole marked script without headers. A script without changes gives
 * an empty string. A new N_STR owned by the caller, or NULL for a NULL
 * result or list (argument check) or after an allocation failure (logged). */
N_STR *n_diff_to_unified(const N_DIFF_RESULT *result, size_t context);

#endif
