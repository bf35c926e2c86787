/* Quests on the stand-in server: the quest log and skill book in the
 * account file, world entry's 131 and 231, talking to an NPC (turn-in,
 * talked-to or reported stage, offer), accepting and abandoning, and the
 * stages the world moves: kills, what the bag holds, a dialog talked
 * through, a place reached. Each change is told as 134 or 135. */
#include <cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "dialog_def.h"
#include "journal.h"
#include "npc_def.h"
#include "quest_def.h"
#include "quest_targets.h"
#include "server_internal.h"
#include "skill_def.h"
#include "tutorial.h"
#include "vaskoro/n_log.h"

namespace {

constexpr size_t kIdMax = 63;

/* The quests refused when they were loaded (journal_defs_check): never
 * offered. Kept beside the process-wide quest table and rebuilt with each
 * load of it. */
std::set<std::string> g_refused_quests;

/* The stage an active (not yet complete) entry works on; NULL for a
 * complete one or one whose definition lost it. */
const QuestStage *stage_now(const PlayerQuestEntry &e) {
    const QuestDef *d = e.state == QUEST_ACTIVE ? quest_def_get(e.quest_id) : nullptr;
    const int k = d ? quest_def_stage_index(d, e.current_stage) : -1;
    return k >= 0 ? &d->stages[k] : nullptr;
}

bool collects(const Character *ch) {
    for (int i = 0; i < ch->quests.active_count; i++) {
        const QuestStage *st = stage_now(ch->quests.active[i]);
        if (st && st->type == STAGE_COLLECT) return true;
    }
    return false;
}

void note(std::vector<std::string> *ids, const char *id) {
    if (std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
}

/* Sets each collect stage of ch's log to what the bag holds of its item
 * (never past the count asked), moving its quest on once that is reached;
 * the quests changed go into *ids. True when a stage moved on. */
bool count_bag(Character *ch, std::vector<std::string> *ids) {
    bool moved = false;
    /* the stage a collect moves on to may collect too: one round a stage */
    for (int round = 0; round <= QUEST_STAGES_MAX; round++) {
        bool again = false;
        for (int i = 0; i < ch->quests.active_count; i++) {
            PlayerQuestEntry &e = ch->quests.active[i];
            const QuestStage *st = stage_now(e);
            if (!st || st->type != STAGE_COLLECT) continue;
            const int have = std::min(inventory_count_item(&ch->inv, st->target_id), st->required_count);
            if (have == e.stage_progress) continue;
            quest_update_objective(&ch->quests, e.quest_id, have - e.stage_progress);
            note(ids, e.quest_id);
            if (quest_advance_stage(&ch->quests, e.quest_id)) moved = again = true;
        }
        if (!again) break;
    }
    return moved;
}

bool id_ok(const cJSON *v) {
    return cJSON_IsString(v) && v->valuestring && v->valuestring[0] && std::strlen(v->valuestring) <= kIdMax;
}

/* 131: the active entries, then the completed ids; then 315, since every
 * change to the log may move, add or drop a compass target. */
void send_log(Session *se, const Character *ch) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    const PlayerQuestLog &log = ch->quests;
    add_int_to_msg(m, MSG_QUEST_LOG_SYNC);
    add_int_to_msg(m, log.active_count);
    for (int i = 0; i < log.active_count; i++) {
        const PlayerQuestEntry &e = log.active[i];
        add_strdup_to_msg(m, e.quest_id);
        add_int_to_msg(m, e.state);
        add_strdup_to_msg(m, e.current_stage);
        add_int_to_msg(m, e.stage_progress);
    }
    add_int_to_msg(m, log.completed_count);
    for (int i = 0; i < log.completed_count; i++) add_strdup_to_msg(m, log.completed[i]);
    server_send_msg(se, &m);
    journal_send_targets(se, ch);
    se->journal.collecting = collects(ch);
}

/* 134 for a quest's stage and progress now, 135 when it is complete. */
void send_stage_change(Session *se, const Character *ch, const std::string &id) {
    const PlayerQuestEntry *now = quest_get_active_const(&ch->quests, id.c_str());
    if (now && now->state == QUEST_COMPLETE) server_send_simple(se, {MSG_QUEST_COMPLETE_NOTIFY}, {id.c_str()});
    else if (now) server_send_simple(se, {MSG_QUEST_UPDATE, now->stage_progress}, {id.c_str(), now->current_stage});
}

/* The quests in ids changed: each told (134 or 135). When a stage moved
 * on, the compass's targets follow, and the new stages are checked at
 * once against what the bag holds and where the player stands (both may
 * be done already). */
void tell_changes(Session *se, Character *ch, std::vector<std::string> ids, bool moved) {
    if (moved) count_bag(ch, &ids);
    for (const std::string &id : ids) send_stage_change(se, ch, id);
    if (!moved) return;
    journal_send_targets(se, ch);
    se->journal.collecting = collects(ch);
    se->journal.reach_x = se->journal.reach_y = -1;
}

/* One kill of def_id for se's kill stages naming it. */
void count_kill(GameServer *s, Session *se, const char *def_id) {
    Character *ch = character_of(s, se);
    if (!ch) return;
    std::vector<std::string> ids;
    bool moved = false;
    for (int i = 0; i < ch->quests.active_count; i++) {
        const PlayerQuestEntry &e = ch->quests.active[i];
        const QuestStage *st = stage_now(e);
        if (!st || st->type != STAGE_KILL || std::strcmp(st->target_id, def_id) != 0) continue;
        const int n = quest_update_objective(&ch->quests, e.quest_id, 1);
        n_log(LOG_INFO, "server: '%s' kills %s for '%s' (%d of %d)", se->account.c_str(), def_id, e.quest_id, n,
              st->required_count);
        note(&ids, e.quest_id);
        if (quest_advance_stage(&ch->quests, e.quest_id)) moved = true;
    }
    if (!ids.empty()) tell_changes(se, ch, ids, moved);
}

/* Experience from a quest, told as a kill's is (character_grant_xp). */
void grant_xp(GameServer *s, Session *se, Character *, int xp) { character_grant_xp(s, se, xp); }

/* Hands in a complete quest at its turn-in NPC: rewards from the
 * definition, then 137, 131, the experience and 101. */
/* A reward that names no type is of the family its id belongs to. */
ItemType reward_type(const QuestItemReward &r) {
    return r.item_type > ITEM_NONE && r.item_type <= ITEM_ARROW ? (ItemType)r.item_type : item_type_of(r.item_id);
}

/* Takes from bag what each collect stage of d asks for: a quest that asks
 * for items is paid with them, so what it asked for is held at the
 * turn-in, not only once on the way. NULL when all were taken; else the
 * first stage the bag falls short of, *missing how many (bag part-taken:
 * the caller works on a copy). */
const QuestStage *take_asked(const QuestDef *d, Inventory *bag, int *missing) {
    for (int k = 0; k < d->stage_count && k < QUEST_STAGES_MAX; k++) {
        const QuestStage &st = d->stages[k];
        if (st.type != STAGE_COLLECT || st.required_count < 1) continue;
        const int held = inventory_count_item(bag, st.target_id);
        if (held < st.required_count) {
            *missing = st.required_count - held;
            return &st;
        }
        inventory_remove_item_id(bag, st.target_id, st.required_count);
    }
    return nullptr;
}

/* Hands d in: true when it was, false when refused (told, logged). */
bool turn_in(GameServer *s, Session *se, Character *ch, const QuestDef *d) {
    /* the items asked for leave the bag in the same change of the
     * character as the rewards enter it: one account text holds both, so
     * no crash between two writes finds them in the bag and paid for */
    Character paid = *ch;
    int missing = 0;
    if (const QuestStage *st = take_asked(d, &paid.inv, &missing)) {
        n_log(LOG_NOTICE, "server: '%s': turn-in of '%s' refused: %d of %s missing", se->account.c_str(), d->quest_id,
              missing, st->target_id);
        /* the stand-in speaks English: a line that is no locale key is shown as it stands */
        const std::string line = std::string(d->display_name[0] ? d->display_name : d->quest_id) + ": " +
                                 st->description + " (" + std::to_string(missing) + " missing)";
        social_system_line(se, line.c_str());
        return false;
    }
    /* a reward the bag cannot take lies at the player's feet; where the
     * ground is full past the grants' limit the quest waits, complete,
     * until there is room: refused, never lost */
    std::vector<ItemGrant> grants = {{ITEM_MONEY, INVENTORY_MONEY_ID, d->gold_reward}};
    for (int i = 0; i < d->item_reward_count; i++)
        if (reward_type(d->item_rewards[i]) != ITEM_NONE)
            grants.push_back({reward_type(d->item_rewards[i]), d->item_rewards[i].item_id, d->item_rewards[i].count});
    if (!items_grants_fit(s, &paid, se->map_id, grants)) {
        journal_refused(se, MSG_QUEST_TURNIN, "server.item.ground_full");
        return false;
    }
    if (!quest_turn_in(&ch->quests, d->quest_id)) return false;
    ch->inv = paid.inv;
    NETW_MSG *m = nullptr;
    if (create_msg(&m)) {
        add_int_to_msg(m, MSG_QUEST_TURNIN_ACK);
        add_strdup_to_msg(m, d->quest_id);
        add_int_to_msg(m, d->xp_reward);
        add_int_to_msg(m, d->gold_reward);
        add_int_to_msg(m, d->item_reward_count);
        for (int i = 0; i < d->item_reward_count; i++) {
            add_strdup_to_msg(m, d->item_rewards[i].item_id);
            add_int_to_msg(m, d->item_rewards[i].count);
        }
        server_send_msg(se, &m);
    }
    /* what the bag has no room for lies at the player's feet, for that
     * player, once the account's text that holds the turn-in is written:
     * a turn-in never loses what it promised, nor pays it twice, whatever
     * a crash leaves */
    int fell = d->gold_reward > 0 ? items_grant(s, ch, ITEM_MONEY, INVENTORY_MONEY_ID, d->gold_reward, se->map_id,
                                                se->st.wx, se->st.wy, se->st.wz, false, se->account)
                                  : 0;
    for (int i = 0; i < d->item_reward_count; i++) {
        const QuestItemReward &r = d->item_rewards[i];
        const ItemType type = reward_type(r);
        if (type == ITEM_NONE) {
            n_log(LOG_WARNING, "server: reward '%s' of '%s' is no item", r.item_id, d->quest_id);
            continue;
        }
        const int rest =
            items_grant(s, ch, type, r.item_id, r.count, se->map_id, se->st.wx, se->st.wy, se->st.wz, false, se->account);
        if (rest > 0)
            n_log(LOG_NOTICE, "server: '%s': no room for %d of reward %s x%d of '%s': laid at its feet",
                  se->account.c_str(), rest, r.item_id, r.count, d->quest_id);
        fell += rest;
    }
    n_log(LOG_INFO, "server: '%s' turns in '%s' (%d xp, %d gold)", se->account.c_str(), d->quest_id, d->xp_reward,
          d->gold_reward);
    send_log(se, ch);
    grant_xp(s, se, ch, d->xp_reward);
    character_send_inventory(se, ch);
    if (fell > 0) character_send_ground_all(s, se->map_id);
    return true;
}

/* The first stage that speaking to npc_id completes (a talk-to or report
 * stage naming it, or with dialog_id a dialog stage naming the NPC or its
 * dialog): advanced, 134 or 135. */
bool advance_talk(Session *se, Character *ch, const char *npc_id, const char *dialog_id = nullptr) {
    for (int i = 0; i < ch->quests.active_count; i++) {
        const QuestStage *st = stage_now(ch->quests.active[i]);
        if (!st) continue;
        const bool spoken = (st->type == STAGE_TALK_TO || st->type == STAGE_REPORT) && !dialog_id &&
                            std::strcmp(st->target_id, npc_id) == 0;
        const bool heard = st->type == STAGE_DIALOG && dialog_id &&
                           (std::strcmp(st->target_id, npc_id) == 0 ||
                            (dialog_id[0] && std::strcmp(st->target_id, dialog_id) == 0));
        if (!spoken && !heard) continue;
        const std::string id = ch->quests.active[i].quest_id;
        quest_update_objective(&ch->quests, id.c_str(), 1);
        if (!quest_advance_stage(&ch->quests, id.c_str())) continue;
        tell_changes(se, ch, {id}, true);
        n_log(LOG_INFO, "server: '%s' advances '%s' at '%s'", se->account.c_str(), id.c_str(), npc_id);
        return true;
    }
    return false;
}

/* The dialog of the NPC (its definition's), "" for none. */
const char *dialog_id_of(const Npc &npc) {
    const NpcDef *def = npc.def ? npc.def : npc_def_get(npc.def_id.c_str());
    return def ? def->dialog_id : "";
}

/* True when a dialog stage of ch's log waits for npc's dialog. */
bool dialog_waits(const Character *ch, const Npc &npc) {
    const char *dialog = dialog_id_of(npc);
    for (int i = 0; i < ch->quests.active_count; i++) {
        const QuestStage *st = stage_now(ch->quests.active[i]);
        if (st && st->type == STAGE_DIALOG && dialog[0] &&
            (st->target_id == npc.def_id || std::strcmp(st->target_id, dialog) == 0))
            return true;
    }
    return false;
}

/* Why a stage cannot be played here, or NULL when it can. */
const char *unplayable(const QuestStage &st) {
    if (st.type == STAGE_ESCORT) return "an escort stage, which this server does not play";
    if (st.type != STAGE_DIALOG) return nullptr;
    const NpcDef *npc = npc_def_get(st.target_id);
    if ((npc && npc->dialog_id[0] && dialog_def_get(npc->dialog_id)) || dialog_def_get(st.target_id)) return nullptr;
    return "a dialog stage whose target is no NPC with a dialog, nor a dialog";
}

/* Hands in the first complete quest whose turn-in NPC is npc_id that can
 * be: one refused (its items short, the ground full) is told and the next
 * is tried, so a quest lacking its items never holds back another one
 * that is ready. True when a complete quest was there, handed in or
 * refused (the talk was about it). */
bool turn_in_at(GameServer *s, Session *se, Character *ch, const char *npc_id) {
    /* the ids first: a turn-in takes its quest out of the active list */
    std::vector<const QuestDef *> ready;
    for (int i = 0; i < ch->quests.active_count; i++) {
        const PlayerQuestEntry &e = ch->quests.active[i];
        const QuestDef *d = quest_def_get(e.quest_id);
        if (!d || e.state != QUEST_COMPLETE) continue;
        const char *turnin = d->turnin_npc[0] ? d->turnin_npc : d->giver_npc;
        if (std::strcmp(turnin, npc_id) == 0) ready.push_back(d);
    }
    for (const QuestDef *d : ready)
        if (turn_in(s, se, ch, d)) break;
    return !ready.empty();
}

/* The first quest npc_id gives that this character may take now. */
const QuestDef *offerable(const Character *ch, const char *npc_id) {
    const int n = quest_defs_count();
    for (int i = 0; i < n; i++) {
        const QuestDef *d = quest_def_get_by_index(i);
        if (!d || std::strcmp(d->giver_npc, npc_id) != 0 || g_refused_quests.count(d->quest_id)) continue;
        if (!quest_can_accept(&ch->quests, d->quest_id)) continue;
        if (d->level_min > 0 && ch->level < d->level_min) continue;
        return d;
    }
    return nullptr;
}

/* Whether d is a quest of the NPC the tutorial's last step sends to. */
bool gives_tutorial_quest(const QuestDef *d) { return d && std::strcmp(d->giver_npc, TUTORIAL_QUEST_GIVER) == 0; }

/* Whether the log holds one of those quests, taken or turned in. */
bool holds_tutorial_quest(const PlayerQuestLog *log) {
    for (int i = 0; i < log->active_count; i++)
        if (gives_tutorial_quest(quest_def_get(log->active[i].quest_id))) return true;
    for (int i = 0; i < log->completed_count; i++)
        if (gives_tutorial_quest(quest_def_get(log->completed[i]))) return true;
    return false;
}

/* 133 [id]: only the quest this session was offered, still acceptable,
 * its giver still in reach. */
void accept(GameServer *s, Session *se, Character *ch, NETW_MSG *m) {
    const std::string id = server_take_str(m);
    SessionJournal &j = se->journal;
    const QuestDef *d = quest_def_get(id.c_str());
    const char *key = nullptr;
    if (id.empty() || id != j.offered_quest || !d) key = "server.quest.not_offered";
    else if (!quest_can_accept(&ch->quests, id.c_str())) key = "server.quest.cannot_accept";
    else if (!journal_npc_in_reach(s, se, j.offered_quest_npc)) key = "server.quest.giver_too_far";
    if (key || !quest_accept(&ch->quests, id.c_str())) {
        journal_refused(se, MSG_QUEST_ACCEPT, key ? key : "server.quest.cannot_accept");
        return;
    }
    j.offered_quest.clear();
    j.offered_quest_npc = -1;
    n_log(LOG_INFO, "server: '%s' takes quest '%s'", se->account.c_str(), id.c_str());
    /* what the bag holds already counts, so the log never shows 0 of what
     * is in it; a first stage that is a place is checked where the player
     * stands at the next tick */
    std::vector<std::string> counted;
    count_bag(ch, &counted);
    j.reach_x = j.reach_y = -1;
    send_log(se, ch);
    if (gives_tutorial_quest(d)) server_tutorial_did(s, se, TUTORIAL_DID_ACCEPT_QUEST);
}

/* 138 [id]: a quest in the log leaves it. */
void abandon(Session *se, Character *ch, NETW_MSG *m) {
    const std::string id = server_take_str(m);
    if (id.empty() || !quest_abandon(&ch->quests, id.c_str())) {
        journal_refused(se, MSG_QUEST_ABANDON_REQ, "server.quest.not_in_log");
        return;
    }
    n_log(LOG_INFO, "server: '%s' abandons quest '%s'", se->account.c_str(), id.c_str());
    send_log(se, ch);
}

} // namespace

