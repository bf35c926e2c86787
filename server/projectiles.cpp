/* Arrows and spell missiles on the stand-in: a shot takes its slot of the
 * shared projectile pool before anything is spent, flies straight to the
 * point its target stood on at a constant speed, and is resolved when its
 * flight time is over: a hit (120, then 113) when the target still stands
 * within a tile of that point and the rule book says so, else a miss (121,
 * then 113). Tick thread only: the pool is process-wide. */
#include <cmath>
#include <cstring>

#include "arrow_def.h"
#include "combat.h"
#include "projectile.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

/* A target farther than this from where the shot lands is missed (tiles). */
const float kHitRadius = 1.0f;
/* A shot lands on the tick its flight time ends, not one later for the
 * rounding of the clock's sum. */
const double kLandSlack = 1e-6;

/* The bag slot the next arrow comes from: the quiver's arrows, else the
 * first stack of arrows; -1 without any. */
int arrow_slot(const Character *ch) {
    if (!ch->arrow.empty()) {
        const int slot = inventory_find_item(&ch->inv, ch->arrow.c_str());
        if (slot >= 0 && ch->inv.slots[slot].type == ITEM_ARROW) return slot;
    }
    for (int i = 0; i < INVENTORY_SLOTS; i++)
        if (ch->inv.slots[i].type == ITEM_ARROW && ch->inv.slots[i].stack_count > 0) return i;
    return -1;
}

bool pool_full(Session *se, int type) {
    if (projectile_active_count() < PROJECTILE_MAX) return false;
    n_log(LOG_NOTICE, "server: %s ('%s'): request %d refused: %d projectiles in flight", se->peer.c_str(),
          se->account.c_str(), type, PROJECTILE_MAX);
    return true;
}

/* 119 to the map: ints id, owner, target, type; the flight; the visual. */
void send_spawn(GameServer *s, const Projectile *p, const char *visual) {
    server_for_map(s, p->map_id, [&](Session *o) {
        server_send_simple(o, {MSG_PROJECTILE_SPAWN, p->projectile_id, p->owner_id, p->target_id, p->projectile_type},
                           {visual}, {p->ox, p->oy, p->oz, p->tx, p->ty, p->tz, p->speed});
    });
}

void miss(GameServer *s, const Projectile *p, const Fighter &target) {
    server_for_map(s, p->map_id, [&](Session *o) {
        server_send_simple(o, {MSG_PROJECTILE_MISS, p->projectile_id}, {}, {p->tx, p->ty, p->tz});
    });
    combat_send_result(s, p->map_id, p->owner_id, p->target_id, 0, 0, target ? target.cs->hp : 0, 0);
}

void hit(GameServer *s, const Projectile *p, const Fighter &target, int damage, double now) {
    server_for_map(s, p->map_id, [&](Session *o) {
        server_send_simple(o, {MSG_PROJECTILE_HIT, p->projectile_id, target.eid, damage, target.cs->hp,
                               target.cs->is_dead});
    });
    combat_send_result(s, p->map_id, p->owner_id, target.eid, 1, damage, target.cs->hp, target.cs->is_dead);
    combat_after_damage(s, target, p->owner_id, now);
}

void resolve(GameServer *s, const Projectile *p, double now) {
    const Fighter target = combat_fighter(s, p->target_id);
    Fighter shooter = combat_fighter(s, p->owner_id);
    const bool near = target && !target.cs->is_dead && *target.map_id == p->map_id &&
                      std::hypot(target.x - p->tx, target.y - p->ty) <= kHitRadius;
    if (!near) {
        miss(s, p, target);
        return;
    }
    /* a shooter who left still shoots with what it had */
    CombatStats gone{};
    combat_stats_init(&gone, 10, 10, 10, 10, 10, 10);
    gone.dex_mod = p->attacker_dex_mod;
    CombatStats *by = shooter && !shooter.cs->is_dead ? shooter.cs : &gone;
    combat_stats_mark_combat_action(target.cs, now);
    if (shooter) combat_stats_mark_combat_action(shooter.cs, now);
    if (p->projectile_type != 0) {
        const SpellDef *sd = spell_def_get(p->spell_id);
        const Character *ch = shooter.se ? character_of(s, shooter.se) : nullptr;
        const WeaponDef *staff = ch && !ch->melee.empty() ? weapon_def_get(ch->melee.c_str()) : nullptr;
        const int amount = combat_roll_spell(by, sd, 0, staff ? staff->spell_power_bonus : 0);
        combat_apply_damage(target.cs, amount);
        hit(s, p, target, amount, now);
        if (!target.cs->is_dead) status_apply_spell(s, target, sd, p->owner_id, now);
        return;
    }
    const int armor = target.npc ? (target.npc->def ? target.npc->def->defense : 0) : combat_player_armor(s, target.se);
    const int own_hp = by->hp;
    const AttackResult r = combat_attempt_ranged(by, target.cs, p->base_damage, p->arrow_damage_bonus,
                                                 std::hypot(p->tx - p->ox, p->ty - p->oy), armor);
    if (!r.hit) {
        miss(s, p, target);
        return;
    }
    hit(s, p, target, r.damage, now);
    if (shooter && shooter.cs->hp != own_hp) combat_after_damage(s, shooter, target.eid, now); /* reflected */
}

} // namespace

