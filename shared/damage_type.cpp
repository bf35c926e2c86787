/* Names of the damage elements. */
#include "damage_type.h"

// Maps an element to constant display text by table lookup.
const char *damage_type_name(DamageType type) {
    // Entries must keep the enum's order, because the value is the index.
    static const char *const names[DMG_TYPE_COUNT] = {"Physical", "Fire", "Ice",    "Lightning", "Poison",
                                                      "Holy",     "Dark", "Mental", "Nature"};
    int t = static_cast<int>(type);
    return (t >= 0 && t < DMG_TYPE_COUNT) ? names[t] : "Unknown";
}
