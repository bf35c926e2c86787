/* The NPC shop window on a headless GUI context: the offer kept to 32
 * goods, the "[!]" of a good above the gold, the bag rows at the merchant's
 * rate with the money's own row, selections that exclude each other and drive
 * Buy and Sell, scroll positions across a rebuild, the requests of Buy
 * under each modifier, Sell and Close in their order, Escape and the consumed keys, and the notice of
 * a refused purchase. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inventory.h"
#include "msg_types.h"
#include "ui/shop_ui.h"
#include "ui/trainer_shop_ui.h"
#include "entity_payloads.h"
#include "shop_reach.h"
#include "state/entity_manager.h"
#include "world/shop_windows.h"
#include "window_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::last_notice;
using window_test::sent_of;

int g_ctrl = 0, g_shift = 0;
void fake_modifiers(int *ctrl, int *shift) {
    *ctrl = g_ctrl;
    *shift = g_shift;
}

struct Good {
    int type;
    std::string id;
    int price;
};

class ShopWindow : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        g_ctrl = g_shift = 0;
        shop_ui_set_modifiers_fn(fake_modifiers);
        shop_ui_init(&ui, gui, font, 1920, 1080);
        inventory_init(&bag);
        inventory_set_capacity(&bag, 100);
        shop_ui_set_inventory(&ui, &bag);
    }
    void TearDown() override {
        shop_ui_destroy(&ui);
        shop_ui_set_modifiers_fn(nullptr);
        WindowTest::TearDown();
    }
    void open(const std::vector<Good> &goods, int rate = 50, int eid = 3000) {
        const WireMsg m(MSG_SHOP_OPEN, [&](NETW_MSG *msg) {
            add_int_to_msg(msg, eid);
            add_int_to_msg(msg, rate);
            add_int_to_msg(msg, (int)goods.size());
            for (const Good &g : goods) {
                add_int_to_msg(msg, g.type);
                add_strdup_to_msg(msg, g.id.c_str());
                add_int_to_msg(msg, g.price);
                add_int_to_msg(msg, -1);
            }
        });
        ASSERT_EQ(shop_ui_handle_open(&ui, m.get()), 1);
        ASSERT_GE(ui.win_id, 0);
    }
    /* The sample goods: sword, potion, cloak. */
    void open_sample() {
        open({{ITEM_WEAPON, "short_sword", 40}, {ITEM_POTION, "red_potion", 12}, {ITEM_CLOTHES, "cloak", 20}});
    }
    std::string row(int list, int r) { return n_gui_listbox_get_item_text(gui, list, r); }
    /* A click on the list's row r (counted from its top as shown). */
    void click_row(int list, int r) {
        N_GUI_WIDGET *w = n_gui_get_widget(gui, list);
        ASSERT_NE(w, nullptr);
        auto *d = static_cast<N_GUI_LISTBOX_DATA *>(w->data);
        const float ih = d->item_height > 0 ? d->item_height : gui->style.listbox_default_item_height;
        float x, y, ww, hh;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, list, &x, &y, &ww, &hh));
        draw();
        const float px = x + 20, py = y + ih * ((float)r + 0.5f) + 1;
        n_gui_process_event(gui, mouse(ALLEGRO_EVENT_MOUSE_AXES, px, py, 0));
        n_gui_process_event(gui, mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py, 1));
        n_gui_process_event(gui, mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, px, py, 1));
    }
    static ALLEGRO_EVENT key(int keycode) {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_KEY_DOWN;
        ev.keyboard.keycode = keycode;
        return ev;
    }
    void pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_TIMER;
        shop_ui_process_event(&ui, &ev);
        shop_ui_submit(&ui, q.netw());
    }
    ShopUI ui;
    Inventory bag;
};

