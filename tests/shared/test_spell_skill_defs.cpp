/* Spells (lenient "type" filter, stats block, status-effect templates, the
 * school walk, the limit) and skills (every member required, reported in
 * order, numbers truncated and saturated). */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "skill_def.h"
#include "spell_def.h"
#include "temp_workdir.h"

namespace {

class SpellSkill : public ::testing::Test {
  protected:
    TempWorkdir wd;
    void TearDown() override {
        spell_defs_clear();
        skill_defs_clear();
    }
    const SpellDef *spell(const std::string &body) {
        std::filesystem::remove_all("one");
        TempWorkdir::write("one/s.json", "{" + body + "}");
        spell_defs_load("one");
        return spell_def_get_by_index(0);
    }
};

TEST_F(SpellSkill, SpellTypeFilterAndStats) {
    struct Case {
        const char *body;
        bool loads;
        SpellTargetType target;
        float range, speed;
        int projectile;
    };
    const Case cases[] = {
        {R"("id": "a")", true, SPELL_TARGET_ENEMY, 5.0f, 0.0f, 0},
        {R"("id": "a", "type": 5)", true, SPELL_TARGET_ENEMY, 5.0f, 0.0f, 0},
        {R"("id": "a", "type": "spell")", true, SPELL_TARGET_ENEMY, 5.0f, 0.0f, 0},
        {R"("id": "a", "type": "potion")", false, SPELL_TARGET_ENEMY, 0, 0, 0},
        {R"("id": "a", "target_type": "enemy", "stats": {"target_type": "self"})", true, SPELL_TARGET_SELF, 5.0f, 0.0f, 0},
        {R"("id": "a", "target_type": "ally", "stats": {"range": 0})", true, SPELL_TARGET_ALLY, 5.0f, 0.0f, 0},
        {R"("id": "a", "stats": {"is_projectile": true, "range": 7})", true, SPELL_TARGET_ENEMY, 7.0f, 8.0f, 1},
        {R"("id": "a", "stats": {"is_projectile": 2})", true, SPELL_TARGET_ENEMY, 5.0f, 8.0f, 2},
        {R"("id": "a", "stats": {"is_projectile": false, "projectile_speed": 3})", true, SPELL_TARGET_ENEMY, 5.0f, 3.0f, 0},
    };
    for (const Case &c : cases) {
        LogCapture log;
        const SpellDef *s = spell(c.body);
        if (!c.loads) {
            EXPECT_EQ(s, nullptr) << c.body;
            EXPECT_FALSE(log.contains("one/s.json")) << log.text();
            continue;
        }
        ASSERT_NE(s, nullptr) << c.body;
        EXPECT_EQ(s->target_type, c.target) << c.body;
        EXPECT_EQ(s->range, c.range) << c.body;
        EXPECT_EQ(s->projectile_speed, c.speed) << c.body;
        EXPECT_EQ(s->is_projectile, c.projectile) << c.body;
    }
    const SpellDef *s = spell(R"("id": "a", "requirements": {"int": 5}, "stats": {"level_required": 3})");
    EXPECT_EQ(s->requirements.intel, 5);
    EXPECT_EQ(s->level_required, 3);
}

TEST_F(SpellSkill, StatusEffectTemplate) {
    LogCapture log;
    const SpellDef *s = spell(R"("id": "hex", "status_effect": {"class": "debuff"})");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->has_status_effect, 0);
    EXPECT_TRUE(log.has("spell_defs: 'hex' status_effect block missing 'effect_key' — ignored"));

