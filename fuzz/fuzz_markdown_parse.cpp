/* Fuzz target: the first two bytes pick the parse flags (9 bits), the rest
 * (at most 64 KiB) is markdown text: parse, render to plain text, ask for
 * markup, write every list item's marker into buffers of every size, free.
 * The document must respect its caps. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_markdown.h"

static void check(bool ok) {
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    unsigned flags = (static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8)) & 0x1ffu;
    const char *text = reinterpret_cast<const char *>(data + 2);
    size_t len = size - 2;
    if (len > 64 * 1024) len = 64 * 1024;

    n_markdown_doc doc;
    n_markdown_parse_ex(text, len, flags, &doc);
    check(doc.n_blocks <= N_MARKDOWN_MAX_BLOCKS);
    for (size_t bi = 0; bi < doc.n_blocks; bi++) {
        const n_markdown_block &b = doc.blocks[bi];
        check(b.kind >= N_MARKDOWN_PARA && b.kind <= N_MARKDOWN_HR);
        check(b.inl.n_spans <= N_MARKDOWN_MAX_SPANS && b.n_items <= N_MARKDOWN_MAX_ITEMS);
        for (size_t k = 0; k < b.n_items; k++) check(b.items[k].n_spans <= N_MARKDOWN_MAX_SPANS);
        if (b.kind == N_MARKDOWN_HEADING) check(b.level >= 1 && b.level <= 6);
        if (b.kind == N_MARKDOWN_CODE_BLOCK) check(b.code != nullptr);
        if (b.kind == N_MARKDOWN_TABLE) {
            check(b.n_cols >= 1 && b.n_cols <= N_MARKDOWN_MAX_COLS && b.n_items % b.n_cols == 0);
            for (size_t c = 0; c < b.n_cols; c++) check(b.align[c] <= 2);
        }
        check(b.depth >= 0 && b.depth <= N_MARKDOWN_MAX_DEPTH);
        if (b.kind == N_MARKDOWN_UL || b.kind == N_MARKDOWN_OL) {
            for (size_t k = 0; k < b.n_items; k++) {
                for (size_t cap = 0; cap <= 70; cap++) {
                    char out[71];
                    int n = n_markdown_plain_marker(&b, k, out, cap);
                    check(n >= 0 && (cap == 0 ? n == 0 : static_cast<size_t>(n) < cap));
                    if (cap) check(strlen(out) == static_cast<size_t>(n));
                }
            }
        }
    }
    size_t plen = 0;
    char *plain = n_markdown_doc_to_plain(&doc, &plen);
    if (plain) check(strlen(plain) == plen);
    free(plain);
    (void)n_markdown_has_markup_ex(text, len, flags);
    n_markdown_free(&doc);
    return 0;
}
