/* Skills on the stand-in: the drillmaster's Power Strike, learned from him,
 * used from the hotbar on a wolf in reach: its damage from the definition,
 * its stamina, 227 and its cooldown (228); used again too soon it is
 * refused as "cooldown", and once the cooldown ran it lands again. A skill
 * not learned, a passive one and a target beyond reach are refused with
 * their reasons and change nothing. A passive skill bought from the
 * armsmaster raises the pools the server fights with exactly as far as a
 * client reckons them from the stats and skill list it is sent. */
#include "fight_fixture.h"
#include "log_capture.h"
#include "skill_def.h"

namespace {

class SkillTest : public FightTest {
  protected:
    /* The 227s p got at index from or later. */
    static std::vector<BotMsg> results(const Player &p, size_t from) { return p.of(MSG_SKILL_RESULT, from); }
    /* Uses skill on target and returns what came back (227 last of them). */
    BotMsg use(Player &p, const std::string &skill, int target) {
        const size_t from = p.seen.size();
        send(p, MSG_USE_SKILL, {target}, {skill}, {0.0, 0.0});
        tick();
        barrier(p);
        const std::vector<BotMsg> r = results(p, from);
        return r.empty() ? BotMsg{} : r.back();
    }
};

TEST_F(SkillTest, TheDrillmastersStrikeHitsPaysAndCoolsDown) {
    start([](const fs::path &r) {
        trim_pack(r, 1, true);
        wolf_stat(r, "aggro_range", 0);
    });
    Player a;
    enter(a, "striker");
    const int drill = a.npc("drillmaster"), wolf = a.npc("wolf");
    ASSERT_GE(drill, 2048);
    ASSERT_GE(wolf, 2048);

    /* not learned yet */
    BotMsg r = use(a, "power_strike", wolf);
    EXPECT_EQ(r.ints, (std::vector<int>{a.eid, wolf, 0}));
    EXPECT_EQ(r.strs, (std::vector<std::string>{"power_strike", "not_learned"}));

    /* learned from the drillmaster */
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {drill});
    ASSERT_EQ(pump_for(a, MSG_SKILL_LEARN_OFFER, from, 600).strs.at(0), "power_strike");
    from = a.seen.size();
    send(a, MSG_SKILL_LEARN_REQUEST, {-1}, {"power_strike"});
    ASSERT_EQ(pump_for(a, MSG_SKILL_LEARNED, from).ints, std::vector<int>{1});

    /* a passive skill is always on, nothing to use; the wolf is far away */
    r = use(a, "stealth", wolf);
    EXPECT_EQ(r.strs.at(1), "not_learned");
    r = use(a, "power_strike", wolf);
    EXPECT_EQ(r.strs.at(1), "no_target") << "the wolf stands beyond the strike's reach";

    /* beside the wolf */
    from = a.seen.size();
    send(a, MSG_MOVE_TO_ATTACK, {wolf, 0});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_ATTACK_RESULT, from, a.eid).empty(); }, 600)) << "never reached the wolf";
    seconds(2.0); /* the swing's pace and any cooldown behind */
    const int hp_before = a.of(MSG_ATTACK_RESULT, from, a.eid).back().ints.at(4);

    const SkillDef *sk = skill_def_get("power_strike");
    ASSERT_NE(sk, nullptr);
    from = a.seen.size();
    r = use(a, "power_strike", wolf);
    EXPECT_EQ(r.ints, (std::vector<int>{a.eid, wolf, 1}));
    EXPECT_EQ(r.strs, (std::vector<std::string>{"power_strike", ""}));
    const std::vector<BotMsg> hits = a.of(MSG_ATTACK_RESULT, from, a.eid);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].ints.at(3), (int)sk->effect_value) << "the definition's damage";
    EXPECT_EQ(hits[0].ints.at(4), hp_before - (int)sk->effect_value);
    const std::vector<BotMsg> cd = a.of(MSG_SKILL_COOLDOWN, from);
    ASSERT_EQ(cd.size(), 1u);
    EXPECT_EQ(cd[0].ints, std::vector<int>{sk->cooldown_ms});
    EXPECT_EQ(cd[0].strs, std::vector<std::string>{"power_strike"});

    /* too soon, then after the cooldown */
    r = use(a, "power_strike", wolf);
    EXPECT_EQ(r.strs.at(1), "cooldown");
    seconds(sk->cooldown_ms / 1000.0 + 0.2);
    r = use(a, "power_strike", wolf);
    EXPECT_EQ(r.ints.at(2), 1) << (r.strs.size() > 1 ? r.strs[1] : "");
}

/* Iron Skin (+1 CON) bought at level 3: the hit points the server derives
 * (its 114 to the buyer) are those the buyer's 179 and 231 give by the
 * shared rule, one CON above what the spent and rolled stats alone give. */
TEST_F(SkillTest, IronSkinRaisesThePoolsBothSidesReckon) {
    start([](const fs::path &r) { move_spawn(r, 44, 45); }); /* beside the armsmaster */
    Player a;
    enter(a, "hardy");
    logout(a);
    edit_character(data_dir(), a.name, [](cJSON *ch) { set_number(ch, "level", 3); });
    relogin(a);
    const int master = a.npc("armsmaster");
    ASSERT_GE(master, 2048);
    const CombatStats before = stats_of(a);

    size_t from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {master});
    ASSERT_EQ(pump_for(a, MSG_SKILL_SHOP_OPEN, from).strs.at(3), "iron_skin");
    from = a.seen.size();
    send(a, MSG_SKILL_SHOP_BUY, {master, 1});
    ASSERT_EQ(pump_for(a, MSG_SKILL_SHOP_BUY_ACK, from).ints, std::vector<int>{1});
    barrier(a);
    ASSERT_FALSE(a.of(MSG_PLAYER_STATS_SYNC, from).empty()) << "the stats follow the skill list";
    const std::vector<BotMsg> pools = a.of(MSG_ENTITY_COMBAT_STATE, from, a.eid);
    ASSERT_FALSE(pools.empty());

    const CombatStats now = stats_of(a);
    EXPECT_EQ(now.base.con, before.base.con + 1);
    EXPECT_EQ(now.hp_max, combat_calc_hp_max(before.base.con + 1));
    EXPECT_EQ(pools.back().ints.at(2), now.hp_max) << "the server's hit points, as the client reckons them";
    EXPECT_EQ(pools.back().ints.at(7), now.stamina_max);
}

} // namespace
