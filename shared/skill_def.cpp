/* The skill table and its strict loader. */
#include "skill_def.h"

#include <cstring>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "rules_math.h"
#include "vaskoro/n_log.h"

// Loads skills from JSON files into one process-wide table, refusing a file that lacks a required
// member. A directory load calls load_skill_json for the files it walks; def_load_file then passes
// the parsed root to add_skill. There read_required gathers the members into a string array and a
// number array, the id is checked against the table, and fill_skill turns the arrays into a record
// that is appended. The S_ and N_ enums index those arrays and the key tables alike, so their
// orders must stay in step.
static DefTable<SkillDef, SKILL_DEFS_MAX, 0, &SkillDef::id> g_skill_defs;

static const char *const PREFIX = "skill_defs";

/* The required members, in the order they are checked and reported. */
enum { S_ID, S_NAME, S_DESC, S_TYPE, S_TARGET, S_EMITTER, S_EFFECT, S_STATMOD, S_SND_ACT, S_SND_IMP, S_ICON, S_COUNT };
// Entry i is the JSON key of the S_ constant with value i. Inserting a key in only one of the two
// lists would shift the later members into the wrong fields without any error.
static const char *const STRING_KEYS[S_COUNT] = {"id",          "name",          "description",    "skill_type",
                                                 "target_type", "particle_emitter_id", "effect_type", "stat_modifier",
                                                 "sound_activate", "sound_impact", "icon_id"};
enum { N_LEVEL, N_STAMINA, N_COOLDOWN, N_RANGE, N_AOE, N_EFFECT_VALUE, N_EFFECT_DURATION, N_MODIFIER, N_COUNT };
// Paired with the N_ constants by position, as the string keys are with the S_ ones; here a slip
// would swap numbers, such as a cooldown and a range.
static const char *const NUMBER_KEYS[N_COUNT] = {"required_level", "stamina_cost",    "cooldown_ms",       "range_tiles",
                                                 "aoe_radius",     "effect_value",    "effect_duration_ms", "modifier_value"};

const char *skill_type_name(SkillType type) {
    if (type == SKILL_ACTIVE) return "active";
    if (type == SKILL_PASSIVE) return "passive";
    return "unknown";
}

SkillType skill_type_from_string(const char *s) {
    return (s && strcmp(s, "passive") == 0) ? SKILL_PASSIVE : SKILL_ACTIVE;
}

const char *required_string(const cJSON *root, const char *key, const char *filepath) {
    const char *s = json_get_string(root, key);
    if (!s) n_log(LOG_WARNING, "%s: '%s' missing required string field '%s'", PREFIX, filepath, key);
    return s;
}

int required_number(const cJSON *root, const char *key, const char *filepath, double *out) {
    // A root that is not an object yields null, which cJSON_IsNumber rejects, so a wrong root, an
    // absent member and a member of another type all end in the same warning.
    const cJSON *v = cJSON_IsObject(root) ? cJSON_GetObjectItemCaseSensitive(root, key) : nullptr;
    if (!cJSON_IsNumber(v)) {
        n_log(LOG_WARNING, "%s: '%s' missing required number field '%s'", PREFIX, filepath, key);
        return 0;
    }
    // out may be null when the caller only wants to know that the number is there.
    if (out) *out = v->valuedouble;
    return 1;
}

/* Every missing string is reported (an author fixes them all at once);
 * numbers stop at the first missing one. */
static bool read_required(const cJSON *root, const char *path, const char *str[S_COUNT], double num[N_COUNT]) {
    bool ok = true;
    for (int i = 0; i < S_COUNT; i++)
        if (!(str[i] = required_string(root, STRING_KEYS[i], path))) ok = false;
    // Numbers are looked at only once the strings are complete. A file lacking both "name" and
    // "modifier_value" is reported for the name alone, and for the number on a load after the name
    // is added.
    if (!ok) return false;
    for (int i = 0; i < N_COUNT; i++)
        if (!required_number(root, NUMBER_KEYS[i], path, &num[i])) return false;
    return true;
}

