/* Quest definitions: a chain of up to ten stages with rewards, one record per
 * file, in one process-wide table that the quest log and the dialogs read.
 * Filled by the quest loader through quest_defs_append. */
#ifndef VASKORO_SHARED_QUEST_DEF_H
#define VASKORO_SHARED_QUEST_DEF_H

#define QUEST_DEFS_MAX 256
#define QUEST_DEFS_INDEX_SIZE 256
#define QUEST_STAGES_MAX 10
#define QUEST_ITEM_REWARDS_MAX 10

typedef enum StageType {
    STAGE_KILL = 0,
    STAGE_COLLECT = 1,
    STAGE_TALK_TO = 2,
    STAGE_REACH_LOCATION = 3,
    STAGE_REPORT = 4,
    STAGE_DIALOG = 5,
    STAGE_ESCORT = 6,
    STAGE_TYPE_COUNT = 7
} StageType;

typedef struct QuestStage {
    char stage_id[64];
    StageType type;
    char description[256]; /* localised */
    char target_id[64];    /* NPC, item or dialog id the stage is about */
    int required_count;    /* >= 1 */
    char target_map[64];
    int target_x, target_y; /* tile */
    int target_radius;      /* tiles, >= 1 */
    char advances_to[64];   /* next stage_id, or "COMPLETE" at the end */
} QuestStage;

typedef struct QuestItemReward {
    char item_id[64];
    int item_type; /* ItemType */
    int count;     /* >= 1 */
} QuestItemReward;

typedef struct QuestDef {
    char quest_id[64];
    char display_name[128]; /* localised */
    char description[512];  /* localised */
    char giver_npc[64];
    char turnin_npc[64];
    QuestStage stages[QUEST_STAGES_MAX];
    int stage_count;
    int xp_reward;
    int gold_reward;
    QuestItemReward item_rewards[QUEST_ITEM_REWARDS_MAX];
    int item_reward_count;
    int repeatable;       /* 1: may be taken again after turn-in */
    char prerequisite[64]; /* quest to complete first; empty = none */
    int level_min;
} QuestDef;

/* Clears the table and loads every quest file below dir_path, at any depth
 * (names beginning with "." are skipped). Returns the count; 0 for NULL. */
int quest_defs_load(const char *dir_path);
/* Appends the quests below dir_path without clearing; returns the number
 * added, 0 without a message when it cannot be opened. */
int quest_defs_load_dir(const char *dir_path);
/* One file into the table (the walk's per-file step): 1 added, else 0
 * after the logged reason. */
int load_quest_json(const char *filepath);

/* "kill", "collect", "talk_to", "reach_location", "report", "dialog",
 * "escort"; "unknown" otherwise. */
const char *stage_type_name(StageType type);
/* The same words (exact) to their type; NULL or other gives STAGE_KILL. */
StageType stage_type_from_string(const char *s);

/* The definition with that id, or NULL (NULL id, unknown id). Valid until
 * the next load or clear. */
const QuestDef *quest_def_get(const char *quest_id);
/* Number of definitions held. */
int quest_defs_count(void);
/* Definition index (0 .. count - 1), or NULL outside that range. */
const QuestDef *quest_def_get_by_index(int index);
/* Zeroes every record in place and drops the id index; count 0. */
void quest_defs_clear(void);
/* The loader's one way in: copies a filled record to the end of the table
 * and indexes it. Returns the stored record, or NULL when def is NULL or the
 * table holds QUEST_DEFS_MAX records (nothing stored, nothing logged). */
const QuestDef *quest_defs_append(const QuestDef *def);

/* Index of the first stage of def whose stage_id equals stage_id; -1 when
 * none matches or either argument is NULL. */
int quest_def_stage_index(const QuestDef *def, const char *stage_id);

#endif
