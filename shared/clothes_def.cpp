/* The process-wide clothing table and its getters. */
#include "clothes_def.h"

#include "def_table.h"

static DefTable<ClothesDef, CLOTHES_DEFS_MAX, CLOTHES_DEFS_INDEX_SIZE, &ClothesDef::item_id> g_clothes_defs;

const ClothesDef *clothes_def_get(const char *id) { return g_clothes_defs.get(id); }
int clothes_defs_count(void) { return g_clothes_defs.count(); }
const ClothesDef *clothes_def_get_by_index(int index) { return g_clothes_defs.get_by_index(index); }
void clothes_defs_clear(void) { g_clothes_defs.clear(); }
const ClothesDef *clothes_defs_append(const ClothesDef *def) { return g_clothes_defs.append(def); }