// Expects arrays that read_required filled successfully: no string is tested for null here.
static void fill_skill(SkillDef *s, const cJSON *root, const char *str[S_COUNT], const double num[N_COUNT]) {
    // The id must be in place before the localising calls below, which use it to look up the name
    // and description.
    json_copy_text(s->id, sizeof(s->id), str[S_ID]);
    json_copy_text(s->name, sizeof(s->name), str[S_NAME]);
    def_localise(s->name, sizeof(s->name), "skill", s->id, "name");
    json_copy_text(s->description, sizeof(s->description), str[S_DESC]);
    def_localise(s->description, sizeof(s->description), "skill", s->id, "desc");
    s->skill_type = skill_type_from_string(str[S_TYPE]);
    // Stat requirements are outside the required members, and nothing here refuses the skill over
    // them.
    stat_requirements_parse(root, &s->requirements);
    /* truncated toward zero and saturated: a value past the int range in a
     * synced file must not make the conversion undefined */
    s->required_level = rules_trunc_int(num[N_LEVEL]);
    s->stamina_cost = rules_trunc_int(num[N_STAMINA]);
    // For example 1500.9 is stored as 1500 and 3e9 as 2147483647. Negative values are kept, not
    // raised to 0.
    s->cooldown_ms = rules_trunc_int(num[N_COOLDOWN]);
    s->range_tiles = rules_trunc_int(num[N_RANGE]);
    s->aoe_radius = rules_trunc_int(num[N_AOE]);
    s->effect_duration_ms = rules_trunc_int(num[N_EFFECT_DURATION]);
    // Fractions survive here, unlike in the int fields: 0.5 stays 0.5, while 1e300 becomes the
    // largest finite float instead of an undefined conversion.
    s->effect_value = rules_clamp_float(num[N_EFFECT_VALUE]);
    s->modifier_value = rules_clamp_float(num[N_MODIFIER]);
    json_copy_text(s->target_type, sizeof(s->target_type), str[S_TARGET]);
    json_copy_text(s->stat_modifier, sizeof(s->stat_modifier), str[S_STATMOD]);
    json_copy_text(s->particle_emitter_id, sizeof(s->particle_emitter_id), str[S_EMITTER]);
    json_copy_text(s->effect_type, sizeof(s->effect_type), str[S_EFFECT]);
    json_copy_text(s->icon_id, sizeof(s->icon_id), str[S_ICON]);
    json_copy_text(s->sound_activate, sizeof(s->sound_activate), str[S_SND_ACT]);
    json_copy_text(s->sound_impact, sizeof(s->sound_impact), str[S_SND_IMP]);
}

/* The add step for one parsed skill file: every required member present,
 * a new id, then the record. 1 when stored, else 0 (logged). */
static int add_skill(const cJSON *root, const char *filepath) {
    const char *str[S_COUNT] = {};
    double num[N_COUNT] = {};
    if (!read_required(root, filepath, str, num)) return 0; /* each missing member was named */
    // Checked before the record is built; on a repeated id the skill already stored stays and the
    // later file is ignored.
    if (g_skill_defs.scan(str[S_ID])) {
        n_log(LOG_WARNING, "%s: duplicate id '%s' in %s, skipping", PREFIX, str[S_ID], filepath);
        return 0;
    }
    SkillDef sk{};
    fill_skill(&sk, root, str, num);
    // sk is only a local staging copy; the pointer returned is the one used from here on. Null
    // means nothing was stored, so the file counts as 0.
    const SkillDef *s = g_skill_defs.append(&sk);
    if (!s) return 0;
    n_log(LOG_DEBUG, "%s: loaded '%s' (%s, level %d, stamina %d, cooldown %dms)", PREFIX, s->id,
          skill_type_name(s->skill_type), s->required_level, s->stamina_cost, s->cooldown_ms);
    return 1;
}

int load_skill_json(const char *filepath) {
    // The callback receives only the parsed root, so the path is captured for the warnings that
    // name the file.
    return def_load_file(g_skill_defs, PREFIX, filepath,
                         [filepath](const cJSON *root) { return add_skill(root, filepath); });
}

// Initialised by position, so the values must follow the member order of DefFamily.
static const DefFamily SKILL_FAMILY = {PREFIX, "skill", DEF_WALK_ONE_LEVEL, LOG_INFO, "skill_defs_load: directory ",
                                       " not found — 0 skills loaded", load_skill_json};

int skill_defs_load(const char *dir_path) { return def_load_dir_into(g_skill_defs, &SKILL_FAMILY, dir_path); }

DEF_TABLE_READERS(g_skill_defs, SkillDef, skill_def_get, skill_defs_count, skill_def_get_by_index, skill_defs_clear)