void journal_to_json(cJSON *o, const Character *ch) {
    if (!o || !ch) return;
    cJSON *q = cJSON_AddObjectToObject(o, "quests");
    cJSON *active = q ? cJSON_AddArrayToObject(q, "active") : nullptr;
    for (int i = 0; active && i < ch->quests.active_count; i++) {
        const PlayerQuestEntry &e = ch->quests.active[i];
        cJSON *it = cJSON_CreateObject();
        cJSON_AddStringToObject(it, "id", e.quest_id);
        cJSON_AddNumberToObject(it, "state", e.state);
        cJSON_AddStringToObject(it, "stage", e.current_stage);
        cJSON_AddNumberToObject(it, "progress", e.stage_progress);
        cJSON_AddItemToArray(active, it);
    }
    cJSON *done = q ? cJSON_AddArrayToObject(q, "completed") : nullptr;
    for (int i = 0; done && i < ch->quests.completed_count; i++)
        cJSON_AddItemToArray(done, cJSON_CreateString(ch->quests.completed[i]));
    cJSON *skills = cJSON_AddArrayToObject(o, "skills");
    for (int i = 0; skills && i < ch->skills.count; i++)
        cJSON_AddItemToArray(skills, cJSON_CreateString(ch->skills.skill_ids[i]));
}

