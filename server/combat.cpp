/* Fighting on the stand-in: attacks (112) with the active weapon, the walk
 * into reach (147), auto-attack and spells (115), the weapon toggle (123),
 * skills (226), and what follows a hit: pools to the map, deaths, kill
 * rewards and the dead standing up again. Every check uses the server's own
 * view (the session's entity, its character, the NPC) and every number the
 * shared rule book; a refusal changes nothing and is logged. Tick thread
 * only. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "arrow_def.h"
#include "clothes_def.h"
#include "combat.h"
#include "loot.h"
#include "potion_def.h"
#include "projectile.h"
#include "pvp_rules.h"
#include "rules_rand.h"
#include "scroll_def.h"
#include "server_internal.h"
#include "skill_def.h"
#include "status_effect.h"
#include "tutorial.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

/* The client checks reach on its own view of a moving target: the server
 * allows this much more before it refuses a swing or a cast. */
const float kReachLagSlack = 0.5f;
const double kRepathSeconds = 0.5; /* a walk into reach plans again at most this often */
/* What the server announces in MSG_SERVER_CONFIG: the level cap (and,
 * in server_internal.h, the stat points each level gives). */
const int kLevelCap = 100;
const char *const kAutoAttack = "auto_attack";

/* The rule book's draws: the test source, else the seeded generator. */
int rules_source(void *ud) {
    GameServer *s = static_cast<GameServer *>(ud);
    if (s->cfg.rand_source) return s->cfg.rand_source();
    return std::uniform_int_distribution<int>(0, RAND_MAX)(s->rules_rng);
}

float dist(const Fighter &a, const Fighter &b) { return std::hypot(a.x - b.x, a.y - b.y); }

/* One tick of give: a request timed by the client's clock may arrive a tick
 * early by the server's (and a hair more, for the rounding of sums of
 * tick lengths). */
double jitter(const GameServer *s) { return 1.0 / s->cfg.tick_hz + 1e-6; }

const WeaponDef *melee_of(const Character *ch) { return ch && !ch->melee.empty() ? weapon_def_get(ch->melee.c_str()) : nullptr; }

/* The bow when the ranged weapon is the active one (a ranged weapon alone
 * always is), else NULL. */
const WeaponDef *bow_of(const Character *ch) {
    if (!ch || ch->ranged.empty() || (!ch->ranged_active && !ch->melee.empty())) return nullptr;
    return weapon_def_get(ch->ranged.c_str());
}

/* How far the session may attack target from: the bow's range or the melee
 * reach, with the slack for the client's view. */
float attack_reach(const Character *ch) {
    const WeaponDef *bow = bow_of(ch);
    return (bow ? bow->range : combat_melee_reach(melee_of(ch))) + kReachLagSlack;
}

void refuse(Session *se, int type, const char *why) {
    n_log(LOG_NOTICE, "server: %s ('%s'): request %d refused: %s", se->peer.c_str(), se->account.c_str(), type, why);
}

/* 210 [0] + key: a refusal the client shows as a notice. */
void tell(Session *se, const char *key) { server_send_simple(se, {MSG_INTERACT_RESULT, 0}, {key}); }

/* A refusal logged and told. */
void refuse_with(Session *se, int type, const char *key) {
    refuse(se, type, key);
    tell(se, key);
}

int tile_safe_at(GameServer *s, const std::string &map_id, float x, float y) {
    GameMap *gm = server_map(s, map_id);
    if (!gm || !(x >= 0.0f) || !(y >= 0.0f)) return 0;
    const int tx = (int)std::floor(x), ty = (int)std::floor(y);
    const int gx = tx / CHUNK_SIZE - gm->meta.origin_cx, gy = ty / CHUNK_SIZE - gm->meta.origin_cy;
    if (gx < 0 || gy < 0 || gx >= gm->meta.chunk_grid_w || gy >= gm->meta.chunk_grid_h) return 0;
    return tile_is_safe(gm->chunks[gx + gy * gm->meta.chunk_grid_w], tx % CHUNK_SIZE, ty % CHUNK_SIZE);
}

