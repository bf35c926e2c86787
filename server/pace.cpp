/* The pace of each logged-in account (pace.h): which requests each kind
 * paces, the buckets counted per account name, the newest walk kept for
 * the next token, the player told once when its requests come too fast,
 * and the end of an account that keeps on.
 * Checked once for every request at the door (dispatch), before any handler
 * runs, so no handler pays for a request the pace drops and none has a copy
 * of its own. Tick thread only. */
#include "pace.h"

#include <algorithm>
#include <cstdio>

#include "character.h"
#include "msg_types.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* Every request a logged-in account sends whose cost falls on the others,
 * by kind. Not paced, each for its reason:
 * - movement input (48): what the map sees of it, a move record, leaves
 *   once a tick whatever number of inputs came; a direction that ends a
 *   walk tells the map of it, and a walk is paced;
 * - heartbeat answers, clock requests, a leave (193, 54, 4): answered to
 *   the sender alone, at the cost of a copy;
 * - the stat roll and its confirm (87, 89): ten rolls at most, once;
 * - a stat point (177) that spends one the character has (a stat of the
 *   six, a point left): its own record, as many as it earned; any other
 *   stat request (no such stat, no point left) changes nothing and is
 *   paced as an action;
 * - drops and pickups (98, 96): paced per session where they are served
 *   (items.cpp), each refusal answered, since the bag's slot waits for it;
 * - tutorial events and skips, shop closes (311, 312, 165, 169, 173): the
 *   sender's own state, nothing sent to others or written at once;
 * - moderator requests and map edits: the operator's own accounts;
 * - hellos, logins and account creations: answered before a login
 *   (admission), and refused once logged in. */
struct PacedType {
    int type;
    int kind;
};
const PacedType kPaced[] = {
    {MSG_CHAT_SEND, PACE_CHAT},
    {MSG_MOVE_TO, PACE_WALK},
    {MSG_MOVE_TO_ATTACK, PACE_WALK},
    {MSG_MOVE_TO_INTERACT, PACE_WALK},
    {MSG_MOVE_TO_OBJECT, PACE_WALK},
    {MSG_MOVE_TO_PICKUP, PACE_WALK},
    /* fights: results, records and pools go to the map */
    {MSG_ATTACK, PACE_ACTION},
    {MSG_CAST_SPELL, PACE_ACTION},
    {MSG_USE_SKILL, PACE_ACTION},
    {MSG_WEAPON_TOGGLE, PACE_ACTION},
    {MSG_EQUIP_WEAPON, PACE_ACTION},
    {MSG_EQUIP_ARROW, PACE_ACTION},
    {MSG_EQUIP_CLOTHES, PACE_ACTION},
    {MSG_USE_POTION, PACE_ACTION},
    {MSG_USE_SCROLL, PACE_ACTION},
    /* a door or a chest opens for the map; a figure talks */
    {MSG_INTERACT_OBJECT, PACE_ACTION},
    {MSG_NPC_INTERACT, PACE_ACTION},
    {MSG_NPC_DIALOG_REPLY, PACE_ACTION},
    /* another player hears of each */
    {MSG_TRADE_REQUEST, PACE_ACTION},
    {MSG_TRADE_ACCEPT, PACE_ACTION},
    {MSG_TRADE_CANCEL, PACE_ACTION},
    {MSG_TRADE_OFFER_UPDATE, PACE_ACTION},
    {MSG_TRADE_LOCK, PACE_ACTION},
    {MSG_TRADE_CONFIRM, PACE_ACTION},
    {MSG_PARTY_INVITE_RESPONSE, PACE_ACTION},
    {MSG_PARTY_LEAVE, PACE_ACTION},
    {MSG_PARTY_KICK, PACE_ACTION},
    {MSG_PARTY_LEADER_TRANSFER, PACE_ACTION},
    {MSG_PARTY_LOOT_MODE, PACE_ACTION},
    {MSG_LOOT_ROLL, PACE_ACTION},
    {MSG_FRIEND_ADD, PACE_ACTION},
    {MSG_FRIEND_REMOVE, PACE_ACTION},
    /* the account changes and is written */
    {MSG_BLOCK_ADD, PACE_ACTION},
    {MSG_BLOCK_REMOVE, PACE_ACTION},
    {MSG_QUEST_ACCEPT, PACE_ACTION},
    {MSG_QUEST_ABANDON_REQ, PACE_ACTION},
    {MSG_SKILL_LEARN_REQUEST, PACE_ACTION},
    {MSG_SHOP_BUY, PACE_ACTION},
    {MSG_SHOP_SELL, PACE_ACTION},
    {MSG_SPELL_SHOP_BUY, PACE_ACTION},
    {MSG_SKILL_SHOP_BUY, PACE_ACTION},
    {MSG_CRAFT_REQUEST, PACE_ACTION},
    {MSG_STAT_ASSIGN, PACE_ACTION},
    {MSG_REBIRTH_REQUEST, PACE_ACTION},
    {MSG_HOTBAR_UPDATE, PACE_ACTION},
    /* copied (a chunk, zipped when so set) or read from the disk on the tick */
    {MSG_CHUNK_REQUEST, PACE_FETCH},
    {MSG_ASSET_REQUEST, PACE_FETCH},
    {MSG_ASSET_REQUEST_PREFIX, PACE_FETCH},
    {MSG_CHANGE_PASSWORD, PACE_PASSWORD},
};

