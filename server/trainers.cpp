/* The stand-in's spell trainers: talking to one within reach opens its
 * list (166) with the server's own verdicts (known, stats met) and records
 * it as the session's open shop; a purchase (167) is checked against that
 * shop, the trainer's reach, the list, the book, the level, the stats and
 * the gold, and answered with the bag (101), the book (117) and then the
 * verdict (168); closing (169, 173) forgets the shop. A skill purchase
 * (171) is refused: no trainer here teaches skills. */
#include <string>

#include "npc_def.h"
#include "server_internal.h"
#include "spell_def.h"
#include "vaskoro/n_log.h"

namespace {

bool within(const Session *se, const Npc &n, float range) {
    const float dx = n.x - se->st.wx, dy = n.y - se->st.wy;
    return se->map_id == n.map_id && dx * dx + dy * dy <= range * range;
}

const NpcDef *def_of(const Npc &n) { return n.def ? n.def : npc_def_get(n.def_id.c_str()); }

int next_int(NETW_MSG *m, int dflt) {
    int v = dflt;
    if (!get_int_from_msg(m, &v)) return dflt;
    return v;
}

/* The character's stat totals against the requirements. */
bool stats_met(GameServer *s, Session *se, const Character *ch, const StatRequirements &r) {
    const BaseStats rolled = character_base(s, se);
    int base[6];
    for (int i = 0; i < 6; i++) base[i] = base_stats_get(&rolled, i);
    const int need[6] = {r.str, r.dex, r.con, r.intel, r.wis, r.cha};
    for (int i = 0; i < 6; i++)
        if (need[i] > 0 && character_stat_total(ch, base, i) < need[i]) return false;
    return true;
}

/* The level an offer asks: the trainer's or the spell's, whichever is higher. */
int level_of(const NpcSpellShopItem &it, const SpellDef *sp) {
    const int own = sp ? sp->level_required : 0;
    return it.level_required > own ? it.level_required : own;
}

void send_list(GameServer *s, Session *se, const Npc &npc, const NpcDef *def) {
    const Character *ch = character_of(s, se);
    NETW_MSG *m = nullptr;
    if (!ch || !create_msg(&m)) return;
    add_int_to_msg(m, MSG_SPELL_SHOP_OPEN);
    add_int_to_msg(m, npc.eid);
    add_int_to_msg(m, def->spell_shop_item_count);
    for (int i = 0; i < def->spell_shop_item_count; i++) {
        const NpcSpellShopItem &it = def->spell_shop_items[i];
        const SpellDef *sp = spell_def_get(it.spell_id);
        const StatRequirements req = sp ? sp->requirements : StatRequirements{};
        add_strdup_to_msg(m, it.spell_id);
        add_strdup_to_msg(m, sp && sp->display_name[0] ? sp->display_name : it.spell_id);
        add_strdup_to_msg(m, sp ? sp->description : "");
        for (int v : {it.price, level_of(it, sp), spellbook_has(&ch->spells, it.spell_id), req.str, req.dex, req.con,
                      req.intel, req.wis, req.cha, (int)stats_met(s, se, ch, req)})
            add_int_to_msg(m, v);
    }
    server_send_msg(se, &m);
}

void refuse(Session *se, int type, int ack, const char *key) {
    character_refused(se, type, key);
    server_send_simple(se, {ack, 0}, {key});
}

/* 167 [trainer, index]. */
void buy_spell(GameServer *s, Session *se, NETW_MSG *msg) {
    const int eid = next_int(msg, -1), index = next_int(msg, -1);
    const auto no = [&](const char *key) { refuse(se, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, key); };
    if (se->shop.kind != SHOP_SPELLS || se->shop.npc != eid) return no("server.shop.not_open");
    const Npc *npc = npc_find(s, eid);
    const NpcDef *def = npc ? def_of(*npc) : nullptr;
    if (!def || !def->has_spell_shop) return no("server.shop.not_open");
    if (!within(se, *npc, SHOP_DEAL_RANGE)) return no("server.shop.too_far");
    if (index < 0 || index >= def->spell_shop_item_count) return no("server.shop.bad_item");
    const NpcSpellShopItem &it = def->spell_shop_items[index];
    const SpellDef *sp = spell_def_get(it.spell_id);
    Character *ch = character_of(s, se);
    if (!sp || !ch) return no("server.shop.bad_item");
    if (spellbook_has(&ch->spells, it.spell_id)) return no("server.trainer.known");
    if (ch->level < level_of(it, sp)) return no("server.trainer.level");
    if (!stats_met(s, se, ch, sp->requirements)) return no("server.trainer.stats");
    if (it.price > inventory_get_money(&ch->inv)) return no("server.shop.not_enough_gold");
    if (ch->spells.count >= SPELLBOOK_MAX) return no("server.trainer.book_full");
    Inventory bag = ch->inv;
    if (it.price > 0 && !inventory_remove_money(&bag, it.price)) return no("server.shop.not_enough_gold");
    if (!spellbook_add(&ch->spells, it.spell_id)) return no("server.trainer.book_full");
    ch->inv = bag;
    character_send_inventory(se, ch);
    character_send_spellbook(se, ch);
    server_send_simple(se, {MSG_SPELL_SHOP_BUY_ACK, 1}, {""});
    n_log(LOG_INFO, "server: '%s' learns %s for %d gold", se->account.c_str(), it.spell_id, it.price);
}

} // namespace

bool trainers_answer_talk(GameServer *s, Session *se, const Npc &npc) {
    const NpcDef *def = def_of(npc);
    if (!def || !def->has_spell_shop || def->spell_shop_item_count < 1) return false;
    send_list(s, se, npc, def);
    se->shop.kind = SHOP_SPELLS;
    se->shop.npc = npc.eid;
    return true;
}

int trainers_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_SPELL_SHOP_BUY: buy_spell(s, se, msg); return 1;
    case MSG_SKILL_SHOP_BUY: refuse(se, type, MSG_SKILL_SHOP_BUY_ACK, "server.shop.not_open"); return 1;
    case MSG_SPELL_SHOP_CLOSE:
    case MSG_SKILL_SHOP_CLOSE: se->shop = ShopSession{}; return 1;
    default: return 0;
    }
}
