/* A chest as a player opens it: the client program in-process at
 * 1280 x 800 under Xvfb against the stand-in, on a copy of the sample tree
 * whose spawn is two tiles east of the field chest and two west of the
 * Drillmaster. E uses the nearer, the chest: the Chest Loot window lists
 * what it gave and the chat keeps a line of it. E again at the opened chest
 * answers that it is open (over the player and in the chat) rather than
 * reaching past it to the Drillmaster. Opened again on a fresh copy and
 * left open, the window closes by itself once the player has walked (an
 * arrow key held on the X keyboard) past the reach a shop keeps from its
 * merchant, never inside it. What the window and the chat show is read
 * each frame on the client's thread (the draw tick's window hook). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "shop_reach.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

constexpr const char *kName = "opener";
constexpr const char *kPassword = "pen-opener";

struct Snapshot {
    int frames = 0;
    bool loot_visible = false, loot_open = false;
    int loot_gold = -1, loot_items = -1;
    std::string loot_title;
    std::vector<std::string> chat_rows;
    bool me_seen = false;
    float me_x = 0, me_y = 0;
    /* the player's distance from the field chest on the frame the window
     * was first seen gone after it had shown (-1: not yet) */
    float gone_at = -1;
};

/* The field chest's tile centre. */
constexpr float kChestX = 45.5f, kChestY = 50.5f;

float from_chest(const Snapshot &s) { return std::hypot(s.me_x - kChestX, s.me_y - kChestY); }

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    const ChestLootUI &loot = w->chest_loot;
    s.loot_visible = loot.visible;
    s.loot_open = loot.win_id >= 0 && n_gui_window_is_open(gui, loot.win_id);
    if (const N_GUI_WINDOW *win = s.loot_open ? n_gui_get_window(gui, loot.win_id) : nullptr) s.loot_title = win->title;
    s.loot_gold = loot.gold;
    s.loot_items = loot.item_count;
    flow_test::snap_chat(w->chat, s);
    if (const RemoteEntity *me = entity_manager_get(w->input.entity_id)) {
        s.me_seen = me->active;
        s.me_x = me->wx;
        s.me_y = me->wy;
    }
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }

/* The first frame without the window after one with it keeps where the
 * player stood. */
bool g_loot_seen = false;
float g_gone_at = -1;
void take_walk_snapshot(void *) {
    g_snaps.take([](ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
        read_snapshot(w, gui, s);
        if (s.loot_open) g_loot_seen = true;
        if (g_loot_seen && !s.loot_visible && g_gone_at < 0) g_gone_at = from_chest(s);
        s.gone_at = g_gone_at;
    });
}
Snapshot snap() { return g_snaps.get(); }

