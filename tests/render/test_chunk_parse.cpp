// Chunk data from the server: every rejection logs its reason and the parse
// failure, frees everything and leaves the cache as it was; accepted data
// follows the network road's rules (defaults, clamps, limits, coordinates
// from the message, heights capped, inflation bounded, locale-proof numbers).
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "chunk_fixtures.h"
#include "log_capture.h"
#include "map_load.h"

namespace {

using fx::edit;

// Every test starts from a reset renderer and from base, the text of a valid chunk (2, 1).
// Rejection cases damage one thing in that text, so the damage alone can explain the refusal.
class ChunkParse : public ::testing::Test {
  protected:
    void SetUp() override {
        fx::reset_renderer();
        fx::ChunkPtr c = fx::blank(2, 1);
        c->ground[0] = 5;
        base = fx::to_json(c.get());
    }
    void TearDown() override { map_renderer_shutdown(); }

    /* Parses payload as chunk (2, 1); the cached chunk or NULL. */
    static Chunk *parse(const std::string &payload, bool compress = false) {
        // The store's own result is dropped here. A chunk cached earlier at (2, 1) would be
        // returned even after a rejection, so a non-null result proves acceptance only when the
        // cache was empty before the call.
        N_STR *p = compress ? fx::zipped(payload) : fx::nstr(payload);
        chunk_parse_and_store(2, 1, compress ? 1 : 0, p);
        return map_renderer_get_chunk(2, 1);
    }
    std::string base;
};

TEST_F(ChunkParse, RejectionsLogTheirReasonAndLeaveTheCacheAsItWas) {
    // Narrows an edit of the whole document to one of its members. key and fn are captured by
    // value because the returned function runs after this call has ended.
    auto layer = [](const char *key, std::function<void(cJSON *)> fn) {
        return std::function<void(cJSON *)>([key, fn](cJSON *r) { fn(cJSON_GetObjectItem(r, key)); });
    };
    const std::string layer_error = "parse_chunk_from_json: layer parse error for chunk (2,1)";
    // The length 4 is passed explicitly because the literal begins with a zero byte and would
    // otherwise end there. The header reads 0x00400001 = 4194305, one byte more than the limit of
    // 4194304.
    N_STR *huge_header = fx::nstr(std::string("\x00\x40\x00\x01", 4) + "xx");
    const struct {
        const char *name;
        std::string payload;
        bool compressed;
        // Lines that must turn up in the log for this case. They are checked for presence only, so
        // further lines do not fail it.
        std::vector<std::string> lines;
    } cases[] = {
        {"no tile_safe", edit(base, [](cJSON *r) { cJSON_DeleteItemFromObject(r, "tile_safe"); }), false, {layer_error}},
        {"no tile_dark", edit(base, [](cJSON *r) { cJSON_DeleteItemFromObject(r, "tile_dark"); }), false, {layer_error}},
        {"1023 ground", edit(base, layer("ground", [](cJSON *a) { cJSON_DeleteItemFromArray(a, 0); })), false,
         {layer_error}},
        {"format 3", edit(base, [](cJSON *r) { cJSON_SetNumberValue(cJSON_GetObjectItem(r, "format_version"), 3); }),
         false, {"parse_chunk_from_json: format_version 3 (expected 2)"}},
        {"magic", edit(base, [](cJSON *r) { cJSON_SetValuestring(cJSON_GetObjectItem(r, "magic"), "NCHX"); }), false,
         {"parse_chunk_from_json: invalid magic"}},
        {"syntax", base.substr(0, base.size() / 2), false, {"parse_chunk_from_json: JSON parse error"}},
        {"other cx", edit(base, [](cJSON *r) { cJSON_SetNumberValue(cJSON_GetObjectItem(r, "cx"), 3); }), false,
         {"parse_chunk_from_json: chunk (2,1) holds coordinates (3,1)"}},
        {"overlapping segments", edit(base, layer("segments", [](cJSON *a) {
                                          // The second pair starts at 2, before the first one ends
                                          // at 3. This case expects two lines: one naming the
                                          // tile, and the layer error that follows from it.
                                          cJSON_ReplaceItemInArray(a, 7, cJSON_Parse("[[0,3],[2,5]]"));
                                      })),
         false, {"parse_chunk_from_json: bad segments at tile 7 of chunk (2,1)", layer_error}},
        {"three segments", edit(base, layer("segments", [](cJSON *a) {
                                    // These pairs are in order and apart from each other, so their
                                    // number is the only thing left to refuse.
                                    cJSON_ReplaceItemInArray(a, 0, cJSON_Parse("[[0,1],[2,3],[4,5]]"));
                                })),
         false, {layer_error}},
        {"segment of one", edit(base, layer("segments", [](cJSON *a) {
                                    cJSON_ReplaceItemInArray(a, 0, cJSON_Parse("[[1]]"));
                                })),
         false, {layer_error}},
        {"corrupt stream", "not a zlib stream at all", true, {"MSG_CHUNK_DATA: decompression failed for (2,1)"}},
        {"plain above 4 MiB", std::string(MAP_CHUNK_PAYLOAD_MAX + 1, ' '), false,
         {"MSG_CHUNK_DATA: payload of 4194305 bytes for (2,1) refused (limit 4194304)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fx::reset_renderer();
        // A good chunk goes in first, so that each rejection has something it could wrongly
        // replace or remove.
        Chunk *before = parse(base);
        ASSERT_NE(before, nullptr);
        before->revision = 77; /* marks the cached copy */
        const int lights = fx::light_count();
        // Capturing starts after the good parse, so the lines found below come from the rejected
        // payload alone.
        LogCapture log;
        /* compressed: a size header that passes, then garbage */
        N_STR *p = fx::nstr(c.compressed ? std::string("\x00\x00\x10\x00", 4) + c.payload : c.payload);
        // The header put before the garbage reads 0x00001000 = 4096, well under the limit, so the
        // refusal has to come from inflating and not from the size check. Nothing here frees p
        // after the call.
        EXPECT_EQ(chunk_parse_and_store(2, 1, c.compressed, p), 0);
        for (const std::string &l : c.lines) EXPECT_TRUE(log.has(l)) << l << "\n" << log.text();
        EXPECT_TRUE(log.has("MSG_CHUNK_DATA: parse failed for (2,1)"));
        // This stops the test on a mismatch, because before may no longer be readable once another
        // chunk has taken its place.
        ASSERT_EQ(map_renderer_get_chunk(2, 1), before);
        EXPECT_EQ(before->revision, 77);
        EXPECT_EQ(fx::cached_count(), 1);
        // Lights live outside the chunk itself, so a rejected parse could disturb them even while
        // the cached pointer stays the same.
        EXPECT_EQ(fx::light_count(), lights);
    }
    /* a size header above the limit is refused before anything is inflated */
    LogCapture log;
    EXPECT_EQ(chunk_parse_and_store(2, 1, 1, huge_header), 0);
    EXPECT_TRUE(log.has("MSG_CHUNK_DATA: inflated size 4194305 for (2,1) refused (limit 4194304)")) << log.text();
    EXPECT_TRUE(log.has("MSG_CHUNK_DATA: parse failed for (2,1)"));
}

TEST_F(ChunkParse, AcceptedDataFollowsTheNetworkRules) {
    fx::ChunkPtr c = fx::blank(2, 1);
    // One ground value above the terrain range and one below it. ground keeps 70 as sent, while
    // the engine map's terrain gets 11 for the 70 and 0 for the -5.
    c->ground[3] = 70;
    c->ground[4] = -5;
    fx::raise(c.get(), 9, 40); /* above max_height 16 */
    // Objects are appended through the counter, so the door becomes index 0 and the chest index 1,
    // which the expectations further down rely on.
    MapObject *door = &c->map_objects[c->num_map_objects++];
    door->type = IOBJ_DOOR;
    snprintf(door->sprite_path, sizeof(door->sprite_path), "objects/door_closed");
    MapObject *chest = &c->map_objects[c->num_map_objects++];
    chest->type = IOBJ_CHEST;
    chest->loot_count = 1;
    // A minimum of 0 and a maximum of -3 both come back as 1, so the accepted range is never empty
    // or reversed.
    chest->loot_table[0].min_qty = 0;
    chest->loot_table[0].max_qty = -3;
    // Widths count up from 1, which lets the last slot show whether a surplus entry was dropped or
    // written over it.
    for (int i = 0; i < 32; i++) c->travel_points[i].width = i + 1;
    c->num_travel_points = 32;
    std::string json = edit(fx::to_json(c.get()), [](cJSON *r) {
        cJSON *tps = cJSON_GetObjectItem(r, "travel_points");
        // The 33rd point is added to the text because the struct is already filled with 32. Slot
        // 31 must still hold width 32 afterwards.
        cJSON_AddItemToArray(tps, cJSON_Parse(R"({"width":33})"));
        cJSON *mos = cJSON_GetObjectItem(r, "map_objects");
        cJSON_DeleteItemFromObject(cJSON_GetArrayItem(mos, 0), "iso_dir");
        cJSON *ems = cJSON_GetObjectItem(r, "emitters");
        // Of these three emitters the first has no def_id and the second an empty one. Only the
        // third counts, and it moves up to index 0 with its tile_x of 3.
        cJSON_AddItemToArray(ems, cJSON_Parse(R"({"tile_x":1})"));
        cJSON_AddItemToArray(ems, cJSON_Parse(R"({"def_id":"","tile_x":2})"));
        cJSON_AddItemToArray(ems, cJSON_Parse(R"({"def_id":"fire","tile_x":3,"offset_z":1.5})"));
        // With both coordinates gone from the text, the (2, 1) handed to the store is the only
        // source left. Coordinates that are present but different are refused instead, as the
        // "other cx" case shows.
        cJSON_DeleteItemFromObject(r, "cx");
        cJSON_DeleteItemFromObject(r, "cy");
    });
    Chunk *got = parse(json);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->cx, 2) << "coordinates from the message";
    EXPECT_EQ(got->cy, 1);
    EXPECT_STREQ(got->map_objects[0].iso_dir, "s");
    EXPECT_STREQ(got->map_objects[0].sprite_path, "objects/door_closed") << "suffixes are the disk road's";
    EXPECT_EQ(got->map_objects[1].loot_table[0].min_qty, 1);
    EXPECT_EQ(got->map_objects[1].loot_table[0].max_qty, 1);
    EXPECT_EQ(got->num_travel_points, 32);
    EXPECT_EQ(got->travel_points[31].width, 32);
    ASSERT_EQ(got->num_emitters, 1) << "emitters without a def_id take no place";
    EXPECT_EQ(got->emitters[0].tile_x, 3);
    EXPECT_DOUBLE_EQ(got->emitters[0].offset_z, 1.5);
    EXPECT_EQ(got->ground[3], 70);
    ASSERT_NE(got->iso, nullptr);
    EXPECT_EQ(got->iso->terrain[3], 11);
    EXPECT_EQ(got->iso->terrain[4], 0);
    // The height is capped from 40 to 16 in the heightmap only; the segment of the same tile still
    // ends at 40.
    EXPECT_EQ(got->heightmap[9], 16);
    EXPECT_EQ(got->segments[9].segs[0].top, 40) << "segments keep their tops";
    EXPECT_FLOAT_EQ(got->iso->height_tint_intensity, 0.15f);
    EXPECT_EQ(got->loaded, 1);
}

TEST_F(ChunkParse, ACompressedPayloadGivesTheSameChunkAsItsText) {
    std::string json = fx::to_json(fx::blank(2, 1).get());
    json = edit(json, [](cJSON *r) {
        cJSON *g = cJSON_GetObjectItem(r, "ground");
        // Every third tile gets 0, 3, 6 or 9 in turn, so a shifted or truncated layer would show
        // up in the comparison.
        for (int i = 0; i < 1024; i += 3) {
            const int v = i % 12;
            cJSON_SetNumberValue(cJSON_GetArrayItem(g, i), v);
        }
        // cJSON appends without looking for an existing key and finds the first match on lookup,
        // so the old name has to go before the new one is added.
        cJSON_DeleteItemFromObject(r, "chunk_name");
        cJSON_AddStringToObject(r, "chunk_name", "Old Mill");
    });
    Chunk *plain = parse(json);
    ASSERT_NE(plain, nullptr);
    // The text is taken before the reset, since plain points into the cache and must not be used
    // afterwards.
    std::string again = fx::to_json(plain);
    fx::reset_renderer();
    Chunk *zipped = parse(json, true);
    ASSERT_NE(zipped, nullptr);
    EXPECT_EQ(fx::to_json(zipped), again);
    EXPECT_STREQ(zipped->chunk_name, "Old Mill");
}

TEST_F(ChunkParse, DecimalsReadTheSameUnderACommaLocale) {
    std::string json = edit(base, [](cJSON *r) {
        // Under a comma locale, a number routine that obeys the locale stops at the dot and reads
        // 1.5 as 1.
        cJSON_AddItemToArray(cJSON_GetObjectItem(r, "emitters"), cJSON_Parse(R"({"def_id":"fire","offset_z":1.5})"));
    });
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locales-all must be installed";
    Chunk *got = parse(json);
    // The locale belongs to the whole process. It is put back before the checks, because a failing
    // ASSERT leaves the test at once and would carry the comma over into later tests.
    setlocale(LC_NUMERIC, "C");
    ASSERT_NE(got, nullptr);
    EXPECT_DOUBLE_EQ(got->emitters[0].offset_z, 1.5);
}

TEST_F(ChunkParse, TheDensestChunkStaysFarBelowThePayloadLimit) {
    fx::ChunkPtr c = fx::blank(-1000000, 1000000);
    // Fills a text field to its last usable byte and still terminates it: size - 1 letters, then
    // the zero.
    auto fill = [](char *dst, size_t size) {
        memset(dst, 'w', size - 1);
        dst[size - 1] = 0;
    };
    for (int t = 0; t < CHUNK_TILES; t++) {
        // Values are picked for their printed length: -2000000000 takes eleven characters and
        // still fits a 32-bit int.
        c->ground[t] = c->overlay[t] = c->music[t] = -2000000000;
        c->collision[t] = 255;
        c->tile_safe[t] = c->tile_dark[t] = -128;
        c->segments[t].count = 2;
        // The two segments stay ordered and apart although their numbers are extreme: the first
        // ends at -1999999999, the second starts at 1999999999.
        c->segments[t].segs[0] = TileSegment{-2000000000, -1999999999, -2000000000, -2000000000};
        c->segments[t].segs[1] = TileSegment{1999999999, 2000000000, -2000000000, -2000000000};
    }
    fill(c->chunk_name, sizeof(c->chunk_name));
    fill(c->music_override, sizeof(c->music_override));
    c->num_travel_points = CHUNK_MAX_TRAVEL_POINTS;
    for (TravelPoint &tp : c->travel_points) fill(tp.target_map, sizeof(tp.target_map));
    c->num_spawn_points = CHUNK_MAX_SPAWN_POINTS;
    for (SpawnPoint &sp : c->spawn_points) {
        fill(sp.id, sizeof(sp.id));
        fill(sp.type, sizeof(sp.type));
        fill(sp.entity_id, sizeof(sp.entity_id));
        // Raising the count is enough to have the patrol points written out; their values stay as
        // the blank chunk left them.
        sp.num_patrol = SPAWN_MAX_PATROL;
    }
    c->num_static_objects = CHUNK_MAX_STATIC_OBJECTS;
    for (StaticObject &so : c->static_objects) {
        fill(so.id, sizeof(so.id));
        fill(so.object_id, sizeof(so.object_id));
        fill(so.iso_dir, sizeof(so.iso_dir));
        fill(so.loot_table, sizeof(so.loot_table));
    }
    c->num_map_objects = CHUNK_MAX_MAP_OBJECTS;
    for (MapObject &mo : c->map_objects) {
        fill(mo.id, sizeof(mo.id));
        fill(mo.sprite_path, sizeof(mo.sprite_path));
        fill(mo.display_name, sizeof(mo.display_name));
        fill(mo.lock_item_id, sizeof(mo.lock_item_id));
        fill(mo.target_map, sizeof(mo.target_map));
        mo.loot_count = MAP_OBJECT_MAX_LOOT;
        for (MapObjectLoot &l : mo.loot_table) fill(l.item_id, sizeof(l.item_id));
    }
    c->num_emitters = CHUNK_MAX_EMITTERS;
    for (ChunkEmitter &e : c->emitters) {
        fill(e.def_id, sizeof(e.def_id));
        // Seventeen significant digits, a sign and a three-digit exponent make 24 characters for
        // each of these numbers.
        e.offset_z = e.rotation = e.scale = -1.2345678901234567e-300;
    }
    std::string json = fx::to_json(c.get());
    // The chunk is only written and measured, never parsed. Half the limit is 2097152 bytes, so a
    // larger record or a raised maximum fails here long before real payloads would be refused.
    EXPECT_LT(json.size(), MAP_CHUNK_PAYLOAD_MAX / 2) << json.size();
    RecordProperty("densest_chunk_bytes", std::to_string(json.size()));
}

} // namespace
