/* Trades on the stand-in server: an invitation to a player within 5
 * tiles who does not block the asker (30 s to answer; the asker hears in
 * the chat that it went out, and whether it lapsed, was declined or went
 * through; a lapse is told to both; a request refused says why: a
 * creature asked, a player out of reach, blocked or not there), both
 * offers clamped to what each side holds and may trade and echoed to both
 * (a gold offer cut to the purse, or an item its definition keeps from
 * changing hands left out, is said so), locks, and both confirmations
 * settling the swap all at once or not at all. Accept (284) and confirm
 * (288) carry no ids: they bind to the session's own pending invitation or
 * open trade and are ignored (logged) otherwise. A trade ends for the other
 * side when one cancels ([4]), leaves, or they stand more than 5 tiles
 * apart ([2]); a settled trade is written for both as one (on the writer
 * thread) before either hears of it: the writer keeps at it until both
 * files hold it, so a trade once decided is never taken back from a file,
 * and is undone only when neither file ever held it (a stop giving it up). */
#include <memory>
#include <climits>
#include <cstdint>
#include <cstring>

#include "server_internal.h"
#include "shop_price.h"
#include "vaskoro/n_log.h"

namespace {

/* Offer slots read from one message at most, however many it declares. */
constexpr int kSlotsRead = 64;

SocialTrade *trade_of(GameServer *s, const Session *se) {
    auto it = s->social.trades.find(se->social.trade_id);
    return se->social.trade_id && it != s->social.trades.end() ? &it->second : nullptr;
}

/* se's side and the other's. */
SocialTradeSide *own_side(SocialTrade &t, const Session *se) { return t.side[0].sid == se->sid ? &t.side[0] : &t.side[1]; }
SocialTradeSide *other_side(SocialTrade &t, const Session *se) { return t.side[0].sid == se->sid ? &t.side[1] : &t.side[0]; }

/* 286 of one side to one session (side 0: its own offer, 1: the other's). */
void send_offer(Session *to, int side, const SocialTradeSide &offer) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_TRADE_OFFER_UPDATE);
    add_int_to_msg(m, side);
    add_int_to_msg(m, (int)offer.slots.size());
    for (const SocialOfferSlot &sl : offer.slots) {
        add_int_to_msg(m, sl.type);
        add_strdup_to_msg(m, sl.item_id.c_str());
        add_int_to_msg(m, sl.qty);
    }
    add_int_to_msg(m, offer.gold);
    server_send_msg(to, &m);
}

void end_trade(GameServer *s, SocialTrade &t) {
    for (SocialTradeSide &side : t.side)
        if (Session *o = social_by_sid(s, side.sid)) o->social.trade_id = 0;
    s->social.trades.erase(t.id);
}

/* What the bag holds of one offer slot: the stacks of that type and id
 * together. An offer names both, and both the clamp and the settling go by
 * both, so a potion and a scroll sharing an id are never taken for each
 * other. */
int held_of(const Inventory &bag, int type, const std::string &id) {
    int64_t held = 0;
    for (const InvSlot &b : bag.slots)
        if (b.type != ITEM_NONE && b.type == type && id == b.item_id) held += b.stack_count;
    return held > INT_MAX ? INT_MAX : (int)held;
}

/* The offer as it may stand against the bag: known item kinds (not gold)
 * the sender holds and may trade, quantities clamped to what it holds
 * (stacks of one type and id counted together), at most 8 slots, gold up
 * to what it owns. Returns how many slots were left out because their item
 * may not change hands. */
int clamp_offer(const Inventory &bag, std::vector<SocialOfferSlot> &slots, int &gold) {
    std::vector<SocialOfferSlot> kept;
    int bound = 0;
    for (const SocialOfferSlot &sl : slots) {
        if (kept.size() >= SOCIAL_TRADE_SLOTS) break;
        if (sl.type <= ITEM_NONE || sl.type > ITEM_ARROW || sl.type == ITEM_MONEY || sl.qty < 1) continue;
        if (!item_tradeable((ItemType)sl.type, sl.item_id.c_str())) {
            bound++;
            continue;
        }
        int held = held_of(bag, sl.type, sl.item_id);
        for (const SocialOfferSlot &k : kept)
            if (k.type == sl.type && k.item_id == sl.item_id) held -= k.qty;
        const int qty = sl.qty < held ? sl.qty : held;
        if (qty > 0) kept.push_back(SocialOfferSlot{sl.type, sl.item_id, qty});
    }
    slots.swap(kept);
    const int money = inventory_get_money(&bag);
    gold = gold < 0 ? 0 : gold > money ? money : gold;
    return bound;
}

