/* The projectile pool: spawning, flight time, ids, removal. */
#include <gtest/gtest.h>

#include "projectile.h"

namespace {

// The pool is global, so it is emptied around each test. The exact ids expected below hold only
// because projectile_init also restarts the numbering at 20000.
class ProjectileTest : public ::testing::Test {
  protected:
    void SetUp() override { projectile_init(); }
    void TearDown() override { projectile_init(); }
};

// Shoots from the origin along x, so tx is the whole flight distance. Returns the new id, or -1
// when the pool is full.
int spawn_at(float tx, float speed) {
    return projectile_spawn(1, 0, 0, 0, 2, tx, 0, 0, speed, nullptr, 5, 1, DMG_FIRE, nullptr, 2);
}

TEST_F(ProjectileTest, SpawnFillsTheEntry) {
    const int id = projectile_spawn(7, 1, 2, 3, 9, 7, 10, 3, 5.0f, "iron_arrow", 6, 2, DMG_ICE, "forest", 3);
    ASSERT_EQ(id, 20000);
    const Projectile *p = projectile_get(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->active, 1);
    EXPECT_EQ(p->owner_id, 7);
    EXPECT_EQ(p->target_id, 9);
    EXPECT_EQ(p->wx, 1.0f);
    EXPECT_EQ(p->wy, 2.0f);
    EXPECT_EQ(p->wz, 3.0f);
    // From (1, 2, 3) to (7, 10, 3) the offsets are 6, 8 and 0, so the distance is 10 and the
    // flight takes 10 / 5 = 2.
    EXPECT_FLOAT_EQ(p->max_time, 2.0f) << "distance 10 at speed 5";
    EXPECT_STREQ(p->arrow_id, "iron_arrow");
    EXPECT_STREQ(p->map_id, "forest");
    EXPECT_STREQ(p->spell_id, "");
    EXPECT_EQ(p->element, DMG_ICE);
    EXPECT_EQ(p->base_damage, 6);
    EXPECT_EQ(p->arrow_damage_bonus, 2);
    EXPECT_EQ(p->attacker_dex_mod, 3);
    EXPECT_EQ(p->elapsed, 0.0f);
}

TEST_F(ProjectileTest, FlightTime) {
    // Flight time is distance over speed, with two exceptions: a distance under 0.01 gives 0.05,
    // and a speed of 0 or less is replaced by 8 before dividing, so 16 / 8 = 2.
    struct Case {
        const char *name;
        float tx, speed, want_speed, want_time;
    } cases[] = {
        {"origin = target", 0.0f, 4.0f, 4.0f, 0.05f},
        {"closer than 0.01", 0.005f, 4.0f, 4.0f, 0.05f},
        {"distance 10 at speed 4", 10.0f, 4.0f, 4.0f, 2.5f},
        {"speed 0 becomes 8", 16.0f, 0.0f, 8.0f, 2.0f},
        {"negative speed becomes 8", 8.0f, -3.0f, 8.0f, 1.0f},
    };
    for (const Case &c : cases) {
        const Projectile *p = projectile_get(spawn_at(c.tx, c.speed));
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_FLOAT_EQ(p->speed, c.want_speed) << c.name;
        EXPECT_FLOAT_EQ(p->max_time, c.want_time) << c.name;
    }
}

TEST_F(ProjectileTest, PoolAndIds) {
    for (int i = 0; i < PROJECTILE_MAX; i++) ASSERT_EQ(spawn_at(1.0f, 1.0f), 20000 + i);
    EXPECT_EQ(spawn_at(1.0f, 1.0f), -1) << "the 129th spawn";
    EXPECT_EQ(projectile_active_count(), PROJECTILE_MAX);
    // Removing the same id twice, or an id that was not handed out, must change nothing: the count
    // drops by one, not three.
    projectile_remove(20005);
    projectile_remove(20005);
    projectile_remove(99);
    EXPECT_EQ(projectile_active_count(), PROJECTILE_MAX - 1);
    EXPECT_EQ(projectile_get(20005), nullptr);
    // Ids 20000 to 20127 are used up and the refused spawn took none, so the next one is 20128.
    EXPECT_EQ(spawn_at(1.0f, 1.0f), 20128) << "ids keep rising across removals";
    int n = 0;
    const Projectile *all = projectile_get_all(&n);
    EXPECT_EQ(n, PROJECTILE_MAX);
    EXPECT_EQ(all[5].projectile_id, 20128) << "the freed entry was reused";
    projectile_init();
    EXPECT_EQ(projectile_active_count(), 0);
    EXPECT_EQ(spawn_at(1.0f, 1.0f), 20000);
}

} // namespace
