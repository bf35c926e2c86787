/* Items on the stand-in server: dropping to and picking up from the ground
 * (the map's ground items; each move's answer waits for its player's one
 * write of the tick, item_saves.cpp, and names what went into the bag; a
 * party's loot rule may take a kill's or a chest's item first; a player's
 * moves come at a pace no hand reaches), what is granted into a bag or
 * beside it, wearing and wielding with the definitions' requirements, and
 * drinking (the potion cooldown kept by character, across reconnects) and
 * reading with the shared rules. Every change works on a copy of the bag
 * first, so a refusal changes nothing. */
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "clothes_def.h"
#include "combat.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "server_internal.h"
#include "shop_price.h"
#include "spell_def.h"
#include "stat_requirements.h"
#include "tutorial.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

InvSlot *bag_slot(Inventory *bag, int slot) { return inventory_get_slot(bag, slot); }

/* The first requirement the character misses, as a key; NULL when met. */
const char *requirements_missed(GameServer *s, Session *se, const Character *ch, int level_required,
                                const StatRequirements &req) {
    if (ch->level < level_required) return "server.item.level_too_low";
    return character_meets_stats(s, se, ch, req) ? nullptr : "server.item.stats_too_low";
}

/* Puts one item back into the bag copy; false when it does not fit. */
bool put_back(Inventory *bag, ItemType type, const std::string &id) {
    return id.empty() || inventory_add_item(bag, type, id.c_str(), 1) >= 0;
}

/* ---- the ground ---- */

std::vector<GroundItem> &ground(GameServer *s, const std::string &map) { return s->ground_items[map]; }

/* Whether g is laid for one player and may never change hands: it stays
 * that player's, and on the ground, until that player picks it up. */
bool bound_to_owner(const GroundItem &g) {
    return !g.owner.empty() && !item_tradeable((ItemType)g.type, g.item_id.c_str());
}

/* Grants left on the map's ground long enough turn loose: what was given
 * and never fetched may give way like a kill's drop, and a reward laid for
 * a player is anyone's from then on; but for one that may not change
 * hands, which would otherwise be anyone's or lost. */
void age_grants(GameServer *s, std::vector<GroundItem> &list) {
    const double now = server_now(s);
    const double after = s->cfg.grant_loose_seconds > 0 ? s->cfg.grant_loose_seconds : GROUND_GRANT_LOOSE_SECONDS;
    for (GroundItem &g : list)
        if (g.kind == GROUND_GRANTED && now - g.laid_at >= after && !bound_to_owner(g)) {
            g.kind = GROUND_LOOSE;
            g.owner.clear();
        }
}

/* Whether se may pick g up: anything but a grant laid for someone else
 * (age_grants ends that when the grant turns loose, but for one bound to
 * its owner). */
bool may_pick_up(const Session *se, const GroundItem &g) { return g.owner.empty() || g.owner == se->account; }

/* Room for one more item within the map's cap, the drops about to lie
 * down and the items rolled for counted: the oldest loose items (a list keeps the order items were
 * laid in) expire, as few as make room. False when what stays there
 * (players' drops, held ones too, and grants) fills the cap alone: then no
 * loose item going could make room, so for anything but a grant none
 * expires; a grant, laid past the cap all the same, still has every loose
 * item give way to it, so the ground does not grow past the cap by both. */
bool ground_room(GameServer *s, const std::string &map_id, bool grant) {
    std::vector<GroundItem> &list = ground(s, map_id);
    age_grants(s, list);
    const size_t held = (size_t)item_saves_drops_held(s, map_id) + (size_t)social_loot_held(s, map_id);
    size_t stays = held;
    for (const GroundItem &g : list) stays += g.kind != GROUND_LOOSE;
    if (stays >= GROUND_ITEMS_PER_MAP && !grant) return false;
    const size_t lying = list.size() + held;
    size_t expire = lying >= GROUND_ITEMS_PER_MAP ? lying - GROUND_ITEMS_PER_MAP + 1 : 0;
    for (auto old = list.begin(); expire > 0 && old != list.end();) {
        if (old->kind != GROUND_LOOSE) {
            ++old;
            continue;
        }
        n_log(LOG_INFO, "server: %d x %s (ground item %d) expires from the ground of %s", old->count,
              old->item_id.c_str(), old->id, map_id.c_str());
        old = list.erase(old);
        expire--;
    }
    return stays < GROUND_ITEMS_PER_MAP;
}

