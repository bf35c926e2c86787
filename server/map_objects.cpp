/* The map objects players use on the stand-in: a door opens or closes from
 * within reach (208 to the map), and a closed door blocks its tile for
 * walking and paths alike (the chunk's collision, its revision and the
 * pathfinding grid follow the door); a chest stays shut until chests are
 * served. A use from afar (151) walks to the nearest free tile beside the
 * object first. Tick thread only. */
#include <climits>
#include <cmath>

#include "map_chunk.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* How far from an object's tile centre a player may use it (tiles). */
const float kUseReach = 2.5f;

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
    if (std::hypot(se->st.wx - (wx + 0.5f), se->st.wy - (wy + 0.5f)) > kUseReach) {
        answer(se, "server.object.too_far");
        return;
    }
    if (f.obj->type == IOBJ_CHEST) {
        answer(se, "server.object.chest_shut");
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
    if (std::hypot(se->st.wx - (wx + 0.5f), se->st.wy - (wy + 0.5f)) <= kUseReach) {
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
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (se->object_tx < 0 || se->routing || !se->in_world || se->closing) continue;
        const int tx = se->object_tx;
        se->object_tx = -1;
        map_objects_interact(s, se, se->object_cx, se->object_cy, tx, se->object_ty);
    }
}
