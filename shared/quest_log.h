/* A player's quest log: the quests taken with their current stage and
 * progress, and the ids of quests turned in. It applies the quest rules
 * against the quest definitions: who may accept, when a stage is done, how a
 * quest advances to "COMPLETE", turning in and abandoning. The server drives
 * it; the client's quest window and compass keep a mirror. */
#ifndef VASKORO_SHARED_QUEST_LOG_H
#define VASKORO_SHARED_QUEST_LOG_H

#define QUEST_LOG_ACTIVE_MAX 20
#define QUEST_LOG_COMPLETED_MAX 100
/* The advances_to value that ends a quest. */
#define QUEST_STAGE_COMPLETE "COMPLETE"

typedef enum QuestState {
    QUEST_NOT_STARTED = 0,
    QUEST_ACTIVE = 1,   /* working on a stage */
    QUEST_COMPLETE = 2, /* all stages done, waiting to be turned in */
    QUEST_TURNED_IN = 3
} QuestState;

typedef struct PlayerQuestEntry {
    char quest_id[64];
    QuestState state;
    char current_stage[64]; /* stage_id being worked on */
    int stage_progress;     /* kills, items or a done flag */
} PlayerQuestEntry;

typedef struct PlayerQuestLog {
    PlayerQuestEntry active[QUEST_LOG_ACTIVE_MAX]; /* in the order taken */
    int active_count;
    char completed[QUEST_LOG_COMPLETED_MAX][64]; /* turned in, in order */
    int completed_count;
} PlayerQuestLog;

/* "not_started", "active", "complete", "turned_in"; "unknown" otherwise. */
const char *quest_state_name(QuestState state);

/* Everything zero. */
void quest_log_init(PlayerQuestLog *log);
/* 1 when the id was turned in. */
int quest_is_completed(const PlayerQuestLog *log, const char *quest_id);
/* 1 when taken and not yet turned in (active or complete). */
int quest_is_active(const PlayerQuestLog *log, const char *quest_id);
/* The first entry with the id whatever its state, or NULL. */
PlayerQuestEntry *quest_get_active(PlayerQuestLog *log, const char *quest_id);
const PlayerQuestEntry *quest_get_active_const(const PlayerQuestLog *log, const char *quest_id);
/* 1 when the first entry with the id is QUEST_COMPLETE. */
int quest_ready_for_turnin(const PlayerQuestLog *log, const char *quest_id);
/* 1 when the first entry with the id is active and its current stage is done:
 * kill and collect stages at required_count, the others at progress 1. */
int quest_stage_complete(const PlayerQuestLog *log, const char *quest_id);

/* 1 when the quest may be taken: not active, defined, repeatable if already
 * turned in, its prerequisite turned in, and fewer than 20 quests taken. It
 * does not look at the stages. */
int quest_can_accept(const PlayerQuestLog *log, const char *quest_id);
/* Takes the quest at its first stage. 1 done; 0 when it may not be accepted
 * or its definition has no stage. */
int quest_accept(PlayerQuestLog *log, const char *quest_id);
/* Adds increment to the current stage's progress and returns the new value;
 * 0 and no change when the first entry with the id is missing or not
 * QUEST_ACTIVE. */
int quest_update_objective(PlayerQuestLog *log, const char *quest_id, int increment);
/* Moves a quest whose current stage is done to the stage it advances to, or
 * to QUEST_COMPLETE. 1 moved, else 0. Call it after each progress update. */
int quest_advance_stage(PlayerQuestLog *log, const char *quest_id);
/* Turns in a QUEST_COMPLETE quest: its id joins the completed list (once, and
 * only while that holds fewer than 100), its entry leaves the log with the
 * later ones moving up. 1 done, else 0. Rewards are the caller's. */
int quest_turn_in(PlayerQuestLog *log, const char *quest_id);
/* Removes the first entry with the id in any state, order kept. 1 done, else
 * 0. The completed list is not touched. */
int quest_abandon(PlayerQuestLog *log, const char *quest_id);

/* The radius a place stage is reached within: `radius` tiles, 1 when it
 * is below 1. Cannot fail. */
int quest_place_radius(int radius);
/* 1 when a figure at (wx, wy) (tiles) has reached the place stage's target
 * at tile (target_x, target_y): the tile it stands on lies within
 * quest_place_radius(radius) of the target's tile. The stand-in counts the
 * stage and the client's compass turns green by this one rule. */
int quest_place_reached(int target_x, int target_y, int radius, float wx, float wy);

#endif
