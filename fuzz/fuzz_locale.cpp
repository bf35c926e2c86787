/* Fuzz target: arbitrary bytes as a locale file read with its "_meta", the
 * plural rule it set applied to a few counts, and the input's first 127
 * bytes evaluated as a rule themselves, for n taken from its first bytes. */
#include <cstdint>
#include <cstring>
#include <string>

#include "loc.h"
#include "vaskoro/n_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0; /* the replay hands an empty input over as NULL */
    loc_shutdown();
    const char *text = reinterpret_cast<const char *>(data);
    HASH_TABLE *t = loc_table_from_text(text, size, "fuzz", 1);
    if (t) destroy_ht(&t);
    int n = 0;
    memcpy(&n, data, size < sizeof(n) ? size : sizeof(n));
    for (int k : {n, 0, 1, 2, 11, -1}) {
        int index = loc_plural_index(k);
        if (index < 0) __builtin_trap();
        loc_plural("items", k);
    }
    /* The rule as loaded is at most LOC_RULE_MAX - 1 characters. */
    std::string rule(text, strnlen(text, size < LOC_RULE_MAX - 1 ? size : LOC_RULE_MAX - 1));
    loc_plural_eval(rule.c_str(), n);
    loc_shutdown();
    return 0;
}
