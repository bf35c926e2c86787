/* Answers a player can read in the running client, with the shop covering
 * the figure the notices float over: the program in-process at 1280 x 800
 * under Xvfb against the stand-in (spawn beside the merchant), the player's
 * bag full. Buying a sword is refused, and the refusal shows in the shop's
 * status line and the chat, not only over the hidden figure; the gold shows
 * in the shop's gold line and as its own row of the bag, which Sell refuses.
 * Then a moderator (a bot) kicks
 * the player with a reason, and the "Server Disconnected" window shows it
 * under the kick's own words; its "Main Menu" takes the player back to the
 * menu, the program going on, and the player logs in again. Pictures of the
 * refusal and the kick go beside the other client screens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reconnect.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"

namespace {

using flow_test::click;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::rect_of;
using flow_test::widget_in;

const char *const kReason = "Spamming the market square";
const char *const kBagFull = "Your bag has no room for that";

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    bool shop = false;
    Rect sword_row, buy;
    bool gold_listed = false; /* a row of the sell list holds the money */
    int bag_rows = 0;
    std::string gold_line;
    bool buy_enabled = false;
    std::string shop_status, status_label, newest_chat;
    bool disconnected = false;
    std::string disconnect_status, disconnect_detail;
    Rect to_menu; /* the window's "Main Menu" */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;

/* Row r of a list box as it is drawn now (its own scroll taken off). */
Rect row_of(N_GUI_CTX *gui, int list, int r) {
    Rect box = rect_of(gui, list);
    N_GUI_WIDGET *w = list >= 0 ? n_gui_get_widget(gui, list) : nullptr;
    if (!box.ok || !w) return Rect{};
    const auto *d = static_cast<const N_GUI_LISTBOX_DATA *>(w->data);
    const float ih = d->item_height > 0 ? d->item_height : gui->style.listbox_default_item_height;
    const float y = box.y + ih * (float)(r - n_gui_listbox_get_scroll_offset(gui, list));
    if (y < box.y || y + ih > box.y + box.h) return Rect{};
    return Rect{true, box.x + 2, y, box.w - 20, ih};
}

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    const ShopUI &shop = w->shop;
    s.shop = shop.visible && shop.win_id >= 0;
    if (s.shop) {
        for (int i = 0; i < shop.item_count; i++)
            if (std::string(shop.items[i].item_id) == "short_sword") s.sword_row = row_of(gui, shop.list_shop, i);
        s.gold_listed = false;
        for (int r = 0; r < shop.inv_slot_count; r++) {
            const InvSlot &it = w->inventory.inventory.slots[shop.inv_slot_map[r]];
            if (it.type == ITEM_MONEY) s.gold_listed = true;
        }
        s.bag_rows = n_gui_listbox_get_count(gui, shop.list_inv);
        if (shop.lbl_gold >= 0) s.gold_line = n_gui_label_get_text(gui, shop.lbl_gold);
        s.buy = rect_of(gui, shop.btn_buy);
        s.buy_enabled = n_gui_is_widget_enabled(gui, shop.btn_buy);
        s.shop_status = shop.status;
        if (shop.lbl_status >= 0) s.status_label = n_gui_label_get_text(gui, shop.lbl_status);
    }
    const int slot = chat_ui_row_slot(&w->chat, CHAT_VISIBLE_LINES - 1);
    if (slot >= 0) s.newest_chat = w->chat.log[slot].text;
    s.disconnected = server_disconnected && disconnect_win_id >= 0 && n_gui_window_is_open(gui, disconnect_win_id);
    if (s.disconnected) {
        s.disconnect_status = n_gui_label_get_text(gui, disconnect_lbl_status);
        const N_GUI_WINDOW *win = n_gui_get_window(gui, disconnect_win_id);
        list_foreach(node, win->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            const std::string text = wd->type == N_GUI_TYPE_LABEL ? n_gui_label_get_text(gui, wd->id) : "";
            if (text.rfind("Reason:", 0) == 0) s.disconnect_detail = text;
        }
        s.to_menu = rect_of(gui, n_gui_window_find_button(gui, disconnect_win_id, "Main Menu"));
    }
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }

struct Peer : flow_test::BotPeer<Snapshot> {
    Peer() : BotPeer(g_snaps, g_wire) {}
};

struct Pictures {
    ScreenGrab refusal, kick;
    Snapshot kicked; /* what the window said */
};

