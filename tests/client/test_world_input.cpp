/* In-world keys as the requests they queue on the connection (read back
 * off its send list), with the notices, target and camera changes they
 * make: Tab, F, E and talking from afar, Escape, the zoom and map keys, the
 * hotbar's spells, and what passes while disconnected. Clicks on the
 * ground, items and figures are in test_world_clicks.cpp. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "world_requests_fixture.h"

namespace world_input_test {

TEST_F(WorldInputTest, TabTargetsTheNearestHostileAndShiftTabAFriendlyNpc) {
    spawn(3000, 45.5, 40.5, 1);
    spawn(3001, 42.5, 40.5, 1);
    spawn(3002, 41.5, 40.5, 2);
    key(ALLEGRO_KEY_TAB);
    EXPECT_EQ(target_get(), 3001);
    key(ALLEGRO_KEY_TAB, true);
    EXPECT_EQ(target_get(), 3002);
    EXPECT_TRUE(q.take().empty());
}

TEST_F(WorldInputTest, AttackKeyPicksWalksTalksAndForces) {
    /* nothing within 12 tiles */
    spawn(3000, 60.0, 40.5, 1);
    key(ALLEGRO_KEY_F);
    EXPECT_EQ(last_notice(), "Nothing to attack");
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(combat.attack_key_held, 0);

    /* no target, no weapon: the nearest hostile, walked to */
    spawn(3001, 45.0, 40.5, 1);
    key(ALLEGRO_KEY_F);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_MOVE_TO_ATTACK);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{3001, 0}));
    EXPECT_EQ(combat.attack_key_held, 1);
    EXPECT_DOUBLE_EQ(combat.attack_cooldown_timer, 0.8);
    world_input_key_up(&wi, ALLEGRO_KEY_F);
    EXPECT_EQ(combat.attack_key_held, 0);

    /* a friendly NPC targeted: talk within 3 tiles (asked as a walk to
     * talk, which the server answers with the talk where it has the two in
     * reach, else with the last steps first), walk beyond (to the tile
     * beside it), force with shift */
    struct Case {
        double x;
        bool shift;
        int type;
        std::vector<int> ints;
    } cases[] = {{43.5, false, MSG_MOVE_TO_INTERACT, {3002}},
                 {43.51, false, MSG_MOVE_TO, {42, 40, 0}},
                 {43.5, true, MSG_MOVE_TO_ATTACK, {3002, 1}}};
    for (const Case &c : cases) {
        entity_manager_get(LOCAL); /* the table keeps the local player at 40.5 */
        spawn(3002, c.x, 40.5, 2);
        target_set(3002);
        key(ALLEGRO_KEY_F, c.shift);
        sent = q.take();
        ASSERT_EQ(sent.size(), 1u) << c.x;
        EXPECT_EQ(sent[0].type, c.type) << c.x;
        EXPECT_EQ(fields(sent[0]), c.ints) << c.x;
    }
}

/* F on a figure out of reach (a guard on its rounds): the client walks
 * the player to the tile beside it, nearest the player, follows it when it
 * walks on, and speaks once in reach, as E does; the player stops beside
 * the figure, never in it. A click on the figure and the menu's Talk do
 * the same; walking by the keys ends the walk without a word. */
