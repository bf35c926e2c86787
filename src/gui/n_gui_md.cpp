/* Markdown layout and drawing: a text is parsed, each block's spans become
 * atoms (one per code point, with its width, colour, link and plain-text
 * offset), the atoms are broken into lines, and one routine walks the result
 * in one of four passes: measure the height, draw, find the link under a
 * point, or find the plain-text offset under a point. Offsets advance exactly
 * as n_markdown_doc_to_plain writes the plain text, so what is selected on
 * screen copies as the same bytes. Stateless: every call parses again. */
#include "vaskoro/n_gui_md.h"

#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "n_gui_md_private.h"
#include "n_gui_private.h"
#include "vaskoro/n_wrap.h"

namespace {

// Atoms carry one of these small ids rather than a colour, so draw_runs can compare neighbours
// cheaply and ask colour_of once per run.
enum MD_COLOUR { MD_COL_TEXT = 0, MD_COL_LINK = 1, MD_COL_CODE = 2, MD_COL_HEADING = 3, MD_COL_QUOTE = 4 };
// Each pass shares the same layout code, so heights, drawn text and hit positions agree. A step
// that changes a height or an offset must therefore run in all of them.
enum MD_PASS { MD_MEASURE = 0, MD_DRAW = 1, MD_HIT = 2, MD_POS = 3 };

/* Longest run of atoms drawn with one text call. */
constexpr size_t RUN_BYTES = 1023;
constexpr const char *IMAGE_OPEN = "[image: ";
constexpr const char *IMAGE_CLOSE = "]";
// Seven bytes, so IMAGE_EXTRA covers this form too when atoms are reserved.
constexpr const char *IMAGE_EMPTY = "[image]";
/* Bytes of generated text an image adds at most ("[image: " and "]"). */
constexpr size_t IMAGE_EXTRA = 9;
// Shown on screen only. The marker in the plain text comes from n_markdown_plain_marker and is
// counted separately.
constexpr const char *UL_PREFIX = "-  ";
/* Below a boundary between two lines, the point belongs to the lower one. */
constexpr float BELOW_BIAS = 0.001f;
// Fraction of the font's ascent, measured down from the top of the text.
constexpr float STRIKE_AT = 0.66f;
constexpr float STRIKE_THIN_ASCENT = 14.0f;
constexpr float QUOTE_BAR_W = 2.0f;
constexpr float RULE_BELOW_HEADING = 1.0f;
constexpr float HEADING_RULE_SPACE = 3.0f;
constexpr float TABLE_RULE_SPACE = 3.0f;
constexpr float DEFAULT_LINE_H = 16.0f;
constexpr uint32_t ELLIPSIS_CP = 0x2026;

// Shared by all callers in the process. flush_line calls it for each atom of a line in every pass
// except measuring.
N_GUI_MD_ATOM_HOOK g_hook = nullptr;
void *g_hook_user = nullptr;

// Input and output of one walk. MD_HIT reads the point and fills `out` and `found`; MD_DRAW reads
// only the selection fields; MD_POS reads the point and keeps the nearest line so far in `best_v`
// and `best_h`, with its offset in `pos`.
struct md_hit {
    float px, py;
    char *out;
    size_t cap;
    int found;
    size_t sel_a, sel_b;
    ALLEGRO_COLOR sel_col;
    float best_v, best_h;
    size_t pos;
    int have_pos;
};

// What stays the same for a whole walk. md_flow takes its mode as a separate argument, because a
// drawing walk also has to measure some blocks first.
struct Pass {
    const N_GUI_MD_FONTS *fonts;
    const N_GUI_MD_STYLE *style;
    int mode;
    md_hit *hit;
};

/* One run of spans to lay out, optionally behind a generated prefix. */
struct Flow {
    const n_markdown_span *spans = nullptr;
    size_t n_spans = 0;
    const char *prefix = nullptr;
    const ALLEGRO_FONT *base = nullptr; /* every span in this font (code: mono) */
    int colid = MD_COL_TEXT;
    bool hard = false;    /* newlines break lines */
    bool oneline = false; /* every newline is a space, code too */
    uint32_t extra = 0;   /* style bits added to every span */
    size_t poff = 0;      /* plain offset of the first span byte */
    // Every prefix atom gets this offset, so a point on a list marker resolves to the start of the
    // item.
    size_t prefix_off = 0;
    float x = 0, y = 0, w = 0, lh = 0;
    // 0 is left, 1 centred and 2 right, as flush_line reads it.
    int align = 0;
};

const ALLEGRO_FONT *or_regular(const N_GUI_MD_FONTS *f, const ALLEGRO_FONT *font) {
    return font ? font : f->regular;
}

// Code wins over bold and italic. Bold italic falls back to bold, then italic, then regular, so
// the result is non-NULL as long as the regular font is set.
const ALLEGRO_FONT *md_font_for(const N_GUI_MD_FONTS *f, uint32_t style) {
    if (style & N_MARKDOWN_S_CODE) return or_regular(f, f->mono);
    bool b = style & N_MARKDOWN_S_BOLD, i = style & N_MARKDOWN_S_ITALIC;
    if (b && i) return f->bolditalic ? f->bolditalic : (f->bold ? f->bold : or_regular(f, f->italic));
    if (b) return or_regular(f, f->bold);
    if (i) return or_regular(f, f->italic);
    return f->regular;
}

// Levels from 3 up share `h3`; a missing heading font falls back to bold and then to regular.
const ALLEGRO_FONT *heading_font(const N_GUI_MD_FONTS *f, int level) {
    const ALLEGRO_FONT *h = level <= 1 ? f->h1 : (level == 2 ? f->h2 : f->h3);
    if (h) return h;
    return or_regular(f, f->bold);
}

ALLEGRO_COLOR colour_of(const N_GUI_MD_STYLE *s, int colid) {
    switch (colid) {
        case MD_COL_LINK: return s->link;
        case MD_COL_CODE: return s->code;
        case MD_COL_HEADING: return s->heading;
        case MD_COL_QUOTE: return s->quote;
        default: return s->text;
    }
}

// Counts source bytes only, not the generated "[image: " text. It has to match how far
// AtomBuilder::flow moves its offset, or later blocks would select the wrong bytes.
size_t inline_bytes(const n_markdown_inline &in) {
    size_t n = 0;
    for (size_t i = 0; i < in.n_spans; i++) n += in.spans[i].text ? strlen(in.spans[i].text) : 0;
    return n;
}

/* ---- atoms ---- */

struct AtomBuilder {
    const N_GUI_MD_FONTS *fonts;
    std::vector<md_atom> atoms;

