/* The world against the stand-in, where only a live run shows it: the
 * client program in-process under Xvfb, the stand-in serving its own copy
 * of the sample tree (so a test can take a listed file away from it, or move
 * the map's spawn), synthetic keys and clicks, and the requests read off the
 * client's send path. What the client showed at a send is noted by the send
 * tap itself, which runs on the client's main thread. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "client_world.h"
#include "combat/combat_hud.h"
#include "core/client_msg.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "state/entity_manager.h"
#include "combat/target.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

/* One request the client queued, with what the client held when it went. */
struct Sent {
    BotMsg msg;
    int target = -1;           /* the selected target */
    int first_type = -1;       /* entity type of the entity the first field names */
    std::string first_sprite;  /* and its sprite path */
    std::vector<std::string> notices; /* floating texts shown */
    int marker = 0;            /* the click-to-move marker shown */
    float self_x = 0, self_y = 0; /* where the local player stood */
};
/* Appended on the client's thread, read by the driver's: under a lock. */
std::mutex g_sent_lock;
std::vector<Sent> g_sent;

void tap(const N_STR *wire, void *) {
    Sent s;
    s.msg = bot_decode(wire->data, wire->written);
    s.target = target_get();
    /* ints[0] is the sequence number every request starts with */
    if (s.msg.ints.size() > 1)
        if (const RemoteEntity *e = entity_manager_get(s.msg.ints[1])) {
            s.first_type = e->entity_type;
            s.first_sprite = e->sprite_path;
        }
    s.marker = move_marker_active;
    if (const RemoteEntity *me = entity_manager_get(entity_manager_get_local_id())) {
        s.self_x = me->wx;
        s.self_y = me->wy;
    }
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        const CombatHudTextView v = combat_hud_float_view(i);
        if (v.active) s.notices.push_back(v.text);
    }
    std::lock_guard<std::mutex> hold(g_sent_lock);
    g_sent.push_back(std::move(s));
}

std::vector<Sent> of_type(int type) {
    std::lock_guard<std::mutex> hold(g_sent_lock);
    std::vector<Sent> out;
    for (const Sent &s : g_sent)
        if (s.msg.type == type) out.push_back(s);
    return out;
}

class WorldLive : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        serve_own_copy();
    }

    /* Logs in as name through the menu and the login screen, runs steps in
     * the world, ends the run; the log's tail on a failure. */
    void run_world(const std::string &name, const std::string &pw, const std::string &extra,
                   const std::function<void(Driver &)> &steps) {
        roll_account(srv.port(), name, pw);
        write_config(srv.port(), ", \"screen_w\": 1280, \"screen_h\": 720" + extra);
        remember_login(name);
        g_sent.clear();
        client_msg_set_send_tap(tap, nullptr);
        bool reached = false;
        flow_test::run_driven([&](Driver &d) {
            if (flow_test::log_in(d, pw)) {
                steps(d);
                reached = true;
            }
        });
        client_msg_set_send_tap(nullptr, nullptr);
        ASSERT_TRUE(reached) << flow_test::log_tail(log);
    }

    LogCapture log{6};
};

/* True once a request of type went out. */
bool wait_sent(int type) {
    return Driver::wait_until([type] { return !of_type(type).empty(); });
}

/* True once a request that went out after the first of type (a walk, its
 * goal tile in ints 1 and 2) found the click-to-move marker off and the
 * player standing on that tile: the walk has arrived. The client answers the
 * stand-in's heartbeats, so something is always sent. */
