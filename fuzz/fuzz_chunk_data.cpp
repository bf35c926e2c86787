/* Fuzz target: chunk data as it comes from the network. The bytes are a
 * serialised message: decoded, type-checked and handed to the renderer's
 * chunk data or deletion handler, then the parse pump runs, on a fixed map
 * (12 terrains, max_height 16) with no disk reads per input and no display.
 * A first byte of 'P' or 'Z' instead routes the rest straight in as a
 * payload, plain or in zip_nstr form; 'z' compresses the rest first, so the
 * JSON reader sees inflated text too. The cache is emptied after each input. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lighting.h"
#include "msg_types.h"
#include "particle_emitter_def.h"
#include "render/map_renderer.h"
#include "static_object_def.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_zlib.h"

static double fixed_clock(void *) { return 1000.0; }

/* Writes dir/name; its path in out. */
static bool put(const char *dir, const char *name, const char *text, char *out, size_t size) {
    snprintf(out, size, "%s/%s", dir, name);
    FILE *f = fopen(out, "w");
    if (!f) return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

/* A small set of definitions, read once from a scratch directory. */
static void load_defs(void) {
    char dir[] = "/tmp/vaskoro_fuzz_defs_XXXXXX";
    if (!mkdtemp(dir)) return;
    char torch[128], wall[128], bench[128];
    if (put(dir, "torch.json", R"({"id":"torch","light_radius":6,"light_intensity":0.8})", torch, sizeof(torch)))
        particle_emitter_defs_load(dir);
    unlink(torch);
    if (put(dir, "wall.json", R"({"object_id":"wall","is_wall":true})", wall, sizeof(wall)))
        load_static_object_json(wall);
    if (put(dir, "bench.json", R"({"object_id":"bench","footprint":[{"dx":0,"dy":0},{"dx":1,"dy":0}]})", bench,
            sizeof(bench)))
        load_static_object_json(bench);
    unlink(wall);
    unlink(bench);
    rmdir(dir);
}

static void setup(void) {
    map_renderer_set_clock(fixed_clock, nullptr);
    lighting_init();
    map_renderer_init();
    MapMeta m;
    memset(&m, 0, sizeof(m));
    strcpy(m.id, "fuzzmap");
    m.chunk_grid_w = 8;
    m.chunk_grid_h = 8;
    m.origin_cx = -4;
    m.origin_cy = -4;
    m.max_height = 16;
    m.ground_tileset.count = 12;
    map_renderer_set_meta(&m);
    load_defs();
}

static N_STR *bytes_nstr(const uint8_t *data, size_t size) {
    N_STR *s = new_nstr(size + 1);
    if (!s) return nullptr;
    memcpy(s->data, data, size);
    s->written = size;
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    if (size == 0) return 0;
    if (data[0] == 'P' || data[0] == 'Z' || data[0] == 'z') {
        N_STR *payload = bytes_nstr(data + 1, size - 1);
        if (payload && data[0] == 'z') {
            N_STR *z = zip_nstr(payload);
            free_nstr(&payload);
            payload = z;
        }
        if (payload) chunk_parse_and_store(1, 1, data[0] != 'P', payload);
    } else {
        N_STR *wire = bytes_nstr(data, size);
        NETW_MSG *msg = wire ? make_msg_from_str(wire) : nullptr;
        free_nstr(&wire);
        int type = -1;
        if (msg && get_int_from_msg(msg, &type)) {
            if (type == MSG_CHUNK_DATA) map_renderer_handle_chunk_data(msg);
            else if (type == MSG_CHUNK_DELETED) map_renderer_handle_chunk_deleted(msg);
        }
        delete_msg(&msg);
        map_renderer_pump_chunk_parses(1000.0, 0, 0);
    }
    /* a query over every cached chunk's corner tiles, then back to empty */
    for (const CacheSlot &s : map_renderer_state()->cache) {
        if (!s.occupied) continue;
        float wx = static_cast<float>(static_cast<double>(s.cx) * 32 + 0.5);
        float wy = static_cast<float>(static_cast<double>(s.cy) * 32 + 31.5);
        MoveSimTile t;
        map_renderer_move_sim_tile(nullptr, wx, wy, &t);
        map_renderer_get_static_object_at(wx, wy);
        map_renderer_get_smooth_surface_height(wx, wy);
    }
    map_renderer_clear_chunks();
    return 0;
}
