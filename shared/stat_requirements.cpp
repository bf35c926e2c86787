/* The stat requirement check every family shares. */
#include "stat_requirements.h"

#include "combat_stats.h"

// Compares the six required stats with the given totals in a fixed order and stops at the first
// shortfall, so when several are missed only the lowest index is reported.
int stat_requirements_missed(const StatRequirements *req, const BaseStats *have) {
    if (!req || !have) return -1;
    // This order must match the indices base_stats_get takes. A need of 0 or less is no
    // requirement.
    const int need[6] = {req->str, req->dex, req->con, req->intel, req->wis, req->cha};
    for (int i = 0; i < 6; i++)
        if (need[i] > 0 && base_stats_get(have, i) < need[i]) return i;
    return -1;
}