    // `nb` is the number of bytes drawn and `plen` the number of plain-text bytes the atom stands
    // for. They differ for generated text, hard newlines and replaced bytes. Both are narrowed to
    // 8 bits, which is enough for one code point.
    void add(const ALLEGRO_FONT *font, const char *p, size_t nb, int colid, const char *url, unsigned deco,
             unsigned flags, size_t plen, size_t poff, float w) {
        md_atom a{};
        a.font = font;
        a.url = url;
        a.w = w;
        a.nbytes = static_cast<uint8_t>(nb);
        a.colid = static_cast<uint8_t>(colid);
        a.flags = static_cast<uint8_t>(flags);
        a.deco = static_cast<uint8_t>(deco);
        a.plen = static_cast<uint8_t>(plen);
        if (nb) memcpy(a.bytes, p, nb);
        a.poff = poff;
        atoms.push_back(a);
    }
    /* Generated text: shown, but no byte of the plain text. */
    void generated(const ALLEGRO_FONT *font, const char *text, int colid, const char *url, unsigned deco,
                   size_t poff) {
        size_t n = strlen(text);
        for (size_t i = 0; i < n;) {
            size_t nb = _utf8_char_len(text + i, n - i);
            unsigned fl = (text[i] == ' ') ? MD_AT_SPACE : 0;
            // The length of 0 and the unchanging offset keep generated text from shifting the
            // offsets of what follows.
            add(font, text + i, nb, colid, url, deco, fl, 0, poff, _text_w_n(font, text + i, nb));
            i += nb;
        }
    }
    /* Text that is in the plain text, one atom per code point. */
    void text(const ALLEGRO_FONT *font, const char *t, int colid, const char *url, unsigned deco, bool hard,
              size_t *off) {
        size_t n = strlen(t);
        for (size_t i = 0; i < n;) {
            size_t nb = _utf8_char_len(t + i, n - i);
            if (t[i] == '\n') {
                // A hard newline draws nothing and has no width, yet still stands for one plain
                // byte. A soft one keeps its byte but is measured as a space and may be a break
                // point.
                if (hard)
                    add(font, t + i, 0, colid, url, deco, MD_AT_NEWLINE, 1, *off, 0.0f);
                else
                    add(font, t + i, 1, colid, url, deco, MD_AT_SPACE, 1, *off, _text_w_n(font, " ", 1));
            } else if (!_utf8_char_ok(t + i, nb)) {
                // Broken bytes are shown as the replacement character, while the plain length
                // stays `nb`, so offsets still follow the source bytes.
                add(font, N_UTF8_REPLACEMENT, N_UTF8_REPLACEMENT_LEN, colid, url, deco, 0, nb, *off,
                    _text_w_n(font, N_UTF8_REPLACEMENT, N_UTF8_REPLACEMENT_LEN));
            } else {
                // A tab also allows a line break.
                unsigned fl = (t[i] == ' ' || t[i] == '\t') ? MD_AT_SPACE : 0;
                add(font, t + i, nb, colid, url, deco, fl, nb, *off, _text_w_n(font, t + i, nb));
            }
            *off += nb;
            i += nb;
        }
    }