/* The target of an attack or spell by se, or an empty fighter (logged; a
 * friendly NPC or a player the PvP rule protects answered with 251). A
 * target gone from the player's map is told as nothing there to attack; a
 * skill tells its own refusal in its result, and a target that died was
 * told by its death. */
Fighter target_for(GameServer *s, Session *se, int eid, int type) {
    Fighter t = combat_fighter(s, eid);
    const char *why = nullptr;
    if (!t) why = "unknown target";
    else if (t.se == se) why = "itself";
    else if (*t.map_id != se->map_id) why = "target on another map";
    else if (t.cs->is_dead) why = "dead target";
    if (why) {
        refuse(se, type, why);
        if ((!t || *t.map_id != se->map_id) && type != MSG_USE_SKILL) tell(se, "server.combat.no_target");
        return Fighter();
    }
    int deny = PVP_DENY_NONE;
    if (t.npc && t.npc->entity_type != 1) deny = PVP_DENY_TARGET_IMMUNE; /* force never lifts it */
    if (t.se) {
        const Character *ch = character_of(s, se);
        deny = pvp_decide(ch ? ch->level : 1, PVP_LEVEL_MIN_DEFAULT, tile_safe_at(s, se->map_id, se->st.wx, se->st.wy),
                          tile_safe_at(s, se->map_id, t.x, t.y));
    }
    if (deny != PVP_DENY_NONE) {
        refuse(se, type, "protected target");
        server_send_simple(se, {MSG_COMBAT_DENIED, eid, deny});
        return Fighter();
    }
    return t;
}

/* A swing of the melee weapon (or the bare hands) at t, in reach and pace. */
void swing(GameServer *s, Session *se, const Fighter &t, double now) {
    const Character *ch = character_of(s, se);
    const WeaponDef *wd = melee_of(ch);
    se->fight.next_swing = now + combat_attack_interval(wd);
    se->facing = server_facing_towards(se->st.wx, se->st.wy, t.x, t.y, se->facing);
    const int armor = t.npc ? (t.npc->def ? t.npc->def->defense : 0) : combat_player_armor(s, t.se), own_hp = se->cs.hp;
    const AttackResult r = combat_attempt_melee(&se->cs, t.cs, wd, armor);
    combat_stats_mark_combat_action(&se->cs, now);
    combat_stats_mark_combat_action(t.cs, now);
    se->attack_anim = true;
    server_send_record_all(s, se, MSG_ENTITY_MOVE);
    se->attack_anim = false;
    combat_send_result(s, se->map_id, se->eid, t.eid, r.hit, r.damage, r.target_hp, r.target_dead);
    if (!r.hit) return;
    combat_after_damage(s, t, se->eid, now);
    if (se->cs.hp != own_hp) combat_after_damage(s, combat_fighter(s, se->eid), t.eid, now); /* reflected */
}

/* One attack at t with the active weapon when t is in reach and the pace
 * allows it; true when it went. Otherwise *said is the refusal the player
 * is to hear (out of reach, no arrows), or NULL for an attack before the
 * weapon's pace. A player's request (`asked`) has its refusals logged, and
 * one before the weapon's pace waits for it (step_attackers), in the place
 * of one waiting before: a held key's repeat runs a little ahead of the
 * server's clock (its own ticks, the link's jitter), and its swing must not
 * be lost for that. */
bool attack_once(GameServer *s, Session *se, const Fighter &t, double now, bool asked, const char **said) {
    const Character *ch = character_of(s, se);
    *said = nullptr;
    if (dist(combat_fighter(s, se->eid), t) > attack_reach(ch)) {
        if (asked) refuse(se, MSG_ATTACK, "beyond reach");
        *said = "server.combat.out_of_reach";
        return false;
    }
    if (now < se->fight.next_swing - jitter(s)) {
        if (asked) se->swing_waiting_eid = t.eid;
        return false;
    }
    se->swing_waiting_eid = -1;
    se->target_eid = t.eid;
    if (!bow_of(ch)) {
        swing(s, se, t, now);
    } else {
        if (!projectiles_shoot_arrow(s, se, t, now, said)) return false;
        se->fight.next_swing = now + combat_attack_interval(bow_of(ch));
    }
    server_tutorial_did(s, se, TUTORIAL_DID_ATTACK);
    return true;
}

