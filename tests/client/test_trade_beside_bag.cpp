/* The bag beside an open trade within the in-world event handling, on a
 * headless context at the two smallest screens a player meets: I while
 * trading shows the bag alone beside the trade window, neither covering the
 * other and both on the screen; a click on a stack shows in the offer on
 * the next pass; the trade's end gives the bag its whole sheet back. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "inventory.h"
#include "msg_types.h"
#include "ui/inventory_ui.h"
#include "ui/trade_ui.h"
#include "world/social_windows.h"
#include "world_input_fixture.h"

namespace {

struct Box {
    float x, y, w, h;
};

class TradeBesideBag : public window_test::SocialInputTest {
  protected:
    void start(int w, int h) {
        open_social_windows(w, h);
        trade_ui_set_inventory(&trade, &inv.inventory);
        inventory_ui_set_click_filter(&inv, trade_ui_inventory_click_filter, &trade);
        inventory_set_capacity(&inv.inventory, 40);
        inventory_add_item(&inv.inventory, ITEM_POTION, "red_potion", 5);
        inventory_ui_index(&inv);
    }
    /* The server opened the trade (its empty offers). */
    void trade_opens() {
        const WireMsg m = wire(MSG_TRADE_OFFER_UPDATE, {0, 0, 0});
        trade_ui_handle_offer_update(&trade, m.get());
        pass();
    }
    Box box(int win_id) {
        const N_GUI_WINDOW *w = n_gui_get_window(gui, win_id);
        return w ? Box{w->x, w->y, w->w, w->h} : Box{-1, -1, 0, 0};
    }
    static bool overlap(const Box &a, const Box &b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    }

    /* I while trading at screen_w x screen_h: the pair side by side on the screen, a
     * bag click shown in the offer, the whole sheet back after the trade. */
    void check_beside(int screen_w, int screen_h) {
        start(screen_w, screen_h);
        trade_opens();
        ASSERT_TRUE(trade.trade_visible);
        key(ALLEGRO_KEY_I);
        pass();
        ASSERT_TRUE(inv.visible);
        const Box t = box(trade.trade_win_id), b = box(inv.win_id);
        EXPECT_FALSE(overlap(t, b)) << "trade " << t.x << "+" << t.w << ", bag " << b.x << "+" << b.w;
        for (const Box &w : {t, b}) {
            EXPECT_GE(w.x, 0);
            EXPECT_GE(w.y, 0);
            EXPECT_LE(w.x + w.w, screen_w);
            EXPECT_LE(w.y + w.h, screen_h);
        }
        /* a click on the potions' cell: in the offer at the next pass */
        draw(screen_w, screen_h);
        float x, y, w, h;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, inv.grid_btn[0], &x, &y, &w, &h));
        EXPECT_TRUE(x >= b.x && x + w <= b.x + b.w) << "the cell lies in the bag's window";
        world_click_at(x + w / 2, y + h / 2);
        pass();
        ASSERT_EQ(trade.offer_local.slot_count, 1);
        EXPECT_STREQ(trade.offer_local.slots[0].item_id, "red_potion");
        const N_GUI_WIDGET *slot = n_gui_get_widget(gui, trade.trade_local_slot_btn[0]);
        ASSERT_NE(slot, nullptr);
        ASSERT_NE(slot->tooltip, nullptr);
        EXPECT_NE(std::string(slot->tooltip).find(" x5"), std::string::npos) << "the trade window shows it: "
                                                                              << slot->tooltip;
        EXPECT_FALSE(overlap(box(trade.trade_win_id), box(inv.win_id))) << "still side by side";

        /* the trade ends: the whole sheet again */
        trade_ui_handle_complete(&trade);
        pass();
        EXPECT_EQ(inv.bag_only, 0);
        EXPECT_GT(box(inv.win_id).w, b.w);
    }

};

TEST_F(TradeBesideBag, At1000x600IWhileTradingShowsTheBagBesideAndAClickShowsInTheOffer) { check_beside(1000, 600); }

/* A trade that ends and a new one that opens between two passes, the bag
 * open all along: the new trade lies beside the bag too. */
TEST_F(TradeBesideBag, ATradeOpenedAsTheLastEndedLiesBesideTheBagToo) {
    start(1280, 720);
    trade_opens();
    key(ALLEGRO_KEY_I);
    pass();
    ASSERT_TRUE(inv.visible);
    ASSERT_EQ(inv.bag_only, 1);
    trade_ui_handle_complete(&trade);
    trade_opens();
    ASSERT_TRUE(trade.trade_visible);
    pass();
    EXPECT_FALSE(overlap(box(trade.trade_win_id), box(inv.win_id)));
}
TEST_F(TradeBesideBag, At1280x720IWhileTradingShowsTheBagBesideAndAClickShowsInTheOffer) { check_beside(1280, 720); }

} // namespace
