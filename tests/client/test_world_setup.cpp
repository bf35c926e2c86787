/* The world set-up and the exit on a real display under Xvfb, with the
 * requests read back from the connection's queue: the first chunks stay
 * inside the map's grid (4 at a corner, 6 on an edge, 9 inside), no sprite
 * is pre-loaded with skip_asset_prewarm, missing map metadata is logged and
 * play goes on, a tree without the player's walk strips ends the run with
 * status 1, a windowed exit stores the display's size before anything
 * is destroyed, the entity table outlives no part of the world it
 * served, and the PvP-zone indicator opens only where it has something to
 * say. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ui/screen_layout.h"
#include "client_flow.h"
#include "client_world.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "core/reconnect.h"
#include "entity_payloads.h"
#include "entity/entity_sprite_cache.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "lighting.h"
#include "log_capture.h"
#include "render/world_buffer.h"
#include "net/server_dispatch.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "ui/disconnect_window.h"
#include "ui/icon_cache.h"
#include "ui/pvp_indicator.h"

namespace {

using flow_test::FlowTest;
namespace fs = std::filesystem;

class WorldSetup : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        const fs::path src = VASKORO_SOURCE_DIR;
        fs::create_directories("assets/clothes/man");
        fs::create_directory_symlink(src / "assets/players", "assets/players");
        fs::create_directory_symlink(src / "assets/clothes/man/base-cloth", "assets/clothes/man/base-cloth");
        /* a 3 x 3 map whose grid starts at (0, 0) */
        for (const auto &[name, cx, cy] : {std::tuple{"corner", 0, 0}, {"edge", 1, 0}, {"inside", 1, 1}}) {
            std::ostringstream meta;
            meta << R"({"id": ")" << name << R"(", "chunk_grid_w": 3, "chunk_grid_h": 3, "origin_cx": 0,)"
                 << R"( "origin_cy": 0, "max_height": 4, "projection": "classic", "default_spawn": {"cx": )" << cx
                 << R"(, "cy": )" << cy << R"(, "tile_x": 5, "tile_y": 6, "facing": "s"}, "tilesets": {"ground": []}})";
            TempWorkdir::write(std::string("assets/maps/") + name + "/map.json", meta.str());
        }
        write_config(4242);
    }

    /* Starts the program's objects (no menu); the connection is a queue. */
    void start(const char *map_id) {
        ClientCommandLine cmd;
        char arg0[] = "vaskoro-client";
        char *argv[] = {arg0, nullptr};
        ASSERT_LT(client_startup(&g_app, 1, argv, nullptr, &cmd), 0);
        asset_resolve_init("assets");
        snprintf(current_map_id, sizeof(current_map_id), "%s", map_id);
        g_app.entity_id = 7;
        g_app.netw = q.netw();
        g_app.netw->state.store(NETW_RUN);
    }
    /* The exit without closing the test's queue connection. */
    int leave() {
        g_app.netw = nullptr;
        return client_world_exit(&g_world);
    }
    std::vector<std::pair<int, int>> chunk_requests() {
        std::vector<std::pair<int, int>> out;
        for (const BotMsg &m : q.take())
            if (m.type == MSG_CHUNK_REQUEST) out.emplace_back(m.ints.at(1), m.ints.at(2));
        return out;
    }

    QueuedSends q;
};