/* A walk towards t that ends next to its tile (145 and a path, or 146). */
void plan_approach(GameServer *s, Session *se, const Fighter &t, double now) {
    se->approach_repath = now + kRepathSeconds;
    se->approach_tx = (int)std::floor(t.x);
    se->approach_ty = (int)std::floor(t.y);
    PathNode nodes[129];
    const int count = pathfind_find_path(se->map_id.c_str(), (int)std::floor(se->st.wx), (int)std::floor(se->st.wy),
                                         se->approach_tx, se->approach_ty, nodes, 129);
    /* the target's own tile is the last node: stop one short of it */
    const PathNode goal = count >= 2 ? nodes[count - 2] : PathNode{se->approach_tx, se->approach_ty};
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, goal.tx);
    add_int_to_msg(m, goal.ty);
    server_move_to(s, se, m);
    delete_msg(&m);
}

/* 147 [target, force]: attack in reach, else walk into reach first. */
void move_to_attack(GameServer *s, Session *se, NETW_MSG *m) {
    const int eid = server_take_int(m);
    const Fighter t = target_for(s, se, eid, MSG_MOVE_TO_ATTACK);
    if (!t) return;
    se->target_eid = eid;
    se->approach_eid = eid;
    const double now = server_now(s);
    if (dist(combat_fighter(s, se->eid), t) > attack_reach(character_of(s, se))) plan_approach(s, se, t, now);
}

/* 115 ["auto_attack"] [target or -1, force]: swings at the last target at
 * the weapon's pace, on until toggled off, steered away or its target dies. */
void toggle_auto_attack(Session *se, int target) {
    se->auto_attack = !se->auto_attack;
    if (se->auto_attack && target >= 0) se->target_eid = target;
    n_log(LOG_INFO, "server: '%s' auto-attack %s (target %d)", se->account.c_str(), se->auto_attack ? "on" : "off",
          se->target_eid);
}

/* The first key a cast misses on, or NULL. */
const char *cast_refusal(GameServer *s, Session *se, const Character *ch, const SpellDef *sd, const std::string &id) {
    if (!sd || !spellbook_has(&ch->spells, id.c_str())) return "server.spell.not_learned";
    if (ch->level < sd->level_required) return "server.spell.level_too_low";
    auto ready = se->spell_ready.find(id);
    if (ready != se->spell_ready.end() && server_now(s) < ready->second - jitter(s)) return "server.spell.cooldown";
    if (se->cs.mana < sd->mana_cost) return "server.spell.no_mana";
    return nullptr;
}

/* 115 [spell] [target, force]. */
void cast(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string id = server_take_str(m);
    const int target = server_take_int(m);
    if (id == kAutoAttack) {
        toggle_auto_attack(se, target);
        return;
    }
    const Character *ch = character_of(s, se);
    const SpellDef *sd = spell_def_get(id.c_str());
    if (const char *key = cast_refusal(s, se, ch, sd, id)) {
        refuse_with(se, MSG_CAST_SPELL, key);
        return;
    }
    const double now = server_now(s);
    const WeaponDef *staff = melee_of(ch);
    const int bonus = staff ? staff->spell_power_bonus : 0;
    const bool healing = sd->target_type == SPELL_TARGET_SELF || sd->target_type == SPELL_TARGET_ALLY;
    Fighter t = healing ? combat_fighter(s, se->eid) : target_for(s, se, target, MSG_CAST_SPELL);
    if (healing && sd->target_type == SPELL_TARGET_ALLY) {
        Fighter ally = combat_fighter(s, target);
        if (ally && ally.se && *ally.map_id == se->map_id && !ally.cs->is_dead) t = ally;
    }
    if (!t) return;
    if (!healing && dist(combat_fighter(s, se->eid), t) > sd->range + kReachLagSlack) {
        refuse_with(se, MSG_CAST_SPELL, "server.spell.out_of_range");
        return;
    }
    if (!healing) se->target_eid = t.eid;
    if (!healing && sd->is_projectile) {
        if (!projectiles_cast(s, se, t, sd, now)) return; /* the slot first: nothing spent without one */
    } else {
        combat_spend_mana(&se->cs, sd->mana_cost);
        combat_send_pools(s, combat_fighter(s, se->eid));
        server_for_map(s, se->map_id, [&](Session *o) {
            server_send_simple(o, {MSG_SPELL_EFFECT, se->eid, t.eid}, {id.c_str()});
        });
        const int amount = combat_roll_spell(&se->cs, sd, healing ? 1 : 0, bonus);
        if (healing) {
            if (combat_restore_hp(t.cs, amount) > 0) combat_send_pools(s, t);
        } else {
            combat_stats_mark_combat_action(&se->cs, now);
            combat_stats_mark_combat_action(t.cs, now);
            combat_apply_damage(t.cs, amount);
            combat_send_result(s, se->map_id, se->eid, t.eid, 1, amount, t.cs->hp, t.cs->is_dead);
            combat_after_damage(s, t, se->eid, now);
            if (!t.cs->is_dead) status_apply_spell(s, t, sd, se->eid, now);
        }
    }
    se->spell_ready[id] = now + sd->cooldown;
    n_log(LOG_INFO, "server: '%s' casts %s at %d", se->account.c_str(), id.c_str(), t.eid);
}

