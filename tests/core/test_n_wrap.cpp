/* Line breaking, cursor hit test and selection rectangles. */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vaskoro/n_wrap.h"

namespace {

/* Unit-width items from text: a blank is a break opportunity, '\n' a forced
 * break; every other character is part of a word. */
std::vector<n_wrap_item> items_of(const std::string &text) {
    std::vector<n_wrap_item> v;
    for (char c : text) {
        // Each character becomes one item, so an index into the text is also an item index and,
        // with width 1, a distance on an unbroken line.
        unsigned flags = c == ' ' ? N_WRAP_BREAK : c == '\n' ? N_WRAP_NEWLINE : 0u;
        v.push_back({1.0, flags});
    }
    return v;
}

// One reported line covers items [first, last). Widths are compared with ==, which is exact here
// because the tests use small whole numbers.
struct Line {
    size_t first, last, line;
    double width;
    bool operator==(const Line &o) const {
        return first == o.first && last == o.last && line == o.line && width == o.width;
    }
};

void collect(size_t first, size_t last, size_t line, double width, void *user) {
    static_cast<std::vector<Line> *>(user)->push_back({first, last, line, width});
}

std::string show(const std::vector<Line> &lines) {
    std::string s;
    for (const Line &l : lines)
        s += "[" + std::to_string(l.first) + "," + std::to_string(l.last) + ") w" +
             std::to_string(l.width) + " ";
    return s;
}

struct Rect {
    size_t line;
    double x0, x1;
};

void collect_rect(size_t line, double x0, double x1, void *user) {
    static_cast<std::vector<Rect> *>(user)->push_back({line, x0, x1});
}

}  // namespace

// For "ab cd" at 3 the blank still fits (1+1+1) but c would make 4, so the line ends before the
// blank as [0,2) with width 2, and the next one starts behind it at 3.
TEST(WrapLayout, TableOfCases) {
    struct Case {
        const char *name;
        std::vector<n_wrap_item> items;
        double max;
        std::vector<Line> lines;
        // May exceed lines.size() by one: an empty last line is counted but not passed to the
        // callback, so "a\n" returns 2 with one line reported.
        size_t result;
    };
    // A word with no usable blank is cut at the limit: ten letters at 4 give 4, 4 and 2. In "\n
    // abcd" at 3 the blank opens its line, so breaking there would gain nothing; that line keeps
    // the blank, a and b, and c and d follow.
    const std::vector<Case> cases = {
        {"two words break at the blank", items_of("ab cd"), 3, {{0, 2, 0, 2}, {3, 5, 1, 2}}, 2},
        {"two words fit", items_of("ab cd"), 5, {{0, 5, 0, 5}}, 1},
        {"long word is cut", items_of("aaaaaaaaaa"), 4,
         {{0, 4, 0, 4}, {4, 8, 1, 4}, {8, 10, 2, 2}}, 3},
        {"forced break", items_of("a\nb"), 10, {{0, 1, 0, 1}, {2, 3, 1, 1}}, 2},
        {"trailing forced break counts an empty line", items_of("a\n"), 10, {{0, 1, 0, 1}}, 2},
        {"wide first item stays alone", {{5, 0}, {1, 0}}, 3, {{0, 1, 0, 5}, {1, 2, 1, 1}}, 2},
        {"wide item after a word starts its own line", {{1, 0}, {5, 0}, {1, 0}}, 3,
         {{0, 1, 0, 1}, {1, 2, 1, 5}, {2, 3, 2, 1}}, 3},
        {"items after the blank move down", items_of("a bc"), 3, {{0, 1, 0, 1}, {2, 4, 1, 2}}, 2},
        {"the last blank on the line is used", items_of("a b c"), 4,
         {{0, 3, 0, 3}, {4, 5, 1, 1}}, 2},
        {"moved-down word is cut when still too long", items_of("a bcdef"), 4,
         {{0, 1, 0, 1}, {2, 6, 1, 4}, {6, 7, 2, 1}}, 3},
        {"overflowing blank is dropped", items_of("abc d"), 3, {{0, 3, 0, 3}, {4, 5, 1, 1}}, 2},
        {"dropped blank at the end leaves an empty line", items_of("ab "), 2, {{0, 2, 0, 2}}, 2},
        {"blank opening a line is no break point", items_of("\n abcd"), 3,
         {{0, 0, 0, 0}, {1, 4, 1, 3}, {4, 6, 2, 2}}, 3},
    };
    for (const Case &c : cases) {
        std::vector<Line> got;
        size_t n = n_wrap_layout(c.items.data(), c.items.size(), c.max, collect, &got);
        EXPECT_EQ(n, c.result) << c.name;
        EXPECT_EQ(got, c.lines) << c.name << ": got " << show(got);
        EXPECT_EQ(n_wrap_layout(c.items.data(), c.items.size(), c.max, nullptr, nullptr), c.result)
            << c.name << " (counting only)";
    }
}