TEST_F(ShopWindow, GoodsRowsKeep32AndMarkWhatTheGoldCannotPay) {
    inventory_add_money(&bag, 50);
    std::vector<Good> goods;
    for (int i = 0; i < 40; i++) goods.push_back({ITEM_POTION, "red_potion", i == 0 ? 60 : 50});
    open(goods);
    EXPECT_EQ(ui.item_count, 32);
    EXPECT_EQ(n_gui_listbox_get_count(gui, ui.list_shop), 32);
    EXPECT_EQ(row(ui.list_shop, 0), "Red Potion  60g [!]");
    EXPECT_EQ(row(ui.list_shop, 1), "Red Potion  50g") << "exactly the gold is affordable";
    /* the mark says what it means where the pointer rests on the list */
    const char *tip = n_gui_get_widget(gui, ui.list_shop)->tooltip;
    ASSERT_NE(tip, nullptr);
    EXPECT_NE(std::string(tip).find("[!] marks a price above the gold you have."), std::string::npos) << tip;
    open({{-3, "odd_thing", 7}, {99, "other_thing", 8}});
    EXPECT_EQ(row(ui.list_shop, 0), "odd_thing  7g") << "a type the server made up names the good by its id";
    EXPECT_EQ(row(ui.list_shop, 1), "other_thing  8g");
}

TEST_F(ShopWindow, BagRowsAtTheMerchantsRate) {
    inventory_add_item(&bag, ITEM_ARROW, "bone_arrow", 7);  /* no definition: 5 x 30 % = 1.5 -> 1 */
    inventory_add_item(&bag, ITEM_POTION, "green_potion", 1); /* no definition: 10 x 30 % */
    inventory_add_money(&bag, 50);
    inventory_add_item(&bag, ITEM_WEAPON, "short_sword", 1); /* base 40 */
    open({{ITEM_WEAPON, "short_sword", 40}}, 30);
    ASSERT_EQ(n_gui_listbox_get_count(gui, ui.list_inv), 3) << "every slot the merchant could buy; not the money";
    EXPECT_EQ(row(ui.list_inv, 0), "bone_arrow  x7  1g");
    EXPECT_EQ(row(ui.list_inv, 1), "green_potion  3g");
    EXPECT_EQ(row(ui.list_inv, 2), "Short Sword  12g");
    EXPECT_EQ(ui.inv_slot_map[1], 1);
    EXPECT_EQ(ui.inv_slot_map[2], 3) << "the row after the money's slot still names its own slot";
}

TEST_F(ShopWindow, SelectionsExcludeEachOtherAndDriveTheButtons) {
    inventory_add_money(&bag, 50);
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 2);
    open_sample();
    draw();
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_buy)) << "no goods selection";
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_sell));
    click_row(ui.list_shop, 1);
    EXPECT_EQ(ui.selected_shop_item, 1);
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_buy));
    click_row(ui.list_inv, 0); /* the potions (slot 1: the money has no row) */
    EXPECT_EQ(ui.selected_inv_slot, 1);
    EXPECT_EQ(ui.selected_shop_item, -1);
    EXPECT_EQ(n_gui_listbox_get_selected(gui, ui.list_shop), -1) << "the goods highlight goes too";
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_buy));
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_sell));
    click_row(ui.list_shop, 0);
    EXPECT_EQ(ui.selected_inv_slot, -1);
    EXPECT_EQ(n_gui_listbox_get_selected(gui, ui.list_inv), -1);
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_sell));
}

TEST_F(ShopWindow, ListsKeepTheirScrollAcrossARebuild) {
    for (int i = 0; i < 60; i++) inventory_add_item(&bag, ITEM_WEAPON, "short_sword", 1);
    std::vector<Good> goods(32, Good{ITEM_POTION, "red_potion", 1});
    open(goods);
    n_gui_listbox_set_scroll_offset(gui, ui.list_shop, 7);
    n_gui_listbox_set_scroll_offset(gui, ui.list_inv, 11);
    ui.needs_rebuild = 1;
    pass();
    EXPECT_EQ(n_gui_listbox_get_scroll_offset(gui, ui.list_shop), 7);
    EXPECT_EQ(n_gui_listbox_get_scroll_offset(gui, ui.list_inv), 11);
}