bool chat_has(const Snapshot &s, const std::string &text) {
    for (const std::string &r : s.chat_rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

std::string chat_of(const Snapshot &s) {
    std::string out;
    for (const std::string &r : s.chat_rows) out += r + "\n";
    return out;
}

/* In a run: logs in, reads each frame with hook, and once the world is
 * ready presses E beside the chest, the window focused for the X keyboard
 * the walk-off holds its arrow on; false when a step never came. */
bool open_the_chest(Driver &d, const LogCapture &log, void (*hook)(void *)) {
    if (!flow_test::log_in(d, kPassword, 2)) return false;
    g_world.draw.hooks.windows = hook;
    if (!log.wait_for("world ready ")) return false;
    const XID win = al_get_x_window_id(g_world.app->display);
    if (!flow_test::xdotool({"windowfocus", "--sync", std::to_string(win)})) return false;
    d.key(ALLEGRO_KEY_E);
    return g_wire.wait_received(MSG_CHEST_LOOT);
}

TEST_F(FlowTest, AChestShowsWhatItGaveAndAnOpenedOneSaysSo) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    serve_own_copy();
    /* the field chest is on world tile (45, 50), the Drillmaster on (49, 50) */
    ASSERT_NO_FATAL_FAILURE(move_spawn(47, 50, "w"));
    ASSERT_NO_FATAL_FAILURE(ready_player(kName, kPassword, 1280, 800));

    LogCapture log(6);
    std::string reached;
    Snapshot opened, again;
    g_snaps.reset();
    g_wire.attach();
    flow_test::run_driven([&](Driver &d) {
        if (!open_the_chest(d, log, take_snapshot)) return;
        reached = "opened";
        g_snaps.until([](const Snapshot &s) { return s.loot_open && chat_has(s, "gold"); });
        opened = snap();
        /* OK's keys: the window goes at the next event */
        d.key(ALLEGRO_KEY_ENTER);
        if (!g_snaps.until([](const Snapshot &s) { return !s.loot_visible; })) return;
        reached = "closed";
        d.key(ALLEGRO_KEY_E);
        if (!g_wire.wait_received(MSG_INTERACT_RESULT)) return;
        g_snaps.until([](const Snapshot &s) { return chat_has(s, "The chest is already open"); });
        again = snap();
        reached = "again";
    });
    g_wire.detach();
    ASSERT_EQ(reached, "again") << flow_test::log_tail(log) << server_log_tail();

    const std::vector<BotMsg> loot = g_wire.received(MSG_CHEST_LOOT);
    ASSERT_EQ(loot.size(), 1u);
    ASSERT_GE(loot[0].ints.size(), 2u);
    const int gold = loot[0].ints[0];
    EXPECT_TRUE(opened.loot_open) << "no window showed what the chest gave";
    EXPECT_EQ(opened.loot_title, "Chest Loot");
    EXPECT_EQ(opened.loot_gold, gold);
    EXPECT_EQ(opened.loot_items, loot[0].ints[1]);
    EXPECT_TRUE(chat_has(opened, "Chest: " + std::to_string(gold) + " gold")) << chat_of(opened);

    EXPECT_TRUE(chat_has(again, "The chest is already open")) << chat_of(again);
    EXPECT_FALSE(again.loot_visible);
    for (const BotMsg &m : g_wire.sent(MSG_NPC_INTERACT)) ADD_FAILURE() << "E talked to entity " << m.ints[1];
}

/* The pop-up only reports what is in the bag already; left with its chest
 * behind it stayed on the screen until a key closed it. */
TEST_F(FlowTest, TheChestsWindowClosesOnceThePlayerWalksOffFromIt) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    serve_own_copy();
    ASSERT_NO_FATAL_FAILURE(move_spawn(47, 50, "w"));
    ASSERT_NO_FATAL_FAILURE(ready_player(kName, kPassword, 1280, 800));

    LogCapture log(6);
    std::string reached;
    Snapshot opened, walked;
    g_snaps.reset();
    g_loot_seen = false;
    g_gone_at = -1;
    g_wire.attach();
    flow_test::run_driven([&](Driver &d) {
        if (!open_the_chest(d, log, take_walk_snapshot)) return;
        if (!g_snaps.until([](const Snapshot &s) { return s.loot_open && s.me_seen; })) return;
        opened = snap();
        reached = "opened";
        /* walked off down the screen, away from the chest, well past the reach */
        if (!flow_test::xdotool({"keydown", "Down"})) return;
        const bool far = g_snaps.until([](const Snapshot &s) { return from_chest(s) > SHOP_DEAL_RANGE + 1.5f; });
        if (!flow_test::xdotool({"keyup", "Down"}) || !far) return;
        reached = "walked";
        /* a few frames for the tick that looks at the reach */
        if (!Driver::wait_frames(5)) return;
        walked = snap();
        reached = "looked";
    });
    g_wire.detach();
    ASSERT_EQ(reached, "looked") << "at (" << snap().me_x << ", " << snap().me_y << ")\n"
                                 << flow_test::log_tail(log) << server_log_tail();
    EXPECT_LE(from_chest(opened), SHOP_DEAL_RANGE) << "opened from afar";
    EXPECT_FALSE(walked.loot_visible) << "the chest's window stayed open " << from_chest(walked) << " tiles away";
    EXPECT_GT(walked.gone_at, SHOP_DEAL_RANGE) << "closed " << walked.gone_at << " tiles from the chest (-1: never)";
}

} // namespace
