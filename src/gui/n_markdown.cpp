/* The markdown parser: text in, a flat document of blocks and styled spans
 * out, plus the plain-text rendering every position in rendered markdown is
 * measured against. Lines are normalised and split first, then a block loop
 * takes the first rule that matches each line, and each block's text goes
 * through the inline scanner. Nothing here fails loudly: unclosed markup stays
 * literal and fixed caps bound every array. */
#include "vaskoro/n_markdown.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

/* ---- character classes ---- */

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
// Fixed byte ranges keep this independent of the C locale, and taking an unsigned char keeps bytes
// from 0x80 up from turning negative in the comparisons.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The four ranges are the printable ASCII symbols around the digits and letters. They decide which
// characters a backslash can escape, so a backslash before a letter or a digit stays in the text
// as it is.
bool is_punct(unsigned char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
/* Letters, digits and bytes of multi-byte characters glue an underscore or a
 * URL to the word they touch. */
bool is_wordish(unsigned char c) { return is_alpha(c) || is_digit(c) || c >= 0x80; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_ci(const char *s, size_t n, const char *prefix) {
    size_t k = strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; i++)
        if (lower(s[i]) != prefix[i]) return false;
    return true;
}

/* Length of the scheme and "://" when s begins with an http(s) URL, else 0. */
size_t http_prefix(const char *s, size_t n) {
    if (starts_ci(s, n, "http://")) return 7;
    if (starts_ci(s, n, "https://")) return 8;
    return 0;
}

// Returns a malloc copy with a terminating NUL that the caller must free, or null when memory runs
// out. With n == 0 the result is an empty string and not null, so callers can tell "no text" from
// a failed allocation.
char *dup_bytes(const char *s, size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return nullptr;
    if (n) memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// The pointer and count are reset after freeing, so a second call on the same value does nothing.
void free_inline(n_markdown_inline *in) {
    for (size_t i = 0; i < in->n_spans; i++) {
        free(in->spans[i].text);
        free(in->spans[i].url);
    }
    free(in->spans);
    in->spans = nullptr;
    in->n_spans = 0;
}

// Frees every kind of block without looking at kind, because the fields a kind doesn't use are
// null or zero. That holds only while blocks start out value-initialised, as each
// `n_markdown_block b{}` here does. The loop over the items must run before the array itself is
// freed.
void free_block(n_markdown_block *b) {
    free_inline(&b->inl);
    free(b->code);
    for (size_t i = 0; i < b->n_items; i++) free_inline(&b->items[i]);
    free(b->items);
    free(b->align);
    memset(b, 0, sizeof(*b));
}

/* ---- URL acceptance ---- */

bool relative_ok(const char *s, size_t n) {
    if (n == 0) return true;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // This pass runs over the whole target before any rule below can accept it, so control
        // characters and backslashes are refused in mailto: targets too. A backslash matters
        // because URL readers that take it for a slash would see "/\host" as "//host".
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
    // The length test asks for at least one byte after the seven of "mailto:". A bare "mailto:"
    // goes on to the loop below and is refused at its colon.
    if (n > 7 && starts_ci(s, n, "mailto:")) return true;
    // Two leading slashes name another host under the current scheme, so this is no path on the
    // same site. It must be tested before the loop, which would accept the first slash at once.
    if (n >= 2 && s[0] == '/' && s[1] == '/') return false;
    /* A scheme before the path would let "javascript:" and friends through. */
    for (size_t i = 0; i < n; i++) {
        // Once a slash, question mark or hash has been seen, a later colon can't end a scheme. So
        // "a/b:c" is accepted here, while "a:b/c" reaches its colon first and is refused.
        if (s[i] == '/' || s[i] == '?' || s[i] == '#') return true;
        if (s[i] == ':') return false;
    }
    return true;
}

// An http or https target is accepted on its prefix alone, whatever the flags are. Anything else
// needs the relative-URL flag and has to pass relative_ok.
bool url_ok(const char *s, size_t n, unsigned flags) {
    if (http_prefix(s, n)) return true;
    return (flags & N_MARKDOWN_F_RELATIVE_URLS) && relative_ok(s, n);
}

/* ---- inline scanning ---- */

/* The next position at or after `from` where a fixed test holds, remembered
 * so that a scan restarted from a later position reuses the answer: repeated
 * unclosed openers stay linear instead of rescanning to the end each time. */
template <typename Test> struct Finder {
    Test test;
    size_t hi;
    // SIZE_MAX marks an empty cache, so the first call always scans.
    size_t lo_seen = SIZE_MAX, found = 0;
    Finder(Test t, size_t h) : test(t), hi(h) {}
    size_t next(size_t from) {
        // The last scan proved that no position from lo_seen up to found passes the test, so any
        // start inside that range has the same answer. If a scan from 3 ran to hi without a hit, a
        // call from 8 returns hi at once. This works only because a test depends on nothing but
        // the position and the fixed end.
        if (lo_seen != SIZE_MAX && from >= lo_seen && from <= found) return found;
        size_t p = from;
        while (p < hi && !test(p)) p++;
        lo_seen = from;
        found = p;
        return p; /* hi: none */
    }
};

// Collects spans in text order for one parse_inline call, shared by the outer parser and the
// nested ones. The spans hold raw malloc pointers that the vector doesn't free, so whoever empties
// the sink must take them over or free them.
struct SpanSink {
    std::vector<n_markdown_span> spans;
    void add(const char *text, size_t n, const char *url, size_t url_n, uint32_t style) {
        // Past the cap, spans are dropped without a signal, and the scan goes on to the end of the
        // text.
        if (spans.size() >= N_MARKDOWN_MAX_SPANS) return;
        n_markdown_span sp{};
        sp.text = dup_bytes(text, n);
        if (!sp.text) return;
        // A null url leaves sp.url null, and url_n is then ignored. The image rule relies on this
        // when it refuses a target but still passes its length.
        if (url) {
            sp.url = dup_bytes(url, url_n);
            if (!sp.url) {
                free(sp.text);
                return;
            }
        }
        sp.style = style;
        try {
            spans.push_back(sp);
        } catch (const std::bad_alloc &) {
            // The failed push_back stored nothing, so both copies still belong to this function.
            // The exception stops here, and only this one span is lost.
            free(sp.text);
            free(sp.url);
        }
    }
};

// Scans the window [lo, hi) of a shared buffer from left to right. Plain characters gather in
// buf_, and a recognised construct first flushes them and then adds its own span or starts a
// nested parser on its inner window. The finder tests capture `this`, so an instance must not be
// copied or moved: the copy's finders would go on reading the first object.
class InlineParser {
  public:
    InlineParser(const char *s, size_t lo, size_t hi, uint32_t style, int depth, unsigned flags,
                 SpanSink &sink)
        : s_(s), lo_(lo), hi_(hi), style_(style), depth_(depth), flags_(flags), sink_(sink),
          close_bracket_([this](size_t p) { return s_[p] == ']'; }, hi),
          close_paren_([this](size_t p) { return s_[p] == ')'; }, hi),
          backquote_([this](size_t p) { return s_[p] == '`'; }, hi),
          angle_end_([this](size_t p) {
              unsigned char c = static_cast<unsigned char>(s_[p]);
              return c == '>' || is_ws(c) || c == '\n';
          }, hi),
          tilde_pair_([this](size_t p) { return s_[p] == '~' && p + 1 < hi_ && s_[p + 1] == '~'; }, hi),
          star_([this](size_t p) { return s_[p] == '*'; }, hi),
          star_pair_([this](size_t p) { return s_[p] == '*' && p + 1 < hi_ && s_[p + 1] == '*'; }, hi),
          under_([this](size_t p) { return s_[p] == '_' && closes_under(p + 1); }, hi),
          under_pair_([this](size_t p) {
              return s_[p] == '_' && p + 1 < hi_ && s_[p + 1] == '_' && closes_under(p + 2);
          }, hi) {}

    // Each step returns a position beyond the one it was given, which is what ends this loop. The
    // last flush emits plain text that no construct has pushed out.
    void run() {
        size_t i = lo_;
        while (i < hi_) i = step(i);
        flush();
    }

  private:
    using Test = std::function<bool(size_t)>;

    /* A closing underscore run counts when what follows it (past further
     * underscores) does not glue it to a word: "snake_case_word" stays plain. */
    bool closes_under(size_t p) const {
        while (p < hi_ && s_[p] == '_') p++;
        return p >= hi_ || !is_wordish(static_cast<unsigned char>(s_[p]));
    }
    // Walks back over a run of underscores and judges the character before it, so in "a__b" the
    // second underscore sees the "a" and can't open either. The walk stops at lo_, so inside a
    // nested span the outer marker doesn't count as a neighbour.
    bool opens_under(size_t p) const {
        while (p > lo_ && s_[p - 1] == '_') p--;
        return p == lo_ || !is_wordish(static_cast<unsigned char>(s_[p - 1]));
    }

    void flush() {
        if (!buf_.empty()) sink_.add(buf_.data(), buf_.size(), nullptr, 0, style_);
        buf_.clear();
    }
    // Takes a half-open range and only buffers it. Neighbouring literals therefore end up in one
    // span instead of one span per character.
    void literal(size_t from, size_t to) { buf_.append(s_ + from, to - from); }

    // The text buffered so far must go out before the inner parser writes to the same sink, or it
    // would land after the nested text. The inner parser builds its own finders because their
    // answers depend on the end of its window. Styles add up through the OR: italic inside bold
    // carries both bits.
    void recurse(size_t from, size_t to, uint32_t extra) {
        flush();
        InlineParser inner(s_, from, to, style_ | extra, depth_ + 1, flags_, sink_);
        inner.run();
    }

    /* [text](target) at i: the end of the shape, or 0 when it is no shape. */
    size_t link_shape(size_t i, size_t *text_end, size_t *tgt_lo, size_t *tgt_hi) {
        if (s_[i] != '[') return 0;
        // The text ends at the first closing bracket and the target at the first closing
        // parenthesis after it, with no balancing of nested pairs. For "[a](b)" at 0, rb is 2, rp
        // is 5, the target is [4, 5) and the result is 6.
        size_t rb = close_bracket_.next(i + 1);
        if (rb + 1 >= hi_ || s_[rb + 1] != '(') return 0;
        size_t rp = close_paren_.next(rb + 2);
        if (rp >= hi_ || rp == rb + 2) return 0;
        for (size_t k = rb + 2; k < rp; k++)
            if (is_ws(static_cast<unsigned char>(s_[k]))) return 0;
        *text_end = rb;
        *tgt_lo = rb + 2;
        *tgt_hi = rp;
        // A match ends past its opening bracket, so the result is at least 1 and can't be mistaken
        // for the 0 that means no shape.
        return rp + 1;
    }

    // Handles one construct or one character at i and returns where to go on. The order of the
    // rules matters: escapes come first so that an escaped marker opens nothing, code comes before
    // links and emphasis so that its content stays as written, and autolinks come before emphasis
    // so that underscores inside a URL stay in the URL.
    size_t step(size_t i) {
        unsigned char c = static_cast<unsigned char>(s_[i]);
        // At the depth limit the strike and emphasis rules are skipped and their markers fall
        // through to the literal at the end, which bounds the recursion.
        bool nest_ok = depth_ < N_MARKDOWN_MAX_DEPTH;

        if ((flags_ & N_MARKDOWN_F_ESCAPES) && c == '\\' && i + 1 < hi_ &&
            is_punct(static_cast<unsigned char>(s_[i + 1]))) {
            literal(i + 1, i + 2);
            return i + 2;
        }
        if (c == '`') {
            // A backquote directly followed by another one can't open a code span, so an empty
            // span is never made. In "``a`" the first backquote is literal, and the second opens
            // and finds its closer.
            if (i + 1 < hi_ && s_[i + 1] != '`') {
                size_t close = backquote_.next(i + 1);
                if (close < hi_) {
                    flush();
                    sink_.add(s_ + i + 1, close - i - 1, nullptr, 0, style_ | N_MARKDOWN_S_CODE);
                    return close + 1;
                }
            }
            literal(i, i + 1);
            return i + 1;
        }
        // Filled in by link_shape only when it returns non-zero, so te, tl and th may be read only
        // behind that check.
        size_t te, tl, th, end;
        if ((flags_ & N_MARKDOWN_F_IMAGES) && c == '!' && i + 1 < hi_ &&
            (end = link_shape(i + 1, &te, &tl, &th)) != 0) {
            flush();
            // An image with a refused target still produces its span with the alternative text,
            // but with a null url. A link in the same case is put back as literal text.
            bool ok = url_ok(s_ + tl, th - tl, flags_);
            sink_.add(s_ + i + 2, te - i - 2, ok ? s_ + tl : nullptr, th - tl, style_ | N_MARKDOWN_S_IMAGE);
            return end;
        }
        if (c == '[' && (end = link_shape(i, &te, &tl, &th)) != 0) {
            if (url_ok(s_ + tl, th - tl, flags_)) {
                flush();
                sink_.add(s_ + i + 1, te - i - 1, s_ + tl, th - tl, style_ | N_MARKDOWN_S_LINK);
            } else {
                // The whole shape goes out as plain text in one go, target included, so nothing
                // inside it is scanned again for emphasis or autolinks.
                literal(i, end);
            }
            return end;
        }
        if (flags_ & N_MARKDOWN_F_AUTOLINKS) {
            size_t next = autolink(i);
            if (next) return next;
        }
        if (nest_ok && (flags_ & N_MARKDOWN_F_STRIKE) && c == '~' && i + 2 < hi_ && s_[i + 1] == '~') {
            // Searching from i + 3 demands at least one character between the pairs. In "~~a~~"
            // the opener is at 0, the closer is found at 3, the inner window is [2, 3) and the
            // scan goes on at 5.
            size_t close = tilde_pair_.next(i + 3);
            if (close < hi_) {
                recurse(i + 2, close, N_MARKDOWN_S_STRIKE);
                return close + 2;
            }
            literal(i, i + 1);
            return i + 1;
        }
        if (nest_ok && (c == '*' || (c == '_' && opens_under(i)))) return emphasis(i, c);
        literal(i, i + 1);
        return i + 1;
    }

    /* An autolink at i: the position after it, or 0 when there is none. */
    size_t autolink(size_t i) {
        unsigned char c = static_cast<unsigned char>(s_[i]);
        if (c == '<') {
            size_t scheme = http_prefix(s_ + i + 1, hi_ - i - 1);
            if (!scheme) return 0;
            // Stops at the first ">", whitespace or newline, and only a ">" makes a link. Without
            // the other stops, an unclosed "<" could take a ">" from much later in the text.
            size_t stop = angle_end_.next(i + 1);
            if (stop >= hi_ || s_[stop] != '>') return 0;
            size_t n = stop - i - 1;
            if (n <= scheme) return 0;
            flush();
            sink_.add(s_ + i + 1, n, s_ + i + 1, n, style_ | N_MARKDOWN_S_LINK);
            return stop + 1;
        }
        // A cheap test that turns most characters away before the prefix comparison, since this
        // runs for nearly every position when autolinks are on.
        if (lower(static_cast<char>(c)) != 'h') return 0;
        if (i > lo_) {
            unsigned char b = static_cast<unsigned char>(s_[i - 1]);
            if (is_alpha(b) || is_digit(b) || b == '/' || b >= 0x80) return 0;
        }
        size_t scheme = http_prefix(s_ + i, hi_ - i);
        if (!scheme) return 0;
        size_t e = i + scheme;
        while (e < hi_) {
            unsigned char u = static_cast<unsigned char>(s_[e]);
            if (is_ws(u) || u == '\n' || u == '"' || u == '<' || u == '>' || u == '`') break;
            e++;
        }
        // Counts parentheses in the candidate so that the trimming below can tell one that belongs
        // to the URL from one that closes a bracket in the sentence around it.
        long open = 0, close = 0;
        for (size_t k = i; k < e; k++) {
            open += s_[k] == '(';
            close += s_[k] == ')';
        }
        while (e > i) {
            char t = s_[e - 1];
            // Takes sentence punctuation off the end. The test on t comes first because strchr
            // also finds the terminating NUL, so a zero byte would count as punctuation.
            if (t && strchr("!\"'*,.:;?_~", t)) {
                e--;
            } else if (t == ')' && close > open) {
                close--;
                e--;
            } else {
                break;
            }
        }
        size_t n = e - i;
        // Trimming may leave nothing but the scheme, and then the text is not a link. Nothing has
        // been flushed at this point, so the caller can still try its other rules.
        if (n <= scheme) return 0;
        flush();
        sink_.add(s_ + i, n, s_ + i, n, style_ | N_MARKDOWN_S_LINK);
        return e;
    }

    // Called with a marker at i. A doubled marker is tried only as bold and a lone one only as
    // italic. For "**ab**" the search starts at 2 and finds 4, the inner window is [2, 4) and the
    // scan goes on at 6.
    size_t emphasis(size_t i, unsigned char c) {
        if (i + 1 < hi_ && s_[i + 1] == static_cast<char>(c)) {
            size_t close = (c == '*') ? star_pair_.next(i + 2) : under_pair_.next(i + 2);
            // An empty pair is refused. Only one marker is then made literal, so the next one gets
            // its own chance to open something.
            if (close < hi_ && close > i + 2) {
                recurse(i + 2, close, N_MARKDOWN_S_BOLD);
                return close + 2;
            }
            /* The single rule would find the second opener right here. */
            literal(i, i + 1);
            return i + 1;
        }
        size_t close = (c == '*') ? star_.next(i + 1) : under_.next(i + 1);
        if (close >= hi_ || close == i + 1) {
            literal(i, i + 1);
            return i + 1;
        }
        recurse(i + 1, close, N_MARKDOWN_S_ITALIC);
        return close + 1;
    }

    const char *s_;
    size_t lo_, hi_;
    uint32_t style_;
    int depth_;
    unsigned flags_;
    SpanSink &sink_;
    std::string buf_;
    Finder<Test> close_bracket_, close_paren_, backquote_, angle_end_, tilde_pair_, star_, star_pair_,
        under_, under_pair_;
};

// Runs the scanner over one block's text and packs the result into a malloc array owned by the
// caller. Text without spans, and a failed allocation, both give a null array with a zero count,
// which free_inline and append_inline accept.
n_markdown_inline parse_inline(const char *s, size_t n, unsigned flags) {
    n_markdown_inline out{};
    SpanSink sink;
    try {
        InlineParser p(s, 0, n, 0, 0, flags, sink);
        p.run();
    } catch (const std::bad_alloc &) {
        /* What was built stays; the rest of this text is dropped. */
    }
    if (sink.spans.empty()) return out;
    out.spans = static_cast<n_markdown_span *>(malloc(sink.spans.size() * sizeof(n_markdown_span)));
    if (!out.spans) {
        // The vector's destructor doesn't free what the spans point to, so the strings must be
        // released by hand when the array can't be made.
        for (n_markdown_span &sp : sink.spans) {
            free(sp.text);
            free(sp.url);
        }
        return out;
    }
    // A bitwise copy moves ownership of the strings to the array. The sink's copies must not be
    // freed after this.
    memcpy(out.spans, sink.spans.data(), sink.spans.size() * sizeof(n_markdown_span));
    out.n_spans = sink.spans.size();
    return out;
}

/* ---- lines ---- */

struct Line {
    const char *p; /* after the stripped indentation in indent mode */
    size_t n;
    size_t col;  /* indentation column (indent mode) */
    size_t lead; /* indentation bytes stripped (indent mode) */
    // Lets a code fence restore indentation that the split removed from p.
    const char *raw; /* the line before stripping */
};

bool blank(const Line &l) {
    for (size_t i = 0; i < l.n; i++)
        if (!is_ws(static_cast<unsigned char>(l.p[i]))) return false;
    return true;
}

/* Heading level at the line's start and where its text begins, or 0. */
int heading_level(const Line &l, size_t *text_at) {
    size_t k = 0;
    while (k < l.n && l.p[k] == '#') k++;
    // The length test must come before the read of p[k]. One to six hashes and then a space are
    // required: "## a" gives level 2 with its text at 3, while "#a", a lone "#" and seven hashes
    // give 0.
    if (k < 1 || k > 6 || k >= l.n || l.p[k] != ' ') return 0;
    size_t t = k + 1;
    while (t < l.n && is_ws(static_cast<unsigned char>(l.p[t]))) t++;
    *text_at = t;
    return static_cast<int>(k);
}

/* Splits a table row into trimmed cells (at most N_MARKDOWN_MAX_COLS). */
std::vector<std::pair<size_t, size_t>> split_row(const Line &l) {
    std::vector<std::pair<size_t, size_t>> cells;
    size_t a = 0, b = l.n;
    while (a < b && is_ws(static_cast<unsigned char>(l.p[a]))) a++;
    if (a < b && l.p[a] == '|') a++;
    while (b > a && is_ws(static_cast<unsigned char>(l.p[b - 1]))) b--;
    if (b > a && l.p[b - 1] == '|') b--;
    size_t c = a;
    for (;;) {
        size_t e = c;
        while (e < b && l.p[e] != '|') e++;
        // Cells past the cap are skipped while the loop runs on to the end of the row.
        if (cells.size() < N_MARKDOWN_MAX_COLS) {
            size_t x = c, y = e;
            while (x < y && is_ws(static_cast<unsigned char>(l.p[x]))) x++;
            while (y > x && is_ws(static_cast<unsigned char>(l.p[y - 1]))) y--;
            cells.emplace_back(x, y);
        }
        if (e >= b) break;
        c = e + 1;
    }
    return cells;
}

// Accepts a line whose cells are all dashes with an optional colon at either end, such as
// "|:--|--:|". No pipe is needed here: starts_table asks for one in the line above.
bool table_rule(const Line &l) {
    bool any = false;
    for (size_t i = 0; i < l.n; i++) any = any || l.p[i] == '-';
    if (!any) return false;
    for (auto [x, y] : split_row(l)) {
        // Each colon is taken off under a length check, so a cell holding a lone ":" becomes empty
        // and is refused by the next test.
        if (x < y && l.p[x] == ':') x++;
        if (y > x && l.p[y - 1] == ':') y--;
        if (x >= y) return false;
        for (size_t k = x; k < y; k++)
            if (l.p[k] != '-') return false;
    }
    return true;
}

bool has_pipe(const Line &l) { return memchr(l.p, '|', l.n) != nullptr; }

// Whitespace may stand between the markers, but they must all be the same character: "* * *" and
// "---" count, while "*-*" and "--" don't.
bool rule_line(const Line &l) {
    size_t k = 0;
    while (k < l.n && is_ws(static_cast<unsigned char>(l.p[k]))) k++;
    if (k >= l.n || (l.p[k] != '*' && l.p[k] != '-' && l.p[k] != '_')) return false;
    char m = l.p[k];
    int count = 0;
    for (; k < l.n; k++) {
        if (l.p[k] == m)
            count++;
        else if (!is_ws(static_cast<unsigned char>(l.p[k])))
            return false;
    }
    return count >= 3;
}

/* Length of a fence run (3+ backquotes or tildes) at the line's start, or 0. */
size_t fence_run(const Line &l) {
    // The run may be longer than three, and its length matters later, because a closing fence has
    // to be at least as long.
    if (l.n == 0 || (l.p[0] != '`' && l.p[0] != '~')) return 0;
    size_t k = 0;
    while (k < l.n && l.p[k] == l.p[0]) k++;
    return k >= 3 ? k : 0;
}

/* Where a bulleted item's text begins, or 0 when the line is no item. */
size_t bullet_item(const Line &l) {
    // The marker needs whitespace after it, so "-5" and "**bold**" are no items. The result is at
    // least 2 for an item, and for "- " alone it equals the line's length, which makes an empty
    // item.
    if (l.n < 2 || (l.p[0] != '-' && l.p[0] != '*') || !is_ws(static_cast<unsigned char>(l.p[1])))
        return 0;
    size_t t = 1;
    while (t < l.n && is_ws(static_cast<unsigned char>(l.p[t]))) t++;
    return t;
}

/* Where a numbered item's text begins, or 0; *digits gets the digit count. */
size_t number_item(const Line &l, size_t *digits) {
    size_t k = 0;
    while (k < l.n && is_digit(static_cast<unsigned char>(l.p[k]))) k++;
    // The bound on k + 1 covers both reads that follow it. "12. x" gives 4 with a digit count of
    // 2, while "1.5" and a bare "12." give 0. The digit count is written only on success.
    if (k == 0 || k + 1 >= l.n || l.p[k] != '.' || !is_ws(static_cast<unsigned char>(l.p[k + 1])))
        return 0;
    if (digits) *digits = k;
    size_t t = k + 1;
    while (t < l.n && is_ws(static_cast<unsigned char>(l.p[t]))) t++;
    return t;
}

/* Digits read with saturation: a guide or chat line of forty digits must not
 * overflow the start number. */
long read_start(const char *p, size_t n) {
    long v = 0;
    for (size_t i = 0; i < n; i++) {
        int d = p[i] - '0';
        // This is the overflow test turned round so that it can't overflow itself: v * 10 + d fits
        // exactly when v is at most (LONG_MAX - d) / 10. The bytes must be digits, which
        // number_item has checked.
        if (v > (LONG_MAX - d) / 10) return LONG_MAX;
        v = v * 10 + d;
    }
    return v;
}

// Walks the split lines and appends blocks in document order. The lines are only borrowed, so the
// text they point into must stay alive and unchanged for the whole run. The blocks own their
// memory, but the destructor doesn't free them, so the caller has to take them over.
class BlockParser {
  public:
    BlockParser(std::vector<Line> &lines, unsigned flags) : L(lines), flags_(flags) {}

    void run() {
        size_t i = 0;
        while (i < L.size()) {
            if (blank(L[i])) {
                i++;
                continue;
            }
            // The open list columns give the depth. After a list at column 0, a line at column 2
            // pops nothing and gets depth 1, and a later line at column 0 pops every column and is
            // back at depth 0. Blank lines skip this, so they don't close a list level.
            int depth = 0;
            if (indent()) {
                while (!cols_.empty() && cols_.back() >= L[i].col) cols_.pop_back();
                depth = static_cast<int>(cols_.size());
            }
            i = block(i, depth);
        }
    }

    std::vector<n_markdown_block> blocks;

  private:
    bool indent() const { return (flags_ & N_MARKDOWN_F_INDENT) != 0; }

    bool starts_table(size_t i) const {
        return (flags_ & N_MARKDOWN_F_TABLES) && has_pipe(L[i]) && i + 1 < L.size() && table_rule(L[i + 1]);
    }

    // Tells paragraphs and list items where to stop taking further lines. Its tests must stay in
    // step with those in block(): a kind known only to block() would be swallowed as paragraph
    // text whenever it follows a paragraph without a blank line.
    bool block_start(size_t i) const {
        const Line &l = L[i];
        size_t t;
        if ((flags_ & N_MARKDOWN_F_HEADINGS) && heading_level(l, &t)) return true;
        if (starts_table(i)) return true;
        if ((flags_ & N_MARKDOWN_F_RULES) && rule_line(l)) return true;
        if (l.n && l.p[0] == '>') return true;
        if (fence_run(l)) return true;
        return bullet_item(l) || number_item(l, nullptr);
    }

    // Takes ownership of b in every case: the block is stored, or it is freed when the cap is
    // reached or memory runs out. Callers must not use or free b afterwards.
    void add(n_markdown_block &b, int depth) {
        b.depth = depth;
        if (blocks.size() >= N_MARKDOWN_MAX_BLOCKS) {
            free_block(&b);
            return;
        }
        try {
            blocks.push_back(b);
        } catch (const std::bad_alloc &) {
            free_block(&b);
        }
    }

    // Picks the first matching kind and returns the index of the first line it did not use, which
    // is past i on every path, so run() moves on.
    size_t block(size_t i, int depth) {
        const Line &l = L[i];
        size_t t = 0;
        int level;
        if ((flags_ & N_MARKDOWN_F_HEADINGS) && (level = heading_level(l, &t)) != 0) {
            n_markdown_block b{};
            b.kind = N_MARKDOWN_HEADING;
            b.level = level;
            b.inl = parse_inline(l.p + t, l.n - t, flags_);
            add(b, depth);
            return i + 1;
        }
        if (starts_table(i)) return table(i, depth);
        // Tested before the bullets, because "- - -" and "* * *" also look like items. With the
        // rules flag off, such a line opens a list instead.
        if ((flags_ & N_MARKDOWN_F_RULES) && rule_line(l)) {
            n_markdown_block b{};
            b.kind = N_MARKDOWN_HR;
            add(b, depth);
            return i + 1;
        }
        if (l.n && l.p[0] == '>') return quote(i, depth);
        if (fence_run(l)) return fence(i, depth);
        if (bullet_item(l)) return list(i, depth, false);
        if (number_item(l, nullptr)) return list(i, depth, true);
        return paragraph(i, depth);
    }

    size_t paragraph(size_t i, int depth) {
        std::string text(L[i].p, L[i].n);
        size_t j = i + 1;
        // The first line is taken without asking block_start, since block() has already ruled out
        // every other kind. Lines are joined with a newline and scanned as one text, so emphasis
        // opened on one line can close on the next.
        while (j < L.size() && !blank(L[j]) && !block_start(j)) {
            text += '\n';
            text.append(L[j].p, L[j].n);
            j++;
        }
        n_markdown_block b{};
        b.kind = N_MARKDOWN_PARA;
        b.inl = parse_inline(text.data(), text.size(), flags_);
        add(b, depth);
        return j;
    }

    size_t quote(size_t i, int depth) {
        std::string text;
        size_t j = i;
        while (j < L.size() && L[j].n && L[j].p[0] == '>') {
            size_t k = 1;
            // Removes one ">" and at most one whitespace character after it. Further markers stay
            // as text, and the content goes only through the inline scanner, so lists or fences
            // inside a quote aren't recognised.
            if (k < L[j].n && is_ws(static_cast<unsigned char>(L[j].p[k]))) k++;
            if (j > i) text += '\n';
            text.append(L[j].p + k, L[j].n - k);
            j++;
        }
        n_markdown_block b{};
        b.kind = N_MARKDOWN_QUOTE;
        b.inl = parse_inline(text.data(), text.size(), flags_);
        add(b, depth);
        return j;
    }

    // Collects the lines up to a run of the same character at least as long as the opening one:
    // four backquotes close a fence of three, but three don't close a fence of four. Anything
    // after the opening run is not kept. Without a closing run the block extends to the last line.
    size_t fence(size_t i, int depth) {
        char fc = L[i].p[0];
        size_t run = fence_run(L[i]);
        std::string code;
        size_t j = i + 1;
        for (; j < L.size(); j++) {
            const Line &c = L[j];
            size_t k = 0;
            while (k < c.n && c.p[k] == fc) k++;
            if (k >= run) break;
            if (j > i + 1) code += '\n';
            // Code keeps its indentation relative to the fence. With the fence indented by 2 bytes
            // and a code line by 6, the last 4 of those bytes are put back from raw. A line
            // indented no more than the fence gets nothing back.
            if (indent() && c.lead > L[i].lead) code.append(c.raw + L[i].lead, c.lead - L[i].lead);
            code.append(c.p, c.n);
        }
        n_markdown_block b{};
        b.kind = N_MARKDOWN_CODE_BLOCK;
        b.code = dup_bytes(code.data(), code.size());
        // The index still moves past the whole fence when the copy fails, so the code doesn't come
        // back as paragraphs. At the end of the input there is no closing line to step over.
        if (!b.code) return j < L.size() ? j + 1 : j;
        add(b, depth);
        return j < L.size() ? j + 1 : j;
    }

    size_t list(size_t i, int depth, bool numbered) {
        size_t col = L[i].col;
        std::vector<n_markdown_inline> items;
        n_markdown_block b{};
        b.kind = numbered ? N_MARKDOWN_OL : N_MARKDOWN_UL;
        // In indent mode a nested block splits a list in two: "1. a", an indented "- b" and then
        // "2. c" make three blocks, and the third needs its own start of 2. Otherwise start stays
        // 0, which n_markdown_ol_number treats as 1.
        if (numbered && indent()) {
            size_t digits = 0;
            number_item(L[i], &digits);
            b.start = read_start(L[i].p, digits);
        }
        size_t j = i;
        while (j < L.size()) {
            const Line &l = L[j];
            // In indent mode a change of column ends the list, so a deeper item becomes its own
            // block with its own depth, worked out in run().
            if (blank(l) || (indent() && l.col != col)) break;
            size_t t = numbered ? number_item(l, nullptr) : bullet_item(l);
            if (!t) break;
            std::string text(l.p + t, l.n - t);
            j++;
            while (j < L.size() && !blank(L[j]) && !block_start(j)) {
                const Line &c = L[j];
                // A continuation line must be indented: deeper than the item's column in indent
                // mode, or starting with whitespace otherwise. Without indent mode an indented "-
                // b" still has its spaces when block_start sees it, so it is joined to the item
                // above as text.
                if (indent() ? c.col <= col : (c.n == 0 || !is_ws(static_cast<unsigned char>(c.p[0]))))
                    break;
                size_t k = 0;
                while (k < c.n && is_ws(static_cast<unsigned char>(c.p[k]))) k++;
                text += ' ';
                text.append(c.p + k, c.n - k);
                j++;
            }
            // Items past the cap are left out, but their lines have been used up and don't return
            // as another block.
            if (items.size() < N_MARKDOWN_MAX_ITEMS) items.push_back(parse_inline(text.data(), text.size(), flags_));
        }
        if (!items.empty()) {
            b.items = static_cast<n_markdown_inline *>(malloc(items.size() * sizeof(n_markdown_inline)));
            if (b.items) {
                memcpy(b.items, items.data(), items.size() * sizeof(n_markdown_inline));
                b.n_items = items.size();
            } else {
                for (n_markdown_inline &in : items) free_inline(&in);
            }
        }
        add(b, depth);
        // Pushed only after the list is finished, so the lines that follow see this column as
        // open. The limit on the stack also limits the depth that run() can hand out.
        if (indent() && cols_.size() < N_MARKDOWN_MAX_DEPTH) cols_.push_back(col);
        return j;
    }

    // Cells are stored row by row in one flat array, header first, so with 3 columns the cell in
    // row 2, column 1 is item 7. The header fixes the column count, and the rule line adds only
    // the alignment.
    size_t table(size_t i, int depth) {
        n_markdown_block b{};
        b.kind = N_MARKDOWN_TABLE;
        std::vector<std::pair<size_t, size_t>> head = split_row(L[i]);
        size_t ncols = head.empty() ? 1 : head.size();
        std::vector<std::pair<size_t, size_t>> rule = split_row(L[i + 1]);
        b.align = static_cast<unsigned char *>(calloc(ncols, 1));
        if (!b.align) {
            // Steps over the same lines the table would have used, so its rows don't turn up as
            // paragraphs when memory runs out.
            size_t j = i + 2;
            while (j < L.size() && !blank(L[j]) && has_pipe(L[j]) && !block_start(j)) j++;
            return j;
        }
        b.n_cols = ncols;
        for (size_t c = 0; c < ncols && c < rule.size(); c++) {
            auto [x, y] = rule[c];
            // A trailing colon gives 1 when there is a leading one too and 2 when there isn't. A
            // leading colon alone and plain dashes both leave 0, and so do columns the rule line
            // doesn't reach.
            if (y > x && L[i + 1].p[y - 1] == ':') b.align[c] = (L[i + 1].p[x] == ':') ? 1 : 2;
        }
        std::vector<n_markdown_inline> cells;
        auto add_row = [&](const Line &l) {
            // A row goes in whole or not at all, so the item count stays a multiple of the column
            // count and readers can find rows by division.
            if (cells.size() + ncols > N_MARKDOWN_MAX_ITEMS) return;
            std::vector<std::pair<size_t, size_t>> row = split_row(l);
            // Short rows are filled up with empty cells and surplus cells are dropped, so every
            // stored row has exactly ncols entries.
            for (size_t c = 0; c < ncols; c++) {
                if (c < row.size())
                    cells.push_back(parse_inline(l.p + row[c].first, row[c].second - row[c].first, flags_));
                else
                    cells.push_back(n_markdown_inline{});
            }
        };
        add_row(L[i]);
        size_t j = i + 2;
        while (j < L.size() && !blank(L[j]) && has_pipe(L[j]) && !block_start(j)) add_row(L[j++]);
        if (!cells.empty()) {
            b.items = static_cast<n_markdown_inline *>(malloc(cells.size() * sizeof(n_markdown_inline)));
            if (b.items) {
                memcpy(b.items, cells.data(), cells.size() * sizeof(n_markdown_inline));
                b.n_items = cells.size();
            } else {
                for (n_markdown_inline &in : cells) free_inline(&in);
            }
        }
        add(b, depth);
        return j;
    }

    std::vector<Line> &L;
    unsigned flags_;
    std::vector<size_t> cols_;
};

void append_inline(std::string &out, const n_markdown_inline &in) {
    for (size_t i = 0; i < in.n_spans; i++)
        if (in.spans[i].text) out += in.spans[i].text;
}

}  // namespace

void n_markdown_parse_ex(const char *text, size_t len, unsigned flags, n_markdown_doc *out) {
    if (!out) return;
    // Cleared before any early return, so the caller may pass the document to n_markdown_free
    // whatever happens, even if it was uninitialised.
    out->blocks = nullptr;
    out->n_blocks = 0;
    if (!text || len == 0) return;

    // Declared outside the try so that blocks finished before a failed allocation can still be
    // handed over below.
    std::vector<n_markdown_block> blocks;
    try {
        std::string norm;
        norm.reserve(len);
        for (size_t i = 0; i < len; i++) {
            if (text[i] == '\r') {
                norm += '\n';
                // Skipping the "\n" of a "\r\n" pair keeps it from counting as two line ends,
                // which would put a blank line after every line. A lone "\r" becomes a line end of
                // its own.
                if (i + 1 < len && text[i + 1] == '\n') i++;
            } else {
                norm += text[i];
            }
        }
        std::vector<Line> lines;
        size_t a = 0;
        // The loop runs one step past the last byte so that a final line without a newline is
        // stored too. The lines point into norm, which must not change from here on.
        for (size_t i = 0; i <= norm.size(); i++) {
            if (i == norm.size() || norm[i] == '\n') {
                Line l{norm.data() + a, i - a, 0, 0, norm.data() + a};
                if (flags & N_MARKDOWN_F_INDENT) {
                    while (l.lead < l.n && is_ws(static_cast<unsigned char>(l.p[l.lead]))) {
                        // A tab moves to the next multiple of 4, so from column 1 it goes to 4 and
                        // from 4 to 8, while other whitespace counts as one. That is why col and
                        // lead can differ.
                        l.col = (l.p[l.lead] == '\t') ? (l.col / 4 + 1) * 4 : l.col + 1;
                        l.lead++;
                    }
                    l.p += l.lead;
                    l.n -= l.lead;
                }
                lines.push_back(l);
                a = i + 1;
            }
        }
        BlockParser bp(lines, flags);
        // The inner try keeps the blocks parsed so far: when run() stops early, the swap still
        // takes them out of the parser.
        try {
            bp.run();
        } catch (const std::bad_alloc &) {
        }
        blocks.swap(bp.blocks);
    } catch (const std::bad_alloc &) {
    }
    if (blocks.empty()) return;
    out->blocks = static_cast<n_markdown_block *>(malloc(blocks.size() * sizeof(n_markdown_block)));
    if (!out->blocks) {
        for (n_markdown_block &b : blocks) free_block(&b);
        return;
    }
    memcpy(out->blocks, blocks.data(), blocks.size() * sizeof(n_markdown_block));
    out->n_blocks = blocks.size();
}

void n_markdown_parse(const char *text, size_t len, n_markdown_doc *out) {
    // With no flags, headings, tables, rules, images, strike, autolinks, escapes and nesting by
    // indentation are all off. Quotes, fences, flat lists, code, http links and emphasis are still
    // recognised.
    n_markdown_parse_ex(text, len, 0, out);
}

void n_markdown_free(n_markdown_doc *doc) {
    if (!doc) return;
    for (size_t i = 0; i < doc->n_blocks; i++) free_block(&doc->blocks[i]);
    free(doc->blocks);
    doc->blocks = nullptr;
    doc->n_blocks = 0;
}

int n_markdown_has_markup_ex(const char *text, size_t len, unsigned flags) {
    if (!text) return 0;
    // Escapes need their own test because they leave no trace in the document: "\*" parses to one
    // paragraph with one unstyled span, which would look like plain text below.
    if (flags & N_MARKDOWN_F_ESCAPES) {
        for (size_t i = 0; i + 1 < len; i++)
            if (text[i] == '\\' && is_punct(static_cast<unsigned char>(text[i + 1]))) return 1;
    }
    n_markdown_doc doc;
    n_markdown_parse_ex(text, len, flags, &doc);
    int markup = 0;
    // Two blocks count as markup even if both are plain paragraphs. A single paragraph counts only
    // when one of its spans has a style.
    if (doc.n_blocks >= 2) {
        markup = 1;
    } else if (doc.n_blocks == 1) {
        const n_markdown_block &b = doc.blocks[0];
        if (b.kind != N_MARKDOWN_PARA) markup = 1;
        for (size_t i = 0; !markup && i < b.inl.n_spans; i++) markup = b.inl.spans[i].style != 0;
    }
    n_markdown_free(&doc);
    return markup;
}

int n_markdown_has_markup(const char *text, size_t len) { return n_markdown_has_markup_ex(text, len, 0); }

// Gives the number of newlines before block bi. Nested blocks, and a list that goes on after a
// nested block, sit on the very next line, while others get a blank line between. For the items a,
// nested b, c the counts are 0, 1 and 1, so they read as three lines in a row.
size_t n_markdown_plain_sep(const n_markdown_doc *doc, size_t bi) {
    if (!doc || bi == 0 || bi >= doc->n_blocks) return 0;
    const n_markdown_block &b = doc->blocks[bi];
    if (b.depth > 0) return 1;
    const n_markdown_block &prev = doc->blocks[bi - 1];
    if (prev.depth > 0 && (b.kind == N_MARKDOWN_UL || b.kind == N_MARKDOWN_OL)) return 1;
    return 2;
}

long n_markdown_ol_number(const n_markdown_block *blk, size_t item) {
    long start = (!blk || blk->start < 1) ? 1 : blk->start;
    // start is at least 1 here, so the subtraction can't overflow or go negative, and the sum is
    // formed only when it fits. Item 2 of a list starting at 3 gets 5.
    if (item > static_cast<size_t>(LONG_MAX - start)) return LONG_MAX;
    return start + static_cast<long>(item);
}

int n_markdown_plain_marker(const n_markdown_block *blk, size_t item, char *out, size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = '\0';
    if (!blk || (blk->kind != N_MARKDOWN_UL && blk->kind != N_MARKDOWN_OL)) return 0;
    char buf[N_MARKDOWN_MARKER_CAP];
    size_t n = 0;
    // Each level writes two spaces into the fixed buffer, so the depth is clamped at both ends
    // before the loop uses it.
    int depth = blk->depth < 0 ? 0 : (blk->depth > N_MARKDOWN_MAX_DEPTH ? N_MARKDOWN_MAX_DEPTH : blk->depth);
    for (int d = 0; d < depth; d++) {
        buf[n++] = ' ';
        buf[n++] = ' ';
    }
    if (blk->kind == N_MARKDOWN_UL) {
        buf[n++] = '-';
        buf[n++] = ' ';
    } else {
        int w = snprintf(buf + n, sizeof(buf) - n, "%ld. ", n_markdown_ol_number(blk, item));
        if (w > 0) n += static_cast<size_t>(w);
    }
    // Leaves room for the NUL. For depth 1, start 3 and item 1 the marker is "  4. " with length
    // 5, and with a cap of 4 it is cut to "  4" and 3 is returned. The return value is the length
    // written, not the length wanted.
    if (n > cap - 1) n = cap - 1;
    memcpy(out, buf, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

// Returns a malloc string for the caller to free. A null or empty document gives an empty string,
// so a null result means that memory ran out, and out_len is 0 then.
char *n_markdown_doc_to_plain(const n_markdown_doc *doc, size_t *out_len) {
    if (out_len) *out_len = 0;
    std::string out;
    try {
        for (size_t bi = 0; doc && bi < doc->n_blocks; bi++) {
            const n_markdown_block &b = doc->blocks[bi];
            out.append(n_markdown_plain_sep(doc, bi), '\n');
            switch (b.kind) {
                case N_MARKDOWN_PARA:
                case N_MARKDOWN_QUOTE:
                case N_MARKDOWN_HEADING: append_inline(out, b.inl); break;
                case N_MARKDOWN_CODE_BLOCK:
                    if (b.code) out += b.code;
                    break;
                case N_MARKDOWN_UL:
                case N_MARKDOWN_OL:
                    for (size_t k = 0; k < b.n_items; k++) {
                        char marker[N_MARKDOWN_MARKER_CAP];
                        if (k) out += '\n';
                        n_markdown_plain_marker(&b, k, marker, sizeof(marker));
                        out += marker;
                        append_inline(out, b.items[k]);
                    }
                    break;
                case N_MARKDOWN_TABLE:
                    for (size_t k = 0; k < b.n_items; k++) {
                        // A newline goes before the first cell of each row and a tab before the
                        // others: with 2 columns, cells 1, 2 and 3 get tab, newline and tab. The
                        // test on n_cols keeps the remainder from dividing by zero.
                        if (k) out += (b.n_cols && k % b.n_cols == 0) ? '\n' : '\t';
                        append_inline(out, b.items[k]);
                    }
                    break;
                case N_MARKDOWN_HR: out += "---"; break;
                default: break;
            }
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    char *p = dup_bytes(out.data(), out.size());
    if (p && out_len) *out_len = strlen(p);
    return p;
}

char *n_markdown_to_plain(const char *text, size_t len, unsigned flags, size_t *out_len) {
    n_markdown_doc doc;
    n_markdown_parse_ex(text, len, flags, &doc);
    char *p = n_markdown_doc_to_plain(&doc, out_len);
    // The plain text is a copy of its own, so the document can be freed before the string is
    // returned.
    n_markdown_free(&doc);
    return p;
}
