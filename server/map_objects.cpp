/* The map objects players use on the stand-in: a door opens or closes from
 * within reach (208 to the map), and a closed door blocks its tile for
 * walking and paths alike (the chunk's collision, its revision and the
 * pathfinding grid follow the door); a closed chest opens for a player of
 * its level who holds its key, puts its gold and one draw of its loot table
 * into the bag (what does not fit falls beside it once the opener's text
 * holding the bag's part is written), tells the player (101,
 * then 211) and the map (208), and closes again after its respawn time. A
 * use from afar (151) walks to the nearest free tile beside the object
 * first. Tick thread only. */
#include <climits>
#include <cmath>

#include "map_chunk.h"
#include "object_reach.h"
#include "rules_math.h"
#include "rules_rand.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

struct Found {
    GameMap *gm = nullptr;
    Chunk *chunk = nullptr;
    int slot = -1;
    MapObject *obj = nullptr;
};

/* The object on local tile (tx, ty) of chunk (cx, cy) of the map. */
Found find(GameServer *s, const std::string &map_id, int cx, int cy, int tx, int ty) {
    Found f;
    f.gm = server_map(s, map_id);
    if (!f.gm || tx < 0 || ty < 0 || tx >= CHUNK_SIZE || ty >= CHUNK_SIZE) return f;
    const long gx = (long)cx - f.gm->meta.origin_cx, gy = (long)cy - f.gm->meta.origin_cy;
    if (gx < 0 || gy < 0 || gx >= f.gm->meta.chunk_grid_w || gy >= f.gm->meta.chunk_grid_h) return f;
    f.slot = (int)(gx + gy * f.gm->meta.chunk_grid_w);
    f.chunk = f.gm->chunks[f.slot];
    for (int i = 0; f.chunk && i < f.chunk->num_map_objects; i++)
        if (f.chunk->map_objects[i].tile_x == tx && f.chunk->map_objects[i].tile_y == ty) f.obj = &f.chunk->map_objects[i];
    return f;
}

/* The door's tile blocks while it is closed. */
void set_blocking(Chunk *c, const MapObject &door) {
    const int t = door.tile_y * CHUNK_SIZE + door.tile_x;
    c->collision[t] = door.is_open ? 0 : 1;
    if (c->iso) c->iso->ability[t] = door.is_open ? 1 : 3;
}

/* The chunk as clients get it from now on, and its walkability. */
void republish(GameServer *s, const std::string &map_id, const Found &f) {
    f.chunk->revision = f.chunk->revision == INT_MAX ? 1 : f.chunk->revision + 1;
    N_STR *&json = s->maps[map_id].chunk_json[f.slot];
    free_nstr(&json);
    json = map_chunk_to_json(f.chunk);
    pathfind_update_chunk(map_id.c_str(), f.gm, f.chunk->cx, f.chunk->cy);
}

/* Whether a player or a standing NPC is on the world tile. */
bool occupied(GameServer *s, const std::string &map_id, int wx, int wy) {
    for (auto &kv : s->sessions) {
        const Session *o = kv.second.get();
        if (o->in_world && o->map_id == map_id && (int)std::floor(o->st.wx) == wx && (int)std::floor(o->st.wy) == wy)
            return true;
    }
    for (const Npc &n : s->npcs)
        if (!n.gone && n.map_id == map_id && (int)std::floor(n.x) == wx && (int)std::floor(n.y) == wy) return true;
    return false;
}

void answer(Session *se, const char *key) {
    n_log(LOG_NOTICE, "server: %s ('%s'): object use refused: %s", se->peer.c_str(), se->account.c_str(), key);
    server_send_simple(se, {MSG_INTERACT_RESULT, 0}, {key});
}

/* One loot entry: the id and how many. */
struct Loot {
    ItemType type;
    std::string id;
    int count;
};

/* The chest's gold (gold_min plus one draw over the span) and one entry
 * of its loot table drawn by weight, with its quantity drawn between its
 * bounds; the rule book's source makes the draws. */
int roll_gold(const MapObject &c) {
    if (c.gold_max < 1) return 0;
    const int lo = c.gold_min > 0 ? c.gold_min : 0;
    if (c.gold_max <= lo) return lo;
    /* the span is taken in 64 bits: a chest edited to gold_max INT_MAX has
     * a span one past the int range */
    return rules_clamp_int(lo + rules_rand() % (static_cast<int64_t>(c.gold_max) - lo + 1));
}

