/* Fuzz target: a map edit acknowledgement as it comes from the network. The
 * bytes are a serialised message, decoded and handed (after its type, as
 * the dispatcher reads it) to the renderer's edit handler on a fixed map
 * "world_valdor" (12 terrains, max_height 16) whose chunk (1, 1) is cached
 * afresh for every input from one template: raised tiles, two-segment
 * tiles, objects, spawns, a door and emitters, so removes find something.
 * A light-giving emitter definition is loaded; no display, no disk per
 * input. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lighting.h"
#include "map_chunk.h"
#include "particle_emitter_def.h"
#include "render/map_renderer.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_msg.h"

static const int kTerrains = 12, kMaxHeight = 16, kCx = 1, kCy = 1;

static double fixed_clock(void *) { return 1000.0; }

static Chunk g_template;

static void load_defs(void) {
    char dir[] = "/tmp/vaskoro_fuzz_edit_XXXXXX";
    if (!mkdtemp(dir)) return;
    char path[128];
    snprintf(path, sizeof(path), "%s/torch.json", dir);
    if (FILE *f = fopen(path, "w")) {
        fputs(R"({"id":"torch","light_radius":5,"light_intensity":0.9,"additive_blend":1})", f);
        fclose(f);
        particle_emitter_defs_load(dir);
    }
    unlink(path);
    rmdir(dir);
}

static void make_template(void) {
    Chunk &c = g_template;
    c.cx = kCx;
    c.cy = kCy;
    c.format_version = CHUNK_FORMAT_VERSION;
    c.revision = 1;
    c.slope_threshold = 2;
    c.loaded = 1;
    memset(c.tile_safe, -1, sizeof(c.tile_safe));
    memset(c.tile_dark, -1, sizeof(c.tile_dark));
    for (int t = 0; t < 64; t++) {
        const TileSegment seg = {0, 1 + t % kMaxHeight, -1, -1};
        chunk_set_segments(&c, t & 31, t >> 5, &seg, 1);
    }
    const TileSegment two[2] = {{0, 1, -1, -1}, {3, 5, 2, -1}};
    chunk_set_segments(&c, 5, 5, two, 2);
    for (int i = 0; i < 4; i++) {
        snprintf(c.static_objects[i].id, 64, "so%d", i);
        snprintf(c.static_objects[i].object_id, 64, "crate");
        c.static_objects[i].tile_x = i;
    }
    c.num_static_objects = 4;
    snprintf(c.spawn_points[0].id, 64, "sp0");
    c.num_spawn_points = 1;
    MapObject &door = c.map_objects[c.num_map_objects++];
    snprintf(door.id, 64, "mobj_51_36_0");
    door.tile_x = 19;
    door.tile_y = 4;
    c.collision[4 * 32 + 19] = 1;
    for (int i = 0; i < 3; i++) {
        ChunkEmitter &e = c.emitters[c.num_emitters++];
        snprintf(e.def_id, 64, "torch");
        e.tile_x = 20 + i;
        e.tile_y = 6;
        e.scale = 1.0;
        e.active = 1;
    }
}

/* A copy of the template with an engine map of its own. */
static Chunk *fresh_chunk(void) {
    Chunk *c = new Chunk(g_template);
    ISO_MAP *iso = iso_map_new(CHUNK_SIZE, CHUNK_SIZE, kTerrains, kMaxHeight);
    if (!iso) abort();
    for (int t = 0; t < CHUNK_TILES; t++) {
        iso->terrain[t] = c->ground[t];
        iso->heightmap[t] = c->heightmap[t];
        iso->ability[t] = c->collision[t] ? 3 : 1;
        if (c->segments[t].count > 0) iso_map_set_segments(iso, t & 31, t >> 5, c->segments[t].segs, c->segments[t].count);
    }
    c->iso = iso;
    return c;
}

static void setup(void) {
    set_log_level(-1);
    map_renderer_set_clock(fixed_clock, nullptr);
    lighting_init();
    map_renderer_init();
    MapMeta m;
    memset(&m, 0, sizeof(m));
    strcpy(m.id, "world_valdor");
    m.chunk_grid_w = 3;
    m.chunk_grid_h = 3;
    m.max_height = kMaxHeight;
    m.ground_tileset.count = kTerrains;
    map_renderer_set_meta(&m);
    load_defs();
    make_template();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    cache_store(fresh_chunk());
    N_STR *wire = new_nstr(size + 1);
    if (!wire) abort();
    if (size) memcpy(wire->data, data, size);
    wire->written = size;
    NETW_MSG *msg = make_msg_from_str(wire);
    free_nstr(&wire);
    if (msg) {
        int type = 0;
        get_int_from_msg(msg, &type);
        map_renderer_apply_edit_ack(msg);
        delete_msg(&msg);
    }
    map_renderer_clear_chunks();
    if (lighting_active_count() != 0) abort(); /* every light left with its chunk */
    return 0;
}
