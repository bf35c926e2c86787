/* The trade window on a headless GUI context: requests refused for oneself
 * and id 0, the invitation's 30 s on an injected clock (a late Accept is
 * still the decline), Accept and Confirm as the type alone leaving the
 * sequence counter alone, the offer filled from bag clicks and sent with
 * its slots and gold, the ninth item refused, locks cleared by an offer
 * update, Lock disabled with both offers empty, the typed gold amount
 * checked against the bag and sent, Escape's cancel and the cancel
 * reasons' notice, a lost connection ending the trade, the invitation
 * clear of both figures. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "inventory.h"
#include "log_capture.h"
#include "msg_types.h"
#include "ui/screen_clock.h"
#include "ui/screen_layout.h"
#include "ui/inventory_ui.h"
#include "ui/trade_ui.h"
#include "window_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::last_notice;

double g_now = 100.0;
double fake_clock() { return g_now; }

int g_ctrl = 0, g_shift = 0;
void fake_modifiers(int *ctrl, int *shift) {
    *ctrl = g_ctrl;
    *shift = g_shift;
}

class TradeWindow : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        screen_clock_set(fake_clock);
        g_now = 100.0;
        trade_ui_init(&ui, gui, font, 1920, 1080);
        trade_ui_set_local_entity_id(&ui, 1);
        inventory_init(&bag);
        inventory_set_capacity(&bag, 40);
        inventory_add_item(&bag, ITEM_POTION, "red_potion", 5);
        inventory_add_item(&bag, ITEM_ARROW, "wood_arrow", 23);
        inventory_add_money(&bag, 50);
        trade_ui_set_inventory(&ui, &bag);
    }
    void TearDown() override {
        trade_ui_destroy(&ui);
        trade_ui_set_modifiers_fn(nullptr);
        g_ctrl = g_shift = 0;
        screen_clock_set(nullptr);
        WindowTest::TearDown();
    }
    void invite(int eid = 7, const char *name = "bob") {
        const WireMsg m = wire(MSG_TRADE_REQUEST, {eid}, {name});
        trade_ui_handle_request(&ui, m.get());
    }
    /* The trade window opened by the server's empty offer. */
    void open() {
        const WireMsg m = wire(MSG_TRADE_OFFER_UPDATE, {0, 0, 0});
        trade_ui_handle_offer_update(&ui, m.get());
        pass();
        ASSERT_GE(ui.trade_win_id, 0);
    }
    void pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_TIMER;
        trade_ui_process_event(&ui, &ev);
        trade_ui_submit(&ui, q.netw());
    }
    int slot_of(const char *id) { return inventory_find_item(&bag, id); }
    /* How many of the trade window's buttons and labels read text. */
    int texts_in_window(const std::string &text) {
        N_GUI_WINDOW *win = n_gui_get_window(gui, ui.trade_win_id);
        if (!win) return 0;
        int n = 0;
        list_foreach(node, win->widgets) {
            const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
            const char *t = wd->type == N_GUI_TYPE_BUTTON  ? n_gui_button_get_label(gui, wd->id)
                            : wd->type == N_GUI_TYPE_LABEL ? n_gui_label_get_text(gui, wd->id)
                                                           : nullptr;
            if (t && text == t) n++;
        }
        return n;
    }
    std::string tooltip_of(int id) {
        const N_GUI_WIDGET *wd = n_gui_get_widget(gui, id);
        return wd && wd->tooltip ? wd->tooltip : "";
    }
    TradeUI ui;
    Inventory bag;
};

TEST_F(TradeWindow, RequestsNeedAnotherPlayer) {
    LogCapture log(6);
    EXPECT_EQ(trade_ui_send_request(&ui, q.netw(), 1), 0) << "oneself";
    EXPECT_EQ(trade_ui_send_request(&ui, q.netw(), 0), 0);
    EXPECT_EQ(trade_ui_send_request(&ui, nullptr, 5), 0);
    EXPECT_TRUE(g_sent.empty());
    const int s = g_client_send_seq;
    EXPECT_EQ(trade_ui_send_request(&ui, q.netw(), 5), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_TRADE_REQUEST);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, 5}));
    EXPECT_TRUE(log.has("trade_ui: sent MSG_TRADE_REQUEST to eid=5"));
}

/* A lapsed invitation is answered as a lapse (reason 3): the inviter
 * hears that nobody answered, not that the invitation was declined. */