    s = spell(R"("id": "burn", "status_effect": {"effect_key": "burning", "class": "debuff", "duration_ms": 1e300,
        "tick_interval_ms": -1e300, "damage_per_tick": 2.5, "stack_limit": 3, "stack_behavior": "stack",
        "stat_modifiers": {"int": 5, "intel": 4, "speed": -0.5}, "particle_emitter_id": "fire_fx"})");
    ASSERT_NE(s, nullptr);
    const StatusEffect &e = s->status_effect_template;
    EXPECT_EQ(s->has_status_effect, 1);
    EXPECT_STREQ(e.effect_key, "burning");
    EXPECT_EQ(e.effect_class, STATUS_EFFECT_DEBUFF);
    EXPECT_EQ(e.duration_ms, INT64_MAX) << "saturated, not undefined";
    EXPECT_EQ(e.tick_interval_ms, INT64_MIN);
    EXPECT_EQ(e.damage_per_tick, 2.5f);
    EXPECT_EQ(e.stack_limit, 3);
    EXPECT_EQ(e.stack_behavior, STATUS_STACK_STACK);
    EXPECT_EQ(e.stat_modifiers[STAT_MOD_INTEL], 4.0f);
    EXPECT_EQ(e.stat_modifiers[STAT_MOD_SPEED], -0.5f);
    EXPECT_STREQ(e.particle_emitter_id, "fire_fx");

    for (const char *limit : {"0", "-1"}) {
        s = spell(std::string(R"("id": "x", "status_effect": {"effect_key": "k", "stack_limit": )") + limit +
                  R"(, "stat_modifiers": {"int": 5}})");
        EXPECT_EQ(s->status_effect_template.stack_limit, 1) << limit;
        for (float m : s->status_effect_template.stat_modifiers) EXPECT_EQ(m, 0.0f) << "\"int\" is not a modifier";
    }
}

TEST_F(SpellSkill, SpellWalkAndLimit) {
    TempWorkdir::write("spells/top.json", R"({"id": "top"})");
    TempWorkdir::write("spells/fire/a.json", R"({"id": "in_fire"})");
    TempWorkdir::write("spells/fire/old/b.json", R"({"id": "too_deep"})");
    TempWorkdir::write("spells/.x/c.json", R"({"id": "hidden"})");
    TempWorkdir::write("spells/fire/.d.json", R"({"id": "dot_file"})");
    EXPECT_EQ(spell_defs_load("spells"), 2);
    EXPECT_NE(spell_def_get("top"), nullptr);
    EXPECT_NE(spell_def_get("in_fire"), nullptr);

    std::filesystem::remove_all("spells");
    for (int i = 0; i < SPELL_DEFS_MAX + 1; i++)
        TempWorkdir::write("spells/" + std::string(i % 2 ? "fire/" : "water/") + std::to_string(i) + ".json",
                           "{\"id\": \"s" + std::to_string(i) + "\"}");
    LogCapture log;
    EXPECT_EQ(spell_defs_load("spells"), SPELL_DEFS_MAX);
    EXPECT_EQ(log.count("spell_defs: max definitions reached (320)"), 1u);
}

TEST_F(SpellSkill, SchoolsAndTargets) {
    struct Case {
        const char *name;
        DamageType element;
    };
    const Case cases[] = {{"fire", DMG_FIRE},     {"water", DMG_ICE},   {"wind", DMG_LIGHTNING},
                          {"nature", DMG_NATURE}, {"holy", DMG_HOLY},   {"dark", DMG_DARK},
                          {"mental", DMG_MENTAL}, {"poison", DMG_POISON}, {"blood", DMG_PHYSICAL},
                          {"voyage", DMG_PHYSICAL}};
    for (const Case &c : cases)
        EXPECT_EQ(spell_school_to_damage_type(spell_school_from_string(c.name)), c.element) << c.name;
    EXPECT_EQ(spell_school_to_damage_type(SCHOOL_COUNT), DMG_PHYSICAL);
    EXPECT_EQ(spell_school_from_string("Water"), SCHOOL_FIRE);
    EXPECT_STREQ(spell_school_name(SCHOOL_VOYAGE), "Voyage");
    EXPECT_STREQ(spell_target_type_name(SPELL_TARGET_AOE), "AoE");
    EXPECT_EQ(spell_target_type_from_string(nullptr), SPELL_TARGET_ENEMY);
}

