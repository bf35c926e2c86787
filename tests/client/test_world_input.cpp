/* In-world keys, clicks and context-menu actions as the requests they
 * queue on the connection (read back off its send list), with the notices,
 * labels, target and camera changes they make. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "combat/combat_hud.h"
#include "core/client_config.h"
#include "directions.h"
#include "entity_payloads.h"
#include "entity/ground_items.h"
#include "map_chunk.h"
#include "map_load.h"
#include "msg_types.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "net/server_dispatch.h"
#include "potion_def.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "weapon_def.h"
#include "world/world_input.h"

namespace {

constexpr int LOCAL = 1;

std::string last_notice() {
    std::string last;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (combat_hud_float_view(i).active) last = combat_hud_float_view(i).text;
    return last;
}

/* The request's fields after its sequence number. */
std::vector<int> fields(const BotMsg &m) { return std::vector<int>(m.ints.begin() + 1, m.ints.end()); }

int fixed_hit(float, float, const N_ISO_CAMERA *, void *ud) { return *static_cast<int *>(ud); }

class WorldInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        /* the map's tile pictures are memory bitmaps of the suite's own
         * Allegro, whatever an earlier test in the process left of it */
        ASSERT_TRUE(al_init());
        client_config_init_defaults(&g_client_config);
        entity_manager_init();
        combat_hud_clear_texts();
        target_init();
        dispatch_reset();
        ground_item_render_clear();
        map_renderer_init();
        spawn(LOCAL, 40.5, 40.5, 0);
        entity_manager_register_local(LOCAL, 4, 40.5f, 40.5f);
        client_input_init(&input);
        input.entity_id = LOCAL;
        std::memset(&combat, 0, sizeof combat);
        std::memset(&inv, 0, sizeof inv);
        cam = N_ISO_CAMERA{0, 0, 1.0f, CAMERA_ZOOM_MIN, CAMERA_ZOOM_MAX};
        world_camera_init(&wc);
        world_input_init(&wi);
        wi.netw = q.netw();
        wi.input = &input;
        wi.combat = &combat;
        wi.inv = &inv;
        wi.cam = &cam;
        wi.wc = &wc;
        wi.hit_test = fixed_hit;
        wi.hit_test_ud = &hit;
        wi.now = 100.0;
    }
    void TearDown() override {
        map_renderer_shutdown();
        entity_manager_shutdown();
    }
    static void spawn(int eid, double x, double y, int type) {
        WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *p) { fill_spawn(p, eid, x, y, type); });
        entity_manager_handle_spawn(m.get(), 1.0);
    }
    /* The sample world's spells loaded and Firebolt on hotbar key 1, no
     * slot lit, the autocast's clocks in hb's reach. */
    void firebolt_on_key_one() {
        ASSERT_GT(spell_defs_load(VASKORO_SOURCE_DIR "/assets/spells"), 0);
        hb = HotbarUI{};
        hb.selected_slot = -1;
        std::snprintf(hb.slots[0].id, sizeof hb.slots[0].id, "Fire/firebolt");
        hb.slots[0].type = HOTBAR_SPELL;
        wi.hotbar = &hb;
        wi.autocast_timer = &autocast_timer;
        wi.autocast_move_time = &autocast_move_time;
    }
    HotbarUI hb{};
    double autocast_timer = 9, autocast_move_time = 9;
    void key(int code, bool shift = false) {
        if (shift) world_input_key_down(&wi, ALLEGRO_KEY_LSHIFT);
        world_input_key_down(&wi, code);
        if (shift) world_input_key_up(&wi, ALLEGRO_KEY_LSHIFT);
    }
    /* The sample map's chunk (1, 1), flattened so a click's tile is plain
     * arithmetic, and the screen point of world point (wx, wy). */
    /* Ground items 71, 2.0 tiles from the player (in reach), and 72, 2.1
     * tiles away. */
    static void two_potions_on_the_ground() {
        const int ids[2] = {71, 72};
        const int types[2] = {3, 3};
        const char item_ids[2][64] = {"potion_small", "potion_big"};
        const int counts[2] = {1, 1};
        const float x[2] = {42.5f, 40.5f}, y[2] = {40.5f, 42.6f}, z[2] = {0, 0};
        ground_item_render_update(2, ids, types, item_ids, counts, x, y, z);
    }
    void load_flat_chunk() {
        const char *dir = VASKORO_SOURCE_DIR "/assets/maps/world_valdor";
        MapMeta meta{};
        ASSERT_TRUE(map_load_meta(dir, &meta));
        ASSERT_EQ(map_renderer_set_meta(&meta), 1);
        ASSERT_EQ(map_renderer_load_chunk_local(dir, 1, 1), 1);
        Chunk *c = map_renderer_get_chunk(1, 1);
        std::memset(c->heightmap, 0, sizeof c->heightmap);
        std::memset(c->segments, 0, sizeof c->segments);
        std::memset(c->collision, 0, sizeof c->collision);
        c->num_map_objects = 0;
    }
    void screen_of(float wx, float wy, float *sx, float *sy) {
        float ix, iy;
        map_renderer_world_to_iso(wx, wy, 0.0f, &ix, &iy);
        *sx = (ix + cam.x) * cam.zoom;
        *sy = (iy + cam.y) * cam.zoom;
    }
    void click(int button, float wx, float wy) {
        float sx, sy;
        screen_of(wx, wy, &sx, &sy);
        world_input_mouse_down(&wi, button, sx, sy);
    }
    QueuedSends q;
    ClientInput input;
    CombatRepeat combat;
    InventoryUI inv;
    N_ISO_CAMERA cam;
    WorldCamera wc;
    WorldInput wi;
    int hit = -1;
};

} // namespace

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

