// Map edit acknowledgements against a cached chunk: each op's change to the
// chunk, its engine map, lists, emitters and lights, built as the server
// sends them; the faults the reader mends (an unknown op, a count the
// payload does not hold, another map's edit, the collision byte, emitter
// lights by the cache's one rule).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "chunk_fixtures.h"
#include "log_capture.h"
#include "map_edit.h"
#include "net_fixtures.h"
#include "particle_emitter_def.h"
#include "temp_workdir.h"
#include "vaskoro/n_network_engine.h"

namespace {

using OpsFn = std::function<void(NETW_MSG *)>;

/* A MSG_MAP_EDIT_ACK as the dispatcher hands it over (serialised, parsed,
 * its type read), applied; the apply's result. */
int deliver_ack(const OpsFn &ops, int count, int rev = 2, int cx = 0, int cy = 0, const char *map = fx::kMap) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    add_int_to_msg(m, MSG_MAP_EDIT_ACK);
    add_strdup_to_msg(m, map);
    // The header order is cx, cy, revision, count. The count is whatever the caller claims and is
    // not derived from what ops writes, which lets tests announce more operations than the message
    // holds.
    for (int v : {cx, cy, rev, count}) add_int_to_msg(m, v);
    ops(m);
    N_STR *wire = make_str_from_msg(m);
    delete_msg(&m);
    NETW_MSG *in = make_msg_from_str(wire);
    free_nstr(&wire);
    int type = 0;
    // The type has to be taken off first, because the apply function starts reading at the map
    // name and cx.
    get_int_from_msg(in, &type);
    const int r = map_renderer_apply_edit_ack(in);
    delete_msg(&in);
    return r;
}

// The count always matches the list here. The revision comes last, unlike in deliver_ack, where it
// stands before the coordinates. A failed ASSERT_TRUE leaves only the lambda, so the message is
// still delivered and the test is marked as failed.
int deliver_ops(const std::vector<MapEditOp> &ops, int cx = 0, int cy = 0, int rev = 2) {
    return deliver_ack(
        [&](NETW_MSG *m) {
            for (const MapEditOp &o : ops) ASSERT_TRUE(map_edit_write_op(m, &o));
        },
        (int)ops.size(), rev, cx, cy);
}

// Value initialisation leaves all other fields zero and the strings empty, so a test sets just
// what its operation needs.
MapEditOp op(int type, int x = 0, int y = 0, int value = 0) {
    MapEditOp o{};
    o.type = type;
    o.x = x;
    o.y = y;
    o.value = value;
    return o;
}

// Both segments are stored whatever the count says, so a count of 3 can be sent although only two
// are filled in.
MapEditOp segments(int x, int y, int count, TileSegment a, TileSegment b) {
    MapEditOp o = op(EDIT_OP_SET_SEGMENTS, x, y);
    o.seg_count = count;
    o.segs[0] = a;
    o.segs[1] = b;
    return o;
}

// Offset and scale travel as whole hundredths: an offset of 150 becomes 1.5 and a scale of 100
// becomes 1.0 in the chunk.
MapEditOp emitter(int type, int x, int y, const char *def, int offset = 0, int scale = 100) {
    MapEditOp o = op(type, x, y);
    snprintf(o.def_id, sizeof(o.def_id), "%s", def);
    o.offset_z = offset;
    o.scale = scale;
    return o;
}

MapEditOp map_object(int type, int x, int y) {
    MapEditOp o = op(EDIT_OP_ADD_MAP_OBJECT, x, y);
    o.mo_type = type;
    return o;
}

MapEditOp by_id(int type, const char *id) {
    MapEditOp o = op(type);
    snprintf(o.id, sizeof(o.id), "%s", id);
    return o;
}

// Additions and removals share one list, so a test can check their order as well as their number.
struct HookLog {
    std::vector<std::string> calls;
};
// One call may report several emitters, and they are joined into one entry. This keeps one call
// with two emitters distinct from two calls with one each.
void on_add(uint64_t, int, int, const ChunkEmitter *em, int count, void *ud) {
    std::string c = "add";
    for (int i = 0; i < count; i++) c += std::string(" ") + em[i].def_id;
    static_cast<HookLog *>(ud)->calls.push_back(c);
}
void on_remove(uint64_t, void *ud) { static_cast<HookLog *>(ud)->calls.push_back("remove"); }

