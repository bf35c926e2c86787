/* The stand-in's merchants: talking to one within reach opens its offer
 * (160) and records it as the session's open shop; a purchase (161) and a
 * sale (163) are checked against that shop, the merchant's reach, the
 * offer, the stock, the gold, the bag's room and whether the item sold may
 * change hands at all ("tradeable"), and answered with the bag
 * (101) and then the verdict (162, 164); a sale names how many of the
 * slot go (the whole stack when it does not); closing (165) forgets the shop.
 * The trainers' lists and purchases (166 to 173) are in trainers.cpp. */
#include <cmath>
#include <string>

#include "npc_def.h"
#include "server_internal.h"
#include "shop_price.h"
#include "vaskoro/n_log.h"

bool shop_within(const Session *se, const Npc &n, float range) {
    return se->map_id == n.map_id && shop_in_reach(se->st.wx, se->st.wy, n.x, n.y, range);
}

const NpcDef *shop_npc_def(const Npc &n) { return n.def ? n.def : npc_def_get(n.def_id.c_str()); }

namespace {


void refuse_buy(Session *se, const char *key) {
    character_refused(se, MSG_SHOP_BUY, key);
    server_send_simple(se, {MSG_SHOP_BUY_ACK, 0}, {key});
}

void refuse_sell(Session *se, const char *key) {
    character_refused(se, MSG_SHOP_SELL, key);
    server_send_simple(se, {MSG_SHOP_SELL_ACK, 0, 0}, {key});
}

/* 160: merchant, rate in percent, count, then type, price and stock per
 * good; the ids as strings in the same order. */
void send_offer(GameServer *s, Session *se, const Npc &npc, const NpcDef *def) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_SHOP_OPEN);
    add_int_to_msg(m, npc.eid);
    add_int_to_msg(m, (int)std::lround(def->shop_buy_rate * 100.0f));
    add_int_to_msg(m, def->shop_item_count);
    for (int i = 0; i < def->shop_item_count; i++) {
        const NpcShopItem &it = def->shop_items[i];
        auto left = s->shops.stock.find({npc.eid, i});
        add_int_to_msg(m, it.item_type);
        add_strdup_to_msg(m, it.item_id);
        add_int_to_msg(m, it.price);
        add_int_to_msg(m, left != s->shops.stock.end() ? left->second : it.stock);
    }
    server_send_msg(se, &m);
}

/* The session's open item shop, still within dealing reach: its NPC and
 * definition, or NULL after the refusal key is stored in *key. */
const NpcDef *open_merchant(GameServer *s, Session *se, int eid, const Npc **out, const char **key) {
    *key = "server.shop.not_open";
    if (se->shop.kind != SHOP_ITEMS || se->shop.npc != eid) return nullptr;
    const Npc *npc = npc_find(s, eid);
    const NpcDef *def = npc ? shop_npc_def(*npc) : nullptr;
    if (!def || !def->has_shop) return nullptr;
    if (!shop_within(se, *npc, SHOP_DEAL_RANGE)) {
        *key = "server.shop.too_far";
        return nullptr;
    }
    *out = npc;
    return def;
}

/* 161 [merchant, index, quantity]. */
void buy(GameServer *s, Session *se, NETW_MSG *msg) {
    const int eid = server_take_int(msg, -1), index = server_take_int(msg, -1), qty = server_take_int(msg, 0);
    const Npc *npc = nullptr;
    const char *key = nullptr;
    const NpcDef *def = open_merchant(s, se, eid, &npc, &key);
    if (!def) return refuse_buy(se, key);
    if (index < 0 || index >= def->shop_item_count) return refuse_buy(se, "server.shop.bad_item");
    const NpcShopItem &it = def->shop_items[index];
    const bool single = it.item_type == ITEM_WEAPON || it.item_type == ITEM_CLOTHES;
    if (qty < 1 || qty > (single ? 1 : SHOP_QTY_MAX)) return refuse_buy(se, "server.shop.bad_quantity");
    auto left = s->shops.stock.find({eid, index});
    const int stock = left != s->shops.stock.end() ? left->second : it.stock;
    if (stock >= 0 && qty > stock) return refuse_buy(se, "server.shop.out_of_stock");
    Character *ch = character_of(s, se);
    if (!ch) return refuse_buy(se, "server.shop.not_open");
    /* 64 bits: a price near the int limit times 99 must not wrap into a bargain */
    const long long cost = (long long)(it.price > 0 ? it.price : 0) * qty;
    if (cost > inventory_get_money(&ch->inv)) return refuse_buy(se, "server.shop.not_enough_gold");
    Inventory bag = ch->inv;
    if (cost > 0 && !inventory_remove_money(&bag, (int)cost)) return refuse_buy(se, "server.shop.not_enough_gold");
    const ItemType type = (ItemType)it.item_type;
    for (int n = 0; n < (single ? qty : 1); n++)
        if (inventory_add_item(&bag, type, it.item_id, single ? 1 : qty) < 0) return refuse_buy(se, "server.shop.bag_full");
    ch->inv = bag;
    if (stock >= 0) s->shops.stock[{eid, index}] = stock - qty;
    character_send_inventory(se, ch);
    server_send_simple(se, {MSG_SHOP_BUY_ACK, 1}, {""});
    n_log(LOG_INFO, "server: '%s' bought %d x %s for %lld gold", se->account.c_str(), qty, it.item_id, cost);
}