/* How often the accounts at rest are looked for and forgotten. */
constexpr double kSweepSeconds = 10.0;

/* Takes off over what the seconds since it was counted forgive; a flood
 * forgiven whole is over, its count logged, and its count starts again. */
void forgive(AccountPace &p, const std::string &account, double now) {
    p.over = std::max(0.0, p.over - std::max(0.0, now - p.over_at) * kPaceForgivenPerSecond);
    p.over_at = now;
    p.replaced = std::max(0.0, p.replaced - std::max(0.0, now - p.replaced_at) * kPaceWalksForgivenPerSecond);
    p.replaced_at = now;
    if (p.over <= 0.0) {
        if (p.dropped > 0)
            n_log(LOG_NOTICE, "server: account '%s' slowed down: %ld requests past its pace were dropped",
                  account.c_str(), p.dropped);
        p.dropped = 0;
        p.ended = false;
    }
}

/* What the bucket of kind holds at now (it never holds more than full). */
double tokens_at(const PaceBucket &b, int kind, double now) {
    const PaceRule &r = kPaceRules[kind];
    if (b.at < 0) return r.burst;
    return std::min(r.burst, b.tokens + std::max(0.0, now - b.at) * r.per_second);
}

/* The bucket of kind counted up to now. */
PaceBucket &bucket_at(AccountPace &p, int kind, double now) {
    PaceBucket &b = p.bucket[kind];
    b.tokens = tokens_at(b, kind, now);
    b.at = now;
    return b;
}

/* True when the account is as a fresh one would be: every bucket full and
 * every drop and replaced walk forgiven. */
bool at_rest(const AccountPace &p, double now) {
    if (p.over - std::max(0.0, now - p.over_at) * kPaceForgivenPerSecond > 0.0) return false;
    if (p.replaced - std::max(0.0, now - p.replaced_at) * kPaceWalksForgivenPerSecond > 0.0) return false;
    for (int k = 0; k < PACE_KINDS; k++)
        if (tokens_at(p.bucket[k], k, now) < kPaceRules[k].burst) return false;
    return true;
}

/* Ends se for its flood: logged once a flood with its count, the client
 * told why before the close, and the account's next login made to wait a
 * try's time, so an account ended for its flood is not back within the
 * same tick. */
void end_for_pace(GameServer *s, Session *se, AccountPace &p, long count, const char *what) {
    if (!p.ended)
        n_log(LOG_NOTICE, "server: %s ('%s'): %ld %s; connection ended", se->peer.c_str(), se->account.c_str(), count,
              what);
    p.ended = true;
    server_send_simple(se, {MSG_LOGIN_REJECT}, {kPaceEndedKey, ""});
    login_pace_empty(s, se->account);
    server_close_session(se, "requests past the pace");
}

/* A walk past the walk pace: kept in the place of the one kept before it,
 * which is counted as replaced; false (the walk is not served now). */
