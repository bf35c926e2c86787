/* Greedy line breaker over measured items, plus the cursor hit test and the
 * selection rectangles built on it. The GUI runs it every frame: one pass,
 * no allocation, each item looked at no more than twice. */
#include "vaskoro/n_wrap.h"

#include <cmath>

namespace {

constexpr size_t NO_BREAK = static_cast<size_t>(-1);

void report(n_wrap_emit emit, void *user, size_t first, size_t last, size_t line, double width) {
    if (emit) emit(first, last, line, width, user);
}

/* Where line `wanted` starts and ends, filled in by the layout's callback. */
struct LineFinder {
    size_t wanted;
    size_t first;
    size_t last;
    bool found;
};

void find_line(size_t first, size_t last, size_t line, double, void *user) {
    auto *f = static_cast<LineFinder *>(user);
    if (line != f->wanted) return;
    f->first = first;
    f->last = last;
    f->found = true;
}

struct SpanState {
    const n_wrap_item *items;
    size_t lo;
    size_t hi;
    n_wrap_rect_emit emit;
    void *user;
    size_t rects;
};

void span_line(size_t first, size_t last, size_t line, double, void *user) {
    auto *st = static_cast<SpanState *>(user);
    size_t s = first > st->lo ? first : st->lo;
    size_t e = last < st->hi ? last : st->hi;
    if (s >= e) return;
    double x0 = 0.0;
    for (size_t i = first; i < s; i++) x0 += st->items[i].width;
    double x1 = x0;
    for (size_t i = s; i < e; i++) x1 += st->items[i].width;
    if (!(x1 > x0)) return;
    if (st->emit) st->emit(line, x0, x1, st->user);
    st->rects++;
}

}  // namespace

size_t n_wrap_layout(const n_wrap_item *items, size_t count, double max_width, n_wrap_emit emit,
                     void *user) {
    if (!items || count == 0) return 1;

    size_t line = 0;
    size_t first = 0;
    double w = 0.0;
    size_t brk = NO_BREAK;       /* last break opportunity on the line */
    double w_before_brk = 0.0;   /* line width before it */
    double w_through_brk = 0.0;  /* line width including it */
    /* Every line ends the same way: [first, last) goes out at `width`, and
     * the next line opens at next_first holding next_w. */
    auto end_line = [&](size_t last, double width, size_t next_first, double next_w) {
        report(emit, user, first, last, line++, width);
        first = next_first;
        w = next_w;
        brk = NO_BREAK;
    };

    size_t k = 0;
    while (k < count) {
        const n_wrap_item &it = items[k];
        if (it.flags & N_WRAP_NEWLINE) {
            end_line(k, w, k + 1, 0.0);
            k++;
            continue;
        }
        double wk = w + it.width;
        if (k == first || wk <= max_width) {
            if (it.flags & N_WRAP_BREAK) {
                brk = k;
                w_before_brk = w;
                w_through_brk = wk;
            }
            w = wk;
            k++;
            continue;
        }
        if (it.flags & N_WRAP_BREAK) {
            /* An overflowing blank ends the line and is dropped. */
            end_line(k, w, k + 1, 0.0);
            k++;
            continue;
        }
        if (brk == NO_BREAK || brk == first) {
            /* No blank to break at: cut the word. Item k opens the next line,
             * where it always fits, so place it now instead of looking again. */
            end_line(k, w, k, it.width);
            k++;
            continue;
        }
        /* Break at the last blank; what was placed after it moves down and k
         * is tried once more on the new line. */
        end_line(brk, w_before_brk, brk + 1, w - w_through_brk);
    }
    if (first < count) report(emit, user, first, count, line, w);
    return line + 1;
}

size_t n_wrap_index_at(const n_wrap_item *items, size_t count, double max_width,
                       double line_height, double x, double y) {
    /* A NaN y counts as above the text, like a negative one. */
    if (!items || count == 0 || !(y >= 0.0)) return 0;

    double l = line_height > 0.0 ? std::floor(y / line_height) : 0.0;
    /* Compare as doubles: a huge y must not be converted to size_t. Each
     * break moves the line start on by at least one item, so line count and
     * beyond can only be the empty, unreported line after the last item. */
    if (l >= static_cast<double>(count)) return count;

    /* One pass: a line the layout never reports is past the text. */
    LineFinder f{static_cast<size_t>(l), 0, 0, false};
    n_wrap_layout(items, count, max_width, find_line, &f);
    if (!f.found) return count;

    double s = 0.0;
    for (size_t i = f.first; i < f.last; i++) {
        if (x < s + items[i].width / 2.0) return i;
        s += items[i].width;
    }
    return f.last;
}

size_t n_wrap_span_rects(const n_wrap_item *items, size_t count, double max_width, size_t lo,
                         size_t hi, n_wrap_rect_emit emit, void *user) {
    if (!items || count == 0) return 0;
    if (lo > hi) {
        size_t t = lo;
        lo = hi;
        hi = t;
    }
    if (hi > count) hi = count;
    if (lo >= hi) return 0;

    SpanState st{items, lo, hi, emit, user, 0};
    n_wrap_layout(items, count, max_width, span_line, &st);
    return st.rects;
}
