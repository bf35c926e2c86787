/* Vaskoro library: font-independent line breaking.
 * The caller measures its text as items (width + flags); the engine breaks
 * them into lines, finds the item under a point and the rectangles of a span. */
#ifndef VASKORO_N_WRAP_H
#define VASKORO_N_WRAP_H

#include <cstddef>

/* Item flags. */
#define N_WRAP_BREAK 1u   /* a break opportunity, such as a blank */
#define N_WRAP_NEWLINE 2u /* a forced line break, such as a newline character */

/* One measured item, usually a character or a glyph. */
typedef struct n_wrap_item {
    double width;       /* in the caller's units */
    unsigned int flags; /* N_WRAP_BREAK, N_WRAP_NEWLINE */
} n_wrap_item;

/* Called once per laid-out line, in order: items [first, last), 0-based line
 * number, sum of the line's item widths. */
typedef void (*n_wrap_emit)(size_t first, size_t last, size_t line, double width, void *user);

/* Called once per line piece of a span: line number and the piece's left and
 * right edge, measured from the line's start. */
typedef void (*n_wrap_rect_emit)(size_t line, double x0, double x1, void *user);

/* Breaks items into lines no wider than max_width (a line's first item always
 * stays, even when wider) and reports each line to emit (NULL: count only).
 * Returns the number of lines, counting an empty last line after a forced or
 * dropped break; NULL items or count 0 give 1 with no callback. Allocates
 * nothing; cannot fail. */
size_t n_wrap_layout(const n_wrap_item *items, size_t count, double max_width, n_wrap_emit emit,
                     void *user);

/* Index (0..count) of the item before which a text cursor at (x, y) belongs,
 * lines being line_height tall. y < 0, NULL items or count 0 give 0; y past
 * the last line gives count. Cannot fail. */
size_t n_wrap_index_at(const n_wrap_item *items, size_t count, double max_width,
                       double line_height, double x, double y);

/* Reports, per line, the horizontal extent of the items in
 * [min(lo, hi), max(lo, hi)) (clipped to count) to emit, which may be NULL.
 * Zero-width pieces, such as a dropped blank alone, are not reported.
 * Returns the number of rectangles; cannot fail. */
size_t n_wrap_span_rects(const n_wrap_item *items, size_t count, double max_width, size_t lo,
                         size_t hi, n_wrap_rect_emit emit, void *user);

#endif