/* 123: the other weapon becomes the active one (104 to the map). */
void weapon_toggle(GameServer *s, Session *se) {
    Character *ch = character_of(s, se);
    if (ch->ranged.empty()) ch->ranged_active = 0;
    else if (ch->melee.empty()) ch->ranged_active = 1;
    else ch->ranged_active = !ch->ranged_active;
    character_send_equipment_all(s, se);
}

/* 227 of a skill use to its user: ok, or the reason it was refused. */
void skill_result(Session *se, const std::string &id, int target, const char *why) {
    server_send_simple(se, {MSG_SKILL_RESULT, se->eid, target, why ? 0 : 1}, {id.c_str(), why ? why : ""}, {0.0});
}

/* 226 [skill] [target] [x, y]: a learned active skill, off its cooldown,
 * paid in stamina, at a target within its range when it needs one; then
 * its effect by its definition (damage to the target, or healing of the
 * user), 227 and the cooldown (228). Refused with the reasons a client
 * knows: "not_learned" (a passive skill too: it is always on, nothing to
 * use), "cooldown", "no_stamina" or "no_target". */
void use_skill(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string id = server_take_str(m);
    const int target = server_take_int(m, 0);
    const Character *ch = character_of(s, se);
    const SkillDef *sk = skill_def_get(id.c_str());
    const double now = server_now(s);
    const char *why = nullptr;
    if (!ch || !sk || !skillbook_has(&ch->skills, id.c_str())) why = "not_learned";
    else if (sk->skill_type != SKILL_ACTIVE) {
        n_log(LOG_NOTICE, "server: '%s': skill '%s' is passive, always on", se->account.c_str(), id.c_str());
        why = "not_learned";
    }
    else if (se->skill_ready.count(id) && now < se->skill_ready[id] - jitter(s)) why = "cooldown";
    else if (se->cs.stamina < sk->stamina_cost) why = "no_stamina";
    const bool on_self = sk && std::strcmp(sk->target_type, "self") == 0;
    Fighter t;
    if (!why && !on_self) {
        t = target_for(s, se, target, MSG_USE_SKILL);
        const float reach = std::max((float)sk->range_tiles, attack_reach(ch));
        if (!t || dist(combat_fighter(s, se->eid), t) > reach) why = "no_target";
    }
    if (why) {
        refuse(se, MSG_USE_SKILL, why);
        skill_result(se, id, target, why);
        return;
    }
    combat_spend_stamina(&se->cs, sk->stamina_cost);
    combat_stats_mark_combat_action(&se->cs, now);
    se->skill_ready[id] = now + sk->cooldown_ms / 1000.0;
    const int amount = sk->effect_value > 0 && sk->effect_value < 1e6f ? (int)sk->effect_value : 0;
    if (t && std::strcmp(sk->effect_type, "damage") == 0) {
        const int dealt = combat_apply_damage(t.cs, amount);
        combat_stats_mark_combat_action(t.cs, now);
        combat_send_result(s, se->map_id, se->eid, t.eid, 1, dealt, t.cs->hp, t.cs->is_dead);
        combat_after_damage(s, t, se->eid, now);
    } else if (std::strcmp(sk->effect_type, "heal") == 0) {
        combat_restore_hp(t ? t.cs : &se->cs, amount);
    } else {
        n_log(LOG_INFO, "server: skill '%s' has an effect ('%s') the stand-in does not model", id.c_str(),
              sk->effect_type);
    }
    n_log(LOG_INFO, "server: '%s' uses skill '%s' on %d", se->account.c_str(), id.c_str(), t ? t.eid : se->eid);
    skill_result(se, id, t ? t.eid : target, nullptr);
    if (sk->cooldown_ms > 0) server_send_simple(se, {MSG_SKILL_COOLDOWN, sk->cooldown_ms}, {id.c_str()});
    combat_send_pools(s, combat_fighter(s, se->eid));
    if (t && t.se && std::strcmp(sk->effect_type, "heal") == 0) combat_send_pools(s, t);
}

} // namespace

