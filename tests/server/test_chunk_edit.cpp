// The stand-in's map edits over real connections: only a moderator's edit
// applies, every op is checked before any applies (a refusal changes
// nothing), and an applied edit reaches every session on the map as
// MSG_MAP_EDIT_ACK and the chunk the server serves from then on.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "game_bot.h"
#include "game_server.h"
#include "map_edit_wire.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "test_server_config.h"

namespace {

using namespace edit_test;

const char *const kMap = "world_valdor";

// Each test gets its own server on a fresh work folder. Bots enter through enter(), the tests send
// edits as raw wire text, then read the answer with result() and check the chunk through served(),
// so a check covers what a client would receive, not the server's memory.
class ChunkEdit : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig cfg = test_server_config(wd);
        // Rights go by account name and must be set before the server starts from cfg. A bot
        // entered as "mason" may edit; "walker" is an ordinary account.
        cfg.moderators = {"mason"};
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
    }
    // Runs before the fixture's members are destroyed, so the server has stopped by the time wd
    // goes.
    void TearDown() override { game_server_stop(&srv); }

    /* A new account in the world. */
    void enter(GameBot &bot, const std::string &name) {
        // A failed ASSERT here leaves only this helper, not the test that called it; the test runs
        // on with a bot that is not in the world.
        ASSERT_TRUE(bot_create_account(port, name, "pass-" + name));
        ASSERT_GE(bot_enter_world(bot, port, name, "pass-" + name, true), 0);
    }
    /* The chunk text the server sends now, parsed (the caller deletes it). */
    static cJSON *served(GameBot &bot, int cx, int cy) {
        bot.send(MSG_CHUNK_REQUEST, {cx, cy}, {kMap});
        BotMsg m = bot.wait_for(MSG_CHUNK_DATA);
        // The chunk text is the second string. A wait that ends without the message has too few
        // strings and gives nullptr, and so does text that does not parse.
        if (m.strs.size() < 2) return nullptr;
        return cJSON_Parse(m.strs[1].c_str());
    }
    // Reads a member itself, or with an index of 0 or more that element of an array member. Tiles
    // are stored row by row, 32 to a row, so tile (x, y) is element y * 32 + x. A missing key, a
    // short array or a null root all give -999, which no check expects.
    static int num(const cJSON *root, const char *key, int index = -1) {
        const cJSON *j = cJSON_GetObjectItemCaseSensitive(root, key);
        if (index >= 0) j = cJSON_GetArrayItem(j, index);
        return j ? j->valueint : -999;
    }
    /* The moderator's answer to one edit: its flag and key. */
    static std::pair<int, std::string> result(GameBot &bot) {
        // An answer that never came gives -1 and an empty key, so it matches neither an applied
        // edit nor a refused one.
        BotMsg ack = bot.wait_for(MSG_MOD_ACTION_ACK);
        return {ack.ints.empty() ? -1 : ack.ints[0], ack.strs.empty() ? "" : ack.strs[0]};
    }

    TempWorkdir wd;
    GameServer *srv = nullptr;
    int port = 0;
};