TEST_F(WorldInputTest, TalkingFromAfarWalksBesideTheFigureFollowsItAndSpeaksInReach) {
    const int guard = 3040;
    RemoteEntity *me = entity_manager_get(LOCAL);
    auto walk_goal = [&](const std::vector<BotMsg> &sent) {
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty() || sent[0].type != MSG_MOVE_TO) return std::vector<int>{};
        return fields(sent[0]);
    };
    const struct {
        const char *how;
        std::function<void()> ask;
    } ways[] = {
        {"F", [&] { target_set(guard); key(ALLEGRO_KEY_F); }},
        {"a click", [&] { hit = guard; world_input_mouse_down(&wi, 1, 10, 10); }},
        {"the menu's Talk", [&] {
             ContextMenuResult r{};
             r.action = CM_ACTION_TALK;
             r.target.kind = CM_KIND_FRIENDLY_NPC;
             r.target.eid = guard;
             world_context_menu_action(&wi, &r);
         }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.how);
        me->wx = me->wy = 40.5f;
        spawn(guard, 45.5, 40.5, 2);
        wi.now = 100.0;
        q.take();
        w.ask();
        EXPECT_EQ(walk_goal(q.take()), (std::vector<int>{44, 40, 0})) << "the tile beside the guard";
        EXPECT_EQ(target_get(), guard);
        world_input_talk_step(&wi, 0);
        EXPECT_TRUE(q.take().empty()) << "a word out of reach";
        /* the guard walks on: followed, at most twice a second */
        spawn(guard, 48.5, 41.5, 2);
        world_input_talk_step(&wi, 0);
        EXPECT_TRUE(q.take().empty()) << "followed again at once";
        wi.now += WORLD_TALK_WALK_REPATH_S;
        world_input_talk_step(&wi, 0);
        EXPECT_EQ(walk_goal(q.take()), (std::vector<int>{47, 40, 0}));
        /* the player nears it: the word goes once, within reach */
        me->wx = 45.0f;
        me->wy = 41.0f;
        world_input_talk_step(&wi, 0);
        EXPECT_TRUE(q.take().empty());
        me->wx = 46.5f;
        world_input_talk_step(&wi, 0);
        const std::vector<BotMsg> said = q.take();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].type, MSG_MOVE_TO_INTERACT);
        EXPECT_EQ(fields(said[0]), std::vector<int>{guard});
        world_input_talk_step(&wi, 0);
        EXPECT_TRUE(q.take().empty()) << "a second word";
    }
    /* walking away by the keys ends the walk: in reach later, no word */
    me->wx = me->wy = 40.5f;
    spawn(guard, 45.5, 40.5, 2);
    target_set(guard);
    key(ALLEGRO_KEY_F);
    q.take();
    world_input_talk_step(&wi, 1);
    me->wx = 44.5f;
    world_input_talk_step(&wi, 0);
    EXPECT_TRUE(q.take().empty());
}

TEST_F(WorldInputTest, InteractKeyTalksToANonPlayerStrictlyWithinThreeTiles) {
    spawn(3003, 43.49, 40.5, 2);
    key(ALLEGRO_KEY_E);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_NPC_INTERACT);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{3003}));
    spawn(3003, 43.5, 40.5, 2); /* exactly 3.0 */
    spawn(2, 41.0, 40.5, 0);    /* a player is never talked to */
    key(ALLEGRO_KEY_E);
    EXPECT_TRUE(q.take().empty());
}

/* E talks to a friendly figure, never to a wolf: beside a wolf alone it
 * says there is nothing to talk to; with a wolf nearer and in front, the
 * villager a step farther answers. */
TEST_F(WorldInputTest, InteractKeyTalksToAFriendlyFigureNotAWolf) {
    entity_manager_get(LOCAL)->direction = DIR_E;
    spawn(3030, 41.5, 40.5, 1); /* a wolf a step east, faced */
    key(ALLEGRO_KEY_E);
    EXPECT_TRUE(q.take().empty()) << "the wolf was asked to talk";
    EXPECT_EQ(last_notice(), "Nothing to talk to or use within reach");
    spawn(3031, 40.5, 42.5, 2); /* a villager two steps south */
    key(ALLEGRO_KEY_E);
    const std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_NPC_INTERACT);
    EXPECT_EQ(fields(sent[0]), std::vector<int>{3031});
}

TEST_F(WorldInputTest, InteractKeyTalksToTheFigureFacedElseTheNearest) {
    /* a crowded crossing: one figure a step east, one a step and a half
     * south, one two steps south and one east (27 degrees off south) */
    spawn(3010, 41.5, 40.5, 2);
    spawn(3011, 40.5, 42.0, 2);
    spawn(3012, 41.5, 42.5, 2);
    const struct {
        int facing;
        int talked_to;
    } cases[] = {{DIR_S, 3011}, {DIR_SE, 3012}, {DIR_E, 3010}, {DIR_SW, 3010}, {DIR_N, 3010}, {DIR_W, 3010}};
    for (const auto &c : cases) {
        entity_manager_get(LOCAL)->direction = c.facing;
        key(ALLEGRO_KEY_E);
        const std::vector<BotMsg> sent = q.take();
        ASSERT_EQ(sent.size(), 1u) << "facing " << c.facing;
        EXPECT_EQ(sent[0].type, MSG_NPC_INTERACT);
        EXPECT_EQ(fields(sent[0]), std::vector<int>{c.talked_to}) << "facing " << c.facing;
    }
}