int journal_from_json(const cJSON *obj, Character *ch) {
    if (!ch) return FALSE;
    quest_log_init(&ch->quests);
    skillbook_init(&ch->skills);
    const cJSON *q = cJSON_GetObjectItemCaseSensitive(obj, "quests");
    if (q) {
        const cJSON *active = cJSON_GetObjectItemCaseSensitive(q, "active");
        const cJSON *done = cJSON_GetObjectItemCaseSensitive(q, "completed");
        if (!cJSON_IsObject(q) || !cJSON_IsArray(active) || !cJSON_IsArray(done) ||
            cJSON_GetArraySize(active) > QUEST_LOG_ACTIVE_MAX || cJSON_GetArraySize(done) > QUEST_LOG_COMPLETED_MAX)
            return FALSE;
        for (const cJSON *it = active->child; it; it = it->next) {
            const cJSON *id = cJSON_GetObjectItemCaseSensitive(it, "id");
            const cJSON *state = cJSON_GetObjectItemCaseSensitive(it, "state");
            const cJSON *stage = cJSON_GetObjectItemCaseSensitive(it, "stage");
            const cJSON *progress = cJSON_GetObjectItemCaseSensitive(it, "progress");
            if (!id_ok(id) || !cJSON_IsNumber(state) || !(state->valuedouble >= (double)QUEST_ACTIVE) ||
                !(state->valuedouble <= (double)QUEST_COMPLETE) || !cJSON_IsString(stage) ||
                std::strlen(stage->valuestring) > kIdMax || !cJSON_IsNumber(progress) ||
                !(progress->valuedouble >= 0 && progress->valuedouble <= 1e9))
                return FALSE;
            PlayerQuestEntry &e = ch->quests.active[ch->quests.active_count++];
            std::snprintf(e.quest_id, sizeof(e.quest_id), "%s", id->valuestring);
            e.state = (QuestState)(int)state->valuedouble;
            std::snprintf(e.current_stage, sizeof(e.current_stage), "%s", stage->valuestring);
            e.stage_progress = (int)progress->valuedouble;
        }
        for (const cJSON *it = done->child; it; it = it->next) {
            if (!id_ok(it)) return FALSE;
            std::snprintf(ch->quests.completed[ch->quests.completed_count++], sizeof(ch->quests.completed[0]), "%s",
                          it->valuestring);
        }
    }
    const cJSON *skills = cJSON_GetObjectItemCaseSensitive(obj, "skills");
    if (skills) {
        if (!cJSON_IsArray(skills) || cJSON_GetArraySize(skills) > SKILLBOOK_MAX) return FALSE;
        for (const cJSON *it = skills->child; it; it = it->next) {
            if (!id_ok(it)) return FALSE;
            skillbook_add(&ch->skills, it->valuestring);
        }
    }
    return TRUE;
}

