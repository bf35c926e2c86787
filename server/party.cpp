/* Parties on the stand-in server: invitations by chat line (valid 60 s),
 * told to the inviter as sent, joining (at most six), leaving, kicks,
 * leadership and the loot mode, each change sent whole to every member
 * (246); a member leaving or kicked is
 * told (245), and so is the last one left. The loot mode holds for what a
 * kill or a chest lays (a player's drop and a reward laid at a player's
 * feet are whoever finds them): free for all, the finder takes it; in
 * turn, it goes to the members near the finder one after the other, the
 * party told who took what; in need-or-greed mode a loot item picked up
 * near other members is rolled for: need over greed, the
 * highest roll of 1 to 100 wins, passing never does; the result goes to
 * every voter (250), a line naming the winner and the item to every
 * member, and the item to the winner (101), or back to the picker when all
 * passed or nobody rolled in time (said so, not as a win); a voter whose
 * time ran out is told, and so is a winner whose bag had no room. While
 * rolled for, a drop or a grant holds its place on the ground it left, and
 * what no bag takes goes back there as what it was; so does the item of a
 * roll the server's stop leaves undecided. */
#include <algorithm>
#include <cmath>
#include <utility>

#include "arrow_def.h"
#include "clothes_def.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

constexpr int kReasonLeft = 0, kReasonKicked = 1;
constexpr int kLootFree = 0, kLootInTurn = 1, kLootNeedOrGreed = 2;
constexpr int kVoteNeed = 1, kVoteGreed = 2, kVotePass = 3;

SocialParty *party_of(GameServer *s, const Session *se) {
    auto it = s->social.parties.find(se->social.party_id);
    return se->social.party_id && it != s->social.parties.end() ? &it->second : nullptr;
}

bool is_member(const SocialParty &p, uint64_t sid) {
    return std::find(p.members.begin(), p.members.end(), sid) != p.members.end();
}

/* The members of p in the world on map_id within SOCIAL_LOOT_RANGE of
 * (x, y), in joining order; living ones only when asked. */
std::vector<Session *> near_members(GameServer *s, const SocialParty &p, const std::string &map_id, float x, float y,
                                    bool living) {
    std::vector<Session *> out;
    for (uint64_t sid : p.members) {
        Session *o = social_by_sid(s, sid);
        if (!o || o->map_id != map_id || (living && o->cs.is_dead)) continue;
        const float dx = o->st.wx - x, dy = o->st.wy - y;
        if (dx * dx + dy * dy <= SOCIAL_LOOT_RANGE * SOCIAL_LOOT_RANGE) out.push_back(o);
    }
    return out;
}

/* A System line to every member of p. */
void tell_party(GameServer *s, const SocialParty &p, const std::string &line) {
    for (uint64_t sid : p.members)
        if (Session *o = social_by_sid(s, sid)) social_system_line(o, line.c_str());
}

/* 246 to every member: id, leader, mode, count, then each member's entity
 * (ints) and name (strings). */
void send_update(GameServer *s, const SocialParty &p) {
    for (uint64_t to : p.members) {
        Session *dst = social_by_sid(s, to);
        if (!dst) continue;
        NETW_MSG *m = nullptr;
        if (!create_msg(&m)) return;
        add_int_to_msg(m, MSG_PARTY_UPDATE);
        add_int_to_msg(m, p.id);
        add_int_to_msg(m, p.leader_eid);
        add_int_to_msg(m, p.loot_mode);
        add_int_to_msg(m, (int)p.members.size());
        for (uint64_t sid : p.members) {
            const Session *o = social_by_sid(s, sid);
            add_int_to_msg(m, o ? o->eid : -1);
            add_strdup_to_msg(m, o ? o->account.c_str() : "");
        }
        server_send_msg(dst, &m);
    }
}

/* Takes sid out of the party; tells it (245 reason), ends a party of one,
 * passes the lead on and sends the rest the new state. */
void remove_member(GameServer *s, SocialParty &p, uint64_t sid, int reason) {
    p.members.erase(std::remove(p.members.begin(), p.members.end(), sid), p.members.end());
    Session *gone = social_by_sid(s, sid);
    if (gone) {
        gone->social.party_id = 0;
        server_send_simple(gone, {MSG_PARTY_DISBAND, reason});
    }
    const int id = p.id;
    if (p.members.size() <= 1) {
        for (uint64_t last : p.members) {
            if (Session *o = social_by_sid(s, last)) {
                o->social.party_id = 0;
                server_send_simple(o, {MSG_PARTY_DISBAND, reason});
            }
        }
        s->social.parties.erase(id);
        n_log(LOG_INFO, "server: party %d ends", id);
        return;
    }
    /* by the party's record, not by the session's: one that is ending
     * (a logout, a kick, the pace's end) is no longer found by sid, and
     * its going must not move the lead unless it led */
    if (sid == p.leader) {
        const Session *next = social_by_sid(s, p.members.front());
        p.leader = p.members.front();
        p.leader_eid = next ? next->eid : -1;
    }
    send_update(s, p);
}

