/* NPCs and enemies of the stand-in: one per spawn point, walking their
 * patrol; hostile ones chase a player within their aggro range, bite it in
 * reach at their pace and walk home past their leash; the dead lie for a
 * while, go, and come back at their spawn point. Walks are paths of tile
 * centres the server samples at the NPC's speed and sends as path messages,
 * so server and clients agree where an NPC stands. Tick thread only. */
#include <cmath>
#include <filesystem>

#include "combat.h"
#include "entity_wire.h"
#include "path_sample.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

const int kNpcIdFirst = 2048; /* NPC ids 2048..10239 keep the client's direct index */
const int kNpcIdLast = 10239;
const int kLegNodesMax = 128;         /* waypoints per path message */
const double kNpcIdleSeconds = 1.0;   /* pause at each patrol point */
const double kRepathSeconds = 0.5;    /* a chase plans again at most this often */
const double kBiteSeconds = 1.5;      /* the pace of an NPC without a weapon of its own */
/* A swing due on this tick is not put off to the next by the last bit of
 * a clock sum (a tick's time plus 1.5 s can land a hair past the tick 1.5 s
 * on); far below a tick, so the pace itself is kept. */
const double kSwingDueSlack = 1e-6;
const double kCorpseSeconds = 5.0;    /* a dead NPC lies this long before it goes */
/* A talk's hold lasts past the tick that renewed it, so the round never
 * starts between two renewals. */
const double kHoldSeconds = 0.5;
const double kRespawnSeconds = 30.0;  /* for a spawn point whose respawn_ms is 0 */
/* NPCs stand on tile centres and players anywhere in theirs: an NPC next to
 * its foe's tile is in reach up to this far past its melee range. */
const float kReachSlack = 0.75f;

/* Position along the leg after t seconds; true once the end is reached. */
bool sample_leg(Npc &n, double t) { return sample_path(n.leg, n.speed, t, &n.x, &n.y, &n.facing); }

void send_npc_spawn(Session *to, const Npc &n) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_ENTITY_SPAWN);
    add_int_to_msg(m, n.eid);
    add_int_to_msg(m, n.facing);
    add_int_to_msg(m, n.walking ? 1 : 0);
    add_int_to_msg(m, n.entity_type);
    add_nb_to_msg(m, n.x);
    add_nb_to_msg(m, n.y);
    add_nb_to_msg(m, 0.0);
    add_nb_to_msg(m, 0.0);
    add_nb_to_msg(m, 0.0);
    add_nb_to_msg(m, 0.0);
    add_strdup_to_msg(m, n.sprite.c_str());
    add_strdup_to_msg(m, n.def_id.c_str());
    add_strdup_to_msg(m, "");
    add_strdup_to_msg(m, n.name.c_str());
    entity_emitters_write_spawn(m, nullptr, 0);
    server_send_msg(to, &m);
}

void send_npc_path(Session *to, const Npc &n) {
    server_send_path(to, n.eid, n.path_id, n.leg_start_ms, n.speed, n.leg);
}

/* The NPC's record (49) with animation anim, to its map. */
void npc_record(GameServer *s, Npc &n, int anim) {
    n.seq++;
    uint8_t rec[ENTITY_WIRE_SIZE];
    entity_wire_pack(rec, n.x, n.y, 0.0f, 0.0f, 0.0f, 0.0f, n.facing, anim, 0, server_ms_now(s));
    server_for_map(s, n.map_id, [&](Session *o) {
        NETW_MSG *m = nullptr;
        if (!create_msg(&m)) return;
        add_int_to_msg(m, MSG_ENTITY_MOVE);
        add_int_to_msg(m, n.eid);
        add_int_to_msg(m, (int)n.seq);
        add_bytes_to_msg(m, rec, sizeof(rec));
        server_send_msg(o, &m);
    });
}

/* Starts a walk along nodes[0..count-1] now and tells the map. */
void start_leg(GameServer *s, Npc &n, const PathNode *nodes, int count, double now) {
    n.leg.assign(nodes, nodes + count);
    n.leg_start = now;
    n.leg_start_ms = server_ms_now(s);
    n.path_id = s->next_path_id++;
    n.walking = true;
    sample_leg(n, 0);
    server_for_map(s, n.map_id, [&](Session *o) { send_npc_path(o, n); });
}

float range_of(const Npc &n) {
    return n.def && n.def->melee_range > 0.0f ? n.def->melee_range : ATTACK_DEFAULT_MELEE_REACH;
}
float reach_of(const Npc &n) { return range_of(n) + kReachSlack; }

