/* Status effect containers: stacking, refreshing, catch-up ticks, expiry,
 * the full container, removal order, immunity and the modifier sums, with
 * the exact lines they log. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "status_effect.h"

namespace {

StatusEffect effect(const char *key, int64_t duration_ms, int64_t interval_ms = 0,
                    StatusEffectStackBehavior behavior = STATUS_STACK_REFRESH, int stack_limit = 1) {
    StatusEffect e;
    status_effect_init(&e);
    strncpy(e.effect_key, key, sizeof(e.effect_key) - 1);
    e.duration_ms = duration_ms;
    e.tick_interval_ms = interval_ms;
    e.stack_behavior = behavior;
    e.stack_limit = stack_limit;
    e.source_entity_id = 9;
    return e;
}

class StatusEffectTest : public ::testing::Test {
  protected:
    void SetUp() override { status_effect_container_init(&c, 7); }
    StatusEffectContainer c;
    StatusEffectTickResult r;
};

TEST_F(StatusEffectTest, RecordDefaultsAndNames) {
    StatusEffect e;
    memset(&e, 0x33, sizeof(e));
    status_effect_init(&e);
    EXPECT_EQ(e.stack_limit, 1);
    EXPECT_EQ(e.stack_count, 1);
    EXPECT_EQ(e.emitter_slot, -1);
    EXPECT_EQ(e.instance_id, 0);
    EXPECT_EQ(e.stat_modifiers[15], 0.0f);
    EXPECT_EQ(status_effect_next_tick_due_ms(&e), INT64_MAX) << "no interval: never";
    EXPECT_EQ(status_effect_is_expired(nullptr, 0), 1);
    EXPECT_STREQ(status_effect_class_name(STATUS_EFFECT_DEBUFF), "debuff");
    EXPECT_STREQ(status_effect_class_name(static_cast<StatusEffectClass>(2)), "unknown");
    EXPECT_STREQ(stat_mod_kind_name(STAT_MOD_SPEED), "speed");
    EXPECT_STREQ(stat_mod_kind_name(STAT_MOD_SPELL_DMG_MULT), "spell_dmg_mult");
    EXPECT_STREQ(stat_mod_kind_name(STAT_MOD_KIND_COUNT), "unknown");
    EXPECT_STREQ(stat_mod_kind_name(static_cast<StatModKind>(-1)), "unknown");
}

TEST_F(StatusEffectTest, RefreshKeepsTheInstanceAndMovesTheEnd) {
    LogCapture log;
    const StatusEffect slow = effect("slow", 5000);
    int64_t first = 0, second = 0;
    EXPECT_EQ(status_effect_apply(&c, &slow, 1000, &first), STATUS_APPLY_NEW);
    EXPECT_EQ(status_effect_apply(&c, &slow, 3000, &second), STATUS_APPLY_REFRESHED);
    EXPECT_EQ(first, second);
    EXPECT_EQ(status_effect_count(&c), 1);
    EXPECT_EQ(status_effect_remaining_ms(status_effect_at(&c, 0), 3000), 5000) << "ends at 8000, 2 s later";
    const std::string id = std::to_string(first);
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='slow' instance=" + id +
                        " applied (dur=5000ms tick=0ms stack=1/1 source=9)"));
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='slow' instance=" + id + " refreshed (stack=1)"));
}

TEST_F(StatusEffectTest, StackingUpToTheLimitKeepsTheEnd) {
    LogCapture log;
    const StatusEffect poison = effect("poison", 10000, 0, STATUS_STACK_STACK, 3);
    const StatusEffectApplyResult want[] = {STATUS_APPLY_NEW, STATUS_APPLY_STACKED, STATUS_APPLY_STACKED,
                                            STATUS_APPLY_STACKED};
    const int want_stacks[] = {1, 2, 3, 3};
    int64_t id = 0;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(status_effect_apply(&c, &poison, 1000 * i, &id), want[i]) << "apply " << i + 1;
        EXPECT_EQ(status_effect_at(&c, 0)->stack_count, want_stacks[i]) << "apply " << i + 1;
    }
    EXPECT_EQ(status_effect_at(&c, 0)->applied_at_ms, 0) << "stacking does not restart the timer";
    const std::string sid = std::to_string(id);
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='poison' instance=" + sid + " stacked -> 2/3"));
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='poison' instance=" + sid + " stacked -> 3/3"));
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='poison' at stack limit 3 — no-op"));
}

TEST_F(StatusEffectTest, Ticks) {
    struct Case {
        const char *name;
        int64_t duration, interval;
        float damage, heal;
        int stacks;
        int64_t now;
        int want_ticks, want_damage, want_healing, want_expired;
    } cases[] = {
        {"10-tick catch-up at 10.5 s", 30000, 1000, 1.0f, 0, 1, 10500, 10, 10, 0, 0},
        {"ticks at 1, 2, 3 s only, then expiry in the same call", 3000, 1000, 1.0f, 0, 1, 5000, 3, 3, 0, 1},
        {"a tick due exactly at the end fires", 3000, 1000, 0, 2.0f, 1, 3000, 3, 0, 6, 1},
        {"0.2 x 1 stack gives the minimum 1", 30000, 1000, 0.2f, 0, 1, 1000, 1, 1, 0, 0},
        {"2.5 x 2 stacks gives 5", 30000, 1000, 2.5f, 0, 2, 1000, 1, 5, 0, 0},
        {"duration 0 expires at the first tick", 0, 1000, 1.0f, 0, 1, 0, 0, 0, 0, 1},
        {"not due yet", 30000, 1000, 1.0f, 0, 1, 999, 0, 0, 0, 0},
        {"a huge duration never ends", INT64_MAX, 1000, 1.0f, 0, 1, 2000, 2, 2, 0, 0},
        {"a huge interval never comes due", 30000, INT64_MAX, 1.0f, 0, 1, 29000, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        status_effect_container_clear(&c);
        StatusEffect e = effect("dot", k.duration, k.interval);
        e.damage_per_tick = k.damage;
        e.heal_per_tick = k.heal;
        e.stack_count = k.stacks;
        ASSERT_EQ(status_effect_apply(&c, &e, 0, nullptr), STATUS_APPLY_NEW) << k.name;
        status_effect_tick(&c, k.now, &r);
        EXPECT_EQ(r.ticks_fired, k.want_ticks) << k.name;
        EXPECT_EQ(r.total_damage, k.want_damage) << k.name;
        EXPECT_EQ(r.total_healing, k.want_healing) << k.name;
        EXPECT_EQ(r.expired_count, k.want_expired) << k.name;
        EXPECT_EQ(status_effect_count(&c), 1 - k.want_expired) << k.name;
    }
}

TEST_F(StatusEffectTest, TickAndExpiryLines) {
    StatusEffect e = effect("burn", 2000, 1000);
    e.damage_per_tick = 3.0f;
    e.emitter_slot = 4;
    int64_t id = 0;
    status_effect_apply(&c, &e, 0, &id);
    LogCapture log;
    status_effect_tick(&c, 2500, &r);
    const std::string sid = std::to_string(id);
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='burn' instance=" + sid + " tick #1 (dmg=3 heal=0 stack=1)"));
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='burn' instance=" + sid + " tick #2 (dmg=3 heal=0 stack=1)"));
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='burn' instance=" + sid + " expired (ticks=2)"));
    ASSERT_EQ(r.expired_count, 1);
    EXPECT_EQ(r.expired[0].instance_id, id);
    EXPECT_STREQ(r.expired[0].effect_key, "burn");
    EXPECT_EQ(r.expired[0].emitter_slot, 4);
}

TEST_F(StatusEffectTest, FullContainerDropsTheSeventeenth) {
    for (int i = 0; i < STATUS_EFFECT_MAX; i++) {
        const StatusEffect e = effect(("e" + std::to_string(i)).c_str(), 1000);
        ASSERT_EQ(status_effect_apply(&c, &e, 0, nullptr), STATUS_APPLY_NEW);
    }
    LogCapture log;
    const StatusEffect extra = effect("extra", 1000);
    int64_t id = 42;
    EXPECT_EQ(status_effect_apply(&c, &extra, 0, &id), STATUS_APPLY_REJECTED_FULL);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(log.has("status_effect: entity=7 container full — dropping 'extra'"));
    EXPECT_TRUE(log.contains("WARNING"));
    /* every effect expires in one call; all are removed, 16 recorded */
    status_effect_tick(&c, 1000, &r);
    EXPECT_EQ(r.expired_count, STATUS_EFFECT_MAX);
    EXPECT_EQ(status_effect_count(&c), 0);
}