/* E uses the nearer of a figure in talk range and a door or chest in
 * reach, so a chest at the player's feet is opened (or answers that it is
 * open) rather than a figure a few steps on talked to; a landmark is only a
 * name on the map, nothing to use. */
TEST_F(WorldInputTest, InteractKeyUsesTheNearerOfAFigureAndAnObject) {
    ASSERT_NO_FATAL_FAILURE(load_flat_chunk());
    Chunk *c = map_renderer_get_chunk(1, 1);
    /* the player stands on tile (8, 8) of chunk (1, 1), world (40.5, 40.5) */
    struct Obj {
        int type, tx, ty, state;
    };
    const struct {
        const char *what;
        std::vector<Obj> objects;
        float npc_x; /* a figure on row 40.5 */
        int sent;    /* the message, 0 for none */
        std::vector<int> ints;
    } cases[] = {
        {"a chest a step west, a figure two east", {{IOBJ_CHEST, 7, 8, 0}}, 42.5f, MSG_INTERACT_OBJECT, {1, 1, 7, 8}},
        {"an opened chest a step west, a figure two east", {{IOBJ_CHEST, 7, 8, 1}}, 42.5f, MSG_INTERACT_OBJECT,
         {1, 1, 7, 8}},
        {"a chest two steps west, a figure a step east", {{IOBJ_CHEST, 6, 8, 0}}, 41.5f, MSG_NPC_INTERACT, {3020}},
        {"a door two north, a chest a step south", {{IOBJ_DOOR, 8, 6, 0}, {IOBJ_CHEST, 8, 9, 0}}, 80.0f,
         MSG_INTERACT_OBJECT, {1, 1, 8, 9}},
        {"a landmark a step west, nobody", {{IOBJ_LANDMARK, 7, 8, 0}}, 80.0f, 0, {}},
        {"a landmark a step west, a door two north", {{IOBJ_LANDMARK, 7, 8, 0}, {IOBJ_DOOR, 8, 6, 0}}, 80.0f,
         MSG_INTERACT_OBJECT, {1, 1, 8, 6}},
    };
    for (const auto &k : cases) {
        c->num_map_objects = 0;
        for (const Obj &o : k.objects) {
            MapObject &m = c->map_objects[c->num_map_objects++];
            m = MapObject{};
            m.type = o.type;
            m.tile_x = o.tx;
            m.tile_y = o.ty;
            m.chest_state = o.state;
        }
        spawn(3020, k.npc_x, 40.5, 2);
        combat_hud_clear_texts();
        key(ALLEGRO_KEY_E);
        const std::vector<BotMsg> sent = q.take();
        if (!k.sent) {
            EXPECT_TRUE(sent.empty()) << k.what;
            EXPECT_EQ(last_notice(), "Nothing to talk to or use within reach") << k.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << k.what;
        EXPECT_EQ(sent[0].type, k.sent) << k.what;
        EXPECT_EQ(fields(sent[0]), k.ints) << k.what;
    }
}

/* E by a door: from anywhere on each of the eight tiles touching it (the
 * sample world's door in its wall), the door is used; two tiles of ground
 * away diagonally it is out of reach and E says so. */
TEST_F(WorldInputTest, InteractKeyReachesADoorFromEveryTileTouchingIt) {
    ASSERT_NO_FATAL_FAILURE(load_flat_chunk());
    Chunk *c = map_renderer_get_chunk(1, 1);
    MapObject &door = c->map_objects[c->num_map_objects++];
    door = MapObject{};
    door.type = IOBJ_DOOR;
    door.tile_x = 56 - 32;
    door.tile_y = 47 - 32;
    RemoteEntity *me = entity_manager_get(LOCAL);
    ASSERT_NE(me, nullptr);
    const float inside[] = {0.05f, 0.5f, 0.95f};
    for (int ty = 46; ty <= 48; ty++)
        for (int tx = 55; tx <= 57; tx++)
            for (float fx : inside)
                for (float fy : inside) {
                    me->wx = (float)tx + fx;
                    me->wy = (float)ty + fy;
                    combat_hud_clear_texts();
                    key(ALLEGRO_KEY_E);
                    const std::vector<BotMsg> sent = q.take();
                    ASSERT_EQ(sent.size(), 1u) << "E at (" << me->wx << ", " << me->wy << ") said " << last_notice();
                    EXPECT_EQ(sent[0].type, MSG_INTERACT_OBJECT);
                    EXPECT_EQ(fields(sent[0]), (std::vector<int>{1, 1, 24, 15}));
                }
    me->wx = 54.5f;
    me->wy = 45.5f;
    combat_hud_clear_texts();
    key(ALLEGRO_KEY_E);
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(last_notice(), "Nothing to talk to or use within reach");
}

TEST_F(WorldInputTest, ZoomKeysWheelAndFollow) {
    for (int i = 0; i < 3; i++) key(ALLEGRO_KEY_EQUALS);
    EXPECT_NEAR(wc.target_zoom, 1.6f, 1e-5f);
    for (int i = 0; i < 20; i++) key(ALLEGRO_KEY_PGUP);
    EXPECT_FLOAT_EQ(wc.target_zoom, 4.0f);
    for (int i = 0; i < 30; i++) key(ALLEGRO_KEY_PAD_MINUS);
    EXPECT_FLOAT_EQ(wc.target_zoom, 0.25f);
    /* the wheel zooms only while the moderator window shows */
    world_input_mouse_axes(&wi, 10, 10, 3);
    EXPECT_FLOAT_EQ(wc.target_zoom, 0.25f);
    wi.mod_visible = 1;
    world_input_mouse_axes(&wi, 10, 10, 3);
    EXPECT_NEAR(wc.target_zoom, 0.55f, 1e-5f);
    wc.follow = 0;
    key(ALLEGRO_KEY_HOME);
    EXPECT_EQ(wc.follow, 1);
}

TEST_F(WorldInputTest, EscapeSwitchesAutoAttackOffThenClearsTheTargetThenAsksToExit) {
    spawn(3000, 42.5, 40.5, 1);
    target_set(3000);
    combat.auto_attack_active = 1;
    key(ALLEGRO_KEY_ESCAPE);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_CAST_SPELL);
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"auto_attack"}));
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{-1, 0}));
    EXPECT_EQ(last_notice(), "Auto-Attack OFF");
    EXPECT_EQ(target_get(), 3000);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(target_get(), -1);
    EXPECT_EQ(wi.exit_confirm_requested, 0);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(wi.exit_confirm_requested, 1);
    EXPECT_TRUE(q.take().empty());
}

