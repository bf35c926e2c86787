/* Chunk files: the reader's rules and log lines over small fixtures, the
 * writer's shape and round trip, the segment rules, and JSON parsing under a
 * comma-decimal locale while another thread formats numbers. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <locale.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vaskoro/n_json_locale.h"
#include "log_capture.h"
#include "map_chunk.h"

namespace {

namespace fs = std::filesystem;

/* A Chunk is about 300 KB: always on the heap, with what it owns freed. */
struct ChunkDeleter {
    void operator()(Chunk *c) const {
        chunk_release(c);
        free(c);
    }
};
using ChunkPtr = std::unique_ptr<Chunk, ChunkDeleter>;
ChunkPtr new_chunk() { return ChunkPtr(static_cast<Chunk *>(calloc(1, sizeof(Chunk)))); }

struct NstrDeleter {
    void operator()(N_STR *s) const { free_nstr(&s); }
};
using NstrPtr = std::unique_ptr<N_STR, NstrDeleter>;

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

/* A 1 x 2 grid whose origin is not 0,0, so that absolute and relative
 * chunk coordinates differ. */
const int ORIGIN_CX = 2, ORIGIN_CY = -1;

MapMeta test_meta() {
    MapMeta m;
    memset(&m, 0, sizeof(m));
    snprintf(m.id, sizeof(m.id), "testmap");
    m.chunk_grid_w = 1;
    m.chunk_grid_h = 2;
    m.origin_cx = ORIGIN_CX;
    m.origin_cy = ORIGIN_CY;
    m.max_height = 16;
    m.ground_tileset.count = 4;
    m.projection = ISO_PROJ_ISOMETRIC;
    return m;
}

/* A temporary map directory, removed with everything in it. */
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/vaskoro_chunk_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string chunk_path(int cx, int cy) const {
        return (path / (std::to_string(cx) + "_" + std::to_string(cy) + ".json")).string();
    }
    void write(int cx, int cy, const std::string &text) const {
        std::ofstream(chunk_path(cx, cy), std::ios::binary) << text;
    }
};

cJSON *int_layer(int value) {
    std::vector<int> v(CHUNK_TILES, value);
    return cJSON_CreateIntArray(v.data(), CHUNK_TILES);
}

/* The smallest valid chunk, built by hand (not by the writer under test). */
cJSON *base_json() {
    cJSON *r = cJSON_CreateObject();
    cJSON_AddStringToObject(r, "magic", "NCHK");
    cJSON_AddNumberToObject(r, "format_version", 2);
    cJSON_AddItemToObject(r, "ground", int_layer(0));
    cJSON_AddItemToObject(r, "overlay", int_layer(0));
    cJSON *segs = cJSON_AddArrayToObject(r, "segments");
    for (int t = 0; t < CHUNK_TILES; t++) cJSON_AddItemToArray(segs, cJSON_CreateArray());
    cJSON_AddItemToObject(r, "collision", int_layer(0));
    cJSON_AddItemToObject(r, "music", int_layer(0));
    cJSON_AddItemToObject(r, "tile_safe", int_layer(-1));
    cJSON_AddItemToObject(r, "tile_dark", int_layer(-1));
    return r;
}

std::string print(const cJSON *j) {
    char *s = cJSON_PrintUnformatted(j);
    std::string out(s);
    free(s);
    return out;
}

void replace(cJSON *obj, const char *key, cJSON *value) {
    if (cJSON_GetObjectItemCaseSensitive(obj, key))
        cJSON_ReplaceItemInObjectCaseSensitive(obj, key, value);
    else
        cJSON_AddItemToObject(obj, key, value);
}

/* Tile entry t of "segments" replaced by the JSON text given. */
void set_tile_segments(cJSON *root, int t, const char *json) {
    cJSON *segs = cJSON_GetObjectItemCaseSensitive(root, "segments");
    cJSON_ReplaceItemInArray(segs, t, cJSON_Parse(json));
}

void set_layer_item(cJSON *root, const char *key, int t, cJSON *value) {
    cJSON_ReplaceItemInArray(cJSON_GetObjectItemCaseSensitive(root, key), t, value);
}

cJSON *objects(const char *key, int n, const std::function<void(cJSON *, int)> &fill) {
    cJSON *arr = cJSON_CreateArray();
    for (int i = 0; i < n; i++) {
        cJSON *o = cJSON_CreateObject();
        fill(o, i);
        cJSON_AddItemToArray(arr, o);
    }
    (void)key;
    return arr;
}

cJSON *map_object(int type, const char *sprite) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "type", type);
    cJSON_AddStringToObject(o, "sprite_path", sprite);
    return o;
}

/* ------------------------------------------------------------------ */
/* reader: one table of small fixtures                                 */

struct ReaderCase {
    const char *name;
    /* Edits the base fixture; nullptr writes no file at all. */
    std::function<void(cJSON *)> edit;
    int expect;
    /* Exact log message expected ("{path}" stands for the chunk file). */
    std::string log;
    std::function<void(const Chunk &)> check;
    int cx = ORIGIN_CX, cy = ORIGIN_CY;
    bool empty_file = false; /* write a file of 0 bytes instead */
};

std::string with_path(std::string msg, const std::string &path) {
    size_t at = msg.find("{path}");
    if (at != std::string::npos) msg.replace(at, 6, path);
    return msg;
}

const int T7 = 7; /* a tile index used by the segment rows */