ItemType item_type_of(const char *id) {
    if (weapon_def_get(id)) return ITEM_WEAPON;
    if (clothes_def_get(id)) return ITEM_CLOTHES;
    if (potion_def_get(id)) return ITEM_POTION;
    if (scroll_def_get(id)) return ITEM_SCROLL;
    if (arrow_def_get(id)) return ITEM_ARROW;
    return ITEM_NONE;
}

namespace {

/* The kill's experience shared among its sharers (social_party_sharers):
 * an even share each, rounded up so nobody's is cut; told to each of them
 * when the party shares it, since the killing blow alone no longer earns
 * it all. The stand-in speaks English: a System line that is no key of the
 * locale is shown as it stands. */
int xp_share(GameServer *s, const std::vector<Session *> &sharers, const Npc &n) {
    const int whole = n.def->xp_reward, count = (int)sharers.size();
    if (whole <= 0 || count < 1) return 0;
    const int each = (int)(((long long)whole + count - 1) / count);
    if (count > 1) {
        const std::string line = n.name + " slain by " + sharers.front()->account + ": " + std::to_string(whole) +
                                 " experience shared by " + std::to_string(count) + " party members near it, " +
                                 std::to_string(each) + " each";
        for (Session *o : sharers) social_system_line(o, line.c_str());
    } else if (social_party_size(s, sharers.front()) > 1) {
        /* a party's killer expects a share; told why it all went to it */
        char range[16];
        std::snprintf(range, sizeof(range), "%.0f", (double)SOCIAL_LOOT_RANGE);
        const std::string line = n.name + " slain by " + sharers.front()->account + ": all " + std::to_string(whole) +
                                 " experience to you, no party member alive within " + range + " tiles of it";
        social_system_line(sharers.front(), line.c_str());
    }
    return each;
}

/* Gold to the killer's bag, experience with its levels (shared with the
 * party members near where the NPC fell, each told 176), drops on the
 * ground there (180, 101, 100, and 179 with a save on a level-up). */
void reward(GameServer *s, Session *killer, Npc &n) {
    Character *ch = character_of(s, killer);
    if (!ch || !n.def) return;
    int gold = loot_roll_gold(n.def);
    /* gold a full bag cannot take lies where the NPC fell, unless that
     * ground is full past the grants' limit: then none is paid, rather
     * than piling it there without end */
    if (gold > 0 && !items_grants_fit(s, ch, n.map_id, {{ITEM_MONEY, INVENTORY_MONEY_ID, gold}})) {
        social_system_line(killer, "server.item.ground_full");
        gold = 0;
    }
    int fell[8];
    const int drops = loot_roll_drops(n.def, fell, 8);
    const std::vector<Session *> sharers = social_party_sharers(s, killer, n.map_id, n.x, n.y);
    const int xp = xp_share(s, sharers, n);
    const int levels = combat_award_xp(&ch->level, &ch->xp, &ch->free_points, xp, kLevelCap, kPointsPerLevel);
    /* gold the bag cannot take lies where the NPC fell, with its drops,
     * once the killer's text that holds the kill (its experience and the
     * bag's part of the gold) is written: a crash leaves the kill's gold
     * whole or none of it, never the spilt part beside a kill undone (the
     * NPC up again to pay it twice) nor the kill kept and its spilt part
     * gone */
    const int spilt = gold > 0 ? items_grant(s, ch, ITEM_MONEY, INVENTORY_MONEY_ID, gold, n.map_id, n.x, n.y, 0, true,
                                             killer->account)
                               : 0;
    for (int i = 0; i < drops; i++) {
        const char *id = n.def->drop_table[fell[i]].item_id;
        const ItemType type = item_type_of(id);
        if (type == ITEM_NONE) n_log(LOG_WARNING, "server: %s drops '%s', which is no item", n.def_id.c_str(), id);
        else items_lay(s, n.map_id, type, id, 1, n.x, n.y, 0, GROUND_LOOSE, true);
    }
    on_npc_killed(s, killer, sharers, n.def_id.c_str());
    server_send_simple(killer, {MSG_KILL_REWARD, xp, gold, ch->level, ch->xp, xp_for_level(ch->level + 1),
                                ch->free_points, 0});
    for (size_t i = 1; i < sharers.size(); i++)
        if (character_grant_xp(s, sharers[i], xp) > 0) persist_queue(s, sharers[i]->account, "level up");
    if (gold > 0) character_send_inventory(killer, ch);
    if (drops > 0 || spilt > 0) character_send_ground_all(s, n.map_id);
    if (levels > 0) {
        character_rederive(s, killer);
        character_send_stats(s, killer);
        /* through the online save, so drops and pickups of the tick held
         * before it are known to be in the file */
        persist_queue(s, killer->account, "level up");
        n_log(LOG_INFO, "server: '%s' reaches level %d", killer->account.c_str(), ch->level);
    }
}

void npc_died(GameServer *s, Npc &n, int killer, double now) {
    npc_halt(s, n, now);
    n.dead = true;
    n.ai = NPC_PATROL;
    n.foe = -1;
    n.despawn_at = now + 5.0;
    n.respawn_at = now + n.respawn_seconds;
    status_clear(s, combat_fighter(s, n.eid));
    n_log(LOG_INFO, "server: NPC %s (%d) killed by %d", n.def_id.c_str(), n.eid, killer);
    Session *by = server_player(s, killer);
    if (by) reward(s, by, n);
    for (auto &kv : s->sessions)
        if (kv.second->target_eid == n.eid) kv.second->auto_attack = false;
}

void player_died(GameServer *s, Session *se, int killer, double now) {
    server_cancel_route(s, se, now);
    se->held_dir = -1;
    se->walking = false;
    se->auto_attack = false;
    se->swing_waiting_eid = -1;
    se->approach_eid = -1;
    se->object_tx = -1;
    se->respawn_at = now + s->cfg.respawn_seconds;
    status_clear(s, combat_fighter(s, se->eid));
    npc_ai_forget(s, se->eid);
    for (auto &kv : s->sessions)
        if (kv.second->target_eid == se->eid) kv.second->auto_attack = false;
    n_log(LOG_INFO, "server: '%s' killed by %d; stands up in %.0f s", se->account.c_str(), killer,
          s->cfg.respawn_seconds);
}

/* Whether an attack refused with key would be refused again at once: the
 * bow's want of arrows or shots lasts, so the walk into reach or the
 * auto-attack that met it ends there, told once, instead of trying every
 * tick in silence. */
bool lasting_refusal(const char *key) {
    return key && std::strcmp(key, "server.combat.out_of_reach") != 0;
}

/* Walks into reach and auto-attack, one step each per tick. */
void step_attackers(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing || se->cs.is_dead) continue;
        const char *said = nullptr;
        if (se->swing_waiting_eid >= 0 && now >= se->fight.next_swing - jitter(s)) {
            const Fighter t = combat_fighter(s, se->swing_waiting_eid);
            se->swing_waiting_eid = -1;
            /* what changed meanwhile ends it as it would have ended the request */
            if (t && !t.cs->is_dead && *t.map_id == se->map_id && t.se != se && !attack_once(s, se, t, now, false, &said) &&
                said)
                tell(se, said);
        }
        if (se->approach_eid >= 0) {
            const Fighter t = combat_fighter(s, se->approach_eid);
            if (!t || t.cs->is_dead || *t.map_id != se->map_id) {
                se->approach_eid = -1;
            } else if (dist(combat_fighter(s, se->eid), t) <= attack_reach(character_of(s, se))) {
                if (se->routing) server_cancel_route(s, se, now);
                if (attack_once(s, se, t, now, false, &said)) {
                    se->approach_eid = -1;
                } else if (lasting_refusal(said)) {
                    se->approach_eid = -1;
                    tell(se, said);
                }
            } else {
                const bool moved = (int)std::floor(t.x) != se->approach_tx || (int)std::floor(t.y) != se->approach_ty;
                if (now >= se->approach_repath && (!se->routing || moved)) plan_approach(s, se, t, now);
            }
        }
        if (se->auto_attack) {
            const Fighter t = combat_fighter(s, se->target_eid);
            if (!t || t.cs->is_dead || *t.map_id != se->map_id || t.se == se) {
                se->auto_attack = false;
            } else if (!attack_once(s, se, t, now, false, &said) && lasting_refusal(said)) {
                se->auto_attack = false;
                tell(se, said);
            }
        }
    }
}