/* Puts g on the map's ground under a new id. */
void lay_down(GameServer *s, const std::string &map_id, GroundItem g) {
    g.id = s->next_ground_item++;
    ground(s, map_id).push_back(std::move(g));
}

/* How often a ground too full for more grants is logged, per map. */
constexpr double kGrantsFullLogSeconds = 60.0;

/* Drops and pickups a player may make in a burst, and then each second: a
 * hand dragging items out of the bag or clicking them off the ground never
 * comes near, while a forged client sending hundreds a second is refused
 * at once, before it costs a write or a ground list. */
constexpr double kItemMovesBurst = 10.0;
constexpr double kItemMovesPerSecond = 5.0;
constexpr const char *kTooFast = "server.item.too_fast";

/* Counts one drop or pickup against the session's pace: true when it may
 * go on; false (the first refusal of a run logged) when it comes too fast. */
bool item_move_allowed(GameServer *s, Session *se) {
    const double now = server_now(s);
    if (se->item_moves_at < 0) se->item_moves = kItemMovesBurst;
    else se->item_moves = std::min(kItemMovesBurst, se->item_moves + (now - se->item_moves_at) * kItemMovesPerSecond);
    se->item_moves_at = now;
    if (se->item_moves >= 1.0) {
        se->item_moves -= 1.0;
        se->item_pace_logged = false;
        return true;
    }
    if (!se->item_pace_logged) {
        se->item_pace_logged = true;
        n_log(LOG_NOTICE, "server: %s ('%s'): drops and pickups faster than %.0f a second are refused (%s)",
              se->peer.c_str(), se->account.c_str(), kItemMovesPerSecond, kTooFast);
    }
    return false;
}

/* 98 [slot, amount]: the amount (clamped to 1..stack) at the player's feet.
 * It leaves the bag now and lies down once the dropper's file is written,
 * when the answer goes too (item_saves.cpp): a server dying before may
 * lose it, but never finds it in the bag again after another player
 * picked it up and was saved. */
void drop(GameServer *s, Session *se, Character *ch, NETW_MSG *m) {
    const int slot = server_take_int(m), amount = server_take_int(m, 0);
    const char *key = nullptr;
    if (!item_move_allowed(s, se)) {
        /* the flood is answered, not logged line by line */
        server_send_simple(se, {MSG_ITEM_DROP_ACK, slot, 0}, {kTooFast});
        return;
    }
    InvSlot *it = bag_slot(&ch->inv, slot);
    if (!it || it->type == ITEM_NONE) key = "server.item.no_such_item";
    else if (!item_droppable((ItemType)it->type, it->item_id)) key = "server.item.not_droppable";
    /* what may not change hands is not laid where another player's hand
     * reaches it: a drop and a pick-up would be a trade */
    else if (!item_tradeable((ItemType)it->type, it->item_id)) key = "server.item.bound";
    else if (!ground_room(s, se->map_id, false)) key = "server.item.ground_full";
    if (key) {
        character_refused(se, MSG_ITEM_DROP, key);
        server_send_simple(se, {MSG_ITEM_DROP_ACK, slot, 0}, {key});
        return;
    }
    HeldItemMove mv;
    mv.kind = HELD_DROP;
    mv.sid = se->sid;
    mv.slot = slot;
    mv.map_id = se->map_id;
    GroundItem &g = mv.item;
    g.type = it->type;
    g.item_id = it->item_id;
    g.count = amount < 1 ? 1 : amount > it->stack_count ? it->stack_count : amount;
    g.x = se->st.wx;
    g.y = se->st.wy;
    g.z = se->st.wz;
    g.kind = GROUND_DROPPED;
    inventory_remove_item(&ch->inv, slot, g.count);
    item_saves_hold(s, se->account, std::move(mv));
}

