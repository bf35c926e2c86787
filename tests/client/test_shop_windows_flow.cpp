/* The shop and crafting windows in the running client: the program
 * in-process under Xvfb against the stand-in on a copy of the sample tree
 * whose spawn is beside the merchant (who stands still). E opens the
 * merchant's "Shop", whose bag list has no row for the gold; two of the
 * five potions sold with a count typed into Count leave three and a chat
 * line of what went for how much, and Sell clicked twice more on the row
 * still picked sells the rest, each sale told; Escape closes it, sends the close and
 * opens no game menu; C shows and hides "Crafting". E opens the shop again, and a
 * click on the ground beside it walks the player off: past the merchant's
 * dealing reach the shop closes by itself, sends the close and says why
 * over the player. Where things are is read each frame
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
#include "combat/combat_hud.h"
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
    /* the shop's bag list: the potions' row, whether any row is the gold */
    flow_test::Rect potion_row, count, sell;
    std::string potion_text, count_text, chat_last;
    bool gold_row = false, sell_enabled = false;
    int sold_lines = 0; /* the chat's lines of a sale shown now */
    float shop_x = 0;     /* the shop window's left edge */
    bool walked_told = false; /* the walk-off was told, over the player or in the chat, on any frame so far */
};

/* The shop's bag list and its Sell controls as the window shows them. */
void snap_sale(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    const ShopUI &shop = w->shop;
    if (!s.shop || shop.list_inv < 0) return;
    const N_GUI_WIDGET *list = n_gui_get_widget(gui, shop.list_inv);
    const flow_test::Rect r = flow_test::rect_of(gui, shop.list_inv);
    if (!list || !r.ok) return;
    const auto *d = static_cast<const N_GUI_LISTBOX_DATA *>(list->data);
    const float ih = d->item_height > 0 ? d->item_height : gui->style.listbox_default_item_height;
    for (int row = 0; row < n_gui_listbox_get_count(gui, shop.list_inv); row++) {
        const std::string text = n_gui_listbox_get_item_text(gui, shop.list_inv, row);
        if (text.rfind("Gold", 0) == 0) s.gold_row = true;
        if (text.rfind("Red Potion", 0) != 0) continue;
        s.potion_text = text;
        s.potion_row = flow_test::Rect{true, r.x + 4, r.y + ih * (float)row + 1, r.w - 30, ih - 2};
    }
    s.count = flow_test::rect_of(gui, shop.txt_count);
    if (shop.txt_count >= 0) s.count_text = n_gui_textarea_get_text(gui, shop.txt_count);
    s.sell = flow_test::rect_of(gui, shop.btn_sell);
    s.sell_enabled = shop.btn_sell >= 0 && n_gui_is_widget_enabled(gui, shop.btn_sell);
    const int slot = chat_ui_row_slot(&w->chat, CHAT_VISIBLE_LINES - 1);
    if (slot >= 0) s.chat_last = w->chat.log[slot].text;
    for (int row = 0; row < CHAT_VISIBLE_LINES; row++) {
        const int at = chat_ui_row_slot(&w->chat, row);
        if (at >= 0 && std::strstr(w->chat.log[at].text, "Sold Red Potion")) s.sold_lines++;
    }
}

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
    if (const N_GUI_WINDOW *win = s.shop ? n_gui_get_window(gui, w->shop.win_id) : nullptr) s.shop_x = win->x;
    /* a notice lasts a few frames, a chat line stays: either counts, and
     * once seen it stays seen (a loaded machine draws few frames) */
    const char *walked = "You walked away from the merchant: the shop is closed";
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (combat_hud_float_view(i).active && std::strcmp(combat_hud_float_view(i).text, walked) == 0) s.walked_told = true;
    for (int row = 0; row < CHAT_VISIBLE_LINES; row++) {
        const int at = chat_ui_row_slot(&w->chat, row);
        if (at >= 0 && std::strstr(w->chat.log[at].text, walked)) s.walked_told = true;
    }
    snap_sale(w, gui, s);
    std::lock_guard<std::mutex> g(g_lock);
    s.walked_told = s.walked_told || g_snap.walked_told;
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

    /* two of the five potions, the count typed into Count */
    if (!wait_snap([](const Snapshot &s) { return s.potion_row.ok && s.count.ok && s.sell.ok; })) return;
    if (snap().gold_row || snap().potion_text.rfind("Red Potion  x5", 0) != 0) return;
    reached = "bag list";
    flow_test::click(d, snap().potion_row);
    if (!wait_snap([](const Snapshot &s) { return s.sell_enabled; })) return;
    flow_test::click(d, snap().count);
    d.type("2");
    if (!wait_snap([](const Snapshot &s) { return s.count_text == "2"; })) return;
    flow_test::click(d, snap().sell);
    if (!wait_snap([](const Snapshot &s) { return s.chat_last == "Sold Red Potion x2 for 12 gold"; })) return;
    if (!wait_snap([](const Snapshot &s) { return s.potion_text.rfind("Red Potion  x3", 0) == 0; })) return;
    reached = "sold";

    /* Sell again without picking the row again: the selection stays while
     * the stack lasts, and each sale is told (two, then the last one) */
    if (!wait_snap([](const Snapshot &s) { return s.sell_enabled && s.sold_lines == 1; })) return;
    flow_test::click(d, snap().sell);
    if (!wait_snap([](const Snapshot &s) { return s.sold_lines == 2 && s.potion_text.rfind("Red Potion  6g", 0) == 0; }))
        return;
    if (!wait_snap([](const Snapshot &s) { return s.sell_enabled; })) return;
    flow_test::click(d, snap().sell);
    if (!wait_snap([](const Snapshot &s) { return s.sold_lines == 3 && s.potion_text.empty(); })) return;
    if (snap().chat_last != "Sold Red Potion for 6 gold" || snap().sell_enabled) return;
    reached = "sold thrice";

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
    reached = "crafting closed";

    /* open again, then walk off on the ground left of the window: some
     * eight tiles from the merchant, twice his dealing reach */
    d.key(ALLEGRO_KEY_E);
    if (!wait_snap([](const Snapshot &s) { return s.shop && s.shop_x > 100; })) return;
    reached = "shop again";
    d.click((int)snap().shop_x - 40, 400);
    if (!wait_snap([](const Snapshot &s) { return !s.shop; })) return;
    if (!Driver::wait_until([] { return sent(MSG_SHOP_CLOSE) == 2; })) return;
    if (!wait_snap([](const Snapshot &s) { return s.walked_told; })) return;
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
    EXPECT_EQ(sent(MSG_NPC_INTERACT), 2u);
    EXPECT_TRUE(log.has("shop_ui: opened with 7 items, buy_rate=50%"));
}
