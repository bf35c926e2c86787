/* Vaskoro library: the toolkit's markdown dialect parsed into a flat document
 * of blocks, each holding runs of styled text (spans). Plain C++ with no
 * drawing: the markdown layout draws the document, the markdown view copies
 * its plain text, and any caller asks whether a text holds markup at all.
 * Every feature beyond paragraphs, quotes, fenced code, lists, links and
 * emphasis is a flag bit, so flags 0 is the strict chat-like dialect. */
#ifndef VASKORO_N_MARKDOWN_H
#define VASKORO_N_MARKDOWN_H

#include <cstddef>
#include <cstdint>

/* Block kinds (values are fixed). */
typedef enum n_markdown_block_kind {
    N_MARKDOWN_PARA = 0,       /* text in inl */
    N_MARKDOWN_QUOTE = 1,      /* text in inl */
    N_MARKDOWN_CODE_BLOCK = 2, /* raw text in code */
    N_MARKDOWN_UL = 3,         /* one entry of items per item */
    N_MARKDOWN_OL = 4,         /* one entry of items per item; start */
    N_MARKDOWN_HEADING = 5,    /* level 1..6; text in inl */
    N_MARKDOWN_TABLE = 6,      /* n_cols, align; cells in items, row-major */
    N_MARKDOWN_HR = 7          /* no content */
} n_markdown_block_kind;

/* Span style bits, inherited from enclosing markup and OR-ed together. */
#define N_MARKDOWN_S_BOLD 0x01u
#define N_MARKDOWN_S_ITALIC 0x02u
#define N_MARKDOWN_S_CODE 0x04u
#define N_MARKDOWN_S_LINK 0x08u
#define N_MARKDOWN_S_STRIKE 0x10u
#define N_MARKDOWN_S_IMAGE 0x20u

/* Parse flags. */
#define N_MARKDOWN_F_HEADINGS 0x001u      /* # headings */
#define N_MARKDOWN_F_TABLES 0x002u        /* pipe tables */
#define N_MARKDOWN_F_AUTOLINKS 0x004u     /* <http://..> and bare http(s) links */
#define N_MARKDOWN_F_STRIKE 0x008u        /* ~~strike~~ */
#define N_MARKDOWN_F_ESCAPES 0x010u       /* backslash escapes of ASCII punctuation */
#define N_MARKDOWN_F_INDENT 0x020u        /* indentation columns, nesting, depth, OL start */
#define N_MARKDOWN_F_RULES 0x040u         /* horizontal rules */
#define N_MARKDOWN_F_IMAGES 0x080u        /* ![alt](url) */
#define N_MARKDOWN_F_RELATIVE_URLS 0x100u /* relative and mailto: link targets */

/* Caps: what lies beyond them is dropped silently. */
#define N_MARKDOWN_MAX_BLOCKS 1024
#define N_MARKDOWN_MAX_ITEMS 1024 /* list items or table cells of one block */
#define N_MARKDOWN_MAX_SPANS 2048 /* spans of one inline text */
#define N_MARKDOWN_MAX_COLS 32
#define N_MARKDOWN_MAX_DEPTH 16 /* nested list columns, and emphasis levels */
/* Bytes a list marker needs: 16 depth levels of two spaces, 19 digits,
 * ". " and the terminator fit. */
#define N_MARKDOWN_MARKER_CAP 64

/* One run of text with one style. */
typedef struct n_markdown_span {
    char *text;     /* owned, NUL-terminated; UTF-8 passes through */
    char *url;      /* owned target of a link or image, or NULL */
    uint32_t style; /* N_MARKDOWN_S_* */
} n_markdown_span;

typedef struct n_markdown_inline {
    n_markdown_span *spans; /* owned */
    size_t n_spans;         /* at most N_MARKDOWN_MAX_SPANS */
} n_markdown_inline;

typedef struct n_markdown_block {
    int kind;               /* n_markdown_block_kind */
    n_markdown_inline inl;  /* PARA, QUOTE, HEADING */
    char *code;             /* CODE_BLOCK: owned, "" when empty */
    n_markdown_inline *items; /* owned: list items, or table cells row by row */
    size_t n_items;         /* at most N_MARKDOWN_MAX_ITEMS */
    int level;              /* heading level 1..6 */
    size_t n_cols;          /* table columns, 1..N_MARKDOWN_MAX_COLS */
    unsigned char *align;   /* owned, n_cols entries: 0 left, 1 centre, 2 right */
    int depth;              /* list nesting depth (indent mode only) */
    long start;             /* number before an OL's first item, 0 when not read */
} n_markdown_block;

typedef struct n_markdown_doc {
    n_markdown_block *blocks; /* owned */
    size_t n_blocks;          /* at most N_MARKDOWN_MAX_BLOCKS */
} n_markdown_doc;

/* Parses len bytes of text (no terminator needed) with `flags` into *out,
 * which is first set empty (it must not hold a document). A NULL text gives
 * an empty document. Never fails: bad markup stays literal text, and on
 * exhausted memory the document holds what was built. Free with
 * n_markdown_free. A NULL out does nothing. */
void n_markdown_parse_ex(const char *text, size_t len, unsigned flags, n_markdown_doc *out);
/* n_markdown_parse_ex with flags 0. */
void n_markdown_parse(const char *text, size_t len, n_markdown_doc *out);
/* Frees everything the document owns and leaves it empty; a NULL or empty
 * document is fine. */
void n_markdown_free(n_markdown_doc *doc);

/* 1 when the text parsed with flags 0 is more than one plain paragraph
 * (two or more blocks, another kind, or a styled span), else 0. */
int n_markdown_has_markup(const char *text, size_t len);
/* The same with `flags`; with N_MARKDOWN_F_ESCAPES a backslash before ASCII
 * punctuation in the raw text also counts as markup. */
int n_markdown_has_markup_ex(const char *text, size_t len, unsigned flags);

/* Newlines the plain text puts before block bi: 0 for bi 0, out of range or
 * a NULL doc; 1 before a nested block or a top-level list after a nested
 * block; 2 otherwise. */
size_t n_markdown_plain_sep(const n_markdown_doc *doc, size_t bi);
/* The number list item `item` of an OL shows: start + item, a start below 1
 * counting as 1, saturating at LONG_MAX instead of overflowing. */
long n_markdown_ol_number(const n_markdown_block *blk, size_t item);
/* Writes the plain marker of list item `item` (two spaces per depth level,
 * then "- " or "%ld. ") into out, always terminated when cap > 0; returns the
 * bytes written, at most cap - 1. 0 and "" (when possible) for a NULL or
 * non-list block, a NULL out or cap 0. */
int n_markdown_plain_marker(const n_markdown_block *blk, size_t item, char *out, size_t cap);
/* A new plain-text rendering (caller frees with free()); *out_len, when
 * given, gets its length. A NULL or empty doc gives "". NULL on exhausted
 * memory, nothing leaked. */
char *n_markdown_doc_to_plain(const n_markdown_doc *doc, size_t *out_len);
/* Parse, render to plain text, free the document. */
char *n_markdown_to_plain(const char *text, size_t len, unsigned flags, size_t *out_len);

#endif
