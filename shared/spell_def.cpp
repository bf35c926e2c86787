/* The spell table and its loader, with the status-effect template a spell
 * carries to its target. */
#include "spell_def.h"

#include <cstring>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Turns spell JSON files into records of one process-wide table, and converts school and target
// values to and from text. A directory load passes each file to load_spell_json, which gives the
// shared typed loader fill_spell to populate a record and describe_spell to log it. fill_spell
// reads the fields, hands a status_effect object to parse_status_effect, and ends by replacing
// unusable range and speed values. The readers at the end serve the same table, so records they
// return do not outlast a reload or a clear.
static DefTable<SpellDef, SPELL_DEFS_MAX, SPELL_DEFS_INDEX_SIZE, &SpellDef::spell_id> g_spell_defs;

static const char *const PREFIX = "spell_defs";
static const float DEFAULT_RANGE = 5.0f;
static const float DEFAULT_PROJECTILE_SPEED = 8.0f;

// Both school arrays are indexed by SpellSchool, so their order must follow the enum. A new school
// needs an entry in each: a missing one would be a null pointer, which the strcmp in
// spell_school_from_string cannot take.
static const char *const SCHOOL_KEYS[SCHOOL_COUNT] = {"fire", "water",  "wind",   "nature", "holy",
                                                      "dark", "mental", "poison", "blood",  "voyage"};
static const char *const SCHOOL_NAMES[SCHOOL_COUNT] = {"Fire", "Water",  "Wind",   "Nature", "Holy",
                                                       "Dark", "Mental", "Poison", "Blood",  "Voyage"};
// Indexed by SpellTargetType, under the same ordering rule as the school arrays.
static const char *const TARGET_KEYS[SPELL_TARGET_COUNT] = {"enemy", "self", "ally", "aoe"};
static const char *const TARGET_NAMES[SPELL_TARGET_COUNT] = {"Enemy", "Self", "Ally", "AoE"};

const char *spell_school_name(SpellSchool school) {
    return (school >= 0 && school < SCHOOL_COUNT) ? SCHOOL_NAMES[school] : "Unknown";
}

SpellSchool spell_school_from_string(const char *s) {
    if (!s) return SCHOOL_FIRE;
    // The position of the matching key is the enum value: "wind" matches at i = 2, which is
    // SCHOOL_WIND. The comparison is case-sensitive, so the display form "Wind" does not match and
    // ends as fire.
    for (int i = 0; i < SCHOOL_COUNT; i++)
        if (strcmp(s, SCHOOL_KEYS[i]) == 0) return static_cast<SpellSchool>(i);
    return SCHOOL_FIRE;
}

DamageType spell_school_to_damage_type(SpellSchool school) {
    switch (school) {
    case SCHOOL_FIRE: return DMG_FIRE;
    // Water and wind have no element of their own name here: water deals ice damage and wind deals
    // lightning.
    case SCHOOL_WATER: return DMG_ICE;
    case SCHOOL_WIND: return DMG_LIGHTNING;
    case SCHOOL_NATURE: return DMG_NATURE;
    case SCHOOL_HOLY: return DMG_HOLY;
    case SCHOOL_DARK: return DMG_DARK;
    case SCHOOL_MENTAL: return DMG_MENTAL;
    case SCHOOL_POISON: return DMG_POISON;
    default: return DMG_PHYSICAL;
    }
}

const char *spell_target_type_name(SpellTargetType type) {
    return (type >= 0 && type < SPELL_TARGET_COUNT) ? TARGET_NAMES[type] : "Unknown";
}

SpellTargetType spell_target_type_from_string(const char *s) {
    if (!s) return SPELL_TARGET_ENEMY;
    for (int i = 0; i < SPELL_TARGET_COUNT; i++)
        if (strcmp(s, TARGET_KEYS[i]) == 0) return static_cast<SpellTargetType>(i);
    return SPELL_TARGET_ENEMY;
}

