/* Talking to NPCs on the stand-in server. A talk (128) is answered only
 * within 3 tiles ("too far" before anything else): the quests' answer
 * first (a turn-in, a stage, an offer), and a merchant's or trainer's shop
 * opens beside it, never hidden by it; else the dialog's start node (129:
 * the texts as locale keys, the responses the player's state lets
 * through). A walk to talk (150) heads for the NPC, which waits for the
 * walker (or is followed when it moves on), and talks once in reach. A
 * reply (130) with a keyword of the shown node shows the next one; a
 * response leading nowhere or a node without text ends the dialog as
 * talked through (129 with an empty text), "END" (the player closing it)
 * ends it unheard; an unknown keyword changes nothing. An NPC stands still
 * on its round while a player talks with it: an offer, a dialog or a shop
 * open, the player within dealing reach. */
#include <cmath>
#include <cstring>
#include <string>

#include "chat_rules.h"
#include "dialog_def.h"
#include "npc_def.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* How long a talk holds its NPC at most (each answer, each node shown,
 * renews it), and how long a walk to talk may take before it gives up. */
constexpr double kTalkHoldSeconds = 60.0;
constexpr double kTalkWalkSeconds = 30.0;

const Npc *npc_by_eid(GameServer *s, int eid) {
    for (const Npc &n : s->npcs)
        if (n.eid == eid) return &n;
    return nullptr;
}

const DialogDef *dialog_of(const Npc &n) {
    const NpcDef *def = npc_def_get(n.def_id.c_str());
    return def && def->dialog_id[0] ? dialog_def_get(def->dialog_id) : nullptr;
}

bool in_reach(const Session *se, const Npc &n) {
    const float dx = n.x - se->st.wx, dy = n.y - se->st.wy;
    return se->map_id == n.map_id && dx * dx + dy * dy <= SOCIAL_TALK_RANGE * SOCIAL_TALK_RANGE;
}

/* What a response's condition is checked against. */
DialogPlayerState player_state(GameServer *s, Session *se) {
    const Character *ch = character_of(s, se);
    DialogPlayerState ps{};
    ps.inventory = ch ? &ch->inv : nullptr;
    ps.level = ch ? ch->level : 1;
    return ps;
}

void end_dialog(Session *se, int npc_eid, const std::string &name) {
    se->social.dialog_npc = -1;
    se->social.dialog_id.clear();
    se->social.dialog_node.clear();
    server_send_simple(se, {MSG_NPC_DIALOG, npc_eid, 0}, {name.c_str(), ""});
}

/* The session talks with npc from now on: it stands still while the
 * talk goes on (social_dialog_tick). */
void talking_with(GameServer *s, Session *se, const Npc &npc) {
    if (npc.entity_type != 2) return;
    const double now = server_now(s);
    se->journal.talk_npc = npc.eid;
    se->journal.talk_until = now + kTalkHoldSeconds;
    if (Npc *n = npc_find(s, npc.eid)) npc_hold(s, *n, now);
}

/* 129 with node (its text not empty), or the end when it has none. */
void show_node(GameServer *s, Session *se, const Npc &npc, const DialogDef *def, const DialogNode *node) {
    if (!node || !node->text[0]) {
        end_dialog(se, npc.eid, npc.name);
        return;
    }
    talking_with(s, se, npc);
    DialogPlayerState ps = player_state(s, se);
    int idx[MAX_RESPONSES_PER_NODE];
    const int n = dialog_filter_responses(node, &ps, idx, MAX_RESPONSES_PER_NODE);
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_NPC_DIALOG);
    add_int_to_msg(m, npc.eid);
    add_strdup_to_msg(m, npc.name.c_str());
    add_strdup_to_msg(m, node->text);
    add_int_to_msg(m, n);
    for (int i = 0; i < n; i++) {
        add_strdup_to_msg(m, node->responses[idx[i]].keyword);
        add_strdup_to_msg(m, node->responses[idx[i]].text);
    }
    server_send_msg(se, &m);
    se->social.dialog_npc = npc.eid;
    se->social.dialog_id = def->dialog_id;
    se->social.dialog_node = node->id;
}

