/* NPC dialogs on the stand-in server: talking (128) to an NPC with a dialog
 * within 3 tiles shows its start node (129: the texts as locale keys, the
 * responses the player's state lets through); walking there first (150)
 * talks once the walk ends; a reply (130) with a keyword of the shown node
 * shows the next one, "END" or a node without text ends the dialog (129
 * with an empty text); an unknown keyword changes nothing. */
#include <cmath>
#include <cstring>
#include <string>

#include "chat_rules.h"
#include "dialog_def.h"
#include "npc_def.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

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

/* 129 with node (its text not empty), or the end when it has none. */
void show_node(GameServer *s, Session *se, const Npc &npc, const DialogDef *def, const DialogNode *node) {
    if (!node || !node->text[0]) {
        end_dialog(se, npc.eid, npc.name);
        return;
    }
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
    /* a quest or a trainer's offer speaks before the dialog */
    if (journal_npc_interact(s, se, eid)) return;
    const Npc *npc = npc_by_eid(s, eid);
    if (npc && se->in_world && shops_answer_talk(s, se, *npc)) return;
    const DialogDef *def = npc ? dialog_of(*npc) : nullptr;
    if (!se->in_world || !npc || !def) {
        n_log(LOG_NOTICE, "server: '%s': talk to entity %d refused (no dialog)", se->account.c_str(), eid);
        /* a figure that answers nothing still says so, or the key seems
         * dead; the line names it (its sender), as several may stand near */
        if (se->in_world && npc)
            server_send_simple(se, {MSG_CHAT_RECV, CHAT_SYSTEM, -1}, {npc->name.c_str(), "server.npc.nothing_to_say", ""});
        return;
    }
    if (!in_reach(se, *npc)) {
        n_log(LOG_NOTICE, "server: '%s': talk to '%s' refused (too far)", se->account.c_str(), npc->name.c_str());
        social_system_line(se, "server.npc.too_far");
        return;
    }
    show_node(s, se, *npc, def, dialog_get_start_node(def));
}

/* 150 [npc]: a walk to the NPC's tile, the talk when it ends. */
void walk_to_talk(GameServer *s, Session *se, int eid) {
    const Npc *npc = npc_by_eid(s, eid);
    if (!se->in_world || !npc || npc->map_id != se->map_id) {
        n_log(LOG_NOTICE, "server: '%s': walk to talk to entity %d refused", se->account.c_str(), eid);
        return;
    }
    if (in_reach(se, *npc)) {
        talk(s, se, eid);
        return;
    }
    NETW_MSG *goal = nullptr;
    if (!create_msg(&goal)) return;
    add_int_to_msg(goal, (int)std::floor(npc->x));
    add_int_to_msg(goal, (int)std::floor(npc->y));
    server_move_to(s, se, goal);
    delete_msg(&goal);
    se->social.talk_after_walk = se->routing ? eid : -1;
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
        if (!r.goto_node[0] || std::strcmp(r.goto_node, "END") == 0) end_dialog(se, npc->eid, npc->name);
        else show_node(s, se, *npc, def, dialog_get_node(def, r.goto_node));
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

void social_dialog_tick(GameServer *s, double) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (se->social.talk_after_walk < 0 || se->routing || se->closing) continue;
        const int eid = se->social.talk_after_walk;
        se->social.talk_after_walk = -1;
        if (se->in_world) talk(s, se, eid);
    }
}

int social_defs_load(const char *assets) {
    const std::string dir = std::string(assets ? assets : "assets") + "/dialogs";
    const int n = dialog_defs_load(dir.c_str());
    n_log(LOG_INFO, "server: %d dialog(s) loaded", n);
    return n;
}

void social_defs_clear(void) { dialog_defs_clear(); }