TEST_F(ChunkEdit, AModeratorsEditReachesEverySessionOnTheMapAndTheServedChunk) {
    GameBot mason, walker;
    enter(mason, "mason");
    enter(walker, "walker");
    const int t = 5 * 32 + 20; /* tile (20, 5) of chunk (0, 0), which holds no object of its own */
    // Four kinds of op in one edit, each on its own tile so that its effect can be read back
    // alone: the height at element 180, the collision at 181, the door at 4 * 32 + 19 = 147. The
    // emitter's 50 is served as an offset_z of 0.5.
    const std::vector<MapEditOp> ops = {tile_op(EDIT_OP_SET_HEIGHT, 20, 5, 3), tile_op(EDIT_OP_SET_COLLISION, 21, 5, 1),
                                        door(19, 4), add_emitter(23, 6, "torch", 50)};
    ASSERT_TRUE(mason.send_raw(map_edit_wire(kMap, 0, 0, ops)));
    EXPECT_EQ(result(mason), (std::pair<int, std::string>{1, "server.map_edit.applied"}));
    for (GameBot *b : {&mason, &walker}) {
        BotMsg ack = b->wait_for(MSG_MAP_EDIT_ACK);
        ASSERT_EQ(ack.type, MSG_MAP_EDIT_ACK);
        ASSERT_GE(ack.ints.size(), 4u);
        EXPECT_EQ(std::vector<int>(ack.ints.begin(), ack.ints.begin() + 4), (std::vector<int>{0, 0, 2, 4}))
            << "cx, cy, the new revision, the op count";
        EXPECT_EQ(ack.ints[4], EDIT_OP_SET_HEIGHT) << "the ops follow as sent";
        // 1 + 3 + 1 strings: the map id at 0, the door's at 1 to 3, the emitter's at 4.
        ASSERT_EQ(ack.strs.size(), 5u) << "the map id, the door's three strings, the emitter's";
        EXPECT_EQ(ack.strs[0], kMap);
        EXPECT_EQ(ack.strs[4], "torch");
    }
    // The walker asks, not the editor, so the change is seen to be the server's and not one
    // session's.
    cJSON *chunk = served(walker, 0, 0);
    ASSERT_NE(chunk, nullptr);
    // The revision counts edits, not ops: four ops took it from 1 to 2, and the two ops below take
    // it to 3.
    EXPECT_EQ(num(chunk, "revision"), 2);
    EXPECT_EQ(num(chunk, "collision", 5 * 32 + 21), 1);
    EXPECT_EQ(num(chunk, "collision", 4 * 32 + 19), 1) << "the closed door blocks its tile";
    const cJSON *segs = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(chunk, "segments"), t);
    // Element 180 is the tile's list of segments; the second number of its first segment is the
    // height that was set.
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetArrayItem(segs, 0), 1)->valueint, 3);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(chunk, "map_objects")), 1);
    const cJSON *em = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(chunk, "emitters"), 0);
    ASSERT_NE(em, nullptr);
    EXPECT_DOUBLE_EQ(cJSON_GetObjectItemCaseSensitive(em, "offset_z")->valuedouble, 0.5);
    cJSON_Delete(chunk);

    /* a second edit counts on: an add then a remove within one edit */
    MapEditOp gone{};
    gone.type = EDIT_OP_REMOVE_MAP_OBJECT;
    // The id the server gave the first edit's door, which carries its tile (19, 4). The remove
    // finds it only if the server builds ids this way.
    snprintf(gone.id, sizeof(gone.id), "mobj_19_4_0");
    ASSERT_TRUE(mason.send_raw(map_edit_wire(kMap, 0, 0, {door(2, 2), gone})));
    EXPECT_EQ(result(mason).first, 1);
    chunk = served(walker, 0, 0);
    EXPECT_EQ(num(chunk, "revision"), 3);
    EXPECT_EQ(num(chunk, "collision", 4 * 32 + 19), 0) << "the first door is gone";
    EXPECT_EQ(num(chunk, "collision", 2 * 32 + 2), 1);
    cJSON_Delete(chunk);
}

TEST_F(ChunkEdit, AnOrdinaryAccountsEditIsRefusedAndChangesNothing) {
    GameBot walker;
    enter(walker, "walker");
    // The same kind of op that a moderator has applied in the test above, so the refusal comes
    // from the account and not from the op.
    ASSERT_TRUE(walker.send_raw(map_edit_wire(kMap, 1, 1, {tile_op(EDIT_OP_SET_COLLISION, 3, 3, 1)})));
    BotMsg ack = walker.wait_for(MSG_MOD_ACTION_ACK);
    EXPECT_EQ(ack.ints, std::vector<int>{0});
    EXPECT_EQ(ack.strs, std::vector<std::string>{"server.mod.not_allowed"});
    cJSON *chunk = served(walker, 1, 1);
    EXPECT_EQ(num(chunk, "revision"), 1);
    EXPECT_EQ(num(chunk, "collision", 3 * 32 + 3), 0);
    cJSON_Delete(chunk);
    // A type of -1 means that nothing came within the short wait.
    EXPECT_EQ(walker.wait_for(MSG_MAP_EDIT_ACK, 200).type, -1);
}