/* A bad block never rejects the spell: it only leaves it without an effect. */
static void parse_status_effect(SpellDef *sp, const cJSON *blk) {
    StatusEffect *e = &sp->status_effect_template;
    // The defaults must be in place first, because the numeric reads below pass the field's
    // current value as their fallback. A block that gives only a key and a duration therefore
    // keeps stack limit 1, no ticks and no modifiers.
    status_effect_init(e);
    const char *key = json_get_string(blk, "effect_key");
    if (!key || !key[0]) {
        n_log(LOG_WARNING, "%s: '%s' status_effect block missing 'effect_key' — ignored", PREFIX, sp->spell_id);
        return;
    }
    json_copy_text(e->effect_key, sizeof(e->effect_key), key);
    const char *cls = json_get_string(blk, "class");
    // Any class other than "debuff" counts as a buff, and so does an absent one, since init leaves
    // the field at 0.
    if (cls) e->effect_class = strcmp(cls, "debuff") == 0 ? STATUS_EFFECT_DEBUFF : STATUS_EFFECT_BUFF;
    e->duration_ms = json_get_i64(blk, "duration_ms", e->duration_ms);
    e->tick_interval_ms = json_get_i64(blk, "tick_interval_ms", e->tick_interval_ms);
    e->damage_per_tick = json_get_float(blk, "damage_per_tick", e->damage_per_tick);
    e->heal_per_tick = json_get_float(blk, "heal_per_tick", e->heal_per_tick);
    int stack_limit = json_get_int(blk, "stack_limit", 0);
    // A limit that is absent, zero or negative keeps the 1 set by status_effect_init.
    if (stack_limit > 0) e->stack_limit = stack_limit;
    const char *stack = json_get_string(blk, "stack_behavior");
    if (stack) e->stack_behavior = strcmp(stack, "stack") == 0 ? STATUS_STACK_STACK : STATUS_STACK_REFRESH;
    const cJSON *mods = cJSON_GetObjectItemCaseSensitive(blk, "stat_modifiers");
    // The JSON keys are the words stat_mod_kind_name returns, such as "speed" or "hp_regen".
    // Looping over the kinds rather than over the file's entries means unknown names are ignored
    // and omitted ones stay 0.
    if (cJSON_IsObject(mods))
        for (int k = 0; k < STAT_MOD_KIND_COUNT; k++)
            e->stat_modifiers[k] =
                json_get_float(mods, stat_mod_kind_name(static_cast<StatModKind>(k)), e->stat_modifiers[k]);
    const char *emitter = json_get_string(blk, "particle_emitter_id");
    if (emitter && emitter[0]) json_copy_text(e->particle_emitter_id, sizeof(e->particle_emitter_id), emitter);
    // Set last, so the early return above leaves the template unmarked and readers of the flag
    // skip it.
    sp->has_status_effect = 1;
}