TEST(WrapLayout, NoItemsIsOneEmptyLineWithoutCallback) {
    std::vector<Line> got;
    n_wrap_item one{1, 0};
    EXPECT_EQ(n_wrap_layout(nullptr, 5, 10, collect, &got), 1u);
    EXPECT_EQ(n_wrap_layout(&one, 0, 10, collect, &got), 1u);
    EXPECT_TRUE(got.empty());
}

/* Random runs: every item is on exactly one line or is a dropped break, lines
 * follow each other, widths add up and stay within the maximum unless a
 * single item is wider, and the result counts a trailing empty line. */
TEST(WrapLayout, RandomRunsKeepTheLineInvariants) {
    // A fixed seed repeats the same runs, so a failing round can be reproduced by its number.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; round++) {
        size_t count = rng() % 40;
        std::vector<n_wrap_item> items(count);
        for (auto &it : items) {
            // Widths 0 to 3 against a max of 0 to 7 bring in zero-width items, a zero limit and
            // single items wider than the line.
            it.width = static_cast<double>(rng() % 4);
            unsigned r = rng() % 10;
            it.flags = r < 2 ? N_WRAP_BREAK : r == 2 ? N_WRAP_NEWLINE : 0u;
        }
        double max = static_cast<double>(rng() % 8);
        std::vector<Line> got;
        size_t n = n_wrap_layout(items.empty() ? nullptr : items.data(), count, max, collect, &got);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + show(got));

        // First item not yet accounted for. A line starts at next, or at next + 1 when the item
        // between was dropped as a break.
        size_t next = 0;
        for (size_t i = 0; i < got.size(); i++) {
            const Line &l = got[i];
            ASSERT_EQ(l.line, i);
            ASSERT_LE(l.first, l.last);
            if (l.first == next + 1) {
                ASSERT_NE(items[next].flags, 0u) << "only a break item may be dropped";
            } else {
                ASSERT_EQ(l.first, next);
            }
            double sum = 0;
            for (size_t k = l.first; k < l.last; k++) {
                ASSERT_FALSE(items[k].flags & N_WRAP_NEWLINE) << "forced break inside a line";
                sum += items[k].width;
            }
            ASSERT_EQ(l.width, sum);
            // A line over the limit is allowed only when one item fills it alone, since an item
            // cannot be split.
            if (l.width > max) {
                ASSERT_EQ(l.last - l.first, 1u);
            }
            next = l.last;
        }
        // An empty run still counts as one line. Otherwise either the lines reach the last item,
        // or one dropped break remains and opens an empty line: for "a\n" next is 1 and count 2,
        // with one line reported and 2 returned.
        if (count == 0) {
            ASSERT_EQ(n, 1u);
        } else if (next == count) {
            ASSERT_EQ(n, got.size());
        } else {
            ASSERT_EQ(next + 1, count) << "only the last item may follow the last line";
            ASSERT_NE(items[next].flags, 0u);
            ASSERT_EQ(n, got.size() + 1);
        }
    }
}

