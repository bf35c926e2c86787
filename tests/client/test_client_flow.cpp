/* The client program in-process under Xvfb with the audio on OpenAL's null
 * device, driven by synthetic input against the stand-in server: menu to
 * world and out again for a new account (sync, login, intro, stat roll),
 * the next start going straight to the world, and the connection-error
 * dialog while no server listens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_flow.h"
#include "client_world.h"
#include "asset_manifest.h"
#include "core/asset_sync.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "render/map_renderer.h"
#include "server_dispatch.h"
#include "state/entity_manager.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Menu, login with the remembered name, and what a first login adds. */
void drive_to_world(Driver &d, const std::string &password, bool first_login) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN)) return;
    Driver::pause(200);
    d.type(password);
    d.key(ALLEGRO_KEY_ENTER);
    if (!first_login) return;
    if (!Driver::wait_phase(CLIENT_PHASE_INTRO)) return;
    for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_SPACE, ' ');
    if (!Driver::wait_phase(CLIENT_PHASE_STAT_ROLL)) return;
    /* the first roll arrives and its running numbers settle */
    Driver::pause(2000);
    /* focus ring: player type, reroll, keep */
    for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_TAB, '\t');
    d.key(ALLEGRO_KEY_ENTER, '\r');
}

/* Every required file of the session's manifest is in the cache at its
 * manifest digest. */
void expect_cache_filled(void) {
    ASSERT_NE(g_session_manifest, nullptr);
    int checked = 0;
    list_foreach(node, g_session_manifest) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        if (!asset_sync_is_required(e->path)) continue;
        const std::string path = std::string("cache/") + e->path;
        char hex[65] = {0};
        EXPECT_TRUE(manifest_compute_sha256(path.c_str(), hex, sizeof(hex))) << path;
        EXPECT_STREQ(hex, e->sha256) << path;
        checked++;
    }
    EXPECT_GT(checked, 10);
}

TEST_F(FlowTest, NewAccountFromTheMenuIntoTheWorldAndOutThenStraightIn) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    ASSERT_TRUE(srv.start(0, assets, data));
    bot_create_account(srv.port(), "hero", "secret1");
    write_config(srv.port());
    TempWorkdir::write("config/last_login.txt", "hero\n");

    Driver drv;
    drv.start([](Driver &d) {
        drive_to_world(d, "secret1", true);
        if (Driver::wait_phase(CLIENT_PHASE_WORLD)) d.close_window();
    });
    char arg0[] = "vaskoro-client";
    char *argv[] = {arg0, nullptr};
    ClientCommandLine cmd;
    ClientApp *app = &g_app;
    ASSERT_LT(client_startup(app, 1, argv, drv.source(), &cmd), 0);
    ASSERT_LT(client_pregame(app, &cmd), 0);
    expect_cache_filled();
    EXPECT_EQ(app->first_login, 1);
    const int eid = app->entity_id;
    ASSERT_GE(eid, 0);

    ClientWorld *w = &g_world;
    memset((void *)w, 0, sizeof(*w));
    ASSERT_LT(client_world_setup(app, w), 0);
    const RemoteEntity *me = entity_manager_get(eid);
    ASSERT_NE(me, nullptr);
    const MapDefaultSpawn &sp = map_meta.default_spawn;
    EXPECT_FLOAT_EQ(me->wx, (float)(sp.cx * 32 + sp.tile_x));
    EXPECT_FLOAT_EQ(me->wy, (float)(sp.cy * 32 + sp.tile_y));
    EXPECT_EQ(map_renderer_pending_request_count(), 9);
    /* the block is answered: ticks read the chunks, the parse pump stores them */
    const double end = al_get_time() + 10.0;
    int stored = 0;
    while (stored < 9 && al_get_time() < end) {
        client_logic_tick(w, al_get_time());
        map_renderer_pump_chunk_parses(50.0, sp.cx, sp.cy);
        stored = 0;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) stored += map_renderer_get_chunk(sp.cx + dx, sp.cy + dy) != nullptr;
        al_rest(0.01);
    }
    EXPECT_EQ(stored, 9);

    client_world_loop(w);
    EXPECT_EQ(client_world_exit(w), 0);
    drv.join();
    EXPECT_TRUE(fs::exists("config/client.json"));
    EXPECT_TRUE(fs::exists("config/gui_hero.json"));
    /* the goodbye reached the server before the socket closed */
    bool said_goodbye = false;
    for (int i = 0; i < 200 && !said_goodbye; i++, al_rest(0.01))
        said_goodbye = read_file(srv.log_path()).find("reason: client left") != std::string::npos;
    EXPECT_TRUE(said_goodbye);

    /* the same account again: no intro, no stat roll */
    Driver again;
    again.start([](Driver &d) {
        drive_to_world(d, "secret1", false);
        if (Driver::wait_phase(CLIENT_PHASE_WORLD)) d.close_window();
    });
    LogCapture log(6);
    EXPECT_EQ(client_run(1, argv, again.source()), 0);
    again.join();
    EXPECT_TRUE(log.contains("Login successful"));
    EXPECT_FALSE(log.contains("Stats confirmed"));
    EXPECT_TRUE(log.contains("Client exiting"));
}