/* 96 [ground item]: within reach and with room in the bag for all of it.
 * It leaves the ground and enters the bag now, so nobody else takes it;
 * the answer waits for the taker's file (item_saves.cpp). */
void pickup(GameServer *s, Session *se, Character *ch, int gid) {
    if (!item_move_allowed(s, se)) {
        server_send_simple(se, {MSG_ITEM_PICKUP_ACK, -1}, {kTooFast});
        return;
    }
    std::vector<GroundItem> &list = ground(s, se->map_id);
    age_grants(s, list);
    auto g = list.begin();
    while (g != list.end() && g->id != gid) ++g;
    const char *key = nullptr;
    Inventory bag = ch->inv;
    if (g == list.end()) {
        key = "server.item.gone";
    } else if (!may_pick_up(se, *g)) {
        /* a reward laid at another player's feet: theirs, not the
         * finder's (nor its party's) */
        key = "server.item.not_yours";
    } else {
        const float dx = g->x - se->st.wx, dy = g->y - se->st.wy;
        if (dx * dx + dy * dy > CHARACTER_PICKUP_RANGE * CHARACTER_PICKUP_RANGE) key = "server.item.too_far";
        else if (items_put(&bag, (ItemType)g->type, g->item_id.c_str(), g->count) != g->count)
            key = "server.item.bag_full";
    }
    const bool reached = g != list.end() && (!key || std::strcmp(key, "server.item.bag_full") == 0);
    if (reached && social_loot_pickup(s, se, *g)) {
        /* the party's loot rule took it (the picker's bag may be full): a
         * need-or-greed roll, which keeps it in the ground's file as rolled
         * for until a winner's file holds it, or another member's turn.
         * Answered without an item: none went into this bag */
        list.erase(g);
        server_send_simple(se, {MSG_ITEM_PICKUP_ACK, 1});
        item_saves_ground_changed(s, se->map_id);
        return;
    }
    if (key) {
        character_refused(se, MSG_ITEM_PICKUP, key);
        server_send_simple(se, {MSG_ITEM_PICKUP_ACK, -1}, {key});
        return;
    }
    HeldItemMove mv;
    mv.kind = HELD_PICKUP;
    mv.sid = se->sid;
    mv.map_id = se->map_id;
    mv.item = *g;
    ch->inv = bag;
    list.erase(g);
    item_saves_hold(s, se->account, std::move(mv));
}

/* 152 [tx, ty, height, ground item]: a walk there, the pickup at its end. */
void move_to_pickup(GameServer *s, Session *se, NETW_MSG *m) {
    server_move_to(s, se, m);
    server_take_int(m); /* height */
    se->pickup_gid = server_take_int(m);
}

/* ---- wearing and wielding ---- */

void equip_weapon(GameServer *s, Session *se, Character *ch, NETW_MSG *m) {
    const int slot = server_take_int(m);
    Inventory bag = ch->inv;
    const char *key = nullptr;
    std::string melee = ch->melee, ranged = ch->ranged;
    int active = ch->ranged_active;
    if (slot < 0) {
        /* the weapon in use goes back to the bag, else the other one */
        std::string &off = (active && !ranged.empty()) || melee.empty() ? ranged : melee;
        if (off.empty()) key = "server.item.nothing_equipped";
        else if (!put_back(&bag, ITEM_WEAPON, off)) key = "server.item.bag_full";
        else off.clear();
        if (ranged.empty()) active = 0;
    } else {
        const InvSlot *it = bag_slot(&bag, slot);
        const WeaponDef *wd = it && it->type == ITEM_WEAPON ? weapon_def_get(it->item_id) : nullptr;
        if (!wd) key = "server.item.not_a_weapon";
        else key = requirements_missed(s, se, ch, wd->level_required, wd->requirements);
        if (!key) {
            const bool bow = wd->weapon_type == WEAPON_BOW;
            std::string &hand = bow ? ranged : melee;
            const std::string old = hand;
            hand = wd->item_id;
            active = bow ? 1 : 0;
            inventory_remove_item(&bag, slot, 1);
            if (!put_back(&bag, ITEM_WEAPON, old)) key = "server.item.bag_full";
        }
    }
    if (key) {
        character_refused(se, MSG_EQUIP_WEAPON, key);
        server_send_simple(se, {MSG_EQUIP_WEAPON_ACK, 0}, {key, ""});
        return;
    }
    ch->inv = bag;
    ch->melee = melee;
    ch->ranged = ranged;
    ch->ranged_active = active;
    server_send_simple(se, {MSG_EQUIP_WEAPON_ACK, 1}, {"", ""});
    if (slot >= 0) server_tutorial_did(s, se, TUTORIAL_DID_WIELD);
    character_send_equipment_all(s, se);
    character_send_inventory(se, ch);
}