/* Definitions: "torch" gives light by radius and intensity; "glow" blends
 * additively but defines no light. */
class EditAck : public ::testing::Test {
  protected:
    // The files are written under bare names and loaded from wd's path, so wd has to live until
    // the load is done. The definitions then stay in memory for all tests of the suite.
    static void SetUpTestSuite() {
        TempWorkdir wd;
        std::ofstream("torch.json") << R"({"id":"torch","light_radius":6,"light_intensity":0.8,)"
                                       R"("r_start":255,"g_start":128,"b_start":0})";
        std::ofstream("glow.json") << R"({"id":"glow","additive_blend":1,"r_start":10})";
        particle_emitter_defs_clear();
        ASSERT_EQ(particle_emitter_defs_load(wd.path().c_str()), 2);
    }
    // The hooks are installed before the chunk is cached and point at members of this fixture. The
    // chunk starts at revision 1 with one raised tile, index 3 * 32 + 2 = 98, which the height and
    // segment cases build on. The slot is looked up once the chunk is in the cache.
    void SetUp() override {
        fx::reset_renderer();
        hooks = MapRendererParticleHooks{on_add, on_remove, &hook_log};
        map_renderer_set_particle_hooks(&hooks);
        fx::ChunkPtr c = fx::blank(0, 0);
        fx::raise(c.get(), 3 * 32 + 2, 4); /* tile (2, 3) stands 4 high */
        ASSERT_EQ(cache_chunk(c.get()), 1);
        slot = cache_index(0, 0);
    }
    /* c as the server sends it, parsed into the cache with its engine map. */
    static int cache_chunk(const Chunk *c) { return chunk_parse_and_store(c->cx, c->cy, 0, fx::nstr(fx::to_json(c))); }
    // The hooks are taken away first, so shutting down cannot call back into hook_log, which dies
    // with the fixture.
    void TearDown() override {
        map_renderer_set_particle_hooks(nullptr);
        map_renderer_shutdown();
    }
    static Chunk *chunk() { return map_renderer_get_chunk(0, 0); }
    const CacheSlot &cached() const { return map_renderer_state()->cache[slot]; }

    HookLog hook_log;
    MapRendererParticleHooks hooks{};
    int slot = -1;
};

