// A moderator's own toggles against a wolf, bot against the stand-in with the
// test's clock and every hit landing: invincible, its bites land for nothing
// and its pools stay whole until the toggle is off; invisible to enemies, the
// wolf neither spots nor keeps chasing it, and spots it again once it is off;
// invisible to players, another moderator coming in sees it with its flags.
#include "fight_fixture.h"

namespace {

/* The fight fixture with "moddy" a moderator, one wolf on its spawn tile and
 * the map's spawn ten tiles west of it (beyond its aggro range). */
class ModSelfTest : public FightTest {
  protected:
    void SetUp() override {
        moderators = {"moddy", "second"};
        start([](const fs::path &r) {
            trim_pack(r, 1, true);
            move_spawn(r, 62, 38);
        });
        enter(mod, "moddy");
        wolf = mod.npc("wolf");
        ASSERT_GE(wolf, 0);
    }
    /* 313 kind on/off, acknowledged. */
    void toggle(int kind, int on) {
        const size_t from = mod.seen.size();
        send(mod, MSG_MOD_SELF_TOGGLE, {kind, on}, {}, {0.0});
        const BotMsg ack = pump_for(mod, MSG_MOD_ACTION_ACK, from);
        ASSERT_FALSE(ack.ints.empty());
        ASSERT_EQ(ack.ints[0], 1) << "toggle " << kind;
    }
    /* The wolf's bites on the moderator at index from or later. */
    std::vector<BotMsg> bites(size_t from = 0) const {
        std::vector<BotMsg> out;
        for (const BotMsg &m : mod.of(MSG_ATTACK_RESULT, from, wolf))
            if (m.ints.size() == 6 && m.ints[1] == mod.eid) out.push_back(m);
        return out;
    }

    Player mod;
    int wolf = -1;
};

TEST_F(ModSelfTest, InvincibleTakesNoDamageUntilOff) {
    toggle(0, 1);
    send(mod, MSG_MOVE_TO, {67, 38}); /* five tiles from the wolf: it comes */
    ASSERT_TRUE(pump(mod, [&] { return bites().size() >= 3; }, 400));
    barrier(mod);
    const std::vector<BotMsg> pools = mod.of(MSG_ENTITY_COMBAT_STATE, 0, mod.eid);
    ASSERT_FALSE(pools.empty());
    const int full = pools.back().ints[2]; /* hp, hp_max, ... */
    for (const BotMsg &b : bites()) {
        EXPECT_EQ(b.ints[2], 1) << "the bite lands";
        EXPECT_EQ(b.ints[3], 0) << "for nothing";
        EXPECT_EQ(b.ints[4], full);
        EXPECT_EQ(b.ints[5], 0);
    }
    for (const BotMsg &p : pools) EXPECT_EQ(p.ints[1], full) << "the moderator's hp never moved";

    toggle(0, 0);
    const size_t from = mod.seen.size();
    ASSERT_TRUE(pump(mod, [&] { return !bites(from).empty(); }, 400));
    const BotMsg hurt = bites(from).front();
    EXPECT_GT(hurt.ints[3], 0);
    EXPECT_LT(hurt.ints[4], full);
}

TEST_F(ModSelfTest, InvisibleToEnemiesIsNeitherSpottedNorChased) {
    toggle(1, 1);
    send(mod, MSG_MOVE_TO, {67, 38});
    seconds(4.0);
    barrier(mod);
    EXPECT_TRUE(mod.of(MSG_NPC_PATH, 0, wolf).empty()) << "the wolf came for an unseen moderator";
    EXPECT_TRUE(bites().empty());

    toggle(1, 0);
    size_t from = mod.seen.size();
    ASSERT_TRUE(pump(mod, [&] { return !bites(from).empty(); }, 400)) << "the wolf never came once it could see";

    /* turned unseen mid-fight: the wolf walks home and bites no more */
    toggle(1, 1);
    from = mod.seen.size();
    seconds(5.0);
    barrier(mod);
    EXPECT_LE(bites(from).size(), 1u) << "a bite already in its swing at most";
    const Pos w = mod.where(wolf);
    const Pos me = mod.where(mod.eid);
    EXPECT_GT(std::hypot(w.x - me.x, w.y - me.y), 2.0f) << "the wolf stayed beside the moderator";
}

TEST_F(ModSelfTest, AModeratorComingInSeesAnInvisibleOneWithItsFlags) {
    toggle(2, 1);
    Player plain, second;
    enter(plain, "plain");
    enter(second, "second");
    barrier(plain);
    barrier(second);
    EXPECT_TRUE(plain.of(MSG_ENTITY_SPAWN, 0, mod.eid).empty()) << "a player without rights saw it";
    size_t at = 0;
    for (; at < second.seen.size(); at++)
        if (second.seen[at].type == MSG_ENTITY_SPAWN && !second.seen[at].ints.empty() &&
            second.seen[at].ints[0] == mod.eid)
            break;
    ASSERT_LT(at + 1, second.seen.size()) << "the other moderator never saw it";
    EXPECT_EQ(second.seen[at + 1].type, MSG_ADMIN_FLAGS) << "its flags follow its spawn";
    EXPECT_EQ(second.seen[at + 1].ints, (std::vector<int>{mod.eid, 1}));
}

} // namespace