TEST_F(WorldSetup, FirstChunksStayInsideTheGridAndNoSpriteIsPreloaded) {
    NoLeakCheck no_leak_check;
    const struct {
        const char *map;
        size_t chunks;
    } cases[] = {{"corner", 4}, {"edge", 6}, {"inside", 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        start(c.map);
        memset((void *)&g_world, 0, sizeof(g_world));
        ASSERT_LT(client_world_setup(&g_app, &g_world), 0);
        const auto req = chunk_requests();
        EXPECT_EQ(req.size(), c.chunks);
        for (const auto &[cx, cy] : req) {
            EXPECT_TRUE(cx >= 0 && cx < 3 && cy >= 0 && cy < 3) << cx << "," << cy;
            EXPECT_LE(std::abs(cx - g_world.spawn_cx), 1);
            EXPECT_LE(std::abs(cy - g_world.spawn_cy), 1);
        }
        const RemoteEntity *me = entity_manager_get(7);
        ASSERT_NE(me, nullptr);
        EXPECT_FLOAT_EQ(me->wx, (float)(g_world.spawn_cx * 32 + 5));
        EXPECT_FLOAT_EQ(me->wy, (float)(g_world.spawn_cy * 32 + 6));
        EXPECT_EQ(entity_sprite_cache_count() + weapon_sprite_cache_count() + clothes_sprite_cache_count(), 0);
        EXPECT_EQ(leave(), 0);
    }
}

TEST_F(WorldSetup, MissingMapMetadataIsLoggedAndPlayGoesOn) {
    NoLeakCheck no_leak_check;
    start("nowhere");
    memset((void *)&g_world, 0, sizeof(g_world));
    LogCapture log(6);
    EXPECT_LT(client_world_setup(&g_app, &g_world), 0);
    EXPECT_TRUE(log.has("Failed to load map metadata for 'nowhere'"));
    EXPECT_EQ(leave(), 0);
}

/* A night on the plain path is dim, not black: the ambient the world is
 * shaded by keeps a quarter of the light and a blue half, the day stays
 * full light. */
TEST_F(WorldSetup, NightsAreDimNotBlack) {
    NoLeakCheck no_leak_check;
    start("nowhere");
    memset((void *)&g_world, 0, sizeof(g_world));
    g_client_config.render_srgb = 0;
    LogCapture log(6);
    client_world_setup(&g_app, &g_world);
    float r = 0, g = 0, b = 0;
    lighting_set_game_time(23.0f);
    lighting_get_ambient(&r, &g, &b);
    EXPECT_GE(r, 0.25f);
    EXPECT_GE(g, 0.25f);
    EXPECT_GE(b, 0.45f);
    lighting_set_game_time(12.0f);
    lighting_get_ambient(&r, &g, &b);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);
    EXPECT_EQ(leave(), 0);
}

TEST_F(WorldSetup, NoPlayerWalkStripsEndTheRunWithStatusOne) {
    NoLeakCheck no_leak_check;
    fs::remove("assets/players");
    fs::create_directories("assets/players/man");
    start("inside");
    LogCapture log(6);
    g_app.netw = nullptr; /* the queue stays the test's */
    EXPECT_EQ(client_world_run(&g_app), 1);
    EXPECT_TRUE(log.has("Failed to load any player walk directions from cache/players/man") ||
                log.has("Failed to load any player walk directions from assets/players/man"))
        << log.text();
    EXPECT_EQ(g_app.display, nullptr);
}

TEST_F(WorldSetup, WindowedExitStoresTheDisplaySizeBeforeTearingDown) {
    NoLeakCheck no_leak_check;
    start("inside");
    memset((void *)&g_world, 0, sizeof(g_world));
    ASSERT_LT(client_world_setup(&g_app, &g_world), 0);
    al_resize_display(g_app.display, 900, 600);
    al_acknowledge_resize(g_app.display);
    const int w = al_get_display_width(g_app.display), h = al_get_display_height(g_app.display);
    client_set_saved_login("hero", "secret1");
    EXPECT_EQ(leave(), 0);
    ClientConfig saved;
    client_config_init_defaults(&saved);
    ASSERT_EQ(client_config_load(&saved, "config/client.json"), 0);
    EXPECT_EQ(saved.screen_w, w);
    EXPECT_EQ(saved.screen_h, h);
    EXPECT_EQ(saved.fullscreen, 0);
    EXPECT_EQ(saved.maximized, 0);
    EXPECT_TRUE(fs::exists("config/gui_hero.json"));
    /* the password does not outlive the session */
    EXPECT_EQ(std::string(saved_login_pass, sizeof(saved_login_pass)), std::string(sizeof(saved_login_pass), '\0'));
}

TEST_F(WorldSetup, FullScreenExitKeepsTheStoredWindowSize) {
    NoLeakCheck no_leak_check;
    write_config(4242, ", \"fullscreen\": 1, \"screen_w\": 1000, \"screen_h\": 700");
    start("inside");
    memset((void *)&g_world, 0, sizeof(g_world));
    ASSERT_LT(client_world_setup(&g_app, &g_world), 0);
    EXPECT_EQ(leave(), 0);
    ClientConfig saved;
    client_config_init_defaults(&saved);
    ASSERT_EQ(client_config_load(&saved, "config/client.json"), 0);
    EXPECT_EQ(saved.fullscreen, 1);
    EXPECT_EQ(saved.screen_w, 1000);
    EXPECT_EQ(saved.screen_h, 700);
}