/* Takes the side's offer out of its bag (a copy), slot by slot of the
 * offer's type and id: false when it is no longer held. */
bool take_offer(const SocialTradeSide &side, Inventory *from) {
    for (const SocialOfferSlot &sl : side.slots) {
        if (sl.qty < 1 || held_of(*from, sl.type, sl.item_id) < sl.qty) return false;
        int left = sl.qty;
        for (int i = 0; i < INVENTORY_SLOTS && left > 0; i++) {
            const InvSlot &b = from->slots[i];
            if (b.type == ITEM_NONE || b.type != sl.type || sl.item_id != b.item_id) continue;
            const int n = left < b.stack_count ? left : b.stack_count;
            inventory_remove_item(from, i, n);
            left -= n;
        }
    }
    return side.gold <= 0 || inventory_remove_money(from, side.gold);
}

/* Puts the side's offer into the other bag (a copy): false when it does
 * not fit. Weapons and clothes never stack: each piece takes a slot. */
bool give_offer(const SocialTradeSide &side, Inventory *to) {
    for (const SocialOfferSlot &sl : side.slots)
        if (items_put(to, (ItemType)sl.type, sl.item_id.c_str(), sl.qty) != sl.qty) return false;
    return side.gold <= 0 || inventory_add_money(to, side.gold) >= 0;
}

/* A settled trade whose two files are with the writer. */
struct TradeSettling {
    int id = 0;
    uint64_t sid[2] = {0, 0};
    std::string name[2];
    SocialTradeSide side[2];
    int left = 2;           /* reports still to come */
    bool ok[2] = {false, false};
};

/* Takes a settled trade back in both records: each side gives up what it
 * got and gets back what it gave, on copies. False, nothing changed, when
 * a side no longer holds what it got (drunk, dropped or sold since the
 * trade was handed to the writer): then the trade stands. */
bool take_back(GameServer *s, const TradeSettling &st) {
    auto a = s->online.find(st.name[0]), b = s->online.find(st.name[1]);
    if (a == s->online.end() || b == s->online.end()) return false;
    Inventory ia = a->second.ch.inv, ib = b->second.ch.inv;
    if (!take_offer(st.side[1], &ia) || !take_offer(st.side[0], &ib) || !give_offer(st.side[0], &ia) ||
        !give_offer(st.side[1], &ib))
        return false;
    a->second.ch.inv = ia;
    b->second.ch.inv = ib;
    return true;
}

/* Both files reported: the trade is answered done once both hold it. The
 * writer holds a pair until both files are down, so the only other end is
 * that neither ever held it (the pair given up at a stop): then it is
 * taken back in memory and refused. */
void settled(GameServer *s, const TradeSettling &st) {
    Session *side[2];
    for (int k = 0; k < 2; k++) {
        Session *o = social_by_sid(s, st.sid[k]);
        side[k] = o && o->account == st.name[k] ? o : nullptr;
    }
    bool done = st.ok[0] && st.ok[1];
    if (!done && !take_back(s, st)) {
        /* taking it back would double or lose goods: it stands, and the
         * accounts' next saves write it */
        n_log(LOG_ERR, "server: trade %d between '%s' and '%s' could not be saved and no longer can be taken back: it "
              "stands and is written again", st.id, st.name[0].c_str(), st.name[1].c_str());
        done = true;
    }
    if (done) {
        n_log(LOG_INFO, "server: trade %d between '%s' and '%s' done", st.id, st.name[0].c_str(), st.name[1].c_str());
        for (Session *o : side) {
            if (!o) continue;
            character_send_inventory(o, character_of(s, o));
            server_send_simple(o, {MSG_TRADE_COMPLETE});
            /* the window closes at once: the chat keeps the word that it went through */
            social_system_line(o, "server.trade.done");
        }
        return;
    }
    n_log(LOG_ERR, "server: trade %d between '%s' and '%s' could not be saved: undone", st.id, st.name[0].c_str(),
          st.name[1].c_str());
    for (Session *o : side) {
        if (!o) continue;
        if (Character *ch = character_of(s, o)) character_send_inventory(o, ch);
        server_send_simple(o, {MSG_TRADE_CANCEL, TRADE_CANCEL_ABORTED});
        social_refuse(o, "trade", "server.trade.not_saved");
    }
}

