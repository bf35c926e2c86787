/* The notices' echo: a notice floats over the player, and when a window
 * (not of the HUD band) lies over the player's spot or the notice's rise the
 * same words go into that window's status line, when it has one, and into
 * the chat as a System line; a System line the server sent goes into the
 * status line only, the chat having it already. A status line the echo
 * wrote clears after its time unless the window wrote its own since. */
#include <gtest/gtest.h>

#include <string>

#include "chat_rules.h"
#include "ui/chat_ui.h"
#include "ui/combat_hud_ui.h"
#include "ui/game_window.h"
#include "ui/shop_ui.h"
#include "ui/trade_ui.h"
#include "window_fixture.h"

namespace {

using window_test::WindowTest;

class NoticeEcho : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        chat_ui_init(&chat, gui, font, 1920, 1080);
        shop_ui_init(&shop, gui, font, 1920, 1080);
        const WireMsg open(MSG_SHOP_OPEN, [](NETW_MSG *m) {
            add_int_to_msg(m, 3000);
            add_int_to_msg(m, 50);
            add_int_to_msg(m, 0);
        });
        shop_ui_handle_open(&shop, open.get());
        const CombatHudStatusLine line{&shop.win_id, shop.status, sizeof(shop.status), &shop.needs_rebuild};
        combat_hud_echo_install(gui, &chat, &line, 1);
        /* the player in the middle, where the centred shop lies over it */
        combat_hud_note_player_spot(960, 540);
    }
    void TearDown() override {
        combat_hud_echo_install(nullptr, nullptr, nullptr, 0);
        combat_hud_forget_player_spot();
        shop_ui_destroy(&shop);
        chat_ui_destroy(&chat);
        WindowTest::TearDown();
    }
    /* The chat's newest line, "" for none. */
    std::string newest_chat() const {
        const int slot = chat_ui_row_slot(&chat, CHAT_VISIBLE_LINES - 1);
        return slot < 0 ? "" : chat.log[slot].text;
    }
    void rebuild_shop() {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_TIMER;
        shop_ui_process_event(&shop, &ev);
    }
    void system_line(const char *text) {
        const WireMsg m = wire(MSG_CHAT_RECV, {CHAT_SYSTEM, -1}, {"", text, ""});
        chat_ui_handle_recv(&chat, m.get());
    }

    ChatUI chat{};
    ShopUI shop{};
};

TEST_F(NoticeEcho, AHiddenNoticeGoesToTheCoveringWindowsStatusLineAndTheChat) {
    ASSERT_EQ(combat_hud_notice_cover(gui), shop.win_id);
    shop.needs_rebuild = 0;
    combat_hud_show_local_notice("Your bag has no room for that");
    EXPECT_EQ(window_test::last_notice(), "Your bag has no room for that") << "the notice still floats";
    EXPECT_STREQ(shop.status, "Your bag has no room for that");
    EXPECT_EQ(shop.needs_rebuild, 1);
    EXPECT_EQ(newest_chat(), "Your bag has no room for that");
    EXPECT_EQ(chat.log_count, 1);
    rebuild_shop();
    EXPECT_STREQ(n_gui_label_get_text(gui, shop.lbl_status), "Your bag has no room for that");

    /* the server's own System line: the status line, not the chat twice */
    system_line("Stand closer to trade");
    EXPECT_STREQ(shop.status, "Stand closer to trade");
    EXPECT_EQ(chat.log_count, 2);
    EXPECT_EQ(window_test::last_notice(), "Your bag has no room for that") << "a System line floats nothing";
}

/* A key pressed again and again on nothing (F after a death, behind a
 * window) floats its notice each time, but the chat keeps one line for the
 * run of them, and a different line between starts a new one. */
TEST_F(NoticeEcho, TheSameNoticeAgainAddsNoSecondChatLine) {
    ASSERT_EQ(combat_hud_notice_cover(gui), shop.win_id);
    const struct {
        const char *notice;
        int lines;
    } presses[] = {
        {"Nothing to attack", 1}, {"Nothing to attack", 1}, {"Nothing to attack", 1},
        {"Not ready", 2},         {"Nothing to attack", 3},
    };
    for (const auto &p : presses) {
        combat_hud_show_local_notice(p.notice);
        EXPECT_EQ(window_test::last_notice(), p.notice) << "each press floats its notice";
        EXPECT_EQ(chat.log_count, p.lines) << p.notice;
        EXPECT_EQ(newest_chat(), p.notice);
    }
}