std::vector<ReaderCase> reader_cases() {
    std::vector<ReaderCase> v;
    {
        /* A valid file sits at the refused coordinates: a load that read the
         * disk would succeed, so the refusal proves the disk was untouched. */
        ReaderCase c{"one past the grid is refused before the disk", [](cJSON *) {}, 0,
                     "map_load_chunk: (3,-1) out of bounds for testmap (grid 1x2 origin 2,-1)", nullptr};
        c.cx = ORIGIN_CX + 1;
        v.push_back(c);
    }
    {
        ReaderCase c{"below the grid origin is refused", [](cJSON *) {}, 0,
                     "map_load_chunk: (2,-2) out of bounds for testmap (grid 1x2 origin 2,-1)", nullptr};
        c.cy = ORIGIN_CY - 1;
        v.push_back(c);
    }
    v.push_back({"missing file", nullptr, 0, "map_load_chunk: no file {path} — chunk absent", nullptr});
    {
        ReaderCase c{"empty file counts as absent", [](cJSON *) {}, 0, "map_load_chunk: no file {path} — chunk absent",
                     nullptr};
        c.empty_file = true;
        v.push_back(c);
    }
    v.push_back({"not JSON", [](cJSON *r) { replace(r, "magic", cJSON_CreateRaw("{")); }, 0,
                 "map_load_chunk: JSON parse error in {path}", nullptr});
    v.push_back({"magic given as a number reports null",
                 [](cJSON *r) { replace(r, "magic", cJSON_CreateNumber(5)); }, 0,
                 "map_load_chunk: invalid magic in {path} (got 'null', expected 'NCHK')", nullptr});
    v.push_back({"wrong magic string is quoted", [](cJSON *r) { replace(r, "magic", cJSON_CreateString("NCHX")); },
                 0, "map_load_chunk: invalid magic in {path} (got 'NCHX', expected 'NCHK')", nullptr});
    v.push_back({"format version 3", [](cJSON *r) { replace(r, "format_version", cJSON_CreateNumber(3)); }, 0,
                 "map_load_chunk: format_version 3 in {path} (expected 2)", nullptr});
    v.push_back({"format version as a string reads 0",
                 [](cJSON *r) { replace(r, "format_version", cJSON_CreateString("2")); }, 0,
                 "map_load_chunk: format_version 0 in {path} (expected 2)", nullptr});
    v.push_back({"ground one short", [](cJSON *r) { cJSON_DeleteItemFromArray(cJSON_GetObjectItem(r, "ground"), 0); },
                 0, "array length 1023, expected 1024", nullptr});
    v.push_back({"ground not an array", [](cJSON *r) { replace(r, "ground", cJSON_CreateObject()); }, 0,
                 "map_load_chunk: bad ground layer in {path}", nullptr});
    v.push_back({"overlay missing", [](cJSON *r) { cJSON_DeleteItemFromObject(r, "overlay"); }, 0,
                 "map_load_chunk: bad overlay layer in {path}", nullptr});
    v.push_back({"collision one long",
                 [](cJSON *r) { cJSON_AddItemToArray(cJSON_GetObjectItem(r, "collision"), cJSON_CreateNumber(0)); },
                 0, "map_load_chunk: bad collision layer in {path}", nullptr});
    v.push_back({"music missing", [](cJSON *r) { cJSON_DeleteItemFromObject(r, "music"); }, 0,
                 "map_load_chunk: bad music layer in {path}", nullptr});
    v.push_back({"segments one short",
                 [](cJSON *r) { cJSON_DeleteItemFromArray(cJSON_GetObjectItem(r, "segments"), 0); }, 0,
                 "map_load_chunk: bad segments array in {path}", nullptr});
    v.push_back({"tile_safe missing", [](cJSON *r) { cJSON_DeleteItemFromObject(r, "tile_safe"); }, 0,
                 "map_load_chunk: missing or bad tile_safe array in {path}", nullptr});
    v.push_back({"tile_dark a string", [](cJSON *r) { replace(r, "tile_dark", cJSON_CreateString("x")); }, 0,
                 "map_load_chunk: missing or bad tile_dark array in {path}", nullptr});
    v.push_back({"second segment starting at the first's top loads",
                 [](cJSON *r) { set_tile_segments(r, T7, "[[0,3,5,6],[3,5]]"); }, 1, "",
                 [](const Chunk &c) {
                     const TileSegments &ts = c.segments[T7];
                     ASSERT_EQ(ts.count, 2);
                     EXPECT_EQ(ts.segs[0].bottom, 0);
                     EXPECT_EQ(ts.segs[0].top, 3);
                     EXPECT_EQ(ts.segs[0].upper_tile, 5);
                     EXPECT_EQ(ts.segs[0].lower_tile, 6);
                     EXPECT_EQ(ts.segs[1].bottom, 3);
                     EXPECT_EQ(ts.segs[1].top, 5);
                     EXPECT_EQ(c.heightmap[T7], 5);
                     EXPECT_EQ(c.heightmap[T7 + 1], 0);
                 }});
    v.push_back({"overlapping segments fail the chunk",
                 [](cJSON *r) { set_tile_segments(r, T7, "[[0,3],[2,5]]"); }, 0,
                 "map_load_chunk: invalid segment invariants at tile 7 in {path}", nullptr});
    v.push_back({"empty segment fails the chunk", [](cJSON *r) { set_tile_segments(r, T7, "[[3,3]]"); }, 0,
                 "map_load_chunk: invalid segment invariants at tile 7 in {path}", nullptr});
    v.push_back({"three segments fail the chunk",
                 [](cJSON *r) { set_tile_segments(r, T7, "[[0,1],[2,3],[4,5]]"); }, 0,
                 "map_load_chunk: tile 7 has 3 segments (max 2) in {path}", nullptr});
    v.push_back({"five-element segment fails the chunk",
                 [](cJSON *r) { set_tile_segments(r, T7, "[[0,1,2,3,4]]"); }, 0,
                 "map_load_chunk: bad segment array (len=5) at tile 7 in {path}", nullptr});
    v.push_back({"segment that is not an array", [](cJSON *r) { set_tile_segments(r, T7, "[7]"); }, 0,
                 "map_load_chunk: bad segment array (len=0) at tile 7 in {path}", nullptr});
    v.push_back({"tile entry that is not an array has no segments",
                 [](cJSON *r) { set_tile_segments(r, T7, "{\"a\":1}"); }, 1, "",
                 [](const Chunk &c) { EXPECT_EQ(c.segments[T7].count, 0); }});
    v.push_back({"two-element segment gets tile ids -1",
                 [](cJSON *r) { set_tile_segments(r, T7, "[[0,4]]"); }, 1, "",
                 [](const Chunk &c) {
                     const TileSegments &ts = c.segments[T7];
                     ASSERT_EQ(ts.count, 1);
                     EXPECT_EQ(ts.segs[0].upper_tile, -1);
                     EXPECT_EQ(ts.segs[0].lower_tile, -1);
                     /* the unused slot is the empty segment */
                     EXPECT_EQ(ts.segs[1].bottom, 0);
                     EXPECT_EQ(ts.segs[1].top, 0);
                     EXPECT_EQ(ts.segs[1].upper_tile, -1);
                     EXPECT_EQ(ts.segs[1].lower_tile, -1);
                     EXPECT_EQ(c.heightmap[T7], 4);
                 }});
    v.push_back({"height above max_height is capped in the heightmap only",
                 [](cJSON *r) { set_tile_segments(r, T7, "[[0,40]]"); }, 1, "",
                 [](const Chunk &c) {
                     EXPECT_EQ(c.heightmap[T7], 16);
                     EXPECT_EQ(c.segments[T7].segs[0].top, 40);
                 }});
    v.push_back({"values of the wrong JSON type take their defaults",
                 [](cJSON *r) {
                     replace(r, "revision", cJSON_CreateString("7"));
                     replace(r, "cx", cJSON_CreateString("9"));
                     replace(r, "cy", cJSON_CreateNumber(44));
                     replace(r, "slope_threshold", cJSON_CreateTrue());
                     replace(r, "chunk_name", cJSON_CreateNumber(3));
                     replace(r, "music_override", cJSON_CreateNull());
                     set_layer_item(r, "ground", 3, cJSON_CreateString("5"));
                     set_layer_item(r, "ground", 4, cJSON_CreateNumber(6));
                     replace(r, "travel_points", objects("tp", 1, [](cJSON *o, int) {
                                 cJSON_AddStringToObject(o, "width", "3");
                                 cJSON_AddNumberToObject(o, "exit_facing", 2);
                                 cJSON_AddStringToObject(o, "arrive_facing", "N");
                                 cJSON_AddNumberToObject(o, "bidirectional", 0);
                             }));
                 },
                 1, "",
                 [](const Chunk &c) {
                     EXPECT_EQ(c.revision, 1);
                     EXPECT_EQ(c.cx, ORIGIN_CX); /* the asked-for coordinate */
                     EXPECT_EQ(c.cy, 44);        /* the file's, taken as it is */
                     EXPECT_EQ(c.slope_threshold, 2);
                     EXPECT_STREQ(c.chunk_name, "");
                     EXPECT_STREQ(c.music_override, "");
                     EXPECT_EQ(c.ground[3], 0);
                     EXPECT_EQ(c.ground[4], 6);
                     ASSERT_EQ(c.num_travel_points, 1);
                     EXPECT_EQ(c.travel_points[0].width, 1);
                     EXPECT_EQ(c.travel_points[0].exit_facing, DIR_S);
                     EXPECT_EQ(c.travel_points[0].arrive_facing, DIR_S);
                     EXPECT_EQ(c.travel_points[0].bidirectional, 1);
                 }});
    v.push_back({"integers saturate instead of overflowing",
                 [](cJSON *r) {
                     set_layer_item(r, "ground", 0, cJSON_CreateNumber(1e300));
                     set_layer_item(r, "music", 0, cJSON_CreateNumber(-1e300));
                     replace(r, "revision", cJSON_CreateNumber(7.9));
                 },
                 1, "",
                 [](const Chunk &c) {
                     EXPECT_EQ(c.ground[0], INT_MAX);
                     EXPECT_EQ(c.music[0], INT_MIN);
                     EXPECT_EQ(c.revision, 7);
                 }});
    v.push_back({"40 travel points keep 32",
                 [](cJSON *r) {
                     replace(r, "travel_points",
                             objects("tp", 40, [](cJSON *o, int i) { cJSON_AddNumberToObject(o, "tile_x", i); }));
                 },
                 1, "map_load_chunk: too many travel_points in {path} (max 32)",
                 [](const Chunk &c) {
                     EXPECT_EQ(c.num_travel_points, 32);
                     EXPECT_EQ(c.travel_points[31].tile_x, 31);
                 }});
    v.push_back({"300 emitters of which 50 lack def_id keep 250",
                 [](cJSON *r) {
                     replace(r, "emitters", objects("em", 300, [](cJSON *o, int i) {
                                 if (i % 6 == 5) {
                                     if (i % 12 == 5) cJSON_AddStringToObject(o, "def_id", "");
                                 } else {
                                     cJSON_AddStringToObject(o, "def_id", ("fire" + std::to_string(i)).c_str());
                                 }
                                 cJSON_AddNumberToObject(o, "tile_x", i);
                             }));
                 },
                 1, "",
                 [](const Chunk &c) {
                     EXPECT_EQ(c.num_emitters, 250);
                     /* the dropped entries' slots went to the next ones */
                     EXPECT_STREQ(c.emitters[5].def_id, "fire6");
                     EXPECT_EQ(c.emitters[249].tile_x, 298);
                 }});
    v.push_back({"257 emitters with definitions keep 256",
                 [](cJSON *r) {
                     replace(r, "emitters", objects("em", 257, [](cJSON *o, int) {
                                 cJSON_AddStringToObject(o, "def_id", "smoke");
                             }));
                 },
                 1, "map_load_chunk: too many emitters in {path} (max 256)",
                 [](const Chunk &c) { EXPECT_EQ(c.num_emitters, 256); }});
    v.push_back({"door and chest sprites lose their state suffix, a portal's does not",
                 [](cJSON *r) {
                     cJSON *arr = cJSON_CreateArray();
                     cJSON_AddItemToArray(arr, map_object(IOBJ_DOOR, "door_oak_closed.png"));
                     cJSON_AddItemToArray(arr, map_object(IOBJ_CHEST, "chest_open_big.png"));
                     cJSON_AddItemToArray(arr, map_object(IOBJ_PORTAL, "portal_open_closed.png"));
                     cJSON_AddItemToArray(arr, map_object(IOBJ_DOOR, "gate_open_closed.png"));
                     replace(r, "map_objects", arr);
                 },
                 1, "",
                 [](const Chunk &c) {
                     ASSERT_EQ(c.num_map_objects, 4);
                     EXPECT_STREQ(c.map_objects[0].sprite_path, "door_oak");
                     EXPECT_STREQ(c.map_objects[1].sprite_path, "chest");
                     EXPECT_STREQ(c.map_objects[2].sprite_path, "portal_open_closed.png");
                     /* "_closed" is looked for first, wherever "_open" is */
                     EXPECT_STREQ(c.map_objects[3].sprite_path, "gate_open");
                     EXPECT_STREQ(c.map_objects[0].iso_dir, "s");
                 }});
    v.push_back({"loot quantities are put in order",
                 [](cJSON *r) {
                     cJSON *chest = map_object(IOBJ_CHEST, "chest.png");
                     cJSON_AddItemToObject(chest, "loot_table", objects("loot", 10, [](cJSON *o, int i) {
                                               cJSON_AddStringToObject(o, "item_id", "gem");
                                               cJSON_AddNumberToObject(o, "min_qty", i == 0 ? -3 : 5);
                                               cJSON_AddNumberToObject(o, "max_qty", i == 0 ? 0 : 2);
                                           }));
                     cJSON *arr = cJSON_CreateArray();
                     cJSON_AddItemToArray(arr, chest);
                     replace(r, "map_objects", arr);
                 },
                 1, "",
                 [](const Chunk &c) {
                     const MapObject &m = c.map_objects[0];
                     EXPECT_EQ(m.loot_count, 8);
                     EXPECT_EQ(m.loot_table[0].min_qty, 1);
                     EXPECT_EQ(m.loot_table[0].max_qty, 1);
                     EXPECT_EQ(m.loot_table[1].min_qty, 5);
                     EXPECT_EQ(m.loot_table[1].max_qty, 5);
                     EXPECT_EQ(m.loot_table[1].weight, 1);
                 }});
    v.push_back({"tile_safe low byte and non-numbers; the lookups read the combined index",
                 [](cJSON *r) {
                     set_layer_item(r, "tile_safe", 0, cJSON_CreateNumber(255));
                     set_layer_item(r, "tile_safe", 1, cJSON_CreateString("1"));
                     set_layer_item(r, "tile_safe", 2, cJSON_CreateNumber(0));
                     set_layer_item(r, "tile_safe", 40, cJSON_CreateNumber(1));
                     set_layer_item(r, "tile_dark", 3, cJSON_CreateNumber(257));
                     replace(r, "safe", cJSON_CreateNumber(1));
                 },
                 1, "",
                 [](const Chunk &c) {
                     EXPECT_EQ(c.tile_safe[0], -1);
                     EXPECT_EQ(c.tile_safe[1], -1);
                     EXPECT_EQ(c.tile_dark[3], 1);
                     EXPECT_EQ(tile_is_safe(&c, 0, 0), 1); /* inherits safe = 1 */
                     EXPECT_EQ(tile_is_safe(&c, 2, 0), 0);
                     EXPECT_EQ(tile_is_safe(&c, 40, 0), 1); /* index 40 = tile 8 of row 1 */
                     EXPECT_EQ(tile_is_safe(&c, 8, 1), 1);
                     EXPECT_EQ(tile_is_safe(&c, 1024, 0), 0);
                     EXPECT_EQ(tile_is_safe(&c, -1, 0), 0);
                     EXPECT_EQ(tile_is_safe(&c, INT_MAX, INT_MAX), 0);
                     EXPECT_EQ(tile_is_safe(nullptr, 0, 0), 0);
                     EXPECT_EQ(tile_is_dark(&c, 3, 0), 1);
                     EXPECT_EQ(tile_is_dark(&c, 4, 0), 0); /* inherits dark_place = 0 */
                 }});
    v.push_back({"the iso map: ability from collision, tiles copied unclamped, meta's projection",
                 [](cJSON *r) {
                     set_layer_item(r, "collision", 5, cJSON_CreateNumber(1));
                     set_layer_item(r, "collision", 6, cJSON_CreateNumber(256)); /* low byte 0 */
                     set_layer_item(r, "collision", 9, cJSON_CreateNumber(-1));  /* low byte 255 */
                     set_layer_item(r, "ground", 5, cJSON_CreateNumber(99));
                     set_layer_item(r, "overlay", 5, cJSON_CreateNumber(3));
                     set_tile_segments(r, 33, "[[0,2],[4,40,1,2]]");
                 },
                 1, "",
                 [](const Chunk &c) {
                     ASSERT_NE(c.iso, nullptr);
                     EXPECT_EQ(c.collision[6], 0);
                     EXPECT_EQ(c.collision[9], 255);
                     for (int t = 0; t < CHUNK_TILES; t++)
                         ASSERT_EQ(c.iso->ability[t], (t == 5 || t == 9) ? 3 : 1) << "tile " << t;
                     EXPECT_EQ(c.iso->terrain[5], 99); /* more than the 4 terrains, kept */
                     EXPECT_EQ(c.iso->overlay[5], 3);
                     EXPECT_EQ(c.iso->num_terrains, 4);
                     EXPECT_EQ(c.iso->max_height, 16);
                     ISO_TILE_SEGMENTS *s = iso_map_get_segments(c.iso, 1, 1);
                     ASSERT_NE(s, nullptr);
                     EXPECT_EQ(s->count, 2);
                     EXPECT_EQ(s->segs[1].upper_tile, 1);
                     ISO_MAP *ref = iso_map_new(1, 1, 1, 1);
                     iso_map_set_projection(ref, ISO_PROJ_ISOMETRIC, 66.0f);
                     EXPECT_EQ(memcmp(&c.iso->proj, &ref->proj, sizeof(ref->proj)), 0);
                     EXPECT_FLOAT_EQ(c.iso->proj.half_w, 33.0f);
                     iso_map_free(&ref);
                     EXPECT_EQ(c.loaded, 1);
                     EXPECT_EQ(c.format_version, 2);
                     EXPECT_EQ(c.pathfind_revision, -1);
                 }});
    v.push_back({"the success line",
                 [](cJSON *r) {
                     replace(r, "revision", cJSON_CreateNumber(12));
                     replace(r, "safe", cJSON_CreateNumber(1));
                     replace(r, "spawn_points", objects("sp", 1, [](cJSON *o, int) {
                                 cJSON_AddStringToObject(o, "entity_id", "wolf");
                                 cJSON_AddStringToObject(o, "type", "enemy_long");
                                 cJSON_AddNumberToObject(o, "tile_x", 3);
                                 cJSON_AddNumberToObject(o, "tile_y", 4);
                             }));
                 },
                 1, "map_load_chunk: loaded chunk (2,-1) rev=12 [0 tp, 1 sp, 0 so, 0 em, 0 mo, safe=1]",
                 [](const Chunk &c) { EXPECT_STREQ(c.spawn_points[0].type, "enemy_l"); }});
    return v;
}

