/* Drops and pickups answered once their account's file holds them: a
 * request changes the bag (and takes an item off the ground) in memory at
 * once and its answer is held; at the end of the tick's world step each
 * account with moves no text holds yet is handed to the writer thread once
 * (disk_writer.cpp), and when the writer reports a text written, the moves
 * held before it are answered and its drops laid on the ground, so
 * "written before answered" holds while the disk costs the tick nothing.
 * A write that fails (the newest text of the account) undoes the moves it
 * held and refuses them. The ground lists the changes call for go out once
 * per map. Tick thread only. */
#include <algorithm>
#include <cstdint>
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
    bool drops = false, pickups = false, grants = false;
    for (const HeldItemMove &m : moves) (m.kind == HELD_DROP ? drops : m.kind == HELD_PICKUP ? pickups : grants) = true;
    if (grants && !drops && !pickups) return "reward laid at its feet";
    return drops && pickups ? "drop and pickup" : drops ? "drop" : "pickup";
}

/* Takes the moves back, newest first, so each finds the bag as it left it:
 * a pickup gives back what of it is still in the bag (a potion drunk since
 * stays drunk), a drop goes back into the bag, what no longer fits beside
 * it on the ground. A pickup of which nothing is left to give back (the
 * item wielded or used since) stays done: its flag in kept is set, and the
 * account is written again by its next save. */
void undo(GameServer *s, Character *ch, std::vector<HeldItemMove> &moves, std::vector<bool> &kept) {
    for (size_t k = moves.size(); k-- > 0;) {
        HeldItemMove *m = &moves[k];
        GroundItem &g = m->item;
        /* every settled move changes what the map shows, laid back or not */
        item_saves_ground_changed(s, m->map_id);
        if (m->kind == HELD_DROP) {
            items_grant(s, ch, (ItemType)g.type, g.item_id.c_str(), g.count, m->map_id, g.x, g.y, g.z);
            continue;
        }
        const int held = inventory_count_item(&ch->inv, g.item_id.c_str());
        const int back = held < g.count ? held : g.count;
        if (back < 1) {
            kept[k] = true;
            continue;
        }
        inventory_remove_item_id(&ch->inv, g.item_id.c_str(), back);
        g.count = back;
        s->ground_items[m->map_id].push_back(g);
    }
}

/* The answer of one move; a written drop lies down first. A written
 * grant lies down and is answered by nothing (its turn-in was). */
void answer(GameServer *s, const std::string &account, HeldItemMove &m, bool written) {
    Session *se = server_find_session(s, m.sid);
    const int request = m.kind == HELD_DROP ? MSG_ITEM_DROP : MSG_ITEM_PICKUP;
    GroundItem &g = m.item;
    item_saves_ground_changed(s, m.map_id);
    if (m.kind == HELD_GRANT) {
        /* as any grant: loose items give way to it, and its time starts */
        items_lay(s, m.map_id, (ItemType)g.type, g.item_id, g.count, g.x, g.y, g.z, GROUND_GRANTED, g.loot, g.owner);
        n_log(LOG_INFO, "server: %d x %s laid for '%s' at its feet (ground item %d)", g.count, g.item_id.c_str(),
              account.c_str(), s->next_ground_item - 1);
        return;
    }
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
    if (!se) return;
    if (m.kind == HELD_DROP) server_send_simple(se, {MSG_ITEM_DROP_ACK, m.slot, g.count});
    /* what went into the bag, so the player reads what it picked up: an
     * acknowledgement without it (a party's roll begun) took nothing */
    else server_send_simple(se, {MSG_ITEM_PICKUP_ACK, 1, g.type, g.count}, {g.item_id.c_str()});
}


} // namespace

void item_saves_hold(GameServer *s, const std::string &account, HeldItemMove move) {
    if (move.kind == HELD_DROP) s->item_saves.drops_held[move.map_id]++;
    /* the ground's text names the item with the account's next text until
     * a write holds it, and that text waits for such a ground text */
    ground_store_picked(s, account);
    move.write = persist_next_write(s, account);
    persist_move_waits(s, account);
    move.after = s->saves[account].handed;
    s->item_saves.held[account].push_back(std::move(move));
}