/* A merchant talked to stays picked after its window closed: one Escape
 * does one thing, and drops it (its ring goes); only the next opens the
 * game menu. */
TEST_F(WorldInputTest, EscapeDropsAFigureTalkedToAndOnlyTheNextOpensTheMenu) {
    spawn(3002, 41.5, 40.5, 2);
    target_set(3002);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(target_get(), -1);
    EXPECT_EQ(wi.exit_confirm_requested, 0);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(wi.exit_confirm_requested, 1);
}

TEST_F(WorldInputTest, DisconnectedOnlyKeysPointerAndTimersPassAndNothingIsSent) {
    const int pass[] = {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN,
                        ALLEGRO_EVENT_MOUSE_BUTTON_UP, ALLEGRO_EVENT_TIMER};
    const int drop[] = {ALLEGRO_EVENT_KEY_UP, ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_EVENT_DISPLAY_RESIZE,
                        ALLEGRO_EVENT_DISPLAY_CLOSE, ALLEGRO_EVENT_DISPLAY_SWITCH_OUT};
    for (int t : pass) EXPECT_TRUE(world_event_passes_while_disconnected(t)) << t;
    for (int t : drop) EXPECT_FALSE(world_event_passes_while_disconnected(t)) << t;
    spawn(3000, 42.5, 40.5, 1);
    wi.disconnected = 1;
    ALLEGRO_EVENT ev{};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = ALLEGRO_KEY_F;
    world_input_handle_event(&wi, &ev);
    wi.netw = nullptr;
    wi.disconnected = 0;
    key(ALLEGRO_KEY_F);
    EXPECT_TRUE(q.take().empty());
}