TEST(MapChunkReader, FixtureTable) {
    const MapMeta meta = test_meta();
    for (const ReaderCase &rc : reader_cases()) {
        SCOPED_TRACE(rc.name);
        TempDir dir;
        std::string path = dir.chunk_path(rc.cx, rc.cy);
        if (rc.edit) {
            JsonPtr root(base_json());
            rc.edit(root.get());
            dir.write(rc.cx, rc.cy, rc.empty_file ? "" : print(root.get()));
        }
        ChunkPtr c = new_chunk();
        LogCapture cap;
        int got = map_load_chunk(dir.path.c_str(), &meta, rc.cx, rc.cy, c.get());
        EXPECT_EQ(got, rc.expect);
        if (!rc.log.empty()) {
            EXPECT_TRUE(cap.has(with_path(rc.log, path))) << cap.text();
        }
        if (got) {
            EXPECT_EQ(c->loaded, 1);
            EXPECT_NE(c->iso, nullptr);
            /* a cut list reports once */
            if (!rc.log.empty()) {
                EXPECT_EQ(cap.count(with_path(rc.log, path)), 1u);
            }
            EXPECT_FALSE(cap.contains("too many emitters") && rc.log.find("emitters") == std::string::npos);
        } else {
            EXPECT_EQ(c->loaded, 0);
            EXPECT_EQ(c->iso, nullptr);
            /* A refusal before the disk, or an absent file, logs that one line only. */
            if (rc.log.rfind("map_load_chunk: (", 0) == 0 || rc.log.find("no file") != std::string::npos) {
                EXPECT_EQ(cap.messages(), std::vector<std::string>{with_path(rc.log, path)});
            }
        }
        if (rc.check) rc.check(*c);
    }
}

