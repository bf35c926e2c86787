/* The process-wide clothing table, its getters and its loader. */
#include "clothes_def.h"

#include <cstring>
#include <initializer_list>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Records are keyed by item_id; the table is private to this file, so other code reaches it
// through the functions below.
static DefTable<ClothesDef, CLOTHES_DEFS_MAX, CLOTHES_DEFS_INDEX_SIZE, &ClothesDef::item_id> g_clothes_defs;

static const char *const PREFIX = "clothes_defs";
#define CLOTHES_SLOT_COUNT 7
// Both arrays run in ClothesSlot order, because an index found in SLOT_KEYS is cast straight to
// the enum and an enum value indexes SLOT_NAMES. A new slot needs its entry at the same place in
// both and a higher CLOTHES_SLOT_COUNT.
static const char *const SLOT_KEYS[CLOTHES_SLOT_COUNT] = {"head", "chest", "legs", "feet", "gloves", "belt", "shield"};
static const char *const SLOT_NAMES[CLOTHES_SLOT_COUNT] = {"Head", "Chest", "Legs", "Feet", "Gloves", "Belt", "Shield"};

DEF_TABLE_READERS(g_clothes_defs, ClothesDef, clothes_def_get, clothes_defs_count, clothes_def_get_by_index,
                  clothes_defs_clear)
const ClothesDef *clothes_defs_append(const ClothesDef *def) { return g_clothes_defs.append(def); }

const char *clothes_slot_name(ClothesSlot slot) {
    return (slot >= 0 && slot < CLOTHES_SLOT_COUNT) ? SLOT_NAMES[slot] : "Unknown";
}

ClothesSlot clothes_slot_from_string(const char *s) {
    if (!s) return CLOTHES_CHEST;
    // The comparison is case-sensitive, so "Feet" matches no key and ends up as chest.
    for (int i = 0; i < CLOTHES_SLOT_COUNT; i++)
        if (strcmp(s, SLOT_KEYS[i]) == 0) return static_cast<ClothesSlot>(i);
    return CLOTHES_CHEST;
}

static bool has_any(const char *id, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (strstr(id, w)) return true;
    return false;
}

// Words match anywhere in the id and the groups are tried from top to bottom, so their order
// settles an id with two hits: "plate_boots" holds both "boot" and "plate" and gives feet, because
// the boot group comes first.
ClothesSlot guess_clothes_slot(const char *id) {
    if (!id) return CLOTHES_CHEST;
    if (has_any(id, {"helm", "hat", "hood", "crown", "cap"})) return CLOTHES_HEAD;
    if (has_any(id, {"boot", "shoe", "sandal"})) return CLOTHES_FEET;
    if (has_any(id, {"greave", "pant", "leggin", "skirt"})) return CLOTHES_LEGS;
    if (has_any(id, {"chest", "armor", "armour", "robe", "tunic", "vest", "plate"})) return CLOTHES_CHEST;
    if (has_any(id, {"shield", "buckler"})) return CLOTHES_SHIELD;
    if (has_any(id, {"glove", "gauntlet", "bracer"})) return CLOTHES_GLOVES;
    if (has_any(id, {"belt"})) return CLOTHES_BELT;
    return CLOTHES_CHEST;
}

static void fill_clothes(ClothesDef *c, const cJSON *root, const char *id) {
    // The id is stored first because the default sprite path and the slot guess below read it back
    // from the record.
    json_copy_text(c->item_id, sizeof(c->item_id), id);
    item_def_parse_common(root, c->item_id, c->display_name, sizeof(c->display_name), &c->base_price, &c->tradeable,
                          &c->level_required, &c->droppable);
    // Without a sprite_base the path is built from the id: "iron_helm" gives "clothes/iron_helm".
    const char *sprite = json_get_string(root, "sprite_base");
    if (sprite)
        json_copy_text(c->sprite_base, sizeof(c->sprite_base), sprite);
    else
        snprintf(c->sprite_base, sizeof(c->sprite_base), "clothes/%s", c->item_id);
    const char *slot = json_get_string(root, "clothes_slot");
    // The id is used for a guess only when the file names no slot; a slot text that matches no key
    // becomes chest instead.
    c->slot = slot ? clothes_slot_from_string(slot) : guess_clothes_slot(c->item_id);
    const cJSON *stats = cJSON_GetObjectItemCaseSensitive(root, "stats");
    c->defense = json_get_int(stats, "defense", 0);
    c->magic_defense = json_get_int(stats, "magic_defense", 0);
    c->weight = json_get_float(stats, "weight", 0.0f);
    stat_requirements_parse(root, &c->requirements);
}

static void describe_clothes(const ClothesDef *s) {
    n_log(LOG_DEBUG, "%s: loaded '%s' (%s, def %d, mdef %d, wt %.1f)", PREFIX, s->item_id, clothes_slot_name(s->slot),
          s->defense, s->magic_defense, static_cast<double>(s->weight));
}

static const DefFileRules CLOTHES_RULES = {PREFIX, {"clothes", "armor", "shield"}, 0, 0};

int load_clothes_json(const char *filepath) {
    return def_load_typed(g_clothes_defs, CLOTHES_RULES, filepath, fill_clothes, describe_clothes);
}

// Directory loads go through load_clothes_json for each file, so they apply the same type rules
// and filling as a single-file load.
static const DefFamily CLOTHES_FAMILY = {PREFIX, "clothing", DEF_WALK_SUBDIRS, LOG_WARNING,
                                         "clothes_defs_load: cannot open directory ", "", load_clothes_json};

int clothes_defs_load(const char *dir_path) { return def_load_dir_into(g_clothes_defs, &CLOTHES_FAMILY, dir_path); }