void journal_new_character(Character *ch) {
    if (!ch) return;
    quest_log_init(&ch->quests);
    skillbook_init(&ch->skills);
    skillbook_add(&ch->skills, JOURNAL_STARTER_SKILL);
}

void journal_enter_world(GameServer *s, Session *se) {
    Character *ch = character_of(s, se);
    if (!ch) return;
    se->journal = SessionJournal{};
    /* the bag may have changed since the log was last told (a trade, a
     * moderator's edit): counted before the log goes out */
    std::vector<std::string> counted;
    count_bag(ch, &counted);
    send_log(se, ch);
    journal_send_skills(se, ch);
    /* the Elder's quest taken ends the tutorial; one taken before that
     * rule (or turned in before its step came) ends it now */
    if (holds_tutorial_quest(&ch->quests)) server_tutorial_did(s, se, TUTORIAL_DID_ACCEPT_QUEST);
}

void journal_tick(GameServer *s) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing) continue;
        SessionJournal &j = se->journal;
        Character *ch = j.collecting ? character_of(s, se) : nullptr;
        if (ch) {
            /* the bag follows whatever moved it: a pick-up, a trade, a sale,
             * crafting, a drop; counted once a tick rather than at each */
            std::vector<std::string> ids;
            const bool moved = count_bag(ch, &ids);
            if (!ids.empty()) tell_changes(se, ch, ids, moved);
        }
        const int tx = (int)std::floor(se->st.wx), ty = (int)std::floor(se->st.wy);
        if (tx == j.reach_x && ty == j.reach_y && se->map_id == j.reach_map) continue;
        j.reach_map = se->map_id;
        j.reach_x = tx;
        j.reach_y = ty;
        ch = character_of(s, se);
        if (!ch) continue;
        const std::vector<QuestReached> done = quest_targets_reach(&ch->quests, se->map_id, tx, ty);
        std::vector<std::string> ids;
        for (const QuestReached &r : done) note(&ids, r.quest_id.c_str());
        if (!ids.empty()) tell_changes(se, ch, ids, true);
    }
}

