/* The markdown parser: tables of text -> document (written compactly, see
 * describe()), the plain-text rendering, list markers and the caps. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "vaskoro/n_markdown.h"

namespace {

constexpr unsigned H = N_MARKDOWN_F_HEADINGS, T = N_MARKDOWN_F_TABLES, A = N_MARKDOWN_F_AUTOLINKS,
                   S = N_MARKDOWN_F_STRIKE, E = N_MARKDOWN_F_ESCAPES, I = N_MARKDOWN_F_INDENT,
                   R = N_MARKDOWN_F_RULES, M = N_MARKDOWN_F_IMAGES, U = N_MARKDOWN_F_RELATIVE_URLS;

/* A span as its text, or {flags:text@url} when styled: b bold, i italic,
 * c code, l link, s strike, m image. */
std::string describe(const n_markdown_inline &in) {
    std::string out;
    for (size_t i = 0; i < in.n_spans; i++) {
        const n_markdown_span &sp = in.spans[i];
        // A span with a URL but no style still gets braces. Neighbouring plain spans run together,
        // so the expected strings do not show how plain text was split.
        if (!sp.style && !sp.url) {
            out += sp.text;
            continue;
        }
        out += '{';
        // Bits 0 to 4 pick b, i, c, l and s. Index 5 of the string is a space, so bit 5 gets its
        // 'm' separately. A link inside emphasis shows both letters, as in {il:...}.
        const char *letters = "bicls m";
        for (int b = 0; b < 6; b++)
            if (sp.style & (1u << b)) out += b == 5 ? 'm' : letters[b];
        out += ':';
        out += sp.text;
        if (sp.url) out += std::string("@") + sp.url;
        out += '}';
    }
    return out;
}

/* Blocks joined by " ; ": "d<depth> " when nested, then P: Q: CODE: H<level>:
 * UL: OL<start>: T<cols>/<aligns>: (cells or items joined by "|") or HR. */
std::string describe(const n_markdown_doc &doc) {
    std::string out;
    for (size_t bi = 0; bi < doc.n_blocks; bi++) {
        const n_markdown_block &b = doc.blocks[bi];
        if (bi) out += " ; ";
        if (b.depth) out += "d" + std::to_string(b.depth) + " ";
        // Table cells lie in one flat array, row after row, so they are joined the same way as
        // list items.
        auto items = [&] {
            for (size_t k = 0; k < b.n_items; k++) out += (k ? "|" : "") + describe(b.items[k]);
        };
        switch (b.kind) {
            case N_MARKDOWN_PARA: out += "P:" + describe(b.inl); break;
            case N_MARKDOWN_QUOTE: out += "Q:" + describe(b.inl); break;
            case N_MARKDOWN_CODE_BLOCK: out += std::string("CODE:") + b.code; break;
            case N_MARKDOWN_HEADING: out += "H" + std::to_string(b.level) + ":" + describe(b.inl); break;
            case N_MARKDOWN_UL: out += "UL:"; items(); break;
            case N_MARKDOWN_OL: out += "OL" + std::to_string(b.start) + ":"; items(); break;
            case N_MARKDOWN_TABLE:
                out += "T" + std::to_string(b.n_cols) + "/";
                for (size_t c = 0; c < b.n_cols; c++) out += std::to_string(b.align[c]);
                out += ":";
                items();
                break;
            case N_MARKDOWN_HR: out += "HR"; break;
        }
    }
    return out;
}

std::string parse(const std::string &text, unsigned flags) {
    n_markdown_doc doc;
    n_markdown_parse_ex(text.data(), text.size(), flags, &doc);
    // The description has to be built before the free, because it reads text owned by the
    // document.
    std::string d = describe(doc);
    n_markdown_free(&doc);
    return d;
}

std::string plain(const std::string &text, unsigned flags) {
    // None of the expected texts is 99 long, so a call that leaves len unset fails the size check
    // below.
    size_t len = 99;
    char *p = n_markdown_to_plain(text.data(), text.size(), flags, &len);
    std::string out = p ? p : "<null>";
    EXPECT_EQ(len, out.size());
    free(p);
    return out;
}

struct Case {
    const char *text;
    unsigned flags;
    const char *expected;
};

class MarkdownCases : public ::testing::TestWithParam<Case> {};

TEST_P(MarkdownCases, ParsesToTheExpectedDocument) {
    const Case &c = GetParam();
    EXPECT_EQ(parse(c.text, c.flags), c.expected) << "input: " << c.text;
}