TEST(MapChunkReader, ResetsTheOutputAndRefusesNullArguments) {
    const MapMeta meta = test_meta();
    ChunkPtr c = new_chunk();
    memset(c.get(), 0x5A, sizeof(Chunk));
    c->iso = nullptr;
    c->cached_wire = nullptr;
    EXPECT_EQ(map_load_chunk("/nonexistent/dir", &meta, ORIGIN_CX, ORIGIN_CY, c.get()), 0);
    EXPECT_EQ(c->tile_safe[0], -1);
    EXPECT_EQ(c->tile_dark[1023], -1);
    EXPECT_EQ(c->pathfind_revision, -1);
    EXPECT_EQ(c->ground[100], 0);
    EXPECT_EQ(c->num_emitters, 0);

    LogCapture cap;
    EXPECT_EQ(map_load_chunk(nullptr, &meta, 0, 0, c.get()), 0);
    EXPECT_EQ(map_load_chunk("/tmp", nullptr, 0, 0, c.get()), 0);
    EXPECT_EQ(map_load_chunk("/tmp", &meta, 0, 0, nullptr), 0);
    EXPECT_TRUE(cap.contains("if( !(map_dir) ) assert"));
    EXPECT_TRUE(cap.contains("if( !(meta) ) assert"));
    EXPECT_TRUE(cap.contains("if( !(out) ) assert"));
}

TEST(MapChunkReader, GridArithmeticDoesNotOverflow) {
    MapMeta meta = test_meta();
    meta.origin_cx = INT_MAX;
    meta.chunk_grid_w = 1024;
    ChunkPtr c = new_chunk();
    LogCapture cap;
    EXPECT_EQ(map_load_chunk("/nonexistent", &meta, INT_MAX, ORIGIN_CY, c.get()), 0);
    EXPECT_TRUE(cap.contains("no file")); /* inside the grid: it went on to the disk */
    EXPECT_EQ(map_load_chunk("/nonexistent", &meta, INT_MIN, ORIGIN_CY, c.get()), 0);
    EXPECT_TRUE(cap.contains("out of bounds"));
}

TEST(MapChunkReader, TextEntryPointNeedsNoDisk) {
    const MapMeta meta = test_meta();
    JsonPtr root(base_json());
    std::string text = print(root.get());
    ChunkPtr c = new_chunk();
    /* no terminator needed: parse exactly the bytes given */
    std::vector<char> bytes(text.begin(), text.end());
    EXPECT_EQ(map_chunk_from_text(bytes.data(), bytes.size(), "net", &meta, ORIGIN_CX, ORIGIN_CY, c.get()), 1);
    chunk_release(c.get());
    LogCapture cap;
    EXPECT_EQ(map_chunk_from_text(bytes.data(), bytes.size() - 1, "net", &meta, ORIGIN_CX, ORIGIN_CY, c.get()), 0);
    EXPECT_TRUE(cap.has("map_load_chunk: JSON parse error in net"));
    EXPECT_EQ(map_chunk_from_text(nullptr, 0, "net", &meta, ORIGIN_CX, ORIGIN_CY, c.get()), 0);
    EXPECT_TRUE(cap.has("map_load_chunk: no file net — chunk absent"));
}