/* The dead stand up at the spawn once their time is over. */
void step_respawns(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing || !se->cs.is_dead || now < se->respawn_at) continue;
        world_state_respawn(s, se);
        server_send_record_all(s, se, MSG_FULL_STATE);
        combat_send_pools(s, combat_fighter(s, se->eid));
        n_log(LOG_INFO, "server: '%s' stands up at the spawn of %s", se->account.c_str(), se->map_id.c_str());
    }
}

} // namespace

void combat_start(GameServer *s) {
    uint64_t seed = s->cfg.seed;
    if (!s->cfg.has_seed) seed = ((uint64_t)std::random_device{}() << 32) ^ std::random_device{}();
    s->rules_rng.seed((std::mt19937::result_type)(seed ^ (seed >> 32)));
    s->rng.seed((std::mt19937::result_type)(seed * 0x9e3779b97f4a7c15ULL >> 32));
    n_log(LOG_NOTICE, "server: rule draws seeded with %llu%s", (unsigned long long)seed,
          s->cfg.rand_source ? " (a test source replaces them)" : "");
    rules_rand_set(rules_source, s);
    projectile_init();
    s->shots.clear();
}

void combat_stop(GameServer *s) {
    (void)s;
    rules_rand_set(nullptr, nullptr);
}

Fighter combat_fighter(GameServer *s, int eid) {
    Fighter f;
    if (eid < 0) return f;
    if (eid < kPlayerIdMax) {
        Session *se = server_player(s, eid);
        if (!se) return f;
        f.se = se;
        f.cs = &se->cs;
        f.fs = &se->fight;
        f.map_id = &se->map_id;
        f.x = se->st.wx;
        f.y = se->st.wy;
        f.z = se->st.wz;
    } else {
        Npc *n = npc_find(s, eid);
        if (!n) return f;
        f.npc = n;
        f.cs = &n->cs;
        f.fs = &n->fight;
        f.map_id = &n->map_id;
        f.x = n->x;
        f.y = n->y;
    }
    f.eid = eid;
    return f;
}