// Table rows take the header's column count: "|c|" is filled up with an empty cell and "| d | e |
// f |" loses f, giving a|b|c||d|e. Alignment prints as 0 for :- and 1 for :-:. A fence closes on a
// run of the same character at least as long as the opening one, so three backticks do not end a
// fence of four but five do; an unclosed fence runs to the end. With I, an indented fence takes
// its own indent off the code lines, so four spaces become two.
INSTANTIATE_TEST_SUITE_P(Blocks, MarkdownCases, ::testing::Values(
    Case{"a\r\nb\rc", 0, "P:a\nb\nc"},
    Case{"### T", H, "H3:T"},
    Case{"## T ##", H, "H2:T ##"},
    Case{"### T", 0, "P:### T"},
    Case{"#######T", H, "P:#######T"},
    Case{"###", H, "P:###"},
    Case{"#\tT", H, "P:#\tT"},
    Case{"- - -", R, "HR"},
    Case{"- - -", 0, "UL:- -"},
    Case{"|a|b|\n|:-|:-:|-:|", T, "T2/01:a|b"},
    Case{"a|b\n---", T, "T2/00:a|b"},
    Case{"a|b\n---", 0, "P:a|b\n---"},
    Case{"|a|b|\n|-|-|\n|c|\n| d | e | f |\nafter", T, "T2/00:a|b|c||d|e ; P:after"},
    Case{"3. x", I, "OL3:x"},
    Case{"3. x", 0, "OL0:x"},
    Case{"3) x", I, "P:3) x"},
    Case{"  - x", 0, "P:  - x"},
    Case{"  - x", I, "UL:x"},
    Case{"- a\n  more\n- b\n\nafter", 0, "UL:a more|b ; P:after"},
    Case{"> a\n>b\nc", 0, "Q:a\nb ; P:c"},
    Case{"```\na\n~~~\nb", 0, "CODE:a\n~~~\nb"},
    Case{"````\na\n```\nb\n`````\nc", 0, "CODE:a\n```\nb ; P:c"},
    Case{"```\n```", 0, "CODE:"},
    Case{"  ```\n    x\n  ```", I, "CODE:  x"},
    Case{"para\n- item", 0, "P:para ; UL:item"},
    Case{"- a\n\n  p\n\nq", I, "UL:a ; d1 P:p ; P:q"},
    Case{"- a\n  - b\n- c", I, "UL:a ; d1 UL:b ; UL:c"},
    Case{"1. a\n2. b\n   - c", I, "OL1:a|b ; d1 UL:c"}));

// A refused link stays literal text, while a refused image still gives an image span with its alt
// text and no URL. U admits relative paths and mailto, but a leading double slash, javascript:,
// control characters, backslashes and spaces stay refused. An autolink leaves a trailing ")."
// outside but keeps the balanced pair in "(p)". In ***x*** two stars open bold and the first two
// after x close it, which leaves one star inside and one outside.
INSTANTIATE_TEST_SUITE_P(Inline, MarkdownCases, ::testing::Values(
    Case{"snake_case_word", 0, "P:snake_case_word"},
    Case{"_it_", 0, "P:{i:it}"},
    Case{"**", 0, "P:**"},
    Case{"**a*", 0, "P:*{i:a}"},
    Case{"**b** and __b__", 0, "P:{b:b} and {b:b}"},
    Case{"***x***", 0, "P:{b:*x}*"},
    Case{"``", 0, "P:``"},
    Case{"`a`", 0, "P:{c:a}"},
    Case{"`*a*`", 0, "P:{c:*a*}"},
    Case{"~~s~~ ~x", S, "P:{s:s} ~x"},
    Case{"~~s~~", 0, "P:~~s~~"},
    Case{"[x](ftp:a)", 0, "P:[x](ftp:a)"},
    Case{"[x](http://h/a)", 0, "P:{l:x@http://h/a}"},
    Case{"[x](docs/a.md)", 0, "P:[x](docs/a.md)"},
    Case{"[x](docs/a.md)", U, "P:{l:x@docs/a.md}"},
    Case{"[x](mailto:a@b)", U, "P:{l:x@mailto:a@b}"},
    Case{"[x](//h/a)", U, "P:[x](//h/a)"},
    Case{"[x](javascript:alert(1))", U, "P:[x](javascript:alert(1))"},
    Case{"[x](a\x01z)", U, "P:[x](a\x01z)"},
    Case{"[x](a\\z)", U, "P:[x](a\\z)"},
    Case{"[x](a b)", U, "P:[x](a b)"},
    Case{"![alt](http://i/p.png)", M, "P:{m:alt@http://i/p.png}"},
    Case{"![alt](ftp:p)", M, "P:{m:alt}"},
    Case{"<http://x>", A, "P:{l:http://x@http://x}"},
    Case{"<http://x>", 0, "P:<http://x>"},
    Case{"<http://>", A, "P:<http://>"},
    Case{"see https://h/p).", A, "P:see {l:https://h/p@https://h/p})."},
    Case{"https://h/(p)", A, "P:{l:https://h/(p)@https://h/(p)}"},
    Case{"xhttp://h", A, "P:xhttp://h"},
    Case{"*see http://h/a*", A, "P:{i:see }{il:http://h/a@http://h/a}"},
    Case{"\\*a\\*", E, "P:*a*"},
    Case{"\\*a\\*", 0, "P:\\{i:a\\}"}));