// Results are cursor positions between items, from 0 to the item count, and the line height is 10.
// Item 3 covers x 3 to 4, so 3.49 lies before its middle and gives 3, while 3.51 gives 4.
TEST(WrapIndexAt, PointsMapToCursorPositions) {
    auto one_line = items_of("ab cd");   /* max 5: one line */
    auto two_lines = items_of("ab cd");  /* max 3: [0,2) and [3,5) */
    auto open_end = items_of("a\n");     /* second line empty */
    struct Case {
        const char *name;
        const std::vector<n_wrap_item> &items;
        double max, x, y;
        size_t want;
    } cases[] = {
        {"left of item 3's middle", one_line, 5, 3.49, 0, 3},
        {"right of item 3's middle", one_line, 5, 3.51, 0, 4},
        {"far left", one_line, 5, -5, 5, 0},
        {"past the line end", two_lines, 3, 100, 9.9, 2},
        {"second line start", two_lines, 3, 0, 10, 3},
        {"second line end", two_lines, 3, 100, 15, 5},
        {"below the last line", two_lines, 3, 0, 20, 5},
        {"above the text", two_lines, 3, 2, -0.1, 0},
        {"NaN y", two_lines, 3, 2, NAN, 0},
        {"huge y", two_lines, 3, 2, 1e300, 5},
        {"empty last line", open_end, 10, 0, 10, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(n_wrap_index_at(c.items.data(), c.items.size(), c.max, 10, c.x, c.y), c.want)
            << c.name;
    EXPECT_EQ(n_wrap_index_at(nullptr, 5, 5, 10, 3, 0), 0u);
    EXPECT_EQ(n_wrap_index_at(one_line.data(), 0, 5, 10, 3, 0), 0u);
    /* Without a usable line height every point is on line 0. */
    EXPECT_EQ(n_wrap_index_at(two_lines.data(), 5, 3, 0, 100, 50), 2u);
}

// A span is a half-open item range with its bounds in either order. x counts from the start of the
// line, and the return value is the number of rectangles, with or without a callback.
TEST(WrapSpanRects, RectanglesPerLine) {
    auto items = items_of("ab cd");
    std::vector<Rect> got;

    /* Reversed bounds cover items 1..3 on one line. */
    EXPECT_EQ(n_wrap_span_rects(items.data(), 5, 5, 4, 1, collect_rect, &got), 1u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, 0u);
    EXPECT_EQ(got[0].x0, 1.0);
    EXPECT_EQ(got[0].x1, 4.0);

    /* Across the break: one piece per line, the dropped blank in none. */
    got.clear();
    // The lines are [0,2) and [3,5). The span 1 to 4 leaves item 1 on the first, x 1 to 2, and
    // item 3 on the second, x 0 to 1.
    EXPECT_EQ(n_wrap_span_rects(items.data(), 5, 3, 1, 4, collect_rect, &got), 2u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].line, 0u);
    EXPECT_EQ(got[0].x0, 1.0);
    EXPECT_EQ(got[0].x1, 2.0);
    EXPECT_EQ(got[1].line, 1u);
    EXPECT_EQ(got[1].x0, 0.0);
    EXPECT_EQ(got[1].x1, 1.0);

    /* Only the dropped blank: nothing to draw. */
    got.clear();
    EXPECT_EQ(n_wrap_span_rects(items.data(), 5, 3, 2, 3, collect_rect, &got), 0u);
    EXPECT_TRUE(got.empty());

    /* Upper bound clipped to the count; counting without a callback. */
    EXPECT_EQ(n_wrap_span_rects(items.data(), 5, 3, 3, 100, nullptr, nullptr), 1u);
    // An empty span, one wholly past the count and a null item pointer all give nothing; got is
    // not cleared again, so the last check covers these calls too.
    EXPECT_EQ(n_wrap_span_rects(items.data(), 5, 3, 2, 2, collect_rect, &got), 0u);
    EXPECT_EQ(n_wrap_span_rects(items.data(), 5, 3, 7, 9, collect_rect, &got), 0u);
    EXPECT_EQ(n_wrap_span_rects(nullptr, 5, 3, 0, 5, collect_rect, &got), 0u);

    /* A zero-width item alone gives no rectangle. */
    std::vector<n_wrap_item> zero = {{1, 0}, {0, 0}, {1, 0}};
    EXPECT_EQ(n_wrap_span_rects(zero.data(), 3, 10, 1, 2, collect_rect, &got), 0u);
    EXPECT_TRUE(got.empty());
}