TEST_F(WorldInputTest, HotbarSpellsCastAtTheTargetOrOnOneselfAndEscapeUnwindsThem) {
    ASSERT_NO_FATAL_FAILURE(firebolt_on_key_one());
    double &timer = autocast_timer, &move_time = autocast_move_time;
    std::snprintf(hb.slots[1].id, sizeof hb.slots[1].id, "Holy/mend");
    hb.slots[1].type = HOTBAR_SPELL;
    std::snprintf(hb.slots[2].id, sizeof hb.slots[2].id, "auto_attack");
    hb.slots[2].type = HOTBAR_SPELL;
    spawn(3000, 47.5, 40.5, 1); /* 7 tiles: within the firebolt's 8 */

    hb.selected_slot = 0; /* a click on the bar lit the firebolt */
    target_set(3000);
    key(ALLEGRO_KEY_F);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_CAST_SPELL);
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"Fire/firebolt"}));
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{3000, 0}));
    EXPECT_FLOAT_EQ(hb.cooldowns[0], 1.5f);
    EXPECT_DOUBLE_EQ(timer, 1.5);
    EXPECT_DOUBLE_EQ(move_time, 0.0);
    EXPECT_EQ(spell_autocasting, 1);
    EXPECT_EQ(spell_autocast_slot, 0);
    EXPECT_EQ(spell_autocast_target, 3000);

    /* F while it repeats takes up the weapon: the repeat ends, the spell
     * is put down (its cooldown cleared) and F strikes (no weapon: walks
     * in to attack) */
    key(ALLEGRO_KEY_F);
    sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_MOVE_TO_ATTACK);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{3000, 0}));
    EXPECT_EQ(spell_autocasting, 0);
    EXPECT_EQ(hb.selected_slot, -1);
    EXPECT_FLOAT_EQ(hb.cooldowns[0], 0.0f);
    combat.attack_key_held = 0;

    hb.selected_slot = 0; /* lit again while it cools down */
    hb.cooldowns[0] = 1.0f;
    key(ALLEGRO_KEY_F);
    EXPECT_EQ(last_notice(), "Not ready");
    EXPECT_TRUE(q.take().empty());
    hb.cooldowns[0] = 0.0f;
    hb.selected_slot = -1;

    /* Escape ends a repeat and puts the spell down in one press (its
     * cooldown cleared); the target stays picked */
    key(ALLEGRO_KEY_1);
    ASSERT_EQ(q.take().size(), 1u);
    ASSERT_EQ(spell_autocasting, 1);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(spell_autocasting, 0);
    EXPECT_FLOAT_EQ(hb.cooldowns[0], 0.0f);
    EXPECT_EQ(hb.selected_slot, -1);
    EXPECT_EQ(target_get(), 3000);
    key(ALLEGRO_KEY_F);
    sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].type, MSG_CAST_SPELL) << "F after Escape cast the spell again";
    combat.attack_key_held = 0;

    /* out of range: nothing cast yet, the autocast walks there */
    spawn(3000, 49.0, 40.5, 1);
    key(ALLEGRO_KEY_1);
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(spell_autocasting, 1);
    EXPECT_DOUBLE_EQ(timer, 0.0);

    /* a spell on oneself goes at once; the auto-attack slot toggles */
    key(ALLEGRO_KEY_2);
    key(ALLEGRO_KEY_3);
    sent = q.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"Holy/mend"}));
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{LOCAL, 0}));
    EXPECT_FLOAT_EQ(hb.cooldowns[1], 3.0f);
    EXPECT_EQ(sent[1].strs, (std::vector<std::string>{"auto_attack"}));
    EXPECT_EQ(fields(sent[1]), (std::vector<int>{-1, 0}));
    EXPECT_EQ(combat.auto_attack_active, 1);
    EXPECT_EQ(last_notice(), "Auto-Attack ON");
    spell_autocasting = 0;
}

/* Tab with the one enemy near already picked finds no other: it says so
 * rather than leaving the same pick as if the key did nothing; with two,
 * it moves on without a word. */
TEST_F(WorldInputTest, TabWithNoOtherEnemyNearSaysSo) {
    spawn(3000, 45.5, 40.5, 1);
    combat_hud_clear_texts();
    key(ALLEGRO_KEY_TAB);
    EXPECT_EQ(target_get(), 3000);
    EXPECT_EQ(last_notice(), "");
    key(ALLEGRO_KEY_TAB);
    EXPECT_EQ(target_get(), 3000);
    EXPECT_EQ(last_notice(), "No other enemy near");
    spawn(3001, 46.5, 40.5, 1);
    combat_hud_clear_texts();
    key(ALLEGRO_KEY_TAB);
    EXPECT_EQ(target_get(), 3001);
    EXPECT_EQ(last_notice(), "");
}