TEST_F(TradeWindow, InvitationLapsesAfterThirtySecondsAndIsAnsweredAsALapse) {
    LogCapture log(6);
    invite(7, "bob");
    EXPECT_TRUE(log.has("trade_ui: received MSG_TRADE_REQUEST from bob (eid=7)"));
    ASSERT_GE(ui.invite_win_id, 0);
    EXPECT_TRUE(trade_ui_is_active(&ui));
    trade_ui_tick(&ui, 129.9);
    EXPECT_EQ(ui.invite_visible, TRADE_INVITE_SHOWN);
    trade_ui_tick(&ui, 130.0);
    EXPECT_EQ(ui.invite_visible, TRADE_INVITE_LAPSED);
    /* the Accept clicked now is too late */
    int accept = -1;
    list_foreach(node, n_gui_get_window(gui, ui.invite_win_id)->widgets) {
        const N_GUI_WIDGET *w = (const N_GUI_WIDGET *)node->ptr;
        if (w->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, w->id), "Accept") == 0) accept = w->id;
    }
    ASSERT_GE(accept, 0);
    click(accept);
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_TRADE_CANCEL);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, TRADE_CANCEL_TIMEOUT}));
    EXPECT_EQ(ui.invite_visible, TRADE_INVITE_NONE);
    EXPECT_LT(ui.invite_win_id, 0);
    /* Decline is still a decline */
    invite(7, "bob");
    ui.invite_visible = TRADE_INVITE_DECLINED;
    pass();
    EXPECT_EQ(fields(g_sent.back()), std::vector<int>{TRADE_CANCEL_DECLINED});
}

TEST_F(TradeWindow, AcceptAndConfirmTravelAsTheTypeAlone) {
    invite();
    ui.invite_visible = TRADE_INVITE_ACCEPTED;
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_TRADE_ACCEPT);
    EXPECT_TRUE(g_sent[0].ints.empty());
    EXPECT_EQ(g_client_send_seq, s);
    open();
    ASSERT_TRUE(trade_ui_inventory_click_filter(slot_of("red_potion"), &ui));
    pass();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].ints.at(0), s + 1) << "the next request carries the next number";
    const WireMsg lock0 = wire(MSG_TRADE_LOCK, {0}), lock1 = wire(MSG_TRADE_LOCK, {1});
    trade_ui_handle_lock(&ui, lock0.get());
    trade_ui_handle_lock(&ui, lock1.get());
    pass();
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.trade_lbl_status), "Both locked — confirm to trade");
    ASSERT_TRUE(n_gui_is_widget_enabled(gui, ui.trade_btn_confirm));
    click(ui.trade_btn_confirm);
    pass();
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[2].type, MSG_TRADE_CONFIRM);
    EXPECT_TRUE(g_sent[2].ints.empty());
    EXPECT_EQ(g_client_send_seq, s + 1);
    EXPECT_TRUE(ui.confirm_pending);
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.trade_btn_confirm));
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.trade_lbl_status), "Waiting for other player to confirm…");
    trade_ui_handle_complete(&ui);
    EXPECT_FALSE(ui.trade_visible);
    EXPECT_LT(ui.trade_win_id, 0);
}

TEST_F(TradeWindow, OfferFromBagClicksWithItsLimits) {
    EXPECT_EQ(trade_ui_inventory_click_filter(slot_of("red_potion"), &ui), 0) << "no trade window";
    open();
    /* both offers empty: Lock is off */
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.trade_btn_lock));
    EXPECT_EQ(trade_ui_inventory_click_filter(slot_of("gold"), &ui), 0) << "gold is not a bag item here";
    EXPECT_EQ(trade_ui_inventory_click_filter(99, &ui), 0) << "an empty slot";
    EXPECT_EQ(trade_ui_inventory_click_filter(-1, &ui), 0);
    ASSERT_EQ(trade_ui_inventory_click_filter(slot_of("red_potion"), &ui), 1);
    ASSERT_EQ(trade_ui_inventory_click_filter(slot_of("red_potion"), &ui), 1);
    ASSERT_EQ(trade_ui_inventory_click_filter(slot_of("wood_arrow"), &ui), 1);
    EXPECT_EQ(ui.offer_local.slot_count, 2) << "the same stack twice is one slot";
    EXPECT_EQ(ui.offer_local.slots[0].qty, 10) << "with twice its quantity";
    ui.offer_local.gold = 7;
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_TRADE_OFFER_UPDATE);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, 0, 2, ITEM_POTION, 10, ITEM_ARROW, 23, 7}));
    EXPECT_EQ(g_sent[0].strs, (std::vector<std::string>{"red_potion", "wood_arrow"}));
    EXPECT_EQ(texts_in_window("x10"), 1) << "the amount once";
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.trade_btn_lock));
    draw();

    /* eight different items, and a ninth refused */
    for (int i = 0; i < 7; i++) inventory_add_item(&bag, ITEM_WEAPON, ("blade_" + std::to_string(i)).c_str(), 1);
    for (int i = 0; i < 6; i++) trade_ui_inventory_click_filter(slot_of(("blade_" + std::to_string(i)).c_str()), &ui);
    ASSERT_EQ(ui.offer_local.slot_count, TRADE_SLOTS);
    LogCapture log;
    EXPECT_EQ(trade_ui_inventory_click_filter(slot_of("blade_6"), &ui), 1) << "taken, without change";
    EXPECT_TRUE(log.has("trade_ui: offer panel full"));
    EXPECT_EQ(ui.offer_local.slot_count, TRADE_SLOTS);

    /* taking a slot back */
    pass();
    click(ui.trade_local_slot_btn[0]);
    EXPECT_EQ(ui.offer_local.slot_count, TRADE_SLOTS - 1);
    EXPECT_STREQ(ui.offer_local.slots[0].item_id, "wood_arrow");
}