/* A click on a friendly figure drawn at the edge of the talk's reach (the
 * guard about three tiles off): the talk is asked as a walk to talk, so
 * where the server has the two a little further apart than they are drawn
 * it steps up and talks instead of answering "Come closer to talk" with no
 * step. A walk to talk that never comes within reach says why. */
TEST_F(WorldInputTest, AClickOnAFigureAtTheReachsEdgeAlwaysWalksUpAndTalks) {
    const int guard = 3041;
    RemoteEntity *me = entity_manager_get(LOCAL);
    for (double x : {42.5, 43.0, 43.5}) {
        me->wx = me->wy = 40.5f;
        spawn(guard, x, 40.5, 2);
        q.take();
        hit = guard;
        world_input_mouse_down(&wi, 1, 10, 10);
        const std::vector<BotMsg> sent = q.take();
        ASSERT_EQ(sent.size(), 1u) << x;
        EXPECT_EQ(sent[0].type, MSG_MOVE_TO_INTERACT) << x;
        EXPECT_EQ(fields(sent[0]), std::vector<int>{guard}) << x;
    }
    /* from afar the client walks beside him; a walk that never reaches
     * him gives up with a word */
    me->wx = me->wy = 40.5f;
    spawn(guard, 47.5, 40.5, 2);
    wi.now = 200.0;
    world_input_mouse_down(&wi, 1, 10, 10);
    q.take();
    wi.now += WORLD_TALK_WALK_GIVE_UP_S + 0.1;
    world_input_talk_step(&wi, 0);
    EXPECT_EQ(last_notice(), "Come closer to talk");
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

TEST_F(WorldInputTest, LeftClickWalksToAFreeTileWithTheOffsetKeptInside) {
    load_flat_chunk();
    struct Case {
        float wx, wy;
        double px, py;
    } cases[] = {{45.5f, 38.5f, 45.5, 38.5}, {45.02f, 38.97f, 45.1, 38.9}, {33.3f, 60.75f, 33.3, 60.75}};
    for (const Case &c : cases) {
        click(1, c.wx, c.wy);
        std::vector<BotMsg> sent = q.take();
        ASSERT_EQ(sent.size(), 1u) << c.wx;
        EXPECT_EQ(sent[0].type, MSG_MOVE_TO);
        EXPECT_EQ(fields(sent[0]), (std::vector<int>{(int)std::floor(c.wx), (int)std::floor(c.wy), 0}));
        ASSERT_EQ(sent[0].dbls.size(), 4u);
        EXPECT_NEAR(sent[0].dbls[0], c.px, 1e-3);
        EXPECT_NEAR(sent[0].dbls[1], c.py, 1e-3);
        EXPECT_DOUBLE_EQ(sent[0].dbls[2], 40.5);
        EXPECT_DOUBLE_EQ(sent[0].dbls[3], 40.5);
        EXPECT_EQ(move_marker_active, 1);
        EXPECT_NEAR(wi.move_marker_wx, c.px, 1e-3);
    }
    /* a collision tile (a wall's foot, a rock): nothing sent, and said */
    move_marker_active = 0;
    combat_hud_clear_texts();
    map_renderer_get_chunk(1, 1)->collision[(50 - 32) * 32 + (45 - 32)] = 1;
    click(1, 45.5f, 50.5f);
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(move_marker_active, 0);
    std::string said;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (combat_hud_float_view(i).active) said = combat_hud_float_view(i).text;
    EXPECT_EQ(said, "You can't walk there.");
}

/* A left click on a raised wall, on its top or on a face the camera sees,
 * goes nowhere: nothing is sent, no marker is set, and the click says so
 * over the player and in the echo a window in front shows, as a key that
 * finds nothing does. */
TEST_F(WorldInputTest, LeftClickOnAWallSaysItCannotBeWalkedTo) {
    load_flat_chunk();
    /* the sample world's wall: column 56, three levels high, blocked */
    Chunk *c = map_renderer_get_chunk(1, 1);
    const TileSegment wall{0, 3, -1, -1};
    for (int y = 44; y <= 52; y++) {
        ASSERT_TRUE(chunk_set_segments(c, 56 - 32, y - 32, &wall, 1));
        c->collision[(y - 32) * 32 + (56 - 32)] = 1;
    }
    chunk_recompute_heightmap(c);
    wi.inv = nullptr; /* the event's pass would read the fixture's blank bag as requests */
    std::vector<std::string> echoed;
    combat_hud_set_notice_echo(
        [](const char *text, int, void *ud) { static_cast<std::vector<std::string> *>(ud)->push_back(text); },
        &echoed);
    const struct {
        const char *what;
        float wx, wy, wz; /* the world point under the pointer */
        int face;         /* the picker finds a face, not a top */
    } clicks[] = {
        {"its top", 56.5f, 48.5f, 3.0f, 0},
        {"its east face", 57.0f, 48.5f, 1.5f, 1},
        {"its south face", 56.5f, 53.0f, 1.5f, 1},
    };
    for (const auto &k : clicks) {
        float ix, iy;
        map_renderer_world_to_iso(k.wx, k.wy, k.wz, &ix, &iy);
        const float sx = (ix + cam.x) * cam.zoom, sy = (iy + cam.y) * cam.zoom;
        float hw = 0, hh = 0;
        ASSERT_TRUE(map_renderer_get_projection(&hw, &hh));
        const PickResult pr = resolve_hovered_tile(sx, sy, cam.x, cam.y, cam.zoom, hw, hh, (int)(2 * hw),
                                                   (int)(2 * hh), map_renderer_get_max_height(), 0,
                                                   pick_height_wrapper, nullptr, pick_segments_wrapper);
        ASSERT_EQ(pr.hit_wall, k.face) << k.what;
        if (!k.face) {
            ASSERT_EQ((std::vector<int>{pr.valid, pr.tx, pr.height}), (std::vector<int>{1, 56, 3})) << k.what;
        }

        combat_hud_clear_texts();
        echoed.clear();
        move_marker_active = 0;
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        ev.mouse.button = 1;
        ev.mouse.x = (int)std::lround(sx);
        ev.mouse.y = (int)std::lround(sy);
        EXPECT_EQ(world_input_handle_event(&wi, &ev), 1) << k.what;
        EXPECT_TRUE(q.take().empty()) << k.what;
        EXPECT_EQ(move_marker_active, 0) << k.what;
        EXPECT_EQ(last_notice(), "You can't walk there.") << k.what;
        EXPECT_EQ(echoed, (std::vector<std::string>{"You can't walk there."})) << k.what;
    }
    combat_hud_set_notice_echo(nullptr, nullptr);
}

/* Clicks all over the sample world's wall, its door and the ground on
 * both sides (the map as served: heights, segments, collision, the door
 * and the gate's name): each click walks, uses the door or says why not;
 * none is swallowed without a word. */
TEST_F(WorldInputTest, EveryClickByTheWallWalksUsesOrSaysWhy) {
    const char *dir = VASKORO_SOURCE_DIR "/assets/maps/world_valdor";
    MapMeta meta{};
    ASSERT_TRUE(map_load_meta(dir, &meta));
    ASSERT_EQ(map_renderer_set_meta(&meta), 1);
    ASSERT_EQ(map_renderer_load_chunk_local(dir, 1, 1), 1);
    RemoteEntity *me = entity_manager_get(LOCAL);
    me->wx = 54.5f;
    me->wy = 46.5f;
    float x0, y0, x1, y1;
    screen_of(50.0f, 54.0f, &x0, &y0);
    screen_of(62.0f, 40.0f, &x1, &y1);
    float top, bottom, unused;
    screen_of(50.0f, 40.0f, &unused, &top);
    screen_of(62.0f, 54.0f, &unused, &bottom);
    int silent = 0, points = 0;
    for (float sy = top; sy <= bottom; sy += 4.0f)
        for (float sx = x0; sx <= x1; sx += 4.0f) {
            combat_hud_clear_texts();
            move_marker_active = 0;
            world_input_mouse_down(&wi, 1, sx, sy);
            const std::vector<BotMsg> sent = q.take();
            points++;
            if (!sent.empty() || !last_notice().empty()) continue;
            silent++;
            float hw = 0, hh = 0;
            map_renderer_get_projection(&hw, &hh);
            const PickResult pr = resolve_hovered_tile(sx, sy, cam.x, cam.y, cam.zoom, hw, hh, (int)(2 * hw),
                                                       (int)(2 * hh), map_renderer_get_max_height(), 0,
                                                       pick_height_wrapper, nullptr, pick_segments_wrapper);
            if (silent <= 20)
                ADD_FAILURE() << "a click at (" << sx << ", " << sy << ") did nothing: picked valid=" << pr.valid
                              << " tile (" << pr.tx << ", " << pr.ty << ") h=" << pr.height << " wall=" << pr.hit_wall;
        }
    EXPECT_EQ(silent, 0) << "of " << points;
}

TEST_F(WorldInputTest, LeftClickPicksUpInReachAndWalksToAFartherItem) {
    load_flat_chunk();
    two_potions_on_the_ground();
    click(1, 42.5f, 40.5f); /* 2.0 tiles */
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_ITEM_PICKUP);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{71}));
    click(1, 40.5f, 42.6f); /* 2.1 tiles */
    sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_MOVE_TO_PICKUP);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{40, 42, 0, 72}));
    EXPECT_EQ(move_marker_active, 1);
    EXPECT_FLOAT_EQ(wi.move_marker_wx, 40.5f);
    EXPECT_FLOAT_EQ(wi.move_marker_wy, 42.5f);
}