/* Keys that find nothing to act on say so where the player looks instead
 * of doing nothing: Tab with no enemy near, E with nothing in reach, a spell
 * key with no target (lighting nothing), an empty slot; a spell key with
 * an enemy picked casts at it, and one out of range says it walks closer. */
TEST_F(WorldInputTest, KeysThatFindNothingSaySo) {
    ASSERT_NO_FATAL_FAILURE(firebolt_on_key_one());
    const SpellDef *firebolt = spell_def_get("Fire/firebolt");
    ASSERT_NE(firebolt, nullptr);
    spawn(3000, 60.0, 40.5, 1); /* beyond Tab's 12 tiles */
    const struct {
        const char *what;
        int key;
        std::string said;
    } silent[] = {
        {"Tab, no enemy near", ALLEGRO_KEY_TAB, "No enemy near to target"},
        {"E, nothing in reach", ALLEGRO_KEY_E, "Nothing to talk to or use within reach"},
        {"a spell, no target", ALLEGRO_KEY_1,
         std::string(firebolt->display_name) + ": pick a target first (Tab or click an enemy)"},
        {"an empty slot", ALLEGRO_KEY_5,
         "Slot 5 is empty: fill it from spells (K), skills (L) or bag (I)"},
    };
    for (const auto &c : silent) {
        combat_hud_clear_texts();
        key(c.key);
        EXPECT_EQ(last_notice(), c.said) << c.what;
        EXPECT_TRUE(q.take().empty()) << c.what;
        EXPECT_EQ(hb.selected_slot, -1) << c.what << ": a slot lit though nothing was cast";
    }
    EXPECT_EQ(spell_autocasting, 0);

    /* 9 tiles: beyond the firebolt's reach, the autocast walks there */
    hb.selected_slot = -1;
    spawn(3000, 49.5, 40.5, 1);
    target_set(3000);
    combat_hud_clear_texts();
    key(ALLEGRO_KEY_1);
    EXPECT_EQ(last_notice(), "Out of range: moving closer");
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(spell_autocasting, 1);
    EXPECT_EQ(spell_autocast_target, 3000);

    /* 7 tiles: the key casts at once (one Escape ended the walk and put
     * the spell down) */
    key(ALLEGRO_KEY_ESCAPE);
    ASSERT_EQ(hb.selected_slot, -1);
    ASSERT_EQ(target_get(), 3000);
    spawn(3000, 47.5, 40.5, 1);
    key(ALLEGRO_KEY_1);
    const std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_CAST_SPELL);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{3000, 0}));
    spell_autocasting = 0;
}

/* F strikes with the weapon in hand, as the server does: with the bow held
 * (beside a sword, or alone) and no arrows in the bag it says so and sends
 * nothing, however close the wolf stands; with arrows it shoots, and with
 * the sword in hand it swings. */
TEST_F(WorldInputTest, AttackKeyWithTheBowInHandShootsOrSaysThereAreNoArrows) {
    ASSERT_GT(weapon_defs_load(VASKORO_SOURCE_DIR "/assets/weapons"), 0);
    spawn(3000, 41.5, 40.5, 1); /* a wolf a step east: in the sword's reach */
    const struct {
        const char *what;
        const char *melee;
        int bow_active, arrows;
        int sent;           /* the request, 0 for none */
        std::string said;   /* the notice, "" for none */
    } cases[] = {
        {"the bow beside the sword, no arrows", "short_sword", 1, 0, 0, "No arrows"},
        {"the bow alone, no arrows", "", 0, 0, 0, "No arrows"},
        {"the bow beside the sword, arrows", "short_sword", 1, 5, MSG_ATTACK, ""},
        {"the sword in hand, no arrows", "short_sword", 0, 0, MSG_ATTACK, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        inv = InventoryUI{};
        std::snprintf(inv.equipped_melee, sizeof inv.equipped_melee, "%s", c.melee);
        std::snprintf(inv.equipped_ranged, sizeof inv.equipped_ranged, "short_bow");
        inv.active_weapon_ranged = c.bow_active;
        if (c.arrows) {
            inv.inventory.slots[0].type = ITEM_ARROW;
            std::snprintf(inv.inventory.slots[0].item_id, sizeof inv.inventory.slots[0].item_id, "wood_arrow");
            inv.inventory.slots[0].stack_count = c.arrows;
        }
        target_set(3000);
        combat = CombatRepeat{};
        combat_hud_clear_texts();
        key(ALLEGRO_KEY_F);
        const std::vector<BotMsg> sent = q.take();
        if (!c.sent) {
            EXPECT_TRUE(sent.empty()) << "a swing the server refuses unseen";
            EXPECT_EQ(combat.attack_key_held, 0) << "a held key would try again and again";
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, c.sent);
            EXPECT_EQ(fields(sent[0]), (std::vector<int>{3000, 0}));
        }
        EXPECT_EQ(last_notice(), c.said);
    }
}