void talk(GameServer *s, Session *se, int eid) {
    const Npc *npc = npc_by_eid(s, eid);
    if (!se->in_world || !npc) {
        n_log(LOG_NOTICE, "server: '%s': talk to entity %d refused (no such figure)", se->account.c_str(), eid);
        return;
    }
    /* out of reach is the one answer that holds for every figure: told
     * before anything it might have said, or the player reads a reason
     * that is not the one */
    if (!in_reach(se, *npc)) {
        n_log(LOG_NOTICE, "server: '%s': talk to '%s' refused (too far)", se->account.c_str(), npc->name.c_str());
        social_system_line(se, "server.npc.too_far");
        return;
    }
    const int answer = journal_npc_interact(s, se, eid);
    /* a shop opens beside a quest's answer, never in its place: a player
     * who declined the merchant's quest could otherwise never trade with
     * it again (the client shows the offer in front of the shop) */
    const bool shop = answer != JOURNAL_TALK_SKILL && shops_answer_talk(s, se, *npc);
    if (answer != JOURNAL_TALK_NONE || shop) talking_with(s, se, *npc);
    if (answer == JOURNAL_TALK_QUEST || answer == JOURNAL_TALK_SKILL) return;
    const DialogDef *def = dialog_of(*npc);
    if (def && (answer == JOURNAL_TALK_DIALOG || !shop)) {
        show_node(s, se, *npc, def, dialog_get_start_node(def));
        return;
    }
    if (shop || answer == JOURNAL_TALK_STAGE) return;
    n_log(LOG_NOTICE, "server: '%s': talk to '%s' refused (no dialog)", se->account.c_str(), npc->name.c_str());
    /* a figure that answers nothing still says so, or the key seems dead;
     * the line names it (its sender), as several may stand near */
    server_send_simple(se, {MSG_CHAT_RECV, CHAT_SYSTEM, -1}, {npc->name.c_str(), "server.npc.nothing_to_say", ""});
}

/* A route for the walk to talk to npc, towards its tile: false when none
 * could be planned (the walk's refusal told the player). */
bool head_for(GameServer *s, Session *se, const Npc &npc) {
    NETW_MSG *goal = nullptr;
    if (!create_msg(&goal)) return false;
    SessionJournal &j = se->journal;
    j.walk_tx = (int)std::floor(npc.x);
    j.walk_ty = (int)std::floor(npc.y);
    add_int_to_msg(goal, j.walk_tx);
    add_int_to_msg(goal, j.walk_ty);
    server_move_to(s, se, goal);
    delete_msg(&goal);
    j.walk_path = se->route_path_id;
    return se->routing;
}

/* 150 [npc]: a walk towards the NPC, the talk once in reach. */
void walk_to_talk(GameServer *s, Session *se, int eid) {
    const Npc *npc = npc_by_eid(s, eid);
    se->social.talk_after_walk = -1;
    if (!se->in_world || !npc || npc->map_id != se->map_id) {
        n_log(LOG_NOTICE, "server: '%s': walk to talk to entity %d refused", se->account.c_str(), eid);
        return;
    }
    if (in_reach(se, *npc)) {
        talk(s, se, eid);
        return;
    }
    /* a figure on its round waits for the one walking up to it: held
     * first, so the route heads for where it stops */
    const double now = server_now(s);
    Npc *n = npc_find(s, eid);
    if (n && n->entity_type == 2) npc_hold(s, *n, now);
    if (!head_for(s, se, *npc)) return;
    se->social.talk_after_walk = eid;
    se->journal.walk_until = now + kTalkWalkSeconds;
}

/* A walk to talk, each tick: the talk once the walker is in reach; the
 * walk follows its NPC when it moved on, and goes on when a route ended
 * short of it (a route reaches 128 tiles at most); it ends unspoken when
 * the player steered or walked elsewhere, the NPC went, or the walk took
 * too long. */
void follow_walk(GameServer *s, Session *se, double now) {
    const int eid = se->social.talk_after_walk;
    SessionJournal &j = se->journal;
    Npc *npc = npc_find(s, eid);
    /* another walk asked for, or the route stopped off its last tile (the
     * player steered by hand): the player went elsewhere */
    const bool cut = se->route_path_id != j.walk_path ||
                     (!se->routing && (se->route.empty() || (int)std::floor(se->st.wx) != se->route.back().tx ||
                                       (int)std::floor(se->st.wy) != se->route.back().ty));
    const bool gone = !npc || npc->dead || npc->map_id != se->map_id;
    if (gone || cut || now >= j.walk_until) {
        se->social.talk_after_walk = -1;
        n_log(LOG_NOTICE, "server: '%s': walk to talk to entity %d given up (%s)", se->account.c_str(), eid,
              gone ? "gone" : cut ? "walked elsewhere" : "too long");
        if (!gone && !cut) social_system_line(se, "server.npc.too_far");
        return;
    }
    if (in_reach(se, *npc)) {
        se->social.talk_after_walk = -1;
        if (se->routing) server_cancel_route(s, se, now);
        talk(s, se, eid);
        return;
    }
    if (npc->entity_type == 2) npc_hold(s, *npc, now);
    const bool moved = (int)std::floor(npc->x) != j.walk_tx || (int)std::floor(npc->y) != j.walk_ty;
    if ((!se->routing || moved) && !head_for(s, se, *npc)) se->social.talk_after_walk = -1;
}