static void fill_spell(SpellDef *sp, const cJSON *root, const char *id) {
    // Expects a zeroed record, since is_projectile and has_status_effect are written only on some
    // paths. The id is copied first because the display name falls back to it and both
    // localisation calls use it.
    json_copy_text(sp->spell_id, sizeof(sp->spell_id), id);
    json_copy_text(sp->display_name, sizeof(sp->display_name), json_get_string_def(root, "display_name", sp->spell_id));
    // Must follow the copy from the file, which would otherwise overwrite the localised text in
    // the same buffer.
    def_localise(sp->display_name, sizeof(sp->display_name), "spell", sp->spell_id, "name");
    json_copy_text(sp->description, sizeof(sp->description), json_get_string_def(root, "description", ""));
    def_localise(sp->description, sizeof(sp->description), "spell", sp->spell_id, "desc");
    sp->school = spell_school_from_string(json_get_string(root, "school"));
    const cJSON *stats = cJSON_GetObjectItemCaseSensitive(root, "stats");
    const char *target = json_get_string(stats, "target_type");
    // A target_type inside "stats" wins over one at the top level, which is read only when the
    // first is missing.
    sp->target_type = spell_target_type_from_string(target ? target : json_get_string(root, "target_type"));
    sp->damage_min = json_get_int(stats, "damage_min", 0);
    sp->damage_max = json_get_int(stats, "damage_max", 0);
    sp->heal_min = json_get_int(stats, "heal_min", 0);
    sp->heal_max = json_get_int(stats, "heal_max", 0);
    sp->mana_cost = json_get_int(stats, "mana_cost", 0);
    sp->cast_time = json_get_float(stats, "cast_time", 0.0f);
    sp->cooldown = json_get_float(stats, "cooldown", 0.0f);
    sp->range = json_get_float(stats, "range", 0.0f);
    sp->aoe_radius = json_get_float(stats, "aoe_radius", 0.0f);
    sp->level_required = json_get_int(stats, "level_required", 0);
    const cJSON *proj = cJSON_IsObject(stats) ? cJSON_GetObjectItemCaseSensitive(stats, "is_projectile") : nullptr;
    // Accepts true or false as well as a number. A number is stored as its integer value, so test
    // this field for nonzero rather than for 1; any other JSON kind leaves it as it was.
    if (cJSON_IsBool(proj))
        sp->is_projectile = cJSON_IsTrue(proj) ? 1 : 0;
    else if (cJSON_IsNumber(proj))
        sp->is_projectile = proj->valueint;
    sp->projectile_speed = json_get_float(stats, "projectile_speed", 0.0f);
    const cJSON *sounds = cJSON_GetObjectItemCaseSensitive(root, "sounds");
    json_copy_text(sp->sfx_cast, sizeof(sp->sfx_cast), json_get_string_def(sounds, "cast", ""));
    json_copy_text(sp->sfx_impact, sizeof(sp->sfx_impact), json_get_string_def(sounds, "impact", ""));
    const cJSON *blk = cJSON_GetObjectItemCaseSensitive(root, "status_effect");
    if (cJSON_IsObject(blk)) parse_status_effect(sp, blk);
    stat_requirements_parse(root, &sp->requirements);
    // Keeps the header's promise that range is above 0: a spell whose file omits it or gives 0
    // gets 5 tiles.
    if (sp->range <= 0.0f) sp->range = DEFAULT_RANGE;
    // Has to come after is_projectile is settled. A projectile without a speed gets 8.0, while
    // other spells keep the value as read.
    if (sp->is_projectile && sp->projectile_speed <= 0.0f) sp->projectile_speed = DEFAULT_PROJECTILE_SPEED;
}

static void describe_spell(const SpellDef *s) {
    n_log(LOG_DEBUG, "%s: loaded '%s' (%s, dmg %d-%d, mana %d, range %.1f)", PREFIX, s->spell_id,
          spell_school_name(s->school), s->damage_min, s->damage_max, s->mana_cost, static_cast<double>(s->range));
}

/* older files carry no "type" (or a non-string one): they are spells */
static const DefFileRules SPELL_RULES = {PREFIX, {"spell"}, 1, 0};

int load_spell_json(const char *filepath) {
    return def_load_typed(g_spell_defs, SPELL_RULES, filepath, fill_spell, describe_spell);
}

// Ties the directory walk to load_spell_json, the step run for each file.
static const DefFamily SPELL_FAMILY = {PREFIX, "spell", DEF_WALK_ONE_LEVEL, LOG_DEBUG,
                                       "spell_defs_load: cannot open directory ", "", load_spell_json};

int spell_defs_load(const char *dir_path) { return def_load_dir_into(g_spell_defs, &SPELL_FAMILY, dir_path); }

// Supplies the four lookup, count and clear functions declared in the header, all bound to this
// table.
DEF_TABLE_READERS(g_spell_defs, SpellDef, spell_def_get, spell_defs_count, spell_def_get_by_index, spell_defs_clear)
