/* The stand-in's spell and skill trainers: talking to one within reach
 * opens its list (166, or 170 for skills) with the server's own verdicts
 * (known, stats met) and records it as the session's open shop; a purchase
 * (167, 171) is checked against that shop, the trainer's reach, the list,
 * the book, the level, the stats and the gold, and answered with the bag
 * (101), the book (117 or 231) and then the verdict (168, 172); closing
 * (169, 173) forgets the shop. */
#include <string>

#include "journal.h"

#include "npc_def.h"
#include "server_internal.h"
#include "skill_def.h"
#include "spell_def.h"
#include "vaskoro/n_log.h"

namespace {

/* The level an offer asks: the trainer's or the spell's, whichever is higher. */
int level_of(const NpcSpellShopItem &it, const SpellDef *sp) {
    // An offer whose spell has no definition counts 0 here, so the trainer's own level stands.
    // With a definition the higher wins: an offer at 5 for a spell at 8 asks 8, an offer at 10 for
    // the same spell asks 10.
    const int own = sp ? sp->level_required : 0;
    return it.level_required > own ? it.level_required : own;
}

/* The same for a skill. */
int level_of(const NpcSkillShopItem &it, const SkillDef *sk) {
    const int own = sk ? sk->required_level : 0;
    return it.level_required > own ? it.level_required : own;
}

// After the trainer's eid and the count, each offer is written as three strings (id, name,
// description) and ten ints: price, level, known, six stat requirements, stats met. The order is
// the message's layout, so a change here must be matched by whatever reads it.
void send_list(GameServer *s, Session *se, const Npc &npc, const NpcDef *def) {
    const Character *ch = character_of(s, se);
    NETW_MSG *m = nullptr;
    if (!ch || !create_msg(&m)) return;
    add_int_to_msg(m, MSG_SPELL_SHOP_OPEN);
    add_int_to_msg(m, npc.eid);
    // The count goes out before the entries, so the loop must write one entry per offer, even for
    // a spell with no definition; skipping one would make the count wrong.
    add_int_to_msg(m, def->spell_shop_item_count);
    for (int i = 0; i < def->spell_shop_item_count; i++) {
        const NpcSpellShopItem &it = def->spell_shop_items[i];
        const SpellDef *sp = spell_def_get(it.spell_id);
        const StatRequirements req = sp ? sp->requirements : StatRequirements{};
        add_strdup_to_msg(m, it.spell_id);
        // The id stands in for the name both when the definition is missing and when its name is
        // empty.
        add_strdup_to_msg(m, sp && sp->display_name[0] ? sp->display_name : it.spell_id);
        add_strdup_to_msg(m, sp ? sp->description : "");
        // The braced list needs a single element type, hence the cast on the last value.
        for (int v : {it.price, level_of(it, sp), spellbook_has(&ch->spells, it.spell_id), req.str, req.dex, req.con,
                      req.intel, req.wis, req.cha, (int)character_meets_stats(s, se, ch, req)})
            add_int_to_msg(m, v);
    }
    server_send_msg(se, &m);
}

/* 170: the skill trainer's list, each skill with its kind (1 passive). */
void send_skill_list(GameServer *s, Session *se, const Npc &npc, const NpcDef *def) {
    const Character *ch = character_of(s, se);
    NETW_MSG *m = nullptr;
    if (!ch || !create_msg(&m)) return;
    add_int_to_msg(m, MSG_SKILL_SHOP_OPEN);
    add_int_to_msg(m, npc.eid);
    add_int_to_msg(m, def->skill_shop_item_count);
    for (int i = 0; i < def->skill_shop_item_count; i++) {
        const NpcSkillShopItem &it = def->skill_shop_items[i];
        const SkillDef *sk = skill_def_get(it.skill_id);
        const StatRequirements req = sk ? sk->requirements : StatRequirements{};
        add_strdup_to_msg(m, it.skill_id);
        add_strdup_to_msg(m, sk && sk->name[0] ? sk->name : it.skill_id);
        add_strdup_to_msg(m, sk ? sk->description : "");
        // Eleven ints, one more than a spell offer has: the passive flag sits between the level
        // and the known flag, and is 0 for a skill with no definition.
        for (int v : {it.price, level_of(it, sk), sk && sk->skill_type == SKILL_PASSIVE ? 1 : 0,
                      skillbook_has(&ch->skills, it.skill_id), req.str, req.dex, req.con, req.intel, req.wis, req.cha,
                      (int)character_meets_stats(s, se, ch, req)})
            add_int_to_msg(m, v);
    }
    server_send_msg(se, &m);
}

// `type` is the request being turned down and `ack` its reply, whose second int is 0 here and 1 on
// a purchase that went through. The same key gives the reason in both calls.
void refuse(Session *se, int type, int ack, const char *key) {
    character_refused(se, type, key);
    server_send_simple(se, {ack, 0}, {key});
}

/* 167 [trainer, index]. */
void buy_spell(GameServer *s, Session *se, NETW_MSG *msg) {
    // Declarators are evaluated left to right, so the trainer is read before the index, as the
    // message has them.
    const int eid = server_take_int(msg, -1), index = server_take_int(msg, -1);
    const auto no = [&](const char *key) { refuse(se, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, key); };
    // Kind and trainer must both match the open shop: with a spell list open, a skill purchase
    // from the same NPC is refused.
    if (se->shop.kind != SHOP_SPELLS || se->shop.npc != eid) return no("server.shop.not_open");
    const Npc *npc = npc_find(s, eid);
    const NpcDef *def = npc ? shop_npc_def(*npc) : nullptr;
    if (!def || !def->has_spell_shop) return no("server.shop.not_open");
    if (!shop_within(se, *npc, SHOP_DEAL_RANGE)) return no("server.shop.too_far");
    // Must come before the list is indexed; with 3 offers, 0 to 2 pass while -1 and 3 are refused.
    if (index < 0 || index >= def->spell_shop_item_count) return no("server.shop.bad_item");
    const NpcSpellShopItem &it = def->spell_shop_items[index];
    const SpellDef *sp = spell_def_get(it.spell_id);
    Character *ch = character_of(s, se);
    if (!sp || !ch) return no("server.shop.bad_item");
    // From here down the order decides which reason the player is given: a known spell is reported
    // as known even when the level or the gold is short too. Nothing of the character has changed
    // yet.
    if (spellbook_has(&ch->spells, it.spell_id)) return no("server.trainer.known");
    if (ch->level < level_of(it, sp)) return no("server.trainer.level");
    if (!character_meets_stats(s, se, ch, sp->requirements)) return no("server.trainer.stats");
    if (it.price > inventory_get_money(&ch->inv)) return no("server.shop.not_enough_gold");
    if (ch->spells.count >= SPELLBOOK_MAX) return no("server.trainer.book_full");
    // The price is taken from a copy of the bag, so a refusal by the removal or by the book leaves
    // the character's own gold as it was.
    Inventory bag = ch->inv;
    // A free offer skips the removal altogether.
    if (it.price > 0 && !inventory_remove_money(&bag, it.price)) return no("server.shop.not_enough_gold");
    if (!spellbook_add(&ch->spells, it.spell_id)) return no("server.trainer.book_full");
    // The payment takes effect only now that the spell is in the book; no refusal may follow this
    // line.
    ch->inv = bag;
    character_send_inventory(se, ch);
    character_send_spellbook(se, ch);
    server_send_simple(se, {MSG_SPELL_SHOP_BUY_ACK, 1}, {""});
    n_log(LOG_INFO, "server: '%s' learns %s for %d gold", se->account.c_str(), it.spell_id, it.price);
}

/* 171 [trainer, index]: the skill purchase, by the same checks. */
void buy_skill(GameServer *s, Session *se, NETW_MSG *msg) {
    const int eid = server_take_int(msg, -1), index = server_take_int(msg, -1);
    const auto no = [&](const char *key) { refuse(se, MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_BUY_ACK, key); };
    if (se->shop.kind != SHOP_SKILLS || se->shop.npc != eid) return no("server.shop.not_open");
    const Npc *npc = npc_find(s, eid);
    const NpcDef *def = npc ? shop_npc_def(*npc) : nullptr;
    if (!def || !def->has_skill_shop) return no("server.shop.not_open");
    if (!shop_within(se, *npc, SHOP_DEAL_RANGE)) return no("server.shop.too_far");
    if (index < 0 || index >= def->skill_shop_item_count) return no("server.shop.bad_item");
    const NpcSkillShopItem &it = def->skill_shop_items[index];
    const SkillDef *sk = skill_def_get(it.skill_id);
    Character *ch = character_of(s, se);
    if (!sk || !ch) return no("server.shop.bad_item");
    if (skillbook_has(&ch->skills, it.skill_id)) return no("server.trainer.known");
    // The level asked is worked out by the same function that filled the list, so the verdict
    // agrees with what was shown.
    if (ch->level < level_of(it, sk)) return no("server.trainer.level");
    if (!character_meets_stats(s, se, ch, sk->requirements)) return no("server.trainer.stats");
    if (it.price > inventory_get_money(&ch->inv)) return no("server.shop.not_enough_gold");
    if (ch->skills.count >= SKILLBOOK_MAX) return no("server.trainer.book_full");
    // Paid from a copy, as for spells: the bag is replaced only once the skill book has taken the
    // skill.
    Inventory bag = ch->inv;
    if (it.price > 0 && !inventory_remove_money(&bag, it.price)) return no("server.shop.not_enough_gold");
    if (!skillbook_add(&ch->skills, it.skill_id)) return no("server.trainer.book_full");
    ch->inv = bag;
    character_send_inventory(se, ch);
    journal_send_skills(se, ch);
    server_send_simple(se, {MSG_SKILL_SHOP_BUY_ACK, 1}, {""});
    // Runs after the skill is in the book, so it sees the new one; a spell purchase has no such
    // step.
    character_skills_changed(s, se);
    n_log(LOG_INFO, "server: '%s' learns skill %s for %d gold", se->account.c_str(), it.skill_id, it.price);
}

} // namespace

