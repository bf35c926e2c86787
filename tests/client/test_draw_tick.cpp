/* The frame's headless steps: the object list's order and limits, the
 * projectile flight, the marker, the priority chunk and the camera of one
 * frame over the chunk cache's map. */
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "entity_payloads.h"
#include "entity/ground_items.h"
#include "msg_types.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "world/draw_tick.h"

namespace {

/* Object sources that fill as much as they are given, marking what they wrote. */
struct Source {
    int offer;
    float mark;
};
Source g_src[3];
int fill(N_ISO_OBJECT *o, int room, const Source &s) {
    const int n = std::min(room, s.offer);
    for (int i = 0; i < n; i++) o[i].fx = s.mark;
    return n;
}
int entities(N_ISO_OBJECT *o, int room, void *) { return fill(o, room, g_src[0]); }
int particles(N_ISO_OBJECT *o, int room, void *) { return fill(o, room, g_src[1]); }
int spells(N_ISO_OBJECT *o, int room, void *) { return fill(o, room, g_src[2]); }

void put_ground_items(int n) {
    std::vector<int> ids(n), types(n, 3), counts(n, 1);
    std::vector<float> xyz(n, 1.0f);
    std::vector<std::array<char, 64>> names(n);
    for (int i = 0; i < n; i++) {
        ids[i] = i + 1;
        std::snprintf(names[i].data(), 64, "potion_%d", i);
    }
    ground_item_render_update(n, ids.data(), types.data(), reinterpret_cast<const char(*)[64]>(names.data()),
                              counts.data(), xyz.data(), xyz.data(), xyz.data());
}

} // namespace

TEST(DrawTick, ObjectListHoldsEntitiesThenGroundItemsThenParticlesThenSpellsUpToItsSize) {
    static std::vector<N_ISO_OBJECT> objs(DRAW_OBJECTS_MAX);
    DrawTickHooks h{};
    h.entities = entities;
    h.particles = particles;
    h.spell_fx = spells;
    ground_item_render_init();
    put_ground_items(300); /* the list keeps 256 */
    struct Case {
        int ents, parts, fx;
        int expect[4];
    } cases[] = {
        {5, 10, 3, {5, 256, 10, 3}},
        {512, DRAW_OBJECTS_MAX, 16, {512, 256, DRAW_OBJECTS_MAX - 512 - 256, 0}},
        {0, DRAW_OBJECTS_MAX - 256 - 4, 16, {0, 256, DRAW_OBJECTS_MAX - 256 - 4, 4}},
    };
    for (const Case &c : cases) {
        g_src[0] = {c.ents, 1.0f};
        g_src[1] = {c.parts, 3.0f};
        g_src[2] = {c.fx, 4.0f};
        int parts[4];
        const int n = draw_build_object_list(&h, objs.data(), DRAW_OBJECTS_MAX, parts);
        EXPECT_EQ(std::vector<int>(parts, parts + 4), std::vector<int>(c.expect, c.expect + 4)) << c.ents;
        EXPECT_EQ(n, c.expect[0] + c.expect[1] + c.expect[2] + c.expect[3]);
        EXPECT_LE(n, DRAW_OBJECTS_MAX);
        if (c.ents) {
            EXPECT_EQ(objs[0].fx, 1.0f);
        }
        EXPECT_EQ(objs[c.expect[0] + 256].fx, 3.0f); /* particles right after the items */
    }
    /* no hooks: only the ground items */
    EXPECT_EQ(draw_build_object_list(nullptr, objs.data(), DRAW_OBJECTS_MAX, nullptr), 256);
    ground_item_render_shutdown();
}

