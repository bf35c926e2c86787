/* The client program in-process under Xvfb with the audio on OpenAL's null
 * device, driven by synthetic input against the stand-in server: menu to
 * world and out again for a new account (sync, login, intro, stat roll),
 * the next start going straight to the world, and the connection-error
 * dialog while no server listens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client_flow.h"
#include "client_world.h"
#include "asset_manifest.h"
#include "core/asset_sync.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "screen_grab.h"
#include "render/map_renderer.h"
#include "net/server_dispatch.h"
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

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

/* Menu, login with the remembered name, and what a first login adds; log
 * captures the run (the stat roll says when it shows in full). */
void drive_to_world(Driver &d, const std::string &password, bool first_login, const LogCapture &log,
                    ScreenGrab *intro = nullptr) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(2)) return;
    d.type(password);
    d.key(ALLEGRO_KEY_ENTER);
    if (!first_login) return;
    if (!Driver::wait_phase(CLIENT_PHASE_INTRO)) return;
    /* the first page, drawn after the intro began */
    if (intro && (!Driver::wait_frames(3) || !intro->take())) return;
    for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_SPACE, ' ');
    if (!Driver::wait_phase(CLIENT_PHASE_STAT_ROLL)) return;
    /* the first roll arrives and its running numbers settle */
    if (!log.wait_for("Stat roll #1 shown")) return;
    /* focus ring: player type, reroll, keep */
    for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_TAB, '\t');
    d.key(ALLEGRO_KEY_ENTER, '\r');
}

/* Where ctest started the suite: the pictures go beside the other suites'. */
const fs::path g_start_dir = fs::current_path();

/* Pixels of g within the rectangle whose colour is within 40 of rgb on every
 * channel: the glyphs of a text drawn in that colour. */