void play(Driver &d, Peer &peer, int port, Pictures &p, std::string &reached, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-buyer", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    reached = "world";

    /* the merchant's shop; the sword, with the bag full */
    d.key(ALLEGRO_KEY_E);
    if (!peer.snap_until([](const Snapshot &s) { return s.shop && s.sword_row.ok && s.bag_rows > 0; })) return;
    click(d, snap().sword_row);
    if (!peer.snap_until([](const Snapshot &s) { return s.buy_enabled; })) return;
    click(d, snap().buy);
    if (!peer.client_got(MSG_SHOP_BUY_ACK)) return;
    if (!peer.snap_until([](const Snapshot &s) { return s.status_label == kBagFull && s.newest_chat == kBagFull; }))
        return;
    if (!peer.frames(3)) return;
    p.refusal.take();
    reached = "refused";

    /* the gold: in its line, and not among the things to sell */
    if (!peer.snap_until([](const Snapshot &s) { return s.gold_line.rfind("Gold: ", 0) == 0 && !s.gold_listed; }))
        return;
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!peer.snap_until([](const Snapshot &s) { return !s.shop; })) return;
    reached = "gold";

    /* a moderator sends the player away, saying why */
    if (bot_enter_world(peer.bot, port, "moddy", "pen-moddy", false) < 0) return;
    peer.bot.send(MSG_MOD_KICK, {}, {"buyer", kReason});
    if (!peer.snap_until([](const Snapshot &s) { return s.disconnected && !s.disconnect_detail.empty(); })) return;
    if (!peer.frames(3)) return;
    p.kick.take();
    p.kicked = snap();
    reached = "kicked";

    /* back to the menu, and in again */
    if (!snap().to_menu.ok) return;
    click(d, snap().to_menu);
    if (!Driver::wait_phase_entry(CLIENT_PHASE_MENU, 2)) return;
    reached = "menu";
    if (!flow_test::log_in(d, "pen-buyer", 2) || !Driver::wait_phase_entry(CLIENT_PHASE_WORLD, 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ", 2)) return;
    if (!peer.snap_until([](const Snapshot &s) { return !s.disconnected; })) return;
    reached = "back";
}

} // namespace

TEST_F(FlowTest, AnswersReachAPlayerBehindTheShopAndAKickSaysWhyThenLeadsToTheMenu) {
    NoLeakCheck no_leak_check;
    const std::string world = flow_test::merchant_world(wd.path() / "srv-assets");
    ASSERT_TRUE(srv.start(0, world, data, {"--moderator", "moddy"}));
    roll_account(srv.port(), "moddy", "pen-moddy");
    /* a character made in the world once (saved at its logout), then its
     * bag filled in its file */
    ASSERT_NO_FATAL_FAILURE(save_new_character("buyer", "pen-buyer"));
    /* the buyer's bag full to the last slot with bows (they never stack) */
    ASSERT_TRUE(flow_test::edit_saved_character(srv, data, "buyer", [](cJSON *ch) {
        cJSON *items = cJSON_GetObjectItem(ch, "items");
        std::vector<bool> used(INVENTORY_SLOTS, false);
        for (const cJSON *it = items->child; it; it = it->next) used.at(cJSON_GetObjectItem(it, "slot")->valueint) = true;
        for (int slot = 0; slot < INVENTORY_SLOTS; slot++) {
            if (used[slot]) continue;
            cJSON *it = cJSON_CreateObject();
            cJSON_AddNumberToObject(it, "slot", slot);
            cJSON_AddNumberToObject(it, "type", ITEM_WEAPON);
            cJSON_AddStringToObject(it, "id", "short_bow");
            cJSON_AddNumberToObject(it, "count", 1);
            cJSON_AddItemToArray(items, it);
        }
    }));
    install_images();
    write_screen_config(1280, 800);
    remember_login("buyer");
    g_snaps.reset();
    g_wire.attach();

    Pictures pics;
    Peer peer;
    std::string reached;
    LogCapture log(6);
    const int port = srv.port();
    flow_test::run_driven([&](Driver &d) { play(d, peer, port, pics, reached, log); },
                          [](Driver &d) {
                              /* a window still telling of the kick leaves with Escape; any
                               * other run with the window's close button and the game
                               * menu's Exit Game */
                              if (snap().disconnected) d.key(ALLEGRO_KEY_ESCAPE);
                              else d.close_window();
                          });
    g_wire.detach();
    ASSERT_EQ(reached, "back") << flow_test::log_tail(log);

    flow_test::keep_picture(pics.refusal, "shop_refusal.png", 1280, 800);
    flow_test::keep_picture(pics.kick, "kick_dialog.png", 1280, 800);
    EXPECT_EQ(pics.kicked.disconnect_status, "A moderator removed you from the game");
    EXPECT_EQ(pics.kicked.disconnect_detail, std::string("Reason: ") + kReason);
    EXPECT_TRUE(log.has("Leaving the world for the main menu"));
    const std::vector<BotMsg> refused = g_wire.received(MSG_SHOP_BUY_ACK);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].strs, std::vector<std::string>{"server.shop.bag_full"});
    EXPECT_FALSE(log.contains("reconnect attempt")) << "the kicked player is not logged back in";
}