TEST(DrawTick, ProjectilesFlyFollowTheirTargetAndEnd) {
    entity_manager_init();
    ClientProjectile p{};
    p.active = 1;
    p.target_entity_id = -1;
    p.projectile_type = 1;
    p.ox = 0, p.oy = 0, p.oz = 0;
    p.tx = 4, p.ty = 0, p.tz = 0;
    p.speed = 8;
    p.max_time = 0.5f;
    float x, y, z;
    ASSERT_EQ(draw_projectile_step(&p, 0.25f, &x, &y, &z), 1);
    EXPECT_FLOAT_EQ(x, 2.0f);
    EXPECT_FLOAT_EQ(z, 0.8f); /* the spell bolt's arc at its middle */
    p.projectile_type = 0;
    ASSERT_EQ(draw_projectile_step(&p, 0.0f, &x, &y, &z), 1);
    EXPECT_FLOAT_EQ(z, 0.5f); /* an arrow's lower arc */
    ASSERT_EQ(draw_projectile_step(&p, 2.0f, &x, &y, &z), 1); /* landed, lingering */
    EXPECT_FLOAT_EQ(x, 4.0f);
    EXPECT_EQ(draw_projectile_step(&p, 0.3f, &x, &y, &z), 0);
    EXPECT_EQ(p.active, 0);

    /* a living target pulls the end along and lengthens the flight; a
     * projectile without a usable speed takes the shortest flight instead
     * of an endless one */
    WireMsg m(MSG_ENTITY_SPAWN, [](NETW_MSG *msg) { fill_spawn(msg, 3000, 10.0, 0.0, 1); });
    entity_manager_handle_spawn(m.get(), 1.0);
    for (float speed : {5.0f, 0.0f, -1.0f}) {
        ClientProjectile q{};
        q.active = 1;
        q.target_entity_id = 3000;
        q.tx = 4;
        q.speed = speed;
        q.max_time = 0.01f;
        ASSERT_EQ(draw_projectile_step(&q, 0.001f, &x, &y, &z), 1);
        EXPECT_FLOAT_EQ(q.tx, 10.0f);
        EXPECT_FLOAT_EQ(q.tz, 0.75f);
        const float want = speed > 0 ? std::sqrt(100.0f + 0.75f * 0.75f) / speed : DRAW_PROJECTILE_MIN_FLIGHT;
        EXPECT_NEAR(q.max_time, want, 1e-5f) << speed;
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(z));
    }
    entity_manager_shutdown();
}

TEST(DrawTick, MarkerGoesOffWithinHalfATile) {
    EXPECT_EQ(draw_marker_check(1, 10.0f, 10.0f, 10.49f, 10.0f), 0);
    EXPECT_EQ(draw_marker_check(1, 10.0f, 10.0f, 10.5f, 10.0f), 1);
    EXPECT_EQ(draw_marker_check(0, 10.0f, 10.0f, 10.0f, 10.0f), 1);
}

/* The walk's end takes the marker away where the path stopped short of
 * the clicked point; standing before any step keeps it (the walk has not
 * begun yet). */
TEST(DrawTick, MarkerGoesAtTheWalksEndToo) {
    int walked = 0;
    const struct {
        const char *what;
        float x;
        int walking, on, walked_after;
    } frames[] = {
        {"set, not yet walking", 10.0f, 0, 1, 0},
        {"walking", 11.0f, 1, 1, 1},
        {"still walking", 12.0f, 1, 1, 1},
        {"stopped a tile short", 13.0f, 0, 0, 1},
    };
    for (const auto &f : frames) {
        EXPECT_EQ(draw_marker_still_on(1, f.x, 10.0f, f.walking, 14.0f, 10.0f, &walked, 0.5), f.on) << f.what;
        EXPECT_EQ(walked, f.walked_after) << f.what;
    }
    walked = 0;
    EXPECT_EQ(draw_marker_still_on(1, 13.8f, 10.0f, 1, 14.0f, 10.0f, &walked, 0.5), 0) << "arrived, walking or not";
    EXPECT_EQ(draw_marker_still_on(0, 13.0f, 10.0f, 0, 14.0f, 10.0f, &walked, 9.0), 1) << "no local player yet";
}

/* A marker whose walk is never seen (refused without a word, or over
 * between two frames, the figure standing a step from the clicked point)
 * goes once it has waited for it: it does not lie there for minutes. */
