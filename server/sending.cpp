/* What the server sends: a message serialised and queued on a session's
 * connection, and what other sessions see of a player (its move and full
 * state records, its spawn, its pools, the path it walks), to one session or
 * to every player on its map. Tick thread only. */
#include <cmath>
#include <vector>

#include "entity_wire.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

namespace {

/* Serialises msg (deleted here) and queues it on the session. */
void send_msg(Session *se, NETW_MSG **msg) {
    N_STR *wire = make_str_from_msg(*msg);
    delete_msg(msg);
    if (!wire) {
        n_log(LOG_ERR, "server: cannot serialise a message for %s", se->peer.c_str());
        return;
    }
    queue_wire(se, wire);
}

/* A message of integers and strings, sent at once. */
void send_simple(Session *se, std::initializer_list<int> ints, std::initializer_list<const char *> strs = {},
                 std::initializer_list<double> dbls = {}) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    for (int i : ints) add_int_to_msg(m, i);
    for (double d : dbls) add_nb_to_msg(m, d);
    for (const char *s : strs) add_strdup_to_msg(m, s);
    send_msg(se, &m);
}

uint32_t server_ms(const GameServer *s) { return (uint32_t)(server_now(s) * 1000.0); }

void pack_record(GameServer *s, const Session *p, uint8_t *rec) {
    float vx = p->walking ? p->st.vx : 0.0f, vy = p->walking ? p->st.vy : 0.0f;
    const int anim = p->attack_anim ? 2 : p->walking ? 1 : 0;
    entity_wire_pack(rec, p->st.wx, p->st.wy, p->st.wz, vx, vy, 0.0f, p->facing, anim, 0, server_ms(s));
}

void send_spawn(Session *to, const Session *p) {
    if (moderation_hidden_from(p, to)) return;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_ENTITY_SPAWN);
    add_int_to_msg(m, p->eid);
    add_int_to_msg(m, p->facing);
    add_int_to_msg(m, p->walking ? 1 : 0);
    add_int_to_msg(m, 0); /* entity type: player */
    add_nb_to_msg(m, p->st.wx);
    add_nb_to_msg(m, p->st.wy);
    add_nb_to_msg(m, p->walking ? p->st.vx : 0.0);
    add_nb_to_msg(m, p->walking ? p->st.vy : 0.0);
    add_nb_to_msg(m, p->st.wz);
    add_nb_to_msg(m, 0.0);
    add_strdup_to_msg(m, "");                 /* sprite path: the client builds it from the type */
    add_strdup_to_msg(m, "");                 /* NPC id */
    add_strdup_to_msg(m, p->player_type.c_str());
    add_strdup_to_msg(m, p->account.c_str()); /* display name */
    /* the emitter block last: its def ids follow the four strings above */
    entity_emitters_write_spawn(m, nullptr, 0);
    send_msg(to, &m);
    /* a moderator coming into view while invisible: its flags follow its spawn */
    if (p->mod.invisible_players) send_simple(to, {MSG_ADMIN_FLAGS, p->eid, 1});
}

/* An entity's pools and whether it is dead, to one session; sent right
 * after its spawn, so the client shows bars from the first frame. */
void send_combat_state(Session *to, int eid, const CombatStats &cs) {
    send_simple(to, {MSG_ENTITY_COMBAT_STATE, eid, cs.hp, cs.hp_max, cs.mana, cs.mana_max, cs.is_dead ? 1 : 0,
                     cs.stamina, cs.stamina_max});
}

/* A walked path as a path message: its start (the first tile's centre,
 * or where a player given a new goal stood in it, in 1/256 tile), then
 * signed-byte steps between tiles. NPC legs and a player's click-to-move
 * route travel alike. */
void send_path(Session *to, int eid, int path_id, uint32_t start_ms, float speed, const std::vector<PathNode> &leg,
               float x0, float y0) {
    if (leg.size() < 2) return;
    int count = (int)leg.size() - 1;
    std::vector<int8_t> steps;
    for (size_t i = 1; i < leg.size(); i++) {
        steps.push_back((int8_t)(leg[i].tx - leg[i - 1].tx));
        steps.push_back((int8_t)(leg[i].ty - leg[i - 1].ty));
    }
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_NPC_PATH);
    add_int_to_msg(m, eid);
    add_int_to_msg(m, path_id);
    add_int_to_msg(m, (int)start_ms);
    add_int_to_msg(m, (int)std::lround(speed * 256.0f));
    add_int_to_msg(m, (int)std::lround(x0 * 256.0));
    add_int_to_msg(m, (int)std::lround(y0 * 256.0));
    add_int_to_msg(m, count);
    add_bytes_to_msg(m, steps.data(), steps.size());
    send_msg(to, &m);
}

} // namespace