int item_saves_drops_held(const GameServer *s, const std::string &map_id) {
    auto it = s->item_saves.drops_held.find(map_id);
    return it == s->item_saves.drops_held.end() ? 0 : it->second;
}

bool item_saves_holds(const GameServer *s, const std::string &account) {
    return s->item_saves.held.count(account) != 0;
}

void item_saves_ground_changed(GameServer *s, const std::string &map_id) { s->item_saves.ground_changed.insert(map_id); }

void item_saves_report(GameServer *s, const std::string &account, uint64_t ticket, bool ok) {
    ItemSaves &is = s->item_saves;
    auto it = is.held.find(account);
    if (it == is.held.end()) return;
    /* the moves this text holds: those held before it was handed, the
     * oldest ones (tickets only rise) */
    std::vector<HeldItemMove> &all = it->second;
    auto end = std::find_if(all.begin(), all.end(), [&](const HeldItemMove &m) { return m.after >= ticket; });
    std::vector<HeldItemMove> moves(std::make_move_iterator(all.begin()), std::make_move_iterator(end));
    all.erase(all.begin(), end);
    if (all.empty()) is.held.erase(it);
    for (const HeldItemMove &m : moves)
        if (m.kind == HELD_DROP && --is.drops_held[m.map_id] <= 0) is.drops_held.erase(m.map_id);
    auto acc = s->online.find(account);
    if (!ok && acc != s->online.end()) {
        /* what paid for a grant stays paid in memory, so every later text
         * of the account holds it: the grant waits for the next one, its
         * mark (the failed text's number, which any later text passes)
         * still right */
        std::vector<HeldItemMove> again;
        for (auto m = moves.begin(); m != moves.end();) {
            if (m->kind != HELD_GRANT) {
                ++m;
                continue;
            }
            again.push_back(std::move(*m));
            m = moves.erase(m);
        }
        for (HeldItemMove &g : again) {
            g.after = s->saves[account].handed;
            is.held[account].push_back(std::move(g));
        }
    }
    std::vector<bool> kept(moves.size(), false);
    if (!ok && acc != s->online.end()) {
        undo(s, &acc->second.ch, moves, kept);
        /* the ground file may still name these moves with the failed
         * text's number, which the account's next text passes: that text
         * waits for a ground text that no longer does (and one that names
         * the grants waiting still) */
        ground_store_picked(s, account);
    }
    for (size_t k = 0; k < moves.size(); k++) answer(s, account, moves[k], ok || kept[k] || acc == s->online.end());
    uint64_t told = 0;
    for (const HeldItemMove &m : moves) {
        if (m.sid == told) continue;
        told = m.sid;
        Session *se = server_find_session(s, m.sid);
        Character *ch = se && se->account == account ? character_of(s, se) : nullptr;
        if (ch) character_send_inventory(se, ch);
    }
}

void item_saves_flush(GameServer *s) {
    ItemSaves &is = s->item_saves;
    std::vector<std::pair<std::string, const char *>> due;
    for (auto &kv : is.held) {
        const uint64_t handed = s->saves[kv.first].handed;
        /* moves held since the newest text was handed are in no text yet */
        if (!kv.second.empty() && kv.second.back().after >= handed) due.emplace_back(kv.first, reason_of(kv.second));
    }
    for (auto &d : due)
        if (!persist_queue(s, d.first, d.second)) {
            /* no record to write (the account left, saved whole by its
             * logout, in the offline feed's way): they stand as done */
            item_saves_report(s, d.first, UINT64_MAX, true);
        }
    item_saves_send_grounds(s);
}

void item_saves_send_grounds(GameServer *s) {
    ItemSaves &is = s->item_saves;
    if (is.ground_changed.empty()) return;
    std::set<std::string> maps;
    maps.swap(is.ground_changed);
    for (const std::string &map_id : maps)
        server_for_map(s, map_id, [&](Session *o) { character_send_ground(s, o, map_id); });
}