TEST_F(EditAck, TileOpsChangeTheChunkAndItsEngineMap) {
    // Each case sends one operation to a fresh chunk, and its check sees the chunk and its cache
    // slot. The engine map holds its own copy of the tile data, so most checks compare both sides.
    struct Case {
        const char *name;
        MapEditOp op;
        std::function<void(const Chunk *, const CacheSlot &)> check;
    };
    const int t23 = 3 * 32 + 2, t00 = 0;
    const Case cases[] = {
        {"height 0 leaves no segment", op(EDIT_OP_SET_HEIGHT, 2, 3, 0),
         [&](const Chunk *c, const CacheSlot &s) {
             // Tile 98 was the only raised one, so lowering it must empty the tall tile list and
             // bring the slot's maximum back to 0. A maximum that could only grow would stay at 4.
             EXPECT_EQ(c->segments[t23].count, 0);
             EXPECT_EQ(c->heightmap[t23], 0);
             EXPECT_EQ(c->iso->heightmap[t23], 0);
             EXPECT_EQ(iso_map_get_segments(c->iso, 2, 3)->count, 0);
             EXPECT_EQ(s.tall_tile_count, 0);
             EXPECT_EQ(s.max_height_actual, 0);
         }},
        {"height 5 is one segment 0..5 and a tall tile", op(EDIT_OP_SET_HEIGHT, 0, 0, 5),
         [&](const Chunk *c, const CacheSlot &s) {
             // Tile 98 is still 4 high, so there are now two tall tiles. The new one has index 0
             // and comes first, which shows that the list is in tile order and not in order of
             // arrival.
             ASSERT_EQ(c->segments[t00].count, 1);
             EXPECT_EQ(c->segments[t00].segs[0].bottom, 0);
             EXPECT_EQ(c->segments[t00].segs[0].top, 5);
             EXPECT_EQ(c->segments[t00].segs[0].upper_tile, -1);
             EXPECT_EQ(c->heightmap[t00], 5);
             EXPECT_EQ(c->iso->heightmap[t00], 5);
             EXPECT_EQ(iso_map_get_segments(c->iso, 0, 0)->segs[0].top, 5);
             ASSERT_EQ(s.tall_tile_count, 2);
             EXPECT_EQ(s.tall_tile_indices[0], t00);
             EXPECT_EQ(s.max_height_actual, 5);
         }},
        {"three segments change nothing", segments(2, 3, 3, {0, 1, -1, -1}, {2, 3, -1, -1}),
         [&](const Chunk *c, const CacheSlot &) {
             // A count above the two a tile can hold refuses the whole operation instead of
             // cutting it down, so the original segment 0..4 remains. The acknowledgement still
             // counts as applied and the revision still moves to 2.
             EXPECT_EQ(c->segments[t23].count, 1);
             EXPECT_EQ(c->heightmap[t23], 4);
             EXPECT_EQ(iso_map_get_segments(c->iso, 2, 3)->segs[0].top, 4);
         }},
        {"a second segment not wholly above the first changes nothing", segments(2, 3, 2, {0, 3, -1, -1}, {2, 6, -1, -1}),
         [&](const Chunk *c, const CacheSlot &) {
             // The first segment ends at 3 and the second begins at 2, so they overlap and neither
             // is stored.
             EXPECT_EQ(c->segments[t23].count, 1);
             EXPECT_EQ(c->segments[t23].segs[0].top, 4);
             EXPECT_EQ(iso_map_get_segments(c->iso, 2, 3)->count, 1);
         }},
        {"two good segments", segments(2, 3, 2, {0, 1, 3, -1}, {3, 6, -1, 2}),
         [&](const Chunk *c, const CacheSlot &s) {
             // Segments 0..1 and 3..6 leave a gap and are accepted. The tile's height is the top
             // of the upper one, 6.
             EXPECT_EQ(c->segments[t23].count, 2);
             EXPECT_EQ(c->heightmap[t23], 6);
             EXPECT_EQ(iso_map_get_segments(c->iso, 2, 3)->segs[1].lower_tile, 2);
             EXPECT_EQ(s.max_height_actual, 6);
         }},
        {"ground 70 on 12 terrains draws terrain 11", op(EDIT_OP_SET_GROUND, 0, 0, 70),
         [&](const Chunk *c, const CacheSlot &) {
             // The chunk keeps the value as sent, while the engine map gets it limited to the last
             // of the 12 terrains, 12 - 1 = 11.
             EXPECT_EQ(c->ground[t00], 70);
             EXPECT_EQ(c->iso->terrain[t00], 11);
         }},
        {"lx 32 changes nothing", op(EDIT_OP_SET_GROUND, 32, 0, 7),
         [&](const Chunk *c, const CacheSlot &) {
             // Without a range check on x, index 0 * 32 + 32 would be tile (0, 1) of the next row.
             // Scanning all tiles catches a write to any wrong place.
             for (int t = 0; t < CHUNK_TILES; t++) ASSERT_EQ(c->ground[t], 0) << t;
         }},
        {"collision 256 is a free tile in both", op(EDIT_OP_SET_COLLISION, 0, 0, 256),
         [&](const Chunk *c, const CacheSlot &) {
             // Collision is kept as one byte, so 256 wraps to 0. It has to be cut before the
             // engine value is chosen, or the chunk would say free and the engine map blocked. In
             // the engine map 1 stands for a free tile and 3 for a blocked one.
             EXPECT_EQ(c->collision[t00], 0);
             EXPECT_EQ(c->iso->ability[t00], 1);
             EXPECT_EQ(map_renderer_get_collision_at(0.5f, 0.5f), 0);
         }},
        {"collision 3 blocks", op(EDIT_OP_SET_COLLISION, 0, 0, 3),
         [&](const Chunk *c, const CacheSlot &) {
             EXPECT_EQ(c->collision[t00], 3);
             EXPECT_EQ(c->iso->ability[t00], 3);
             EXPECT_EQ(map_renderer_get_collision_at(0.5f, 0.5f), 1);
         }},
        {"overlay reaches the engine layer", op(EDIT_OP_SET_OVERLAY, 0, 0, 2),
         [&](const Chunk *c, const CacheSlot &) {
             EXPECT_EQ(c->overlay[t00], 2);
             EXPECT_EQ(c->iso->overlay[t00], 2);
         }},
        {"tile safe as a signed byte", op(EDIT_OP_SET_TILE_SAFE, 0, 0, 255),
         [&](const Chunk *c, const CacheSlot &) { EXPECT_EQ(c->tile_safe[t00], -1); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // SetUp and TearDown run by hand so that no case sees the changes of another. gtest also
        // calls both around the whole test, so each must cope with running twice in a row.
        SetUp();
        LogCapture log;
        ASSERT_EQ(deliver_ops({k.op}), 1);
        k.check(chunk(), cached());
        EXPECT_EQ(chunk()->revision, 2);
        EXPECT_TRUE(log.has("applied edit_ack: chunk (0,0) rev=2, 1 ops"));
        TearDown();
    }
}

TEST_F(EditAck, FlagOpsAreLoggedAndTheSlopeDefaultsItsThreshold) {
    LogCapture log;
    ASSERT_EQ(deliver_ack(
                  [](NETW_MSG *m) {
                      // The operation carries its type and the enabled flag only. The missing
                      // threshold becomes 2 and not the usual 0.
                      for (int v : {(int)EDIT_OP_SET_SLOPE, 1}) add_int_to_msg(m, v); /* threshold missing */
                  },
                  1),
              1);
    EXPECT_EQ(chunk()->slope_enabled, 1);
    EXPECT_EQ(chunk()->slope_threshold, 2);
    EXPECT_TRUE(log.has("edit_ack: SET_SLOPE enabled=1 threshold=2"));
    // A safe value of 5 is stored as 1. Tile (40, 1) would compute to index 72, which is inside
    // the array, so the loop below checks that no tile at all was changed from -1.
    ASSERT_EQ(deliver_ops({op(EDIT_OP_SET_SAFE, 0, 0, 5), op(EDIT_OP_SET_DARK_PLACE), op(EDIT_OP_SET_TILE_DARK, 40, 1, 1)}),
              1);
    EXPECT_EQ(chunk()->safe, 1);
    EXPECT_TRUE(log.has("edit_ack: SET_SAFE=1"));
    EXPECT_TRUE(log.has("edit_ack: SET_DARK_PLACE=0"));
    EXPECT_TRUE(log.has("edit_ack: SET_TILE_DARK (40,1)=1")) << "logged even outside the chunk";
    for (int t = 0; t < CHUNK_TILES; t++) ASSERT_EQ(chunk()->tile_dark[t], -1);
}

TEST_F(EditAck, ObjectsAreNamedAppendedWithinTheirLimitsAndRemovedById) {
    // A chunk away from the origin shows that generated names use world tiles: x is 2 * 32 + 1 =
    // 65, y is -1 * 32 + 29 = -3, and the last part is the list length before the append, 7.
    ASSERT_EQ(cache_chunk(fx::blank(2, -1).get()), 1);
    Chunk *c = map_renderer_get_chunk(2, -1);
    c->num_static_objects = 7;
    for (int i = 0; i < 7; i++) snprintf(c->static_objects[i].id, 64, "o%d", i);
    MapEditOp add = op(EDIT_OP_ADD_OBJECT, 1, 29);
    snprintf(add.object_id, sizeof(add.object_id), "crate");
    ASSERT_EQ(deliver_ops({add}, 2, -1), 1);
    ASSERT_EQ(c->num_static_objects, 8);
    EXPECT_STREQ(c->static_objects[7].id, "obj_65_-3_7");
    EXPECT_STREQ(c->static_objects[7].object_id, "crate");
    EXPECT_STREQ(c->static_objects[7].iso_dir, "");

    /* a full list drops the 385th after its fields were read: the next op still applies */
    c->num_static_objects = CHUNK_MAX_STATIC_OBJECTS;
    snprintf(add.id, sizeof(add.id), "extra");
    // The dropped object's fields must still be consumed, since operations follow one another
    // without separators. Otherwise the ground operation behind it would be read from the wrong
    // position.
    ASSERT_EQ(deliver_ops({add, op(EDIT_OP_SET_GROUND, 4, 4, 3)}, 2, -1), 1);
    EXPECT_EQ(c->num_static_objects, CHUNK_MAX_STATIC_OBJECTS);
    EXPECT_EQ(c->ground[4 * 32 + 4], 3);

    /* a remove takes the first with that id, the last moves into its place */
    c->num_static_objects = 8;
    // "o2" sits at index 2 and the list ends at index 7, so the appended crate moves into index 2.
    // The order of the list is therefore not stable across removals. An id that matches nothing is
    // passed over without failing the message.
    ASSERT_EQ(deliver_ops({by_id(EDIT_OP_REMOVE_OBJECT, "o2"), by_id(EDIT_OP_REMOVE_OBJECT, "nosuch")}, 2, -1), 1);
    ASSERT_EQ(c->num_static_objects, 7);
    EXPECT_STREQ(c->static_objects[2].id, "obj_65_-3_7");

    /* spawn points */
    MapEditOp spawn = by_id(EDIT_OP_ADD_SPAWN, "wolf_9");
    spawn.x = 3;
    spawn.facing = 6;
    snprintf(spawn.spawn_type, sizeof(spawn.spawn_type), "%.*s", (int)sizeof(spawn.spawn_type) - 1, "enemy-long-type");
    ASSERT_EQ(deliver_ops({spawn}, 2, -1), 1);
    ASSERT_EQ(c->num_spawn_points, 1);
    EXPECT_STREQ(c->spawn_points[0].type, "enemy-l") << "cut to its seven characters";
    EXPECT_EQ(c->spawn_points[0].facing, 6);
    ASSERT_EQ(deliver_ops({by_id(EDIT_OP_REMOVE_SPAWN, "wolf_9")}, 2, -1), 1);
    EXPECT_EQ(c->num_spawn_points, 0);
}

TEST_F(EditAck, AnAddedDoorBlocksItsTileAtOnceAndItsRemovalWhileClosedFreesIt) {
    MapEditOp chest = map_object(IOBJ_CHEST, 6, 6);
    chest.gold_min = 3;
    chest.gold_max = 9;
    MapEditOp mark = map_object(IOBJ_LANDMARK, 8, 8);
    snprintf(mark.display_name, sizeof(mark.display_name), "Old well");
    snprintf(mark.id, sizeof(mark.id), "well");
    // This shows the tile free beforehand, so the blocking seen below comes from the added door.
    ASSERT_EQ(map_renderer_get_collision_at(5.5f, 7.5f), 0);
    ASSERT_EQ(deliver_ops({map_object(IOBJ_DOOR, 5, 7), chest, mark}), 1);
    Chunk *c = chunk();
    ASSERT_EQ(c->num_map_objects, 3);
    const MapObject &door = c->map_objects[0];
    // The id was left empty and is built from the world tile and the list index, 5, 7 and 0. A
    // landmark that brings its own id keeps it, and it gets no sprite path.
    EXPECT_STREQ(door.id, "mobj_5_7_0");
    EXPECT_STREQ(door.iso_dir, "s");
    EXPECT_STREQ(door.sprite_path, "objects/dynamic/door/door");
    EXPECT_EQ(map_renderer_get_collision_at(5.5f, 7.5f), 1);
    EXPECT_EQ(c->iso->ability[7 * 32 + 5], 3);
    EXPECT_EQ(c->map_objects[1].gold_max, 9);
    EXPECT_STREQ(c->map_objects[1].sprite_path, "objects/dynamic/chest/chest");
    EXPECT_STREQ(c->map_objects[2].id, "well");
    EXPECT_STREQ(c->map_objects[2].display_name, "Old well");
    EXPECT_STREQ(c->map_objects[2].sprite_path, "");

    /* a door beyond the chunk's edge blocks nothing, not the tile its index would name */
    ASSERT_EQ(deliver_ops({map_object(IOBJ_DOOR, 40, 0)}), 1);
    EXPECT_EQ(c->collision[40], 0);
    ASSERT_EQ(deliver_ops({by_id(EDIT_OP_REMOVE_MAP_OBJECT, "mobj_40_0_3")}), 1);

    // Removal has to free the tile in the chunk and in the engine map, or the player would be
    // stopped by a door that is gone.
    ASSERT_EQ(deliver_ops({by_id(EDIT_OP_REMOVE_MAP_OBJECT, "mobj_5_7_0")}), 1);
    EXPECT_EQ(map_renderer_get_collision_at(5.5f, 7.5f), 0);
    EXPECT_EQ(c->iso->ability[7 * 32 + 5], 1);
    ASSERT_EQ(c->num_map_objects, 2);
    EXPECT_STREQ(c->map_objects[0].id, "well") << "the last moved into its place";
}

TEST_F(EditAck, EmittersTakeTheirLightsByTheCachesRuleAndGiveThemBack) {
    // Lights are compared with this starting count, so the test does not depend on which lights
    // already exist.
    const int before = fx::light_count();
    ASSERT_EQ(deliver_ops({emitter(EDIT_OP_ADD_EMITTER, 2, 3, "torch", 150, 0), emitter(EDIT_OP_ADD_EMITTER, 9, 9, "glow")}),
              1);
    Chunk *c = chunk();
    ASSERT_EQ(c->num_emitters, 2);
    EXPECT_DOUBLE_EQ(c->emitters[0].offset_z, 1.5);
    EXPECT_DOUBLE_EQ(c->emitters[0].scale, 1.0) << "scale 0 is taken as 1";
    EXPECT_EQ(c->emitters[0].active, 1);
    // Two added emitters give two calls, each naming only the new one. An add does not report the
    // chunk's whole list again.
    EXPECT_EQ(hook_log.calls, (std::vector<std::string>{"add torch", "add glow"}));
    /* the torch's light by its definition, above its tile; the additive glow defines none */
    ASSERT_EQ(fx::light_count(), before + 1);
    ASSERT_EQ(cached().num_lights, 1);
    int n = 0;
    // The slot stores indexes into the global light list. The light stands at the middle of tile
    // 2, x = 2.5, and its height is the tile's 4 plus the emitter's offset of 1.5, which gives
    // 5.5.
    const LightSource *l = &lighting_get_lights(&n)[cached().light_indices[0]];
    EXPECT_FLOAT_EQ(l->wx, 2.5f);
    EXPECT_FLOAT_EQ(l->wz, 4 + 1.5f);
    EXPECT_FLOAT_EQ(l->radius, 6.0f);
    EXPECT_FLOAT_EQ(l->intensity, 0.8f);

    hook_log.calls.clear();
    ASSERT_EQ(deliver_ops({emitter(EDIT_OP_REMOVE_EMITTER, 2, 3, "torch")}), 1);
    EXPECT_EQ(fx::light_count(), before) << "no light outlives its emitter";
    EXPECT_EQ(cached().num_lights, 0);
    ASSERT_EQ(c->num_emitters, 1);
    // Removal works differently from adding: the chunk's emitters are all withdrawn with one call,
    // and those that remain are then reported again.
    EXPECT_EQ(hook_log.calls, (std::vector<std::string>{"remove", "add glow"}));

    /* and what the slot holds still leaves with the chunk */
    ASSERT_EQ(deliver_ops({emitter(EDIT_OP_ADD_EMITTER, 1, 1, "torch")}), 1);
    EXPECT_EQ(fx::light_count(), before + 1);
    // The light came from an edit and not from the parse, so its release with the evicted chunk
    // proves that the edit recorded it in the slot.
    fx::deliver_deleted(fx::kMap, 0, 0);
    EXPECT_EQ(fx::light_count(), before);
}

TEST_F(EditAck, OnlyACachedChunkOfTheCurrentMapIsPatched) {
    LogCapture log;
    const MapEditOp g = op(EDIT_OP_SET_GROUND, 0, 0, 3);
    EXPECT_EQ(deliver_ack([&](NETW_MSG *m) { map_edit_write_op(m, &g); }, 1, 2, 4, 4), 0);
    EXPECT_EQ(log.count("edit_ack for uncached chunk (4,4) — ignoring"), 1u);
    // Chunk (0, 0) is cached here, so the coordinates alone would match and the map name has to
    // stop the edit.
    EXPECT_EQ(deliver_ack([&](NETW_MSG *m) { map_edit_write_op(m, &g); }, 1, 2, 0, 0, "othermap"), 0);
    EXPECT_EQ(chunk()->ground[0], 0) << "an edit of another map changes nothing here";
    EXPECT_EQ(chunk()->revision, 1);
    EXPECT_TRUE(log.has("MSG_MAP_EDIT_ACK: (0,0) of map 'othermap' dropped (current 'testmap')"));
    /* a header without its revision and count patches nothing (no chunk (0, 0) by default) */
    NETW_MSG *m = nullptr;
    // Built by hand without a type, as the apply function expects it once the dispatcher has read
    // the type. The coordinates name the cached chunk, so missing values read as 0 would have
    // changed its revision.
    create_msg(&m);
    add_strdup_to_msg(m, fx::kMap);
    for (int v : {0, 0}) add_int_to_msg(m, v);
    EXPECT_EQ(map_renderer_apply_edit_ack(m), 0);
    delete_msg(&m);
    EXPECT_TRUE(log.has("MSG_MAP_EDIT_ACK: header incomplete — ignoring"));
    EXPECT_EQ(chunk()->revision, 1);
}

TEST_F(EditAck, AnUnknownOpStopsTheReadingAndTheChunkIsFetchedWhole) {
    // The fixture has no connection, so the test makes its own to show that the chunk can be
    // requested after it was dropped.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NETWORK *netw = adopt_fd(fds[0]);
    ASSERT_NE(netw, nullptr);
    const MapEditOp first = op(EDIT_OP_SET_GROUND, 1, 0, 5), second = op(EDIT_OP_SET_GROUND, 2, 0, 6);
    LogCapture log;
    EXPECT_EQ(deliver_ack(
                  [&](NETW_MSG *m) {
                      map_edit_write_op(m, &first);
                      // The reader does not know how many fields an unknown operation has, so it
                      // cannot find where the next one begins. Reading on would take these
                      // integers for an operation. The first edit is already in by then, and a
                      // chunk patched halfway must not stay in the cache.
                      for (int v : {(int)EDIT_OP_ADD_TRAVEL, 2, 0, 9}) add_int_to_msg(m, v);
                      map_edit_write_op(m, &second);
                  },
                  3, 7),
              0);
    EXPECT_EQ(map_renderer_get_chunk(0, 0), nullptr) << "evicted, lights and emitters with it";
    EXPECT_TRUE(log.has("edit_ack: unknown op_type 14 in chunk (0,0) after 1 op(s) — dropping the chunk to fetch it whole"));
    EXPECT_FALSE(log.contains("applied edit_ack"));
    // Eviction leaves the chunk neither cached, queued nor pending, so nothing holds this request
    // back.
    EXPECT_EQ(map_renderer_request_chunk(netw, fx::kMap, 0, 0), 1) << "the next request fetches it";
    netw_close(&netw);
    close(fds[1]);
}

TEST_F(EditAck, ACountAboveThePayloadAppliesWhatIsThere) {
    const MapEditOp a = op(EDIT_OP_SET_GROUND, 1, 0, 5), b = op(EDIT_OP_SET_MUSIC, 2, 0, 6);
    // The value 9 is a marker: an operation made up from zeros would set the ground of tile (0, 0)
    // to 0 and wipe it out. The log must report the 2 operations that were read, not the 1000
    // announced.
    chunk()->ground[0] = 9;
    LogCapture log;
    ASSERT_EQ(deliver_ack(
                  [&](NETW_MSG *m) {
                      map_edit_write_op(m, &a);
                      map_edit_write_op(m, &b);
                  },
                  1000, 3),
              1);
    EXPECT_EQ(chunk()->ground[1], 5);
    EXPECT_EQ(chunk()->music[2], 6);
    EXPECT_EQ(chunk()->ground[0], 9) << "no op 0 made up at tile (0, 0)";
    EXPECT_EQ(chunk()->revision, 3);
    EXPECT_TRUE(log.has("applied edit_ack: chunk (0,0) rev=3, 2 ops"));
    /* a field the message lacks reads as 0, a segment's as 0, 0, -1, -1 */
    ASSERT_EQ(deliver_ack(
                  [](NETW_MSG *m) {
                      // The integers are the type, x 4, y 4, count 1, bottom 0 and top 2, and the
                      // message ends before the segment's two tile fields. Those become -1,
                      // because 0 would be a tile number.
                      for (int v : {(int)EDIT_OP_SET_SEGMENTS, 4, 4, 1, 0, 2}) add_int_to_msg(m, v);
                  },
                  1),
              1);
    const TileSegments &ts = chunk()->segments[4 * 32 + 4];
    ASSERT_EQ(ts.count, 1);
    EXPECT_EQ(ts.segs[0].top, 2);
    EXPECT_EQ(ts.segs[0].upper_tile, -1);
    EXPECT_EQ(ts.segs[0].lower_tile, -1);
}

TEST(MapEditOps, EveryOpWrittenReadsBackTheSame) {
    std::vector<MapEditOp> ops;
    // Type 14, EDIT_OP_ADD_TRAVEL, is left out since the writer refuses it, which is checked on
    // its own below. The fields are filled for all types alike, whether or not the type sends
    // them.
    for (int type : {0, 2, 3, 4, 5, 6, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}) {
        MapEditOp o = op(type, 3, 4, 5);
        o.threshold = 7;
        o.seg_count = 2;
        o.segs[0] = {0, 1, 2, 3};
        o.segs[1] = {4, 5, -1, 6};
        snprintf(o.id, sizeof(o.id), "id%d", type);
        snprintf(o.object_id, sizeof(o.object_id), "obj");
        snprintf(o.def_id, sizeof(o.def_id), "torch");
        o.offset_z = 11;
        o.scale = 12;
        o.aux = 13;
        ops.push_back(o);
    }
    // Map objects send different fields depending on their own type, so several of these types go
    // through the same round trip.
    for (int mo : {IOBJ_CHEST, IOBJ_LANDMARK, IOBJ_PORTAL}) {
        MapEditOp o = map_object(mo, 1, 2);
        o.gold_max = 8;
        snprintf(o.display_name, sizeof(o.display_name), "name");
        snprintf(o.id, sizeof(o.id), "mark");
        ops.push_back(o);
    }
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (const MapEditOp &o : ops) ASSERT_TRUE(map_edit_write_op(m, &o));
    // A refused operation must leave nothing behind in the message: a stray integer would show up
    // later as something other than the end.
    MapEditOp bad = op(EDIT_OP_ADD_TRAVEL);
    EXPECT_FALSE(map_edit_write_op(m, &bad));
    N_STR *wire = make_str_from_msg(m);
    delete_msg(&m);
    NETW_MSG *in = make_msg_from_str(wire);
    free_nstr(&wire);
    // The result cannot be compared with o directly, because fields that a type does not send are
    // lost. Instead r is written and read once more, and the two results must match.
    for (const MapEditOp &o : ops) {
        MapEditOp r;
        ASSERT_EQ(map_edit_read_op(in, &r), MAP_EDIT_READ_OK) << o.type;
        EXPECT_EQ(r.missing, 0) << o.type;
        MapEditOp again;
        NETW_MSG *one = nullptr;
        create_msg(&one);
        map_edit_write_op(one, &r);
        ASSERT_EQ(map_edit_read_op(one, &again), MAP_EDIT_READ_OK);
        // Both structs start uninitialised, so a comparison of all bytes holds only if the reader
        // fills the whole struct, including the fields its type does not carry.
        EXPECT_EQ(memcmp(&r, &again, sizeof(r)), 0) << o.type;
        delete_msg(&one);
        // These types send no position, so x reads back as 0 instead of the 3 that was set.
        EXPECT_EQ(r.x, o.type == 11 || o.type == 13 || o.type == 20 || o.type == 22 || o.type == 23 || o.type == 24 ? 0 : o.x)
            << o.type;
    }
    MapEditOp end;
    // After the last of the 24 operations the reader reports the end, which also proves that each
    // one consumed exactly the fields it was written with.
    EXPECT_EQ(map_edit_read_op(in, &end), MAP_EDIT_READ_END);
    delete_msg(&in);
}

} // namespace
