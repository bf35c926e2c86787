/* Shared set-up of the map renderer suites: a map of 12 terrains and
 * max_height 16, chunks built in memory and written as server payloads,
 * received-message builders, an injected clock, and the renderer reset. */
#ifndef VASKORO_TEST_RENDER_CHUNK_FIXTURES_H
#define VASKORO_TEST_RENDER_CHUNK_FIXTURES_H

#include <cjson/cJSON.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "lighting.h"
#include "map_chunk.h"
#include "msg_types.h"
#include "render/map_renderer.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_zlib.h"

namespace fx {

inline const char *kMap = "testmap";

inline MapMeta meta(const char *id = kMap) {
    MapMeta m;
    memset(&m, 0, sizeof(m));
    snprintf(m.id, sizeof(m.id), "%s", id);
    m.chunk_grid_w = 6;
    m.chunk_grid_h = 6;
    m.origin_cx = -2;
    m.origin_cy = -2;
    m.max_height = 16;
    m.ground_tileset.count = 12;
    snprintf(m.default_music, sizeof(m.default_music), "%s", "musics/default.ogg");
    return m;
}

struct ChunkFree {
    void operator()(Chunk *c) const {
        chunk_release(c);
        delete c;
    }
};
using ChunkPtr = std::unique_ptr<Chunk, ChunkFree>;

/* An empty chunk as a freshly written file holds it. */
inline ChunkPtr blank(int cx, int cy) {
    ChunkPtr c(new Chunk());
    c->cx = cx;
    c->cy = cy;
    c->format_version = CHUNK_FORMAT_VERSION;
    c->revision = 1;
    c->slope_threshold = 2;
    memset(c->tile_safe, -1, sizeof(c->tile_safe));
    memset(c->tile_dark, -1, sizeof(c->tile_dark));
    return c;
}

/* One flat segment of height h on tile t. */
inline void raise(Chunk *c, int t, int h) {
    c->segments[t].count = 1;
    c->segments[t].segs[0] = TileSegment{0, h, -1, -1};
    c->heightmap[t] = h;
}

inline std::string to_json(const Chunk *c) {
    N_STR *s = map_chunk_to_json(c);
    std::string out(s->data, s->written);
    free_nstr(&s);
    return out;
}

/* The JSON text after edit changed its tree. */
inline std::string edit(const std::string &json, const std::function<void(cJSON *)> &fn) {
    cJSON *root = cJSON_Parse(json.c_str());
    fn(root);
    char *t = cJSON_PrintUnformatted(root);
    std::string out(t);
    free(t);
    cJSON_Delete(root);
    return out;
}

inline N_STR *nstr(const std::string &s) {
    N_STR *n = new_nstr(s.size() + 1);
    memcpy(n->data, s.data(), s.size());
    n->written = s.size();
    return n;
}

inline N_STR *zipped(const std::string &s) {
    N_STR *plain = nstr(s);
    N_STR *z = zip_nstr(plain);
    free_nstr(&plain);
    return z;
}

/* A received MSG_CHUNK_DATA, its type already read as the dispatcher does. */
inline NETW_MSG *data_msg(const char *map, int cx, int cy, N_STR *payload, int compressed) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    add_int_to_msg(m, MSG_CHUNK_DATA);
    add_int_to_msg(m, cx);
    add_int_to_msg(m, cy);
    add_int_to_msg(m, compressed);
    add_strdup_to_msg(m, map);
    if (payload) add_nstrdup_to_msg(m, payload);
    int type = 0;
    get_int_from_msg(m, &type);
    return m;
}

inline int deliver(const char *map, int cx, int cy, const std::string &payload, bool compress = false) {
    N_STR *p = compress ? zipped(payload) : nstr(payload);
    NETW_MSG *m = data_msg(map, cx, cy, p, compress ? 1 : 0);
    free_nstr(&p);
    int r = map_renderer_handle_chunk_data(m);
    delete_msg(&m);
    return r;
}

inline int deliver_deleted(const char *map, int cx, int cy) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    add_int_to_msg(m, MSG_CHUNK_DELETED);
    add_int_to_msg(m, cx);
    add_int_to_msg(m, cy);
    add_strdup_to_msg(m, map);
    int type = 0;
    get_int_from_msg(m, &type);
    int r = map_renderer_handle_chunk_deleted(m);
    delete_msg(&m);
    return r;
}

/* The injected clock, in seconds. */
inline double g_now = 100.0;
inline double clock_fn(void *) { return g_now; }

/* A renderer on the test map with the clock injected, no lights, the given
 * view extents. */
inline void reset_renderer(int vis_u = 2, int vis_v = 3) {
    map_renderer_set_particle_hooks(nullptr);
    map_renderer_set_parse_hook(nullptr, nullptr);
    g_now = 100.0;
    map_renderer_set_clock(clock_fn, nullptr);
    lighting_init();
    map_renderer_init();
    MapMeta m = meta();
    map_renderer_set_meta(&m);
    g_vis_u = vis_u;
    g_vis_v = vis_v;
}

/* Active lights anywhere. */
inline int light_count() { return lighting_active_count(); }

inline int cached_count() {
    int n = 0;
    for (const CacheSlot &s : map_renderer_state()->cache) n += s.occupied;
    return n;
}

} // namespace fx

#endif
