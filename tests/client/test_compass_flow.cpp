/* The quest compass in the running client, in-process at 1280 x 720 under
 * Xvfb against the stand-in: the scout's quest taken, its place arrives as
 * a target and the arrow points at it (west of the spawn, read off the
 * pixels); walked near the place but outside the stage's radius the arrow
 * still points and the ring stays unlit (the compass arrives where the
 * stage counts, nowhere sooner), and walked on into the stage's radius the
 * server completes it (135) and the target goes. Where to click is read each frame on the
 * client's own thread (the draw tick's window hook). Pictures of both
 * moments go beside the world's. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client_world.h"
#include "entity/entity_hit.h"
#include "flow_fixture.h"
#include "game_bot.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "render/iso_pick.h"
#include "screen_grab.h"
#include "net/server_dispatch.h"
#include "state/entity_manager.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::run_driven;
namespace fs = std::filesystem;

const fs::path g_start_dir = fs::current_path();

constexpr int kW = 1280, kH = 720;
/* The compass's default box: 96 px, 12 px from the right edge, centred. */
constexpr int kDiameter = 96, kBoxX = kW - kDiameter - 12, kBoxY = (kH - kDiameter) / 2;
/* Tiles on the west road: six tiles east of the scout's place, outside the
 * stage's radius of 3 (the compass once lit up within 8), then inside it. */
constexpr int kNearX = 43, kNearY = 47, kInX = 38, kInY = 47;

struct Spot {
    bool ok = false;
    float x = 0, y = 0;
};

struct Snapshot {
    int frames = 0;
    Spot scout, accept, near_tile, in_tile;
    int targets = 0;
    CompassTarget first{};
    float wx = 0, wy = 0;
    bool reached = false;
};

std::mutex g_lock;
Snapshot g_snap;
std::vector<BotMsg> g_received;

void on_receive(const N_STR *raw, void *) {
    std::lock_guard<std::mutex> g(g_lock);
    g_received.push_back(bot_decode(raw->data, raw->written));
}

Spot screen_of(const ClientWorld *w, float wx, float wy) {
    float ix = 0, iy = 0;
    map_renderer_world_to_iso(wx, wy, 0, &ix, &iy);
    return Spot{true, (ix + w->camera->x) * w->camera->zoom, (iy + w->camera->y) * w->camera->zoom};
}

/* A point on the NPC's figure that the hit test gives to it. */
Spot figure_of(const ClientWorld *w, const RemoteEntity &e, int me) {
    const Spot a = screen_of(w, e.wx, e.wy);
    for (float dy = 0; dy <= 96; dy += 3)
        for (float dx = -24; dx <= 24; dx += 3)
            if (entity_hit_test(a.x + dx, a.y - dy, me, 0, 0, 1, nullptr) == e.entity_id) return Spot{true, a.x + dx, a.y - dy};
    return Spot{};
}

Spot accept_button(N_GUI_CTX *gui, int win) {
    const N_GUI_WINDOW *w = win >= 0 ? n_gui_get_window(gui, win) : nullptr;
    if (!w || !n_gui_window_is_open(gui, win)) return Spot{};
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
        float x, y, bw, bh;
        if (wd->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, wd->id), "Accept") == 0 &&
            n_gui_widget_screen_rect(gui, wd->id, &x, &y, &bw, &bh))
            return Spot{true, x + bw / 2, y + bh / 2};
    }
    return Spot{};
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) {
    ClientWorld *w = &g_world;
    N_GUI_CTX *gui = w->app ? w->app->gui : nullptr;
    if (!gui) return;
    Snapshot s;
    int count = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    for (int i = 0; i < count; i++)
        if (all[i].active && std::strcmp(all[i].npc_id, "scout") == 0) s.scout = figure_of(w, all[i], w->input.entity_id);
    s.accept = accept_button(gui, w->quest.offer_win_id);
    s.near_tile = screen_of(w, kNearX + 0.5f, kNearY + 0.5f);
    s.in_tile = screen_of(w, kInX + 0.5f, kInY + 0.5f);
    const Compass &c = w->compass;
    s.targets = c.target_count;
    if (s.targets > 0) s.first = c.targets[0];
    s.wx = c.local_wx;
    s.wy = c.local_wy;
    if (s.targets > 0) {
        const float dx = (float)s.first.wx + 0.5f - s.wx, dy = (float)s.first.wy + 0.5f - s.wy;
        s.reached = std::sqrt(dx * dx + dy * dy) <= (float)compass_arrive_radius(&s.first);
    }
    std::lock_guard<std::mutex> g(g_lock);
    s.frames = g_snap.frames + 1;
    g_snap = s;
}

