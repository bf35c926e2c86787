/* Quest log rules over the quest definitions table. Refusals are return
 * values and are not logged; accepting, advancing, completing, turning in
 * and abandoning are logged at INFO. */
#include "quest_log.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quest_def.h"
#include "vaskoro/n_log.h"

// Applies the quest rules to one player's log, which the caller owns and passes in. A quest is
// accepted into the active list, gains progress through quest_update_objective, and is moved on by
// quest_advance_stage until it becomes QUEST_COMPLETE; turning in then records its id and removes
// the entry. Entries hold only ids, so the stage data is looked up in the quest definitions again
// whenever it is needed. Updating progress does not advance the stage, so the two calls belong
// together, in that order.
#define QUEST_ID_LEN 64

static int ids_equal(const char *stored, const char *id) { return strncmp(stored, id, QUEST_ID_LEN) == 0; }

/* The counts as usable bounds, whatever a mirror received. */
static int active_used(const PlayerQuestLog *log) {
    // A negative count reads as 0 and one of 25 as 20, so loops over the active list stay inside
    // the array.
    if (log->active_count < 0) return 0;
    return log->active_count > QUEST_LOG_ACTIVE_MAX ? QUEST_LOG_ACTIVE_MAX : log->active_count;
}

static int completed_used(const PlayerQuestLog *log) {
    if (log->completed_count < 0) return 0;
    return log->completed_count > QUEST_LOG_COMPLETED_MAX ? QUEST_LOG_COMPLETED_MAX : log->completed_count;
}

// Finds the first entry with the id whatever its state. A null log or id gives -1, which lets the
// functions built on this one leave those checks out.
static int entry_index(const PlayerQuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return -1;
    for (int i = 0; i < active_used(log); i++)
        if (ids_equal(log->active[i].quest_id, quest_id)) return i;
    return -1;
}

const char *quest_state_name(QuestState state) {
    switch (state) {
    case QUEST_NOT_STARTED: return "not_started";
    case QUEST_ACTIVE: return "active";
    case QUEST_COMPLETE: return "complete";
    case QUEST_TURNED_IN: return "turned_in";
    }
    return "unknown";
}

void quest_log_init(PlayerQuestLog *log) {
    if (log) memset(log, 0, sizeof(*log));
}

int quest_is_completed(const PlayerQuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return 0;
    for (int i = 0; i < completed_used(log); i++)
        if (ids_equal(log->completed[i], quest_id)) return 1;
    return 0;
}

int quest_is_active(const PlayerQuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return 0;
    for (int i = 0; i < active_used(log); i++) {
        const PlayerQuestEntry *e = &log->active[i];
        // Looks at the state as well as the id and keeps searching after a mismatch, unlike
        // entry_index, which stops at the first entry with the id.
        if (ids_equal(e->quest_id, quest_id) && (e->state == QUEST_ACTIVE || e->state == QUEST_COMPLETE)) return 1;
    }
    return 0;
}

const PlayerQuestEntry *quest_get_active_const(const PlayerQuestLog *log, const char *quest_id) {
    const int i = entry_index(log, quest_id);
    return i < 0 ? nullptr : &log->active[i];
}

PlayerQuestEntry *quest_get_active(PlayerQuestLog *log, const char *quest_id) {
    const int i = entry_index(log, quest_id);
    return i < 0 ? nullptr : &log->active[i];
}

int quest_ready_for_turnin(const PlayerQuestLog *log, const char *quest_id) {
    const PlayerQuestEntry *e = quest_get_active_const(log, quest_id);
    return e && e->state == QUEST_COMPLETE;
}

/* The stage an active entry is working on, or NULL when the entry is not
 * active or its definition or stage is gone. */
static const QuestStage *current_stage(const PlayerQuestEntry *e) {
    if (!e || e->state != QUEST_ACTIVE) return nullptr;
    const QuestDef *def = quest_def_get(e->quest_id);
    // An unknown quest gives a null def, for which the lookup returns -1, so def is dereferenced
    // only when it exists.
    const int at = quest_def_stage_index(def, e->current_stage);
    return at < 0 ? nullptr : &def->stages[at];
}

// Needs a non-null entry and stage; callers get both from a non-null result of current_stage. With
// required_count 5, a kill stage is done at 5, while a talk or escort stage is done at 1 whatever
// its required_count says.
static int stage_done(const PlayerQuestEntry *e, const QuestStage *stage) {
    if (stage->type == STAGE_KILL || stage->type == STAGE_COLLECT) return e->stage_progress >= stage->required_count;
    return e->stage_progress > 0;
}

int quest_stage_complete(const PlayerQuestLog *log, const char *quest_id) {
    const PlayerQuestEntry *e = quest_get_active_const(log, quest_id);
    const QuestStage *stage = current_stage(e);
    return stage && stage_done(e, stage);
}

int quest_can_accept(const PlayerQuestLog *log, const char *quest_id) {
    // The null checks stand first because the later tests use both pointers. An entry waiting for
    // turn-in also blocks accepting, as quest_is_active counts QUEST_COMPLETE too.
    if (!log || !quest_id || quest_is_active(log, quest_id)) return 0;
    const QuestDef *def = quest_def_get(quest_id);
    if (!def) return 0;
    if (!def->repeatable && quest_is_completed(log, quest_id)) return 0;
    // The prerequisite must be in the completed list; having it active or ready for turn-in is not
    // enough.
    if (def->prerequisite[0] && !quest_is_completed(log, def->prerequisite)) return 0;
    return active_used(log) < QUEST_LOG_ACTIVE_MAX;
}