    /* The atoms of a flow; *end_off gets the offset after its last byte. */
    void flow(const Flow &f, size_t *end_off) {
        size_t total = f.prefix ? strlen(f.prefix) : 0;
        for (size_t i = 0; i < f.n_spans; i++)
            total += (f.spans[i].text ? strlen(f.spans[i].text) : 0) +
                     ((f.spans[i].style & N_MARKDOWN_S_IMAGE) ? IMAGE_EXTRA : 0);
        // Each atom uses up at least one byte of text, so the byte count is an upper bound: "é"
        // counts 2 and needs one atom.
        atoms.reserve(atoms.size() + total);
        const ALLEGRO_FONT *base = f.base ? f.base : fonts->regular;
        if (f.prefix) generated(base, f.prefix, f.colid, nullptr, 0, f.prefix_off);
        size_t off = f.poff;
        for (size_t i = 0; i < f.n_spans; i++) {
            const n_markdown_span &sp = f.spans[i];
            uint32_t st = sp.style | f.extra;
            // A flow with its own base font ignores bold and italic, as in headings; only code
            // spans leave it for the mono font.
            const ALLEGRO_FONT *font =
                f.base ? ((st & N_MARKDOWN_S_CODE) ? or_regular(fonts, fonts->mono) : f.base) : md_font_for(fonts, st);
            // A link keeps the link colour even when it is also code.
            int col = (st & N_MARKDOWN_S_LINK) ? MD_COL_LINK : (st & N_MARKDOWN_S_CODE) ? MD_COL_CODE : f.colid;
            // Borrowed from the parsed document, so an atom's url is valid only until
            // n_markdown_free.
            const char *url = (st & N_MARKDOWN_S_LINK) ? sp.url : nullptr;
            unsigned deco = (st & N_MARKDOWN_S_STRIKE) ? MD_DECO_STRIKE : 0;
            // Code keeps its line breaks even where the flow treats newlines as spaces; `oneline`
            // overrides both.
            bool hard = !f.oneline && (f.hard || (st & N_MARKDOWN_S_CODE));
            const char *t = sp.text ? sp.text : "";
            if (st & N_MARKDOWN_S_IMAGE) {
                if (!f.base) font = md_font_for(fonts, st | N_MARKDOWN_S_ITALIC);
                if (!(st & (N_MARKDOWN_S_LINK | N_MARKDOWN_S_CODE))) col = MD_COL_QUOTE;
                // With no alt text nothing reaches the plain text, so `off` stays where it is.
                if (!t[0]) {
                    generated(font, IMAGE_EMPTY, col, url, deco, off);
                    continue;
                }
                // Only the alt text moves the offset. For "cat" at 10, the opening atoms all sit
                // at 10, the letters at 10, 11 and 12, and the closing bracket at 13.
                generated(font, IMAGE_OPEN, col, url, deco, off);
                text(font, t, col, url, deco, hard, &off);
                generated(font, IMAGE_CLOSE, col, url, deco, off);
                continue;
            }
            text(font, t, col, url, deco, hard, &off);
        }
        *end_off = off;
    }
};

/* ---- lines ---- */

struct LineSpan {
    size_t first, end, line;
    double width;
};

// `last` is stored as `end`, which the loops over a line treat as one past its final atom.
void collect_line(size_t first, size_t last, size_t line, double width, void *user) {
    static_cast<std::vector<LineSpan> *>(user)->push_back({first, last, line, width});
}

// Joins neighbouring atoms with the same font, colour id and decoration into one text call. The
// pen moves by the sum of atom widths, the same figures used for wrapping and hit tests, so drawn
// runs start where a click expects them.
void draw_runs(const std::vector<md_atom> &atoms, size_t first, size_t end, float x, float y,
               const N_GUI_MD_STYLE *style, const ALLEGRO_FONT *baseline_font) {
    char buf[RUN_BYTES + 1];
    size_t i = first;
    while (i < end) {
        const md_atom &a = atoms[i];
        size_t n = 0;
        float rx = x, rw = 0;
        size_t j = i;
        // The byte limit leaves room for the terminator in `buf`. A single atom is far below it,
        // so `j` moves on at least once and the outer loop ends.
        while (j < end && atoms[j].font == a.font && atoms[j].colid == a.colid && atoms[j].deco == a.deco &&
               n + atoms[j].nbytes <= RUN_BYTES) {
            const md_atom &b = atoms[j];
            /* A newline laid out as a space is drawn as one. */
            if (b.nbytes == 1 && b.bytes[0] == '\n')
                buf[n++] = ' ';
            else {
                memcpy(buf + n, b.bytes, b.nbytes);
                n += b.nbytes;
            }
            rw += b.w;
            j++;
        }
        buf[n] = '\0';
        ALLEGRO_COLOR c = colour_of(style, a.colid);
        // Lines up the baselines of mixed fonts: with ascents 12 for the base and 9 for this run,
        // the run moves down by 3. Without a base font, runs share their top edge instead.
        float dy = baseline_font ? static_cast<float>(al_get_font_ascent(baseline_font) - al_get_font_ascent(a.font))
                                 : 0.0f;
        // A run made only of hard newlines has no bytes to draw.
        if (n) n_gui_draw_text(a.font, c, rx, y + dy, 0, buf);
        if (a.deco & MD_DECO_STRIKE) {
            float asc = static_cast<float>(al_get_font_ascent(a.font));
            float th = asc > STRIKE_THIN_ASCENT ? asc / STRIKE_THIN_ASCENT : 1.0f;
            float sy = y + dy + STRIKE_AT * asc;
            al_draw_line(rx, sy, rx + rw, sy, c, th);
        }
        x += rw;
        i = j;
    }
}

// Handles one finished line for the drawing and query passes. Each case walks the atoms from the
// same `x`, adding their widths, so all of them see the same positions.
void flush_line(const Pass &p, const Flow &f, const std::vector<md_atom> &atoms, const LineSpan &ln, float y,
                size_t end_off) {
    float lw = static_cast<float>(ln.width);
    float x = f.x;
    // With a width of 100 and a line of 60, centring shifts by 20 and right alignment by 40. A
    // line wider than its box would get a negative shift, so it is put back at the left edge.
    if (f.align == 1) x = f.x + (f.w - lw) / 2;
    if (f.align == 2) x = f.x + f.w - lw;
    if (x < f.x) x = f.x;

    if (g_hook) {
        float ax = x;
        for (size_t i = ln.first; i < ln.end; i++) {
            g_hook(&atoms[i], ax, y, f.lh, g_hook_user);
            ax += atoms[i].w;
        }
    }
    md_hit *h = p.hit;
    switch (p.mode) {
        case MD_DRAW: {
            // The rectangles are painted before the text so that they lie behind it. Two equal
            // bounds mean no selection.
            if (h && h->sel_a < h->sel_b) {
                float ax = x;
                for (size_t i = ln.first; i < ln.end; i++) {
                    const md_atom &a = atoms[i];
                    // The test looks at the offset alone, so a list marker is highlighted too when
                    // the start of its item is selected. Hard newlines have no width and are
                    // skipped.
                    if (a.w > 0 && a.poff >= h->sel_a && a.poff < h->sel_b)
                        al_draw_filled_rectangle(ax, y, ax + a.w, y + f.lh, h->sel_col);
                    ax += a.w;
                }
            }
            draw_runs(atoms, ln.first, ln.end, x, y, p.style, nullptr);
            break;
        }
        case MD_HIT: {
            float ax = x;
            for (size_t i = ln.first; i < ln.end; i++) {
                const md_atom &a = atoms[i];
                // The ranges are half open, so a point on the edge between two atoms belongs to
                // the right one only.
                if (a.url && h->px >= ax && h->px < ax + a.w && h->py >= y && h->py < y + f.lh) {
                    // The url is copied, because the document that holds it is freed before the
                    // caller sees the answer. Long urls are cut to `cap`, and `found` is set even
                    // without a buffer.
                    if (h->out && h->cap) snprintf(h->out, h->cap, "%s", a.url);
                    h->found = 1;
                }
                ax += a.w;
            }
            break;
        }
        case MD_POS: {
            // Vertical distance from the point to this line, 0 inside it. For lines at 0 to 16 and
            // 16 to 32, a point at 16 is 0.001 away from the upper and 0 from the lower, so the
            // lower wins.
            float v = 0;
            if (h->py < y)
                v = y - h->py;
            else if (h->py >= y + f.lh)
                v = h->py - (y + f.lh) + BELOW_BIAS;
            float hd = 0;
            if (h->px < x)
                hd = x - h->px;
            else if (h->px > x + lw)
                hd = h->px - (x + lw);
            // Vertical distance decides first. Cells of one table row can tie on it, and then the
            // horizontal distance picks the cell. On a full tie the earlier line stays.
            if (h->have_pos && !(v < h->best_v || (v == h->best_v && hd < h->best_h))) break;
            h->have_pos = 1;
            h->best_v = v;
            h->best_h = hd;
            // Used when the point lies past the middle of every atom: the place just after the
            // line, which is where the next line's first atom starts, or the end of the flow.
            size_t pos = ln.end < atoms.size() ? atoms[ln.end].poff : end_off;
            float ax = x;
            for (size_t i = ln.first; i < ln.end; i++) {
                // The nearer edge of an atom wins. For one at 20 with width 10, a point at 24
                // gives the offset before it and a point at 25 moves on to the next.
                if (ax + atoms[i].w / 2 > h->px) {
                    pos = atoms[i].poff;
                    break;
                }
                ax += atoms[i].w;
            }
            h->pos = pos;
            break;
        }
        default: break;
    }
}

/* Lays out one flow in `mode`; returns its height (one line when there is
 * nothing to lay out or no memory for its atoms). */
float md_flow(const Pass &p, int mode, const Flow &f) {
    try {
        AtomBuilder ab{p.fonts, {}};
        // flow() sets this to the offset after the last source byte, which flush_line needs for a
        // point behind the final line.
        size_t end_off = f.poff;
        ab.flow(f, &end_off);
        // An empty flow still takes one line of height, but flush_line is not called for it, so it
        // yields no link and no position.
        if (ab.atoms.empty()) return f.lh;
        std::vector<n_wrap_item> items(ab.atoms.size());
        for (size_t i = 0; i < ab.atoms.size(); i++) {
            items[i].width = ab.atoms[i].w;
            // The wrapper needs only widths and break flags; the indexes it reports refer back to
            // `ab.atoms`, so both arrays must keep the same order and length.
            items[i].flags = (ab.atoms[i].flags & MD_AT_NEWLINE) ? N_WRAP_NEWLINE
                             : (ab.atoms[i].flags & MD_AT_SPACE) ? N_WRAP_BREAK
                                                                   : 0u;
        }
        std::vector<LineSpan> lines;
        // Indents can use up a narrow view: a width of -4 is laid out as 1, so the wrapper gets a
        // positive limit.
        double maxw = f.w > 1 ? f.w : 1.0;
        // Measuring needs just the number of lines, so no callback is passed and `lines` stays
        // empty.
        size_t n = n_wrap_layout(items.data(), items.size(), maxw, mode == MD_MEASURE ? nullptr : collect_line,
                                 &lines);
        if (mode != MD_MEASURE) {
            // flush_line acts on the mode inside the Pass, so the one given as an argument must
            // replace it here.
            Pass q = p;
            q.mode = mode;
            for (const LineSpan &ln : lines)
                flush_line(q, f, ab.atoms, ln, f.y + static_cast<float>(ln.line) * f.lh, end_off);
        }
        return static_cast<float>(n) * f.lh;
    } catch (const std::bad_alloc &) {
        return f.lh;
    }
}

float line_h(const ALLEGRO_FONT *font) { return static_cast<float>(al_get_font_line_height(font)); }

// Width of the flow on a single row, without wrapping. Hard newlines add 0, so a cell with two
// hard lines counts both side by side. Offsets do not affect widths and start at 0.
float atoms_width(const Pass &p, const Flow &f) {
    try {
        AtomBuilder ab{p.fonts, {}};
        size_t end_off = 0;
        ab.flow(f, &end_off);
        float w = 0;
        for (const md_atom &a : ab.atoms) w += a.w;
        return w;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Plain offsets for all cells are worked out before the early returns, so the caller's `off` moves
// past the table even when nothing can be laid out.
float layout_table(const Pass &p, const n_markdown_block &b, float left, float top, float w, size_t *off) {
    const N_GUI_MD_STYLE *s = p.style;
    size_t ncols = b.n_cols;
    std::vector<size_t> cell_off(b.n_items);
    for (size_t k = 0; k < b.n_items; k++) {
        // One separator byte stands between cells: "ab" and "c" starting at 0 get the offsets 0
        // and 3, and `off` ends at 4.
        if (k) *off += 1;
        cell_off[k] = *off;
        *off += inline_bytes(b.items[k]);
    }
    if (ncols == 0 || ncols > N_MARKDOWN_MAX_COLS || !b.align) return 0;
    // An incomplete last row is not laid out: 7 cells in 3 columns give 2 rows, though the seventh
    // still counts in the offsets.
    size_t rows = b.n_items / ncols;
    if (rows == 0) return 0;
    float lh = line_h(p.fonts->regular);

    auto cell_flow = [&](size_t k) {
        Flow f;
        f.spans = b.items[k].spans;
        f.n_spans = b.items[k].n_spans;
        f.hard = s->hard_breaks != 0;
        // The first row is the header. Bold is set here rather than when drawing, so the columns
        // are measured with the wider font as well.
        f.extra = k < ncols ? N_MARKDOWN_S_BOLD : 0;
        f.poff = cell_off[k];
        f.lh = lh;
        return f;
    };
    std::vector<float> colw(ncols, 0.0f);
    for (size_t k = 0; k < rows * ncols; k++) {
        float cw = atoms_width(p, cell_flow(k)) + 2 * s->cell_pad;
        if (cw > colw[k % ncols]) colw[k % ncols] = cw;
    }
    float sum = 0;
    for (float c : colw) sum += c;
    // Too wide a table shrinks in proportion: columns of 300 and 100 in a width of 200 become 150
    // and 50. No column goes below `col_min` at this step.
    if (sum > w && sum > 0) {
        float total = 0;
        for (float &c : colw) {
            c = c * w / sum;
            if (c < s->col_min) c = s->col_min;
            total += c;
        }
        // Raising columns to the minimum can overshoot again. With a minimum of 40, columns of 380
        // and 20 in 200 become 190 and 40, which is too much, so both get 100.
        if (total > w)
            for (float &c : colw) c = w / static_cast<float>(ncols);
    }
    float table_w = 0;
    for (float c : colw) table_w += c;

    float y = top;
    for (size_t r = 0; r < rows; r++) {
        // The row height is that of its tallest cell, measured separately in every pass so that
        // the rows below start at the same place in each.
        float rh = 0;
        for (size_t c = 0; c < ncols; c++) {
            Flow f = cell_flow(r * ncols + c);
            f.w = colw[c] - 2 * s->cell_pad;
            float ch = md_flow(p, MD_MEASURE, f);
            if (ch > rh) rh = ch;
        }
        if (p.mode != MD_MEASURE) {
            float cx = left;
            for (size_t c = 0; c < ncols; c++) {
                Flow f = cell_flow(r * ncols + c);
                f.x = cx + s->cell_pad;
                f.y = y;
                f.w = colw[c] - 2 * s->cell_pad;
                f.align = b.align[c];
                md_flow(p, p.mode, f);
                cx += colw[c];
            }
        }
        y += rh;
        if (r == 0) {
            if (p.mode == MD_DRAW) al_draw_line(left, y + 1, left + table_w, y + 1, s->rule, 1);
            // Added outside the drawing test, so the measured height includes the space for the
            // rule.
            y += TABLE_RULE_SPACE;
        }
    }
    return y - top;
}

/* The one walk behind every call: lays the text out in `mode` and returns
 * its height; queries leave their answer in *hit. */
float md_run(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y, float width,
             const char *text, int mode, md_hit *hit) {
    // The regular font is the last fallback for every font choice. Without it nothing is laid out,
    // and queries keep their initial answer of 0.
    if (!fonts || !fonts->regular || !style) return 0;
    n_markdown_doc doc;
    n_markdown_parse_ex(text ? text : "", text ? strlen(text) : 0, style->parse_flags, &doc);
    Pass p{fonts, style, mode, hit};
    float lh = line_h(fonts->regular);
    float h = 0;
    // Position in the plain text, moved on by each block in every mode. Any new block kind must
    // add exactly the bytes that the plain rendition writes for it.
    size_t off = 0;
    for (size_t bi = 0; bi < doc.n_blocks; bi++) {
        const n_markdown_block &b = doc.blocks[bi];
        // The separator before a block is counted first, so `f.poff` below points at the block's
        // own first byte.
        off += n_markdown_plain_sep(&doc, bi);
        float dx = static_cast<float>(b.depth) * style->indent;
        // Deep nesting may take at most half the width: depth 10 with an indent of 16 in a width
        // of 200 gives 100, not 160.
        if (dx > width / 2) dx = width / 2;
        float left = x + dx, w = width - dx, top = y + h, bh = 0;
        Flow f;
        f.x = left;
        f.y = top;
        f.w = w;
        f.lh = lh;
        f.hard = style->hard_breaks != 0;
        f.poff = off;
        switch (b.kind) {
            case N_MARKDOWN_PARA:
                f.spans = b.inl.spans;
                f.n_spans = b.inl.n_spans;
                bh = md_flow(p, mode, f);
                off += inline_bytes(b.inl);
                break;
            case N_MARKDOWN_QUOTE:
                f.spans = b.inl.spans;
                f.n_spans = b.inl.n_spans;
                f.colid = MD_COL_QUOTE;
                f.x = left + style->indent;
                f.w = w - style->indent;
                bh = md_flow(p, mode, f);
                // The bar needs the height of the quote, so it is drawn after the text; the indent
                // keeps the two apart.
                if (mode == MD_DRAW) al_draw_filled_rectangle(left, top, left + QUOTE_BAR_W, top + bh, style->quote);
                off += inline_bytes(b.inl);
                break;
            case N_MARKDOWN_CODE_BLOCK: {
                // The flow only points at this span, so it has to live until the last md_flow of
                // this case.
                n_markdown_span code{b.code, nullptr, N_MARKDOWN_S_CODE};
                f.spans = &code;
                f.n_spans = 1;
                f.base = or_regular(fonts, fonts->mono);
                f.lh = line_h(f.base);
                f.hard = true;
                f.colid = MD_COL_CODE;
                f.x = left + style->indent;
                f.w = w - 2 * style->indent;
                // The background must be painted before the text but depends on its height, so the
                // block is measured first and laid out a second time.
                float fh = md_flow(p, MD_MEASURE, f);
                // The box starts `cell_pad` above the text and so reaches into the gap before the
                // block. With the default style that is 0.35 of a line height out of 0.45.
                if (mode == MD_DRAW)
                    al_draw_filled_rectangle(left, top - style->cell_pad, left + w, top + fh + style->cell_pad,
                                             style->code_bg);
                if (mode != MD_MEASURE) md_flow(p, mode, f);
                bh = fh + 2 * style->cell_pad;
                off += b.code ? strlen(b.code) : 0;
                break;
            }
            case N_MARKDOWN_HEADING: {
                f.spans = b.inl.spans;
                f.n_spans = b.inl.n_spans;
                f.base = heading_font(fonts, b.level);
                f.lh = line_h(f.base);
                // Line breaks in a heading are spaces, even when the style asks for hard breaks.
                f.hard = false;
                f.colid = MD_COL_HEADING;
                float fh = md_flow(p, mode, f);
                bh = fh;
                // Levels 1 and 2 carry a rule. Its space is added in every mode, or the blocks
                // below would move between measuring and drawing.
                if (b.level <= 2) {
                    if (mode == MD_DRAW)
                        al_draw_line(left, top + fh + RULE_BELOW_HEADING, left + w, top + fh + RULE_BELOW_HEADING,
                                     style->rule, 1);
                    bh += HEADING_RULE_SPACE;
                }
                off += inline_bytes(b.inl);
                break;
            }
            case N_MARKDOWN_UL:
            case N_MARKDOWN_OL:
                for (size_t k = 0; k < b.n_items; k++) {
                    // The newline between two items in the plain text.
                    if (k) off += 1;
                    char marker[N_MARKDOWN_MARKER_CAP];
                    char prefix[N_MARKDOWN_MARKER_CAP];
                    // Kept from before the marker. If an item starts at 20 and its plain marker
                    // has 2 bytes, the marker on screen maps to 20 and the text begins at 22.
                    size_t item_off = off;
                    off += static_cast<size_t>(n_markdown_plain_marker(&b, k, marker, sizeof(marker)));
                    if (b.kind == N_MARKDOWN_UL)
                        snprintf(prefix, sizeof(prefix), "%s", UL_PREFIX);
                    else
                        snprintf(prefix, sizeof(prefix), "%ld. ", n_markdown_ol_number(&b, k));
                    // A copy, so that one item's changes do not reach the next. It borrows
                    // `prefix`, which lives only for this turn of the loop.
                    Flow it = f;
                    it.spans = b.items[k].spans;
                    it.n_spans = b.items[k].n_spans;
                    it.prefix = prefix;
                    it.prefix_off = item_off;
                    it.poff = off;
                    it.x = left + style->indent;
                    // Items stack directly under each other; the block gap is added once, after
                    // the whole list.
                    it.y = top + bh;
                    it.w = w - style->indent;
                    bh += md_flow(p, mode, it);
                    off += inline_bytes(b.items[k]);
                }
                break;
            case N_MARKDOWN_TABLE: bh = layout_table(p, b, left, top, w, &off); break;
            case N_MARKDOWN_HR:
                if (mode == MD_DRAW) al_draw_line(left, top + lh / 2, left + w, top + lh / 2, style->rule, 1);
                bh = lh;
                // A rule has no atoms but takes three bytes in the plain text.
                off += 3;
                break;
            default: break;
        }
        h += bh + style->block_gap;
    }
    // Each block adds a gap behind itself, so the last one is taken off again.
    float total = doc.n_blocks ? h - style->block_gap : 0;
    n_markdown_free(&doc);
    // Points above the text go to its start and points below it to its very end, whatever line was
    // nearest. If no line was laid out the answer is 0.
    if (mode == MD_POS && hit) {
        if (!hit->have_pos || hit->py < y)
            hit->pos = 0;
        else if (hit->py >= y + total)
            hit->pos = off;
    }
    return total;
}

md_hit new_hit(float px, float py) {
    // The zeroed record means nothing found, no position yet and an empty selection; callers fill
    // in only what their pass needs.
    md_hit h{};
    h.px = px;
    h.py = py;
    return h;
}

/* ---- one line ---- */

bool has_glyph(const ALLEGRO_FONT *font, uint32_t cp) {
    // Asked first with room for 0 ranges to learn their number, then again to fill the array. Each
    // range is a pair of first and last code point, both included.
    int n = al_get_font_ranges(const_cast<ALLEGRO_FONT *>(font), 0, nullptr);
    if (n <= 0) return false;
    std::vector<int> r(2 * static_cast<size_t>(n));
    n = al_get_font_ranges(const_cast<ALLEGRO_FONT *>(font), n, r.data());
    for (int i = 0; i < n; i++)
        if (static_cast<int>(cp) >= r[2 * i] && static_cast<int>(cp) <= r[2 * i + 1]) return true;
    return false;
}

/* The text flattened to one row of atoms: blocks and list items joined by a
 * space, table cells by " | ", rules left out, no list markers. */
std::vector<md_atom> one_line_atoms(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, const char *text) {
    n_markdown_doc doc;
    n_markdown_parse_ex(text ? text : "", text ? strlen(text) : 0, style->parse_flags, &doc);
    AtomBuilder ab{fonts, {}};
    try {
        auto sep = [&](const char *s) {
            // Skipped while the row is empty, so the line never opens with a separator.
            if (!ab.atoms.empty()) ab.generated(fonts->regular, s, MD_COL_TEXT, nullptr, 0, 0);
        };
        auto spans = [&](const n_markdown_inline &in, int colid) {
            Flow f;
            f.spans = in.spans;
            f.n_spans = in.n_spans;
            f.colid = colid;
            // Turns code newlines into spaces as well; one left hard would have no width and run
            // two words together.
            f.oneline = true;
            size_t end = 0;
            ab.flow(f, &end);
        };
        for (size_t bi = 0; bi < doc.n_blocks; bi++) {
            const n_markdown_block &b = doc.blocks[bi];
            // Left out before the separator is added, so a rule does not leave a double space.
            if (b.kind == N_MARKDOWN_HR) continue;
            sep(" ");
            switch (b.kind) {
                case N_MARKDOWN_PARA: spans(b.inl, MD_COL_TEXT); break;
                case N_MARKDOWN_QUOTE: spans(b.inl, MD_COL_QUOTE); break;
                case N_MARKDOWN_HEADING: spans(b.inl, MD_COL_HEADING); break;
                case N_MARKDOWN_CODE_BLOCK: {
                    n_markdown_span code{b.code, nullptr, N_MARKDOWN_S_CODE};
                    n_markdown_inline in{&code, 1};
                    spans(in, MD_COL_CODE);
                    break;
                }
                case N_MARKDOWN_UL:
                case N_MARKDOWN_OL:
                    for (size_t k = 0; k < b.n_items; k++) {
                        if (k) sep(" ");
                        spans(b.items[k], MD_COL_TEXT);
                    }
                    break;
                case N_MARKDOWN_TABLE:
                    for (size_t k = 0; k < b.n_items; k++) {
                        if (k) sep(" | ");
                        spans(b.items[k], MD_COL_TEXT);
                    }
                    break;
                default: break;
            }
        }
    } catch (const std::bad_alloc &) {
        // Without memory the row is empty rather than cut at a random place; its width is then 0.
        ab.atoms.clear();
    }
    // The returned atoms outlive the document, so callers must not read their `url`. Widths, bytes
    // and flags are held in the atoms themselves.
    n_markdown_free(&doc);
    return std::move(ab.atoms);
}

}  // namespace

// Setting a NULL hook stops the calls.
void n_gui_md_set_atom_hook(N_GUI_MD_ATOM_HOOK hook, void *user) {
    g_hook = hook;
    g_hook_user = user;
}

float n_gui_md_height(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float width, const char *text) {
    // The height does not depend on the position, so the origin is 0. Measuring never reaches
    // flush_line, which is why no hit record is needed.
    return md_run(fonts, style, 0, 0, width, text, MD_MEASURE, nullptr);
}

float n_gui_md_draw(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y, float width,
                    const char *text) {
    md_hit h = new_hit(0, 0);
    return md_run(fonts, style, x, y, width, text, MD_DRAW, &h);
}

float n_gui_md_draw_ex(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y, float width,
                       const char *text, size_t sel_start, size_t sel_end, ALLEGRO_COLOR sel_color) {
    md_hit h = new_hit(0, 0);
    // The two ends may come in either order, so an anchor and a caret can be passed as they are.
    h.sel_a = sel_start < sel_end ? sel_start : sel_end;
    h.sel_b = sel_start < sel_end ? sel_end : sel_start;
    h.sel_col = sel_color;
    return md_run(fonts, style, x, y, width, text, MD_DRAW, &h);
}

int n_gui_md_link_at(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y, float width,
                     const char *text, float px, float py, char *url, size_t url_cap) {
    // Cleared first, so a miss or a missing font leaves an empty string and not old contents.
    if (url && url_cap) url[0] = '\0';
    md_hit h = new_hit(px, py);
    h.out = url;
    h.cap = url_cap;
    md_run(fonts, style, x, y, width, text, MD_HIT, &h);
    return h.found;
}

// The offset counts bytes of the plain rendition made with the same parse flags, not bytes of the
// markdown source. It is 0 when there is no regular font.
size_t n_gui_md_offset_at(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y, float width,
                          const char *text, float px, float py) {
    md_hit h = new_hit(px, py);
    md_run(fonts, style, x, y, width, text, MD_POS, &h);
    return h.pos;
}

void n_gui_md_style_default(N_GUI_MD_STYLE *out, ALLEGRO_COLOR text, ALLEGRO_COLOR background, float line_height) {
    if (!out) return;
    // All four channels are scaled, as premultiplied colours require: opaque white at 0.8 becomes
    // 0.8 in each channel, alpha included.
    auto scaled = [](ALLEGRO_COLOR c, float k) { return al_map_rgba_f(c.r * k, c.g * k, c.b * k, c.a * k); };
    out->text = out->heading = out->code = text;
    out->link = al_map_rgba_f(120 / 255.0f, 170 / 255.0f, 245 / 255.0f, 1.0f);
    out->quote = scaled(text, 0.8f);
    out->rule = scaled(text, 0.35f);
    /* Premultiplied: a shade darker on light backgrounds, lighter on dark. */
    if ((background.r + background.g + background.b) / 3.0f > 0.5f)
        out->code_bg = al_map_rgba_f(0, 0, 0, 0.06f);
    else
        out->code_bg = al_map_rgba_f(0.1f, 0.1f, 0.1f, 0.1f);
    // Every spacing follows the line height. At 20 the block gap is 9, the indent 16, the cell
    // padding 7 and the smallest column 50.
    float lh = line_height < 1 ? DEFAULT_LINE_H : line_height;
    out->block_gap = 0.45f * lh;
    out->indent = 0.8f * lh;
    out->cell_pad = 0.35f * lh;
    out->col_min = 2.5f * lh;
    // These flags shape the plain text as well as the layout, so offsets from one set do not fit
    // text made with another. `hard_breaks` changes only the layout.
    out->parse_flags = N_MARKDOWN_F_HEADINGS | N_MARKDOWN_F_TABLES | N_MARKDOWN_F_INDENT;
    out->hard_breaks = 0;
}

float n_gui_md_line_width(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, const char *text) {
    // one_line_atoms uses the style and the regular font without testing them, so this check has
    // to come first.
    if (!fonts || !fonts->regular || !style) return 0;
    float w = 0;
    for (const md_atom &a : one_line_atoms(fonts, style, text)) w += a.w;
    return w;
}

float n_gui_md_draw_line(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y, float max_w,
                         const char *text) {
    if (!fonts || !fonts->regular || !style) return 0;
    std::vector<md_atom> atoms = one_line_atoms(fonts, style, text);
    float w = 0;
    for (const md_atom &a : atoms) w += a.w;
    // A limit of 0 or less means no limit, and the whole row is drawn.
    if (max_w <= 0 || w <= max_w) {
        draw_runs(atoms, 0, atoms.size(), x, y, style, fonts->regular);
        return w;
    }
    // The three bytes are ELLIPSIS_CP in UTF-8; fonts without that glyph get three dots.
    const char *ell = has_glyph(fonts->regular, ELLIPSIS_CP) ? "\xE2\x80\xA6" : "...";
    float ell_w = _text_w(fonts->regular, ell);
    // When not even the ellipsis fits, nothing is drawn and the width is 0.
    if (max_w < ell_w) return 0;
    // Room for the ellipsis is held back while atoms are taken. With atoms of 10, an ellipsis of
    // 12 and a limit of 50, three fit (42) and a fourth would make 52. Trailing spaces are then
    // dropped so that the ellipsis touches the last word.
    size_t kept = 0;
    float kw = 0;
    while (kept < atoms.size() && kw + atoms[kept].w + ell_w <= max_w) kw += atoms[kept++].w;
    while (kept > 0 && (atoms[kept - 1].flags & MD_AT_SPACE)) kw -= atoms[--kept].w;
    draw_runs(atoms, 0, kept, x, y, style, fonts->regular);
    // Drawn in the regular font and text colour, whatever the style of the atom it follows.
    n_gui_draw_text(fonts->regular, style->text, x + kw, y, 0, ell);
    return kw + ell_w;
}