bool projectiles_shoot_arrow(GameServer *s, Session *se, const Fighter &target, double now, const char **why) {
    Character *ch = character_of(s, se);
    const WeaponDef *bow = ch ? weapon_def_get(ch->ranged.c_str()) : nullptr;
    const int slot = ch ? arrow_slot(ch) : -1;
    if (!bow || slot < 0) {
        n_log(LOG_NOTICE, "server: %s ('%s'): request %d refused: %s", se->peer.c_str(), se->account.c_str(),
              MSG_ATTACK, bow ? "no arrows" : "no bow");
        if (why) *why = bow ? "server.combat.no_arrows" : "server.combat.no_bow";
        return false;
    }
    if (pool_full(se, MSG_ATTACK)) {
        if (why) *why = "server.combat.sky_full";
        return false;
    }
    const std::string arrow = ch->inv.slots[slot].item_id;
    const ArrowDef *ad = arrow_def_get(arrow.c_str());
    const int base = combat_roll_weapon_damage(bow);
    const int id = projectile_spawn(se->eid, se->st.wx, se->st.wy, se->st.wz, target.eid, target.x, target.y, target.z,
                                    bow->projectile_speed, arrow.c_str(), base, ad ? ad->damage_bonus : 0,
                                    ad ? ad->element : DMG_PHYSICAL, se->map_id.c_str(), se->cs.dex_mod);
    const Projectile *p = projectile_get(id);
    if (!p) {
        if (why) *why = "server.combat.sky_full";
        return false;
    }
    s->shots[id] = now;
    inventory_remove_item(&ch->inv, slot, 1);
    character_send_inventory(se, ch);
    combat_stats_mark_combat_action(&se->cs, now);
    se->facing = server_facing_towards(se->st.wx, se->st.wy, target.x, target.y, se->facing);
    se->attack_anim = true;
    server_send_record_all(s, se, MSG_ENTITY_MOVE);
    se->attack_anim = false;
    send_spawn(s, p, arrow.c_str());
    return true;
}

bool projectiles_cast(GameServer *s, Session *se, const Fighter &target, const SpellDef *sd, double now) {
    if (pool_full(se, MSG_CAST_SPELL)) return false;
    const int id = projectile_spawn(se->eid, se->st.wx, se->st.wy, se->st.wz, target.eid, target.x, target.y, target.z,
                                    sd->projectile_speed, nullptr, 0, 0, spell_school_to_damage_type(sd->school),
                                    se->map_id.c_str(), se->cs.dex_mod);
    Projectile *p = projectile_get(id);
    if (!p) return false;
    p->projectile_type = 1;
    std::snprintf(p->spell_id, sizeof(p->spell_id), "%s", sd->spell_id);
    s->shots[id] = now;
    combat_spend_mana(&se->cs, sd->mana_cost);
    combat_send_pools(s, combat_fighter(s, se->eid));
    server_for_map(s, se->map_id, [&](Session *o) {
        server_send_simple(o, {MSG_CAST_START, se->eid}, {sd->spell_id}, {(double)sd->cast_time});
    });
    se->facing = server_facing_towards(se->st.wx, se->st.wy, target.x, target.y, se->facing);
    send_spawn(s, p, sd->spell_id);
    return true;
}

void projectiles_tick(GameServer *s, double now) {
    int count = 0;
    Projectile *all = projectile_get_all(&count);
    for (int i = 0; i < count; i++) {
        Projectile *p = &all[i];
        if (!p->active) continue;
        auto shot = s->shots.find(p->projectile_id);
        if (shot == s->shots.end()) continue; /* not this server's */
        const double t = now - shot->second;
        const double f = p->max_time > 0.0f ? std::min(1.0, t / p->max_time) : 1.0;
        p->elapsed = (float)t;
        p->wx = (float)(p->ox + (p->tx - p->ox) * f);
        p->wy = (float)(p->oy + (p->ty - p->oy) * f);
        p->wz = (float)(p->oz + (p->tz - p->oz) * f);
        if (t < p->max_time - kLandSlack) continue;
        const int id = p->projectile_id;
        resolve(s, p, now);
        projectile_remove(id);
        s->shots.erase(id);
    }
}
