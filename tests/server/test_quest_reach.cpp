// The compass's targets and reach-location stages on the running stand-in,
// with a bot on the test's clock: world entry brings an empty 315, taking
// the scout's quest brings one target, a quest without a place adds none,
// the walk down the west road completes the stage on the first tile within
// its radius (135, then a 315 without it), and the turn-in drops it; the
// quest's progress stands across a login.
#include <regex>

#include "fight_fixture.h"
#include "log_capture.h"

namespace {

class QuestReachTest : public FightTest {};

/* The scout's place on the west road and its radius, as the sample world has them. */
const int kLookX = 37, kLookY = 47, kLookRadius = 3;

/* The last 315 at index from or later; type -1 when none came. */
BotMsg last_targets(const Player &p, size_t from) {
    const std::vector<BotMsg> t = p.of(MSG_QUEST_TARGET_SYNC, from);
    return t.empty() ? BotMsg{} : t.back();
}

TEST_F(QuestReachTest, TheScoutsPlaceIsATargetUntilTheWalkReachesIt) {
    start();
    Player a;
    enter(a, "ranger");
    /* world entry: the empty log and no target */
    BotMsg t = last_targets(a, 0);
    ASSERT_EQ(t.type, MSG_QUEST_TARGET_SYNC);
    EXPECT_EQ(t.ints, std::vector<int>{0});

    const int scout = a.npc("scout"), elder = a.npc("elder");
    ASSERT_GE(scout, 0);
    ASSERT_GE(elder, 0);
    size_t from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {scout});
    EXPECT_EQ(pump_for(a, MSG_QUEST_OFFER, from).strs, std::vector<std::string>{"west_road"});
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"west_road"});
    tick();
    barrier(a);
    t = last_targets(a, from);
    EXPECT_EQ(t.ints, (std::vector<int>{1, kLookX, kLookY, kLookRadius, 0}));
    EXPECT_EQ(t.strs, (std::vector<std::string>{"west_road", "look", "world_valdor"}));

    /* the elder's quest names no place: still one target, first in the palette */
    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {elder});
    pump_for(a, MSG_QUEST_OFFER, from);
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    tick();
    barrier(a);
    EXPECT_EQ(last_targets(a, from).ints, (std::vector<int>{1, kLookX, kLookY, kLookRadius, 0}));

    /* the walk west: the stage completes on the first tile within the radius */
    LogCapture log(6);
    from = a.seen.size();
    send(a, MSG_MOVE_TO, {kLookX - 2, kLookY});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_QUEST_COMPLETE_NOTIFY, from).empty(); }, 400))
        << "the walk never completed the stage";
    barrier(a);
    const std::regex at(R"(quest 'west_road' reached its place at \((\d+), (\d+)\) on world_valdor)");
    std::smatch m;
    const std::string text = log.text();
    ASSERT_TRUE(std::regex_search(text, m, at)) << text;
    const int dx = std::stoi(m[1]) - kLookX, dy = std::stoi(m[2]) - kLookY;
    EXPECT_LE(dx * dx + dy * dy, kLookRadius * kLookRadius) << m[0];
    EXPECT_GE(dx, kLookRadius - 1) << "completed on entering the radius, not further on: " << m[0];
    EXPECT_EQ(a.of(MSG_QUEST_COMPLETE_NOTIFY, from).size(), 1u);
    EXPECT_EQ(a.of(MSG_QUEST_COMPLETE_NOTIFY, from)[0].strs, std::vector<std::string>{"west_road"});
    EXPECT_TRUE(a.of(MSG_QUEST_UPDATE, from).empty());
    EXPECT_EQ(last_targets(a, from).ints, std::vector<int>{0}) << "a complete quest has no target";

    /* complete is kept across a login, with no target coming back */
    logout(a);
    relogin(a);
    EXPECT_EQ(last_targets(a, 0).ints, std::vector<int>{0});
    const std::vector<BotMsg> logs = a.of(MSG_QUEST_LOG_SYNC);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().strs, (std::vector<std::string>{"west_road", "look", "greet_villager", "greet"}));
    EXPECT_EQ(logs.back().ints, (std::vector<int>{2, 2, 1, 1, 0, 0}));

    /* handed in at the scout: the log and the targets lose it */
    from = a.seen.size();
    send(a, MSG_MOVE_TO, {49, 47});
    ASSERT_TRUE(pump(a, [&] { return a.where(a.eid).anim == 0 && std::floor(a.where(a.eid).x) == 49; }, 600));
    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {a.npc("scout")});
    EXPECT_EQ(pump_for(a, MSG_QUEST_TURNIN_ACK, from).strs, std::vector<std::string>{"west_road"});
    barrier(a);
    EXPECT_EQ(last_targets(a, from).ints, std::vector<int>{0});
    EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, from).back().strs, (std::vector<std::string>{"greet_villager", "greet", "west_road"}));
}

} // namespace