/* Part of a stack goes into the offer: Shift+click adds one of the item,
 * Ctrl+click ten, never past what the bag holds of it (two stacks of it
 * count together), and a click with nothing left to add says so; a plain
 * click still offers the whole stack. What is sent is the count asked. */
TEST_F(TradeWindow, ShiftAndCtrlClicksOfferPartOfAStack) {
    inventory_add_item(&bag, ITEM_POTION, "blue_potion", 3);
    trade_ui_set_modifiers_fn(fake_modifiers);
    open();
    const struct {
        const char *what;
        int ctrl, shift;
        const char *id;
        int offered; /* of that item afterwards */
        std::string said;
    } clicks[] = {
        {"Shift: one red potion", 0, 1, "red_potion", 1, ""},
        {"Shift again: two", 0, 1, "red_potion", 2, ""},
        {"Ctrl: up to the five held", 1, 0, "red_potion", 5, ""},
        {"Shift with all five offered", 0, 1, "red_potion", 5, "All you hold of that item is already in the offer"},
        {"Ctrl: ten of 23 arrows", 1, 0, "wood_arrow", 10, ""},
        {"a plain click: the whole stack", 0, 0, "blue_potion", 3, ""},
        {"Ctrl with the stack offered", 1, 0, "blue_potion", 3, "All you hold of that item is already in the offer"},
    };
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.what);
        g_ctrl = c.ctrl;
        g_shift = c.shift;
        combat_hud_clear_texts();
        EXPECT_EQ(trade_ui_inventory_click_filter(slot_of(c.id), &ui), 1);
        int offered = 0;
        for (int i = 0; i < ui.offer_local.slot_count; i++)
            if (std::string(ui.offer_local.slots[i].item_id) == c.id) offered = ui.offer_local.slots[i].qty;
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(last_notice(), c.said);
    }
    EXPECT_EQ(ui.offer_local.slot_count, 3) << "one slot per item";
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].ints,
              (std::vector<int>{s + 1, 0, 3, ITEM_POTION, 5, ITEM_ARROW, 10, ITEM_POTION, 3, 0}));
    EXPECT_EQ(g_sent[0].strs, (std::vector<std::string>{"red_potion", "wood_arrow", "blue_potion"}));
}

/* Each filled slot, own or the other's, names its item and amount in its
 * tooltip and shows the amount once, and a single piece shows none. */
TEST_F(TradeWindow, ASlotNamesItsItemAndShowsItsAmountOnce) {
    inventory_add_item(&bag, ITEM_WEAPON, "short_bow", 1);
    open();
    ASSERT_EQ(trade_ui_inventory_click_filter(slot_of("short_bow"), &ui), 1);
    ASSERT_EQ(trade_ui_inventory_click_filter(slot_of("red_potion"), &ui), 1);
    const WireMsg theirs = wire(MSG_TRADE_OFFER_UPDATE, {1, 1, ITEM_WEAPON, 1, 0}, {"short_bow"});
    trade_ui_handle_offer_update(&ui, theirs.get());
    pass();
    char bow[96], potion[96];
    inventory_ui_item_name_of(ITEM_WEAPON, "short_bow", bow, sizeof bow);
    inventory_ui_item_name_of(ITEM_POTION, "red_potion", potion, sizeof potion);
    ASSERT_STRNE(bow, "short_bow") << "the bow has a name of its own";
    const struct {
        int button;
        std::string starts;
    } slots[] = {
        {ui.trade_local_slot_btn[0], std::string(bow) + " x1. What you are offering"},
        {ui.trade_local_slot_btn[1], std::string(potion) + " x5. What you are offering"},
        {ui.trade_remote_slot_btn[0], std::string(bow) + " x1. What the other player is offering"},
    };
    for (const auto &c : slots) EXPECT_EQ(tooltip_of(c.button).rfind(c.starts, 0), 0u) << tooltip_of(c.button);
    EXPECT_EQ(texts_in_window("x1"), 0) << "a single bow shows no amount";
    EXPECT_EQ(texts_in_window("x5"), 1) << "the potions' amount once";
    EXPECT_EQ(tooltip_of(ui.trade_local_slot_btn[2]).rfind("What you are offering", 0), 0u) << "an empty slot";
}