TEST_F(FlowTest, ConnectionErrorDialogRetriesWithEnterAndClosesWithStatusZero) {
    NoLeakCheck no_leak_check;
    /* a port nobody listens on: the stand-in's, after it stopped */
    ASSERT_TRUE(srv.start(0, assets, data));
    const int port = srv.port();
    srv.kill_now();
    write_config(port);
    Driver drv;
    std::atomic<int> dialogs{0};
    drv.start([&](Driver &d) {
        if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
        d.key(ALLEGRO_KEY_ENTER);
        if (!Driver::wait_phase(CLIENT_PHASE_CONN_DIALOG)) return;
        dialogs++;
        d.key(ALLEGRO_KEY_ENTER); /* retry: connects again, fails again */
        Driver::pause(2000);
        if (!Driver::wait_phase(CLIENT_PHASE_CONN_DIALOG)) return;
        dialogs++;
        d.close_window();
    });
    LogCapture log(6);
    char arg0[] = "vaskoro-client";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(client_run(1, argv, drv.source()), 0);
    drv.join();
    EXPECT_EQ(dialogs.load(), 2);
    EXPECT_EQ(log.count("No server connection — showing retry dialog"), 2u);
}

TEST_F(FlowTest, ADroppedConnectionBeforeTheWorldConnectsAndLogsInAgainBeforeTheNextRequest) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    const int port = srv.port();
    bot_create_account(port, "hero", "secret1");
    write_config(port, ", \"show_intro\": 0");
    TempWorkdir::write("config/last_login.txt", "hero\n");
    Driver drv;
    std::atomic<int> reached{0};
    drv.start([&](Driver &d) {
        if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
        d.key(ALLEGRO_KEY_ENTER);
        if (!Driver::wait_phase(CLIENT_PHASE_LOGIN)) return;
        /* the server goes away while the login screen shows */
        Driver::pause(300);
        srv.kill_now();
        Driver::pause(1000);
        d.type("secret1");
        d.key(ALLEGRO_KEY_ENTER);
        if (!Driver::wait_phase(CLIENT_PHASE_CONN_DIALOG)) return;
        reached = 1;
        if (!srv.start(port, assets, data)) return;
        d.key(ALLEGRO_KEY_ENTER); /* retry: connects, then the login goes out */
        if (!Driver::wait_phase(CLIENT_PHASE_STAT_ROLL)) return;
        reached = 2;
        /* the first roll shows; then the server goes away and comes back */
        Driver::pause(2000);
        srv.kill_now();
        Driver::pause(1000);
        if (!srv.start(port, assets, data)) return;
        /* focus ring: player type, reroll, keep. A fresh session needs a
         * roll of its own before it keeps one. */
        d.key(ALLEGRO_KEY_TAB, '\t');
        d.key(ALLEGRO_KEY_TAB, '\t');
        d.key(ALLEGRO_KEY_ENTER, '\r');
        Driver::pause(2000);
        for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_TAB, '\t');
        d.key(ALLEGRO_KEY_ENTER, '\r');
        if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
        reached = 3;
        d.close_window();
    });
    LogCapture log(6);
    char arg0[] = "vaskoro-client";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(client_run(1, argv, drv.source()), 0);
    drv.join();
    EXPECT_EQ(reached.load(), 3);
    EXPECT_EQ(log.count("No server connection — showing retry dialog"), 1u);
    EXPECT_TRUE(log.contains("Login successful"));
    EXPECT_TRUE(log.contains("Stats confirmed, entering game world"));
    /* a roll on each side of the drop: the new session was logged in */
    int rolls = 0;
    for (const std::string &m : log.messages()) rolls += m.rfind("Received stat roll #", 0) == 0;
    EXPECT_EQ(rolls, 2);
}

} // namespace
