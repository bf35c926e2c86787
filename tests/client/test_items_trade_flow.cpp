/* Gold in a trade and a pick-up from the context menu as a player does
 * them: the client program in-process at 1280 x 800 under Xvfb against the
 * stand-in, a headless bot as the other player. The client offers two
 * potions (a bag click) and ten gold (typed into the trade window's amount
 * field, Offer Gold) and both sides lock and confirm; then the bot drops
 * its arrows and leaves, and the client takes them up with Shift, a right
 * click on them and the menu's Pick Up. Both accounts log in again
 * afterwards and their bags are read. Where to click is read each frame on
 * the client's own thread (the draw tick's window hook) into a snapshot
 * the driver waits on; what the client sends and receives is read off its
 * send and receive paths. Pictures of the trade window and the menu go
 * beside the world's. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "entity/ground_items.h"
#include "state/entity_manager.h"

namespace {

using flow_test::click;
using flow_test::count_in;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::rect_of;
using flow_test::widget_in;
namespace fs = std::filesystem;

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    int me = -1;
    Rect trade_accept, trade_lock, trade_confirm, gold_field, offer_gold, menu_pick_up;
    bool trade_visible = false, lock_local = false, lock_remote = false;
    int local_slots = 0, local_gold = -1;
    bool inv_visible = false;
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    InvSlot bag[INVENTORY_SLOTS];
    bool ground_ok = false;
    float ground_x = 0, ground_y = 0;
    bool bot_seen = false;
    bool menu_open = false;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
int g_bot_eid = -1;

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.me = w->input.entity_id;
    const TradeUI &trade = w->trade;
    flow_test::snap_trade(gui, trade, s);
    s.local_slots = trade.offer_local.slot_count;
    s.local_gold = trade.offer_local.gold;
    s.gold_field = rect_of(gui, trade.trade_txt_gold);
    s.offer_gold = rect_of(gui, trade.trade_btn_gold);
    const InventoryUI &inv = w->inventory;
    s.inv_visible = inv.visible;
    flow_test::snap_bag(gui, inv, s);
    int n = 0;
    const ClientGroundItem *items = ground_item_render_get_all(&n);
    for (int i = 0; i < n && !s.ground_ok; i++) {
        if (!items[i].active) continue;
        flow_test::screen_of(w, items[i].wx, items[i].wy, items[i].wz, &s.ground_x, &s.ground_y);
        s.ground_ok = true;
    }
    const RemoteEntity *bot = g_bot_eid >= 0 ? entity_manager_get(g_bot_eid) : nullptr;
    s.bot_seen = bot && bot->active;
    s.menu_open = context_menu_is_open(&w->context_menu);
    if (s.menu_open) s.menu_pick_up = widget_in(gui, w->context_menu.win_id, "Pick Up");
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }

/* Where the clicks went, named by what they aimed at, for a failure's
 * message: a window that moved between the frame read and the click shows
 * as a click beside its widget. */
std::string g_clicks;
void click_on(Driver &d, const char *what, const Rect &r) {
    g_clicks += std::string(what) + "@(" + std::to_string((int)(r.x + r.w / 2)) + "," +
                std::to_string((int)(r.y + r.h / 2)) + ") ";
    click(d, r);
}
std::vector<BotMsg> received(int type) { return g_wire.received(type); }
std::vector<BotMsg> sent(int type) { return g_wire.sent(type); }
int slot_cell(const Snapshot &s, const char *id) { return flow_test::slot_cell(s, id); }

/* The other player, reading this run's snapshots and wire. */
struct Peer : flow_test::BotPeer<Snapshot> {
    Peer() : BotPeer(g_snaps, g_wire) {}
};

struct Pictures {
    ScreenGrab trade, menu;
};

/* The bag slot of id in an inventory sync (ints: capacity, count, then
 * slot, type and count per item), -1 for none. */
int slot_in(const BotMsg &inv, const char *id) {
    const int count = inv.ints.size() >= 2 ? inv.ints[1] : 0;
    for (int k = 0; k < count && k < (int)inv.strs.size() && 2 + 3 * k < (int)inv.ints.size(); k++)
        if (inv.strs[k] == id) return inv.ints[2 + 3 * k];
    return -1;
}