TEST_F(ShopWindow, BuyQuantityFollowsTheModifiers) {
    inventory_add_money(&bag, 500);
    open_sample();
    const struct {
        int good, ctrl, shift, qty;
    } cases[] = {
        {1, 1, 0, 10}, {1, 0, 1, 5}, {1, 1, 1, 10}, {1, 0, 0, 1},
        {0, 1, 0, 1},  {0, 0, 1, 1}, {2, 1, 1, 1},  {2, 0, 0, 1}, /* sword and cloak one at a time */
    };
    for (const auto &c : cases) {
        g_sent.clear();
        ui.selected_shop_item = c.good;
        g_ctrl = c.ctrl;
        g_shift = c.shift;
        n_gui_set_widget_enabled(gui, ui.btn_buy, 1);
        click(ui.btn_buy);
        pass();
        const auto sent = sent_of(MSG_SHOP_BUY);
        ASSERT_EQ(sent.size(), 1u) << "good " << c.good;
        EXPECT_EQ(fields(sent[0]), (std::vector<int>{3000, c.good, c.qty}))
            << "good " << c.good << " ctrl " << c.ctrl << " shift " << c.shift;
    }
}

TEST_F(ShopWindow, SubmitSendsBuySellCloseInOrder) {
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 5);
    open_sample();
    ui.selected_shop_item = ui.selected_inv_slot = 0;
    ui.pending_buy = 1;
    ui.pending_buy_qty = 5;
    ui.pending_sell = 0;
    ui.pending_close = 1;
    shop_ui_submit(&ui, q.netw());
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[0].type, MSG_SHOP_BUY);
    EXPECT_EQ(fields(g_sent[0]), (std::vector<int>{3000, 1, 5}));
    EXPECT_EQ(g_sent[1].type, MSG_SHOP_SELL);
    EXPECT_EQ(fields(g_sent[1]), (std::vector<int>{3000, 0, 1})) << "a sale without a quantity asks for one";
    EXPECT_EQ(g_sent[2].type, MSG_SHOP_CLOSE);
    EXPECT_TRUE(fields(g_sent[2]).empty()) << "the header only";
    EXPECT_EQ(ui.visible, 0);
    EXPECT_EQ(ui.win_id, -1);
    EXPECT_EQ(ui.npc_eid, 0);
    EXPECT_EQ(ui.selected_shop_item, -1);
    EXPECT_EQ(ui.selected_inv_slot, -1);
}

TEST_F(ShopWindow, KeysAreConsumedWhileShownAndEscapeCloses) {
    ALLEGRO_EVENT a = key(ALLEGRO_KEY_A), esc = key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(shop_ui_process_event(&ui, &a), 0) << "hidden: nothing consumed";
    open_sample();
    EXPECT_EQ(shop_ui_process_event(&ui, &a), 1);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(shop_ui_process_event(&ui, &esc), 1);
    shop_ui_submit(&ui, q.netw());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_SHOP_CLOSE);
    EXPECT_EQ(shop_ui_process_event(&ui, &a), 0);
}

TEST_F(ShopWindow, RefusedPurchaseShowsTheReason) {
    open_sample();
    const WireMsg empty(MSG_SHOP_BUY_ACK, [](NETW_MSG *m) {
        add_int_to_msg(m, 0);
        add_strdup_to_msg(m, "");
    });
    shop_ui_handle_buy_ack(&ui, empty.get());
    EXPECT_EQ(last_notice(), "Can't buy that");
    const WireMsg keyed(MSG_SHOP_BUY_ACK, [](NETW_MSG *m) {
        add_int_to_msg(m, 0);
        add_strdup_to_msg(m, "server.shop.not_enough_gold");
    });
    shop_ui_handle_buy_ack(&ui, keyed.get());
    EXPECT_EQ(last_notice(), "server.shop.not_enough_gold") << "through loc, which falls back to the key";
    EXPECT_EQ(ui.needs_rebuild, 1);
}

/* The gold is the line above the lists, not a row of the bag list: a row
 * Sell refuses only invites the click. No request sells it even when Sell
 * is forced on a slot of money; a new selection clears the last answer. */