/* ------------------------------------------------------------------ */
/* writer and round trip                                               */

/* A chunk file holding every object kind, with values that are not the
 * defaults wherever that is possible. */
cJSON *every_kind_json() {
    cJSON *r = base_json();
    replace(r, "revision", cJSON_CreateNumber(9));
    replace(r, "music_override", cJSON_CreateString("battle_theme"));
    replace(r, "chunk_name", cJSON_CreateString("OldMill"));
    replace(r, "slope_enabled", cJSON_CreateNumber(1));
    replace(r, "slope_threshold", cJSON_CreateNumber(3));
    replace(r, "safe", cJSON_CreateNumber(1));
    replace(r, "dark_place", cJSON_CreateNumber(1));
    for (int t = 0; t < CHUNK_TILES; t += 37) {
        set_layer_item(r, "ground", t, cJSON_CreateNumber(t % 5));
        set_layer_item(r, "overlay", t, cJSON_CreateNumber(t % 3));
        set_layer_item(r, "collision", t, cJSON_CreateNumber(t % 256));
        set_layer_item(r, "music", t, cJSON_CreateNumber(-t));
        set_layer_item(r, "tile_safe", t, cJSON_CreateNumber(t % 2));
        set_layer_item(r, "tile_dark", t, cJSON_CreateNumber(-128));
    }
    set_tile_segments(r, 0, "[[0,2]]");
    set_tile_segments(r, 1, "[[0,3,4,5],[5,9,6,-1]]");
    set_tile_segments(r, 1023, "[[-2,40]]");
    replace(r, "travel_points", objects("tp", 2, [](cJSON *o, int i) {
                cJSON_AddNumberToObject(o, "tile_x", 31);
                cJSON_AddNumberToObject(o, "tile_y", 40 + i); /* stored unchecked */
                cJSON_AddNumberToObject(o, "width", 2);
                cJSON_AddNumberToObject(o, "height", 3);
                cJSON_AddStringToObject(o, "exit_facing", "ne");
                cJSON_AddStringToObject(o, "target_map", "cave");
                cJSON_AddNumberToObject(o, "target_cx", -4);
                cJSON_AddNumberToObject(o, "target_cy", 5);
                cJSON_AddNumberToObject(o, "target_tile_x", 6);
                cJSON_AddNumberToObject(o, "target_tile_y", 7);
                cJSON_AddStringToObject(o, "arrive_facing", "w");
                cJSON_AddBoolToObject(o, "bidirectional", i == 0);
            }));
    replace(r, "spawn_points", objects("sp", 2, [](cJSON *o, int i) {
                cJSON_AddStringToObject(o, "id", "sp1");
                cJSON_AddStringToObject(o, "type", "npc");
                cJSON_AddStringToObject(o, "entity_id", "smith");
                cJSON_AddNumberToObject(o, "tile_x", 1);
                cJSON_AddNumberToObject(o, "tile_y", 2);
                cJSON_AddStringToObject(o, "facing", "nw");
                cJSON_AddNumberToObject(o, "respawn_ms", 30000);
                if (i == 0)
                    cJSON_AddItemToObject(o, "patrol", objects("p", 3, [](cJSON *p, int k) {
                                              cJSON_AddNumberToObject(p, "tile_x", k);
                                              cJSON_AddNumberToObject(p, "tile_y", 10 - k);
                                          }));
            }));
    replace(r, "static_objects", objects("so", 2, [](cJSON *o, int i) {
                cJSON_AddStringToObject(o, "id", i ? "tree2" : "tree1");
                cJSON_AddStringToObject(o, "object_id", "oak");
                cJSON_AddNumberToObject(o, "tile_x", 4);
                cJSON_AddNumberToObject(o, "tile_y", 5);
                if (i == 0) {
                    cJSON_AddStringToObject(o, "iso_dir", "e");
                    cJSON_AddBoolToObject(o, "interactive", true);
                    cJSON_AddStringToObject(o, "loot_table", "wood");
                }
            }));
    cJSON *mos = cJSON_CreateArray();
    for (int type = 0; type < IOBJ_TYPE_COUNT; type++) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "id", ("obj" + std::to_string(type)).c_str());
        cJSON_AddNumberToObject(o, "type", type);
        cJSON_AddNumberToObject(o, "tile_x", type);
        cJSON_AddNumberToObject(o, "tile_y", 2 * type);
        cJSON_AddNumberToObject(o, "is_open", type == IOBJ_DOOR);
        if (type == IOBJ_DOOR) cJSON_AddStringToObject(o, "lock_item_id", "key_iron");
        cJSON_AddNumberToObject(o, "unlocked", 1);
        if (type == IOBJ_PORTAL) {
            cJSON_AddStringToObject(o, "target_map", "town");
            cJSON_AddNumberToObject(o, "target_cx", 1);
            cJSON_AddNumberToObject(o, "target_cy", -2);
            cJSON_AddNumberToObject(o, "target_tile_x", 3);
            cJSON_AddNumberToObject(o, "target_tile_y", 4);
            cJSON_AddNumberToObject(o, "target_z", 5);
        }
        if (type != IOBJ_LANDMARK) cJSON_AddStringToObject(o, "sprite_path", "art/thing.png");
        cJSON_AddStringToObject(o, "iso_dir", "se");
        if (type == IOBJ_LANDMARK) cJSON_AddStringToObject(o, "display_name", "OldWell");
        if (type == IOBJ_CHEST) {
            cJSON_AddNumberToObject(o, "gold_min", 3);
            cJSON_AddNumberToObject(o, "gold_max", 30);
            cJSON_AddNumberToObject(o, "respawn_timer_sec", 600);
            cJSON_AddNumberToObject(o, "required_level", 4);
            cJSON_AddNumberToObject(o, "chest_state", 1);
            cJSON_AddItemToObject(o, "loot_table", objects("l", 2, [](cJSON *l, int k) {
                                      cJSON_AddStringToObject(l, "item_id", k ? "ruby" : "potion");
                                      cJSON_AddNumberToObject(l, "weight", 5 + k);
                                      cJSON_AddNumberToObject(l, "min_qty", 1);
                                      cJSON_AddNumberToObject(l, "max_qty", 3);
                                  }));
        }
        cJSON_AddItemToArray(mos, o);
    }
    replace(r, "map_objects", mos);
    const double oz[] = {1.5, 0.1, -2.25, 1e-7, 123456.789};
    replace(r, "emitters", objects("em", 6, [&oz](cJSON *o, int i) {
                if (i != 2) cJSON_AddStringToObject(o, "def_id", ("torch" + std::to_string(i)).c_str());
                cJSON_AddNumberToObject(o, "tile_x", i);
                cJSON_AddNumberToObject(o, "tile_y", 31 - i);
                cJSON_AddNumberToObject(o, "offset_z", oz[i % 5]);
                cJSON_AddNumberToObject(o, "rotation", 45.0 * i);
                cJSON_AddNumberToObject(o, "scale", 0.3 + i);
                cJSON_AddBoolToObject(o, "active", i % 2 == 0);
            }));
    return r;
}

