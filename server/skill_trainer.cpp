/* Skill training on the stand-in server: a skill-shop NPC whose list
 * holds exactly one skill the player lacks offers it with its price (232),
 * and a learn request (229) for that offer is checked against the level,
 * the stats (by the shop's rule), the gold and the book, paid and learned
 * (230, 231, 101) or refused (230 with the reason's key). */
#include <cstring>

#include "journal.h"
#include "npc_def.h"
#include "server_internal.h"
#include "skill_def.h"
#include "vaskoro/n_log.h"

namespace {

void learned(Session *se, int ok, const std::string &id, const char *reason) {
    server_send_simple(se, {MSG_SKILL_LEARNED, ok}, {id.c_str(), reason});
}

} // namespace

void journal_send_skills(Session *se, const Character *ch) {
    NETW_MSG *m = nullptr;
    if (!ch || !create_msg(&m)) return;
    add_int_to_msg(m, MSG_SKILL_LIST_SYNC);
    add_int_to_msg(m, ch->skills.count);
    for (int i = 0; i < ch->skills.count; i++) add_strdup_to_msg(m, ch->skills.skill_ids[i]);
    server_send_msg(se, &m);
}

int journal_offer_skill(GameServer *s, Session *se, const Npc &npc) {
    const Character *ch = character_of(s, se);
    const NpcDef *def = npc_def_get(npc.def_id.c_str());
    if (!ch || !def || !def->has_skill_shop) return 0;
    const NpcSkillShopItem *offer = nullptr;
    int lacking = 0;
    for (int i = 0; i < def->skill_shop_item_count; i++) {
        const NpcSkillShopItem &it = def->skill_shop_items[i];
        if (!skill_def_get(it.skill_id) || skillbook_has(&ch->skills, it.skill_id)) continue;
        lacking++;
        offer = &it;
    }
    /* a longer list is the skill shop's to show */
    if (lacking != 1) return 0;
    const SkillDef *sk = skill_def_get(offer->skill_id);
    const int level = offer->level_required > sk->required_level ? offer->level_required : sk->required_level;
    SessionJournal &j = se->journal;
    j.offered_skill = sk->id;
    j.offered_skill_npc = npc.eid;
    j.offered_skill_price = offer->price > 0 ? offer->price : 0;
    j.offered_skill_level = level;
    /* the price goes last, after the ints older clients read */
    server_send_simple(se, {MSG_SKILL_LEARN_OFFER, level, sk->skill_type == SKILL_PASSIVE ? 1 : 0, j.offered_skill_price},
                       {sk->id, sk->name, sk->description, sk->stat_modifier});
    n_log(LOG_INFO, "server: '%s' is offered skill '%s' by '%s'", se->account.c_str(), sk->id, npc.def_id.c_str());
    return 1;
}

void journal_learn(GameServer *s, Session *se, NETW_MSG *msg) {
    Character *ch = character_of(s, se);
    int price_field = 0;
    get_int_from_msg(msg, &price_field); /* the client's -1: the price is the shop's */
    char *raw = nullptr;
    get_str_from_msg(msg, &raw);
    const std::string id = raw ? raw : "";
    free(raw);
    SessionJournal &j = se->journal;
    const char *key = nullptr;
    if (id.empty() || id != j.offered_skill || !skill_def_get(id.c_str())) key = "server.skill.not_offered";
    else if (skillbook_has(&ch->skills, id.c_str())) key = "server.skill.already_known";
    else if (ch->level < j.offered_skill_level) key = "server.skill.level_too_low";
    /* the same requirement the trainer's shop checks: talking to it instead is no way around it */
    else if (!character_meets_stats(s, se, ch, skill_def_get(id.c_str())->requirements))
        key = "server.skill.stats_too_low";
    else if (!journal_npc_in_reach(s, se, j.offered_skill_npc)) key = "server.skill.trainer_too_far";
    else if (inventory_get_money(&ch->inv) < j.offered_skill_price) key = "server.skill.not_enough_gold";
    else if (ch->skills.count >= SKILLBOOK_MAX) key = "server.skill.book_full";
    if (key) {
        n_log(LOG_NOTICE, "server: '%s': request %d refused: %s", se->account.c_str(), MSG_SKILL_LEARN_REQUEST, key);
        learned(se, 0, id.size() <= 63 ? id : std::string(), key);
        return;
    }
    if (j.offered_skill_price > 0) inventory_remove_money(&ch->inv, j.offered_skill_price);
    skillbook_add(&ch->skills, id.c_str());
    j.offered_skill.clear();
    j.offered_skill_npc = -1;
    n_log(LOG_INFO, "server: '%s' learns skill '%s' for %d gold", se->account.c_str(), id.c_str(), j.offered_skill_price);
    learned(se, 1, id, "");
    journal_send_skills(se, ch);
    character_send_inventory(se, ch);
    character_skills_changed(s, se);
}