TEST_F(StatusEffectTest, RemovalMovesTheLastIntoTheGap) {
    int64_t ids[3];
    const char *keys[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++) {
        const StatusEffect e = effect(keys[i], 1000);
        status_effect_apply(&c, &e, 0, &ids[i]);
    }
    EXPECT_EQ(ids[1], ids[0] + 1) << "instance ids rise by one";
    EXPECT_EQ(ids[2], ids[1] + 1);
    LogCapture log;
    StatusEffectExpiry x;
    EXPECT_EQ(status_effect_remove(&c, ids[0], &x), 1);
    EXPECT_EQ(x.instance_id, ids[0]);
    EXPECT_TRUE(log.has("status_effect: entity=7 effect='a' instance=" + std::to_string(ids[0]) + " dispelled"));
    ASSERT_EQ(status_effect_count(&c), 2);
    EXPECT_STREQ(status_effect_at(&c, 0)->effect_key, "c");
    EXPECT_STREQ(status_effect_at(&c, 1)->effect_key, "b");
    EXPECT_EQ(status_effect_at(&c, 2), nullptr);
    EXPECT_EQ(status_effect_remove(&c, ids[0], nullptr), 0);
    EXPECT_EQ(status_effect_find_by_instance(&c, ids[1]), status_effect_at(&c, 1));
    EXPECT_EQ(status_effect_find_by_key(&c, "c"), status_effect_at(&c, 0));
}

