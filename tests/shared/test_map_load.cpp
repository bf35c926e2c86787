/* map.json and whole maps: grid limits checked first, tileset limits and
 * defaults, projection and facing names, the localised display name, the
 * height bound, and a 3 x 3 map with two chunk files missing. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "loc.h"
#include "log_capture.h"
#include "map_chunk.h"
#include "map_load.h"
#include "temp_workdir.h"

namespace {

// Every test gets its own temporary work directory and MapMeta. The teardown shuts the locale down
// even for tests that never start it, so a string table loaded by one test cannot change display
// names in the next.
struct MapLoad : ::testing::Test {
    TempWorkdir wd;
    MapMeta meta;
    void TearDown() override { loc_shutdown(); }
    // The name "test" is what the loader prints as the source, so the expected log lines end in
    // "in test" instead of a path.
    int load_text(const std::string &json) { return map_meta_from_text(json.data(), json.size(), "test", &meta); }
    // The extra text is spliced in raw after the grid size, so it must be comma-separated members
    // without outer braces. Passing "max_height": -3 gives an object with id, chunk_grid_w 3,
    // chunk_grid_h 3 and max_height -3; an empty string adds no comma.
    static std::string map_json(const std::string &extra, int w = 3, int h = 3) {
        return "{\"id\": \"w\", \"chunk_grid_w\": " + std::to_string(w) + ", \"chunk_grid_h\": " + std::to_string(h) +
               (extra.empty() ? "" : ", " + extra) + "}";
    }
};

TEST_F(MapLoad, GridSizeIsCheckedFirst) {
    struct Case {
        int w, h;
        bool ok;
    };
    // The limit applies to each side and includes 1024: 1024x1024 passes while 1025x1, a far
    // smaller area, is refused. Zero and negative sides fail for width and height alike.
    const Case cases[] = {{1024, 1024, true}, {1, 1, true}, {1025, 1, false}, {0, 5, false}, {-1, 3, false}, {3, -2, false}};
    for (const Case &c : cases) {
        LogCapture log;
        // Every case carries an unknown projection and one ground tile, so a refused grid can show
        // that nothing after the size check was looked at.
        std::string json = map_json(R"("projection": "Bogus", "tilesets": {"ground": [{}]})", c.w, c.h);
        EXPECT_EQ(load_text(json), c.ok ? 1 : 0) << c.w << "x" << c.h;
        if (!c.ok) {
            EXPECT_TRUE(log.has("map_load_meta: invalid grid size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                " (max 1024) in test"));
            EXPECT_FALSE(log.contains("unknown projection"));
            // The accepted cases run first on the same meta with one ground entry, so a count of 0
            // here also means that no tileset from an earlier load survives a refusal.
            EXPECT_EQ(meta.ground_tileset.count, 0);
        }
    }
    LogCapture log;
    EXPECT_EQ(load_text(R"({"id": "w", "chunk_grid_h": 2})"), 0); /* width absent: 0 */
    // The origin is the largest 32-bit int. With width 2 the second column would be 2147483648,
    // which does not fit; with width 1, tested below, the last column is the origin itself and the
    // map loads.
    EXPECT_EQ(load_text(map_json(R"("origin_cx": 2147483647)", 2, 1)), 0);
    EXPECT_TRUE(log.contains("leaves the coordinate range"));
    EXPECT_EQ(load_text(map_json(R"("origin_cx": 2147483647)", 1, 1)), 1);
}

TEST_F(MapLoad, TilesetsAndDefaults) {
    std::string ground;
    // Seventy entries exceed the 64 that are kept. Ids start at 100, so an id taken from the file
    // cannot be confused with one derived from the index; only entry 5 has no id.
    for (int i = 0; i < 70; i++) ground += (i ? ", " : "") + std::string(i == 5 ? R"({"name": "no id"})" : "{\"id\": " + std::to_string(100 + i) + "}");
    // The second overlay entry is the bare number 7. It still takes a slot and gets its index, 1,
    // as id, so later entries would keep their positions.
    ASSERT_EQ(load_text(map_json("\"tilesets\": {\"ground\": [" + ground + R"(], "overlay": [{"name": "rock", "height": 2}, 7]})")), 1);
    EXPECT_EQ(meta.ground_tileset.count, 64);
    EXPECT_EQ(meta.ground_tileset.entries[0].id, 100);
    EXPECT_EQ(meta.ground_tileset.entries[5].id, 5);
    EXPECT_STREQ(meta.ground_tileset.entries[5].name, "no id");
    EXPECT_EQ(meta.ground_tileset.entries[5].move_cost, 2);
    EXPECT_EQ(meta.ground_tileset.entries[5].blocking, 0);
    EXPECT_EQ(meta.overlay_tileset.count, 2);
    EXPECT_EQ(meta.overlay_tileset.entries[0].height, 2);
    EXPECT_EQ(meta.overlay_tileset.entries[1].id, 1);
    EXPECT_EQ(meta.max_height, 16);
    EXPECT_EQ(meta.projection, 0);
    EXPECT_EQ(meta.default_spawn.tile_x, 16);
    EXPECT_EQ(meta.default_spawn.tile_y, 16);
    EXPECT_EQ(meta.default_spawn.facing, 4);
    EXPECT_STREQ(meta.display_name, "");
}