ChunkPtr load_text(const std::string &text, const MapMeta &meta) {
    ChunkPtr c = new_chunk();
    EXPECT_EQ(map_chunk_from_text(text.data(), text.size(), "fixture", &meta, ORIGIN_CX, ORIGIN_CY, c.get()), 1);
    return c;
}

std::string to_json(const Chunk *c) {
    NstrPtr s(map_chunk_to_json(c));
    EXPECT_NE(s, nullptr);
    if (!s) return "";
    EXPECT_EQ(s->written, strlen(s->data));
    EXPECT_EQ(s->length, s->written + 1);
    return std::string(s->data, s->written);
}

std::vector<std::string> keys_of(const cJSON *obj) {
    std::vector<std::string> k;
    for (const cJSON *e = obj->child; e; e = e->next) k.push_back(e->string);
    return k;
}

TEST(MapChunkWriter, CompactTextInTableOrder) {
    const MapMeta meta = test_meta();
    JsonPtr fixture(every_kind_json());
    ChunkPtr c = load_text(print(fixture.get()), meta);
    LogCapture cap;
    std::string text = to_json(c.get());
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
    EXPECT_TRUE(cap.has("Spawn point saved: entity_id=smith type=npc at (1,2)"));
    JsonPtr out(cJSON_Parse(text.c_str()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(keys_of(out.get()),
              (std::vector<std::string>{"magic", "format_version", "revision", "cx", "cy", "ground", "overlay",
                                        "segments", "heightmap", "collision", "music", "music_override",
                                        "chunk_name", "slope_enabled", "slope_threshold", "travel_points",
                                        "spawn_points", "static_objects", "map_objects", "safe", "dark_place",
                                        "tile_safe", "tile_dark", "emitters"}));
    EXPECT_EQ(text.rfind("{\"magic\":\"NCHK\",\"format_version\":2,\"revision\":9,\"cx\":2,\"cy\":-1,", 0), 0u);
    /* every segment written with all four numbers; the height as capped */
    EXPECT_NE(text.find("\"segments\":[[[0,2,-1,-1]],[[0,3,4,5],[5,9,6,-1]],[],"), std::string::npos);
    const cJSON *hm = cJSON_GetObjectItem(out.get(), "heightmap");
    EXPECT_EQ(cJSON_GetArrayItem(hm, 1023)->valueint, 16);
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(out.get(), "tile_dark"), 0)->valueint, -128);
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(out.get(), "collision"), 222)->valueint, 222);

    const cJSON *tp = cJSON_GetArrayItem(cJSON_GetObjectItem(out.get(), "travel_points"), 0);
    EXPECT_EQ(keys_of(tp), (std::vector<std::string>{"tile_x", "tile_y", "width", "height", "exit_facing",
                                                     "target_map", "target_cx", "target_cy", "target_tile_x",
                                                     "target_tile_y", "arrive_facing", "bidirectional"}));
    const cJSON *sps = cJSON_GetObjectItem(out.get(), "spawn_points");
    EXPECT_EQ(keys_of(cJSON_GetArrayItem(sps, 0)),
              (std::vector<std::string>{"id", "type", "entity_id", "tile_x", "tile_y", "facing", "respawn_ms",
                                        "patrol"}));
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(cJSON_GetArrayItem(sps, 1), "patrol")));
    const cJSON *sos = cJSON_GetObjectItem(out.get(), "static_objects");
    EXPECT_EQ(print(cJSON_GetArrayItem(sos, 1)),
              "{\"id\":\"tree2\",\"object_id\":\"oak\",\"tile_x\":4,\"tile_y\":5,\"iso_dir\":null,"
              "\"interactive\":false,\"loot_table\":null}");
    const cJSON *mos = cJSON_GetObjectItem(out.get(), "map_objects");
    EXPECT_EQ(print(cJSON_GetArrayItem(mos, IOBJ_STAIRS_UP)),
              "{\"id\":\"obj2\",\"type\":2,\"tile_x\":2,\"tile_y\":4,\"is_open\":0,\"lock_item_id\":null,"
              "\"unlocked\":1,\"target_map\":null,\"target_cx\":0,\"target_cy\":0,\"target_tile_x\":0,"
              "\"target_tile_y\":0,\"target_z\":0,\"sprite_path\":\"art/thing.png\",\"iso_dir\":\"se\"}");
    EXPECT_EQ(keys_of(cJSON_GetArrayItem(mos, IOBJ_CHEST)),
              (std::vector<std::string>{"id", "type", "tile_x", "tile_y", "is_open", "lock_item_id", "unlocked",
                                        "target_map", "target_cx", "target_cy", "target_tile_x", "target_tile_y",
                                        "target_z", "sprite_path", "iso_dir", "gold_min", "gold_max",
                                        "respawn_timer_sec", "required_level", "chest_state", "loot_table"}));
    const cJSON *landmark = cJSON_GetArrayItem(mos, IOBJ_LANDMARK);
    EXPECT_EQ(cJSON_GetObjectItem(landmark, "sprite_path"), nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(landmark, "display_name")->valuestring, "OldWell");
    EXPECT_EQ(keys_of(cJSON_GetArrayItem(cJSON_GetObjectItem(out.get(), "emitters"), 0)),
              (std::vector<std::string>{"def_id", "tile_x", "tile_y", "offset_z", "rotation", "scale", "active"}));
}

TEST(MapChunkWriter, NullsOmissionsAndFacingNames) {
    ChunkPtr c = new_chunk();
    c->num_map_objects = 2;
    c->map_objects[0].type = IOBJ_CHEST; /* no loot: no loot_table key */
    c->map_objects[1].type = IOBJ_DOOR;
    c->map_objects[1].gold_max = 50; /* not a chest: not written */
    c->num_travel_points = 1;
    c->travel_points[0].exit_facing = 9;
    c->travel_points[0].arrive_facing = -1;
    c->num_spawn_points = 1;
    c->spawn_points[0].facing = DIR_NE;
    c->spawn_points[0].num_patrol = 0;
    c->num_emitters = 1;
    c->emitters[0].active = 0;
    std::string text = to_json(c.get());
    EXPECT_NE(text.find("\"music_override\":null,\"chunk_name\":null,"), std::string::npos);
    EXPECT_NE(text.find("\"exit_facing\":\"s\""), std::string::npos);
    EXPECT_NE(text.find("\"arrive_facing\":\"s\""), std::string::npos);
    EXPECT_NE(text.find("\"facing\":\"ne\""), std::string::npos);
    EXPECT_NE(text.find("\"bidirectional\":false"), std::string::npos);
    EXPECT_NE(text.find("\"patrol\":null"), std::string::npos);
    EXPECT_NE(text.find("\"target_z\":0,\"gold_min\":0,\"gold_max\":0,\"respawn_timer_sec\":0,"
                        "\"required_level\":0,\"chest_state\":0}"),
              std::string::npos);
    EXPECT_EQ(text.find("\"gold_max\":50"), std::string::npos);
    EXPECT_EQ(text.find("sprite_path"), std::string::npos);
    EXPECT_EQ(text.find("display_name"), std::string::npos);
    EXPECT_NE(text.find("\"active\":false}"), std::string::npos);
    /* an unterminated text field is read no further than its size */
    memset(c->chunk_name, 'x', sizeof(c->chunk_name));
    text = to_json(c.get());
    EXPECT_NE(text.find("\"chunk_name\":\"" + std::string(64, 'x') + "\""), std::string::npos);
    EXPECT_EQ(map_chunk_to_json(nullptr), nullptr);
}

