/* Held attack keys over logic ticks: the shared cooldown, the melee key
 * released once its target is gone, the weapon's pace, and movement
 * cancelling attacks. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "combat/combat_hud.h"
#include "combat/combat_repeat.h"
#include "core/client_config.h"
#include "entity_payloads.h"
#include "msg_types.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "weapon_def.h"

namespace {

constexpr double TICK = 1.0 / 120.0;
constexpr int LOCAL = 1, FOE = 3000;

class Repeat : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        entity_manager_init();
        target_init();
        for (int eid : {LOCAL, FOE}) {
            WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *p) { fill_spawn(p, eid, 100 + (eid == FOE), 100, eid == FOE); });
            entity_manager_handle_spawn(m.get(), 1.0);
        }
        entity_manager_register_local(LOCAL, 4, 100, 100);
        target_set(FOE);
        std::memset(&inv, 0, sizeof(inv));
    }
    void TearDown() override {
        entity_manager_shutdown();
        weapon_defs_clear();
    }
    InventoryUI inv;
    CombatRepeat cr{};
    QueuedSends q;
};

TEST_F(Repeat, BothKeysHeldRunTheSharedCooldownDownTwicePerTick) {
    cr.attack_key_held = cr.ranged_key_held = 1;
    cr.attack_cooldown_timer = 1.0;
    for (int i = 0; i < 10; i++) {
        combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
        combat_ranged_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
    }
    EXPECT_NEAR(cr.attack_cooldown_timer, 1.0 - 20 * TICK, 1e-12);
    EXPECT_TRUE(q.take().empty());

    /* offline: keys kept, nothing runs down */
    combat_melee_repeat(&cr, q.netw(), 0, LOCAL, &inv, 0, TICK);
    combat_ranged_repeat(&cr, q.netw(), 0, LOCAL, &inv, 0, TICK);
    EXPECT_NEAR(cr.attack_cooldown_timer, 1.0 - 20 * TICK, 1e-12);
    EXPECT_EQ(cr.attack_key_held + cr.ranged_key_held, 2);
}

TEST_F(Repeat, MeleeKeyReleasedOnTheFirstTickPastTheCooldown) {
    const struct {
        const char *name;
        void (*spoil)();
    } cases[] = {
        {"dead", [] { entity_manager_get(FOE)->is_dead = 1; }},
        {"inactive", [] { entity_manager_get(FOE)->active = 0; }},
        {"no target", [] { target_clear(); }},
        {"missing", [] { target_set(4242); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.spoil();
        cr = CombatRepeat{1, 0, 0, 2.5 * TICK};
        combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
        combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
        EXPECT_EQ(cr.attack_key_held, 1); /* cooldown still running */
        combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
        EXPECT_EQ(cr.attack_key_held, 0);
        EXPECT_TRUE(q.take().empty());
        TearDown();
    }
}

/* F held on a foe that fell (or went out of sight) stops striking, and
 * says why once, over the player: it had stopped in silence, and the
 * player held F at nothing. */
TEST_F(Repeat, AHeldAttackKeyWhoseFoeIsGoneSaysSoOnce) {
    combat_hud_clear_texts();
    auto said = [] {
        int n = 0;
        for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
            const CombatHudTextView v = combat_hud_float_view(i);
            n += v.active && std::string(v.text) == "Nothing to attack";
        }
        return n;
    };
    cr = CombatRepeat{1, 0, 0, 0.0};
    combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
    EXPECT_EQ(said(), 0) << "a foe to strike";
    entity_manager_get(FOE)->is_dead = 1;
    for (int i = 0; i < 200; i++) combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
    EXPECT_EQ(cr.attack_key_held, 0);
    EXPECT_EQ(said(), 1);
    combat_hud_clear_texts();
}

TEST_F(Repeat, RepeatsAtTheWeaponsPace) {
    ASSERT_GT(weapon_defs_load(VASKORO_SOURCE_DIR "/assets/weapons"), 0);
    EXPECT_DOUBLE_EQ(combat_weapon_cooldown("short_bow"), 1.0);
    EXPECT_DOUBLE_EQ(combat_weapon_cooldown("no_such_weapon"), ATTACK_DEFAULT_COOLDOWN);
    EXPECT_DOUBLE_EQ(combat_weapon_cooldown(nullptr), ATTACK_DEFAULT_COOLDOWN);

    cr.attack_key_held = 1;
    combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 1, TICK); /* nothing equipped */
    EXPECT_DOUBLE_EQ(cr.attack_cooldown_timer, ATTACK_DEFAULT_COOLDOWN);
    std::strcpy(inv.equipped_melee, "short_bow"); /* any definition's pace is read by id */
    cr.attack_cooldown_timer = 0.0;
    combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 1, TICK);
    EXPECT_DOUBLE_EQ(cr.attack_cooldown_timer, 1.0);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 2u);
    for (const BotMsg &m : sent) {
        EXPECT_EQ(m.type, MSG_ATTACK);
        EXPECT_EQ(m.ints, (std::vector<int>{m.ints[0], FOE, 1}));
    }
}

/* A held F with the bow in hand shoots at the bow's pace while arrows
 * last; the try that finds the quiver empty says so once and lets the key
 * go, rather than asking the server for shots it refuses. */
TEST_F(Repeat, HeldAttackKeyWithTheBowInHandShootsUntilTheArrowsRunOut) {
    ASSERT_GT(weapon_defs_load(VASKORO_SOURCE_DIR "/assets/weapons"), 0);
    combat_hud_clear_texts();
    std::strcpy(inv.equipped_melee, "short_sword");
    std::strcpy(inv.equipped_ranged, "short_bow");
    inv.active_weapon_ranged = 1;
    InvSlot &quiver = inv.inventory.slots[3];
    quiver.type = ITEM_ARROW;
    std::strcpy(quiver.item_id, "wood_arrow");
    quiver.stack_count = 1;
    cr.attack_key_held = 1;
    combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
    EXPECT_DOUBLE_EQ(cr.attack_cooldown_timer, combat_weapon_cooldown("short_bow"));
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_ATTACK);
    quiver.stack_count = 0; /* the last arrow flew */
    cr.attack_cooldown_timer = 0.0;
    combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
    combat_melee_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
    EXPECT_EQ(cr.attack_key_held, 0);
    EXPECT_TRUE(q.take().empty());
    int said = 0;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        said += combat_hud_float_view(i).active && std::string(combat_hud_float_view(i).text) == "No arrows";
    EXPECT_EQ(said, 1);
}

TEST_F(Repeat, RangedKeyReleasedWhenTheShotCannotGo) {
    cr.ranged_key_held = 1; /* no ranged weapon equipped */
    combat_ranged_repeat(&cr, q.netw(), 1, LOCAL, &inv, 0, TICK);
    EXPECT_EQ(cr.ranged_key_held, 0);
    EXPECT_TRUE(q.take().empty());
}

TEST_F(Repeat, MovingStopsEveryAttack) {
    cr = CombatRepeat{1, 1, 1, 0.5};
    combat_movement_cancels(&cr, 0);
    EXPECT_EQ(cr.attack_key_held + cr.ranged_key_held + cr.auto_attack_active, 3);
    combat_movement_cancels(&cr, 1);
    EXPECT_EQ(cr.attack_key_held + cr.ranged_key_held + cr.auto_attack_active, 0);
    cr = CombatRepeat{0, 0, 1, 0.0};
    combat_movement_cancels(&cr, 1);
    EXPECT_EQ(cr.auto_attack_active, 0);
}

} // namespace