/* A right click on an item on the ground names it as the bag does, with
 * its count; an id without a definition stays the id. */
TEST_F(WorldInputTest, RightClickOnAGroundItemNamesIt) {
    load_flat_chunk();
    ASSERT_GT(potion_defs_load(VASKORO_SOURCE_DIR "/assets/potions"), 0);
    const int ids[2] = {81, 82}, types[2] = {ITEM_POTION, ITEM_POTION}, counts[2] = {3, 1};
    const char item_ids[2][64] = {"red_potion", "potion_unknown"};
    const float x[2] = {42.5f, 40.5f}, y[2] = {40.5f, 42.5f}, z[2] = {0, 0};
    ground_item_render_update(2, ids, types, item_ids, counts, x, y, z);
    const struct {
        float wx, wy;
        const char *label;
    } cases[] = {{42.5f, 40.5f, "Red Potion x3"}, {40.5f, 42.5f, "potion_unknown"}};
    for (const auto &c : cases) {
        combat_hud_clear_texts();
        click(2, c.wx, c.wy);
        EXPECT_STREQ(combat_hud_label_view(0).text, c.label);
    }
    EXPECT_TRUE(q.take().empty());
    potion_defs_clear();
}

TEST_F(WorldInputTest, MenuPickUpTakesTheLeftClicksPath) {
    two_potions_on_the_ground();
    ContextMenuResult r{};
    r.action = CM_ACTION_PICKUP;
    r.target.kind = CM_KIND_GROUND_ITEM;
    r.target.eid = -1;
    const struct {
        int gid, type;
        std::vector<int> fields;
    } cases[] = {
        {71, MSG_ITEM_PICKUP, {71}},               /* in reach: straight into the bag */
        {72, MSG_MOVE_TO_PICKUP, {40, 42, 0, 72}}, /* farther: walked to, then taken */
    };
    for (const auto &c : cases) {
        r.target.ground_item_id = c.gid;
        world_context_menu_action(&wi, &r);
        const std::vector<BotMsg> sent = q.take();
        ASSERT_EQ(sent.size(), 1u) << c.gid;
        EXPECT_EQ(sent[0].type, c.type) << c.gid;
        EXPECT_EQ(fields(sent[0]), c.fields) << c.gid;
    }
    /* an item gone since the menu opened: nothing to walk to */
    r.target.ground_item_id = 73;
    world_context_menu_action(&wi, &r);
    EXPECT_TRUE(q.take().empty());
}

