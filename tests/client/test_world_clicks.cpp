/* In-world clicks as the requests they queue on the connection (read back
 * off its send list), with the notices and labels they make: a left click
 * on the ground, a wall, a ground item or a figure, a right click's name,
 * and the context menu's pick up and use. The keys are in
 * test_world_input.cpp. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "world_requests_fixture.h"

namespace world_input_test {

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

} // namespace world_input_test
