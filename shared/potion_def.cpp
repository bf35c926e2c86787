/* The potion table and its loader. */
#include "potion_def.h"

#include <cstring>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Holds the potion definitions in one static table and fills it from JSON files. potion_defs_load
// passes the table and POTION_FAMILY to the shared directory loader, and the family carries
// load_potion_json as its per-file function. That function hands def_load_typed two callbacks:
// fill_potion, which turns the JSON into a record, and describe_potion, which logs it. The lookup
// functions named at the end of the file read the same table.
static DefTable<PotionDef, POTION_DEFS_MAX, POTION_DEFS_INDEX_SIZE, &PotionDef::item_id> g_potion_defs;

static const char *const PREFIX = "potion_defs";
/* a potion without a usable cooldown may still not be chain-drunk */
static const float DEFAULT_COOLDOWN_SEC = 1.0f;
// Indexed by PotionType, like POTION_TYPE_NAMES below: a new type needs its entry at the same
// position in both arrays, or parsing and logging name the wrong kind.
static const char *const POTION_TYPE_KEYS[POTION_TYPE_COUNT] = {"hp_restore", "mana_restore", "detox", "buff",
                                                                "weapon_enhance"};
static const char *const POTION_TYPE_NAMES[POTION_TYPE_COUNT] = {"HP Restore", "Mana Restore", "Detox", "Buff",
                                                                 "Weapon Enhance"};

const char *potion_type_name(PotionType type) {
    return (type >= 0 && type < POTION_TYPE_COUNT) ? POTION_TYPE_NAMES[type] : "Unknown";
}

PotionType potion_type_from_string(const char *s) {
    if (!s) return POTION_HP_RESTORE;
    for (int i = 0; i < POTION_TYPE_COUNT; i++)
        if (strcmp(s, POTION_TYPE_KEYS[i]) == 0) return static_cast<PotionType>(i);
    return POTION_HP_RESTORE;
}

// Matches substrings, case-sensitively, and the first hit wins, so the order of the tests matters:
// "mana_haste" is a mana restore, and "cure_speed" a detox rather than a buff.
PotionType guess_potion_type(const char *id) {
    if (!id) return POTION_HP_RESTORE;
    if (strstr(id, "mana")) return POTION_MANA_RESTORE;
    if (strstr(id, "detox") || strstr(id, "antidote") || strstr(id, "cure")) return POTION_DETOX;
    if (strstr(id, "buff") || strstr(id, "strength") || strstr(id, "speed") || strstr(id, "haste"))
        return POTION_BUFF;
    return POTION_HP_RESTORE;
}

static void fill_potion(PotionDef *p, const cJSON *root, const char *id) {
    // The id goes in first because the common parser, the localisation and the type guess below
    // all read p->item_id.
    json_copy_text(p->item_id, sizeof(p->item_id), id);
    item_def_parse_common(root, p->item_id, p->display_name, sizeof(p->display_name), &p->base_price, &p->tradeable,
                          &p->level_required, &p->droppable);
    json_copy_text(p->description, sizeof(p->description), json_get_string_def(root, "description", ""));
    def_localise(p->description, sizeof(p->description), "item", p->item_id, "desc");
    const char *type = json_get_string(root, "potion_type");
    // The id is consulted only when the file gives no potion_type. A misspelt one still goes
    // through potion_type_from_string and ends as HP restore, even for an id such as "mana_small".
    p->potion_type = type ? potion_type_from_string(type) : guess_potion_type(p->item_id);
    json_copy_text(p->weapon_class, sizeof(p->weapon_class), json_get_string_def(root, "weapon_class", ""));
    const cJSON *stats = cJSON_GetObjectItemCaseSensitive(root, "stats");
    p->effect_value = json_get_int(stats, "effect_value", 0);
    p->duration_sec = json_get_float(stats, "duration_sec", 0.0f);
    p->cooldown_sec = json_get_float(stats, "cooldown_sec", DEFAULT_COOLDOWN_SEC);
    // The default above does not cover a value written as zero or negative, so this keeps
    // cooldown_sec above 0: -3 becomes 1.0, while 0.5 stays.
    if (p->cooldown_sec <= 0.0f) p->cooldown_sec = DEFAULT_COOLDOWN_SEC;
}

static void describe_potion(const PotionDef *s) {
    n_log(LOG_DEBUG, "%s: loaded '%s' (%s, val %d, dur %.1fs, cd %.1fs)", PREFIX, s->item_id,
          potion_type_name(s->potion_type), s->effect_value, static_cast<double>(s->duration_sec),
          static_cast<double>(s->cooldown_sec));
}

static const DefFileRules POTION_RULES = {PREFIX, {"potion"}, 0, 0};

int load_potion_json(const char *filepath) {
    return def_load_typed(g_potion_defs, POTION_RULES, filepath, fill_potion, describe_potion);
}

static const DefFamily POTION_FAMILY = {PREFIX, "potion", DEF_WALK_FLAT, LOG_DEBUG,
                                        "potion_defs_load: cannot open directory ", "", load_potion_json};

int potion_defs_load(const char *dir_path) { return def_load_dir_into(g_potion_defs, &POTION_FAMILY, dir_path); }

// Names the table's public read and clear functions; they have to agree with the declarations in
// potion_def.h.
DEF_TABLE_READERS(g_potion_defs, PotionDef, potion_def_get, potion_defs_count, potion_def_get_by_index,
                  potion_defs_clear)