std::vector<Loot> roll_loot(const MapObject &c) {
    std::vector<Loot> out;
    long total = 0;
    for (int i = 0; i < c.loot_count; i++) total += c.loot_table[i].weight > 0 ? c.loot_table[i].weight : 0;
    if (total <= 0) return out;
    long pick = rules_rand() % total;
    for (int i = 0; i < c.loot_count; i++) {
        const MapObjectLoot &e = c.loot_table[i];
        if (e.weight <= 0) continue;
        if (pick >= e.weight) {
            pick -= e.weight;
            continue;
        }
        const int lo = e.min_qty > 0 ? e.min_qty : 1, hi = e.max_qty > lo ? e.max_qty : lo;
        const int qty = rules_clamp_int(lo + (hi > lo ? rules_rand() % (static_cast<int64_t>(hi) - lo + 1) : 0));
        const ItemType type = item_type_of(e.item_id);
        if (type == ITEM_NONE) n_log(LOG_WARNING, "server: chest loot '%s' is no item", e.item_id);
        else out.push_back({type, e.item_id, qty});
        break;
    }
    return out;
}

/* The chest's state (208) to every player on the map. */
void send_chest_state(GameServer *s, const std::string &map_id, const Chunk *c, const MapObject &chest) {
    server_for_map(s, map_id, [&](Session *o) {
        server_send_simple(o, {MSG_IOBJ_STATE, c->cx, c->cy, chest.tile_x, chest.tile_y, IOBJ_CHEST, chest.chest_state});
    });
}

void open_chest(GameServer *s, Session *se, const Found &f, int wx, int wy) {
    MapObject &chest = *f.obj;
    Character *ch = character_of(s, se);
    if (!ch) return answer(se, "server.object.nothing_to_do");
    if (chest.chest_state != 0 || chest.is_open) return answer(se, "server.object.chest_open");
    if (ch->level < chest.required_level) return answer(se, "server.object.chest_level");
    if (chest.lock_item_id[0] && !chest.unlocked && inventory_find_item(&ch->inv, chest.lock_item_id) < 0)
        return answer(se, "server.object.chest_locked");
    const int gold = roll_gold(chest);
    std::vector<Loot> loot = roll_loot(chest);
    /* what the bag cannot take falls beside the chest, unless the ground
     * there is full past the grants' limit: then the chest stays shut */
    std::vector<ItemGrant> grants = {{ITEM_MONEY, INVENTORY_MONEY_ID, gold}};
    for (const Loot &l : loot) grants.push_back({l.type, l.id, l.count});
    if (!items_grants_fit(s, ch, se->map_id, grants)) return answer(se, "server.item.ground_full");
    const float gx = (float)wx + 0.5f, gy = (float)wy + 1.5f;
    /* the chest's open state lives in memory only (every chest stands shut
     * after a start), so the opener's text holding the bag's part is the
     * one record of the opening: what falls beside the chest is laid once
     * that text is written, and a crash leaves the chest's whole gift or
     * none of it, never the fallen part beside a chest to open again nor
     * the bag's part kept and the fallen part gone */
    int fell = gold > 0 ? items_grant(s, ch, ITEM_MONEY, INVENTORY_MONEY_ID, gold, se->map_id, gx, gy, 0, true,
                                      se->account)
                        : 0;
    for (const Loot &l : loot)
        fell += items_grant(s, ch, l.type, l.id.c_str(), l.count, se->map_id, gx, gy, 0, true, se->account);
    chest.chest_state = 1;
    chest.is_open = 1;
    chest.chest_open_time = server_now(s);
    republish(s, se->map_id, f);
    character_send_inventory(se, ch);
    NETW_MSG *m = nullptr;
    if (create_msg(&m)) {
        add_int_to_msg(m, MSG_CHEST_LOOT);
        add_int_to_msg(m, gold);
        add_int_to_msg(m, (int)loot.size());
        for (const Loot &l : loot) {
            add_int_to_msg(m, l.type);
            add_strdup_to_msg(m, l.id.c_str());
            add_int_to_msg(m, l.count);
        }
        server_send_msg(se, &m);
    }
    send_chest_state(s, se->map_id, f.chunk, chest);
    if (fell > 0) character_send_ground_all(s, se->map_id);
    n_log(LOG_INFO, "server: '%s' opens the chest at (%d,%d) of %s: %d gold, %d loot, %d fell", se->account.c_str(), wx,
          wy, se->map_id.c_str(), gold, (int)loot.size(), fell);
}

} // namespace

void map_objects_load(GameServer *s) {
    int doors = 0;
    for (auto &kv : s->maps) {
        GameMap *gm = kv.second.map;
        const int slots = gm->meta.chunk_grid_w * gm->meta.chunk_grid_h;
        for (int i = 0; i < slots; i++) {
            Chunk *c = gm->chunks[i];
            bool changed = false;
            for (int k = 0; c && k < c->num_map_objects; k++) {
                const MapObject &o = c->map_objects[k];
                if (o.type != IOBJ_DOOR || o.tile_x < 0 || o.tile_y < 0 || o.tile_x >= CHUNK_SIZE ||
                    o.tile_y >= CHUNK_SIZE)
                    continue;
                set_blocking(c, o);
                changed = true;
                doors++;
            }
            if (!changed) continue;
            free_nstr(&kv.second.chunk_json[i]);
            kv.second.chunk_json[i] = map_chunk_to_json(c);
        }
    }
    n_log(LOG_INFO, "server: %d door(s) in the loaded maps", doors);
}