int quest_accept(PlayerQuestLog *log, const char *quest_id) {
    if (!quest_can_accept(log, quest_id)) return 0;
    // Cannot be null here, because quest_can_accept has just found the same definition.
    const QuestDef *def = quest_def_get(quest_id);
    if (def->stage_count < 1) return 0;
    const int n = active_used(log);
    PlayerQuestEntry *e = &log->active[n];
    // Starts stage_progress at 0 and clears the rest of the place before the fields are set.
    memset(e, 0, sizeof(*e));
    snprintf(e->quest_id, sizeof(e->quest_id), "%s", quest_id);
    e->state = QUEST_ACTIVE;
    snprintf(e->current_stage, sizeof(e->current_stage), "%.63s", def->stages[0].stage_id);
    // Written from the clamped n, so a count that was negative becomes 1 here.
    log->active_count = n + 1;
    n_log(LOG_INFO, "quest: accepted '%s', stage '%s'", e->quest_id, e->current_stage);
    return 1;
}

int quest_update_objective(PlayerQuestLog *log, const char *quest_id, int increment) {
    PlayerQuestEntry *e = quest_get_active(log, quest_id);
    if (!e || e->state != QUEST_ACTIVE) return 0;
    // Added in 64 bits so the sum cannot overflow: 2147483647 plus 1 is held at 2147483647. A
    // negative increment lowers the progress, which may go below zero.
    int64_t progress = static_cast<int64_t>(e->stage_progress) + increment;
    if (progress > INT32_MAX) progress = INT32_MAX;
    if (progress < INT32_MIN) progress = INT32_MIN;
    e->stage_progress = static_cast<int>(progress);
    return e->stage_progress;
}

// Moves one step per call. A missing entry, a state other than QUEST_ACTIVE, a lost definition and
// an unfinished stage all end in the same 0.
int quest_advance_stage(PlayerQuestLog *log, const char *quest_id) {
    PlayerQuestEntry *e = quest_get_active(log, quest_id);
    const QuestStage *stage = current_stage(e);
    if (!stage || !stage_done(e, stage)) return 0;
    if (strncmp(stage->advances_to, QUEST_STAGE_COMPLETE, sizeof(stage->advances_to)) == 0) {
        e->state = QUEST_COMPLETE;
        n_log(LOG_INFO, "quest: '%s' all objectives complete, ready for turn-in", e->quest_id);
    } else {
        snprintf(e->current_stage, sizeof(e->current_stage), "%.63s", stage->advances_to);
        // Surplus is not carried over: 7 kills on a stage that needed 5 leave the next stage at 0.
        // Without the reset, old progress could finish the new stage at once.
        e->stage_progress = 0;
        n_log(LOG_INFO, "quest: '%s' advanced to stage '%s'", e->quest_id, e->current_stage);
    }
    return 1;
}

/* Removes entry i; the later entries move up one place, the freed last
 * place is zeroed. */
static void remove_entry(PlayerQuestLog *log, int i) {
    // Expects i to be a used index. With five entries and i = 2, entries 3 and 4 move to 2 and 3,
    // place 4 is zeroed and the count becomes 4. Pointers from quest_get_active may name another
    // quest afterwards.
    const int n = active_used(log);
    memmove(&log->active[i], &log->active[i + 1], static_cast<size_t>(n - i - 1) * sizeof(log->active[0]));
    memset(&log->active[n - 1], 0, sizeof(log->active[0]));
    log->active_count = n - 1;
}

int quest_turn_in(PlayerQuestLog *log, const char *quest_id) {
    const int i = entry_index(log, quest_id);
    if (i < 0 || log->active[i].state != QUEST_COMPLETE) return 0;
    char id[QUEST_ID_LEN];
    // Copied out because remove_entry overwrites this place, and the log line still needs the id;
    // the caller's quest_id could even point into the entry.
    snprintf(id, sizeof(id), "%.63s", log->active[i].quest_id);
    const int done = completed_used(log);
    // A repeatable quest turned in a second time keeps its one place in the list.
    if (!quest_is_completed(log, id) && done < QUEST_LOG_COMPLETED_MAX) {
        memcpy(log->completed[done], id, sizeof(id));
        log->completed_count = done + 1;
    }
    remove_entry(log, i);
    n_log(LOG_INFO, "quest: '%s' turned in", id);
    return 1;
}

int quest_abandon(PlayerQuestLog *log, const char *quest_id) {
    // Unlike turning in, this accepts an entry in any state.
    const int i = entry_index(log, quest_id);
    if (i < 0) return 0;
    char id[QUEST_ID_LEN];
    snprintf(id, sizeof(id), "%.63s", log->active[i].quest_id);
    remove_entry(log, i);
    n_log(LOG_INFO, "quest: '%s' abandoned", id);
    return 1;
}

int quest_place_radius(int radius) { return radius < 1 ? 1 : radius; }

int quest_place_reached(int target_x, int target_y, int radius, float wx, float wy) {
    /* a place outside what a tile number holds (or not a number) is
     * nowhere: the cast below would be undefined for it */
    const double fx = floor((double)wx), fy = floor((double)wy);
    // Written as a negated range test because comparisons with NaN are false, so NaN ends up here
    // too.
    if (!(fx >= INT32_MIN && fx <= INT32_MAX && fy >= INT32_MIN && fy <= INT32_MAX)) return 0;
    const int64_t dx = (int64_t)fx - target_x, dy = (int64_t)fy - target_y, r = quest_place_radius(radius);
    // Compares squares, which needs no root. With radius 3 and target (10, 10), a figure at (12.9,
    // 12.2) stands on (12, 12): 4 + 4 = 8 is within 9. On (13, 11) it is 9 + 1 = 10, too far.
    return dx * dx + dy * dy <= r * r;
}
