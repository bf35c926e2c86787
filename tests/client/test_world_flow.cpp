/* The world as a person meets it: the client program in-process, its
 * 1280 x 720 window under Xvfb, against the stand-in, driven by synthetic
 * input. Pictures of the main menu, the login screen and the world once the
 * world-ready gate has passed are written as PNG files into one directory
 * (printed, kept by CI); in the world, keys and clicks become requests read
 * off the client's send path while the stand-in still receives them, and
 * F12 saves a screenshot pair. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client_world.h"
#include "core/client_msg.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "screen_grab.h"
#include "game_bot.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

/* Every request the client queued during the run, decoded. The client's
 * thread appends, the driver's reads: under a lock. */
std::mutex g_sent_lock;
std::vector<BotMsg> g_sent;
void tap(const N_STR *wire, void *) {
    std::lock_guard<std::mutex> hold(g_sent_lock);
    g_sent.push_back(bot_decode(wire->data, wire->written));
}

struct Grabs {
    ScreenGrab menu, login, world;
};

std::vector<BotMsg> of_type(int type) {
    std::lock_guard<std::mutex> hold(g_sent_lock);
    std::vector<BotMsg> out;
    for (const BotMsg &m : g_sent)
        if (m.type == type) out.push_back(m);
    return out;
}

/* True once a request of one of the types went out (within the driver's deadline). */
bool wait_sent(std::initializer_list<int> types) {
    return Driver::wait_until([types] {
        for (int t : types)
            if (!of_type(t).empty()) return true;
        return false;
    });
}

/* The run as a person would go: menu, login, the world; a picture at each
 * stop, grabbed once frames drawn after the stop was reached were presented;
 * then a few actions, each waiting for the request it makes. `reached` names
 * the last stop, for a failure's message. */
void play(Driver &d, Grabs &g, std::string &reached, const LogCapture &log) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU) || !Driver::wait_frames(3)) return;
    reached = "menu";
    g.menu.take();
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(3)) return;
    reached = "login";
    g.login.take();
    d.type("brush123");
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
    reached = "world";
    /* the gate passes; then the camera settles on the player, which its
     * follow (a share of the distance per frame time) has done well within
     * a second's worth of frames */
    if (!log.wait_for("world ready ") || !Driver::wait_frames(60)) return;
    reached = "world shown";
    g.world.take();
    d.key_down(ALLEGRO_KEY_F12); /* a screenshot pair */
    d.key_up(ALLEGRO_KEY_F12);
    /* a left click a little right of and below the player: a walk */
    d.click(760, 420);
    if (!wait_sent({MSG_MOVE_TO})) return;
    reached = "walked";
    /* a friendly NPC with Shift+Tab, then F talks to it (or walks there);
     * last, since its answer (a dialog or an offer) may open a window over
     * the screen's middle whenever it arrives */
    d.key_down(ALLEGRO_KEY_LSHIFT);
    d.key_down(ALLEGRO_KEY_TAB);
    d.key_up(ALLEGRO_KEY_TAB);
    d.key_up(ALLEGRO_KEY_LSHIFT);
    d.key_down(ALLEGRO_KEY_F);
    d.key_up(ALLEGRO_KEY_F);
    if (!wait_sent({MSG_NPC_INTERACT, MSG_MOVE_TO_INTERACT})) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, PicturesAndActionsInTheWorld) {
    NoLeakCheck no_leak_check;
    /* the gate must pass by its assets, not its time-out, however loaded the machine */
    ASSERT_NO_FATAL_FAILURE(ready_player("painter", "brush123", 1280, 720, ", \"world_ready_timeout_sec\": 120"));
    g_sent.clear();
    client_msg_set_send_tap(tap, nullptr);

    Grabs g;
    std::string reached;
    LogCapture log(6);
    flow_test::run_driven([&g, &reached, &log](Driver &d) { play(d, g, reached, log); });
    client_msg_set_send_tap(nullptr, nullptr);
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);

    /* the pictures: the window, at the screen's top left */
    const struct {
        const char *name;
        ScreenGrab *grab;
    } pics[] = {{"main_menu.png", &g.menu}, {"login.png", &g.login}, {"world.png", &g.world}};
    for (const auto &p : pics) flow_test::keep_picture(*p.grab, p.name, 1280, 720);
    std::printf("client screen pictures written to %s\n", flow_test::pictures_dir().c_str());

    /* F12 wrote a picture and its sidecar */
    int png = 0, txt = 0;
    if (fs::is_directory("screenshots"))
        for (const auto &e : fs::directory_iterator("screenshots")) {
            png += e.path().extension() == ".png";
            txt += e.path().extension() == ".txt";
        }
    EXPECT_EQ(png, 1);
    EXPECT_EQ(txt, 1);

    /* a normal session: start, log in, walk, exit, and not one error */
    std::string errors;
    for (const std::string &l : log.errors()) errors += l + "\n";
    EXPECT_EQ(errors, "");

    /* the gate passed on entry and said so */
    EXPECT_TRUE(log.contains("world ready ")) << "no world-ready line";
    EXPECT_TRUE(log.contains("s after the player's chunk arrived ('world_valdor')"));
    EXPECT_FALSE(log.contains("world ready: timed out"));

    /* F on the friendly NPC: talk in reach, else walk to it */
    std::vector<BotMsg> talk = of_type(MSG_NPC_INTERACT), walk_talk = of_type(MSG_MOVE_TO_INTERACT);
    std::string types;
    for (const BotMsg &m : g_sent) types += std::to_string(m.type) + " "; /* the run has ended: no lock needed */
    ASSERT_EQ(talk.size() + walk_talk.size(), 1u) << "sent: " << types;
    const BotMsg &t = talk.empty() ? walk_talk[0] : talk[0];
    ASSERT_EQ(t.ints.size(), 2u);
    EXPECT_GT(t.ints[1], 2047);
    /* the click: tile, height, the point inside it kept off its edges, and where the player stood */
    std::vector<BotMsg> moves = of_type(MSG_MOVE_TO);
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_EQ(moves[0].ints.size(), 4u);
    ASSERT_EQ(moves[0].dbls.size(), 4u);
    for (int i = 0; i < 2; i++) {
        const double off = moves[0].dbls[i] - moves[0].ints[1 + i];
        EXPECT_GE(off, 0.1 - 1e-6);
        EXPECT_LE(off, 0.9 + 1e-6);
    }
}
