/* The scroll table and its loader. */
#include "scroll_def.h"

#include <cstring>
#include <initializer_list>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Loads scroll definitions from JSON files into one process-wide table and translates between
// scroll types and their text forms. A directory load runs load_scroll_json for the files it
// walks, and that has fill_scroll build the record and describe_scroll log it. The type comes from
// the file's "scroll_type" when there is one, otherwise from words in the id. fill_scroll returns
// nothing, so unlike a recipe filler it cannot refuse a record.
static DefTable<ScrollDef, SCROLL_DEFS_MAX, SCROLL_DEFS_INDEX_SIZE, &ScrollDef::item_id> g_scroll_defs;

static const char *const PREFIX = "scroll_defs";
// Position is the ScrollType value, here and in SCROLL_TYPE_NAMES. A new type needs its entry at
// the same place in both arrays, or parsing and naming disagree.
static const char *const SCROLL_TYPE_KEYS[SCROLL_TYPE_COUNT] = {
    "teleport", "learn_spell", "stat_upgrade", "learn_skill", "quest_relic", "keyitem", "material", "recipe"};
static const char *const SCROLL_TYPE_NAMES[SCROLL_TYPE_COUNT] = {
    "Teleport", "Learn Spell", "Stat Upgrade", "Learn Skill", "Quest Relic", "Key Item", "Crafting Material", "Recipe"};

const char *scroll_type_name(ScrollType type) {
    return (type >= 0 && type < SCROLL_TYPE_COUNT) ? SCROLL_TYPE_NAMES[type] : "Unknown";
}

// The matching position is itself the result: "recipe" sits at index 7 and gives SCROLL_RECIPE.
ScrollType scroll_type_from_string(const char *s) {
    if (!s) return SCROLL_TELEPORT;
    for (int i = 0; i < SCROLL_TYPE_COUNT; i++)
        if (strcmp(s, SCROLL_TYPE_KEYS[i]) == 0) return static_cast<ScrollType>(i);
    return SCROLL_TELEPORT;
}

// Matches a word anywhere in id, case-sensitively, so "stat" also hits inside a longer word.
static bool has_any(const char *id, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (strstr(id, w)) return true;
    return false;
}

ScrollType guess_scroll_type(const char *id) {
    if (!id) return SCROLL_TELEPORT;
    // The order of these tests settles ids that match several groups: "rune-portal" is a quest
    // relic although it contains "portal", and "tome-strength" teaches a spell. Skill, key item,
    // material and recipe scrolls are never guessed, so their files must state scroll_type.
    if (has_any(id, {"rune-", "-relic", "-fragment", "-token", "-journal", "-seed", "-sample"}))
        return SCROLL_QUEST_RELIC;
    if (has_any(id, {"teleport", "portal", "warp", "recall"})) return SCROLL_TELEPORT;
    if (has_any(id, {"spell", "learn", "tome"})) return SCROLL_LEARN_SPELL;
    if (has_any(id, {"stat", "upgrade", "strength", "dexterity", "wisdom"})) return SCROLL_STAT_UPGRADE;
    return SCROLL_TELEPORT;
}

static void fill_scroll(ScrollDef *s, const cJSON *root, const char *id) {
    json_copy_text(s->item_id, sizeof(s->item_id), id);
    item_def_parse_common(root, s->item_id, s->display_name, sizeof(s->display_name), &s->base_price, &s->tradeable,
                          nullptr, &s->droppable);
    json_copy_text(s->description, sizeof(s->description), json_get_string_def(root, "description", ""));
    def_localise(s->description, sizeof(s->description), "item", s->item_id, "desc");
    const char *type = json_get_string(root, "scroll_type");
    // Guessing happens only without a type text. A misspelt type is not guessed from the id but
    // becomes a teleport.
    s->scroll_type = type ? scroll_type_from_string(type) : guess_scroll_type(s->item_id);
    json_copy_text(s->target, sizeof(s->target), json_get_string_def(root, "target", ""));
    // The default depends on scroll_type, so this must follow the line that sets it: a stat
    // upgrade without an amount gives 1, other scrolls 0. An amount in the file is taken as it is.
    s->stat_amount = json_get_int(root, "stat_amount", s->scroll_type == SCROLL_STAT_UPGRADE ? 1 : 0);
    int lvl = json_get_int(root, "required_level", 0);
    s->required_level = lvl > 0 ? lvl : 0;
}

static void describe_scroll(const ScrollDef *s) {
    n_log(LOG_DEBUG, "%s: loaded '%s' (%s, target='%s', amount=%d)", PREFIX, s->item_id,
          scroll_type_name(s->scroll_type), s->target, s->stat_amount);
}

static const DefFileRules SCROLL_RULES = {PREFIX, {"scroll"}, 0, 0};

int load_scroll_json(const char *filepath) {
    return def_load_typed(g_scroll_defs, SCROLL_RULES, filepath, fill_scroll, describe_scroll);
}

static const DefFamily SCROLL_FAMILY = {PREFIX, "scroll", DEF_WALK_FLAT, LOG_DEBUG,
                                        "scroll_defs_load: cannot open directory ", "", load_scroll_json};

int scroll_defs_load(const char *dir_path) { return def_load_dir_into(g_scroll_defs, &SCROLL_FAMILY, dir_path); }

DEF_TABLE_READERS(g_scroll_defs, ScrollDef, scroll_def_get, scroll_defs_count, scroll_def_get_by_index,
                  scroll_defs_clear)