/* Leaves the chase and walks home, regenerating on the way. */
void go_home(GameServer *s, Npc &n, double now) {
    n.ai = NPC_RETURN;
    n.foe = -1;
    n.cs.last_combat_action_time = 0; /* out of combat: it heals as it goes */
    npc_halt(s, n, now);
    PathNode nodes[kLegNodesMax + 1];
    const int count = pathfind_find_path(n.map_id.c_str(), (int)std::floor(n.x), (int)std::floor(n.y), n.home_tx,
                                         n.home_ty, nodes, kLegNodesMax + 1);
    if (count >= 2) start_leg(s, n, nodes, count, now);
}

/* A walk towards the foe that ends next to its tile (within melee range). */
void plan_chase(GameServer *s, Npc &n, const Session *foe, double now) {
    n.next_repath = now + kRepathSeconds;
    n.foe_tx = (int)std::floor(foe->st.wx);
    n.foe_ty = (int)std::floor(foe->st.wy);
    PathNode nodes[kLegNodesMax + 1];
    if (n.walking) sample_leg(n, now - n.leg_start);
    const int count = pathfind_find_path(n.map_id.c_str(), (int)std::floor(n.x), (int)std::floor(n.y), n.foe_tx,
                                         n.foe_ty, nodes, kLegNodesMax + 1);
    /* the foe's own tile is the last node: the walk stops one short of it */
    if (count < 3) {
        if (n.walking) npc_halt(s, n, now);
        return;
    }
    start_leg(s, n, nodes, count - 1, now);
}

void bite(GameServer *s, Npc &n, Session *foe, double now) {
    const WeaponDef *own = n.def && n.def->equipped_weapon[0] ? weapon_def_get(n.def->equipped_weapon) : nullptr;
    WeaponDef jaws{};
    if (!own && n.def) {
        jaws.damage_min = n.def->damage_min;
        jaws.damage_max = n.def->damage_max;
    }
    const int armor = combat_player_armor(s, foe), own_hp = n.cs.hp;
    n.facing = server_facing_towards(n.x, n.y, foe->st.wx, foe->st.wy, n.facing);
    const AttackResult r = combat_attempt_melee(&n.cs, &foe->cs, own ? own : &jaws, armor);
    combat_stats_mark_combat_action(&n.cs, now);
    combat_stats_mark_combat_action(&foe->cs, now);
    n.fight.next_swing = now + (own ? combat_attack_interval(own) : kBiteSeconds);
    npc_send_swing(s, n);
    combat_send_result(s, n.map_id, n.eid, foe->eid, r.hit, r.damage, r.target_hp, r.target_dead);
    if (!r.hit) return;
    combat_after_damage(s, combat_fighter(s, foe->eid), n.eid, now);
    if (n.cs.hp != own_hp) combat_after_damage(s, combat_fighter(s, n.eid), foe->eid, now); /* reflected */
}

/* The nearest living player on the NPC's map within its aggro range. */
Session *spot_foe(GameServer *s, const Npc &n) {
    if (n.entity_type != 1 || !n.def || n.def->aggro_range <= 0.0f) return nullptr;
    Session *best = nullptr;
    float best_d = n.def->aggro_range;
    server_for_map(s, n.map_id, [&](Session *o) {
        if (o->cs.is_dead || moderation_unseen_by_npcs(o)) return;
        const float d = std::hypot(o->st.wx - n.x, o->st.wy - n.y);
        if (d <= best_d) {
            best_d = d;
            best = o;
        }
    });
    return best;
}

void chase(GameServer *s, Npc &n, double now) {
    Session *foe = server_player(s, n.foe);
    const float home_d = std::hypot(n.x - (n.home_tx + 0.5f), n.y - (n.home_ty + 0.5f));
    const float leash = n.def && n.def->leash_radius > 0.0f ? n.def->leash_radius : 1e9f;
    if (!foe || foe->cs.is_dead || foe->map_id != n.map_id || home_d > leash || moderation_unseen_by_npcs(foe)) {
        go_home(s, n, now);
        return;
    }
    /* A chase walks on into the bare range: halted at the slack's edge it
     * would bite from past the reach of the foe's own blade, a standing foe
     * could not answer. Standing (its walk ended next to the foe's tile), it
     * bites up to the slack. */
    const float d = std::hypot(foe->st.wx - n.x, foe->st.wy - n.y);
    if (d <= (n.walking ? range_of(n) : reach_of(n))) {
        if (n.walking) npc_halt(s, n, now);
        if (now + kSwingDueSlack >= n.fight.next_swing) bite(s, n, foe, now);
        return;
    }
    /* a walk goes on until the foe leaves the tile it was planned for */
    const bool moved = (int)std::floor(foe->st.wx) != n.foe_tx || (int)std::floor(foe->st.wy) != n.foe_ty;
    if (now >= n.next_repath && (!n.walking || moved)) plan_chase(s, n, foe, now);
}

