/* What the stand-in tells a client about whole maps: the picture of the
 * map it stands on (323) at world entry, cells of 4 x 4 tiles coloured by
 * their ground, with height and tree layers; and the named places (322)
 * of the maps the player may read, sent at world entry and again whenever
 * that changes (a map item gained or lost). Only the maps the session is
 * entitled to go out, so a client never holds names it may not show. */
#include <cJSON.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "map_chunk.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

constexpr int kCellTiles = 4;
constexpr int kChunk = 32;
/* Ground without a colour in the map's table. */
constexpr uint8_t kPlainGround[3] = {96, 100, 110};
constexpr const char *kItemPrefix = "map-";

/* The map's colour per ground id, "server/<id>/ground_colors.json" (the
 * stand-in's own data: outside maps/, so no client fetches it at start):
 * {"<ground id>": [r, g, b], ...}. Missing or bad entries stay plain. */
std::map<int, std::array<uint8_t, 3>> ground_colours(const GameServer *s, const std::string &map_id) {
    std::map<int, std::array<uint8_t, 3>> out;
    const std::filesystem::path p = std::filesystem::path(s->cfg.assets) / "server" / map_id / "ground_colors.json";
    std::ifstream f(p);
    if (!f) return out;
    std::stringstream text;
    text << f.rdbuf();
    cJSON *root = cJSON_Parse(text.str().c_str());
    if (!cJSON_IsObject(root)) {
        n_log(LOG_WARNING, "server: %s is not a JSON object; the map's picture is plain", p.c_str());
        cJSON_Delete(root);
        return out;
    }
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, root) {
        char *end = nullptr;
        const long id = std::strtol(e->string ? e->string : "", &end, 10);
        if (!end || *end || !cJSON_IsArray(e) || cJSON_GetArraySize(e) != 3) continue;
        std::array<uint8_t, 3> c{};
        bool ok = true;
        for (int k = 0; k < 3; k++) {
            const cJSON *v = cJSON_GetArrayItem(e, k);
            ok = ok && cJSON_IsNumber(v) && v->valuedouble >= 0 && v->valuedouble <= 255;
            if (ok) c[k] = (uint8_t)v->valuedouble;
        }
        if (ok) out[(int)id] = c;
    }
    cJSON_Delete(root);
    return out;
}

/* Whether a static object is a tree: its definition sits under
 * "objects/static/trees/". */
bool is_tree(const GameServer *s, const char *object_id, std::map<std::string, bool> &memo) {
    auto it = memo.find(object_id);
    if (it != memo.end()) return it->second;
    const std::filesystem::path p =
        std::filesystem::path(s->cfg.assets) / "objects" / "static" / "trees" / (std::string(object_id) + ".json");
    std::error_code ec;
    return memo[object_id] = object_id[0] && std::strchr(object_id, '/') == nullptr && std::filesystem::exists(p, ec);
}

const Chunk *chunk_at(const GameMap *gm, int gx, int gy) {
    const MapMeta &m = gm->meta;
    if (!gm->chunks || gx < 0 || gy < 0 || gx >= m.chunk_grid_w || gy >= m.chunk_grid_h) return nullptr;
    return gm->chunks[(size_t)gy * m.chunk_grid_w + gx];
}

/* The maps whose places the session may read, sorted: every map for a
 * moderator, else each map whose item "map-<id>" is in the bag. */
std::vector<std::string> entitled_maps(GameServer *s, Session *se) {
    std::vector<std::string> out;
    const Character *ch = character_of(s, se);
    for (const auto &kv : s->maps) {
        bool yes = se->moderator;
        const std::string want = kItemPrefix + kv.first;
        for (int i = 0; !yes && ch && i < INVENTORY_SLOTS; i++)
            yes = ch->inv.slots[i].stack_count > 0 && want == ch->inv.slots[i].item_id;
        if (yes) out.push_back(kv.first);
    }
    return out;
}

std::string key_of(const std::vector<std::string> &maps) {
    std::string k;
    for (const std::string &m : maps) k += m + "\n";
    return k;
}

void send_landmarks(GameServer *s, Session *se, const std::vector<std::string> &maps) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    struct Place {
        std::string slug, name, map;
        double x, y;
    };
    std::vector<Place> places;
    for (const std::string &id : maps) {
        const GameMap *gm = server_map(s, id);
        if (!gm) continue;
        for (int gy = 0; gy < gm->meta.chunk_grid_h; gy++)
            for (int gx = 0; gx < gm->meta.chunk_grid_w; gx++) {
                const Chunk *c = chunk_at(gm, gx, gy);
                if (!c) continue;
                const int cx = gm->meta.origin_cx + gx, cy = gm->meta.origin_cy + gy;
                for (int i = 0; i < c->num_map_objects && i < CHUNK_MAX_MAP_OBJECTS; i++) {
                    const MapObject &o = c->map_objects[i];
                    if (o.type != IOBJ_LANDMARK) continue;
                    places.push_back({o.id, o.display_name, id, cx * kChunk + o.tile_x + 0.5, cy * kChunk + o.tile_y + 0.5});
                }
            }
    }
    bool ok = add_int_to_msg(m, MSG_LANDMARK_LIST) && add_int_to_msg(m, (int)places.size());
    for (const Place &p : places)
        ok = ok && add_strdup_to_msg(m, p.slug.c_str()) && add_strdup_to_msg(m, p.name.c_str()) &&
             add_strdup_to_msg(m, p.map.c_str()) && add_nb_to_msg(m, p.x) && add_nb_to_msg(m, p.y);
    if (!ok) {
        delete_msg(&m);
        return;
    }
    server_send_msg(se, &m);
    se->landmark_maps = key_of(maps);
    n_log(LOG_INFO, "server: '%s' may read %zu place(s) on %zu map(s)", se->account.c_str(), places.size(),
          maps.size());
}

} // namespace