namespace {

/* What a waiting answer costs beside its bytes: its string and list node. */
const size_t kAnswerOverhead = 64;
/* Answers waiting in all sessions together; past it, a session with more
 * than kAnswerHeavy of its own waiting is ended at its next answer, so many
 * peers that read slowly cannot take together what one may not. */
const size_t kAnswersTotal = 128u << 20;
const size_t kAnswerHeavy = 64u << 10;

/* The answers the reactor has taken off the session's queue since the last
 * look leave the count: the queue is first in, first out, and only the
 * tick adds to it, so the sizes still listed are those of the ones still
 * there. */
void answers_settle(Session *se) {
    size_t to_send = 0, to_read = 0;
    if (!netw_get_queue_status(se->netw, &to_send, &to_read)) return;
    while (se->answer_sizes.size() > to_send) {
        se->answer_bytes -= se->answer_sizes.front();
        if (se->answer_total) *se->answer_total -= se->answer_sizes.front();
        se->answer_sizes.pop_front();
    }
}

} // namespace

/* Queues a serialised message (taken over) on the session's connection; a
 * session without one (an offline server's) drops it. A peer that leaves
 * more than its bound of answers unread, or a large share while all
 * sessions together hold too much, is ended: from then on its answers are
 * dropped, so peers that do not read cannot take the memory. */
void queue_wire(Session *se, N_STR *wire) {
    if (!se->netw || se->answers_over) {
        free_nstr(&wire);
        return;
    }
    /* the manifest keeps its place right behind the hello's answer */
    queue_manifest_due(se);
    answers_settle(se);
    const size_t cost = wire->written + kAnswerOverhead;
    /* one answer larger than the bound (the manifest) may go when none waits */
    const bool over_own = se->answer_bound && se->answer_bytes > 0 && se->answer_bytes + cost > se->answer_bound;
    const bool over_all = se->answer_total && *se->answer_total + cost > kAnswersTotal && se->answer_bytes > kAnswerHeavy;
    if (over_own || over_all) {
        se->answers_over = true;
        n_log(LOG_NOTICE, "server: %s%s%s leaves %zu bytes of answers unread%s; connection ended", se->peer.c_str(),
              se->account.empty() ? "" : ", account ", se->account.c_str(), se->answer_bytes,
              over_own ? "" : " while all sessions hold too many");
        server_close_session(se, "answers not read");
        free_nstr(&wire);
        return;
    }
    if (!netw_add_msg(se->netw, wire)) {
        free_nstr(&wire);
        return;
    }
    se->answer_sizes.push_back(cost);
    se->answer_bytes += cost;
    if (se->answer_total) *se->answer_total += cost;
}

void queue_manifest_due(Session *se) {
    const N_STR *manifest = se->manifest_due;
    if (!manifest || se->closing) return;
    se->manifest_due = nullptr;
    N_STR *copy = nstrdup(const_cast<N_STR *>(manifest));
    if (copy) queue_wire(se, copy);
}

void answers_forget(Session *se) {
    if (se->answer_total) *se->answer_total -= se->answer_bytes;
    se->answer_bytes = 0;
    se->answer_sizes.clear();
}

/* 49 or 53 for player p, to one session. seq is the record's number. */
void send_record(GameServer *s, Session *to, const Session *p, int type, uint32_t seq) {
    if (moderation_hidden_from(p, to)) return;
    uint8_t rec[ENTITY_WIRE_SIZE];
    pack_record(s, p, rec);
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, type);
    add_int_to_msg(m, p->eid);
    add_int_to_msg(m, (int)seq);
    add_bytes_to_msg(m, rec, sizeof(rec));
    send_msg(to, &m);
}

void send_player_path(GameServer *s, Session *to, const Session *p) {
    if (moderation_hidden_from(p, to)) return;
    send_path(to, p->eid, p->route_path_id, p->route_start_ms, server_walk_speed(s, p), p->route, p->route_x0,
              p->route_y0);
}

void server_send_msg(Session *se, NETW_MSG **msg) { send_msg(se, msg); }
void server_send_simple(Session *se, std::initializer_list<int> ints, std::initializer_list<const char *> strs,
                        std::initializer_list<double> dbls) {
    send_simple(se, ints, strs, dbls);
}
void server_send_combat_state(Session *to, int eid, const CombatStats &cs) { send_combat_state(to, eid, cs); }
uint32_t server_ms_now(const GameServer *s) { return server_ms(s); }
void server_send_record_all(GameServer *s, Session *p, int type) {
    p->seq++;
    server_for_map(s, p->map_id, [&](Session *o) { send_record(s, o, p, type, p->seq); });
    p->sent_x = p->st.wx;
    p->sent_y = p->st.wy;
}
void server_send_path(Session *to, int eid, int path_id, uint32_t start_ms, float speed,
                      const std::vector<PathNode> &leg) {
    if (leg.empty()) return;
    send_path(to, eid, path_id, start_ms, speed, leg, leg[0].tx + 0.5f, leg[0].ty + 0.5f);
}
void server_send_spawn(Session *to, const Session *p) { send_spawn(to, p); }
