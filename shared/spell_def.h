/* Spell definitions: school and element, target kind, damage and heal
 * ranges, mana, timings, range and area, an optional projectile, level and
 * stat requirements, sounds and an optional status effect applied on hit.
 * Loaded from "spells" and its school sub-directories into one process-wide
 * table indexed by id. */
#ifndef VASKORO_SHARED_SPELL_DEF_H
#define VASKORO_SHARED_SPELL_DEF_H

#include "damage_type.h"
#include "stat_requirements.h"
#include "status_effect.h"

#define SPELL_DEFS_MAX 320
#define SPELL_DEFS_INDEX_SIZE 512

typedef enum SpellSchool {
    SCHOOL_FIRE = 0,
    SCHOOL_WATER = 1,
    SCHOOL_WIND = 2,
    SCHOOL_NATURE = 3,
    SCHOOL_HOLY = 4,
    SCHOOL_DARK = 5,
    SCHOOL_MENTAL = 6,
    SCHOOL_POISON = 7,
    SCHOOL_BLOOD = 8,
    SCHOOL_VOYAGE = 9,
    SCHOOL_COUNT = 10
} SpellSchool;

typedef enum SpellTargetType {
    SPELL_TARGET_ENEMY = 0,
    SPELL_TARGET_SELF = 1,
    SPELL_TARGET_ALLY = 2,
    SPELL_TARGET_AOE = 3,
    SPELL_TARGET_COUNT = 4
} SpellTargetType;

typedef struct SpellDef {
    char spell_id[64];
    char display_name[64]; /* localised */
    char description[128]; /* localised */
    SpellSchool school;
    SpellTargetType target_type;
    int damage_min, damage_max;
    int heal_min, heal_max;
    int mana_cost;
    float cast_time;  /* seconds */
    float cooldown;   /* seconds */
    float range;      /* tiles, > 0 */
    float aoe_radius; /* tiles; 0 = single target */
    int is_projectile;
    float projectile_speed; /* > 0 when is_projectile */
    int level_required;
    StatRequirements requirements;
    char sfx_cast[128];
    char sfx_impact[128];
    int has_status_effect; /* 1 when status_effect_template is valid */
    StatusEffect status_effect_template;
} SpellDef;

/* Clears the table, then loads the "*.json" files in dir_path and one
 * sub-directory below it (names beginning with "." skipped) whose "type" is
 * absent, not a string, or "spell". Returns how many this call added; 0 for
 * a NULL dir_path (table untouched) or a directory that cannot be opened
 * (DEBUG, table empty). */
int spell_defs_load(const char *dir_path);
/* Loads one spell file: 1 when it gave a new spell, else 0 (logged). */
int load_spell_json(const char *filepath);
/* The spell with that id, or NULL. Valid until the next load or clear. */
const SpellDef *spell_def_get(const char *spell_id);
int spell_defs_count(void);
/* Spell index (0 .. count - 1), or NULL outside that range. */
const SpellDef *spell_def_get_by_index(int index);
/* Zeroes every record in place and drops the index; count 0. */
void spell_defs_clear(void);

/* "Fire" .. "Voyage"; "Unknown" otherwise. */
const char *spell_school_name(SpellSchool school);
/* "fire" .. "voyage", exact; NULL or other gives SCHOOL_FIRE. */
SpellSchool spell_school_from_string(const char *s);
/* The element a school's damage carries; blood, voyage and any other value
 * are physical. */
DamageType spell_school_to_damage_type(SpellSchool school);
/* "Enemy", "Self", "Ally", "AoE"; "Unknown" otherwise. */
const char *spell_target_type_name(SpellTargetType type);
/* "enemy" .. "aoe", exact; NULL or other gives SPELL_TARGET_ENEMY. */
SpellTargetType spell_target_type_from_string(const char *s);

#endif