TEST_F(ChunkEdit, EveryOpIsCheckedBeforeAnyApplies) {
    GameBot mason;
    enter(mason, "mason");
    // The braces zero every field the caller does not set, and snprintf cuts an id that is too
    // long and still ends it.
    auto with_id = [](int type, const char *id) {
        MapEditOp o{};
        o.type = type;
        snprintf(o.id, sizeof(o.id), "%s", id);
        return o;
    };
    MapEditOp spawn = with_id(EDIT_OP_ADD_SPAWN, "s1");
    snprintf(spawn.spawn_type, sizeof(spawn.spawn_type), "enemy");
    snprintf(spawn.entity_id, sizeof(spawn.entity_id), "dragon");
    MapEditOp taken = with_id(EDIT_OP_ADD_SPAWN, "guard_1");
    snprintf(taken.spawn_type, sizeof(taken.spawn_type), "npc");
    snprintf(taken.entity_id, sizeof(taken.entity_id), "guard");
    MapEditOp segs = tile_op(EDIT_OP_SET_SEGMENTS, 1, 1, 0);
    segs.seg_count = 2;
    // Spans 0 to 2 and 1 to 3 share 1 to 2, which makes the pair invalid although each span is in
    // order.
    segs.segs[0] = {0, 2, -1, -1};
    segs.segs[1] = {1, 3, -1, -1};
    MapEditOp object = tile_op(EDIT_OP_ADD_OBJECT, 1, 1, 0);
    snprintf(object.object_id, sizeof(object.object_id), "statue");
    // Sets element 0 of the ground to 2. It stands before the bad op in the mixed cases, so a
    // server that applied ops while checking them would leave that 2 behind for the last checks to
    // find.
    const MapEditOp good = tile_op(EDIT_OP_SET_GROUND, 0, 0, 2);
    /* a chest whose gold span leaves the int range when one is added */
    MapEditOp rich = tile_op(EDIT_OP_ADD_MAP_OBJECT, 2, 2, 0);
    rich.mo_type = IOBJ_CHEST;
    // Only an edit is refused for this: RichChestServer puts the same maximum in a chunk file, and
    // its chest opens.
    rich.gold_max = 2147483647;
    // Several cases sit just past a limit: tile 32 where 31 is the last, collision 256 where a
    // byte ends at 255. The last argument of map_edit_wire states a count other than the ops sent.
    // With 5000 and a single op the key is too_many_ops, not bad_op, so the count is judged before
    // the absent ops are missed.
    struct Case {
        const char *name;
        std::string wire;
        const char *key;
    } cases[] = {
        {"a tile outside the chunk", map_edit_wire(kMap, 1, 1, {good, tile_op(EDIT_OP_SET_GROUND, 32, 0, 1)}),
         "server.map_edit.bad_op"},
        {"a ground the map does not have", map_edit_wire(kMap, 1, 1, {good, tile_op(EDIT_OP_SET_GROUND, 1, 1, 5)}),
         "server.map_edit.bad_op"},
        {"a height above the map's", map_edit_wire(kMap, 1, 1, {good, tile_op(EDIT_OP_SET_HEIGHT, 1, 1, 5)}),
         "server.map_edit.bad_op"},
        {"a collision above a byte", map_edit_wire(kMap, 1, 1, {good, tile_op(EDIT_OP_SET_COLLISION, 1, 1, 256)}),
         "server.map_edit.bad_op"},
        {"overlapping segments", map_edit_wire(kMap, 1, 1, {good, segs}), "server.map_edit.bad_op"},
        {"an unknown music track", map_edit_wire(kMap, 1, 1, {good, tile_op(EDIT_OP_SET_MUSIC, 1, 1, 9)}),
         "server.map_edit.bad_op"},
        {"an object without a definition", map_edit_wire(kMap, 1, 1, {good, object}), "server.map_edit.bad_op"},
        {"an emitter without a definition", map_edit_wire(kMap, 1, 1, {good, add_emitter(1, 1, "nosuch")}),
         "server.map_edit.bad_op"},
        {"a spawn of an unknown NPC", map_edit_wire(kMap, 1, 1, {good, spawn}), "server.map_edit.bad_op"},
        {"a remove of an absent id", map_edit_wire(kMap, 1, 1, {good, with_id(EDIT_OP_REMOVE_OBJECT, "x")}),
         "server.map_edit.bad_op"},
        {"a spawn id the chunk has", map_edit_wire(kMap, 1, 1, {good, taken}), "server.map_edit.bad_op"},
        {"a count above the ops sent", map_edit_wire(kMap, 1, 1, {good}, 2), "server.map_edit.bad_op"},
        {"more ops than an edit holds", map_edit_wire(kMap, 1, 1, {good}, 5000), "server.map_edit.too_many_ops"},
        {"an unknown map", map_edit_wire("atlantis", 1, 1, {good}), "server.map_edit.unknown_map"},
        {"a chunk outside the grid", map_edit_wire(kMap, 3, 1, {good}), "server.map_edit.no_chunk"},
        {"a chest's gold above a purse", map_edit_wire(kMap, 1, 1, {good, rich}), "server.map_edit.bad_op"},
    };
    // All cases share one connection, and each answer is read before the next edit goes out, so a
    // refusal must also leave the session usable.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mason.send_raw(c.wire));
        EXPECT_EQ(result(mason), (std::pair<int, std::string>{0, c.key}));
    }
    /* travel points are not served: op 14 is refused like any unknown one */
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int v : {(int)MSG_MAP_EDIT, 1, 1, 1, 1, (int)EDIT_OP_ADD_TRAVEL, 0, 0}) add_int_to_msg(m, v);
    // The message gets its own copy of the map id, so delete_msg does not touch the constant.
    add_strdup_to_msg(m, kMap);
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    // The length is passed along so that a zero byte in the wire text would not cut it short. The
    // string is a copy, and w can be freed afterwards.
    ASSERT_TRUE(mason.send_raw(std::string(w->data, w->written)));
    free_nstr(&w);
    EXPECT_EQ(result(mason), (std::pair<int, std::string>{0, "server.map_edit.bad_op"}));

    // Read only after every refusal, so one look at chunk (1, 1) covers all the edits aimed at it.
    cJSON *chunk = served(mason, 1, 1);
    EXPECT_EQ(num(chunk, "revision"), 1) << "no refused edit changed the chunk";
    EXPECT_EQ(num(chunk, "ground", 0), 0) << "not even its good first op";
    cJSON_Delete(chunk);
    EXPECT_EQ(mason.wait_for(MSG_MAP_EDIT_ACK, 200).type, -1);
}

} // namespace
