/* A chest as a player opens it: the client program in-process at
 * 1280 x 800 under Xvfb against the stand-in, on a copy of the sample tree
 * whose spawn is two tiles east of the field chest and two west of the
 * Drillmaster. E uses the nearer, the chest: the Chest Loot window lists
 * what it gave and the chat keeps a line of it. E again at the opened chest
 * answers that it is open (over the player and in the chat) rather than
 * reaching past it to the Drillmaster. What the window and the chat show is
 * read each frame on the client's thread (the draw tick's window hook). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_windows.h"
#include "gl_leak_rules.h"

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
};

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
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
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
        if (!flow_test::log_in(d, kPassword, 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        d.key(ALLEGRO_KEY_E);
        if (!g_wire.wait_received(MSG_CHEST_LOOT)) return;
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

} // namespace
