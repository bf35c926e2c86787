/* The pace of each logged-in account (pace.h): which requests each kind
 * paces, the buckets counted per account name, the player told once when
 * its requests come too fast, and the end of an account that keeps on.
 * Checked once for every request at the door (dispatch), before any handler
 * runs, so no handler pays for a request the pace drops and none has a copy
 * of its own. Tick thread only. */
#include "pace.h"

#include <algorithm>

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
 * forgiven whole is over, and its count starts again. */
void forgive(AccountPace &p, double now) {
    p.over = std::max(0.0, p.over - std::max(0.0, now - p.over_at) * kPaceForgivenPerSecond);
    p.over_at = now;
    if (p.over <= 0.0) {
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

/* True when the account is as a fresh one would be: every bucket full and
 * every drop forgiven. */
bool at_rest(const AccountPace &p, double now) {
    if (p.over - std::max(0.0, now - p.over_at) * kPaceForgivenPerSecond > 0.0) return false;
    for (int k = 0; k < PACE_KINDS; k++)
        if (tokens_at(p.bucket[k], k, now) < kPaceRules[k].burst) return false;
    return true;
}

} // namespace

int pace_kind_of(int type) {
    for (const PacedType &t : kPaced)
        if (t.type == type) return t.kind;
    return -1;
}

bool pace_allows(GameServer *s, Session *se, int type) {
    /* an offline server has no players to keep from each other: its
     * payloads are a tool's (a fuzzer's, on a clock that stands still) */
    if (s->offline || se->state != S_LOGGED_IN || se->account.empty()) return true;
    const int kind = pace_kind_of(type);
    if (kind < 0) return true;
    /* an ended session's last requests are not counted: it is gone */
    if (se->closing) return false;
    const double now = server_now(s);
    AccountPace &p = s->account_paces[se->account];
    PaceBucket &b = p.bucket[kind];
    b.tokens = tokens_at(b, kind, now);
    b.at = now;
    forgive(p, now);
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return true;
    }
    /* dropped: a flood's first drop is told, and a session's first, so
     * a player who comes back is told again, once */
    const bool flood_begins = p.over <= 0.0;
    p.over += 1.0;
    p.dropped++;
    if (flood_begins || !se->pace_told) {
        se->pace_told = true;
        social_system_line(se, kPaceTooFastKey);
    }
    if (p.over > kPaceOverMax) {
        if (!p.ended)
            n_log(LOG_NOTICE,
                  "server: %s ('%s'): %ld requests past the account's pace dropped, the last one of its %s; "
                  "connection ended",
                  se->peer.c_str(), se->account.c_str(), p.dropped, kPaceRules[kind].what);
        p.ended = true;
        /* its next login waits a try's time, so an account ended for its
         * flood is not back within the same tick */
        login_pace_empty(s, se->account);
        server_close_session(se, "requests past the pace");
    }
    return false;
}

void pace_tick(GameServer *s, double now) {
    if (now < s->account_paces_swept_at + kSweepSeconds) return;
    s->account_paces_swept_at = now;
    for (auto it = s->account_paces.begin(); it != s->account_paces.end();) {
        if (at_rest(it->second, now)) it = s->account_paces.erase(it);
        else ++it;
    }
}