TEST(Markdown, HasMarkup) {
    EXPECT_EQ(n_markdown_has_markup("plain words", 11), 0);
    // The blank line alone counts as markup, because it splits the text into two paragraphs.
    EXPECT_EQ(n_markdown_has_markup("a\n\nb", 4), 1);
    EXPECT_EQ(n_markdown_has_markup("a *b*", 5), 1);
    EXPECT_EQ(n_markdown_has_markup(nullptr, 3), 0);
    EXPECT_EQ(n_markdown_has_markup_ex("\\*", 2, E), 1);
    EXPECT_EQ(n_markdown_has_markup_ex("\\*", 2, 0), 0);
    EXPECT_EQ(n_markdown_has_markup_ex("# T", 3, H), 1);
}

TEST(Markdown, TableRowsKeepExactlyTheHeaderColumns) {
    std::string head, rule;
    for (int c = 0; c < 40; c++) head += "|h" + std::to_string(c);
    for (int c = 0; c < 40; c++) rule += "|-";
    std::string text = head + "|\n" + rule + "|\n|x|\n";
    n_markdown_doc doc;
    n_markdown_parse_ex(text.data(), text.size(), T, &doc);
    ASSERT_EQ(doc.n_blocks, 1u);
    const n_markdown_block &b = doc.blocks[0];
    // The 40 header cells are cut to 32 columns and the one-cell body row is padded to the same
    // width, so two rows fill 64 items. Item 31 is the last header cell, 32 the first body cell
    // and 33 an empty padding cell.
    EXPECT_EQ(b.n_cols, 32u);
    ASSERT_EQ(b.n_items, 64u);
    EXPECT_EQ(describe(b.items[31]), "h31");
    EXPECT_EQ(describe(b.items[32]), "x");
    EXPECT_EQ(b.items[33].n_spans, 0u);
    n_markdown_free(&doc);
}

TEST(Markdown, CapsDropTheSurplus) {
    std::string paras;
    for (int i = 0; i < 1100; i++) paras += "p" + std::to_string(i) + "\n\n";
    // doc starts uninitialised, so the parser has to set it up itself; after a free the same
    // variable takes the next parse.
    n_markdown_doc doc;
    n_markdown_parse_ex(paras.data(), paras.size(), 0, &doc);
    ASSERT_EQ(doc.n_blocks, 1024u);
    // The first 1024 paragraphs are kept, and numbering starts at 0, so the last one is p1023.
    EXPECT_EQ(describe(doc.blocks[1023].inl), "p1023");
    n_markdown_free(&doc);

    std::string codes;
    // A repeat gives a code span and the space after it, so 2100 of them go far past the limit of
    // 2048 spans. The surplus is dropped and does not start a second block.
    for (int i = 0; i < 2100; i++) codes += "`c` ";
    n_markdown_parse_ex(codes.data(), codes.size(), 0, &doc);
    ASSERT_EQ(doc.n_blocks, 1u);
    EXPECT_EQ(doc.blocks[0].inl.n_spans, 2048u);
    n_markdown_free(&doc);
    n_markdown_free(&doc);  // an emptied document frees again harmlessly
    n_markdown_free(nullptr);

    std::string items;
    for (int i = 0; i < 1100; i++) items += "- i\n";
    n_markdown_parse_ex(items.data(), items.size(), 0, &doc);
    ASSERT_EQ(doc.n_blocks, 1u);
    EXPECT_EQ(doc.blocks[0].n_items, 1024u);
    n_markdown_free(&doc);
}

TEST(Markdown, NullAndEmptyInputGiveEmptyDocuments) {
    n_markdown_doc doc;
    n_markdown_parse_ex(nullptr, 10, 0x1ff, &doc);
    EXPECT_EQ(doc.n_blocks, 0u);
    EXPECT_EQ(doc.blocks, nullptr);
    n_markdown_parse_ex("\n \n\t\n", 5, 0x1ff, &doc);
    EXPECT_EQ(doc.n_blocks, 0u);
    EXPECT_EQ(plain("", 0), "");
    // The 7 has to be overwritten: even a null document gives back an allocated string of length
    // 0, which the caller frees.
    size_t len = 7;
    char *p = n_markdown_doc_to_plain(nullptr, &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), "");
    EXPECT_EQ(len, 0u);
    free(p);
}