// True means the talk was answered with a list and the shop recorded; false, with the session's
// shop untouched, leaves the talk to the caller.
bool trainers_answer_talk(GameServer *s, Session *se, const Npc &npc) {
    const NpcDef *def = shop_npc_def(npc);
    if (!def) return false;
    // Spells come first: an NPC offering both opens its spell list. A shop flag with no offers
    // behind it counts as no shop.
    if (def->has_spell_shop && def->spell_shop_item_count > 0) {
        send_list(s, se, npc, def);
        se->shop.kind = SHOP_SPELLS;
    } else if (def->has_skill_shop && def->skill_shop_item_count > 0) {
        send_skill_list(s, se, npc, def);
        se->shop.kind = SHOP_SKILLS;
    } else {
        return false;
    }
    // Completes the record for either kind; a purchase compares its trainer with this eid.
    se->shop.npc = npc.eid;
    return true;
}

// Returns 1 for the four message types handled here, even when the purchase is refused, and 0 for
// any other type.
int trainers_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_SPELL_SHOP_BUY: buy_spell(s, se, msg); return 1;
    case MSG_SKILL_SHOP_BUY: buy_skill(s, se, msg); return 1;
    case MSG_SPELL_SHOP_CLOSE:
    // Either close message resets the whole record, whichever kind of shop it holds, and no reply
    // is sent.
    case MSG_SKILL_SHOP_CLOSE: se->shop = ShopSession{}; return 1;
    default: return 0;
    }
}