TEST_F(MapLoad, NamesProjectionsFacingsAndHeights) {
    struct Case {
        std::string extra;
        int projection, facing, max_height;
        const char *log_line;
    };
    // Facings have three outcomes: "nw" gives 7, the unknown name "north" gives -1, and the number
    // 2, not being a string, leaves the default 4. The height bounds are inclusive, so 255 passes
    // unchanged. A null log_line skips the log check; it does not demand silence.
    const Case cases[] = {
        {R"("projection": "staggered", "default_spawn": {"facing": "nw", "cx": 1})", 3, 7, 16, nullptr},
        {R"("projection": "Isometric", "default_spawn": {"facing": "north"})", 0, -1, 16,
         "unknown projection 'Isometric', defaulting to classic"},
        {R"("projection": 1, "default_spawn": {"facing": 2})", 0, 4, 16, nullptr},
        {R"("max_height": 100000)", 0, 4, 255, "map_load_meta: max_height 100000 out of range [0..255] in test, clamped to 255"},
        {R"("max_height": -3)", 0, 4, 0, "map_load_meta: max_height -3 out of range [0..255] in test, clamped to 0"},
        {R"("max_height": 255)", 0, 4, 255, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ASSERT_EQ(load_text(map_json(c.extra)), 1) << c.extra;
        EXPECT_EQ(meta.projection, c.projection) << c.extra;
        EXPECT_EQ(meta.default_spawn.facing, c.facing) << c.extra;
        EXPECT_EQ(meta.max_height, c.max_height) << c.extra;
        if (c.log_line) {
            EXPECT_TRUE(log.has(c.log_line)) << c.log_line;
        }
    }
}

TEST_F(MapLoad, DisplayNameIsLocalised) {
    TempWorkdir::write("assets/locale/en.json", R"({"zone.w.name": "Whispering Woods"})");
    ASSERT_EQ(load_text(map_json(R"("display_name": "file name")")), 1);
    EXPECT_STREQ(meta.display_name, "file name");
    // The name is settled while the map loads, so the same JSON has to be loaded again after
    // loc_init. The key zone.w.name contains the map id, and its text then wins over the
    // display_name in the file.
    ASSERT_EQ(loc_init("en"), 0);
    ASSERT_EQ(load_text(map_json(R"("display_name": "file name")")), 1);
    EXPECT_STREQ(meta.display_name, "Whispering Woods");
}

TEST_F(MapLoad, BadFiles) {
    LogCapture log;
    EXPECT_EQ(load_text(R"({"chunk_grid_w": 1, "chunk_grid_h": 1})"), 0);
    EXPECT_TRUE(log.has("map_load_meta: missing 'id' in test"));
    EXPECT_EQ(load_text("{\"id\": "), 0);
    EXPECT_TRUE(log.has("map_load_meta: JSON parse error in test"));
    EXPECT_EQ(map_load_meta("nowhere", &meta), 0);
    EXPECT_TRUE(log.has("map_load_meta: cannot read nowhere/map.json"));
    EXPECT_EQ(map_load_meta(nullptr, &meta), 0);
    EXPECT_EQ(map_load("nowhere"), nullptr);
}

TEST_F(MapLoad, WholeMapWithMissingChunks) {
    TempWorkdir::write("maps/w/map.json", map_json(R"("origin_cx": -1, "origin_cy": 4)"));
    MapMeta m;
    ASSERT_EQ(map_load_meta("maps/w", &m), 1);
    int written = 0;
    for (int cy = 4; cy < 7; cy++) {
        for (int cx = -1; cx < 2; cx++) {
            // Two of the nine positions get no file, (0,5) and (1,6), which leaves the seven
            // counted below.
            if ((cx == 0 && cy == 5) || (cx == 1 && cy == 6)) continue;
            Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
            c->cx = cx;
            c->cy = cy;
            c->revision = 1;
            memset(c->tile_safe, -1, sizeof(c->tile_safe));
            memset(c->tile_dark, -1, sizeof(c->tile_dark));
            // The value differs for each chunk, so a chunk stored in the wrong slot would be
            // noticed: (1,4) holds 1 * 10 + 4 = 14.
            c->ground[0] = cx * 10 + cy;
            N_STR *text = map_chunk_to_json(c);
            ASSERT_NE(text, nullptr);
            TempWorkdir::write("maps/w/" + std::to_string(cx) + "_" + std::to_string(cy) + ".json",
                               std::string(text->data, text->written));
            free_nstr(&text);
            free(c);
            written++;
        }
    }
    ASSERT_EQ(written, 7);
    LogCapture log(6);
    GameMap *map = map_load("maps/w");
    ASSERT_NE(map, nullptr);
    // The log counts grid slots, not the chunks found, so it says 9 although two are absent.
    EXPECT_TRUE(log.has("map_load: 'w' loaded (9 chunks)"));
    int present = 0;
    for (int i = 0; i < 9; i++) present += map->chunks[i] != nullptr;
    EXPECT_EQ(present, 7);
    // The slot is (cx - origin_cx) + (cy - origin_cy) * width. Chunk (0,5) is 1 + 1 * 3 = 4, and
    // chunk (1,6) below is 2 + 2 * 3 = 8.
    EXPECT_EQ(map->chunks[(0 - -1) + (5 - 4) * 3], nullptr);
    EXPECT_EQ(map->chunks[(1 - -1) + (6 - 4) * 3], nullptr);
    ASSERT_NE(map->chunks[2], nullptr);
    EXPECT_EQ(map->chunks[2]->ground[0], 14);
    // The chunk was zeroed before it was written, so its iso pointer was null then; loading has to
    // supply one.
    EXPECT_NE(map->chunks[2]->iso, nullptr);
    map_free(&map);
    EXPECT_EQ(map, nullptr);
    // The first call set the pointer to null, and a second call on that null must be harmless.
    map_free(&map);

    GameMap *empty = map_load_meta_only("maps/w");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(log.has("map_load_meta_only: 'w' grid 3x3 (9 slots, no chunks loaded)"));
    for (int i = 0; i < 9; i++) EXPECT_EQ(empty->chunks[i], nullptr);
    map_free(&empty);
}

} // namespace
