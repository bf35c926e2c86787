/* Kill rewards: gold first, then one draw per drop-table entry. */
#include "loot.h"

#include <cstdint>

#include "rules_math.h"
#include "rules_rand.h"

int loot_roll_gold(const NpcDef *def) {
    if (!def || def->gold_max < 1) return 0;
    const int lo = def->gold_min > 0 ? def->gold_min : 0;
    if (lo >= def->gold_max) return lo;
    // The span is taken in 64 bits, so the + 1 cannot overflow. With 5 to 8 the span is 4, and a
    // draw of 10 gives 5 + 2 = 7.
    return rules_clamp_int(lo + rules_rand() % (static_cast<int64_t>(def->gold_max) - lo + 1));
}

int loot_roll_drops(const NpcDef *def, int *out, int max) {
    if (!def || !out) return 0;
    int n = 0;
    for (int i = 0; i < def->drop_table_count; i++) {
        const bool falls = rules_rand() % 100 < def->drop_table[i].drop_rate;
        // A full out drops the index, not the draw.
        if (falls && n < max) out[n++] = i;
    }
    return n;
}