void map_objects_interact(GameServer *s, Session *se, int cx, int cy, int tx, int ty) {
    const Found f = find(s, se->map_id, cx, cy, tx, ty);
    if (!f.obj) {
        answer(se, "server.object.nothing_there");
        return;
    }
    const int wx = f.chunk->cx * CHUNK_SIZE + tx, wy = f.chunk->cy * CHUNK_SIZE + ty;
    if (!object_in_reach(se->st.wx, se->st.wy, wx, wy)) {
        answer(se, "server.object.too_far");
        return;
    }
    if (f.obj->type == IOBJ_CHEST) {
        open_chest(s, se, f, wx, wy);
        return;
    }
    if (f.obj->type != IOBJ_DOOR) {
        answer(se, "server.object.nothing_to_do");
        return;
    }
    /* closing on someone would shut them inside a wall */
    if (f.obj->is_open && occupied(s, se->map_id, wx, wy)) {
        answer(se, "server.object.door_blocked");
        return;
    }
    f.obj->is_open = !f.obj->is_open;
    set_blocking(f.chunk, *f.obj);
    republish(s, se->map_id, f);
    const int open = f.obj->is_open;
    server_for_map(s, se->map_id, [&](Session *o) {
        server_send_simple(o, {MSG_IOBJ_STATE, f.chunk->cx, f.chunk->cy, tx, ty, IOBJ_DOOR, open});
    });
    n_log(LOG_INFO, "server: '%s' %s the door at (%d,%d) of %s", se->account.c_str(), open ? "opens" : "closes", wx, wy,
          se->map_id.c_str());
}

void map_objects_walk_to(GameServer *s, Session *se, int cx, int cy, int tx, int ty) {
    se->approach_eid = -1;
    const Found f = find(s, se->map_id, cx, cy, tx, ty);
    if (!f.obj) {
        answer(se, "server.object.nothing_there");
        return;
    }
    const int wx = f.chunk->cx * CHUNK_SIZE + tx, wy = f.chunk->cy * CHUNK_SIZE + ty;
    if (object_in_reach(se->st.wx, se->st.wy, wx, wy)) {
        map_objects_interact(s, se, cx, cy, tx, ty);
        return;
    }
    /* the free tile beside the object with the shortest walk */
    const int px = (int)std::floor(se->st.wx), py = (int)std::floor(se->st.wy);
    int best = -1, bx = 0, by = 0;
    PathNode nodes[129];
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            if (!dx && !dy) continue;
            const int n = pathfind_find_path(se->map_id.c_str(), px, py, wx + dx, wy + dy, nodes, 129);
            if (n > 0 && (best < 0 || n < best)) {
                best = n;
                bx = wx + dx;
                by = wy + dy;
            }
        }
    if (best < 0) {
        server_send_simple(se, {MSG_MOVE_TO_NACK, wx, wy}, {"server.move.unreachable"});
        return;
    }
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, bx);
    add_int_to_msg(m, by);
    server_move_to(s, se, m);
    delete_msg(&m);
    se->object_cx = cx;
    se->object_cy = cy;
    se->object_tx = tx;
    se->object_ty = ty;
}

void map_objects_tick(GameServer *s) {
    const double now = server_now(s);
    for (auto &kv : s->maps) {
        GameMap *gm = kv.second.map;
        const int slots = gm->meta.chunk_grid_w * gm->meta.chunk_grid_h;
        for (int i = 0; i < slots; i++) {
            Chunk *c = gm->chunks[i];
            for (int k = 0; c && k < c->num_map_objects; k++) {
                MapObject &o = c->map_objects[k];
                if (o.type != IOBJ_CHEST || o.chest_state == 0 || o.respawn_timer_sec <= 0 ||
                    now - o.chest_open_time < o.respawn_timer_sec)
                    continue;
                o.chest_state = 0;
                o.is_open = 0;
                Found f;
                f.gm = gm;
                f.chunk = c;
                f.slot = i;
                f.obj = &o;
                republish(s, kv.first, f);
                send_chest_state(s, kv.first, c, o);
            }
        }
    }
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (se->object_tx < 0 || se->routing || !se->in_world || se->closing) continue;
        const int tx = se->object_tx;
        se->object_tx = -1;
        map_objects_interact(s, se, se->object_cx, se->object_cy, tx, se->object_ty);
    }
}