/* The client's steps and the bot's answers; `reached` names the last step. */
void play(Driver &d, Peer &peer, int port, Pictures &p, std::string &reached, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-knight", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    g_bot_eid = bot_enter_world(peer.bot, port, "bard", "pen-bard", false);
    if (g_bot_eid < 0 || !peer.snap_until([](const Snapshot &s) { return s.me >= 0 && s.bot_seen; })) return;
    reached = "world";

    /* the bot asks; the client offers its two potions and ten gold */
    peer.bot.send(MSG_TRADE_REQUEST, {snap().me});
    if (!peer.snap_until([](const Snapshot &s) { return s.trade_accept.ok; })) return;
    click_on(d, "accept", snap().trade_accept);
    if (!peer.snap_until([](const Snapshot &s) { return s.trade_visible && s.gold_field.ok && s.offer_gold.ok; }))
        return;
    d.key(ALLEGRO_KEY_I);
    if (!peer.snap_until([](const Snapshot &s) { return s.inv_visible && slot_cell(s, "red_potion") >= 0; })) return;
    click_on(d, "potion", snap().cells[slot_cell(snap(), "red_potion")]);
    if (!peer.snap_until([](const Snapshot &s) { return s.local_slots == 1; })) return;
    d.key(ALLEGRO_KEY_I);
    if (!peer.snap_until([](const Snapshot &s) { return !s.inv_visible && s.gold_field.ok; })) return;
    click_on(d, "gold field", snap().gold_field);
    d.type("10");
    if (!peer.frames(2)) return;
    click_on(d, "offer gold", snap().offer_gold);
    /* the server's echo of the own offer carries the gold it accepted */
    if (!peer.snap_until([](const Snapshot &s) { return s.local_gold == 10 && s.local_slots == 1; })) return;
    if (!peer.client_got(MSG_TRADE_OFFER_UPDATE, 3)) return;
    peer.bot.send(MSG_TRADE_LOCK, {0});
    if (!peer.snap_until([](const Snapshot &s) { return s.lock_remote && s.trade_lock.ok; })) return;
    click_on(d, "lock", snap().trade_lock);
    if (!peer.snap_until([](const Snapshot &s) { return s.lock_local && s.lock_remote && s.trade_confirm.ok; })) return;
    if (!peer.frames(3)) return;
    p.trade.take();
    click_on(d, "confirm", snap().trade_confirm);
    if (!peer.until([] { return !sent(MSG_TRADE_CONFIRM).empty(); })) return;
    peer.type_only(MSG_TRADE_CONFIRM);
    if (peer.bot.wait_for(MSG_TRADE_COMPLETE).type < 0 || !peer.client_got(MSG_TRADE_COMPLETE)) return;
    if (!peer.snap_until([](const Snapshot &s) { return !s.trade_visible; })) return;
    reached = "trade";

    /* the bot drops all its arrows at its feet and leaves */
    BotMsg bag;
    do bag = peer.bot.wait_for(MSG_INVENTORY_SYNC);
    while (bag.type >= 0 && count_in(bag, "red_potion") != 7);
    const int arrows = slot_in(bag, "wood_arrow");
    if (arrows < 0) return;
    peer.bot.send(MSG_ITEM_DROP, {arrows, 23});
    if (peer.bot.wait_for(MSG_ITEM_DROP_ACK).type < 0) return;
    peer.bot.send(MSG_DISCONNECT);
    if (!peer.snap_until([](const Snapshot &s) { return s.ground_ok && !s.bot_seen; })) return;
    reached = "dropped";

    /* Shift and a right click on them: the menu; Pick Up */
    const Snapshot at = snap(); /* both coordinates from one frame */
    flow_test::menu_at(d, at.ground_x, at.ground_y);
    if (!g_snaps.until([](const Snapshot &s) { return s.menu_open && s.menu_pick_up.ok; })) return;
    if (!Driver::wait_frames(3)) return;
    p.menu.take();
    click_on(d, "pick up", snap().menu_pick_up);
    if (!g_wire.wait_received(MSG_ITEM_PICKUP_ACK, 1)) return;
    if (!Driver::wait_until([] {
            const std::vector<BotMsg> bags = received(MSG_INVENTORY_SYNC);
            return !bags.empty() && count_in(bags.back(), "wood_arrow") == 46;
        }))
        return;
    reached = "done";
}

/* Rewrites the saved stack of id in account name's bag to count once the
 * stand-in srv has saved the character's logout. */
