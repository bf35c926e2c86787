/* Where a character is in the world, kept across logins: the map, position
 * and facing it left with, beside the pools its character already keeps,
 * written into the account file at every logout and level-up and read back
 * at the next world entry. The file is outside input: a place that is not
 * finite, off its map, on a blocked tile or on an unknown map enters at the
 * map's spawn instead, pools above their maxima are cut down, and a
 * character saved dead stands up alive at the spawn. Tick thread only. */
#include <cJSON.h>

#include <cmath>
#include <cstring>

#include "combat.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* The map's spawn tile centre, standing on its ground, facing its way. */
void at_spawn(GameServer *s, Session *se, const std::string &map_id) {
    GameMap *gm = server_map(s, map_id);
    const MapDefaultSpawn &sp = gm->meta.default_spawn;
    se->map_id = map_id;
    se->st = MoveSimState{};
    se->st.wx = (float)(sp.cx * CHUNK_SIZE + sp.tile_x) + 0.5f;
    se->st.wy = (float)(sp.cy * CHUNK_SIZE + sp.tile_y) + 0.5f;
    se->st.on_ground = 1;
    MoveSimTile tile;
    if (game_map_move_sim_tile(gm, se->st.wx, se->st.wy, &tile)) se->st.wz = tile.heightmap_h;
    se->facing = sp.facing >= 0 ? sp.facing : DIR_DEFAULT;
}

/* Why the saved place cannot be entered, or NULL; *tile is its tile. */
const char *unusable(GameServer *s, const Character &ch, MoveSimTile *tile) {
    if (!s->maps.count(ch.map_id)) return "on a map this server does not have";
    if (!std::isfinite(ch.x) || !std::isfinite(ch.y) || !std::isfinite(ch.z)) return "not a finite position";
    if (std::fabs(ch.x) > 1e6 || std::fabs(ch.y) > 1e6) return "off the map";
    if (!game_map_move_sim_tile(server_map(s, ch.map_id), (float)ch.x, (float)ch.y, tile)) return "off the map";
    if (tile->collision) return "on a blocked tile";
    if (ch.dead) return "dead";
    return nullptr;
}

/* A number of the place object, or the fallback (and *ok false) when the
 * member is missing or not a number. */
double number(const cJSON *obj, const char *key, double fallback, bool *ok) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (cJSON_IsNumber(v)) return v->valuedouble;
    *ok = false;
    return fallback;
}

} // namespace

const std::string &world_state_map(GameServer *s, const Character &ch) {
    return ch.placed && s->maps.count(ch.map_id) ? ch.map_id : s->default_map;
}

void world_state_place(GameServer *s, Session *se) {
    se->fight = FightState();
    status_effect_container_init(&se->fight.status, se->eid);
    se->respawn_at = 0;
    se->auto_attack = false;
    se->approach_eid = -1;
    se->target_eid = -1;
    se->object_tx = -1;
    const Character *ch = character_of(s, se);
    MoveSimTile tile;
    const char *why = ch && ch->placed ? unusable(s, *ch, &tile) : "";
    if (why) {
        if (*why)
            n_log(LOG_NOTICE, "server: '%s' left the world %s (%s (%.2f, %.2f)): enters at the spawn",
                  se->account.c_str(), why, ch->map_id.c_str(), ch->x, ch->y);
        at_spawn(s, se, s->default_map);
        return;
    }
    se->map_id = ch->map_id;
    se->st = MoveSimState{};
    se->st.wx = (float)ch->x;
    se->st.wy = (float)ch->y;
    /* the surface of the tile nearest the saved height: a bridge's deck or
     * the path under it */
    se->st.wz = tile.segments ? segments_surface_z(tile.segments, (float)ch->z) : tile.heightmap_h;
    se->st.on_ground = 1;
    se->facing = dir_is_valid(ch->facing) ? ch->facing : DIR_DEFAULT;
}