/* A filled slot shows its item's name under the icon on up to two lines,
 * cut as the bag's cells cut a long name (the first line: the words that
 * fit, else the part of the one word that does), and the amount, once, in
 * the icon's top corner clear of the name; the tooltip keeps the whole
 * name. The built-in font is 8 px a character: seven fit a wide slot. */
TEST_F(TradeWindow, ASlotShowsItsItemsNameClearOfItsAmount) {
    inventory_add_item(&bag, ITEM_WEAPON, "short_bow", 1);
    open();
    ASSERT_EQ(trade_ui_inventory_click_filter(slot_of("short_bow"), &ui), 1);
    ASSERT_EQ(trade_ui_inventory_click_filter(slot_of("red_potion"), &ui), 1);
    /* an arrow stack, a kind this client does not know (its id is its
     * name) and a long single word */
    const WireMsg theirs = wire(MSG_TRADE_OFFER_UPDATE, {1, 3, ITEM_ARROW, 23, 99, 1, 99, 2, 0},
                                {"wood_arrow", "rune", "runestones"});
    trade_ui_handle_offer_update(&ui, theirs.get());
    pass();
    /* a name takes a second line where the first has no room for it */
    const struct {
        const char *what;
        int button;
        const char *name, *amount;
        size_t lines;
    } rows[] = {
        {"Short Bow", ui.trade_local_slot_btn[0], "Short", nullptr, 2},
        {"5 Red Potions", ui.trade_local_slot_btn[1], "Red", "x5", 2},
        {"23 Wooden Arrows", ui.trade_remote_slot_btn[0], "Wooden", "x23", 2},
        {"a name that fits", ui.trade_remote_slot_btn[1], "rune", nullptr, 1},
        {"one long word", ui.trade_remote_slot_btn[2], "runesto", "x2", 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        float bx, by, bw, bh;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, r.button, &bx, &by, &bw, &bh));
        /* the labels lying in the slot, by text */
        std::vector<std::pair<std::string, std::array<float, 4>>> inside;
        N_GUI_WINDOW *win = n_gui_get_window(gui, ui.trade_win_id);
        ASSERT_NE(win, nullptr);
        list_foreach(node, win->widgets) {
            const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
            float x, y, w, h;
            if (wd->type != N_GUI_TYPE_LABEL || !n_gui_widget_screen_rect(gui, wd->id, &x, &y, &w, &h)) continue;
            if (x >= bx && y >= by && x + w <= bx + bw && y + h <= by + bh)
                inside.push_back({n_gui_label_get_text(gui, wd->id), {x, y, w, h}});
        }
        ASSERT_EQ(inside.size(), r.lines + (r.amount ? 1u : 0u));
        auto reading = [&](const char *text) {
            return std::find_if(inside.begin(), inside.end(), [&](const auto &l) { return l.first == text; });
        };
        const auto name = reading(r.name);
        ASSERT_NE(name, inside.end()) << "first label: " << inside[0].first;
        if (!r.amount) continue;
        const auto amount = reading(r.amount);
        ASSERT_NE(amount, inside.end());
        EXPECT_LE(amount->second[1] + amount->second[3], name->second[1]) << "the amount stands clear above the name";
        EXPECT_EQ(texts_in_window(r.amount), 1) << "the amount once";
    }

    /* a click on the words of an own slot still takes the item back */
    auto label_reading = [&](const char *text) {
        N_GUI_WINDOW *win = n_gui_get_window(gui, ui.trade_win_id);
        int id = -1;
        if (win) list_foreach(node, win->widgets) {
                const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
                if (wd->type == N_GUI_TYPE_LABEL && text == std::string(n_gui_label_get_text(gui, wd->id))) id = wd->id;
            }
        return id;
    };
    click(label_reading("x5"));
    ASSERT_EQ(ui.offer_local.slot_count, 1);
    EXPECT_STREQ(ui.offer_local.slots[0].item_id, "short_bow");
    pass();
    click(label_reading("Short"));
    EXPECT_EQ(ui.offer_local.slot_count, 0);
}