TEST_F(WorldSetup, ResizeTellsTheWindowsAndRemakesTheWorldBuffer) {
    NoLeakCheck no_leak_check;
    start("inside");
    memset((void *)&g_world, 0, sizeof(g_world));
    ASSERT_LT(client_world_setup(&g_app, &g_world), 0);
    client_draw_frame(&g_world);
    ASSERT_NE(g_world_buffer, nullptr);
    ASSERT_TRUE(al_resize_display(g_app.display, 1000, 640));
    client_app_resize(&g_app, nullptr);
    client_world_on_resize(&g_world);
    EXPECT_EQ(g_app.vw, al_get_display_width(g_app.display));
    EXPECT_FLOAT_EQ(g_app.gui->display_w, (float)g_app.vw);
    EXPECT_FLOAT_EQ(g_app.gui->display_h, (float)g_app.vh);
    EXPECT_EQ(g_world.combat_hud.screen_w, g_app.vw);
    EXPECT_EQ(g_world_buffer, nullptr);
    EXPECT_EQ(leave(), 0);
}

/* Resized from 1280 x 720 down to 900 x 540 and up again, with the
 * disconnect window open: after each frame every open window lies on the
 * screen, so the GUI needs no global scrollbar, and the PvP-zone indicator
 * is back at its top-right place once the size is back. */