TEST(MapChunkWriter, RoundTripKeepsEverything) {
    const MapMeta meta = test_meta();
    JsonPtr fixture(every_kind_json());
    ChunkPtr a = load_text(print(fixture.get()), meta);
    ASSERT_EQ(a->num_emitters, 5); /* the entry without def_id was dropped */
    ASSERT_EQ(a->num_map_objects, IOBJ_TYPE_COUNT);
    std::string text = to_json(a.get());

    /* An edited heightmap in the text is ignored: heights come from segments. */
    JsonPtr edited(cJSON_Parse(text.c_str()));
    cJSON_ReplaceItemInObjectCaseSensitive(edited.get(), "heightmap", int_layer(99));
    ChunkPtr b = load_text(print(edited.get()), meta);

    EXPECT_EQ(memcmp(a->ground, b->ground, sizeof(a->ground)), 0);
    EXPECT_EQ(memcmp(a->overlay, b->overlay, sizeof(a->overlay)), 0);
    EXPECT_EQ(memcmp(a->segments, b->segments, sizeof(a->segments)), 0);
    EXPECT_EQ(memcmp(a->heightmap, b->heightmap, sizeof(a->heightmap)), 0);
    EXPECT_EQ(memcmp(a->collision, b->collision, sizeof(a->collision)), 0);
    EXPECT_EQ(memcmp(a->music, b->music, sizeof(a->music)), 0);
    EXPECT_EQ(memcmp(a->tile_safe, b->tile_safe, sizeof(a->tile_safe)), 0);
    EXPECT_EQ(memcmp(a->tile_dark, b->tile_dark, sizeof(a->tile_dark)), 0);
    EXPECT_EQ(b->heightmap[1], 9);
    EXPECT_STREQ(b->music_override, "battle_theme");
    EXPECT_STREQ(b->chunk_name, "OldMill");
    EXPECT_EQ(b->revision, 9);
    EXPECT_EQ(b->slope_enabled, 1);
    EXPECT_EQ(b->slope_threshold, 3);
    EXPECT_EQ(b->safe, 1);
    EXPECT_EQ(b->dark_place, 1);
    ASSERT_EQ(b->num_travel_points, a->num_travel_points);
    ASSERT_EQ(b->num_spawn_points, a->num_spawn_points);
    ASSERT_EQ(b->num_static_objects, a->num_static_objects);
    ASSERT_EQ(b->num_map_objects, a->num_map_objects);
    ASSERT_EQ(b->num_emitters, a->num_emitters);
    EXPECT_EQ(memcmp(a->travel_points, b->travel_points, sizeof(a->travel_points)), 0);
    EXPECT_EQ(memcmp(a->spawn_points, b->spawn_points, sizeof(a->spawn_points)), 0);
    EXPECT_EQ(memcmp(a->static_objects, b->static_objects, sizeof(a->static_objects)), 0);
    EXPECT_EQ(memcmp(a->map_objects, b->map_objects, sizeof(a->map_objects)), 0);
    EXPECT_EQ(memcmp(a->emitters, b->emitters, sizeof(a->emitters)), 0);
    /* spot checks that the records hold what the file said */
    EXPECT_EQ(b->travel_points[1].tile_y, 41);
    EXPECT_EQ(b->travel_points[0].exit_facing, DIR_NE);
    EXPECT_EQ(b->travel_points[1].bidirectional, 0);
    EXPECT_EQ(b->spawn_points[0].num_patrol, 3);
    EXPECT_EQ(b->spawn_points[0].patrol[2].tile_y, 8);
    EXPECT_EQ(b->static_objects[0].interactive, 1);
    EXPECT_STREQ(b->map_objects[IOBJ_CHEST].loot_table[1].item_id, "ruby");
    EXPECT_EQ(b->map_objects[IOBJ_PORTAL].target_z, 5);
    EXPECT_STREQ(b->emitters[2].def_id, "torch3");
    EXPECT_EQ(b->emitters[2].offset_z, 1e-7);
    EXPECT_EQ(b->emitters[3].offset_z, 123456.789);
    EXPECT_EQ(b->emitters[4].rotation, 225.0);
    EXPECT_EQ(b->emitters[0].scale, 0.3);
    EXPECT_EQ(b->emitters[1].active, 0);
    /* and writing the reloaded chunk gives the same text */
    EXPECT_EQ(to_json(b.get()), text);
}

/* ------------------------------------------------------------------ */
/* segment rules                                                       */

TileSegments segs(std::initializer_list<std::pair<int, int>> list) {
    TileSegments ts;
    memset(&ts, 0, sizeof(ts));
    for (auto &p : list) ts.segs[ts.count++] = TileSegment{p.first, p.second, -1, -1};
    return ts;
}

TEST(ChunkSegments, SetSegmentsRefusesAndChangesNothing) {
    ChunkPtr c = new_chunk();
    TileSegment first[2] = {{0, 3, 7, 8}, {5, 9, 2, -1}};
    ASSERT_EQ(chunk_set_segments(c.get(), 31, 31, first, 2), 1);
    std::vector<unsigned char> before(reinterpret_cast<unsigned char *>(c.get()),
                                      reinterpret_cast<unsigned char *>(c.get()) + sizeof(Chunk));
    TileSegment overlap[2] = {{0, 3, -1, -1}, {2, 5, -1, -1}};
    TileSegment flat[1] = {{3, 3, -1, -1}};
    TileSegment inverted2[2] = {{0, 3, -1, -1}, {6, 5, -1, -1}};
    struct {
        const char *name;
        int lx, ly;
        const TileSegment *s;
        int count;
    } bad[] = {
        {"lx below", -1, 0, first, 1}, {"lx past", 32, 0, first, 1},      {"ly past", 0, 32, first, 1},
        {"count 3", 31, 31, first, 3}, {"count -1", 31, 31, first, -1},    {"overlap", 31, 31, overlap, 2},
        {"flat", 31, 31, flat, 1},     {"inverted second", 31, 31, inverted2, 2}, {"null segs", 31, 31, nullptr, 1},
    };
    for (auto &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(chunk_set_segments(c.get(), b.lx, b.ly, b.s, b.count), 0);
        EXPECT_EQ(memcmp(before.data(), c.get(), sizeof(Chunk)), 0);
    }
    EXPECT_EQ(chunk_set_segments(nullptr, 0, 0, first, 1), 0);

    const TileSegments &ts = c->segments[1023];
    EXPECT_EQ(ts.count, 2);
    EXPECT_EQ(ts.segs[1].upper_tile, 2); /* tile ids stored as given */
    EXPECT_EQ(c->heightmap[1023], 9);
    TileSegment tall[1] = {{0, 40, -1, -1}};
    ASSERT_EQ(chunk_set_segments(c.get(), 31, 31, tall, 1), 1);
    EXPECT_EQ(c->heightmap[1023], 40); /* no cap here */
    EXPECT_EQ(ts.segs[1].bottom, 0);
    EXPECT_EQ(ts.segs[1].top, 0);
    EXPECT_EQ(ts.segs[1].upper_tile, -1);
    EXPECT_EQ(ts.segs[1].lower_tile, -1);
    ASSERT_EQ(chunk_set_segments(c.get(), 31, 31, nullptr, 0), 1);
    EXPECT_EQ(ts.count, 0);
    EXPECT_EQ(ts.segs[0].upper_tile, -1);
    EXPECT_EQ(c->heightmap[1023], 0);

    c->segments[5] = segs({{1, 6}});
    c->heightmap[5] = 0;
    chunk_recompute_heightmap(c.get());
    EXPECT_EQ(c->heightmap[5], 6);
    chunk_recompute_heightmap(nullptr);
    EXPECT_EQ(chunk_validate_segments(nullptr), 0);
    TileSegments three = segs({{0, 1}, {2, 3}});
    three.count = 3;
    EXPECT_EQ(chunk_validate_segments(&three), 0);
}