/* 124 [slot or -1]: the arrows stay in the bag; the quiver names them. */
void equip_arrow(GameServer *s, Session *se, Character *ch, NETW_MSG *m) {
    const int slot = server_take_int(m);
    if (slot >= 0) {
        const InvSlot *it = bag_slot(&ch->inv, slot);
        if (!it || it->type != ITEM_ARROW) {
            character_refused(se, MSG_EQUIP_ARROW, "server.item.not_arrows");
            server_send_simple(se, {MSG_EQUIP_ARROW_ACK, 0}, {"server.item.not_arrows"});
            return;
        }
        ch->arrow = it->item_id;
    } else {
        ch->arrow.clear();
    }
    server_send_simple(se, {MSG_EQUIP_ARROW_ACK, 1}, {ch->arrow.c_str()});
    character_send_equipment_all(s, se);
    character_send_inventory(se, ch);
}

/* 105 [slot, 0] wears the bag's piece; [-1, clothes slot] takes one off. */
void equip_clothes(GameServer *s, Session *se, Character *ch, NETW_MSG *m) {
    const int slot = server_take_int(m), part = server_take_int(m, 0);
    Inventory bag = ch->inv;
    const char *key = nullptr;
    int cslot = part;
    std::string id;
    if (slot < 0) {
        if (part < 0 || part >= CHARACTER_CLOTHES_SLOTS || ch->clothes[part].empty()) key = "server.item.nothing_equipped";
        else if (!put_back(&bag, ITEM_CLOTHES, ch->clothes[part])) key = "server.item.bag_full";
    } else {
        const InvSlot *it = bag_slot(&bag, slot);
        const ClothesDef *cd = it && it->type == ITEM_CLOTHES ? clothes_def_get(it->item_id) : nullptr;
        if (!cd) key = "server.item.not_clothes";
        else key = requirements_missed(s, se, ch, cd->level_required, cd->requirements);
        if (!key) {
            cslot = (int)cd->slot;
            id = cd->item_id;
            inventory_remove_item(&bag, slot, 1);
            if (!put_back(&bag, ITEM_CLOTHES, ch->clothes[cslot])) key = "server.item.bag_full";
        }
    }
    if (key) {
        character_refused(se, MSG_EQUIP_CLOTHES, key);
        server_send_simple(se, {MSG_EQUIP_CLOTHES_ACK, 0, cslot}, {key, ""});
        return;
    }
    ch->inv = bag;
    ch->clothes[cslot] = id;
    server_send_simple(se, {MSG_EQUIP_CLOTHES_ACK, 1, cslot}, {"", id.c_str()});
    character_send_clothing_all(s, se);
    character_send_inventory(se, ch);
}

/* ---- drinking and reading ---- */

/* When the account may drink again (0: now). Cooldowns run out are
 * forgotten on the way, so the table holds only those still running. */
double potion_ready_at(GameServer *s, const std::string &account, double now) {
    for (auto it = s->potion_ready.begin(); it != s->potion_ready.end();)
        it = it->second <= now ? s->potion_ready.erase(it) : std::next(it);
    auto it = s->potion_ready.find(account);
    return it == s->potion_ready.end() ? 0 : it->second;
}