void set_stack(const ServerProcess &srv, const std::string &data, const char *name, const char *id, int count) {
    bool found = false;
    ASSERT_TRUE(flow_test::edit_saved_character(srv, data, name, [&](cJSON *character) {
        const cJSON *items = cJSON_GetObjectItem(character, "items");
        for (cJSON *it = items ? items->child : nullptr; it; it = it->next) {
            const cJSON *item = cJSON_GetObjectItem(it, "id");
            if (!cJSON_IsString(item) || std::strcmp(item->valuestring, id) != 0) continue;
            cJSON_ReplaceItemInObject(it, "count", cJSON_CreateNumber(count));
            found = true;
        }
    })) << "the character was never saved";
    ASSERT_TRUE(found) << id;
}

/* The bag an account brings into the world. */
BotMsg bag_at_login(int port, const char *name, const char *pw) {
    GameBot bot;
    if (bot_enter_world(bot, port, name, pw, false) < 0) return BotMsg{};
    const BotMsg bag = bot.wait_for(MSG_INVENTORY_SYNC);
    bot.send(MSG_DISCONNECT);
    return bag;
}

} // namespace

TEST_F(FlowTest, GoldTypedIntoTheTradeAndAPickUpFromTheMenu) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    /* the knight, once in the world (its character saved), carries exactly
     * the two potions it will give */
    ASSERT_NO_FATAL_FAILURE(save_new_character("knight", "pen-knight"));
    roll_account(srv.port(), "bard", "pen-bard");
    set_stack(srv, data, "knight", "red_potion", 2);
    install_images();
    write_screen_config(1280, 800);
    remember_login("knight");
    g_snaps.reset();
    g_bot_eid = -1;
    g_clicks.clear();
    g_wire.attach();

    Pictures pics;
    Peer peer;
    std::string reached;
    LogCapture log(6);
    const int port = srv.port();
    flow_test::run_driven([&](Driver &d) { play(d, peer, port, pics, reached, log); });
    g_wire.detach();
    ASSERT_EQ(reached, "done") << "clicks: " << g_clicks << "\nsent: " << g_wire.sent_story() << "\n"
                               << flow_test::log_tail(log) << "\nthe stand-in:\n"
                               << server_log_tail();

    flow_test::keep_picture(pics.trade, "trade_gold.png", 1280, 800);
    flow_test::keep_picture(pics.menu, "pick_up_menu.png", 1280, 800);
    std::printf("trade and pick-up pictures written to %s\n", flow_test::pictures_dir().c_str());

    /* the offers as sent: the potions, then the same with the gold */
    const std::vector<BotMsg> offers = sent(MSG_TRADE_OFFER_UPDATE);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(std::vector<int>(offers[0].ints.begin() + 1, offers[0].ints.end()),
              (std::vector<int>{0, 1, ITEM_POTION, 2, 0}));
    EXPECT_EQ(std::vector<int>(offers[1].ints.begin() + 1, offers[1].ints.end()),
              (std::vector<int>{0, 1, ITEM_POTION, 2, 10}));
    EXPECT_EQ(received(MSG_TRADE_COMPLETE).size(), 1u);
    /* the pick-up went as the left click's does: 96 in reach (or 152, a walk that takes it) and 97 ok */
    EXPECT_EQ(sent(MSG_ITEM_PICKUP).size() + sent(MSG_MOVE_TO_PICKUP).size(), 1u);
    EXPECT_TRUE(sent(MSG_MOVE_TO).empty()) << "not a walk that leaves the item lying";
    EXPECT_EQ(received(MSG_ITEM_PICKUP_ACK).at(0).ints, (std::vector<int>{1, ITEM_ARROW, 23}));

    /* both bags as the next logins bring them */
    const struct {
        const char *name, *pw;
        int potions, gold, arrows;
    } bags[] = {{"knight", "pen-knight", 0, 40, 46}, {"bard", "pen-bard", 7, 60, 0}};
    for (const auto &b : bags) {
        const BotMsg bag = bag_at_login(port, b.name, b.pw);
        ASSERT_GE(bag.type, 0) << b.name;
        EXPECT_EQ(count_in(bag, "red_potion"), b.potions) << b.name;
        EXPECT_EQ(count_in(bag, "gold"), b.gold) << b.name;
        EXPECT_EQ(count_in(bag, "wood_arrow"), b.arrows) << b.name;
        EXPECT_EQ(count_in(bag, "short_sword"), 1) << b.name;
    }
}