/* Both confirmed: the offers checked again and swapped at once. */
void settle(GameServer *s, SocialTrade &t) {
    Session *a = social_by_sid(s, t.side[0].sid), *b = social_by_sid(s, t.side[1].sid);
    Character *ca = a ? character_of(s, a) : nullptr, *cb = b ? character_of(s, b) : nullptr;
    bool ok = ca && cb;
    Inventory ia{}, ib{};
    if (ok) {
        ia = ca->inv;
        ib = cb->inv;
        /* both offers leave their bags before either arrives: two full
         * bags swapping a stack each make room for each other */
        ok = take_offer(t.side[0], &ia) && take_offer(t.side[1], &ib) && give_offer(t.side[0], &ib) &&
             give_offer(t.side[1], &ia);
    }
    if (!ok) {
        n_log(LOG_NOTICE, "server: trade %d no longer holds: cancelled", t.id);
        if (a) server_send_simple(a, {MSG_TRADE_CANCEL, TRADE_CANCEL_ABORTED});
        if (b) server_send_simple(b, {MSG_TRADE_CANCEL, TRADE_CANCEL_ABORTED});
        end_trade(s, t);
        return;
    }
    ca->inv = ia;
    cb->inv = ib;
    /* both bags reach the disk before either player hears of it: a server
     * dying after the answer neither doubles nor loses the goods. The
     * writer thread writes both; the answer waits for both reports */
    auto st = std::make_shared<TradeSettling>();
    st->id = t.id;
    for (int k = 0; k < 2; k++) {
        st->sid[k] = t.side[k].sid;
        st->side[k] = t.side[k];
    }
    st->name[0] = a->account;
    st->name[1] = b->account;
    end_trade(s, t);
    PersistDone done[2];
    for (int k = 0; k < 2; k++) {
        done[k] = [st, k](GameServer *srv, bool ok) {
            st->ok[k] = ok;
            if (--st->left == 0) settled(srv, *st);
        };
    }
    /* one write of both files: a file written alone (the other side's
     * waiting behind an older text) would hold the trade after a crash
     * while the other does not */
    if (!persist_queue_pair(s, st->name[0], st->name[1], "trade", done[0], done[1]))
        for (PersistDone &d : done) d(s, false);
}

/* 283 [target]. */
void handle_request(GameServer *s, Session *se, NETW_MSG *m) {
    const int eid = server_take_int(m, 0);
    Session *target = social_by_eid(s, eid);
    const char *key = nullptr;
    if (!se->in_world) key = "server.trade.no_player";
    /* T on a merchant or a wolf asks no absent player: it asks a creature */
    else if (!target && npc_find(s, eid)) key = "server.trade.not_a_player";
    else if (!target) key = "server.trade.no_player";
    else if (target == se) key = "server.trade.self";
    else if (social_blocks(s, target, se->account)) key = "server.trade.blocked";
    else if (se->social.trade_id || target->social.trade_id) key = "server.trade.busy";
    else if (social_dist_sq(se, target) > SOCIAL_TRADE_RANGE * SOCIAL_TRADE_RANGE) key = "server.trade.too_far";
    if (key) {
        social_refuse(se, "trade request", key);
        return;
    }
    target->social.trade_invite_from = se->sid;
    target->social.trade_invite_until = server_now(s) + SOCIAL_TRADE_INVITE_SECONDS;
    n_log(LOG_INFO, "server: '%s' asks '%s' to trade", se->account.c_str(), target->account.c_str());
    server_send_simple(target, {MSG_TRADE_REQUEST, se->eid}, {se->account.c_str()});
    /* the asker sees nothing else until the other answers or the time runs out */
    social_system_line(se, "server.trade.request_sent");
}