void use_potion(GameServer *s, Session *se, Character *ch, NETW_MSG *m) {
    const int slot = server_take_int(m);
    const InvSlot *it = bag_slot(&ch->inv, slot);
    const PotionDef *pd = it && it->type == ITEM_POTION ? potion_def_get(it->item_id) : nullptr;
    const double now = server_now(s);
    const char *key = nullptr;
    if (!pd) key = "server.item.not_a_potion";
    /* the character's cooldown, not the connection's: a reconnect clears none */
    else if (now < potion_ready_at(s, se->account, now)) key = "server.item.cooldown";
    else if (ch->level < pd->level_required) key = "server.item.level_too_low";
    /* a potion that could restore nothing is kept, not wasted */
    else if (pd->potion_type == POTION_HP_RESTORE && se->cs.hp >= se->cs.hp_max) key = "server.item.hp_full";
    else if (pd->potion_type == POTION_MANA_RESTORE && se->cs.mana >= se->cs.mana_max) key = "server.item.mana_full";
    if (key) {
        character_refused(se, MSG_USE_POTION, key);
        server_send_simple(se, {MSG_USE_POTION_ACK, 0, 0}, {key, ""});
        return;
    }
    const std::string id = pd->item_id;
    int gained = 0;
    if (pd->potion_type == POTION_HP_RESTORE) gained = combat_restore_hp(&se->cs, pd->effect_value);
    else if (pd->potion_type == POTION_MANA_RESTORE) gained = combat_restore_mana(&se->cs, pd->effect_value);
    else n_log(LOG_INFO, "server: potion '%s' has no effect the stand-in models", id.c_str());
    if (pd->cooldown_sec > 0) s->potion_ready[se->account] = now + pd->cooldown_sec;
    character_keep_pools(s, se);
    inventory_remove_item(&ch->inv, slot, 1);
    server_send_simple(se, {MSG_USE_POTION_ACK, 1, gained}, {"", id.c_str()});
    if (gained > 0) character_send_pools_all(s, se);
    character_send_inventory(se, ch);
}

/* The stat a scroll's target names by its first three letters ("str",
 * "Strength", ...), or -1. */
int stat_of(const char *target) {
    static const char *const names[6] = {"str", "dex", "con", "int", "wis", "cha"};
    if (!target || std::strlen(target) < 3) return -1;
    for (int i = 0; i < 6; i++)
        if (strncasecmp(target, names[i], 3) == 0) return i;
    return -1;
}

void use_scroll(GameServer *s, Session *se, Character *ch, NETW_MSG *m) {
    const int slot = server_take_int(m);
    const InvSlot *it = bag_slot(&ch->inv, slot);
    const ScrollDef *sd = it && it->type == ITEM_SCROLL ? scroll_def_get(it->item_id) : nullptr;
    const char *key = nullptr;
    if (!sd) key = "server.item.not_a_scroll";
    else if (ch->level < sd->required_level) key = "server.item.level_too_low";
    else if (sd->scroll_type == SCROLL_LEARN_SPELL && (!spell_def_get(sd->target) || spellbook_has(&ch->spells, sd->target)))
        key = "server.item.cannot_use";
    else if (sd->scroll_type != SCROLL_STAT_UPGRADE && sd->scroll_type != SCROLL_LEARN_SPELL)
        key = "server.item.cannot_use";
    if (key) {
        character_refused(se, MSG_USE_SCROLL, key);
        server_send_simple(se, {MSG_USE_SCROLL_ACK, 0, 0}, {key, ""});
        return;
    }
    const std::string id = sd->item_id;
    const int amount = sd->stat_amount > 0 ? sd->stat_amount : 1, stat = stat_of(sd->target);
    if (sd->scroll_type == SCROLL_LEARN_SPELL) spellbook_add(&ch->spells, sd->target);
    else if (stat >= 0) *base_stats_at(&ch->bonus, stat) += amount;
    else ch->free_points += amount; /* a scroll naming no stat gives points to place */
    inventory_remove_item(&ch->inv, slot, 1);
    character_rederive(s, se);
    server_send_simple(se, {MSG_USE_SCROLL_ACK, 1, amount}, {"", id.c_str()});
    character_send_stats(s, se);
    character_send_pools_all(s, se);
    character_send_inventory(se, ch);
}

} // namespace