bool wait_walk_arrived(int type) {
    return Driver::wait_until([type] {
        std::lock_guard<std::mutex> hold(g_sent_lock);
        const Sent *walk = nullptr;
        for (const Sent &s : g_sent) {
            if (walk && !s.marker && (int)std::floor(s.self_x) == walk->msg.ints[1] &&
                (int)std::floor(s.self_y) == walk->msg.ints[2])
                return true;
            if (!walk && s.msg.type == type && s.msg.ints.size() >= 3) walk = &s;
        }
        return false;
    });
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

/* A fetch the stand-in never answers (the file went from its tree after its
 * manifest listed it) holds the gate to its timeout, which shows the world
 * anyway and says so once. At the spawn nothing hostile is within reach: F
 * says so over the player. A click on the ground then has the stand-in walk
 * the player to that tile, where the marker goes off. */
TEST_F(WorldLive, GateTimesOutOnAnUnansweredFetchAndFFindsNothingAtTheSpawn) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    /* one file of every lazily fetched sprite directory near the spawn */
    for (const char *f : {"npcs/guard/guard_stop_s.png", "npcs/merchant/merchant_stop_s.png",
                          "enemies/wolf/wolf_stop_s.png"})
        ASSERT_TRUE(fs::remove(served() / f)) << f;
    run_world("waiter", "waiter-pw", ", \"world_ready_settle_ms\": 100, \"world_ready_timeout_sec\": 1",
              [this](Driver &d) {
                  if (!log.wait_for("world ready ")) return; /* the gate's second */
                  d.key_down(ALLEGRO_KEY_F);
                  d.key_up(ALLEGRO_KEY_F);
                  d.click(760, 420); /* within the notice's life */
                  wait_walk_arrived(MSG_MOVE_TO); /* a walk of a few tiles */
              });
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "world ready: timed out after 1.0 s"), 1u) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(timed out after 1\.0 s — (\d+) asset fetch\(es\) in flight)")));
    EXPECT_GE(std::stoi(m[1]), 1) << "the missing file was still awaited";
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(world ready ([\d.]+) s after the player's chunk arrived)")));
    /* at the second or after: how long after is the frame's pace, the
     * machine's; that the gate opened by the time-out is the line above */
    EXPECT_GE(std::stod(m[1]), 1.0);

    EXPECT_TRUE(of_type(MSG_MOVE_TO_ATTACK).empty());
    const std::vector<Sent> walks = of_type(MSG_MOVE_TO);
    ASSERT_EQ(walks.size(), 1u);
    EXPECT_EQ(walks[0].target, -1);
    const std::vector<std::string> &shown = walks[0].notices;
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Nothing to attack"), shown.end());

    /* the walk: where the player stood when the run ended (its goodbye) */
    const std::vector<Sent> bye = of_type(MSG_DISCONNECT);
    ASSERT_EQ(bye.size(), 1u);
    const BotMsg &w = walks[0].msg;
    ASSERT_EQ(w.ints.size(), 4u);
    ASSERT_GE(w.dbls.size(), 2u);
    EXPECT_EQ((int)std::floor(bye[0].self_x), w.ints[1]);
    EXPECT_EQ((int)std::floor(bye[0].self_y), w.ints[2]);
    EXPECT_LT(std::hypot(bye[0].self_x - w.dbls[0], bye[0].self_y - w.dbls[1]), 0.5);
    EXPECT_EQ(bye[0].marker, 0) << "the marker went off on arrival";
    EXPECT_FALSE(log.contains("MSG_MOVE_TO_NACK"));
}

/* With the spawn moved 8 tiles south of the sample map's wolf, Tab selects
 * it (a click on the ground walks and lets it go); F with no target and no
 * weapon picks it again and asks the server to walk into melee reach. */
TEST_F(WorldLive, TabSelectsTheWolfAndFWalksToAttackIt) {
    NoLeakCheck no_leak_check;
    move_spawn(72, 46, "s");
    ASSERT_TRUE(srv.start(0, assets, data));
    run_world("hunter", "hunter-pw", ", \"world_ready_settle_ms\": 100", [this](Driver &d) {
        if (!log.wait_for("world ready ")) return; /* the gate passes */
        d.key_down(ALLEGRO_KEY_TAB);
        d.key_up(ALLEGRO_KEY_TAB);
        d.click(760, 420);
        d.key_down(ALLEGRO_KEY_F);
        d.key_up(ALLEGRO_KEY_F);
        wait_sent(MSG_MOVE_TO_ATTACK);
    });
    const std::vector<Sent> walks = of_type(MSG_MOVE_TO);
    ASSERT_EQ(walks.size(), 1u);
    const int tabbed = walks[0].target;
    const std::vector<Sent> attacks = of_type(MSG_MOVE_TO_ATTACK);
    ASSERT_EQ(attacks.size(), 1u);
    const Sent &a = attacks[0];
    ASSERT_EQ(a.msg.ints.size(), 3u);
    EXPECT_EQ(a.msg.ints[2], 0) << "no Shift";
    EXPECT_EQ(a.target, a.msg.ints[1]);
    EXPECT_EQ(tabbed, a.msg.ints[1]) << "Tab selected the same nearest hostile";
    EXPECT_EQ(a.first_type, 1) << "a hostile";
    EXPECT_NE(a.first_sprite.find("wolf"), std::string::npos) << a.first_sprite;
}

} // namespace