void journal_send_targets(Session *se, const Character *ch) {
    NETW_MSG *m = quest_targets_msg(ch ? &ch->quests : nullptr);
    if (!m) {
        n_log(LOG_ERR, "server: '%s': the quest targets could not be built", se->account.c_str());
        return;
    }
    server_send_msg(se, &m);
}

const Npc *journal_npc_in_reach(GameServer *s, Session *se, int eid) {
    if (eid < 0) return nullptr;
    for (const Npc &n : s->npcs) {
        if (n.eid != eid) continue;
        const float dx = n.x - se->st.wx, dy = n.y - se->st.wy;
        const bool near = n.map_id == se->map_id && dx * dx + dy * dy <= SOCIAL_TALK_RANGE * SOCIAL_TALK_RANGE;
        return near ? &n : nullptr;
    }
    return nullptr;
}

void journal_refused(Session *se, int type, const char *key) {
    n_log(LOG_NOTICE, "server: '%s': request %d refused: %s", se->account.c_str(), type, key);
    social_system_line(se, key);
}

int journal_npc_interact(GameServer *s, Session *se, int eid) {
    Character *ch = character_of(s, se);
    const Npc *npc = se->in_world ? journal_npc_in_reach(s, se, eid) : nullptr;
    if (!ch || !npc || npc->entity_type != 2) return JOURNAL_TALK_NONE;
    const char *npc_id = npc->def_id.c_str();
    if (turn_in_at(s, se, ch, npc_id)) return JOURNAL_TALK_QUEST;
    if (advance_talk(se, ch, npc_id)) {
        /* a report that completes the quest at the one who takes it in
         * hands it in on the same word: no second talk for the reward */
        if (turn_in_at(s, se, ch, npc_id)) return JOURNAL_TALK_QUEST;
        /* the one sought out still speaks: the talk is what the stage asked for */
        return JOURNAL_TALK_STAGE;
    }
    if (dialog_waits(ch, *npc)) return JOURNAL_TALK_DIALOG;
    if (const QuestDef *d = offerable(ch, npc_id)) {
        se->journal.offered_quest = d->quest_id;
        se->journal.offered_quest_npc = npc->eid;
        server_send_simple(se, {MSG_QUEST_OFFER, d->xp_reward, d->gold_reward}, {d->quest_id});
        n_log(LOG_INFO, "server: '%s' is offered '%s' by '%s'", se->account.c_str(), d->quest_id, npc_id);
        return JOURNAL_TALK_QUEST;
    }
    return journal_offer_skill(s, se, *npc) ? JOURNAL_TALK_SKILL : JOURNAL_TALK_NONE;
}