Snapshot snap() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_snap;
}

std::vector<BotMsg> received(int type) {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<BotMsg> out;
    for (const BotMsg &m : g_received)
        if (m.type == type) out.push_back(m);
    return out;
}

template <typename P> bool snap_until(P pred) {
    const int seen = snap().frames;
    return Driver::wait_until([&] {
        const Snapshot s = snap();
        return s.frames > seen && pred(s);
    });
}
bool got(int type, size_t n = 1) {
    return Driver::wait_until([type, n] { return received(type).size() >= n; });
}
void click(Driver &d, const Spot &s) { d.click((int)s.x, (int)s.y); }
bool on_tile(const Snapshot &s, int tx, int ty) { return (int)std::floor(s.wx) == tx && (int)std::floor(s.wy) == ty; }

int channel(uint32_t p, int shift) { return (int)((p >> shift) & 0xFF); }

/* Pixels of the first palette colour (255, 90, 90) in the compass box and
 * their mean offset from its centre. */
int arrow_pixels(const ScreenGrab &g, float *mx, float *my) {
    int n = 0;
    double sx = 0, sy = 0;
    for (int y = kBoxY; y < kBoxY + kDiameter; y++)
        for (int x = kBoxX; x < kBoxX + kDiameter; x++) {
            const uint32_t p = g.rgb[(size_t)y * g.w + x];
            if (channel(p, 16) >= 235 && std::abs(channel(p, 8) - 90) <= 20 && std::abs(channel(p, 0) - 90) <= 20) {
                n++;
                sx += x - (kBoxX + kDiameter / 2.0);
                sy += y - (kBoxY + kDiameter / 2.0);
            }
        }
    *mx = n ? (float)(sx / n) : 0;
    *my = n ? (float)(sy / n) : 0;
    return n;
}

/* The mean colour of a 9 x 9 patch of the ring's fill, right of its centre
 * (where no arrow to the west is drawn). */
void fill_colour(const ScreenGrab &g, int rgb[3]) {
    long sum[3] = {0, 0, 0};
    const int cx = kBoxX + kDiameter / 2 + 24, cy = kBoxY + kDiameter / 2;
    for (int y = cy - 4; y <= cy + 4; y++)
        for (int x = cx - 4; x <= cx + 4; x++)
            for (int k = 0; k < 3; k++) sum[k] += channel(g.rgb[(size_t)y * g.w + x], 16 - 8 * k);
    for (int k = 0; k < 3; k++) rgb[k] = (int)(sum[k] / 81);
}

struct Grabs {
    ScreenGrab pointing, near;
    bool completed_near = false; /* the stage had counted when the figure stood near */
};