TEST_F(ShopWindow, GoldIsNotAmongTheThingsToSell) {
    inventory_add_money(&bag, 50);
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 2);
    open_sample();
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_gold), "Gold: 50");
    ASSERT_EQ(n_gui_listbox_get_count(gui, ui.list_inv), 1);
    EXPECT_EQ(row(ui.list_inv, 0).rfind("Red Potion  x2  ", 0), 0u) << row(ui.list_inv, 0);
    ASSERT_GE(ui.lbl_status, 0);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_status), "");
    ui.selected_inv_slot = 0; /* the money's slot, as a stale selection could hold */
    n_gui_set_widget_enabled(gui, ui.btn_sell, 1);
    click(ui.btn_sell);
    pass();
    EXPECT_TRUE(sent_of(MSG_SHOP_SELL).empty()) << "no sale of money is asked for";
    game_window_copy(ui.status, sizeof(ui.status), "Your bag has no room for that");
    click_row(ui.list_inv, 0); /* the potions */
    EXPECT_EQ(ui.selected_inv_slot, 1);
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_sell));
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_status), "") << "a new selection: the last answer is old news";
    game_window_copy(ui.status, sizeof(ui.status), "Your bag has no room for that");
    click_row(ui.list_shop, 0);
    EXPECT_STREQ(ui.status, "") << "a good selected";
    /* the status line lies between the lists and the buttons, inside the window */
    float lx, ly, lw, lh, bx, by, bw, bh, wx, wy, ww, wh;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.lbl_status, &lx, &ly, &lw, &lh));
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.btn_buy, &bx, &by, &bw, &bh));
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.list_shop, &wx, &wy, &ww, &wh));
    EXPECT_GE(ly, wy + wh);
    EXPECT_LE(ly + lh, by);
    const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
    ASSERT_NE(win, nullptr);
    EXPECT_LE(by + bh, win->y + win->h);
    /* a deal sent clears the line for its answer */
    game_window_copy(ui.status, sizeof(ui.status), "Your bag has no room for that");
    ui.pending_buy = 0;
    shop_ui_submit(&ui, q.netw());
    EXPECT_STREQ(ui.status, "");
}

/* Sell asks for a quantity the way Buy does: the Count field when it holds
 * a number, else Ctrl 10, Shift 5, or one; a sale takes at most the stack.
 * Buy reads the same field (weapons and clothes still one at a time). */
TEST_F(ShopWindow, SellAndBuyTakeTheCountOrTheModifiers) {
    inventory_add_money(&bag, 500);
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 6); /* slot 1 */
    inventory_add_item(&bag, ITEM_WEAPON, "short_sword", 1); /* slot 2 */
    open_sample();
    const struct {
        const char *name;
        bool sell;
        int index; /* bag slot for a sale, good for a purchase */
        const char *count;
        int ctrl, shift, qty;
    } cases[] = {
        {"sell plain: one", true, 1, "", 0, 0, 1},
        {"sell Shift: five", true, 1, "", 0, 1, 5},
        {"sell Ctrl: up to the stack", true, 1, "", 1, 0, 6},
        {"sell a count", true, 1, "3", 0, 0, 3},
        {"sell a count over the stack", true, 1, "40", 0, 0, 6},
        {"the count before the modifiers", true, 1, "2", 1, 0, 2},
        {"a zero count: the modifiers", true, 1, "0", 0, 1, 5},
        {"sell the sword", true, 2, "", 1, 0, 1},
        {"buy a count", false, 1, "7", 0, 0, 7},
        {"buy a sword: one whatever the count", false, 0, "7", 0, 0, 1},
        {"buy Shift", false, 1, "", 0, 1, 5},
    };
    for (const auto &c : cases) {
        g_sent.clear();
        g_ctrl = c.ctrl;
        g_shift = c.shift;
        ASSERT_GE(ui.txt_count, 0);
        n_gui_textarea_set_text(gui, ui.txt_count, c.count);
        ui.selected_shop_item = c.sell ? -1 : c.index;
        ui.selected_inv_slot = c.sell ? c.index : -1;
        const int btn = c.sell ? ui.btn_sell : ui.btn_buy;
        n_gui_set_widget_enabled(gui, btn, 1);
        click(btn);
        pass();
        const auto sent = sent_of(c.sell ? MSG_SHOP_SELL : MSG_SHOP_BUY);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(fields(sent[0]), (std::vector<int>{3000, c.index, c.qty})) << c.name;
    }
    /* the typed count outlives a rebuild (the bag changes after each deal) */
    n_gui_textarea_set_text(gui, ui.txt_count, "4");
    ui.needs_rebuild = 1;
    pass();
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.txt_count), "4");
}