bool combat_allows(GameServer *s, Session *se, int type) {
    (void)s;
    switch (type) {
    case MSG_MOVE_TO:
    case MSG_MOVE_TO_PICKUP:
    case MSG_MOVE_TO_INTERACT:
        se->approach_eid = -1; /* a walk elsewhere */
        se->object_tx = -1;
        break;
    case MSG_PLAYER_INPUT:
    case MSG_ATTACK:
    case MSG_CAST_SPELL:
    case MSG_MOVE_TO_ATTACK:
    case MSG_MOVE_TO_OBJECT:
    case MSG_INTERACT_OBJECT:
    case MSG_USE_SKILL:
    case MSG_USE_POTION:
    case MSG_ITEM_PICKUP: break;
    default: return true;
    }
    if (!se->in_world || !se->cs.is_dead) return true;
    refuse(se, type, "the player is dead");
    return false;
}

void combat_player_steered(Session *se) {
    se->auto_attack = false;
    se->swing_waiting_eid = -1;
    se->approach_eid = -1;
    se->object_tx = -1;
}

int combat_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_ATTACK:
    case MSG_CAST_SPELL:
    case MSG_WEAPON_TOGGLE:
    case MSG_MOVE_TO_ATTACK:
    case MSG_MOVE_TO_OBJECT:
    case MSG_INTERACT_OBJECT:
    case MSG_USE_SKILL: break;
    default: return 0;
    }
    if (!se->in_world || !character_of(s, se)) {
        n_log(LOG_ERR, "server: %s: request %d outside the world ignored", se->peer.c_str(), type);
        return 1;
    }
    switch (type) {
    case MSG_ATTACK: {
        const Fighter t = target_for(s, se, server_take_int(msg), type);
        const char *said = nullptr;
        if (t && !attack_once(s, se, t, server_now(s), true, &said) && said) tell(se, said);
        break;
    }
    case MSG_CAST_SPELL: cast(s, se, msg); break;
    case MSG_WEAPON_TOGGLE: weapon_toggle(s, se); break;
    case MSG_MOVE_TO_ATTACK: move_to_attack(s, se, msg); break;
    case MSG_USE_SKILL: use_skill(s, se, msg); break;
    default: {
        const int cx = server_take_int(msg), cy = server_take_int(msg), tx = server_take_int(msg), ty = server_take_int(msg);
        if (type == MSG_INTERACT_OBJECT) map_objects_interact(s, se, cx, cy, tx, ty);
        else map_objects_walk_to(s, se, cx, cy, tx, ty);
        break;
    }
    }
    return 1;
}

