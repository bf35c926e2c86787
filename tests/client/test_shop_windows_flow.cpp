/* The shop and crafting windows in the running client: the program
 * in-process under Xvfb against the stand-in on a copy of the sample tree
 * whose spawn is beside the merchant (who stands still). E opens the
 * merchant's "Shop"; Escape closes it, sends the close and opens no game
 * menu; C shows and hides "Crafting". Where things are is read each frame
 * on the client's own thread (the draw tick's window hook). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client_world.h"
#include "core/client_msg.h"
#include "flow_windows.h"
#include "game_bot.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "net/server_dispatch.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::run_driven;
namespace fs = std::filesystem;

/* What the driver waits on, taken on the client's thread every frame. */
struct Snapshot {
    int frames = 0;
    bool shop = false, crafting = false, menu = false;
    std::string shop_title, crafting_title;
    int goods = 0;
};

std::mutex g_lock;
Snapshot g_snap;
std::vector<BotMsg> g_sent;

void on_send(const N_STR *wire, void *) {
    std::lock_guard<std::mutex> g(g_lock);
    g_sent.push_back(bot_decode(wire->data, wire->written));
}

std::string title_of(N_GUI_CTX *gui, int win) {
    const N_GUI_WINDOW *w = win >= 0 ? n_gui_get_window(gui, win) : nullptr;
    return w ? w->title : "";
}

void take_snapshot(void *) {
    ClientWorld *w = &g_world;
    N_GUI_CTX *gui = w->app ? w->app->gui : nullptr;
    if (!gui) return;
    Snapshot s;
    s.shop = w->shop.visible && w->shop.win_id >= 0;
    s.shop_title = title_of(gui, w->shop.win_id);
    s.goods = w->shop.item_count;
    s.crafting = w->crafting.visible && w->crafting.win_id >= 0;
    s.crafting_title = title_of(gui, w->crafting.win_id);
    s.menu = exit_confirm_is_active(&w->exit_confirm) != 0;
    std::lock_guard<std::mutex> g(g_lock);
    s.frames = g_snap.frames + 1;
    g_snap = s;
}

Snapshot snap() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_snap;
}

template <typename P> bool wait_snap(P pred) {
    const int seen = snap().frames;
    return Driver::wait_until([&] {
        const Snapshot s = snap();
        return s.frames > seen && pred(s);
    });
}

size_t sent(int type) {
    std::lock_guard<std::mutex> g(g_lock);
    size_t n = 0;
    for (const BotMsg &m : g_sent) n += m.type == type;
    return n;
}

void play(Driver &d, std::string &reached, const LogCapture &log) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU) || !Driver::wait_frames(2)) return;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(2)) return;
    d.type("pen-buyer");
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    reached = "world";

    d.key(ALLEGRO_KEY_E);
    if (!wait_snap([](const Snapshot &s) { return s.shop && s.goods == 7 && s.shop_title == "Shop"; })) return;
    reached = "shop";

    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return !s.shop; })) return;
    if (!Driver::wait_until([] { return sent(MSG_SHOP_CLOSE) == 1; })) return;
    if (!Driver::wait_frames(3) || snap().menu) return;
    reached = "closed";

    d.key(ALLEGRO_KEY_C);
    if (!wait_snap([](const Snapshot &s) { return s.crafting && s.crafting_title == "Crafting"; })) return;
    reached = "crafting";
    d.key(ALLEGRO_KEY_C);
    if (!wait_snap([](const Snapshot &s) { return !s.crafting; })) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, ShopAndCraftingWindowsInTheRunningClient) {
    NoLeakCheck no_leak_check;
    const std::string world = flow_test::merchant_world(wd.path() / "srv-assets");
    ASSERT_TRUE(srv.start(0, world, data));
    roll_account(srv.port(), "buyer", "pen-buyer");
    fs::copy(fs::path(VASKORO_SOURCE_DIR) / "assets/images", "assets/images", fs::copy_options::recursive);
    write_screen_config(1280, 800);
    TempWorkdir::write("config/last_login.txt", "buyer\n");
    g_sent.clear();
    g_snap = Snapshot{};
    client_msg_set_send_tap(on_send, nullptr);

    std::string reached;
    LogCapture log(6);
    run_driven([&reached, &log](Driver &d) { play(d, reached, log); });
    client_msg_set_send_tap(nullptr, nullptr);
    ASSERT_EQ(reached, "done") << log.text().substr(log.text().size() > 6000 ? log.text().size() - 6000 : 0);
    EXPECT_EQ(sent(MSG_NPC_INTERACT), 1u);
    EXPECT_TRUE(log.has("shop_ui: opened with 7 items, buy_rate=50%"));
}