/* An open talk holds its NPC still while the player stays within dealing
 * reach; it ends when the offer was taken, the dialog and the shop were
 * closed, or its time ran out. */
void keep_talking(GameServer *s, Session *se, double now) {
    SessionJournal &j = se->journal;
    Npc *npc = npc_find(s, j.talk_npc);
    const bool open = j.offered_quest_npc == j.talk_npc || se->social.dialog_npc == j.talk_npc ||
                      (se->shop.kind != SHOP_NONE && se->shop.npc == j.talk_npc);
    if (!npc || npc->dead || !open || now >= j.talk_until || !shop_within(se, *npc, SHOP_DEAL_RANGE)) {
        j.talk_npc = -1;
        return;
    }
    npc_hold(s, *npc, now);
}

/* 130 [keyword]: the next node of the shown one. */
void reply(GameServer *s, Session *se, NETW_MSG *m) {
    char *kw = nullptr;
    get_str_from_msg(m, &kw);
    const std::string keyword = kw ? kw : "";
    free(kw);
    SessionSocial &ss = se->social;
    const Npc *npc = ss.dialog_npc >= 0 ? npc_by_eid(s, ss.dialog_npc) : nullptr;
    const DialogDef *def = npc ? dialog_def_get(ss.dialog_id.c_str()) : nullptr;
    const DialogNode *node = def ? dialog_get_node(def, ss.dialog_node.c_str()) : nullptr;
    if (!node) {
        n_log(LOG_NOTICE, "server: '%s': dialog reply without a dialog ignored", se->account.c_str());
        return;
    }
    if (keyword == "END") {
        end_dialog(se, npc->eid, npc->name);
        return;
    }
    /* the player walked away while the dialog was open: it ends there */
    if (!in_reach(se, *npc)) {
        n_log(LOG_NOTICE, "server: '%s': dialog reply to '%s' refused (too far)", se->account.c_str(), npc->name.c_str());
        social_system_line(se, "server.npc.too_far");
        end_dialog(se, npc->eid, npc->name);
        return;
    }
    DialogPlayerState ps = player_state(s, se);
    int idx[MAX_RESPONSES_PER_NODE];
    const int n = dialog_filter_responses(node, &ps, idx, MAX_RESPONSES_PER_NODE);
    for (int i = 0; i < n; i++) {
        const DialogResponse &r = node->responses[idx[i]];
        if (keyword != r.keyword) continue;
        const bool last = !r.goto_node[0] || std::strcmp(r.goto_node, "END") == 0;
        const DialogNode *next = last ? nullptr : dialog_get_node(def, r.goto_node);
        if (next && next->text[0]) {
            show_node(s, se, *npc, def, next);
            return;
        }
        /* the tree's own end (a response leading nowhere, a node without
         * text): the dialog was heard to its last word; a response naming
         * no node of it only ends it */
        end_dialog(se, npc->eid, npc->name);
        if (last || next) journal_dialog_done(s, se, npc->def_id.c_str(), def->dialog_id);
        return;
    }
    n_log(LOG_NOTICE, "server: '%s': dialog keyword not offered by the node ignored", se->account.c_str());
}

} // namespace

int social_dialog_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_NPC_INTERACT: talk(s, se, server_take_int(msg)); return 1;
    case MSG_MOVE_TO_INTERACT: walk_to_talk(s, se, server_take_int(msg)); return 1;
    case MSG_NPC_DIALOG_REPLY: reply(s, se, msg); return 1;
    default: return 0;
    }
}

void social_dialog_tick(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing) continue;
        if (se->social.talk_after_walk >= 0) follow_walk(s, se, now);
        else if (se->journal.talk_npc >= 0) keep_talking(s, se, now);
    }
}

int social_defs_load(const char *assets) {
    const std::string dir = std::string(assets ? assets : "assets") + "/dialogs";
    const int n = dialog_defs_load(dir.c_str());
    n_log(LOG_INFO, "server: %d dialog(s) loaded", n);
    return n;
}

void social_defs_clear(void) { dialog_defs_clear(); }
