// The door in the sample world's wall, used by a bot on the stand-in with the
// test's clock: within reach it opens for everyone on the map (208), walks
// and paths go through it while it is open and round the wall while it is
// shut, the chunk served from then on tells its state, and it will not shut
// on someone standing in it; from afar, or on a chest, the answer is a key.
#include "fight_fixture.h"

namespace {

class DoorTest : public FightTest {};

const int kDoorX = 56, kDoorY = 47;

bool through_door(const BotMsg &path) {
    for (const auto &w : waypoints(path))
        if (w == std::make_pair(kDoorX, kDoorY)) return true;
    return false;
}

TEST_F(DoorTest, OpensForWalksAndPathsShutsAgainAndNotOnSomeoneInIt) {
    start([](const fs::path &r) { move_spawn(r, 54, 47); }); /* two tiles west of the door, on the road */
    Player a, b;
    enter(a, "porter");
    enter(b, "passer");
    auto said = [&](size_t from) {
        const std::vector<BotMsg> m = a.of(MSG_INTERACT_RESULT, from);
        return m.empty() ? std::string() : m.back().strs.at(0);
    };
    /* the chest nine tiles off: too far to use */
    size_t from = a.seen.size();
    send(a, MSG_INTERACT_OBJECT, {1, 1, 13, 18});
    tick();
    barrier(a);
    EXPECT_EQ(said(from), "server.object.too_far");

    /* shut, the door is a wall: the walk east goes round */
    from = a.seen.size();
    send(a, MSG_MOVE_TO, {58, 47});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_NPC_PATH, from, a.eid).empty(); }, 20));
    EXPECT_FALSE(through_door(a.of(MSG_NPC_PATH, from, a.eid).front()));
    send(a, MSG_MOVE_TO, {54, 47}); /* back */
    ASSERT_TRUE(pump(a, [&] { return a.where(a.eid).anim == 0 && std::floor(a.where(a.eid).x) == 54; }, 100));

    /* opened within reach: every player on the map hears it */
    from = a.seen.size();
    const size_t b_from = b.seen.size();
    send(a, MSG_INTERACT_OBJECT, {1, 1, 24, 15});
    tick();
    barrier(a);
    barrier(b);
    const std::vector<int> opened = {1, 1, 24, 15, 0, 1};
    ASSERT_EQ(a.of(MSG_IOBJ_STATE, from).size(), 1u);
    EXPECT_EQ(a.of(MSG_IOBJ_STATE, from)[0].ints, opened);
    ASSERT_EQ(b.of(MSG_IOBJ_STATE, b_from).size(), 1u);
    EXPECT_EQ(b.of(MSG_IOBJ_STATE, b_from)[0].ints, opened);
    /* and the chunk a client asks for now tells it */
    send(a, MSG_CHUNK_REQUEST, {1, 1}, {"world_valdor"});
    const BotMsg chunk = pump_for(a, MSG_CHUNK_DATA, from);
    ASSERT_EQ(chunk.strs.size(), 2u);
    cJSON *c = cJSON_Parse(chunk.strs[1].c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(c, "collision"), 15 * 32 + 24)->valueint, 0);
    bool door_open = false;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItemCaseSensitive(c, "map_objects"))
        if (cJSON_GetObjectItemCaseSensitive(o, "type")->valueint == 0)
            door_open = cJSON_GetObjectItemCaseSensitive(o, "is_open")->valueint == 1;
    EXPECT_TRUE(door_open);
    cJSON_Delete(c);

    /* open, the walk east goes through it */
    from = a.seen.size();
    send(a, MSG_MOVE_TO, {58, 47});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_NPC_PATH, from, a.eid).empty(); }, 20));
    EXPECT_TRUE(through_door(a.of(MSG_NPC_PATH, from, a.eid).front()));
    ASSERT_TRUE(pump(a, [&] { return a.where(a.eid).anim == 0 && std::floor(a.where(a.eid).x) == 58; }, 100));

    /* standing in the doorway it will not shut */
    send(a, MSG_MOVE_TO, {kDoorX, kDoorY});
    ASSERT_TRUE(pump(a, [&] { return a.where(a.eid).anim == 0 && std::floor(a.where(a.eid).x) == kDoorX; }, 100));
    from = a.seen.size();
    send(a, MSG_INTERACT_OBJECT, {1, 1, 24, 15});
    tick();
    barrier(a);
    EXPECT_EQ(said(from), "server.object.door_blocked");
    EXPECT_TRUE(a.of(MSG_IOBJ_STATE, from).empty());

    /* from the east side it shuts, and the way back goes round again */
    send(a, MSG_MOVE_TO, {58, 47});
    ASSERT_TRUE(pump(a, [&] { return a.where(a.eid).anim == 0 && std::floor(a.where(a.eid).x) == 58; }, 100));
    from = a.seen.size();
    send(a, MSG_INTERACT_OBJECT, {1, 1, 24, 15});
    tick();
    barrier(a);
    ASSERT_EQ(a.of(MSG_IOBJ_STATE, from).size(), 1u);
    EXPECT_EQ(a.of(MSG_IOBJ_STATE, from)[0].ints, (std::vector<int>{1, 1, 24, 15, 0, 0}));
    from = a.seen.size();
    send(a, MSG_MOVE_TO, {54, 47});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_NPC_PATH, from, a.eid).empty(); }, 20));
    EXPECT_FALSE(through_door(a.of(MSG_NPC_PATH, from, a.eid).front()));
}

TEST_F(DoorTest, AUseFromAfarWalksBesideTheDoorFirst) {
    start([](const fs::path &r) { move_spawn(r, 50, 47); }); /* six tiles west of the door */
    Player a;
    enter(a, "walker");
    const size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_OBJECT, {1, 1, 24, 15});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_IOBJ_STATE, from).empty(); }, 200));
    EXPECT_EQ(a.of(MSG_IOBJ_STATE, from)[0].ints, (std::vector<int>{1, 1, 24, 15, 0, 1}));
    const Pos at = a.where(a.eid);
    EXPECT_LE(std::hypot(at.x - (kDoorX + 0.5f), at.y - (kDoorY + 0.5f)), 2.5f) << "it walked into reach first";
}

} // namespace