size_t pixels_near(const ScreenGrab &g, int x0, int y0, int x1, int y1, uint32_t rgb) {
    size_t n = 0;
    for (int y = std::max(0, y0); y < std::min(g.h, y1); y++)
        for (int x = std::max(0, x0); x < std::min(g.w, x1); x++) {
            const uint32_t p = g.rgb[(size_t)y * (size_t)g.w + (size_t)x];
            bool near = true;
            for (int shift : {16, 8, 0}) near = near && std::abs((int)((p >> shift) & 0xff) - (int)((rgb >> shift) & 0xff)) <= 40;
            n += near;
        }
    return n;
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
    ASSERT_TRUE(bot_create_account(srv.port(), "hero", "secret1"));
    write_config(srv.port());
    TempWorkdir::write("config/last_login.txt", "hero\n");

    Driver drv;
    LogCapture first_run(6);
    ScreenGrab intro;
    drv.start([&first_run, &intro](Driver &d) {
        drive_to_world(d, "secret1", true, first_run, &intro);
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
    const double end = al_get_time() + Driver::kWaitMs / 1000.0;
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
    /* the intro's first page tells its story: in the page area (the middle
     * 70 %, below the page indicator and above the control strip) the
     * body's light grey outweighs the title's gold */
    ASSERT_TRUE(intro.crop(1280, 800));
    const size_t title_px = pixels_near(intro, 192, 60, 1088, 700, 0xebd78c);
    const size_t body_px = pixels_near(intro, 192, 60, 1088, 700, 0xdcdcdc);
    EXPECT_GT(title_px, 0u);
    EXPECT_GT(body_px, title_px);
    const fs::path dir = g_start_dir / "pictures" / "client_screens";
    fs::create_directories(dir);
    EXPECT_TRUE(intro.save_png((dir / "intro.png").string()));
    EXPECT_TRUE(fs::exists("config/client.json"));
    EXPECT_TRUE(fs::exists("config/gui_hero.json"));
    /* the goodbye reached the server before the socket closed */
    EXPECT_TRUE(Driver::wait_until(
        [this] { return read_file(srv.log_path()).find("reason: client left") != std::string::npos; }));

    /* the same account again: no intro, no stat roll */
    Driver again;
    LogCapture log(6);
    again.start([&log](Driver &d) {
        drive_to_world(d, "secret1", false, log);
        if (Driver::wait_phase(CLIENT_PHASE_WORLD)) d.close_window();
    });
    EXPECT_EQ(client_run(1, argv, again.source()), 0);
    again.join();
    EXPECT_TRUE(log.contains("Login successful"));
    EXPECT_FALSE(log.contains("Stats confirmed"));
    EXPECT_TRUE(log.contains("Client exiting"));
    /* neither session, the first nor the one on a filled cache, logs an error */
    EXPECT_EQ(joined(first_run.errors()), "");
    EXPECT_EQ(joined(log.errors()), "");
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
        if (!Driver::wait_phase_entry(CLIENT_PHASE_CONN_DIALOG, 2)) return;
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
    ASSERT_TRUE(bot_create_account(port, "hero", "secret1"));
    write_config(port, ", \"show_intro\": 0");
    TempWorkdir::write("config/last_login.txt", "hero\n");
    std::atomic<int> reached{0};
    LogCapture log(6);
    const char lost[] = "server connection lost before the world";
    /* whichever step the steps end at, the window is closed after them */
    flow_test::run_driven([&](Driver &d) {
        if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
        d.key(ALLEGRO_KEY_ENTER);
        if (!Driver::wait_phase(CLIENT_PHASE_LOGIN)) return;
        /* the server goes away while the login screen shows */
        if (!Driver::wait_frames(2)) return;
        srv.kill_now();
        if (!log.wait_for(lost)) return;
        d.type("secret1");
        d.key(ALLEGRO_KEY_ENTER);
        if (!Driver::wait_phase(CLIENT_PHASE_CONN_DIALOG)) return;
        reached = 1;
        if (!srv.start(port, assets, data)) return;
        d.key(ALLEGRO_KEY_ENTER); /* retry: connects, then the login goes out */
        if (!Driver::wait_phase(CLIENT_PHASE_STAT_ROLL)) return;
        reached = 2;
        /* the first roll shows; then the server goes away and comes back */
        if (!log.wait_for("Stat roll #1 shown")) return;
        srv.kill_now();
        if (!log.wait_for(lost, 2)) return;
        if (!srv.start(port, assets, data)) return;
        /* focus ring: player type, reroll, keep. A fresh session needs a
         * roll of its own before it keeps one. */
        d.key(ALLEGRO_KEY_TAB, '\t');
        d.key(ALLEGRO_KEY_TAB, '\t');
        d.key(ALLEGRO_KEY_ENTER, '\r');
        if (!log.wait_for("shown; keep or reroll", 2)) return;
        for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_TAB, '\t');
        d.key(ALLEGRO_KEY_ENTER, '\r');
        if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
        reached = 3;
    });
    EXPECT_EQ(reached.load(), 3) << flow_test::log_tail(log);
    EXPECT_EQ(log.count("No server connection — showing retry dialog"), 1u);
    EXPECT_TRUE(log.contains("Login successful"));
    EXPECT_TRUE(log.contains("Stats confirmed, entering game world"));
    /* a roll on each side of the drop: the new session was logged in */
    int rolls = 0;
    for (const std::string &m : log.messages()) rolls += m.rfind("Received stat roll #", 0) == 0;
    EXPECT_EQ(rolls, 2);
}

/* A player who mistypes its password three times is told so each time;
 * the server ends the connection at the third, which costs the screen
 * nothing (its words stay), and the right password, typed as it is into
 * the emptied field, then connects again and gets in. */
TEST_F(FlowTest, WrongPasswordsThenTheRightOneGetsIn) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    const int port = srv.port();
    ASSERT_TRUE(bot_create_account(port, "typist", "secret1"));
    write_config(port, ", \"show_intro\": 0");
    TempWorkdir::write("config/last_login.txt", "typist\n");
    std::atomic<int> reached{0};
    LogCapture log(6);
    const auto retype = [](Driver &d, const std::string &pw) {
        for (int i = 0; i < 12; i++) d.key(ALLEGRO_KEY_BACKSPACE, '\b');
        d.type(pw);
        d.key(ALLEGRO_KEY_ENTER);
    };
    flow_test::run_driven([&](Driver &d) {
        if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
        d.key(ALLEGRO_KEY_ENTER);
        if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(2)) return;
        for (int i = 1; i <= 3; i++) {
            retype(d, "wrong" + std::to_string(i));
            if (!log.wait_for("Login rejected: server.login.bad_credentials", (size_t)i)) return;
        }
        reached = 1;
        if (!log.wait_for("server connection lost before the world")) return;
        reached = 2;
        /* typed straight in, no backspaces: the refused password is gone
         * and the caret waits in its field */
        d.type("secret1");
        d.key(ALLEGRO_KEY_ENTER);
        if (!Driver::wait_phase(CLIENT_PHASE_STAT_ROLL)) return;
        reached = 3;
    });
    EXPECT_EQ(reached.load(), 3) << flow_test::log_tail(log);
    EXPECT_TRUE(log.contains("Login successful")) << flow_test::log_tail(log);
}

} // namespace
