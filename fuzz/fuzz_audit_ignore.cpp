/* Fuzz target: the audit's ignore-list reader and matching. The input up to
 * its last newline is the pattern file, the rest a relative path to match.
 * At most 32 patterns are kept, each NUL-terminated within its field and
 * never ending in a space, tab or CR. */
#include <cstdint>
#include <cstring>
#include <string>

#include "asset_audit_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static IgnoreList list;
    const char *text = reinterpret_cast<const char *>(data);
    size_t cut = size;
    while (cut > 0 && text[cut - 1] != '\n') cut--;
    ignore_list_parse(&list, text, cut);
    if (list.count < 0 || list.count > IGNORE_MAX_PATTERNS) __builtin_trap();
    for (int i = 0; i < list.count; i++) {
        size_t n = strnlen(list.patterns[i], IGNORE_PATTERN_MAX);
        if (n == 0 || n >= IGNORE_PATTERN_MAX || list.patterns[i][0] == '#') __builtin_trap();
        char last = list.patterns[i][n - 1];
        if (last == ' ' || last == '\t' || last == '\r') __builtin_trap();
    }
    std::string path(text + cut, size - cut);
    (void)ignore_list_match(&list, path.c_str());
    return 0;
}