/* A skill file with every member, then the named ones replaced or dropped
 * (a value of "" drops the member). */
std::string skill(const std::string &id, std::initializer_list<std::pair<std::string, std::string>> changes = {}) {
    std::vector<std::pair<std::string, std::string>> members = {
        {"id", "\"" + id + "\""}, {"name", "\"N\""}, {"description", "\"D\""}, {"skill_type", "\"active\""},
        {"target_type", "\"enemy\""}, {"particle_emitter_id", "\"\""}, {"effect_type", "\"damage\""},
        {"stat_modifier", "\"str\""}, {"sound_activate", "\"a\""}, {"sound_impact", "\"b\""}, {"icon_id", "\"i\""},
        {"required_level", "1"}, {"stamina_cost", "5"}, {"cooldown_ms", "1000"}, {"range_tiles", "2"},
        {"aoe_radius", "0"}, {"effect_value", "1.5"}, {"effect_duration_ms", "0"}, {"modifier_value", "0"}};
    for (const auto &ch : changes)
        for (auto &m : members)
            if (m.first == ch.first) m.second = ch.second;
    std::string text = "{";
    for (const auto &m : members)
        if (!m.second.empty()) text += (text.size() > 1 ? ", \"" : "\"") + m.first + "\": " + m.second;
    return text + "}";
}

TEST_F(SpellSkill, SkillRequiredMembers) {
    struct Case {
        std::string text;
        std::vector<std::string> warnings; /* in order */
    };
    const std::string p = "skill_defs: 'one/k.json' missing required ";
    const Case cases[] = {
        {skill("a", {{"icon_id", ""}, {"sound_impact", ""}}),
         {p + "string field 'sound_impact'", p + "string field 'icon_id'"}},
        {skill("a", {{"cooldown_ms", "\"1000\""}, {"range_tiles", ""}}), {p + "number field 'cooldown_ms'"}},
        {skill("a", {{"name", "7"}}), {p + "string field 'name'"}},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all("one");
        TempWorkdir::write("one/k.json", c.text);
        LogCapture log;
        EXPECT_EQ(skill_defs_load("one"), 0) << c.text;
        std::vector<std::string> warned;
        for (const std::string &m : log.messages())
            if (m.find("missing required") != std::string::npos) warned.push_back(m);
        EXPECT_EQ(warned, c.warnings) << c.text;
    }
}

TEST_F(SpellSkill, SkillValues) {
    TempWorkdir::write("skills/a.json", skill("dash", {{"required_level", "2.9"}, {"skill_type", "\"Passive\""},
                                                       {"name", "\"\""}, {"cooldown_ms", "1e300"},
                                                       {"stamina_cost", "-2.7"}}));
    TempWorkdir::write("skills/group/b.json", skill("dash"));
    TempWorkdir::write("skills/group/c.json", skill("slam", {{"skill_type", "\"passive\""}}));
    LogCapture log;
    EXPECT_EQ(skill_defs_load("skills"), 2);
    const SkillDef *s = skill_def_get("dash");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->required_level, 2);
    EXPECT_EQ(s->stamina_cost, -2);
    EXPECT_EQ(s->cooldown_ms, 2147483647) << "saturated, not undefined";
    EXPECT_EQ(s->effect_value, 1.5f);
    EXPECT_EQ(s->skill_type, SKILL_ACTIVE);
    EXPECT_EQ(skill_def_get("slam")->skill_type, SKILL_PASSIVE);
    bool dup = false;
    for (const std::string &m : log.messages())
        if (m.rfind("skill_defs: duplicate id 'dash' in skills/", 0) == 0 && m.size() > 44 && m.find(", skipping") != std::string::npos) dup = true;
    EXPECT_TRUE(dup) << log.text();
    EXPECT_STREQ(skill_type_name(SKILL_PASSIVE), "passive");
    EXPECT_STREQ(skill_type_name(static_cast<SkillType>(7)), "unknown");
}

} // namespace