/* 163 [merchant, slot, quantity]: that many of the slot at the shared unit
 * price; a request without the quantity (an older client) sells the whole
 * stack, as that client's Sell always did. */
void sell(GameServer *s, Session *se, NETW_MSG *msg) {
    const int eid = server_take_int(msg, -1), slot = server_take_int(msg, -1);
    bool has_qty = true;
    const int asked = server_take_int(msg, 0, &has_qty);
    const Npc *npc = nullptr;
    const char *key = nullptr;
    const NpcDef *def = open_merchant(s, se, eid, &npc, &key);
    if (!def) return refuse_sell(se, key);
    Character *ch = character_of(s, se);
    if (!ch || slot < 0 || slot >= ch->inv.capacity || slot >= INVENTORY_SLOTS) return refuse_sell(se, "server.shop.bad_slot");
    const InvSlot held = ch->inv.slots[slot];
    if (held.type == ITEM_NONE || held.type == ITEM_MONEY) return refuse_sell(se, "server.shop.cannot_sell");
    if (!item_tradeable((ItemType)held.type, held.item_id)) return refuse_sell(se, "server.shop.not_tradeable");
    const int qty = has_qty ? asked : held.stack_count;
    if (qty < 1 || qty > held.stack_count) return refuse_sell(se, "server.shop.bad_sell_quantity");
    const int rate = (int)std::lround(def->shop_buy_rate * 100.0f);
    const long long total = (long long)shop_sell_unit_price(held.type, held.item_id, rate) * qty;
    if (total + inventory_get_money(&ch->inv) > INVENTORY_MONEY_STACK_LIMIT) return refuse_sell(se, "server.shop.purse_full");
    Inventory bag = ch->inv;
    inventory_remove_item(&bag, slot, qty);
    if (inventory_add_money(&bag, (int)total) < 0) return refuse_sell(se, "server.shop.purse_full");
    ch->inv = bag;
    character_send_inventory(se, ch);
    server_send_simple(se, {MSG_SHOP_SELL_ACK, 1, (int)total});
    n_log(LOG_INFO, "server: '%s' sold %d x %s for %lld gold", se->account.c_str(), qty, held.item_id, total);
}

} // namespace

bool shops_answer_talk(GameServer *s, Session *se, const Npc &npc) {
    const NpcDef *def = shop_npc_def(npc);
    if (!def || npc.entity_type != 2) return false;
    const bool teaches = (def->has_spell_shop && def->spell_shop_item_count > 0) ||
                         (def->has_skill_shop && def->skill_shop_item_count > 0);
    if (!def->has_shop && !teaches) return false;
    if (!shop_within(se, npc, SHOP_OPEN_RANGE)) {
        n_log(LOG_NOTICE, "server: '%s': shop of '%s' refused (too far)", se->account.c_str(), npc.name.c_str());
        social_system_line(se, "server.npc.too_far");
        return true;
    }
    if (!def->has_shop) return trainers_answer_talk(s, se, npc);
    send_offer(s, se, npc, def);
    se->shop.kind = SHOP_ITEMS;
    se->shop.npc = npc.eid;
    return true;
}

int shops_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_SHOP_BUY:
    case MSG_SHOP_SELL:
    case MSG_SHOP_CLOSE:
    case MSG_SPELL_SHOP_BUY:
    case MSG_SPELL_SHOP_CLOSE:
    case MSG_SKILL_SHOP_BUY:
    case MSG_SKILL_SHOP_CLOSE:
        break;
    default: return 0;
    }
    if (!se->in_world || se->closing || se->state != S_LOGGED_IN) {
        /* a shop's close is not paced: once a connection, and the count */
        peer_fault(se, LOG_ERR, "shop message outside the world", "server: %s: message %d outside the world ignored",
                   se->peer.c_str(), type);
        return 1;
    }
    switch (type) {
    case MSG_SHOP_BUY: buy(s, se, msg); break;
    case MSG_SHOP_SELL: sell(s, se, msg); break;
    case MSG_SHOP_CLOSE: se->shop = ShopSession{}; break;
    default: trainers_dispatch(s, se, type, msg); break;
    }
    return 1;
}

void shops_leave_world(Session *se) { se->shop = ShopSession{}; }