/* 241 [accepted, inviter]: only for the invitation this session holds. */
void handle_response(GameServer *s, Session *se, NETW_MSG *m) {
    const int accepted = server_take_int(m, 0), inviter_eid = server_take_int(m, 0);
    SessionSocial &ss = se->social;
    if (!ss.party_invite_from || ss.party_invite_eid != inviter_eid) {
        n_log(LOG_NOTICE, "server: '%s': party answer without that invitation ignored", se->account.c_str());
        return;
    }
    Session *inviter = social_by_sid(s, ss.party_invite_from);
    ss.party_invite_from = 0;
    ss.party_invite_eid = -1;
    if (!inviter || !inviter->in_world) {
        social_refuse(se, "party join", "server.party.no_player");
        return;
    }
    if (!accepted) {
        social_system_line(inviter, "server.party.declined");
        return;
    }
    if (ss.party_id) {
        social_refuse(se, "party join", "server.party.already_in_party");
        return;
    }
    SocialParty *p = party_of(s, inviter);
    if (!p) {
        const int id = s->social.next_party++;
        SocialParty &np = s->social.parties[id];
        np.id = id;
        np.leader = inviter->sid;
        np.leader_eid = inviter->eid;
        np.members.push_back(inviter->sid);
        inviter->social.party_id = id;
        p = &np;
    }
    if (p->members.size() >= SOCIAL_PARTY_MAX) {
        social_refuse(se, "party join", "server.party.full");
        return;
    }
    p->members.push_back(se->sid);
    ss.party_id = p->id;
    n_log(LOG_INFO, "server: '%s' joins party %d", se->account.c_str(), p->id);
    send_update(s, *p);
}

/* The leader's requests: kick, lead, loot mode. */
void handle_leader(GameServer *s, Session *se, int type, NETW_MSG *m) {
    const int value = server_take_int(m, 0);
    SocialParty *p = party_of(s, se);
    if (!p || p->leader != se->sid) {
        social_refuse(se, "party change", "server.party.not_leader");
        return;
    }
    if (type == MSG_PARTY_LOOT_MODE) {
        if (value < kLootFree || value > kLootNeedOrGreed) {
            social_refuse(se, "loot mode", "server.party.bad_request");
            return;
        }
        p->loot_mode = value;
        send_update(s, *p);
        return;
    }
    Session *target = social_by_eid(s, value);
    if (!target || target == se || !is_member(*p, target->sid)) {
        social_refuse(se, "party change", "server.party.not_member");
        return;
    }
    if (type == MSG_PARTY_KICK) {
        n_log(LOG_INFO, "server: '%s' kicks '%s' from party %d", se->account.c_str(), target->account.c_str(), p->id);
        remove_member(s, *p, target->sid, kReasonKicked);
        return;
    }
    p->leader = target->sid;
    p->leader_eid = target->eid;
    send_update(s, *p);
}

/* ---- loot rolls ---- */

void give_item(GameServer *s, Session *to, const SocialLootRoll &r) {
    const GroundItem &g = r.item;
    Character *ch = to ? character_of(s, to) : nullptr;
    /* what no bag takes (nobody to take it, or a full bag) goes back where
     * it was picked up as what it was: a player's drop or a grant into the
     * place it held while rolled for, a kill's drop loose again. Never as a
     * new grant: that would lie past the ground's cap, so a party rolling
     * for drops could pile up the ground without end */
    const int put = ch ? items_put(&ch->inv, (ItemType)g.type, g.item_id.c_str(), g.count) : 0;
    const int fell = g.count - put;
    if (put > 0) {
        /* what the winner took is its pickup: the ground's file names it
         * with the winner's next text until that text is written, so a
         * crash meanwhile finds it on the ground, never in both places */
        HeldItemMove mv;
        mv.kind = HELD_PICKUP;
        mv.map_id = r.map_id;
        mv.item = g;
        mv.item.count = put;
        item_saves_hold(s, to->account, std::move(mv));
    }
    if (fell > 0) items_lay_back(s, r.map_id, g, fell);
    if (ch) character_send_inventory(to, ch);
    if (fell > 0) character_send_ground_all(s, r.map_id);
    if (ch && fell > 0) social_system_line(to, "server.party.loot_on_ground");
}