/* At 1000 x 600 on the interface font at its default size, in both forms,
 * an offered item's name shows whole on up to two lines inside its slot
 * ("Leather Cap", not "Leathe"), each line fitting its label, and the
 * window stays on the screen. */
TEST_F(TradeWindow, SlotNamesShowWholeAtTheSmallScreen) {
    al_init_ttf_addon();
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    ALLEGRO_FONT *f = al_load_ttf_font(ttf.c_str(), 18, 0);
    if (!f) GTEST_SKIP() << "no interface font at " << ttf;
    n_gui_set_default_font(gui, f);
    ui.font = f;
    n_gui_set_display_size(gui, 1000, 600);
    trade_ui_resize(&ui, 1000, 600);
    for (int narrow : {0, 1}) {
        SCOPED_TRACE(narrow ? "narrow" : "wide");
        trade_ui_set_layout(&ui, narrow, 10);
        const WireMsg mine = wire(MSG_TRADE_OFFER_UPDATE, {0, 1, ITEM_CLOTHES, 1, 0}, {"leather_cap"});
        trade_ui_handle_offer_update(&ui, mine.get());
        const WireMsg theirs = wire(MSG_TRADE_OFFER_UPDATE, {1, 1, ITEM_WEAPON, 1, 0}, {"short_sword"});
        trade_ui_handle_offer_update(&ui, theirs.get());
        pass();
        N_GUI_WINDOW *win = n_gui_get_window(gui, ui.trade_win_id);
        ASSERT_NE(win, nullptr);
        EXPECT_GE(win->y, 0.0f);
        EXPECT_LE(win->y + win->h, 600.0f);
        const struct {
            int slot;
            const char *name;
        } slots[] = {{ui.trade_local_slot_btn[0], "Leather Cap"}, {ui.trade_remote_slot_btn[0], "Short Sword"}};
        for (const auto &c : slots) {
            float sx, sy, sw, sh;
            ASSERT_TRUE(n_gui_widget_screen_rect(gui, c.slot, &sx, &sy, &sw, &sh));
            std::string shown;
            list_foreach(node, win->widgets) {
                const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
                if (wd->type != N_GUI_TYPE_LABEL) continue;
                float lx, ly, lw, lh;
                ASSERT_TRUE(n_gui_widget_screen_rect(gui, wd->id, &lx, &ly, &lw, &lh));
                if (lx < sx || lx + lw > sx + sw || ly < sy || ly + lh > sy + sh) continue;
                const std::string t = n_gui_label_get_text(gui, wd->id);
                if (t.empty() || t[0] == 'x') continue; /* the amount */
                EXPECT_EQ(n_gui_label_fits(gui, wd->id, nullptr, nullptr), 1) << t;
                shown += (shown.empty() ? "" : " ") + t;
            }
            EXPECT_EQ(shown, c.name) << "the name inside its slot";
        }
        draw(1000, 600);
    }
    trade_ui_destroy(&ui);
    n_gui_set_default_font(gui, font);
    al_destroy_font(f);
}

/* Beside the bag on a narrow screen the offers stand one above the other:
 * every control lies inside the narrow window, which lies on the screen. */
TEST_F(TradeWindow, TheNarrowFormKeepsEveryControlInside) {
    trade_ui_resize(&ui, 1000, 600);
    trade_ui_set_layout(&ui, 1, 10);
    open();
    N_GUI_WINDOW *win = n_gui_get_window(gui, ui.trade_win_id);
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->x, 10);
    EXPECT_FLOAT_EQ(win->w, TRADE_NARROW_W);
    EXPECT_LE(win->y + win->h, 600);
    draw(1000, 600);
    std::vector<int> ids = {ui.trade_btn_lock, ui.trade_btn_confirm, ui.trade_btn_cancel, ui.trade_txt_gold,
                            ui.trade_btn_gold, ui.trade_lbl_status, ui.trade_lbl_local_gold, ui.trade_lbl_remote_gold};
    for (int i = 0; i < TRADE_SLOTS; i++) ids.insert(ids.end(), {ui.trade_local_slot_btn[i], ui.trade_remote_slot_btn[i]});
    for (int id : ids) {
        float x, y, w, h;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, id, &x, &y, &w, &h)) << id;
        EXPECT_GE(x, win->x) << id;
        EXPECT_LE(x + w, win->x + win->w) << id;
        EXPECT_LE(y + h, win->y + win->h) << id;
    }
    float lx, ly, lw, lh, rx, ry, rw, rh;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.trade_local_slot_btn[7], &lx, &ly, &lw, &lh));
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.trade_remote_slot_btn[0], &rx, &ry, &rw, &rh));
    EXPECT_LT(ly + lh, ry) << "their offer lies under the own";
}

