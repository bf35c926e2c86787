/* The minimap and the world map in the running client, in-process under
 * Xvfb against the stand-in: world entry brings the map's picture and (for
 * a moderator) its places; the minimap sits in the bottom-right corner and
 * M hides and shows it; Shift+M opens the world map over a dimmed screen
 * with the map's outline, and Escape closes it. Pictures of the world with
 * the minimap and of the open world map go beside the world flow's. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client_world.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "screen_grab.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::run_driven;
namespace fs = std::filesystem;

const fs::path g_start_dir = fs::current_path();

constexpr int kW = 1280, kH = 720;

int channel(uint32_t p, int shift) { return (int)((p >> shift) & 0xFF); }

/* Pixels along the minimap's top edge that look like its grey frame. */
int frame_pixels(const ScreenGrab &g) {
    int best = 0;
    for (int y = kH - 212 - 1; y <= kH - 212 + 2; y++) {
        int n = 0;
        for (int x = kW - 212; x < kW - 12; x++) {
            const uint32_t p = g.rgb[(size_t)y * g.w + x];
            const int r = channel(p, 16), gr = channel(p, 8), b = channel(p, 0);
            const int lo = std::min({r, gr, b}), hi = std::max({r, gr, b});
            n += lo >= 140 && hi - lo <= 40;
        }
        best = std::max(best, n);
    }
    return best;
}

/* Pixels in the colour of the world map's outline (220, 210, 170). */
int outline_pixels(const ScreenGrab &g) {
    int n = 0;
    for (uint32_t p : g.rgb)
        n += std::abs(channel(p, 16) - 220) <= 6 && std::abs(channel(p, 8) - 210) <= 6 && std::abs(channel(p, 0) - 170) <= 6;
    return n;
}

struct Grabs {
    ScreenGrab world, hidden, map, closed;
};

void play(Driver &d, Grabs &g, std::string &reached, const LogCapture &log) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU) || !Driver::wait_frames(3)) return;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(3)) return;
    d.type("compass1");
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
    if (!log.wait_for("world ready ") || !log.wait_for("map_view_cache: stored 'world_valdor'") ||
        !Driver::wait_frames(60))
        return;
    reached = "world";
    g.world.take();
    d.key(ALLEGRO_KEY_M);
    if (!Driver::wait_frames(5)) return;
    g.hidden.take();
    d.key(ALLEGRO_KEY_M);
    d.key_mods(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT);
    if (!Driver::wait_frames(5)) return;
    reached = "map";
    g.map.take();
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!Driver::wait_frames(5)) return;
    g.closed.take();
    reached = "done";
}

} // namespace

TEST_F(FlowTest, MinimapAndWorldMapInTheWorld) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data, {"--moderator", "surveyor"}));
    roll_account(srv.port(), "surveyor", "compass1");
    write_screen_config(1280, 720);
    TempWorkdir::write("config/last_login.txt", "surveyor\n");

    Grabs g;
    std::string reached;
    LogCapture log(6);
    run_driven([&g, &reached, &log](Driver &d) { play(d, g, reached, log); });
    ASSERT_EQ(reached, "done") << log.text().substr(log.text().size() > 6000 ? log.text().size() - 6000 : 0);

    EXPECT_TRUE(log.contains("map_view_cache: stored 'world_valdor' 24x24 sub-cells (cell=4 tiles, +height, +tree)"));
    EXPECT_TRUE(log.contains("landmark catalogue: 3 place(s)")) << "a moderator reads every map's places";
    for (ScreenGrab *s : {&g.world, &g.hidden, &g.map, &g.closed}) ASSERT_TRUE(s->crop(kW, kH));
    /* the minimap's frame in the corner, gone after M */
    EXPECT_GE(frame_pixels(g.world), 180);
    EXPECT_LT(frame_pixels(g.hidden), frame_pixels(g.world) - 60);
    /* Shift+M: the screen dimmed, the map's outline drawn; Escape closes it */
    EXPECT_GT(outline_pixels(g.map), 400);
    EXPECT_LT(outline_pixels(g.closed), 40);
    const uint32_t corner = g.map.rgb[(size_t)4 * g.map.w + 4];
    EXPECT_LT(channel(corner, 16) + channel(corner, 8) + channel(corner, 0), 3 * 70) << "the dim layer";

    const fs::path dir = g_start_dir / "pictures" / "client_screens";
    fs::create_directories(dir);
    EXPECT_TRUE(g.world.save_png((dir / "minimap.png").string()));
    EXPECT_TRUE(g.map.save_png((dir / "world_map.png").string()));
    std::printf("minimap and world map pictures written to %s\n", dir.string().c_str());

    std::string errors;
    for (const std::string &l : log.errors()) errors += l + "\n";
    EXPECT_EQ(errors, "");
}