void journal_dialog_done(GameServer *s, Session *se, const char *npc_id, const char *dialog_id) {
    Character *ch = character_of(s, se);
    if (!ch || !npc_id || !dialog_id || !advance_talk(se, ch, npc_id, dialog_id)) return;
    /* done at the one who takes the quest in: handed in on the same word */
    turn_in_at(s, se, ch, npc_id);
}

void journal_npc_killed(GameServer *s, const std::vector<Session *> &sharers, const char *def_id) {
    if (!def_id) return;
    /* the party shares the hunt as it shares the kill's experience: the
     * same members count it */
    for (Session *o : sharers)
        if (o && o->in_world && !o->closing) count_kill(s, o, def_id);
}

int journal_defs_check(void) {
    g_refused_quests.clear();
    const int n = quest_defs_count();
    for (int i = 0; i < n; i++) {
        const QuestDef *d = quest_def_get_by_index(i);
        for (int k = 0; d && k < d->stage_count && k < QUEST_STAGES_MAX; k++) {
            const char *why = unplayable(d->stages[k]);
            if (!why) continue;
            n_log(LOG_WARNING, "server: quest '%s' is refused: its stage '%s' is %s", d->quest_id,
                  d->stages[k].stage_id, why);
            g_refused_quests.insert(d->quest_id);
            break;
        }
    }
    return (int)g_refused_quests.size();
}

int journal_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    if (type != MSG_QUEST_ACCEPT && type != MSG_QUEST_ABANDON_REQ && type != MSG_SKILL_LEARN_REQUEST) return 0;
    Character *ch = character_of(s, se);
    if (!se->in_world || !ch) {
        n_log(LOG_ERR, "server: %s: request %d outside the world ignored", se->peer.c_str(), type);
        return 1;
    }
    if (type == MSG_QUEST_ACCEPT) accept(s, se, ch, msg);
    else if (type == MSG_QUEST_ABANDON_REQ) abandon(se, ch, msg);
    else journal_learn(s, se, msg);
    return 1;
}