TEST_F(WorldInputTest, ClicksOnEntitiesTargetWalkAndLabel) {
    spawn(5, 44.7, 41.2, 0);
    hit = 5;
    click(1, 0, 0);
    EXPECT_EQ(target_get(), 5);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_MOVE_TO);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{44, 41}));

    spawn(3000, 43.0, 40.5, 1);
    hit = 3000;
    click(1, 0, 0);
    sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_MOVE_TO_ATTACK);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{3000, 0}));

    /* a right click labels for 3 s and sends nothing */
    target_clear();
    click(2, 0, 0);
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(target_get(), -1);
    CombatHudTextView v = combat_hud_label_view(0);
    ASSERT_TRUE(v.active);
    EXPECT_EQ(v.entity_id, 3000);
    EXPECT_NE(std::string(v.text).find(" (HP "), std::string::npos) << v.text;
    combat_hud_age_texts(2.9f);
    EXPECT_TRUE(combat_hud_label_view(0).active);
    combat_hud_age_texts(0.2f);
    EXPECT_FALSE(combat_hud_label_view(0).active);
}

TEST_F(WorldInputTest, ContextMenuInteractSplitsNegativeTilesByFloorDivision) {
    struct Split {
        int t, chunk, local;
    } splits[] = {{-1, -1, 31}, {-32, -1, 0}, {-33, -2, 31}, {0, 0, 0}, {31, 0, 31}, {32, 1, 0}, {70, 2, 6}};
    for (const Split &s : splits) {
        int c = 99, l = 99;
        world_tile_split(s.t, &c, &l);
        EXPECT_EQ(c, s.chunk) << s.t;
        EXPECT_EQ(l, s.local) << s.t;
    }
    ContextMenuResult r{};
    r.action = CM_ACTION_INTERACT;
    r.target.kind = CM_KIND_MAP_OBJECT;
    r.target.tx = -1;
    r.target.ty = 5;
    world_context_menu_action(&wi, &r);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_MOVE_TO_OBJECT);
    EXPECT_EQ(fields(sent[0]), (std::vector<int>{-1, 0, 31, 5}));
    wi.netw = nullptr; /* not connected: nothing */
    world_context_menu_action(&wi, &r);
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