TEST(TradeGold, TheTypedAmountIsCheckedAgainstTheGoldHeld) {
    const struct {
        const char *text;
        int held, want;
    } cases[] = {
        {"10", 50, 10},  {" 10", 50, 10}, {"999", 50, 50}, {"99999999999", 50, 50}, {"", 50, 0},
        {"0", 50, 0},    {"000", 50, 0},  {"007", 50, 7},  {"0x", 50, 0},           {"abc", 50, 1},
        {"-5", 50, 1},   {"10", 0, 0},    {"10", -3, 0},   {nullptr, 50, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trade_ui_parse_gold(c.text, c.held), c.want) << (c.text ? c.text : "(null)") << " of " << c.held;
}

TEST_F(TradeWindow, OfferGoldSendsTheTypedAmount) {
    open();
    ASSERT_GE(ui.trade_txt_gold, 0);
    ASSERT_GE(ui.trade_btn_gold, 0);
    n_gui_textarea_set_text(gui, ui.trade_txt_gold, "10");
    click(ui.trade_btn_gold);
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_TRADE_OFFER_UPDATE);
    EXPECT_EQ(std::vector<int>(g_sent[0].ints.begin() + 1, g_sent[0].ints.end()), (std::vector<int>{0, 0, 10}));
    EXPECT_EQ(ui.offer_local.gold, 10);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.trade_lbl_local_gold), "Gold: 10");
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.trade_btn_lock)) << "gold alone is an offer";
    /* the same amount again sends nothing; more than the bag holds is cut */
    click(ui.trade_btn_gold);
    pass();
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(last_notice(), "") << "an amount held is no cut";
    n_gui_textarea_set_text(gui, ui.trade_txt_gold, "900");
    click(ui.trade_btn_gold);
    pass();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].ints.back(), 50);
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.trade_txt_gold), "50") << "the field shows what is offered";
    EXPECT_EQ(last_notice(), "You hold only 50 gold: your offer is all of it.") << "the cut is said";
    /* the field takes digits only: a letter typed among them is left out */
    n_gui_textarea_set_text(gui, ui.trade_txt_gold, "");
    click(ui.trade_txt_gold);
    for (int ch : {'2', 'k', '0'}) {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.unichar = ch;
        n_gui_process_event(gui, ev);
    }
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.trade_txt_gold), "20");
    /* what is typed survives the rebuild the other side's change makes */
    n_gui_textarea_set_text(gui, ui.trade_txt_gold, "12");
    const WireMsg theirs = wire(MSG_TRADE_OFFER_UPDATE, {1, 0, 5});
    trade_ui_handle_offer_update(&ui, theirs.get());
    pass();
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.trade_txt_gold), "12");
    /* locked, the amount is frozen with the rest of the offer */
    const WireMsg lock0 = wire(MSG_TRADE_LOCK, {0});
    trade_ui_handle_lock(&ui, lock0.get());
    pass();
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.trade_btn_gold));
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.trade_txt_gold));
    ui.pending_gold = 1;
    pass();
    EXPECT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(ui.offer_local.gold, 50);
}

TEST_F(TradeWindow, AnOfferChangeUnlocksBothSides) {
    open();
    const WireMsg theirs = wire(MSG_TRADE_OFFER_UPDATE, {1, 1, ITEM_ARROW, 12, 5}, {"wood_arrow"});
    trade_ui_handle_offer_update(&ui, theirs.get());
    pass();
    EXPECT_EQ(ui.offer_remote.slots[0].qty, 12);
    EXPECT_EQ(ui.offer_remote.gold, 5);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.trade_lbl_remote_gold), "Gold: 5");
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.trade_remote_slot_btn[0])) << "theirs is read-only";
    click(ui.trade_btn_lock);
    pass();
    ASSERT_EQ(g_sent.back().type, MSG_TRADE_LOCK);
    EXPECT_EQ(fields(g_sent.back()), std::vector<int>{0});
    EXPECT_FALSE(ui.lock_local) << "shown only when the server echoes it";
    const WireMsg lock0 = wire(MSG_TRADE_LOCK, {0}), lock1 = wire(MSG_TRADE_LOCK, {1});
    trade_ui_handle_lock(&ui, lock0.get());
    trade_ui_handle_lock(&ui, lock1.get());
    pass();
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.trade_btn_lock));
    EXPECT_STREQ(n_gui_button_get_label(gui, ui.trade_btn_lock), "Locked");
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.trade_local_slot_btn[0])) << "a locked side is frozen";
    EXPECT_EQ(trade_ui_inventory_click_filter(slot_of("red_potion"), &ui), 0);
    /* the other side changes its offer: both unlock, Lock is back */
    const WireMsg again = wire(MSG_TRADE_OFFER_UPDATE, {1, 1, ITEM_ARROW, 13, 5}, {"wood_arrow"});
    trade_ui_handle_offer_update(&ui, again.get());
    pass();
    EXPECT_FALSE(ui.lock_local);
    EXPECT_FALSE(ui.lock_remote);
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.trade_btn_lock));
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.trade_lbl_status), "Waiting…");
}