/* The name players know an item by: its definition's, else its id. */
std::string display_name_of(const GroundItem &item) {
    const char *id = item.item_id.c_str(), *name = nullptr;
    switch (item.type) {
    case ITEM_WEAPON: if (const WeaponDef *d = weapon_def_get(id)) name = d->display_name; break;
    case ITEM_CLOTHES: if (const ClothesDef *d = clothes_def_get(id)) name = d->display_name; break;
    case ITEM_POTION: if (const PotionDef *d = potion_def_get(id)) name = d->display_name; break;
    case ITEM_SCROLL: if (const ScrollDef *d = scroll_def_get(id)) name = d->display_name; break;
    case ITEM_ARROW: if (const ArrowDef *d = arrow_def_get(id)) name = d->display_name; break;
    case ITEM_MONEY: name = "gold"; break;
    default: break;
    }
    return name && name[0] ? name : item.item_id;
}

/* The item as a party line names it: "Red Potion", "Red Potion x 2". */
std::string item_words(const GroundItem &item) {
    std::string words = display_name_of(item);
    if (item.count > 1) words += " x " + std::to_string(item.count);
    return words;
}

/* The roll's outcome as a System line to every member of the party: the
 * roll result (250) names the winner by entity only and reaches the voters
 * alone. Nobody rolling is no win: the line says the item stays with the
 * one who picked it up. The stand-in speaks English; a System line that is
 * no key of the locale is shown as it stands. */
void tell_party_outcome(GameServer *s, const SocialLootRoll &r, const Session *winner, bool rolled,
                        const std::string &rolls) {
    auto p = s->social.parties.find(r.party_id);
    if (!winner || p == s->social.parties.end()) return;
    const std::string item = item_words(r.item);
    tell_party(s, p->second,
               rolled ? winner->account + " wins " + item + ": " + rolls
                      : "No one rolled for " + item + ": it stays with " + winner->account);
}

/* One voter's part of the outcome: "anna need 87", "bert greed 12",
 * "carl passed", "dora did not choose". */
std::string roll_words(const std::string &who, int vote, int score) {
    if (vote == kVoteNeed) return who + " need " + std::to_string(score);
    if (vote == kVoteGreed) return who + " greed " + std::to_string(score);
    return who + (vote == kVotePass ? " passed" : " did not choose");
}

/* In turn: the member after the one given the last item, in joining order
 * and round again, among those near whose bag takes all of item; NULL when
 * no bag there does. */
Session *next_in_turn(GameServer *s, const SocialParty &p, const std::vector<Session *> &near, const GroundItem &item) {
    const size_t n = p.members.size();
    const auto last = std::find(p.members.begin(), p.members.end(), p.last_turn);
    /* with no turn given yet (or its member gone) the first member is next */
    const size_t first = last == p.members.end() ? 0 : (size_t)(last - p.members.begin()) + 1;
    for (size_t k = 0; k < n; k++) {
        const uint64_t sid = p.members[(first + k) % n];
        auto o = std::find_if(near.begin(), near.end(), [sid](const Session *x) { return x->sid == sid; });
        if (o == near.end()) continue;
        Character *ch = character_of(s, *o);
        Inventory bag = ch ? ch->inv : Inventory{};
        if (ch && items_put(&bag, (ItemType)item.type, item.item_id.c_str(), item.count) == item.count) return *o;
    }
    return nullptr;
}

/* The item into the bag of the member whose turn it is, as that member's
 * own pickup: answered to it once its file holds the item, and until then
 * named in the ground's file with its next text (item_saves.cpp). */
void give_in_turn(GameServer *s, Session *to, const GroundItem &item, const std::string &map_id) {
    Character *ch = character_of(s, to);
    items_put(&ch->inv, (ItemType)item.type, item.item_id.c_str(), item.count);
    HeldItemMove mv;
    mv.kind = HELD_PICKUP;
    mv.sid = to->sid;
    mv.map_id = map_id;
    mv.item = item;
    item_saves_hold(s, to->account, std::move(mv));
}

