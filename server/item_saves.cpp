/* Drops and pickups written once per account per tick: a request changes
 * the bag (and takes an item off the ground) in memory at once and its
 * answer is held; at the end of the tick's world step each account with
 * held moves is written once, and only then are its answers sent and its
 * drops laid on the ground, so "written before answered" holds while the
 * disk costs the tick one write per player, not one per request. A write
 * that fails undoes the account's moves that no other write of the tick
 * put in the file. The ground lists a tick's changes call for go out once
 * per map. Tick thread only. */
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* Refuses a request that changed nothing after all: the write failed. */
constexpr const char *kNotSaved = "server.item.not_saved";

/* What the save log line says the write was for. */
const char *reason_of(const std::vector<HeldItemMove> &moves) {
    bool drops = false, pickups = false;
    for (const HeldItemMove &m : moves) (m.kind == HELD_DROP ? drops : pickups) = true;
    return drops && pickups ? "drop and pickup" : drops ? "drop" : "pickup";
}

/* Takes the moves back, newest first, so each finds the bag as it left it:
 * a pickup gives back what of it is still in the bag (a potion drunk since
 * stays drunk), a drop goes back into the bag, what no longer fits beside
 * it on the ground. */
void undo(GameServer *s, Character *ch, std::vector<HeldItemMove>::iterator first,
          std::vector<HeldItemMove>::iterator end) {
    for (auto m = std::make_reverse_iterator(end); m != std::make_reverse_iterator(first); ++m) {
        GroundItem &g = m->item;
        if (m->kind == HELD_DROP) {
            if (items_grant(s, ch, (ItemType)g.type, g.item_id.c_str(), g.count, m->map_id, g.x, g.y, g.z) > 0)
                item_saves_ground_changed(s, m->map_id);
            continue;
        }
        const int held = inventory_count_item(&ch->inv, g.item_id.c_str());
        const int back = held < g.count ? held : g.count;
        if (back < 1) continue;
        inventory_remove_item_id(&ch->inv, g.item_id.c_str(), back);
        g.count = back;
        s->ground_items[m->map_id].push_back(g);
        item_saves_ground_changed(s, m->map_id);
    }
}

/* The answer of one move; a written drop lies down first. */
void answer(GameServer *s, const std::string &account, HeldItemMove &m, bool written) {
    Session *se = server_find_session(s, m.sid);
    const int request = m.kind == HELD_DROP ? MSG_ITEM_DROP : MSG_ITEM_PICKUP;
    GroundItem &g = m.item;
    if (!written) {
        if (!se) return;
        character_refused(se, request, kNotSaved);
        if (m.kind == HELD_DROP) server_send_simple(se, {MSG_ITEM_DROP_ACK, m.slot, 0}, {kNotSaved});
        else server_send_simple(se, {MSG_ITEM_PICKUP_ACK, -1}, {kNotSaved});
        return;
    }
    if (m.kind == HELD_DROP) {
        g.id = s->next_ground_item++;
        s->ground_items[m.map_id].push_back(g);
        n_log(LOG_INFO, "server: '%s' drops %d x %s (ground item %d)", account.c_str(), g.count, g.item_id.c_str(),
              g.id);
    } else {
        n_log(LOG_INFO, "server: '%s' picks up %d x %s", account.c_str(), g.count, g.item_id.c_str());
    }
    item_saves_ground_changed(s, m.map_id);
    if (!se) return;
    if (m.kind == HELD_DROP) server_send_simple(se, {MSG_ITEM_DROP_ACK, m.slot, g.count});
    else server_send_simple(se, {MSG_ITEM_PICKUP_ACK, 1});
}

/* One account's moves: one write, then every answer and the bag once. */
void settle(GameServer *s, const std::string &account, std::vector<HeldItemMove> &moves) {
    auto acc = s->online.find(account);
    /* sessions end after this (the reap), and a login taking an account
     * over logs its old session out before any message of the tick is
     * read: an account with held moves is online here. One that is not
     * was written whole by the logout that ended it, these moves and all */
    const long writes = acc == s->online.end() ? 0 : s->saves[account].writes;
    const bool written = acc == s->online.end() || persist_save(s, account, reason_of(moves));
    /* when this write failed, the moves held before another write of the
     * tick landed (a trade settling, a moderator's change, a level reached)
     * are in the file all the same: taken back, an item would be both in it
     * and on the ground for another player to take. Only the later ones
     * are undone; the counts only rise, so those are the last ones. */
    auto unsaved = moves.end();
    if (!written)
        unsaved = std::find_if(moves.begin(), moves.end(), [&](const HeldItemMove &m) { return m.writes >= writes; });
    if (unsaved != moves.end()) undo(s, &acc->second.ch, unsaved, moves.end());
    for (auto m = moves.begin(); m != moves.end(); ++m) answer(s, account, *m, m < unsaved);
    uint64_t told = 0;
    for (const HeldItemMove &m : moves) {
        if (m.sid == told) continue;
        told = m.sid;
        Session *se = server_find_session(s, m.sid);
        Character *ch = se && se->account == account ? character_of(s, se) : nullptr;
        if (ch) character_send_inventory(se, ch);
    }
}

} // namespace

void item_saves_hold(GameServer *s, const std::string &account, HeldItemMove move) {
    if (move.kind == HELD_DROP) s->item_saves.drops_held[move.map_id]++;
    move.writes = s->saves[account].writes;
    s->item_saves.held[account].push_back(std::move(move));
}

int item_saves_drops_held(const GameServer *s, const std::string &map_id) {
    auto it = s->item_saves.drops_held.find(map_id);
    return it == s->item_saves.drops_held.end() ? 0 : it->second;
}

void item_saves_ground_changed(GameServer *s, const std::string &map_id) { s->item_saves.ground_changed.insert(map_id); }

void item_saves_flush(GameServer *s) {
    ItemSaves &is = s->item_saves;
    std::map<std::string, std::vector<HeldItemMove>> held;
    held.swap(is.held);
    is.drops_held.clear();
    for (auto &kv : held) settle(s, kv.first, kv.second);
    std::set<std::string> maps;
    maps.swap(is.ground_changed);
    for (const std::string &map_id : maps)
        server_for_map(s, map_id, [&](Session *o) { character_send_ground(s, o, map_id); });
}