void world_state_restore_pools(Session *se, Character *ch) {
    /* a character from before places, or one saved dead, enters whole */
    if (!ch->placed || ch->dead || ch->hp == 0) return;
    const int saved_hp = ch->hp, saved_mana = ch->mana;
    if (ch->hp > 0) se->cs.hp = std::min(ch->hp, se->cs.hp_max);
    if (ch->mana >= 0) se->cs.mana = std::min(ch->mana, se->cs.mana_max);
    if (saved_hp > se->cs.hp_max || saved_mana > se->cs.mana_max)
        n_log(LOG_NOTICE, "server: '%s' saved pools %d/%d above their maxima %d/%d: cut down", se->account.c_str(),
              saved_hp, saved_mana, se->cs.hp_max, se->cs.mana_max);
}

void world_state_keep(GameServer *s, Session *se) {
    auto on = s->online_sid.find(se->account);
    Character *ch = character_of(s, se);
    if (!se->in_world || !ch || on == s->online_sid.end() || on->second != se->sid) return;
    ch->placed = true;
    ch->map_id = se->map_id;
    ch->x = se->st.wx;
    ch->y = se->st.wy;
    ch->z = se->st.wz;
    ch->facing = se->facing;
    ch->dead = se->cs.is_dead != 0;
    character_keep_pools(s, se);
}

void world_state_respawn(GameServer *s, Session *se) {
    at_spawn(s, se, se->map_id);
    se->cs.is_dead = 0;
    se->cs.hp = se->cs.hp_max;
    se->cs.mana = se->cs.mana_max;
    se->cs.stamina = se->cs.stamina_max;
    se->cs.last_combat_action_time = 0;
    se->respawn_at = 0;
    se->held_dir = -1;
    se->walking = false;
    input_timing_reset(&se->timing);
    input_timing_stood(&se->timing, server_now(s));
    character_keep_pools(s, se);
}

void world_state_to_json(const Character *ch, cJSON *obj) {
    if (!ch || !obj || !ch->placed) return;
    cJSON *p = cJSON_AddObjectToObject(obj, "place");
    if (!p) return;
    cJSON_AddStringToObject(p, "map", ch->map_id.c_str());
    /* JSON has no infinity: a position that is not finite is not kept */
    cJSON_AddNumberToObject(p, "x", std::isfinite(ch->x) ? ch->x : -1.0);
    cJSON_AddNumberToObject(p, "y", std::isfinite(ch->y) ? ch->y : -1.0);
    cJSON_AddNumberToObject(p, "z", std::isfinite(ch->z) ? ch->z : 0.0);
    cJSON_AddNumberToObject(p, "facing", ch->facing);
    cJSON_AddBoolToObject(p, "dead", ch->dead);
}

int world_state_from_json(const cJSON *obj, const char *source, Character *ch) {
    if (!ch) return FALSE;
    ch->placed = false;
    const cJSON *p = cJSON_GetObjectItemCaseSensitive(obj, "place");
    if (!p) return TRUE; /* a file from before places */
    bool ok = cJSON_IsObject(p);
    const cJSON *map = cJSON_GetObjectItemCaseSensitive(p, "map");
    ok = ok && cJSON_IsString(map) && map->valuestring && std::strlen(map->valuestring) < 64;
    const double x = number(p, "x", 0, &ok), y = number(p, "y", 0, &ok), z = number(p, "z", 0, &ok),
                 facing = number(p, "facing", 0, &ok);
    const cJSON *dead = cJSON_GetObjectItemCaseSensitive(p, "dead");
    ok = ok && (!dead || cJSON_IsBool(dead));
    /* a place that cannot be read costs the place, never the account */
    if (!ok) {
        n_log(LOG_NOTICE, "accounts: %s: the saved place is malformed; the character enters at the spawn",
              source ? source : "?");
        return TRUE;
    }
    ch->placed = true;
    ch->map_id = map->valuestring;
    ch->x = x;
    ch->y = y;
    ch->z = z;
    ch->facing = facing >= 0 && facing < (double)DIR_COUNT ? (int)facing : DIR_DEFAULT;
    ch->dead = cJSON_IsTrue(dead);
    return TRUE;
}