TEST_F(StatusEffectTest, ImmunityBeatsAnActiveEffect) {
    const StatusEffect stun = effect("stun", 5000);
    ASSERT_EQ(status_effect_apply(&c, &stun, 0, nullptr), STATUS_APPLY_NEW);
    EXPECT_EQ(status_effect_set_immune(&c, "stun"), 1);
    EXPECT_EQ(status_effect_set_immune(&c, "stun"), 0);
    LogCapture log;
    EXPECT_EQ(status_effect_apply(&c, &stun, 100, nullptr), STATUS_APPLY_REJECTED_IMMUNE);
    EXPECT_TRUE(log.has("status_effect: entity=7 immune to 'stun' — apply ignored"));
    EXPECT_EQ(status_effect_at(&c, 0)->applied_at_ms, 0) << "the active one was not refreshed";
    for (int i = 1; i < STATUS_IMMUNITY_MAX; i++)
        EXPECT_EQ(status_effect_set_immune(&c, ("k" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(status_effect_set_immune(&c, "one-more"), -1);
    EXPECT_EQ(status_effect_set_immune(&c, nullptr), -1);
}

TEST_F(StatusEffectTest, ModifierSumsAndLocks) {
    StatusEffect root = effect("root", 5000, 0, STATUS_STACK_STACK, 2);
    root.stat_modifiers[STAT_MOD_MOVE_LOCK] = 1.0f;
    StatusEffect snare = root;
    strcpy(snare.effect_key, "snare");
    EXPECT_EQ(status_effect_is_move_locked(&c), 0);
    for (const StatusEffect *e : {&root, &root, &snare, &snare}) status_effect_apply(&c, e, 0, nullptr);
    EXPECT_EQ(status_effect_get_modifier(&c, STAT_MOD_MOVE_LOCK), 4.0f);
    EXPECT_EQ(status_effect_is_move_locked(&c), 1);
    EXPECT_EQ(status_effect_is_action_locked(&c), 0);
    EXPECT_EQ(status_effect_get_modifier(&c, static_cast<StatModKind>(16)), 0.0f);
    EXPECT_EQ(status_effect_get_modifier(nullptr, STAT_MOD_MOVE_LOCK), 0.0f);
    status_effect_tick(&c, 5000, nullptr);
    EXPECT_EQ(status_effect_is_move_locked(&c), 0) << "the sums follow expiry";
}

TEST_F(StatusEffectTest, NullContainers) {
    const StatusEffect e = effect("x", 1);
    int64_t id = 5;
    EXPECT_EQ(status_effect_apply(nullptr, &e, 0, &id), STATUS_APPLY_REJECTED_FULL);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(status_effect_apply(&c, nullptr, 0, nullptr), STATUS_APPLY_REJECTED_FULL);
    r.ticks_fired = 3;
    status_effect_tick(nullptr, 0, &r);
    EXPECT_EQ(r.ticks_fired, 0);
    EXPECT_EQ(status_effect_get_modifiers(nullptr), nullptr);
    EXPECT_EQ(status_effect_remove(nullptr, 1, nullptr), 0);
    EXPECT_EQ(status_effect_count(nullptr), 0);
}

} // namespace