void character_send_ground(GameServer *s, Session *to, const std::string &map_id) {
    const std::vector<GroundItem> &list = ground(s, map_id);
    std::vector<const GroundItem *> sent;
    sent.reserve(list.size());
    for (const GroundItem &g : list) sent.push_back(&g);
    if (sent.size() > GROUND_ITEMS_PER_MAP) {
        /* a client keeps that many: grants first (they lie past the cap only
         * because a full bag was promised them), then the items nearest */
        auto before = [to](const GroundItem *a, const GroundItem *b) {
            if ((a->kind == GROUND_GRANTED) != (b->kind == GROUND_GRANTED)) return a->kind == GROUND_GRANTED;
            const float ax = a->x - to->st.wx, ay = a->y - to->st.wy, bx = b->x - to->st.wx, by = b->y - to->st.wy;
            return ax * ax + ay * ay < bx * bx + by * by;
        };
        std::partial_sort(sent.begin(), sent.begin() + GROUND_ITEMS_PER_MAP, sent.end(), before);
        sent.resize(GROUND_ITEMS_PER_MAP);
    }
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_GROUND_ITEMS);
    add_int_to_msg(m, (int)sent.size());
    for (const GroundItem *item : sent) {
        const GroundItem &g = *item;
        add_int_to_msg(m, g.id);
        add_int_to_msg(m, g.type);
        add_strdup_to_msg(m, g.item_id.c_str());
        add_int_to_msg(m, g.count);
        add_nb_to_msg(m, g.x);
        add_nb_to_msg(m, g.y);
        add_nb_to_msg(m, g.z);
        add_int_to_msg(m, 0);
    }
    server_send_msg(to, &m);
}

void character_send_ground_all(GameServer *s, const std::string &map_id) {
    server_for_map(s, map_id, [&](Session *o) { character_send_ground(s, o, map_id); });
}

/* one ground item as laid now: the place, what it is and whose it is */
static GroundItem ground_item(GameServer *s, ItemType type, const std::string &id, int count, float x, float y,
                              float z, GroundKind kind, bool loot, const std::string &owner) {
    GroundItem g;
    g.type = type;
    g.item_id = id;
    g.count = count;
    g.x = x;
    g.y = y;
    g.z = z;
    g.kind = kind;
    g.laid_at = server_now(s);
    g.loot = loot;
    g.owner = owner;
    return g;
}

bool items_lay(GameServer *s, const std::string &map_id, ItemType type, const std::string &id, int count, float x,
               float y, float z, GroundKind kind, bool loot, const std::string &owner) {
    /* a grant was promised: loose items give way to it, and when what
     * stays fills the cap it lies past it all the same */
    if (!ground_room(s, map_id, kind == GROUND_GRANTED) && kind != GROUND_GRANTED) {
        n_log(LOG_NOTICE, "server: no room on the ground of %s for %d x %s", map_id.c_str(), count, id.c_str());
        return false;
    }
    lay_down(s, map_id, ground_item(s, type, id, count, x, y, z, kind, loot, owner));
    return true;
}

bool items_lay_back(GameServer *s, const std::string &map_id, const GroundItem &item, int count) {
    if (count < 1) return true;
    /* a kill's drop held no place: it needs room like any new one */
    if (item.kind == GROUND_LOOSE)
        return items_lay(s, map_id, (ItemType)item.type, item.item_id, count, item.x, item.y, item.z, GROUND_LOOSE,
                         item.loot);
    GroundItem g = item;
    g.count = count;
    lay_down(s, map_id, std::move(g));
    return true;
}

bool items_grants_fit(GameServer *s, const Character *ch, const std::string &map_id,
                      const std::vector<ItemGrant> &grants) {
    if (!ch) return false;
    Inventory bag = ch->inv;
    size_t spills = 0;
    for (const ItemGrant &g : grants)
        if (g.count > 0 && items_put(&bag, g.type, g.id.c_str(), g.count) < g.count) spills++;
    if (!spills) return true;
    std::vector<GroundItem> &list = ground(s, map_id);
    /* loose items give way to a grant (ground_room), so they leave room */
    age_grants(s, list);
    size_t held = (size_t)social_loot_held(s, map_id);
    for (const GroundItem &g : list) held += g.kind != GROUND_LOOSE;
    const size_t most = s->cfg.ground_grants_max > 0 ? (size_t)s->cfg.ground_grants_max : GROUND_GRANTS_PER_MAP;
    if (held + spills <= most) return true;
    /* a chest opened again and again on that ground asks each time: once
     * a minute per map tells the operator as much */
    const double now = server_now(s);
    auto logged = s->grants_full_logged.find(map_id);
    if (logged == s->grants_full_logged.end() || now - logged->second >= kGrantsFullLogSeconds) {
        s->grants_full_logged[map_id] = now;
        n_log(LOG_NOTICE, "server: the ground of %s holds %zu items that stay; %zu more grants would pass %zu",
              map_id.c_str(), held, spills, most);
    }
    return false;
}

