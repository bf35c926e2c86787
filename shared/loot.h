/* What a kill leaves: the gold and the drop-table items of the fallen NPC,
 * rolled through the rule book's random source (rules_rand) in a fixed
 * order, so a seeded server and a scripted test agree on every drop. */
#ifndef VASKORO_SHARED_LOOT_H
#define VASKORO_SHARED_LOOT_H

#include "npc_def.h"

/* The gold of a kill: gold_min, plus one draw % span when gold_min <
 * gold_max; no draw and 0 when gold_max < 1 or def is NULL. Never negative. */
int loot_roll_gold(const NpcDef *def);

/* The drop-table entries that fall: one draw % 100 per entry in table order,
 * an entry falling when the draw is below its drop_rate (percent). Their
 * indices go to out (at most max of them); returns how many fell. 0 for a
 * NULL def or out. */
int loot_roll_drops(const NpcDef *def, int *out, int max);

#endif