void settle(GameServer *s, int roll_id) {
    auto it = s->social.rolls.find(roll_id);
    if (it == s->social.rolls.end()) return;
    SocialLootRoll r = it->second;
    s->social.rolls.erase(it);
    std::uniform_int_distribution<int> d100(1, 100);
    uint64_t winner = 0;
    int best_vote = kVotePass, best_score = 0;
    /* every voter's choice and draw, so the party sees why the winner won */
    std::vector<std::pair<uint64_t, std::string>> said;
    auto note = [&](uint64_t sid, int vote, int score) {
        if (const Session *o = social_by_sid(s, sid)) said.emplace_back(sid, roll_words(o->account, vote, score));
    };
    for (uint64_t sid : r.voters) {
        auto v = r.votes.find(sid);
        if (v == r.votes.end()) {
            /* the time ran out before this one chose: a pass, and said so */
            if (Session *o = social_by_sid(s, sid)) social_system_line(o, "server.party.roll_timed_out");
            note(sid, 0, 0);
            continue;
        }
        const int vote = v->second;
        if (vote == kVotePass) {
            note(sid, vote, 0);
            continue;
        }
        const int score = d100(s->rng);
        note(sid, vote, score);
        if (!winner || vote < best_vote || (vote == best_vote && score > best_score)) {
            winner = sid;
            best_vote = vote;
            best_score = score;
        }
    }
    const bool rolled = winner != 0;
    /* the winner's roll first, then the others' in the order they were asked */
    std::stable_partition(said.begin(), said.end(), [&](const auto &p) { return p.first == winner; });
    std::string rolls;
    for (const auto &p : said) rolls += (rolls.empty() ? "" : ", ") + p.second;
    if (!rolled) winner = r.picker;
    Session *w = social_by_sid(s, winner);
    const int winner_eid = w ? w->eid : -1;
    for (uint64_t sid : r.voters)
        if (Session *o = social_by_sid(s, sid)) server_send_simple(o, {MSG_LOOT_ROLL_RESULT, r.id, winner_eid, best_vote, best_score});
    n_log(LOG_INFO, "server: loot roll %d for %s %s entity %d (vote %d, score %d)", r.id, r.item.item_id.c_str(),
          rolled ? "won by" : "not rolled for: stays with", winner_eid, best_vote, best_score);
    tell_party_outcome(s, r, w, rolled, rolls);
    give_item(s, w, r);
}

/* 249 [roll, vote]: counted once per voter. */
void handle_vote(GameServer *s, Session *se, NETW_MSG *m) {
    const int roll = server_take_int(m, 0), vote = server_take_int(m, 0);
    auto it = s->social.rolls.find(roll);
    if (it == s->social.rolls.end() || vote < kVoteNeed || vote > kVotePass) {
        n_log(LOG_NOTICE, "server: '%s': vote %d on roll %d ignored", se->account.c_str(), vote, roll);
        return;
    }
    SocialLootRoll &r = it->second;
    if (std::find(r.voters.begin(), r.voters.end(), se->sid) == r.voters.end() || r.votes.count(se->sid)) {
        n_log(LOG_NOTICE, "server: '%s': vote on roll %d not counted", se->account.c_str(), roll);
        return;
    }
    r.votes[se->sid] = vote;
    if (r.votes.size() >= r.voters.size()) settle(s, roll);
}

} // namespace

void social_party_invite(GameServer *s, Session *se, const std::string &name) {
    Session *target = social_online_ci(s, name);
    SocialParty *p = party_of(s, se);
    const char *key = nullptr;
    if (!target) key = "server.party.no_player";
    else if (target == se) key = "server.party.self";
    else if (social_blocks(s, target, se->account)) key = "server.party.blocked";
    else if (target->social.party_id) key = "server.party.target_in_party";
    else if (p && p->leader != se->sid) key = "server.party.not_leader";
    else if (p && p->members.size() >= SOCIAL_PARTY_MAX) key = "server.party.full";
    if (key) {
        social_refuse(se, "party invitation", key);
        return;
    }
    target->social.party_invite_from = se->sid;
    target->social.party_invite_eid = se->eid;
    target->social.party_invite_until = server_now(s) + SOCIAL_PARTY_INVITE_SECONDS;
    n_log(LOG_INFO, "server: '%s' invites '%s' to a party", se->account.c_str(), target->account.c_str());
    server_send_simple(target, {MSG_PARTY_INVITE, se->eid}, {se->account.c_str()});
    /* the inviter hears the invitation went out: until the answer comes,
     * nothing else tells it from a line the server never read */
    social_system_line(se, "server.party.invite_sent");
}

void social_party_leave(GameServer *s, Session *se, int reason) {
    if (SocialParty *p = party_of(s, se)) remove_member(s, *p, se->sid, reason);
    se->social.party_id = 0;
    se->social.party_invite_from = 0;
    for (auto &kv : s->social.rolls) {
        SocialLootRoll &r = kv.second;
        r.voters.erase(std::remove(r.voters.begin(), r.voters.end(), se->sid), r.voters.end());
        r.votes.erase(se->sid);
    }
}