TEST_F(NoticeEcho, ANoticeThePlayerCanSeeStaysWhereItFloats) {
    /* the shop dragged aside: nothing lies over the player */
    N_GUI_WINDOW *w = n_gui_get_window(gui, shop.win_id);
    ASSERT_NE(w, nullptr);
    w->x = 1200;
    w->y = 20;
    EXPECT_EQ(combat_hud_notice_cover(gui), -1);
    combat_hud_show_local_notice("Not ready yet");
    EXPECT_EQ(window_test::last_notice(), "Not ready yet");
    EXPECT_STREQ(shop.status, "");
    EXPECT_EQ(chat.log_count, 0);
    /* a window over the notice's rise, not the feet, hides it too */
    w->x = 900;
    w->y = 540 - COMBAT_HUD_FLOAT_RISE * COMBAT_HUD_FLOAT_LIFE - 10;
    w->h = 40;
    EXPECT_EQ(combat_hud_notice_cover(gui), shop.win_id);
    /* a HUD window over the player hides nothing: it is a see-through frame */
    w->x = 1200;
    const int hud = n_gui_add_window(gui, "HUD Player", 900, 500, 120, 80);
    game_window_make_hud(gui, hud, 1);
    EXPECT_EQ(combat_hud_notice_cover(gui), -1);
    combat_hud_show_local_notice("Not ready yet");
    EXPECT_EQ(chat.log_count, 0);
    /* a window without a status line: the chat keeps the words */
    const int other = n_gui_add_window(gui, "Quest Log", 800, 400, 400, 300);
    ASSERT_GE(other, 0);
    combat_hud_show_local_notice("You cannot take that quest now");
    EXPECT_EQ(newest_chat(), "You cannot take that quest now");
    EXPECT_STREQ(shop.status, "");
    /* before any frame drew the player, the display's middle stands for it */
    combat_hud_note_player_spot(100, 100);
    EXPECT_EQ(combat_hud_notice_cover(gui), -1);
    combat_hud_forget_player_spot();
    EXPECT_EQ(combat_hud_notice_cover(gui), other);
}

TEST_F(NoticeEcho, TheStatusLineClearsAfterItsTimeUnlessTheWindowWroteItsOwn) {
    combat_hud_show_local_notice("Your bag has no room for that");
    combat_hud_echo_age(COMBAT_HUD_STATUS_SECONDS - 0.1f);
    EXPECT_STREQ(shop.status, "Your bag has no room for that");
    shop.needs_rebuild = 0;
    combat_hud_echo_age(0.2f);
    EXPECT_STREQ(shop.status, "");
    EXPECT_EQ(shop.needs_rebuild, 1);
    rebuild_shop();
    EXPECT_STREQ(n_gui_label_get_text(gui, shop.lbl_status), "");

    /* the window's own words since are not the echo's to clear */
    combat_hud_show_local_notice("You do not have enough gold");
    game_window_copy(shop.status, sizeof(shop.status), "Gold is what the merchant pays with");
    combat_hud_echo_age(COMBAT_HUD_STATUS_SECONDS + 1);
    EXPECT_STREQ(shop.status, "Gold is what the merchant pays with");
    /* a newer notice starts the time again */
    combat_hud_show_local_notice("The merchant is too far away");
    combat_hud_echo_age(COMBAT_HUD_STATUS_SECONDS / 2);
    combat_hud_show_local_notice("The merchant has no more of that");
    combat_hud_echo_age(COMBAT_HUD_STATUS_SECONDS * 0.75f);
    EXPECT_STREQ(shop.status, "The merchant has no more of that");
}

/* A trade's end the server also writes into the chat, while the shop
 * covers the player: the trade window says it over the player and the
 * server sends its System line; the chat holds one line for it, whichever
 * comes first, and the covering window's status line has the newest words. An
 * open trade's cancel has no line of the server's: its notice reaches the
 * chat. */
TEST_F(NoticeEcho, ATradesEndBehindAWindowIsToldOnceInTheChat) {
    const struct {
        const char *what;
        int cancel; /* -1: the completion */
        bool open;  /* a trade open, not a request */
        const char *server_line, *status;
    } rows[] = {
        {"done", -1, true, "Trade complete: the goods are in your bag", "Trade complete"},
        {"declined", 0, false, "Your trade request was declined", "Trade request: Declined"},
        {"lapsed", 3, false, "Your trade request lapsed unanswered", "Trade request: Timed out"},
        {"an open trade cancelled", 4, true, nullptr, "Trade cancelled: the other player ended it"},
    };
    for (const auto &r : rows)
        for (const bool server_first : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (server_first ? ", the server's line first" : ", the notice first"));
            TradeUI trade{};
            trade_ui_init(&trade, gui, font, 1920, 1080);
            if (r.open) {
                const WireMsg m = wire(MSG_TRADE_OFFER_UPDATE, {0, 0, 0});
                trade_ui_handle_offer_update(&trade, m.get());
            }
            /* a line of its own between the cases: the same notice twice
             * in a row keeps one chat line, and each case counts its own */
            system_line(r.what);
            const int before = chat.log_count;
            if (server_first && r.server_line) system_line(r.server_line);
            if (r.cancel < 0) {
                trade_ui_handle_complete(&trade);
            } else {
                const WireMsg m = wire(MSG_TRADE_CANCEL, {r.cancel});
                trade_ui_handle_cancel(&trade, m.get());
            }
            if (!server_first && r.server_line) system_line(r.server_line);
            EXPECT_EQ(chat.log_count - before, 1) << "newest: " << newest_chat();
            EXPECT_EQ(newest_chat(), r.server_line ? r.server_line : window_test::last_notice());
            /* the status line shows the newest words of the two */
            const char *status = r.server_line && !server_first ? r.server_line : r.status;
            EXPECT_EQ(std::string(shop.status).rfind(status, 0), 0u) << shop.status;
            EXPECT_EQ(window_test::last_notice().rfind(r.status, 0), 0u) << "it still floats over the player";
            trade_ui_destroy(&trade);
        }
}

} // namespace
