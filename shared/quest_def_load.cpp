/* The quest loader: quest files at any depth of the quests directory, each
 * into the quest table. */
#include <cstring>

#include "def_load.h"
#include "json_utils.h"
#include "quest_def.h"
#include "vaskoro/n_log.h"

// Turns quest JSON files into records of the quest table. The directory loaders hand QUEST_FAMILY
// to the shared def_load code, with load_quest_json as the step for one file. That step parses the
// file, refuses a missing or duplicate id, fills a local QuestDef and appends it to the table.
// fill_quest reads the top-level fields and the rewards and calls read_stage for the stages; it
// counts on a zeroed record, because it builds the stage and reward counts by incrementing.
static const char *const PREFIX = "quest_defs";
static const char *const STAGE_NAMES[STAGE_TYPE_COUNT] = {"kill",   "collect", "talk_to", "reach_location",
                                                          "report", "dialog",  "escort"};
// Used when target_radius is absent and also when the file gives 0 or a negative number.
static const int DEFAULT_TARGET_RADIUS = 3;

const char *stage_type_name(StageType type) {
    // The range test comes before the array access, so a value outside the enum gives a word
    // instead of reading past STAGE_NAMES.
    return (type >= 0 && type < STAGE_TYPE_COUNT) ? STAGE_NAMES[type] : "unknown";
}

StageType stage_type_from_string(const char *s) {
    if (!s) return STAGE_KILL;
    // The index of the matching word is the enum value, so STAGE_NAMES must stay in the order of
    // StageType.
    for (int i = 0; i < STAGE_TYPE_COUNT; i++)
        if (strcmp(s, STAGE_NAMES[i]) == 0) return static_cast<StageType>(i);
    return STAGE_KILL;
}

static void read_stage(QuestStage *st, const cJSON *e, const char *quest_id) {
    // The stage id has to be copied first, since the localisation suffix below is built from it.
    json_copy_text(st->stage_id, sizeof(st->stage_id), json_get_string_def(e, "id", ""));
    st->type = stage_type_from_string(json_get_string(e, "type"));
    json_copy_text(st->description, sizeof(st->description), json_get_string_def(e, "description", ""));
    // Room for the longest case: "stage." is 6 characters, a stage id at most 63, and the
    // terminator makes 70.
    char suffix[80];
    snprintf(suffix, sizeof(suffix), "stage.%s", st->stage_id);
    def_localise(st->description, sizeof(st->description), "quest", quest_id, suffix);
    json_copy_text(st->target_id, sizeof(st->target_id), json_get_string_def(e, "target_id", ""));
    st->required_count = json_get_int(e, "required_count", 1);
    // Raises 0 and negative counts to 1; otherwise a kill or collect stage would count as done
    // before any progress was made.
    if (st->required_count < 1) st->required_count = 1;
    json_copy_text(st->target_map, sizeof(st->target_map), json_get_string_def(e, "target_map", ""));
    st->target_x = json_get_int(e, "target_x", 0);
    st->target_y = json_get_int(e, "target_y", 0);
    st->target_radius = json_get_int(e, "target_radius", DEFAULT_TARGET_RADIUS);
    if (st->target_radius < 1) st->target_radius = DEFAULT_TARGET_RADIUS;
    json_copy_text(st->advances_to, sizeof(st->advances_to), json_get_string_def(e, "advances_to", ""));
}

