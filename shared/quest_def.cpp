/* The process-wide quest table, its getters and the stage lookup. */
#include "quest_def.h"

#include <cstring>

#include "def_table.h"

// Holds the quest definitions in one DefTable keyed by quest_id; the functions below forward to
// it, apart from the stage lookup, which searches a single definition.
static DefTable<QuestDef, QUEST_DEFS_MAX, QUEST_DEFS_INDEX_SIZE, &QuestDef::quest_id> g_quest_defs;

const QuestDef *quest_def_get(const char *quest_id) { return g_quest_defs.get(quest_id); }
int quest_defs_count(void) { return g_quest_defs.count(); }
const QuestDef *quest_def_get_by_index(int index) { return g_quest_defs.get_by_index(index); }
void quest_defs_clear(void) { g_quest_defs.clear(); }
const QuestDef *quest_defs_append(const QuestDef *def) { return g_quest_defs.append(def); }

int quest_def_stage_index(const QuestDef *def, const char *stage_id) {
    if (!def || !stage_id) return -1;
    // Bounds the scan by the array size, so a stage_count of 12 would still look at ten stages
    // only.
    int n = def->stage_count < QUEST_STAGES_MAX ? def->stage_count : QUEST_STAGES_MAX;
    for (int i = 0; i < n; i++)
        if (strncmp(def->stages[i].stage_id, stage_id, sizeof(def->stages[i].stage_id)) == 0) return i;
    return -1;
}
