/* Derived stats, the experience curve, tunables and the damage type names. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "books.h"
#include "combat_stats.h"
#include "damage_type.h"
#include "skill_def.h"
#include "stat_requirements.h"
#include "status_effect.h"

namespace {

/* Restores the process-wide tunables after each case. */
class CombatStatsTest : public ::testing::Test {
  protected:
    // The setters write straight into the global, so without this a case that sets base stamina to
    // 50 would shift the maxima that later cases expect.
    void TearDown() override { g_stat_tunables = saved_; }
    // Copied while the fixture is constructed, before the case body runs. Googletest builds a
    // fresh fixture for each case, so this holds the values that case started with.
    StatTunables saved_ = g_stat_tunables;
};

TEST_F(CombatStatsTest, Formulas) {
    // The results are computed while the array is filled, all under the starting tunables. A
    // modifier is (stat - 10) / 2 in C integer division, which cuts toward zero: 9 gives 0 and 7
    // gives -1. So hp_max loses 1 from con 10 to 9, but 5 from con 9 to 8, where the modifier
    // drops too.
    struct Case {
        const char *what;
        int got, want;
    } cases[] = {
        {"hp_max con 10", combat_calc_hp_max(10), 60},
        {"hp_max con 9 (-1 / 2 is 0)", combat_calc_hp_max(9), 59},
        {"hp_max con 8", combat_calc_hp_max(8), 54},
        {"hp_max con 0 (floor)", combat_calc_hp_max(0), 30},
        {"mana_max intel 10", combat_calc_mana_max(10), 40},
        {"mana_max intel 3", combat_calc_mana_max(3), 21},
        {"mana_max intel 1 (floor)", combat_calc_mana_max(1), 20},
        {"stamina_max con -20 (floor)", combat_calc_stamina_max(-20), 40},
        {"stamina_max con 10", combat_calc_stamina_max(10), 90},
        {"xp level 1", xp_for_level(1), 0},
        {"xp level 2", xp_for_level(2), 139},
        {"xp level 10", xp_for_level(10), 2523},
        {"spell 10 +50 %", combat_scale_spell_damage(nullptr, 50, 10), 15},
        {"spell base -3", combat_scale_spell_damage(nullptr, 50, -3), -3},
        {"spell 1 -90 % (at least 1)", combat_scale_spell_damage(nullptr, -90, 1), 1},
        {"modifier 9", combat_stat_modifier(9), 0},
        {"modifier 7", combat_stat_modifier(7), -1},
        {"hp_max of an extreme con saturates", combat_calc_hp_max(2147483647), 2147483647},
        {"xp of an extreme level saturates", xp_for_level(2147483647), 2147483647},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // Con 14 has modifier 2 and con 6 has -2; even with the negative modifier, regeneration stays
    // above 0, so a weak character still recovers.
    EXPECT_FLOAT_EQ(combat_calc_hp_regen(14), 2.0f);
    EXPECT_FLOAT_EQ(combat_calc_hp_regen(6), 0.2f);
    EXPECT_FLOAT_EQ(combat_calc_mana_regen(12), 1.2f);
}

// The percentage and the caster's multiplier are multiplied, not added: 10 x 1.5 x 2.0 = 30, where
// adding the two bonuses would give 25. A null caster, as in the table above, counts as a
// multiplier of 1.
TEST_F(CombatStatsTest, SpellScalingUsesTheCastersMultiplier) {
    CombatStats cs;
    combat_stats_init(&cs, 10, 10, 10, 10, 10, 10);
    cs.spell_damage_mult = 2.0f;
    EXPECT_EQ(combat_scale_spell_damage(&cs, 50, 10), 30);
}

TEST_F(CombatStatsTest, TunablesReplaceOnlyAcceptedValues) {
    const StatTunables start = g_stat_tunables;
    stat_tunables_set(0, 0.0f, 0, 0, 0.0f);
    EXPECT_EQ(memcmp(&g_stat_tunables, &start, sizeof(start)), 0) << "zeros change nothing";
    // Each argument is judged alone: the refused -1 leaves xp_base at 40 while 50 and 3.0 in the
    // same call are taken.
    stat_tunables_set(-1, -2.0f, 50, -1, 3.0f);
    EXPECT_EQ(g_stat_tunables.xp_base, 40);
    EXPECT_EQ(g_stat_tunables.base_stamina, 50);
    EXPECT_FLOAT_EQ(g_stat_tunables.stamina_regen_per_sec, 3.0f);

    // Here 0 is a real value that switches a per-modifier rate off, unlike in stat_tunables_set,
    // where it means "keep". The last argument, the critical multiplier, keeps the stricter rule.
    stat_tunables_set_combat(0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_stat_tunables.str_melee_attack_speed_per_mod, 0.0f);
    EXPECT_EQ(g_stat_tunables.dex_ranged_attack_speed_per_mod, 0.0f);
    EXPECT_EQ(g_stat_tunables.dex_walk_speed_per_mod, 0.0f);
    EXPECT_EQ(g_stat_tunables.dex_projectile_speed_per_mod, 0.0f);
    EXPECT_EQ(g_stat_tunables.int_spell_speed_per_mod, 0.0f);
    EXPECT_EQ(g_stat_tunables.con_dmg_reduction_per_mod, 0.0f);
    EXPECT_FLOAT_EQ(g_stat_tunables.crit_damage_mult, 1.5f) << "kept: only a positive value replaces it";
    // The rates stand at 0 from the call before, and -1 must not push them below it. The positive
    // 2.0 is still taken although its neighbours are negative.
    stat_tunables_set_combat(-1, -1, -1, -1, -1, -1, 2.0f);
    EXPECT_EQ(g_stat_tunables.str_melee_attack_speed_per_mod, 0.0f);
    EXPECT_FLOAT_EQ(g_stat_tunables.crit_damage_mult, 2.0f);
}

TEST_F(CombatStatsTest, DamageTypeNames) {
    EXPECT_STREQ(damage_type_name(DMG_PHYSICAL), "Physical");
    EXPECT_STREQ(damage_type_name(DMG_LIGHTNING), "Lightning");
    EXPECT_STREQ(damage_type_name(DMG_NATURE), "Nature");
    // The count and -1 are the first values outside the two ends of the enum, so the lookup has to
    // check both bounds before it indexes.
    EXPECT_STREQ(damage_type_name(DMG_TYPE_COUNT), "Unknown");
    EXPECT_STREQ(damage_type_name(static_cast<DamageType>(-1)), "Unknown");
}

TEST_F(CombatStatsTest, DeriveAndInitWithBonus) {
    CombatStats cs;
    // Fills the block with a non-zero pattern, so a field that the init leaves unset shows up as
    // garbage instead of passing as 0.
    memset(&cs, 0x5a, sizeof(cs));
    // The order is str, dex, con, intel, wis, cha. The sums are str 14 and con 14; wis 8 has no
    // bonus and gives modifier -1.
    BaseStats base = {12, 14, 10, 10, 8, 10}, bonus = {2, 0, 4, 0, 0, 0};
    combat_stats_init_with_bonus(&cs, &base, &bonus);
    EXPECT_EQ(cs.base.str, 14);
    EXPECT_EQ(cs.base.con, 14);
    EXPECT_EQ(cs.str_mod, 2);
    EXPECT_EQ(cs.dex_mod, 2);
    EXPECT_EQ(cs.wis_mod, -1);
    // Pools start full. The maximum comes from the summed con: 14 gives 72, where the base con of
    // 10 alone would give 60.
    EXPECT_EQ(cs.hp, 72);
    EXPECT_EQ(cs.hp_max, 72);
    EXPECT_EQ(cs.stamina, 110);
    EXPECT_FLOAT_EQ(cs.hp_regen, 2.0f);
    EXPECT_FLOAT_EQ(cs.stamina_regen, 6.0f);
    EXPECT_EQ(cs.next_hit_damage_mult, 1.0f);
    EXPECT_EQ(cs.passive_crit_pct, 0.0f) << "the whole block was zeroed first";
    EXPECT_EQ(cs.last_combat_action_time, 0.0);

    // A second init starts over from the given base. Con returns to 10, so the earlier bonus of 4
    // is not carried along.
    combat_stats_init_with_bonus(&cs, &base, nullptr);
    EXPECT_EQ(cs.base.con, 10);
    EXPECT_EQ(cs.hp_max, 60);
}

TEST_F(CombatStatsTest, RederiveKeepsPoolsInProportionAndAddsEffects) {
    stat_tunables_set(0, 0.0f, 10, 5, 0.0f); /* stamina max = 10 + 5 x con */
    CombatStats cs;
    combat_stats_init(&cs, 10, 10, 10, 10, 10, 10);
    ASSERT_EQ(cs.stamina_max, 60);
    cs.stamina = 30;
    cs.hp = 29;
    // Changing a base stat alone moves nothing; the maxima and the current pools follow at the
    // next rederive, which uses the old maximum still in the block to work out the proportion.
    cs.base.con = 12;
    combat_stats_rederive(&cs, nullptr);
    EXPECT_EQ(cs.stamina_max, 70);
    EXPECT_EQ(cs.stamina, 35) << "30 of 60 -> 70";
    EXPECT_EQ(cs.hp_max, 66);
    EXPECT_EQ(cs.hp, 32) << "29 x 66 / 60 + 0.5 truncated";
    cs.base.con = 10;
    cs.hp = 66;
    combat_stats_rederive(&cs, nullptr);
    EXPECT_EQ(cs.hp, 60) << "capped at the new maximum";
    cs.base.con = 14;
    // The maximum is 60 at this point, so hp is half full and becomes half of 72.
    cs.hp = 30;
    combat_stats_rederive(&cs, nullptr);
    EXPECT_EQ(cs.hp_max, 72);
    EXPECT_EQ(cs.hp, 36);

    StatusEffectContainer c;
    status_effect_container_init(&c, 1);
    StatusEffect e;
    status_effect_init(&e);
    strcpy(e.effect_key, "might");
    e.duration_ms = 10000;
    // Modifiers are floats but the stat modifiers are whole numbers, so the fraction is cut off.
    // The multiplier entry is added to 1, giving 1.5 from 0.5.
    e.stat_modifiers[STAT_MOD_STR] = 3.7f;
    e.stat_modifiers[STAT_MOD_CON] = 20.0f;
    e.stat_modifiers[STAT_MOD_WEAPON_DMG_MULT] = 0.5f;
    e.stat_modifiers[STAT_MOD_HP_REGEN] = 1.0f;
    // An assertion, because the checks below mean nothing unless the effect is really in the
    // container.
    ASSERT_EQ(status_effect_apply(&c, &e, 0, nullptr), STATUS_APPLY_NEW);
    combat_stats_rederive(&cs, &c);
    EXPECT_EQ(cs.str_mod, 3) << "0 + trunc(3.7)";
    EXPECT_EQ(cs.con_mod, 22);
    EXPECT_FLOAT_EQ(cs.weapon_damage_mult, 1.5f);
    // 2.0 from base con 14 plus 1.0 from the effect; the 20 added to the con modifier does not
    // feed into regeneration.
    EXPECT_FLOAT_EQ(cs.hp_regen, 3.0f);
    EXPECT_EQ(cs.hp_max, 72) << "maxima come from base stats only";
    EXPECT_EQ(cs.hp, 36);

    combat_stats_rederive(&cs, nullptr);
    EXPECT_EQ(cs.weapon_damage_mult, 1.0f) << "multipliers restart at 1";
}

TEST_F(CombatStatsTest, NullBlocksAreIgnored) {
    combat_stats_init(nullptr, 1, 2, 3, 4, 5, 6);
    combat_stats_init_with_bonus(nullptr, nullptr, nullptr);
    combat_stats_derive(nullptr);
    combat_stats_rederive(nullptr, nullptr);
    combat_stats_mark_combat_action(nullptr, 1.0);
    CombatStats cs;
    memset(&cs, 0, sizeof(cs));
    // A null base leaves the block untouched. Deriving from all-zero stats would have set hp_max
    // to 30, so the 0 below shows that nothing was derived.
    combat_stats_init_with_bonus(&cs, nullptr, nullptr);
    EXPECT_EQ(cs.hp_max, 0);
}

TEST_F(CombatStatsTest, ExperienceRaisesTheLevelAtEachThresholdUpToTheCap) {
    struct Case {
        const char *name;
        int level, xp, points, gained, cap;
        int want_levels, want_level, want_xp, want_points;
    };
    // Experience is a running total that is not spent on levelling: 100 + 50 = 150 passes 139 and
    // stays 150. Each level gained adds 5 points, so two levels take 3 points to 13.
    const Case cases[] = {
        {"below the next threshold", 1, 0, 0, 50, 100, 0, 1, 50, 0},
        {"reaching 139 is level 2", 1, 100, 0, 50, 100, 1, 2, 150, 5},
        {"two thresholds at once", 1, 0, 3, 300, 100, 2, 3, 300, 13},
        {"the cap stops the climb, not the experience", 2, 0, 0, 100000, 3, 1, 3, 100000, 5},
        {"experience saturates", 5, 2147483000, 0, 5000, 5, 0, 5, 2147483647, 0},
        {"nothing gained", 1, 10, 0, 0, 100, 0, 1, 10, 0},
        {"a loss is no gain", 1, 10, 0, -5, 100, 0, 1, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Working copies, since the call writes the new level, experience and points back through
        // its pointers.
        int level = c.level, xp = c.xp, points = c.points;
        EXPECT_EQ(combat_award_xp(&level, &xp, &points, c.gained, c.cap, 5), c.want_levels);
        EXPECT_EQ(level, c.want_level);
        EXPECT_EQ(xp, c.want_xp);
        EXPECT_EQ(points, c.want_points);
    }
    int level = 1, xp = 0;
    // 500 would be enough to gain levels, yet one missing output pointer makes the whole award a
    // no-op, with no experience added.
    EXPECT_EQ(combat_award_xp(&level, &xp, nullptr, 500, 100, 5), 0);
    EXPECT_EQ(xp, 0);
}

} // namespace

/* The passive skills' rule both sides derive pools with: a learned passive
 * skill adds its modifier to the stat it names; an active one, an unknown
 * id and a name that is no stat add nothing. */
TEST(PassiveSkills, AddTheirModifierToTheStatTheyName) {
    // Without loaded definitions the learned ids would all be unknown and add nothing, so the case
    // stops here if none load.
    ASSERT_GT(skill_defs_load((std::string(VASKORO_SOURCE_DIR) + "/assets/skills").c_str()), 0);
    Skillbook book;
    skillbook_init(&book);
    // Two passive skills, one active one and one id without a definition; only the first two may
    // change the bonus.
    for (const char *id : {"stealth", "iron_skin", "power_strike", "no_such_skill"}) skillbook_add(&book, id);
    BaseStats bonus{};
    // Starts above 0 to show that the skills add to what is there: 2 + 1 = 3.
    bonus.dex = 2;
    combat_stats_add_passive_skills(&bonus, &book);
    EXPECT_EQ(bonus.dex, 3) << "stealth";
    EXPECT_EQ(bonus.con, 1) << "iron skin";
    EXPECT_EQ(bonus.str + bonus.intel + bonus.wis + bonus.cha, 0);
    combat_stats_add_passive_skills(nullptr, &book);
    combat_stats_add_passive_skills(&bonus, nullptr);
    EXPECT_EQ(bonus.dex, 3);

    /* a character's whole bonus: spent points, rebirth bonus and the
     * skills, each sum held to the int range */
    const BaseStats spent{1, 2, 0, 0, 0, INT_MAX}, rebirth{0, 1, 2, 0, 0, 1};
    // Cha is INT_MAX + 1, which would overflow a plain int sum and is held at INT_MAX instead.
    const BaseStats all = combat_stats_character_bonus(&spent, &rebirth, &book);
    EXPECT_EQ(all.str, 1);
    EXPECT_EQ(all.dex, 4) << "2 spent, 1 rebirth, stealth";
    EXPECT_EQ(all.con, 3) << "2 rebirth, iron skin";
    EXPECT_EQ(all.cha, INT_MAX);
    const BaseStats none = combat_stats_character_bonus(nullptr, nullptr, nullptr);
    EXPECT_EQ(none.str + none.dex + none.con + none.intel + none.wis + none.cha, 0);

    /* the totals windows show and requirements count: the rolled stats on
     * top, each sum held to the int range */
    const BaseStats rolled{10, 11, 12, 13, 14, 15};
    const BaseStats total = combat_stats_character_totals(&rolled, &spent, &rebirth, &book);
    EXPECT_EQ(total.dex, 15) << "11 rolled, 2 spent, 1 rebirth, stealth";
    EXPECT_EQ(total.con, 15) << "12 rolled, 2 rebirth, iron skin";
    EXPECT_EQ(total.intel, 13);
    EXPECT_EQ(total.cha, INT_MAX);
    // The result is the index of a stat that falls short, in the order str, dex, con and so on, or
    // -1 when all are met. A dex total of 15 meets 15 but misses 16, which gives index 1.
    const StatRequirements dex15{0, 15, 0, 0, 0, 0}, dex16{0, 16, 0, 0, 0, 0};
    EXPECT_EQ(stat_requirements_missed(&dex15, &total), -1) << "met only with the passive";
    EXPECT_EQ(stat_requirements_missed(&dex16, &total), 1);
    const BaseStats bare = combat_stats_character_totals(&rolled, nullptr, nullptr, nullptr);
    EXPECT_EQ(bare.dex, 11);
    // The skill table is shared by the whole process, so it is emptied for the cases that follow.
    skill_defs_clear();
}