/* The next leg of the patrol, when the pause at the last point is over. */
void patrol(GameServer *s, Npc &n, double now) {
    if (n.points.size() < 2 || now < n.idle_until) return;
    PathNode nodes[kLegNodesMax + 1];
    int tx = (int)std::floor(n.x), ty = (int)std::floor(n.y);
    auto goal = n.points[n.target];
    int count = pathfind_find_path(n.map_id.c_str(), tx, ty, goal.first, goal.second, nodes, kLegNodesMax + 1);
    if (count < 2) {
        if (count < 0)
            n_log(LOG_WARNING, "server: NPC %s (%d) finds no path to (%d,%d)", n.def_id.c_str(), n.eid, goal.first,
                  goal.second);
        n.target = (n.target + 1) % n.points.size();
        n.idle_until = now + kNpcIdleSeconds;
        return;
    }
    start_leg(s, n, nodes, count, now);
}

/* A walk that ended: the patrol moves on to its next point, a walk home
 * ends the return. */
void leg_ended(GameServer *s, Npc &n, double now) {
    n.walking = false;
    if (n.ai == NPC_PATROL && !n.points.empty() && n.leg.back().tx == n.points[n.target].first &&
        n.leg.back().ty == n.points[n.target].second)
        n.target = (n.target + 1) % n.points.size();
    if (n.ai == NPC_RETURN) n.ai = NPC_PATROL;
    n.idle_until = now + kNpcIdleSeconds;
    npc_record(s, n, 0);
}

/* At the spawn point, whole and alive: at start, and after its respawn
 * time (told to the map). */
void respawn(GameServer *s, Npc &n, bool again) {
    combat_stats_init(&n.cs, 10, 10, 10, 10, 10, 10);
    if (n.def && n.def->hp_max > 0) n.cs.hp = n.cs.hp_max = n.def->hp_max;
    n.fight = FightState();
    status_effect_container_init(&n.fight.status, n.eid);
    n.x = n.home_tx + 0.5f;
    n.y = n.home_ty + 0.5f;
    n.facing = n.home_facing;
    n.walking = false;
    n.ai = NPC_PATROL;
    n.foe = -1;
    n.target = n.points.size() > 1 ? 1 : 0;
    n.dead = n.gone = false;
    if (!again) return;
    n_log(LOG_INFO, "server: NPC %s (%d) respawns at (%d,%d)", n.def_id.c_str(), n.eid, n.home_tx, n.home_ty);
    server_for_map(s, n.map_id, [&](Session *o) {
        send_npc_spawn(o, n);
        server_send_combat_state(o, n.eid, n.cs);
    });
}

} // namespace

int server_facing_towards(float x0, float y0, float x1, float y1, int dflt) {
    const float dx = x1 - x0, dy = y1 - y0;
    if (std::fabs(dx) < 1e-4f && std::fabs(dy) < 1e-4f) return dflt;
    /* the nearest of the eight: dx or dy counts when it is at least
     * tan(22.5 degrees) of the other */
    const float ax = std::fabs(dx), ay = std::fabs(dy);
    const int sx = ax >= 0.4142f * ay ? (dx > 0 ? 1 : -1) : 0, sy = ay >= 0.4142f * ax ? (dy > 0 ? 1 : -1) : 0;
    return step_direction(sx, sy);
}

Npc *npc_find(GameServer *s, int eid) {
    if (eid < kNpcIdFirst || eid > kNpcIdLast) return nullptr;
    for (Npc &n : s->npcs)
        if (n.eid == eid) return n.gone ? nullptr : &n;
    return nullptr;
}

void npc_halt(GameServer *s, Npc &n, double now) {
    if (!n.walking) return;
    sample_leg(n, now - n.leg_start);
    n.walking = false;
    server_for_map(s, n.map_id, [&](Session *o) { server_send_simple(o, {MSG_NPC_PATH_CANCEL, n.eid, n.path_id}); });
    npc_record(s, n, 0);
}

void npc_send_swing(GameServer *s, Npc &n) { npc_record(s, n, 2); }

void npc_hold(GameServer *s, Npc &n, double now) {
    n.held_until = now + kHoldSeconds;
    if (n.ai == NPC_PATROL) npc_halt(s, n, now);
}

void npc_ai_forget(GameServer *s, int player_eid) {
    const double now = server_now(s);
    for (Npc &n : s->npcs)
        if (n.ai == NPC_CHASE && n.foe == player_eid) go_home(s, n, now);
}

