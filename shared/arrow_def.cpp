/* The arrow table and its loader. */
#include "arrow_def.h"

#include <cstring>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Turns arrow JSON files into records of one process-wide table. arrow_defs_load hands the table
// and a family naming load_arrow_json to the shared directory loader, and load_arrow_json passes
// fill_arrow and describe_arrow to the typed loader. The type and element helpers supply
// fallbacks, so a file without those fields still gets usable values.
static DefTable<ArrowDef, ARROW_DEFS_MAX, 0, &ArrowDef::arrow_id> g_arrow_defs;

static const char *const PREFIX = "arrow_defs";
// This array and the next are indexed by ArrowType, so their order must follow the enum.
static const char *const ARROW_TYPE_KEYS[ARROW_TYPE_COUNT] = {"normal", "fire", "ice", "poison"};
static const char *const ARROW_TYPE_NAMES[ARROW_TYPE_COUNT] = {"Normal", "Fire", "Ice", "Poison"};

const char *arrow_type_name(ArrowType type) {
    return (type >= 0 && type < ARROW_TYPE_COUNT) ? ARROW_TYPE_NAMES[type] : "Unknown";
}

ArrowType arrow_type_from_string(const char *s) {
    if (!s) return ARROW_NORMAL;
    for (int i = 0; i < ARROW_TYPE_COUNT; i++)
        if (strcmp(s, ARROW_TYPE_KEYS[i]) == 0) return static_cast<ArrowType>(i);
    return ARROW_NORMAL;
}

// The tests run in order and the first hit wins: "frostfire_arrow" gives ARROW_FIRE, because
// "fire" is tried before "frost".
ArrowType guess_arrow_type(const char *id) {
    if (!id) return ARROW_NORMAL;
    if (strstr(id, "fire") || strstr(id, "flame")) return ARROW_FIRE;
    if (strstr(id, "ice") || strstr(id, "frost")) return ARROW_ICE;
    if (strstr(id, "poison") || strstr(id, "venom")) return ARROW_POISON;
    return ARROW_NORMAL;
}

static DamageType arrow_type_to_damage(ArrowType type) {
    switch (type) {
    case ARROW_FIRE: return DMG_FIRE;
    case ARROW_ICE: return DMG_ICE;
    case ARROW_POISON: return DMG_POISON;
    default: return DMG_PHYSICAL;
    }
}

/* Arrows name only three elements; anything else hits physically. */
static DamageType element_from_string(const char *s) {
    if (strcmp(s, "fire") == 0) return DMG_FIRE;
    if (strcmp(s, "ice") == 0) return DMG_ICE;
    if (strcmp(s, "poison") == 0) return DMG_POISON;
    return DMG_PHYSICAL;
}

static void fill_arrow(ArrowDef *a, const cJSON *root, const char *id) {
    // The id is stored first because the name fallback, the localisation, the type guess and the
    // item flags below read a->arrow_id.
    json_copy_text(a->arrow_id, sizeof(a->arrow_id), id);
    const char *name = json_get_string(root, "display_name");
    json_copy_text(a->display_name, sizeof(a->display_name), name ? name : a->arrow_id);
    def_localise(a->display_name, sizeof(a->display_name), "item", a->arrow_id, "name");
    const char *type = json_get_string(root, "arrow_type");
    // The id is guessed from only when no type text is found. A text that is present but unknown
    // gives ARROW_NORMAL, even for the id "fire_arrow".
    a->arrow_type = type ? arrow_type_from_string(type) : guess_arrow_type(a->arrow_id);
    a->damage_bonus = json_get_int(root, "damage_bonus", 0);
    const char *element = json_get_string(root, "element");
    // Needs arrow_type to be set already. An explicit element wins over the type, so a fire arrow
    // with element "ice" gets DMG_ICE; without one it gets DMG_FIRE.
    a->element = element ? element_from_string(element) : arrow_type_to_damage(a->arrow_type);
    a->base_price = json_get_int(root, "base_price", 5);
    a->tradeable = json_get_item_flag(root, "tradeable", a->arrow_id);
    a->droppable = json_get_item_flag(root, "droppable", a->arrow_id);
    const char *anchor = json_get_string(root, "emitter_anchor");
    // Anything but the exact text "tip", a missing field included, puts the emitter at the tail.
    a->emitter_anchor = (anchor && strcmp(anchor, "tip") == 0) ? ARROW_EMITTER_TIP : ARROW_EMITTER_TAIL;
}

static void describe_arrow(const ArrowDef *s) {
    n_log(LOG_DEBUG, "%s: loaded '%s' (%s, dmg_bonus=%d, elem=%s)", PREFIX, s->arrow_id,
          arrow_type_name(s->arrow_type), s->damage_bonus, damage_type_name(s->element));
}

/* a duplicate arrow is dropped silently */
static const DefFileRules ARROW_RULES = {PREFIX, {"arrow"}, 0, 1};

int load_arrow_json(const char *filepath) {
    return def_load_typed(g_arrow_defs, ARROW_RULES, filepath, fill_arrow, describe_arrow);
}

static const DefFamily ARROW_FAMILY = {PREFIX, "arrow", DEF_WALK_FLAT, LOG_DEBUG,
                                       "arrow_defs_load: cannot open directory ", "", load_arrow_json};

int arrow_defs_load(const char *dir_path) { return def_load_dir_into(g_arrow_defs, &ARROW_FAMILY, dir_path); }

DEF_TABLE_READERS(g_arrow_defs, ArrowDef, arrow_def_get, arrow_defs_count, arrow_def_get_by_index, arrow_defs_clear)