TEST(DrawTick, MarkerWithoutAWalkGoesAfterAShortWhile) {
    int walked = 0;
    const struct {
        double age;
        int on;
    } frames[] = {{0.0, 1}, {1.0, 1}, {DRAW_MARKER_WALK_WAIT_S - 0.01, 1}, {DRAW_MARKER_WALK_WAIT_S, 0}};
    for (const auto &f : frames)
        EXPECT_EQ(draw_marker_still_on(1, 13.0f, 10.0f, 0, 14.0f, 10.0f, &walked, f.age), f.on) << f.age;
    walked = 0;
    EXPECT_EQ(draw_marker_still_on(1, 11.0f, 10.0f, 1, 14.0f, 10.0f, &walked, 30.0), 1) << "a long walk keeps it";
}

/* A walk the server ends short of the clicked point (a pick-up from range,
 * a stop beside another player) may leave the figure in its walking pose
 * with no step more, or trembling a hair's breadth on the spot: the walk
 * is over once the figure has made no step for DRAW_MARKER_STALL_S, and
 * the marker goes with it. It had stayed for a minute and more. */
TEST(DrawTick, AWalkStoppedShortInItsWalkingPoseEndsItsMarker) {
    int walked = 0;
    float seen_x = 10.0f, seen_y = 10.0f;
    double seen_at = 0.0;
    const float hair = DRAW_MARKER_STEP * 0.2f;
    const double after = DRAW_MARKER_STALL_S + 0.05;
    const struct {
        const char *what;
        double t;
        float x;
        int pose, walking, on;
    } frames[] = {
        {"set, standing", 0.0, 10.0f, 0, 0, 1},
        {"first steps", 0.2, 10.6f, 1, 1, 1},
        {"walking on", 0.4, 11.2f, 1, 1, 1},
        {"stopped short, still in the pose", 0.5, 11.2f, 1, 1, 1},
        {"trembling on the spot", 0.4 + DRAW_MARKER_STALL_S * 0.5, 11.2f + hair, 1, 1, 1},
        {"no step for the stall time", 0.4 + after, 11.2f - hair, 1, 0, 0},
    };
    for (const auto &f : frames) {
        const int walking = draw_marker_walking(f.x, 10.0f, f.pose, &seen_x, &seen_y, &seen_at, f.t);
        EXPECT_EQ(walking, f.walking) << f.what;
        EXPECT_EQ(draw_marker_still_on(1, f.x, 10.0f, walking, 14.0f, 10.0f, &walked, f.t), f.on) << f.what;
    }
    /* a walk seen only in its steps (no pose) is a walk too, and a pose
     * alone, just set, is taken for the walk's start */
    seen_x = 10.0f, seen_at = 0.0;
    EXPECT_EQ(draw_marker_walking(10.3f, 10.0f, 0, &seen_x, &seen_y, &seen_at, 0.1), 1);
    EXPECT_FLOAT_EQ(seen_x, 10.3f);
    EXPECT_EQ(draw_marker_walking(10.3f, 10.0f, 1, &seen_x, &seen_y, &seen_at, 0.2), 1);
    EXPECT_EQ(draw_marker_walking(10.3f, 10.0f, 0, &seen_x, &seen_y, &seen_at, 0.3), 0) << "standing";
}

TEST(DrawTick, PriorityChunkIsRaisedToTheMapOrigin) {
    map_renderer_init();
    int cx, cy;
    draw_priority_chunk(-5.0f, 70.0f, &cx, &cy);
    EXPECT_EQ(cx, -1);
    EXPECT_EQ(cy, 2);
    MapMeta meta{};
    std::snprintf(meta.id, sizeof meta.id, "t");
    meta.chunk_grid_w = meta.chunk_grid_h = 3;
    meta.origin_cx = 0;
    meta.origin_cy = 1;
    ASSERT_EQ(map_renderer_set_meta(&meta), 1);
    draw_priority_chunk(-5.0f, 3.0f, &cx, &cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 1);
    map_renderer_shutdown();
}