/* A granted sale leaves its chat line: what went, how many, for how much
 * (the gold the server paid); a refused one leaves none and says why. */
TEST_F(ShopWindow, AGrantedSaleSaysWhatWentForHowMuch) {
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 6);
    inventory_add_item(&bag, ITEM_WEAPON, "short_sword", 1);
    open_sample();
    const struct {
        int slot, qty, ok, gold;
        const char *key, *line, *notice;
    } cases[] = {
        {0, 6, 1, 36, "", "Sold Red Potion x6 for 36 gold", nullptr},
        {1, 1, 1, 20, "", "Sold Short Sword for 20 gold", nullptr},
        {0, 9, 0, 0, "server.shop.bad_sell_quantity", "", "server.shop.bad_sell_quantity"},
    };
    for (const auto &c : cases) {
        ui.pending_sell = c.slot;
        ui.pending_sell_qty = c.qty;
        shop_ui_submit(&ui, q.netw());
        const WireMsg m = wire(MSG_SHOP_SELL_ACK, {c.ok, c.gold}, {c.key});
        shop_ui_handle_sell_ack(&ui, m.get());
        EXPECT_STREQ(ui.sold, c.line) << c.slot;
        if (c.notice) {
            EXPECT_EQ(last_notice(), c.notice);
        }
        ui.sold[0] = '\0';
    }
}

} // namespace

namespace {

/* Sell keeps its selection while the stack lasts, as Buy does: three clicks
 * on Sell, each answered before the next, sell three times and each sale
 * has its line; the row goes, and with it the selection, once the stack is
 * gone. Clicks faster than the answers are each told too, in order. */
TEST_F(ShopWindow, SellKeepsItsSelectionWhileTheStackLasts) {
    inventory_add_money(&bag, 10);
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 3); /* slot 1 */
    open_sample();
    draw();
    click_row(ui.list_inv, 0);
    ASSERT_EQ(ui.selected_inv_slot, 1);
    for (int left = 3; left > 0; left--) {
        g_sent.clear();
        ASSERT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_sell)) << left << " left";
        click(ui.btn_sell);
        pass();
        ASSERT_EQ(sent_of(MSG_SHOP_SELL).size(), 1u) << left << " left";
        /* the server sends the bag, then its verdict */
        inventory_remove_item(&bag, 1, 1);
        const WireMsg m = wire(MSG_SHOP_SELL_ACK, {1, 6}, {""});
        shop_ui_handle_sell_ack(&ui, m.get());
        EXPECT_STREQ(ui.sold, "Sold Red Potion for 6 gold") << left << " left";
        ui.sold[0] = '\0';
        pass();
        if (left > 1) {
            EXPECT_EQ(ui.selected_inv_slot, 1) << left - 1 << " left";
            EXPECT_EQ(n_gui_listbox_get_selected(gui, ui.list_inv), 0) << left - 1 << " left";
        }
    }
    EXPECT_EQ(ui.selected_inv_slot, -1) << "the stack is gone";
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_sell));

    /* three sales asked before the first answer: three lines, in order */
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 2);
    inventory_add_item(&bag, ITEM_WEAPON, "short_sword", 1);
    ui.needs_rebuild = 1;
    pass();
    const int sales[][2] = {{1, 1}, {2, 1}, {1, 1}};
    for (const auto &s : sales) {
        ui.pending_sell = s[0];
        ui.pending_sell_qty = s[1];
        shop_ui_submit(&ui, q.netw());
    }
    const char *lines[] = {"Sold Red Potion for 6 gold", "Sold Short Sword for 20 gold", "Sold Red Potion for 6 gold"};
    const int gold[] = {6, 20, 6};
    for (int i = 0; i < 3; i++) {
        const WireMsg m = wire(MSG_SHOP_SELL_ACK, {1, gold[i]}, {""});
        shop_ui_handle_sell_ack(&ui, m.get());
        EXPECT_STREQ(ui.sold, lines[i]) << "answer " << i;
        ui.sold[0] = '\0';
    }
}