/* A player picked with Shift+Tab (to trade or whisper) is fought only with
 * Shift held, as a click asks: F and a spell key say so alike,
 * and Shift with either strikes. */
TEST_F(WorldInputTest, AnotherPlayerPickedIsFoughtOnlyWithShiftHeld) {
    ASSERT_NO_FATAL_FAILURE(firebolt_on_key_one());
    spawn(7, 42.5, 40.5, 0); /* a friend two tiles east */
    target_set(7);
    q.take();
    key(ALLEGRO_KEY_F);
    EXPECT_EQ(last_notice(), "Hold Shift to attack a player");
    EXPECT_TRUE(q.take().empty()) << "F struck a friend";
    combat_hud_clear_texts();
    key(ALLEGRO_KEY_1);
    EXPECT_EQ(last_notice(), "Hold Shift to attack a player") << "the spell key gives F's reason";
    EXPECT_TRUE(q.take().empty()) << "the spell key cast at a friend";
    EXPECT_EQ(spell_autocasting, 0);
    EXPECT_EQ(hb.selected_slot, -1) << "a slot lit though nothing was cast";
    EXPECT_EQ(target_get(), 7) << "the friend stays picked";

    hb.selected_slot = -1;
    key(ALLEGRO_KEY_1, true);
    const std::vector<BotMsg> cast = q.take();
    ASSERT_EQ(cast.size(), 1u);
    EXPECT_EQ(cast[0].type, MSG_CAST_SPELL);
    EXPECT_EQ(fields(cast[0]), (std::vector<int>{7, 0}));
    spell_autocasting = 0;
}

/* M and H toggle the minimap and the compass; Shift+M opens the world map,
 * which then takes every key (F attacks nothing) until Escape closes it. */
TEST_F(WorldInputTest, MapKeysToggleTheMinimapCompassAndWorldMap) {
    ShortcutManager sc;
    shortcut_manager_init(&sc);
    Minimap mm;
    minimap_init(&mm);
    minimap_set_meta(&mm, 3, 3, 0, 0);
    Compass compass;
    compass_init(&compass, nullptr, 1280, 720);
    WorldMap map;
    world_map_init(&map, nullptr, &mm);
    wi.shortcuts = &sc;
    wi.minimap = &mm;
    wi.compass = &compass;
    wi.world_map = &map;
    auto press = [&](int code, unsigned mods = 0) {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_DOWN;
        ev.keyboard.keycode = code;
        ev.keyboard.modifiers = mods;
        return world_input_handle_event(&wi, &ev);
    };
    const int shown = mm.visible, compass_shown = compass.visible;
    press(ALLEGRO_KEY_M);
    EXPECT_EQ(mm.visible, !shown);
    press(ALLEGRO_KEY_H);
    EXPECT_EQ(compass.visible, !compass_shown);
    EXPECT_FALSE(world_map_is_visible(&map));
    press(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_TRUE(world_map_is_visible(&map));
    EXPECT_EQ(mm.visible, !shown) << "Shift+M is not the minimap's key";
    spawn(5000, 41.5, 40.5, 1);
    target_set(5000);
    q.take();
    EXPECT_EQ(press(ALLEGRO_KEY_F), 1);
    EXPECT_TRUE(q.take().empty()) << "the open map keeps the attack key";
    press(ALLEGRO_KEY_M);
    EXPECT_EQ(mm.visible, !shown) << "nor does M reach the minimap";
    press(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(world_map_is_visible(&map));
    EXPECT_EQ(target_get(), 5000) << "the Escape closed the map, not the target";
    world_map_destroy(&map);
    minimap_destroy(&mm);
}

} // namespace world_input_test