void combat_tick(GameServer *s, double now) {
    step_attackers(s, now);
    projectiles_tick(s, now);
    status_tick(s, now);
    step_respawns(s, now);
}

void combat_send_result(GameServer *s, const std::string &map_id, int attacker, int target, int hit, int damage,
                        int hp, int dead) {
    server_for_map(s, map_id, [&](Session *o) {
        server_send_simple(o, {MSG_ATTACK_RESULT, attacker, target, hit, damage, hp, dead});
    });
}

void combat_send_pools(GameServer *s, const Fighter &f) {
    if (!f) return;
    server_for_map(s, *f.map_id, [&](Session *o) { server_send_combat_state(o, f.eid, *f.cs); });
}

void combat_after_damage(GameServer *s, const Fighter &victim, int attacker, double now) {
    if (!victim) return;
    combat_send_pools(s, victim);
    if (!victim.cs->is_dead) {
        /* a hostile NPC turns on whoever hurt it */
        if (victim.npc && victim.npc->entity_type == 1 && victim.npc->ai == NPC_PATROL && attacker >= 0 &&
            attacker < kPlayerIdMax && !moderation_unseen_by_npcs(server_player(s, attacker))) {
            victim.npc->ai = NPC_CHASE;
            victim.npc->foe = attacker;
            victim.npc->next_repath = 0;
        }
        return;
    }
    if (victim.npc && !victim.npc->dead) npc_died(s, *victim.npc, attacker, now);
    if (victim.se && victim.se->respawn_at < now) player_died(s, victim.se, attacker, now);
}

void on_npc_killed(GameServer *s, Session *killer, const std::vector<Session *> &sharers, const char *def_id) {
    n_log(LOG_INFO, "server: '%s' killed a %s", killer ? killer->account.c_str() : "-", def_id ? def_id : "?");
    journal_npc_killed(s, sharers, def_id);
}

int combat_player_armor(GameServer *s, Session *se) {
    const Character *ch = character_of(s, se);
    if (!ch) return 0;
    const char *ids[COMBAT_EQUIP_SLOTS] = {};
    for (int i = 0; i < COMBAT_EQUIP_SLOTS && i < CHARACTER_CLOTHES_SLOTS; i++) ids[i] = ch->clothes[i].c_str();
    return combat_calc_armor_defense(ids);
}