static void fill_quest(QuestDef *q, const cJSON *root, const char *id) {
    json_copy_text(q->quest_id, sizeof(q->quest_id), id);
    // A quest without a display_name shows its id. The text from the file goes into the buffer
    // before def_localise is handed that same buffer.
    json_copy_text(q->display_name, sizeof(q->display_name), json_get_string_def(root, "display_name", q->quest_id));
    def_localise(q->display_name, sizeof(q->display_name), "quest", q->quest_id, "title");
    json_copy_text(q->description, sizeof(q->description), json_get_string_def(root, "description", ""));
    def_localise(q->description, sizeof(q->description), "quest", q->quest_id, "desc");
    json_copy_text(q->giver_npc, sizeof(q->giver_npc), json_get_string_def(root, "giver_npc", ""));
    // Without a turnin_npc the quest is handed in to its giver, so giver_npc must be filled before
    // this line.
    json_copy_text(q->turnin_npc, sizeof(q->turnin_npc), json_get_string_def(root, "turnin_npc", q->giver_npc));
    /* "required_quest" wins whenever present, even when it is not a string */
    const char *pre = cJSON_GetObjectItemCaseSensitive(root, "required_quest") ? json_get_string(root, "required_quest")
                                                                                : json_get_string(root, "prerequisite");
    json_copy_text(q->prerequisite, sizeof(q->prerequisite), pre ? pre : "");
    q->level_min = json_get_int(root, "level_min", 0);
    q->repeatable = json_get_bool(root, "repeatable", 0);
    const cJSON *stages = cJSON_GetObjectItemCaseSensitive(root, "stages");
    const cJSON *e;
    int seen = 0;
    if (cJSON_IsArray(stages)) cJSON_ArrayForEach(e, stages) {
            // Counts array elements, not stored stages, so elements that are not objects use up
            // the limit too. With 12 elements of which the third is a number, the first ten are
            // looked at and nine stages are stored, without a gap.
            if (seen++ >= QUEST_STAGES_MAX) break;
            if (cJSON_IsObject(e)) read_stage(&q->stages[q->stage_count++], e, q->quest_id);
        }
    const cJSON *rewards = cJSON_GetObjectItemCaseSensitive(root, "rewards");
    q->xp_reward = json_get_int(rewards, "xp", 0);
    q->gold_reward = json_get_int(rewards, "gold", 0);
    const cJSON *items = cJSON_IsObject(rewards) ? cJSON_GetObjectItemCaseSensitive(rewards, "items") : nullptr;
    seen = 0;
    if (cJSON_IsArray(items)) cJSON_ArrayForEach(e, items) {
            // The same limit as for the stages: skipped elements count towards the ten, while
            // item_reward_count grows only for stored rewards.
            if (seen++ >= QUEST_ITEM_REWARDS_MAX) break;
            if (!cJSON_IsObject(e)) continue;
            QuestItemReward *r = &q->item_rewards[q->item_reward_count++];
            json_copy_text(r->item_id, sizeof(r->item_id), json_get_string_def(e, "item_id", ""));
            r->item_type = json_get_int(e, "item_type", 0);
            r->count = json_get_int(e, "count", 1);
            if (r->count < 1) r->count = 1;
        }
}

int load_quest_json(const char *filepath) {
    // Checked before the file is opened, so a full table costs no parsing and the reason is
    // logged.
    if (quest_defs_count() >= QUEST_DEFS_MAX) {
        def_log_full(PREFIX, QUEST_DEFS_MAX);
        return 0;
    }
    cJSON *root = def_load_json(PREFIX, filepath);
    if (!root) return 0;
    int added = 0;
    const char *id = json_get_string(root, "id");
    if (!id) {
        // The first quest loaded under an id stays; a later file with the same id is logged and
        // dropped.
        def_log_no_id(PREFIX, filepath);
    } else if (quest_def_get(id)) {
        def_log_duplicate(PREFIX, id);
    } else {
        // The braces zero the record, which fill_quest needs for its counts and for the array
        // places it does not fill.
        QuestDef q{};
        fill_quest(&q, root, id);
        const QuestDef *s = quest_defs_append(&q);
        if (s) {
            n_log(LOG_DEBUG, "%s: loaded '%s' (%s, %d stages, giver='%s')", PREFIX, s->quest_id, s->display_name,
                  s->stage_count, s->giver_npc);
            added = 1;
        }
    }
    // Comes after the last use of id, which was read from this tree. The refused files pass here
    // as well, so the tree is freed on each path once parsing has succeeded.
    cJSON_Delete(root);
    return added;
}

/* a directory that cannot be opened is simply no quests: no line; the
 * summary is quest_defs_load's */
static const DefFamily QUEST_FAMILY = {PREFIX, nullptr, DEF_WALK_RECURSIVE, LOG_DEBUG, nullptr, nullptr,
                                       load_quest_json};

int quest_defs_load_dir(const char *dir_path) {
    if (!dir_path) return 0;
    return def_load_dir(&QUEST_FAMILY, dir_path);
}

// The clear and count functions are passed along because the table itself is private to
// quest_def.cpp.
int quest_defs_load(const char *dir_path) {
    return def_reload_dir(&QUEST_FAMILY, dir_path, quest_defs_clear, quest_defs_count, "quest");
}