/* 284, the type alone: the invitation this session holds. */
void handle_accept(GameServer *s, Session *se) {
    SessionSocial &ss = se->social;
    Session *inviter = ss.trade_invite_from ? social_by_sid(s, ss.trade_invite_from) : nullptr;
    const bool valid = inviter && server_now(s) <= ss.trade_invite_until;
    ss.trade_invite_from = 0;
    if (!valid) {
        n_log(LOG_NOTICE, "server: '%s': trade accept without a pending invitation ignored", se->account.c_str());
        return;
    }
    /* the inviter may have begun another trade since it asked: that trade
     * stays open on both screens and this accept is refused */
    if (ss.trade_id || inviter->social.trade_id) {
        social_refuse(se, "trade accept", "server.trade.busy");
        return;
    }
    if (social_dist_sq(se, inviter) > SOCIAL_TRADE_RANGE * SOCIAL_TRADE_RANGE) {
        server_send_simple(inviter, {MSG_TRADE_CANCEL, TRADE_CANCEL_RANGE});
        social_refuse(se, "trade accept", "server.trade.too_far");
        return;
    }
    const int id = s->social.next_trade++;
    SocialTrade &t = s->social.trades[id];
    t.id = id;
    t.side[0].sid = inviter->sid;
    t.side[1].sid = se->sid;
    inviter->social.trade_id = se->social.trade_id = id;
    for (Session *o : {inviter, se}) server_send_simple(o, {MSG_TRADE_OFFER_UPDATE, 0, 0, 0});
}

/* 285 [reason]: an invitation answered no ([0] declined, [3] left to lapse
 * on the invitee's screen: the inviter hears which), or a cancel of the open
 * trade. An answer to an invitation never ends an open trade: a screen's
 * lapse can come after the invitation ended here and another trade began. */
void handle_cancel(GameServer *s, Session *se, NETW_MSG *m) {
    const int reason = server_take_int(m, TRADE_CANCEL_DECLINED);
    const bool answer = reason == TRADE_CANCEL_DECLINED || reason == TRADE_CANCEL_TIMEOUT;
    SessionSocial &ss = se->social;
    if (ss.trade_invite_from && (answer || !trade_of(s, se))) {
        if (Session *inviter = social_by_sid(s, ss.trade_invite_from)) {
            const bool lapsed = reason == TRADE_CANCEL_TIMEOUT;
            server_send_simple(inviter, {MSG_TRADE_CANCEL, lapsed ? TRADE_CANCEL_TIMEOUT : TRADE_CANCEL_DECLINED});
            social_system_line(inviter, lapsed ? "server.trade.request_lapsed" : "server.trade.request_declined");
        }
        ss.trade_invite_from = 0;
        return;
    }
    if (!answer && trade_of(s, se)) {
        social_trade_end(s, se, TRADE_CANCEL_ABORTED);
        return;
    }
    n_log(LOG_NOTICE, "server: '%s': trade cancel [%d] without %s ignored", se->account.c_str(), reason,
          answer ? "an invitation" : "a trade");
}

/* 286: [0, n, n x (type, qty), gold] and the ids. */
void handle_offer(GameServer *s, Session *se, NETW_MSG *m) {
    SocialTrade *t = trade_of(s, se);
    Character *ch = character_of(s, se);
    if (!t || !ch) {
        n_log(LOG_NOTICE, "server: '%s': trade offer outside a trade ignored", se->account.c_str());
        return;
    }
    server_take_int(m, 0); /* side */
    const int declared = server_take_int(m, 0);
    std::vector<SocialOfferSlot> slots;
    /* the count comes from the peer: read what the message holds, keep 8 */
    for (int i = 0; i < declared && i < kSlotsRead; i++) {
        bool ok = true;
        SocialOfferSlot sl;
        sl.type = server_take_int(m, 0, &ok);
        sl.qty = server_take_int(m, 0, &ok);
        char *id = nullptr;
        get_str_from_msg(m, &id);
        sl.item_id = id ? id : "";
        free(id);
        if (!ok) break;
        slots.push_back(sl);
    }
    int gold = server_take_int(m, 0);
    const int asked = gold;
    const int bound = clamp_offer(ch->inv, slots, gold);
    /* the echo shows the cut amount and the offer without what may not be
     * traded; the lines say why it is not what was asked */
    if (asked > gold) social_system_line(se, "server.trade.gold_cut");
    if (bound > 0) social_refuse(se, "trade offer", "server.trade.not_tradeable");
    SocialTradeSide *own = own_side(*t, se), *other = other_side(*t, se);
    own->slots = slots;
    own->gold = gold;
    for (SocialTradeSide &side : t->side) side.locked = side.confirmed = false;
    send_offer(se, 0, *own);
    if (Session *o = social_by_sid(s, other->sid)) send_offer(o, 1, *own);
}