void npc_ai_enter_world(GameServer *s, Session *se) {
    const double now = server_now(s);
    for (Npc &n : s->npcs) {
        if (n.map_id != se->map_id || n.gone) continue;
        if (n.walking) sample_leg(n, now - n.leg_start);
        send_npc_spawn(se, n);
        server_send_combat_state(se, n.eid, n.cs);
        if (n.walking) send_npc_path(se, n);
        status_send_all(se, combat_fighter(s, n.eid), now);
    }
}

void npc_ai_tick(GameServer *s, double now) {
    for (Npc &n : s->npcs) {
        if (n.gone) {
            if (now >= n.respawn_at) respawn(s, n, true);
            continue;
        }
        if (n.dead) {
            if (now >= n.despawn_at) {
                n.gone = true;
                server_for_map(s, n.map_id, [&](Session *o) { server_send_simple(o, {MSG_ENTITY_DESPAWN, n.eid}); });
            }
            continue;
        }
        if (n.walking && sample_leg(n, now - n.leg_start)) leg_ended(s, n, now);
        if (n.ai == NPC_PATROL) {
            if (Session *foe = spot_foe(s, n)) {
                n.ai = NPC_CHASE;
                n.foe = foe->eid;
                n.next_repath = 0;
                n_log(LOG_INFO, "server: NPC %s (%d) chases '%s'", n.def_id.c_str(), n.eid, foe->account.c_str());
            }
        }
        if (n.ai == NPC_CHASE) chase(s, n, now);
        else if (n.ai == NPC_PATROL && !n.walking && now >= n.held_until) patrol(s, n, now);
        else if (n.ai == NPC_RETURN && !n.walking) {
            const bool home = (int)std::floor(n.x) == n.home_tx && (int)std::floor(n.y) == n.home_ty;
            if (!home && now >= n.next_repath) {
                n.next_repath = now + kRepathSeconds;
                go_home(s, n, now);
            } else if (home) {
                n.ai = NPC_PATROL;
            }
        }
    }
}

/* One NPC per spawn point of every loaded map, walking its patrol: the
 * spawn point's own (chunk-local tiles), else its definition's (map
 * tiles). A point whose definition is unknown spawns nothing (logged). */
void npc_ai_spawn(GameServer *s) {
    namespace fs = std::filesystem;
    npc_defs_clear();
    npc_defs_load_enemies((fs::path(s->cfg.assets) / "enemies").c_str());
    npc_defs_load_npcs((fs::path(s->cfg.assets) / "npcs").c_str());
    int next_eid = kNpcIdFirst;
    for (auto &kv : s->maps) {
        GameMap *gm = kv.second.map;
        if (!pathfind_init(kv.first.c_str(), gm)) continue;
        int slots = gm->meta.chunk_grid_w * gm->meta.chunk_grid_h;
        for (int i = 0; i < slots; i++) {
            Chunk *c = gm->chunks[i];
            if (!c) continue;
            for (int k = 0; k < c->num_spawn_points; k++) {
                const SpawnPoint &sp = c->spawn_points[k];
                const NpcDef *def = npc_def_get(sp.entity_id);
                if (!def) {
                    n_log(LOG_WARNING, "server: spawn point %s names unknown NPC '%s'", sp.id, sp.entity_id);
                    continue;
                }
                if (next_eid > kNpcIdLast) break;
                Npc n;
                n.eid = next_eid++;
                n.def = def;
                /* The kind the client targets, talks to and attacks by: a
                 * friendly NPC sent as hostile would be attacked by F and
                 * never talked to. */
                n.entity_type = def->is_friendly ? 2 : 1;
                n.def_id = def->id;
                n.sprite = def->sprite_base;
                n.name = def->display_name;
                n.map_id = kv.first;
                n.speed = def->speed > 0.1f ? def->speed : 2.0f;
                int bx = c->cx * CHUNK_SIZE, by = c->cy * CHUNK_SIZE;
                n.home_tx = bx + sp.tile_x;
                n.home_ty = by + sp.tile_y;
                n.home_facing = sp.facing;
                n.respawn_seconds = sp.respawn_ms > 0 ? sp.respawn_ms / 1000.0 : kRespawnSeconds;
                for (int p = 0; p < sp.num_patrol; p++)
                    n.points.emplace_back(bx + sp.patrol[p].tile_x, by + sp.patrol[p].tile_y);
                if (n.points.empty()) {
                    n.points.emplace_back(bx + sp.tile_x, by + sp.tile_y);
                    for (int p = 0; p < def->patrol_waypoint_count; p++)
                        n.points.emplace_back(def->patrol_waypoints[p].tx, def->patrol_waypoints[p].ty);
                }
                /* average stats for the other pools; the definition's hp
                 * when it has one */
                respawn(s, n, false);
                s->npcs.push_back(n);
            }
        }
    }
    n_log(LOG_INFO, "server: %zu NPC(s) spawned", s->npcs.size());
}
