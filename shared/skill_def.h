/* Skill definitions: the stamina-based abilities of characters, active from
 * the hotbar or always-on passives. Strict files: every member is required
 * and a file lacking one is refused with the member named. Loaded from
 * "skills" and one sub-directory level into one process-wide table
 * (looked up by scanning). */
#ifndef VASKORO_SHARED_SKILL_DEF_H
#define VASKORO_SHARED_SKILL_DEF_H

#include <cjson/cJSON.h>

#include "stat_requirements.h"

#define SKILL_DEFS_MAX 256

typedef enum SkillType { SKILL_ACTIVE = 0, SKILL_PASSIVE = 1 } SkillType;

typedef struct SkillDef {
    char id[64];
    char name[128];        /* localised */
    char description[512]; /* localised */
    SkillType skill_type;
    int required_level;
    StatRequirements requirements;
    int stamina_cost;
    int cooldown_ms;
    int range_tiles;
    int aoe_radius;
    char target_type[32]; /* free text */
    char particle_emitter_id[64];
    char effect_type[64]; /* free text */
    float effect_value;
    int effect_duration_ms;
    char stat_modifier[32]; /* name of the stat modified */
    float modifier_value;
    char sound_activate[128];
    char sound_impact[128];
    char icon_id[64];
} SkillDef;

/* Clears the table, then loads the "*.json" files in dir_path and one
 * sub-directory below it (names beginning with "." skipped). Returns how
 * many this call added; 0 for a NULL dir_path (table untouched) or a
 * directory that cannot be opened (INFO, table empty). */
int skill_defs_load(const char *dir_path);
/* Loads one skill file: 1 when it gave a new skill, else 0 (logged). */
int load_skill_json(const char *filepath);
/* First skill with that id, or NULL. Valid until the next load or clear. */
const SkillDef *skill_def_get(const char *skill_id);
int skill_defs_count(void);
/* Skill index (0 .. count - 1), or NULL outside that range. */
const SkillDef *skill_def_get_by_index(int index);
/* Zeroes every record in place; count 0. */
void skill_defs_clear(void);

/* "active", "passive"; "unknown" otherwise. */
const char *skill_type_name(SkillType type);
/* SKILL_PASSIVE for exactly "passive", else SKILL_ACTIVE (NULL too). */
SkillType skill_type_from_string(const char *s);
/* The member's text when it is a string; else NULL after WARNING
 * "skill_defs: '<filepath>' missing required string field '<key>'". */
const char *required_string(const cJSON *root, const char *key, const char *filepath);
/* 1 with the member's value in *out when it is a number; else 0 after
 * WARNING "skill_defs: '<filepath>' missing required number field '<key>'". */
int required_number(const cJSON *root, const char *key, const char *filepath, double *out);

#endif