struct PlainCase {
    const char *text;
    unsigned flags;
    const char *expected;
};

class MarkdownPlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(MarkdownPlain, RendersTheExpectedPlainText) {
    const PlainCase &c = GetParam();
    EXPECT_EQ(plain(c.text, c.flags), c.expected) << "input: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Plain, MarkdownPlain, ::testing::Values(
    PlainCase{"# T\n\n- a\n- b", H, "T\n\n- a\n- b"},
    /* nested 1, top-level list after nested 1, top after top 2 */
    PlainCase{"- a\n  - b\n- c\n\nq", I, "- a\n  - b\n- c\n\nq"},
    /* another top-level block after a nested one: 2 */
    PlainCase{"- a\n  - b\n\nq", I, "- a\n  - b\n\nq"},
    PlainCase{"3. x\n4. y", I, "3. x\n4. y"},
    PlainCase{"3. x\n4. y", 0, "1. x\n2. y"},
    PlainCase{"|a|b|\n|-|-|\n|c|d|", T, "a\tb\nc\td"},
    PlainCase{"a\n\n***\n\nb", R, "a\n\n---\n\nb"},
    PlainCase{"![alt](http://i) and [t](http://u)", M, "alt and t"},
    PlainCase{"```\n  x\n\ty\n```", 0, "  x\n\ty"},
    PlainCase{"> q1\n> q2", 0, "q1\nq2"},
    /* a start of many digits saturates instead of overflowing */
    PlainCase{"123456789012345678901234567890. a\n1. b", I,
              "9223372036854775807. a\n9223372036854775807. b"}));

TEST(Markdown, PlainMarker) {
    n_markdown_block ul{};
    ul.kind = N_MARKDOWN_UL;
    ul.depth = 2;
    char out[N_MARKDOWN_MARKER_CAP];
    // Two spaces per level make four at depth 2, and "- " brings the length to 6.
    EXPECT_EQ(n_markdown_plain_marker(&ul, 0, out, sizeof(out)), 6);
    EXPECT_STREQ(out, "    - ");

    n_markdown_block ol{};
    ol.kind = N_MARKDOWN_OL;
    EXPECT_EQ(n_markdown_plain_marker(&ol, 0, out, sizeof(out)), 3);
    // A start of 0 is numbered from 1.
    EXPECT_STREQ(out, "1. ");
    ol.start = 7;
    n_markdown_plain_marker(&ol, 2, out, sizeof(out));
    EXPECT_STREQ(out, "9. ");
    // Start plus index would pass LONG_MAX, so the number saturates. At full depth this makes 32
    // spaces, 19 digits and ". ", 53 characters, and N_MARKDOWN_MARKER_CAP has to hold them plus
    // the terminator.
    ol.start = LONG_MAX - 1;
    ol.depth = N_MARKDOWN_MAX_DEPTH;
    int n = n_markdown_plain_marker(&ol, 5, out, sizeof(out));
    EXPECT_EQ(std::string(out), std::string(32, ' ') + "9223372036854775807. ");
    EXPECT_EQ(n, 32 + 21);

    ul.depth = 0;
    // Size 2 leaves room for one character and the terminator. The result is the length written,
    // not the length needed as snprintf would return.
    EXPECT_EQ(n_markdown_plain_marker(&ul, 0, out, 2), 1);
    EXPECT_STREQ(out, "-");

    n_markdown_block para{};
    // The 'x' makes sure that a block without a marker still clears the buffer.
    out[0] = 'x';
    EXPECT_EQ(n_markdown_plain_marker(&para, 0, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(n_markdown_plain_marker(nullptr, 0, out, sizeof(out)), 0);
    EXPECT_EQ(n_markdown_plain_marker(&ul, 0, nullptr, 8), 0);
    EXPECT_EQ(n_markdown_plain_marker(&ul, 0, out, 0), 0);
}

TEST(Markdown, PlainSeparatorBounds) {
    n_markdown_doc doc;
    n_markdown_parse_ex("a\n\nb", 4, 0, &doc);
    // The separator belongs in front of the block at the index: 0 has nothing before it, 1 gets
    // the two newlines of an empty line, and 2 lies past the last block.
    EXPECT_EQ(n_markdown_plain_sep(&doc, 0), 0u);
    EXPECT_EQ(n_markdown_plain_sep(&doc, 1), 2u);
    EXPECT_EQ(n_markdown_plain_sep(&doc, 2), 0u);
    EXPECT_EQ(n_markdown_plain_sep(nullptr, 1), 0u);
    n_markdown_free(&doc);
}

}  // namespace