TEST(ChunkSegments, StepBlocked) {
    struct {
        const char *name;
        TileSegments ts;
        float feet;
        int blocked;
    } cases[] = {
        {"one step up", segs({{0, 1}}), 0.0f, 0},
        {"head room 1", segs({{0, 1}, {2, 4}}), 0.0f, 1},
        {"head room 2", segs({{0, 1}, {3, 4}}), 0.0f, 0},
        {"too high", segs({{3, 6}}), 0.0f, 1},
        {"feet 0.1 reach a top of 1", segs({{0, 1}}), 0.1f, 0},
        {"feet -0.1 do not", segs({{0, 1}}), -0.1f, 1},
        {"stepping down", segs({{-5, -2}}), 0.0f, 0},
        {"under a roof, standing on the floor", segs({{-1, 0}, {2, 5}}), 0.0f, 0},
        {"upper surface within a step", segs({{0, 1}, {4, 5}}), 4.5f, 0},
        {"far below counts as no surface", segs({{-2000, -1000}}), 0.0f, 0},
        {"no segments", segs({}), 0.0f, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segments_step_blocked(&c.ts, c.feet), c.blocked);
    }
    EXPECT_EQ(segments_step_blocked(nullptr, 0.0f), 0);
}

TEST(ChunkSegments, SurfaceLandingStanding) {
    TileSegments two = segs({{0, 2}, {4, 6}});
    EXPECT_EQ(segments_surface_z(&two, 4.0f), 2.0f); /* a tie: the first */
    EXPECT_EQ(segments_surface_z(&two, 4.1f), 6.0f);
    EXPECT_EQ(segments_surface_z(&two, -9.0f), 2.0f);
    TileSegments none = segs({});
    EXPECT_EQ(segments_surface_z(&none, 3.0f), 0.0f);
    EXPECT_EQ(segments_surface_z(nullptr, 3.0f), 0.0f);

    EXPECT_EQ(segments_landing_z(&two, 5.95f), 6.0f); /* 6 <= 5.95 + 0.1 */
    EXPECT_EQ(segments_landing_z(&two, 5.8f), 2.0f);
    EXPECT_EQ(segments_landing_z(&two, 1.0f), 0.0f); /* nothing below */
    TileSegments deep = segs({{-9, -4}});
    EXPECT_EQ(segments_landing_z(&deep, 0.0f), -4.0f);
    EXPECT_EQ(segments_landing_z(nullptr, 0.0f), 0.0f);

    EXPECT_EQ(segments_find_standing(&two, 5.6f), 1);
    EXPECT_EQ(segments_find_standing(&two, 1.6f), 0);
    EXPECT_EQ(segments_find_standing(&two, 4.0f), -1);
    EXPECT_EQ(segments_find_standing(nullptr, 0.0f), -1);
}

TEST(ChunkDirections, NamesBothWays) {
    const char *names[] = {"n", "ne", "e", "se", "s", "sw", "w", "nw"};
    for (int d = 0; d < 8; d++) {
        EXPECT_EQ(map_parse_direction(names[d]), d);
        EXPECT_STREQ(map_direction_str(d), names[d]);
    }
    EXPECT_EQ(map_parse_direction("N"), -1);
    EXPECT_EQ(map_parse_direction("north"), -1);
    EXPECT_EQ(map_parse_direction(""), -1);
    EXPECT_EQ(map_parse_direction(nullptr), -1);
    EXPECT_STREQ(map_direction_str(8), "s");
    EXPECT_STREQ(map_direction_str(-1), "s");
}

/* ------------------------------------------------------------------ */
/* numeric locale                                                      */

std::string format_15() {
    char buf[16];
    snprintf(buf, sizeof(buf), "%.1f", 1.5);
    return buf;
}

TEST(JsonLocale, ParsesUnderACommaLocaleWithoutTouchingOtherThreads) {
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locales-all must be installed";
    ASSERT_EQ(format_15(), "1,5");

    const MapMeta meta = test_meta();
    TempDir dir;
    JsonPtr fixture(every_kind_json());
    dir.write(ORIGIN_CX, ORIGIN_CY, print(fixture.get()));
    JsonPtr bad(base_json());
    replace(bad.get(), "magic", cJSON_CreateString("XXXX"));
    dir.write(ORIGIN_CX, ORIGIN_CY + 1, print(bad.get()));

    std::atomic<bool> stop{false};
    std::atomic<long> seen_dot{0}, rounds{0};
    std::thread other([&] {
        while (!stop.load()) {
            if (format_15() != "1,5") seen_dot++;
            rounds++;
        }
    });

    locale_t own = newlocale(LC_ALL_MASK, "de_DE.UTF-8", (locale_t)0);
    ASSERT_NE(own, (locale_t)0);
    ChunkPtr c = new_chunk();
    for (int i = 0; i < 40; i++) {
        /* half the loads from a thread following the process locale, half
         * from one that installed its own */
        locale_t had = (i % 2) ? uselocale(own) : uselocale((locale_t)0);
        ASSERT_EQ(map_load_chunk(dir.path.c_str(), &meta, ORIGIN_CX, ORIGIN_CY, c.get()), 1);
        EXPECT_EQ(uselocale((locale_t)0), (i % 2) ? own : LC_GLOBAL_LOCALE);
        EXPECT_EQ(c->emitters[0].offset_z, 1.5);
        EXPECT_EQ(c->emitters[0].scale, 0.3);
        EXPECT_EQ(c->emitters[3].offset_z, 123456.789);
        chunk_release(c.get());
        /* a load failing after the parse restores it too */
        EXPECT_EQ(map_load_chunk(dir.path.c_str(), &meta, ORIGIN_CX, ORIGIN_CY + 1, c.get()), 0);
        EXPECT_EQ(uselocale((locale_t)0), (i % 2) ? own : LC_GLOBAL_LOCALE);
        if (i % 2) uselocale(had);
        EXPECT_EQ(format_15(), "1,5");
    }
    ASSERT_EQ(map_load_chunk(dir.path.c_str(), &meta, ORIGIN_CX, ORIGIN_CY, c.get()), 1);
    std::string text = to_json(c.get());
    EXPECT_NE(text.find("\"offset_z\":1.5,"), std::string::npos);
    EXPECT_NE(text.find("\"scale\":0.3,"), std::string::npos);
    while (rounds.load() < 1000) std::this_thread::yield();
    stop = true;
    other.join();
    EXPECT_EQ(seen_dot.load(), 0);
    freelocale(own);
    setlocale(LC_NUMERIC, "C");
}

} // namespace