int social_party_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_PARTY_INVITE_RESPONSE: handle_response(s, se, msg); return 1;
    case MSG_PARTY_LEAVE:
        if (!party_of(s, se)) social_refuse(se, "party leave", "server.party.not_in_party");
        else social_party_leave(s, se, kReasonLeft);
        return 1;
    case MSG_PARTY_KICK:
    case MSG_PARTY_LEADER_TRANSFER:
    case MSG_PARTY_LOOT_MODE: handle_leader(s, se, type, msg); return 1;
    case MSG_LOOT_ROLL: handle_vote(s, se, msg); return 1;
    default: return 0;
    }
}

int social_loot_pickup(GameServer *s, Session *se, const GroundItem &item) {
    SocialParty *p = party_of(s, se);
    /* what a player dropped or a quest laid at its feet is nobody's loot */
    if (!p || !item.loot || p->loot_mode == kLootFree) return 0;
    const std::vector<Session *> near = near_members(s, *p, se->map_id, se->st.wx, se->st.wy, false);
    if (near.size() < 2) return 0;
    if (p->loot_mode == kLootInTurn) {
        Session *to = next_in_turn(s, *p, near, item);
        if (!to) return 0; /* no bag takes it: the picker's own refusal says so */
        p->last_turn = to->sid;
        n_log(LOG_INFO, "server: %d x %s picked up by '%s' goes in turn to '%s'", item.count, item.item_id.c_str(),
              se->account.c_str(), to->account.c_str());
        tell_party(s, *p, to->account + " takes " + item_words(item) + " in turn");
        if (to == se) return 0;
        give_in_turn(s, to, item, se->map_id);
        return 1;
    }
    std::vector<uint64_t> voters{se->sid};
    for (Session *o : near)
        if (o != se) voters.push_back(o->sid);
    const int id = s->social.next_roll++;
    SocialLootRoll &r = s->social.rolls[id];
    r.id = id;
    r.party_id = p->id;
    r.item = item;
    r.map_id = se->map_id;
    r.picker = se->sid;
    r.voters = voters;
    r.until = server_now(s) + SOCIAL_LOOT_ROLL_SECONDS;
    n_log(LOG_INFO, "server: loot roll %d for %d x %s among %zu members", id, item.count, item.item_id.c_str(),
          voters.size());
    for (uint64_t sid : voters)
        if (Session *o = social_by_sid(s, sid))
            server_send_simple(o, {MSG_LOOT_ROLL_REQUEST, id, item.type, item.count, SOCIAL_LOOT_ROLL_SECONDS},
                               {item.item_id.c_str()});
    return 1;
}

int social_loot_held(const GameServer *s, const std::string &map_id) {
    int held = 0;
    for (const auto &kv : s->social.rolls)
        held += kv.second.map_id == map_id && kv.second.item.kind != GROUND_LOOSE;
    return held;
}

void social_loot_stop(GameServer *s) {
    /* nobody is left to win it: kept only in the roll, it would be in no
     * file once the server is gone */
    for (const auto &kv : s->social.rolls) {
        const SocialLootRoll &r = kv.second;
        n_log(LOG_INFO, "server: loot roll %d for %d x %s undecided at the stop: back on the ground", r.id, r.item.count,
              r.item.item_id.c_str());
        items_lay_back(s, r.map_id, r.item, r.item.count);
    }
    s->social.rolls.clear();
}

void social_party_tick(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        SessionSocial &ss = kv.second->social;
        if (ss.party_invite_from && now > ss.party_invite_until) {
            ss.party_invite_from = 0;
            ss.party_invite_eid = -1;
        }
    }
    std::vector<int> due;
    for (auto &kv : s->social.rolls)
        if (now >= kv.second.until || kv.second.votes.size() >= kv.second.voters.size()) due.push_back(kv.first);
    for (int id : due) settle(s, id);
}

int social_party_size(GameServer *s, Session *se) {
    const SocialParty *p = se ? party_of(s, se) : nullptr;
    return p ? (int)p->members.size() : 0;
}

std::vector<Session *> social_party_sharers(GameServer *s, Session *se, const std::string &map_id, float x, float y) {
    std::vector<Session *> out{se};
    if (const SocialParty *p = party_of(s, se))
        for (Session *o : near_members(s, *p, map_id, x, y, true))
            if (o != se) out.push_back(o);
    return out;
}