/* One frame's camera over an 8 x 8 chunk map, the local player (1)
 * standing at (128, 128) on a 1280 x 720 screen. */
class DrawTickCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        map_renderer_init();
        entity_manager_init();
        MapMeta meta{};
        std::snprintf(meta.id, sizeof meta.id, "t");
        meta.chunk_grid_w = meta.chunk_grid_h = 8;
        ASSERT_EQ(map_renderer_set_meta(&meta), 1);
        WireMsg m(MSG_ENTITY_SPAWN, [](NETW_MSG *msg) { fill_spawn(msg, 1, 128.0, 128.0, 0); });
        entity_manager_handle_spawn(m.get(), 1.0);
        world_camera_init(&wc);
        draw_tick_init(&dt);
        dt.cam = &cam;
        dt.wc = &wc;
        dt.local_id = 1;
        dt.screen_w = 1280;
        dt.screen_h = 720;
        map_renderer_world_to_iso(128.0f, 128.0f, 0.0f, &ix, &iy);
    }
    void TearDown() override {
        entity_manager_shutdown();
        map_renderer_shutdown();
    }
    /* The player's figure at the screen's middle. */
    bool on_player() const {
        return std::fabs((ix + cam.x) * cam.zoom - 640.0f) < 1.0f && std::fabs((iy + cam.y) * cam.zoom - 360.0f) < 1.0f;
    }
    N_ISO_CAMERA cam{0, 0, 1.0f, CAMERA_ZOOM_MIN, CAMERA_ZOOM_MAX};
    WorldCamera wc;
    DrawTick dt;
    float ix = 0, iy = 0; /* the player's spot on the iso plane */
};

TEST_F(DrawTickCamera, CameraOfOneFrameFollowsThePlayerWithinTheMap) {
    for (int i = 0; i < 120; i++) draw_camera_step(&dt, 1.0f / 60.0f);
    EXPECT_NEAR((ix + cam.x) * cam.zoom, 640.0f, 1.0f);
    EXPECT_NEAR((iy + cam.y) * cam.zoom, 360.0f, 1.0f);
}

/* A moderator's panel shows (edge scrolling on) before the pointer has been
 * over the world: its position is the zeroed (0, 0), a corner, and taken as
 * a place it scrolled the camera off the map. The camera stays on the
 * player until the pointer comes; then a corner scrolls; once the pointer
 * has left the window it stops. */
TEST_F(DrawTickCamera, EdgeScrollWaitsForThePointerOverTheWorld) {
    WorldInput wi;
    world_input_init(&wi);
    wi.cam = &cam;
    wi.wc = &wc;
    wi.mod_visible = 1;
    dt.wi = &wi;
    /* three seconds with the panel up and the pointer never seen */
    for (int i = 0; i < 180; i++) draw_camera_step(&dt, 1.0f / 60.0f);
    EXPECT_TRUE(on_player()) << "the camera left the player: " << cam.x << "," << cam.y;
    EXPECT_EQ(wc.follow, 1);
    /* the pointer comes to the top-left corner: that scrolls */
    world_input_mouse_axes(&wi, 2.0f, 2.0f, 0);
    const float x0 = cam.x, y0 = cam.y;
    draw_camera_step(&dt, 1.0f / 60.0f);
    EXPECT_GT(cam.x, x0);
    EXPECT_GT(cam.y, y0);
    EXPECT_EQ(wc.follow, 0);
    /* and leaves the window there: the scroll stops */
    ALLEGRO_EVENT leave;
    std::memset(&leave, 0, sizeof leave);
    leave.type = ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY;
    world_input_handle_event(&wi, &leave);
    const float x1 = cam.x, y1 = cam.y;
    for (int i = 0; i < 30; i++) draw_camera_step(&dt, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(cam.x, x1);
    EXPECT_FLOAT_EQ(cam.y, y1);
}