TEST_F(WorldSetup, HudWindowsFollowAResizeDownAndUp) {
    NoLeakCheck no_leak_check;
    start("inside");
    memset((void *)&g_world, 0, sizeof(g_world));
    ASSERT_LT(client_world_setup(&g_app, &g_world), 0);
    auto resize = [](int w, int h) {
        ASSERT_TRUE(al_resize_display(g_app.display, w, h));
        client_app_resize(&g_app, nullptr);
        ASSERT_EQ(g_app.vw, w);
        ASSERT_EQ(g_app.vh, h);
        client_world_on_resize(&g_world);
        client_draw_frame(&g_world);
    };
    resize(1280, 720);
    ReconnectUi ui = disconnect_window_ui(g_app.gui, g_app.vw, g_app.vh);
    ui.open(ui.ctx, "127.0.0.1", "4242");
    for (const auto &[w, h] : {std::pair{900, 540}, {1280, 720}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        resize(w, h);
        EXPECT_LE(g_app.gui->gui_bounds_w, (float)w) << "a global scrollbar along the bottom";
        EXPECT_LE(g_app.gui->gui_bounds_h, (float)h) << "a global scrollbar at the right";
        int open = 0;
        list_foreach(node, g_app.gui->windows) {
            const N_GUI_WINDOW *win = static_cast<const N_GUI_WINDOW *>(node->ptr);
            if (!(win->state & N_GUI_WIN_OPEN)) continue;
            open++;
            EXPECT_TRUE(win->x >= 0 && win->y >= 0 && win->x + win->w <= w && win->y + win->h <= h)
                << "'" << win->title << "' at " << win->x << "," << win->y << " size " << win->w << "x" << win->h;
        }
        EXPECT_GE(open, 3); /* the player frame, the minimap, the disconnect window */
    }
    const N_GUI_WINDOW *pvp = n_gui_get_window(g_app.gui, g_pvp_zone_win_id);
    ASSERT_NE(pvp, nullptr);
    HudLayout l; /* beside the wheel, off the player frame */
    screen_layout_hud_of(g_app.gui, 1280, 720, &l);
    EXPECT_FLOAT_EQ(pvp->x, l.pvp.x);
    EXPECT_FLOAT_EQ(pvp->y, l.pvp.y);
    const N_GUI_WINDOW *mini = n_gui_get_window(g_app.gui, g_world.minimap.win_id);
    ASSERT_NE(mini, nullptr);
    EXPECT_STREQ(mini->title, "Minimap");
    EXPECT_FLOAT_EQ(mini->x, 1280.0f - 212.0f) << "still in its corner";
    EXPECT_FLOAT_EQ(mini->y, 720.0f - 212.0f);
    EXPECT_GT(g_world.minimap.grid_w, 0) << "the map's chunk grid";
    ui.close(ui.ctx);
    EXPECT_EQ(leave(), 0);
}

/* The indicator over the sample world's town chunk (1, 1), safe, and the
 * open fields west of it (0, 1): without its picture it stays closed and
 * says why once; with it, it follows where the local figure stands, and
 * closes where nothing is known (no chunk cached there, no figure). */
TEST_F(WorldSetup, PvpIndicatorOpensOnlyOnAnOpenTileWithItsPicture) {
    NoLeakCheck no_leak_check;
    start("inside");
    memset((void *)&g_world, 0, sizeof(g_world));
    ASSERT_LT(client_world_setup(&g_app, &g_world), 0);
    const std::string valdor = std::string(VASKORO_SOURCE_DIR) + "/assets/maps/world_valdor";
    ASSERT_TRUE(map_renderer_load_chunk_local(valdor.c_str(), 1, 1));
    ASSERT_TRUE(map_renderer_load_chunk_local(valdor.c_str(), 0, 1));
    RemoteEntity *me = entity_manager_get(7);
    ASSERT_NE(me, nullptr);
    auto shown_at = [&](float wx, float wy, int local_id) {
        me->wx = wx;
        me->wy = wy;
        pvp_indicator_update(g_app.gui, local_id);
        return n_gui_window_is_open(g_app.gui, g_pvp_zone_win_id) != 0;
    };

    {
        LogCapture log(6);
        EXPECT_FALSE(shown_at(20.5f, 48.5f, 7)) << "an empty frame on the fields";
        EXPECT_FALSE(shown_at(21.5f, 48.5f, 7));
        EXPECT_EQ(log.count("PvP indicator: no picture 'ui/pvp_indicator.png' — the indicator stays hidden until it "
                            "arrives"),
                  1u)
            << log.text();
    }
    /* the picture lands as a download would: the next frame finds it */
    fs::create_directories("assets/ui");
    fs::copy_file(fs::path(VASKORO_SOURCE_DIR) / "assets/ui/pvp_indicator.png", "assets/ui/pvp_indicator.png");
    asset_resolve_bump_generation();

    const struct {
        const char *where;
        float wx, wy;
        int local_id;
        bool shown;
    } cases[] = {
        {"the fields west of the town", 20.5f, 48.5f, 7, true},
        {"the town's safe chunk", 48.5f, 48.5f, 7, false},
        {"the last open tile before the town", 31.9f, 40.5f, 7, true},
        {"a chunk not cached yet", 80.5f, 80.5f, 7, false},
        {"no local figure", 20.5f, 48.5f, -1, false},
        {"a figure the table does not hold", 20.5f, 48.5f, 99, false},
        {"back on the fields", 20.5f, 48.5f, 7, true},
    };
    for (const auto &c : cases) EXPECT_EQ(shown_at(c.wx, c.wy, c.local_id), c.shown) << c.where;
    const N_GUI_WIDGET *img = n_gui_get_widget(g_app.gui, g_pvp_zone_img_id);
    ASSERT_NE(img, nullptr);
    const N_GUI_IMAGE_DATA *data = static_cast<const N_GUI_IMAGE_DATA *>(img->data);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data->bitmap, nullptr) << "the widget holds the picture";
    EXPECT_EQ(data->bitmap, icon_cache_get(PVP_INDICATOR_IMAGE));
    EXPECT_EQ(leave(), 0);
}

/* Logging out to the menu ends the world and deletes its clock; the entity
 * table lives on for the next session and must not keep reading that
 * clock, whatever touches the table before a new world hands it one. */
TEST_F(WorldSetup, EntitiesAfterTheWorldEndsReadNoClockOfIt) {
    NoLeakCheck no_leak_check;
    start("inside");
    memset((void *)&g_world, 0, sizeof(g_world));
    ASSERT_LT(client_world_setup(&g_app, &g_world), 0);
    EXPECT_EQ(leave(), 0);

    entity_manager_init();
    WireMsg spawn(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 31, 40.5, 40.5, 1); });
    entity_manager_handle_spawn(spawn.get(), 5.0);
    const RemoteEntity *e = entity_manager_get(31);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->wx, 40.5f);
    entity_manager_shutdown();
}

} // namespace