TEST_F(TradeWindow, EscapeCancelsAndReasonsAreShown) {
    open();
    ALLEGRO_EVENT esc;
    std::memset(&esc, 0, sizeof(esc));
    esc.type = ALLEGRO_EVENT_KEY_DOWN;
    esc.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
    EXPECT_EQ(trade_ui_process_event(&ui, &esc), 1);
    const int s = g_client_send_seq;
    trade_ui_submit(&ui, q.netw());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, TRADE_CANCEL_ABORTED}));
    EXPECT_FALSE(ui.trade_visible);
    EXPECT_EQ(trade_ui_process_event(&ui, &esc), 0) << "closed: Escape is the world's again";

    /* an invitation that ended, on either side, was a request */
    const WireMsg lapse = wire(MSG_TRADE_CANCEL, {TRADE_CANCEL_TIMEOUT});
    trade_ui_handle_cancel(&ui, lapse.get());
    EXPECT_EQ(last_notice(), "Trade request: Timed out");
    invite();
    const WireMsg gone = wire(MSG_TRADE_CANCEL, {TRADE_CANCEL_RANGE});
    trade_ui_handle_cancel(&ui, gone.get());
    EXPECT_EQ(last_notice(), "Trade request: Out of range");
    EXPECT_LT(ui.invite_win_id, 0);

    struct Row {
        int reason;
        const char *notice;
    } rows[] = {{0, "Trade cancelled: Declined"},     {1, "Trade cancelled: In combat"},
                {2, "Trade cancelled: Out of range"}, {3, "Trade cancelled: Timed out"},
                {4, "Trade cancelled: the other player ended it"},
                {5, "Trade cancelled: the server is shutting down"},    {7, "Trade cancelled: Unknown"}};
    for (const Row &r : rows) {
        open();
        invite();
        LogCapture log(6);
        const WireMsg m = wire(MSG_TRADE_CANCEL, {r.reason});
        trade_ui_handle_cancel(&ui, m.get());
        EXPECT_EQ(last_notice(), r.notice);
        EXPECT_FALSE(ui.trade_visible);
        EXPECT_LT(ui.invite_win_id, 0);
        EXPECT_EQ(ui.offer_local.slot_count, 0);
        if (r.reason == 7) {
            EXPECT_TRUE(log.has("trade_ui: trade cancelled (Unknown)"));
        }
    }
}

/* The connection lost with both sides locked and Confirm sent: the window
 * closes at once and says why, and nothing it held goes to the next
 * connection; an invitation shown ends the same way; a trade the server's
 * stop ended already is not told a second time. */
TEST_F(TradeWindow, ALostConnectionEndsTheTradeAndTheInvitationOnce) {
    open();
    const WireMsg own = wire(MSG_TRADE_LOCK, {0}), theirs = wire(MSG_TRADE_LOCK, {1});
    trade_ui_handle_lock(&ui, own.get());
    trade_ui_handle_lock(&ui, theirs.get());
    pass();
    click(ui.trade_btn_confirm);
    pass();
    ASSERT_EQ(ui.confirm_pending, 1);
    click(ui.trade_btn_cancel); /* asked, not sent yet, when the link goes */
    g_sent.clear();
    EXPECT_EQ(trade_ui_connection_lost(&ui), 1);
    EXPECT_FALSE(ui.trade_visible);
    EXPECT_LT(ui.trade_win_id, 0);
    EXPECT_EQ(ui.confirm_pending, 0);
    EXPECT_EQ(last_notice(), "Trade cancelled: the connection to the server was lost");
    pass();
    EXPECT_TRUE(g_sent.empty()) << "the new connection hears nothing of the old trade";

    invite();
    EXPECT_EQ(trade_ui_connection_lost(&ui), 1);
    EXPECT_LT(ui.invite_win_id, 0);
    EXPECT_EQ(last_notice(), "Trade request: the connection to the server was lost");
    pass();
    EXPECT_TRUE(g_sent.empty()) << "no answer to an invitation of the old session";

    open();
    const WireMsg stop = wire(MSG_TRADE_CANCEL, {TRADE_CANCEL_SERVER_STOP});
    trade_ui_handle_cancel(&ui, stop.get());
    EXPECT_EQ(trade_ui_connection_lost(&ui), 0);
    EXPECT_EQ(last_notice(), "Trade cancelled: the server is shutting down");
}