/* Walking out of the merchant's dealing reach closes the shop and says
 * why, once: left open 40 tiles away it offered sales the stand-in then
 * refused one by one. The reach is the stand-in's own; a merchant the
 * client no longer sees is out of it too. The trainers' windows the same. */
TEST_F(ShopWindow, WalkingOutOfReachClosesTheShopAndSaysWhy) {
    const WireMsg spawn(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 3000, 20.5, 20.5, 2); });
    entity_manager_handle_spawn(spawn.get(), 1.0);
    SpellShopUI spells;
    spell_shop_ui_init(&spells, gui, font, 1920, 1080);
    ShopWindows sw{};
    sw.shop = &ui;
    sw.spell_shop = &spells;
    const struct {
        const char *where;
        float x, y;
        bool open;
    } steps[] = {
        {"beside him", 21.5f, 20.5f, true},
        {"at the edge of the reach", 20.5f + SHOP_DEAL_RANGE - 0.01f, 20.5f, true},
        {"a step past it", 20.5f + SHOP_DEAL_RANGE + 0.2f, 20.5f, false},
        {"40 tiles off", 60.5f, 20.5f, false},
    };
    open_sample();
    for (const auto &c : steps) {
        SCOPED_TRACE(c.where);
        combat_hud_clear_texts();
        shop_windows_keep_in_reach(&sw, c.x, c.y);
        EXPECT_EQ(ui.pending_close == 0, c.open);
        if (c.open) {
            EXPECT_EQ(last_notice(), "");
        }
    }
    /* told once, on the step that left the reach */
    combat_hud_clear_texts();
    ui.pending_close = 0;
    shop_windows_keep_in_reach(&sw, 60.5f, 20.5f);
    EXPECT_EQ(last_notice(), "You walked away from the merchant: the shop is closed");
    combat_hud_clear_texts();
    shop_windows_keep_in_reach(&sw, 61.5f, 20.5f);
    EXPECT_EQ(last_notice(), "") << "said once";
    shop_ui_submit(&ui, q.netw());
    EXPECT_EQ(sent_of(MSG_SHOP_CLOSE).size(), 1u);
    EXPECT_FALSE(shop_ui_is_visible(&ui));

    /* a merchant gone from view: out of reach wherever the player stands */
    open_sample();
    const WireMsg gone(MSG_ENTITY_DESPAWN, [](NETW_MSG *m) { add_int_to_msg(m, 3000); });
    entity_manager_handle_despawn(gone.get());
    shop_windows_keep_in_reach(&sw, 20.5f, 20.5f);
    EXPECT_EQ(ui.pending_close, 1);

    /* the trainer's lessons close likewise */
    const WireMsg lessons(MSG_SPELL_SHOP_OPEN, [](NETW_MSG *m) {
        add_int_to_msg(m, 3000);
        add_int_to_msg(m, 0);
    });
    const WireMsg back(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 3000, 20.5, 20.5, 2); });
    entity_manager_handle_spawn(back.get(), 2.0);
    ASSERT_EQ(spell_shop_ui_handle_open(&spells, lessons.get()), 1);
    ASSERT_TRUE(trainer_shop_ui_is_visible(&spells));
    combat_hud_clear_texts();
    shop_windows_keep_in_reach(&sw, 22.5f, 20.5f);
    EXPECT_EQ(spells.pending_close, 0);
    shop_windows_keep_in_reach(&sw, 30.5f, 20.5f);
    EXPECT_EQ(spells.pending_close, 1);
    EXPECT_EQ(last_notice(), "You walked away from the trainer: the lessons are closed");
    spell_shop_ui_destroy(&spells);
}

} // namespace
