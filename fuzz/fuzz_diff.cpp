/* Fuzz target: the line diff. The first byte is max_edits (0 meaning the
 * default), the rest two texts split at the first NUL (the second ends at
 * the next one). Common and deleted lines must rebuild A's lines in order,
 * common and inserted ones B's, with their indices; the counters must match
 * the list; a truncated script holds its changed middle as deletions then
 * insertions; the unified text of every context 0 to 3 and the whole marked
 * script must render. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_diff.h"

namespace {

std::vector<std::string> lines_of(const std::string &t) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < t.size()) {
        size_t nl = t.find('\n', start);
        if (nl == std::string::npos) nl = t.size();
        out.push_back(t.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t max_edits = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t cut = rest.find('\0');
    std::string a = rest.substr(0, cut), b = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    b.resize(strlen(b.c_str()));

    N_DIFF_RESULT *r = n_diff_lines(a.c_str(), b.c_str(), max_edits);
    if (!r) abort();
    const std::vector<std::string> la = lines_of(a), lb = lines_of(b);
    size_t ia = 0, ib = 0, common = 0, deleted = 0, inserted = 0;
    bool inserting = false;
    list_foreach(node, r->lines) {
        const N_DIFF_LINE *l = static_cast<const N_DIFF_LINE *>(node->ptr);
        if (l->op == N_DIFF_COMMON) {
            if (ia >= la.size() || ib >= lb.size() || l->line_a != ia || l->line_b != ib || la[ia] != l->text ||
                lb[ib] != l->text)
                abort();
            ia++;
            ib++;
            common++;
            inserting = false;
        } else if (l->op == N_DIFF_DELETED) {
            if (ia >= la.size() || l->line_a != ia || l->line_b != SIZE_MAX || la[ia] != l->text) abort();
            if (r->truncated && inserting) abort();
            ia++;
            deleted++;
        } else if (l->op == N_DIFF_INSERTED) {
            if (ib >= lb.size() || l->line_b != ib || l->line_a != SIZE_MAX || lb[ib] != l->text) abort();
            ib++;
            inserted++;
            inserting = true;
        } else {
            abort();
        }
    }
    if (ia != la.size() || ib != lb.size()) abort();
    if (common != r->nb_common || deleted != r->nb_deleted || inserted != r->nb_inserted) abort();
    if (common + deleted + inserted != r->lines->nb_items) abort();
    for (size_t context : {size_t(0), size_t(1), size_t(2), size_t(3), SIZE_MAX}) {
        N_STR *u = n_diff_to_unified(r, context);
        if (!u || u->data[u->written] != 0) abort();
        /* Hunks exist exactly when something changed; the whole script is
         * empty exactly when both texts are. */
        const bool empty = context == SIZE_MAX ? r->lines->nb_items == 0 : deleted + inserted == 0;
        if (empty != (u->written == 0)) abort();
        free_nstr(&u);
    }
    n_diff_result_free(&r);
    return 0;
}