/* 287: this side locks. */
void handle_lock(GameServer *s, Session *se) {
    SocialTrade *t = trade_of(s, se);
    if (!t) {
        n_log(LOG_NOTICE, "server: '%s': trade lock outside a trade ignored", se->account.c_str());
        return;
    }
    own_side(*t, se)->locked = true;
    server_send_simple(se, {MSG_TRADE_LOCK, 0});
    if (Session *o = social_by_sid(s, other_side(*t, se)->sid)) server_send_simple(o, {MSG_TRADE_LOCK, 1});
}

/* 288, the type alone: counts only with both sides locked. */
void handle_confirm(GameServer *s, Session *se) {
    SocialTrade *t = trade_of(s, se);
    if (!t || !t->side[0].locked || !t->side[1].locked) {
        n_log(LOG_NOTICE, "server: '%s': trade confirm %s ignored", se->account.c_str(),
              t ? "before both sides locked" : "outside a trade");
        return;
    }
    own_side(*t, se)->confirmed = true;
    if (t->side[0].confirmed && t->side[1].confirmed) settle(s, *t);
}

} // namespace

int social_trade_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_TRADE_REQUEST: handle_request(s, se, msg); return 1;
    case MSG_TRADE_ACCEPT: handle_accept(s, se); return 1;
    case MSG_TRADE_CANCEL: handle_cancel(s, se, msg); return 1;
    case MSG_TRADE_OFFER_UPDATE: handle_offer(s, se, msg); return 1;
    case MSG_TRADE_LOCK: handle_lock(s, se); return 1;
    case MSG_TRADE_CONFIRM: handle_confirm(s, se); return 1;
    default: return 0;
    }
}

void social_trade_end(GameServer *s, Session *se, int reason) {
    se->social.trade_invite_from = 0;
    SocialTrade *t = trade_of(s, se);
    if (!t) return;
    if (Session *o = social_by_sid(s, other_side(*t, se)->sid)) server_send_simple(o, {MSG_TRADE_CANCEL, reason});
    end_trade(s, *t);
}

void social_trade_tick(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        SessionSocial &ss = se->social;
        if (ss.trade_invite_from && now > ss.trade_invite_until) {
            if (Session *inviter = social_by_sid(s, ss.trade_invite_from)) {
                server_send_simple(inviter, {MSG_TRADE_CANCEL, TRADE_CANCEL_TIMEOUT});
                social_system_line(inviter, "server.trade.request_lapsed");
            }
            ss.trade_invite_from = 0;
            /* the invitee's pop-up goes at its own count; this says why */
            social_system_line(se, "server.trade.invite_expired");
        }
    }
    std::vector<int> apart;
    for (auto &kv : s->social.trades) {
        Session *a = social_by_sid(s, kv.second.side[0].sid), *b = social_by_sid(s, kv.second.side[1].sid);
        /* a side already closing is ended by its leaving ([4]), not here */
        if (a && b && social_dist_sq(a, b) > SOCIAL_TRADE_RANGE * SOCIAL_TRADE_RANGE) apart.push_back(kv.first);
    }
    for (int id : apart) {
        SocialTrade &t = s->social.trades[id];
        for (SocialTradeSide &side : t.side)
            if (Session *o = social_by_sid(s, side.sid)) server_send_simple(o, {MSG_TRADE_CANCEL, TRADE_CANCEL_RANGE});
        end_trade(s, t);
    }
}