int items_put(Inventory *bag, ItemType type, const char *id, int count) {
    if (!bag || !id || count < 1) return 0;
    if (type == ITEM_WEAPON || type == ITEM_CLOTHES) {
        int put = 0;
        while (put < count && inventory_add_item(bag, type, id, 1) >= 0) put++;
        return put;
    }
    /* a stack topped up before the bag ran out of slots keeps what it took */
    const int64_t before = inventory_count_item(bag, id);
    if (inventory_add_item(bag, type, id, count) >= 0) return count;
    return (int)(inventory_count_item(bag, id) - before);
}

int items_grant(GameServer *s, Character *ch, ItemType type, const char *id, int count, const std::string &map_id,
                float x, float y, float z, bool loot, const std::string &paid_by) {
    if (!ch || !id || count < 1) return 0;
    const int rest = count - items_put(&ch->inv, type, id, count);
    if (rest < 1) return 0;
    if (paid_by.empty()) {
        items_lay(s, map_id, type, id, rest, x, y, z, GROUND_GRANTED, loot);
        return rest;
    }
    /* laid once the account's file holds what paid for it: the ground's
     * text names it with that text's number meanwhile, as a drop's item */
    HeldItemMove mv;
    mv.kind = HELD_GRANT;
    mv.map_id = map_id;
    mv.item = ground_item(s, type, id, rest, x, y, z, GROUND_GRANTED, loot, loot ? std::string() : paid_by);
    item_saves_hold(s, paid_by, std::move(mv));
    return rest;
}

int items_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_ITEM_PICKUP:
    case MSG_ITEM_DROP:
    case MSG_MOVE_TO_PICKUP:
    case MSG_EQUIP_WEAPON:
    case MSG_EQUIP_ARROW:
    case MSG_EQUIP_CLOTHES:
    case MSG_USE_POTION:
    case MSG_USE_SCROLL: break;
    default: return 0;
    }
    Character *ch = character_of(s, se);
    if (!se->in_world || !ch) {
        /* drops and pickups are paced in the world only: once a
         * connection, and the count */
        peer_fault(se, LOG_ERR, "item request outside the world", "server: %s: item request %d outside the world ignored",
                   se->peer.c_str(), type);
        return 1;
    }
    switch (type) {
    case MSG_ITEM_PICKUP: pickup(s, se, ch, server_take_int(msg)); break;
    case MSG_ITEM_DROP: drop(s, se, ch, msg); break;
    case MSG_MOVE_TO_PICKUP: move_to_pickup(s, se, msg); break;
    case MSG_EQUIP_WEAPON: equip_weapon(s, se, ch, msg); break;
    case MSG_EQUIP_ARROW: equip_arrow(s, se, ch, msg); break;
    case MSG_EQUIP_CLOTHES: equip_clothes(s, se, ch, msg); break;
    case MSG_USE_POTION: use_potion(s, se, ch, msg); break;
    case MSG_USE_SCROLL: use_scroll(s, se, ch, msg); break;
    default: break;
    }
    return 1;
}

void character_tick(GameServer *s, double now) {
    (void)now;
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (se->pickup_gid < 0 || se->routing || se->closing) continue;
        const int gid = se->pickup_gid;
        se->pickup_gid = -1;
        /* steering by hand ended the walk: the player went elsewhere */
        Character *ch = character_of(s, se);
        if (se->in_world && ch && se->held_dir < 0) pickup(s, se, ch, gid);
    }
}