void map_view_send(GameServer *s, Session *se) {
    const GameMap *gm = server_map(s, se->map_id);
    if (!gm) return;
    const MapMeta &meta = gm->meta;
    const int sub_w = meta.chunk_grid_w * kChunk / kCellTiles, sub_h = meta.chunk_grid_h * kChunk / kCellTiles;
    const size_t cells = (size_t)sub_w * sub_h;
    std::vector<uint8_t> rgb(cells * 3), height(cells), tree(cells);
    const auto colours = ground_colours(s, se->map_id);
    const int max_h = meta.max_height > 0 ? meta.max_height : 1;
    std::map<std::string, bool> trees;
    for (int gy = 0; gy < meta.chunk_grid_h; gy++)
        for (int gx = 0; gx < meta.chunk_grid_w; gx++) {
            const Chunk *c = chunk_at(gm, gx, gy);
            if (!c) continue;
            for (int ly = 0; ly < kChunk; ly += kCellTiles)
                for (int lx = 0; lx < kChunk; lx += kCellTiles) {
                    const size_t i = (size_t)(gy * kChunk + ly) / kCellTiles * sub_w + (size_t)(gx * kChunk + lx) / kCellTiles;
                    /* the mean colour of the cell's grounds, so a road two tiles wide still shows */
                    int sum[3] = {0, 0, 0};
                    for (int dy = 0; dy < kCellTiles; dy++)
                        for (int dx = 0; dx < kCellTiles; dx++) {
                            const auto col = colours.find(c->ground[(ly + dy) * kChunk + lx + dx]);
                            for (int k = 0; k < 3; k++) sum[k] += col != colours.end() ? col->second[k] : kPlainGround[k];
                        }
                    for (int k = 0; k < 3; k++) rgb[i * 3 + k] = (uint8_t)(sum[k] / (kCellTiles * kCellTiles));
                    /* the cell's highest tile, so a wall one tile thick still shows */
                    int h = 0;
                    for (int dy = 0; dy < kCellTiles; dy++)
                        for (int dx = 0; dx < kCellTiles; dx++)
                            h = std::max(h, std::clamp(c->heightmap[(ly + dy) * kChunk + lx + dx], 0, max_h));
                    height[i] = (uint8_t)(h * 255 / max_h);
                }
            for (int k = 0; k < c->num_static_objects && k < CHUNK_MAX_STATIC_OBJECTS; k++) {
                const StaticObject &o = c->static_objects[k];
                if (o.tile_x < 0 || o.tile_y < 0 || o.tile_x >= kChunk || o.tile_y >= kChunk) continue;
                if (!is_tree(s, o.object_id, trees)) continue;
                const size_t i = (size_t)(gy * kChunk + o.tile_y) / kCellTiles * sub_w + (size_t)(gx * kChunk + o.tile_x) / kCellTiles;
                if (tree[i] < 255) tree[i]++;
            }
        }
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    const bool ok = add_int_to_msg(m, MSG_MAP_VIEW) && add_strdup_to_msg(m, se->map_id.c_str()) &&
                    add_int_to_msg(m, meta.origin_cx) && add_int_to_msg(m, meta.origin_cy) && add_int_to_msg(m, sub_w) &&
                    add_int_to_msg(m, sub_h) && add_int_to_msg(m, kCellTiles) &&
                    add_bytes_to_msg(m, rgb.data(), rgb.size()) && add_bytes_to_msg(m, height.data(), height.size()) &&
                    add_bytes_to_msg(m, tree.data(), tree.size());
    if (!ok) {
        delete_msg(&m);
        return;
    }
    server_send_msg(se, &m);
}

void map_view_enter_world(GameServer *s, Session *se) {
    map_view_send(s, se);
    send_landmarks(s, se, entitled_maps(s, se));
}

void map_view_resend(GameServer *s, const std::string &map_id) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing || se->map_id != map_id) continue;
        map_view_send(s, se);
        send_landmarks(s, se, entitled_maps(s, se));
    }
}

void map_view_tick(GameServer *s) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing) continue;
        const std::vector<std::string> maps = entitled_maps(s, se);
        if (key_of(maps) != se->landmark_maps) send_landmarks(s, se, maps);
    }
}