bool keep_walk(GameServer *s, Session *se, AccountPace &p, int type, NETW_MSG **m) {
    if (se->waiting_walk) p.replaced += 1.0;
    se->waiting_walk.reset(*m);
    se->waiting_walk_type = type;
    *m = nullptr;
    if (p.replaced > kPaceWalksReplacedMax) {
        end_for_pace(s, se, p, (long)p.replaced, "walks replaced by newer ones faster than a hand clicks");
        se->waiting_walk.reset();
    }
    return false;
}

/* Whether the stat request m (its stat not read yet) spends a point se's
 * character has: in the world, a stat of the six named and a point left.
 * Only such a request changes what it is allowed to change, so only it
 * may pass the pace: one naming no stat, or sent with no point left,
 * changes nothing and costs its answer and a refusal like any request. */
bool spends_stat_point(GameServer *s, Session *se, const NETW_MSG *m) {
    const Character *ch = se->in_world ? character_of(s, se) : nullptr;
    if (!ch || ch->free_points < 1 || !m || !m->tabint || !m->tabint->start || !m->tabint->start->ptr) return false;
    const int stat = *static_cast<const int *>(m->tabint->start->ptr);
    return stat >= 0 && stat < ACCOUNT_STAT_COUNT;
}

} // namespace

int pace_kind_of(int type) {
    for (const PacedType &t : kPaced)
        if (t.type == type) return t.kind;
    return -1;
}

bool pace_allows(GameServer *s, Session *se, int type, NETW_MSG **m) {
    /* an offline server has no players to keep from each other: its
     * payloads are a tool's (a fuzzer's, on a clock that stands still) */
    if (s->offline || se->state != S_LOGGED_IN || se->account.empty()) return true;
    const int kind = pace_kind_of(type);
    if (kind < 0) return true;
    /* an ended session's last requests are not counted: it is gone */
    if (se->closing) return false;
    /* a point changes the account's own record, and their number is what
     * it earned: a window confirming forty at once is served whole */
    if (type == MSG_STAT_ASSIGN && spends_stat_point(s, se, m ? *m : nullptr)) return true;
    const double now = server_now(s);
    AccountPace &p = s->account_paces[se->account];
    PaceBucket &b = bucket_at(p, kind, now);
    forgive(p, se->account, now);
    if (kind == PACE_WALK) {
        /* the newest walk is the one meant: it takes the place of one
         * waiting, and waits itself while another does */
        if (b.tokens >= 1.0 && !se->waiting_walk) {
            b.tokens -= 1.0;
            return true;
        }
        return keep_walk(s, se, p, type, m);
    }
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return true;
    }
    /* dropped: a flood's first drop is told and logged, and a session's
     * first told, so a player who comes back is told again, once */
    const bool flood_begins = p.over <= 0.0;
    p.over += 1.0;
    p.dropped++;
    if (flood_begins)
        n_log(LOG_NOTICE, "server: %s ('%s'): its %s come faster than its pace; the ones past it are dropped and the "
              "player told", se->peer.c_str(), se->account.c_str(), kPaceRules[kind].what);
    if (flood_begins || !se->pace_told) {
        se->pace_told = true;
        social_system_line(se, kPaceTooFastKey);
    }
    if (p.over > kPaceOverMax) {
        char what[128];
        std::snprintf(what, sizeof what, "requests past the account's pace dropped, the last one of its %s",
                      kPaceRules[kind].what);
        end_for_pace(s, se, p, p.dropped, what);
    }
    return false;
}

void pace_walks_due(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->waiting_walk) continue;
        if (se->closing || se->state != S_LOGGED_IN) {
            se->waiting_walk.reset();
            continue;
        }
        PaceBucket &b = bucket_at(s->account_paces[se->account], PACE_WALK, now);
        if (b.tokens < 1.0) continue;
        b.tokens -= 1.0;
        std::unique_ptr<NETW_MSG, MsgFree> m = std::move(se->waiting_walk);
        dispatch_request(s, se, se->waiting_walk_type, m.get());
    }
}

void pace_walk_forget(Session *se) { se->waiting_walk.reset(); }

void pace_tick(GameServer *s, double now) {
    if (now < s->account_paces_swept_at + kSweepSeconds) return;
    s->account_paces_swept_at = now;
    for (auto it = s->account_paces.begin(); it != s->account_paces.end();) {
        forgive(it->second, it->first, now);
        if (at_rest(it->second, now)) it = s->account_paces.erase(it);
        else ++it;
    }
}