/* The invitation stands clear of both figures, the player's in the
 * screen's middle and the asker's two tiles away in each direction, on
 * every screen from the smallest the client opens; and on the screen. */
TEST_F(TradeWindow, TheInvitationStandsClearOfBothFigures) {
    const float hw = 33, hh = 16.5f; /* a tile on the screen at zoom 1 */
    const struct {
        int w, h;
    } screens[] = {{800, 480}, {1000, 600}, {1280, 720}};
    const struct {
        float dx, dy;
    } asker_at[] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {1, 1}, {-1, -1}, {2, -2}, {-2, 2}};
    for (const auto &sc : screens)
        for (const auto &a : asker_at) {
            SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h) + ", asker at " + std::to_string(a.dx) + "," +
                         std::to_string(a.dy));
            NETW_MSG *m = nullptr;
            ASSERT_TRUE(create_msg(&m));
            fill_spawn(m, 1, 20, 20, 0);
            entity_manager_handle_spawn(m, 0.0);
            delete_msg(&m);
            ASSERT_TRUE(create_msg(&m));
            fill_spawn(m, 7, 20 + a.dx, 20 + a.dy, 0);
            entity_manager_handle_spawn(m, 0.0);
            delete_msg(&m);
            trade_ui_resize(&ui, sc.w, sc.h);
            invite();
            const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.invite_win_id);
            ASSERT_NE(win, nullptr);
            const ScreenRect pop{win->x, win->y, win->w, win->h};
            EXPECT_TRUE(pop.x >= 0 && pop.y >= 0 && pop.x + pop.w <= sc.w && pop.y + pop.h <= sc.h);
            const ScreenRect mine = screen_layout_figure_body(sc.w, sc.h);
            ScreenRect theirs = mine;
            theirs.x += (a.dx - a.dy) * hw;
            theirs.y += (a.dx + a.dy) * hh;
            EXPECT_FALSE(screen_rect_overlap(&pop, &mine)) << "over the player at " << pop.x << "," << pop.y;
            EXPECT_FALSE(screen_rect_overlap(&pop, &theirs)) << "over the asker at " << pop.x << "," << pop.y;
            const WireMsg decline = wire(MSG_TRADE_CANCEL, {TRADE_CANCEL_DECLINED});
            trade_ui_handle_cancel(&ui, decline.get());
        }
}

/* A trade window taller than the screen, scrolled down to its buttons:
 * the rebuild a lock makes keeps it scrolled there, where the player looks
 * for Confirm (it jumped back to its top, and the click meant for Confirm
 * met an offer slot). */
TEST_F(TradeWindow, ARebuildAfterALockKeepsTheScroll) {
    trade_ui_resize(&ui, 640, 300);
    open();
    screen_layout_fit_windows(gui, 640, 300);
    draw(640, 300);
    N_GUI_WINDOW *win = n_gui_get_window(gui, ui.trade_win_id);
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(win->flags & N_GUI_WIN_SCROLLABLE) << "the window is taller than the screen";
    win->scroll_y = 1000; /* as far down as it goes */
    draw(640, 300);
    const float bottom = win->scroll_y;
    ASSERT_GT(bottom, 0.0f);
    const WireMsg own = wire(MSG_TRADE_LOCK, {0});
    trade_ui_handle_lock(&ui, own.get());
    pass();
    screen_layout_fit_windows(gui, 640, 300);
    draw(640, 300);
    win = n_gui_get_window(gui, ui.trade_win_id);
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->scroll_y, bottom);
}

/* A trade that went through says so: the window closes and the words stay
 * over the player. */
TEST_F(TradeWindow, ACompletedTradeSaysSo) {
    open();
    trade_ui_handle_complete(&ui);
    EXPECT_FALSE(ui.trade_visible);
    EXPECT_EQ(last_notice(), "Trade complete: the goods are in your bag.");
}

/* Without gold in the bag, any amount asked is cut to none, and said. */
TEST_F(TradeWindow, OfferGoldWithAnEmptyPurseSaysSo) {
    inventory_remove_money(&bag, 50);
    open();
    n_gui_textarea_set_text(gui, ui.trade_txt_gold, "5");
    click(ui.trade_btn_gold);
    pass();
    EXPECT_TRUE(g_sent.empty()) << "none was offered before either";
    EXPECT_EQ(last_notice(), "You hold no gold to offer.");
}

} // namespace
