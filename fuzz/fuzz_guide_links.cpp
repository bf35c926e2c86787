// The guide's link rewrite and resolution over any page bytes: never a
// crash; the rewrite leaves no link that leads nowhere (every [text](target)
// left is outside (":"), an anchor ("#") or resolves to a guide page), and
// a second rewrite changes nothing; a resolved target is always one of the
// guide's pages, never a path that climbs out of "docs/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/help_ui.h"
#include "vaskoro/n_log.h"

namespace {

const char *const kBases[] = {"player-guide.md", "keybindings.md", "STORY.md", "player-guide.fr.md"};

/* A line feed in [from, to) followed by nothing but blanks up to the next
 * line feed. */
bool blank_line_between(const std::string &s, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        if (s[i] != '\n') continue;
        size_t k = i + 1;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r')) k++;
        if (k < s.size() && s[k] == '\n') return true;
    }
    return false;
}

/* Every link of the text as the rewrite defines one, written out again
 * here: "[" not after "!", its text up to the next "]" on this side of a
 * blank line, "(" at once, the target up to the first ")", blank or line
 * feed, ending at ")"; scanning goes on after it. */
void check_links(const char *base, const std::string &s) {
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '[' || (i > 0 && s[i - 1] == '!')) continue;
        const size_t rb = s.find(']', i + 1);
        if (rb == std::string::npos || rb + 1 >= s.size() || s[rb + 1] != '(') continue;
        if (blank_line_between(s, i + 1, rb)) continue;
        size_t te = rb + 2;
        while (te < s.size() && s[te] != ')' && s[te] != ' ' && s[te] != '\t' && s[te] != '\n') te++;
        if (te >= s.size() || te == rb + 2 || s[te] != ')') continue;
        const std::string target = s.substr(rb + 2, te - rb - 2);
        /* a link ends where its target does: what its target holds is no link */
        i = te;
        if (target.find(':') != std::string::npos || target[0] == '#') continue;
        char page[GUIDE_PAGE_SIZE];
        if (!guide_resolve(base, target.c_str(), page, sizeof(page))) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        set_log_level(LOG_LEVEL_OFF);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const char *base = kBases[data[0] % 4];
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t len = size - 1;

    /* the page's first line as a link target */
    const std::string target(text, strnlen(text, len));
    char page[GUIDE_PAGE_SIZE];
    if (guide_resolve(base, target.c_str(), page, sizeof(page))) {
        bool known = false;
        for (const char *b : kBases) known |= std::strcmp(page, b) == 0;
        if (!known || target.rfind("..", 0) == 0 || target[0] == '/') abort();
    } else if (page[0]) {
        abort();
    }

    size_t out_len = 0;
    char *out = guide_rewrite_links(base, text, len, &out_len);
    if (!out) return 0;
    const std::string once(out, out_len);
    free(out);
    check_links(base, once);
    size_t again_len = 0;
    char *again = guide_rewrite_links(base, once.data(), once.size(), &again_len);
    if (!again) return 0;
    if (std::string(again, again_len) != once) abort();
    free(again);
    return 0;
}