void play(Driver &d, Grabs &g, std::string &reached, const LogCapture &log) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU) || !Driver::wait_frames(2)) return;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(2)) return;
    d.type("north-star");
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ") || !got(MSG_QUEST_TARGET_SYNC)) return;
    reached = "entry";

    if (!snap_until([](const Snapshot &s) { return s.scout.ok; })) return;
    click(d, snap().scout);
    if (!got(MSG_QUEST_OFFER) || !snap_until([](const Snapshot &s) { return s.accept.ok; })) return;
    click(d, snap().accept);
    if (!got(MSG_QUEST_TARGET_SYNC, 2) || !snap_until([](const Snapshot &s) { return s.targets == 1; })) return;
    if (!Driver::wait_frames(3) || !g.pointing.take()) return;
    reached = "target";

    click(d, snap().near_tile);
    if (!snap_until([](const Snapshot &s) { return on_tile(s, kNearX, kNearY); })) return;
    if (!Driver::wait_frames(10) || !g.near.take()) return;
    g.completed_near = !received(MSG_QUEST_COMPLETE_NOTIFY).empty() || snap().reached;
    reached = "near";

    click(d, snap().in_tile);
    if (!got(MSG_QUEST_COMPLETE_NOTIFY) || !snap_until([](const Snapshot &s) { return s.targets == 0; })) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, CompassPointsAtTheScoutsPlaceUntilItsStageCounts) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    roll_account(srv.port(), "wayfarer", "north-star");
    write_screen_config(1280, 720);
    TempWorkdir::write("config/last_login.txt", "wayfarer\n");
    g_received.clear();
    g_snap = Snapshot{};
    dispatch_set_receive_tap(on_receive, nullptr);

    Grabs g;
    std::string reached;
    LogCapture log(6);
    run_driven([&](Driver &d) { play(d, g, reached, log); });
    dispatch_set_receive_tap(nullptr, nullptr);
    ASSERT_EQ(reached, "done") << log.text().substr(log.text().size() > 6000 ? log.text().size() - 6000 : 0);

    /* the target as the server sent it */
    const BotMsg t = received(MSG_QUEST_TARGET_SYNC).at(1);
    EXPECT_EQ(t.ints, (std::vector<int>{1, 37, 47, 3, 0}));
    EXPECT_EQ(t.strs, (std::vector<std::string>{"west_road", "look", "world_valdor"}));
    EXPECT_EQ(received(MSG_QUEST_COMPLETE_NOTIFY).at(0).strs, std::vector<std::string>{"west_road"});
    EXPECT_EQ(received(MSG_QUEST_TARGET_SYNC).back().ints, std::vector<int>{0});

    for (ScreenGrab *s : {&g.pointing, &g.near}) ASSERT_TRUE(s->crop(kW, kH));
    /* at the spawn the place lies eleven tiles west, a tile and a half north:
     * the arrow's pixels sit left of the centre, nearly level with it */
    float mx = 0, my = 0;
    EXPECT_GE(arrow_pixels(g.pointing, &mx, &my), 4) << "a short arrow: the place is near";
    EXPECT_LT(mx, -20.0f);
    EXPECT_LT(std::fabs(my), -mx / 3) << "mean offset (" << mx << ", " << my << ")";
    /* near but outside the stage's radius: nothing counted, the arrow still
     * points west and the ring's fill is not lit green */
    EXPECT_FALSE(g.completed_near);
    EXPECT_GE(arrow_pixels(g.near, &mx, &my), 4) << "the place is still ahead";
    EXPECT_LT(mx, 0.0f);
    int before[3], after[3];
    fill_colour(g.pointing, before);
    fill_colour(g.near, after);
    EXPECT_LT(after[1], before[1] + 15) << "fill at the spawn (" << before[0] << "," << before[1] << ","
                                        << before[2] << ") near (" << after[0] << "," << after[1] << "," << after[2]
                                        << ")";

    const fs::path dir = g_start_dir / "pictures" / "client_screens";
    fs::create_directories(dir);
    EXPECT_TRUE(g.pointing.save_png((dir / "compass_target.png").string()));
    EXPECT_TRUE(g.near.save_png((dir / "compass_near.png").string()));
    std::printf("compass pictures written to %s\n", dir.string().c_str());

    std::string errors;
    for (const std::string &l : log.errors()) errors += l + "\n";
    EXPECT_EQ(errors, "");
}
