/* The party windows on a headless GUI context: the invitation's 60 s and
 * the roll's 30 s on an injected clock, the roll queue (eight kept, the
 * rest dropped with a warning, a settled queued roll never asked again),
 * invitations by name trimmed and sent as the chat line, the member cap,
 * the leader's loot box, the list's height, names inside their rows at
 * every font size, the roll naming its item as the bag does, the member
 * row's right-click handed out once, and the requests that need a party. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chat_rules.h"
#include "inventory.h"
#include "log_capture.h"
#include "msg_types.h"
#include "ui/party_ui.h"
#include "ui/screen_clock.h"
#include "ui/screen_layout.h"
#include "window_fixture.h"
#include "../gui/gui_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;

double g_now = 100.0;
double fake_clock() { return g_now; }

class PartyWindow : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        screen_clock_set(fake_clock);
        g_now = 100.0;
        party_ui_init(&ui, gui, font, 1920, 1080);
        party_ui_set_local_entity_id(&ui, 1);
    }
    void TearDown() override {
        party_ui_destroy(&ui);
        screen_clock_set(nullptr);
        WindowTest::TearDown();
    }
    void pass(const ALLEGRO_EVENT *ev = nullptr) {
        ALLEGRO_EVENT timer;
        std::memset(&timer, 0, sizeof(timer));
        timer.type = ALLEGRO_EVENT_TIMER;
        party_ui_process_event(&ui, q.netw(), ev ? ev : &timer);
    }
    /* A party led by leader with members 1..n (entity ids 1..n). */
    void update(int leader, int n) {
        std::vector<int> ints = {42, leader, PARTY_LOOT_FREE, n};
        std::vector<std::string> names;
        for (int i = 1; i <= n; i++) {
            ints.push_back(i);
            names.push_back("m" + std::to_string(i));
        }
        const WireMsg m = wire(MSG_PARTY_UPDATE, ints, names);
        party_ui_handle_update(&ui, m.get());
    }
    void roll(int id, int timeout) {
        const WireMsg m = wire(MSG_LOOT_ROLL_REQUEST, {id, 3, 2, timeout}, {"red_potion"});
        party_ui_handle_loot_request(&ui, m.get());
    }
    void result(int id) {
        const WireMsg m = wire(MSG_LOOT_ROLL_RESULT, {id, 1, 1, 77});
        party_ui_handle_loot_result(&ui, m.get());
    }
    PartyUI ui;
};

TEST_F(PartyWindow, UnansweredInvitationIsDeclinedOnTheNextPass) {
    const WireMsg m = wire(MSG_PARTY_INVITE, {9}, {"bob"});
    party_ui_handle_invite(&ui, m.get());
    ASSERT_GE(ui.invite_win_id, 0);
    party_ui_tick(&ui, 160.0);
    pass();
    EXPECT_TRUE(g_sent.empty()) << "60 s are not over yet";
    party_ui_tick(&ui, 160.01);
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_PARTY_INVITE_RESPONSE);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, 0, 9}));
    EXPECT_LT(ui.invite_win_id, 0);
    /* an accepted one */
    const WireMsg again = wire(MSG_PARTY_INVITE, {9}, {"bob"});
    party_ui_handle_invite(&ui, again.get());
    ui.invite_visible = PARTY_INVITE_ACCEPTED;
    pass();
    EXPECT_EQ(fields(g_sent.back()), (std::vector<int>{1, 9}));
    /* without a connection it waits */
    const WireMsg third = wire(MSG_PARTY_INVITE, {9}, {"bob"});
    party_ui_handle_invite(&ui, third.get());
    ui.invite_visible = PARTY_INVITE_ACCEPTED;
    party_ui_process_event(&ui, nullptr, nullptr);
    EXPECT_EQ(ui.invite_visible, PARTY_INVITE_ACCEPTED);
}

TEST_F(PartyWindow, RollsTimeOutIntoAPassOnlyWithATimeOut) {
    roll(5, 30);
    ASSERT_EQ(ui.loot_visible, PARTY_LOOT_SHOWN);
    ASSERT_GE(ui.loot_win_id, 0);
    party_ui_tick(&ui, 129.9);
    EXPECT_EQ(ui.loot_visible, PARTY_LOOT_SHOWN);
    party_ui_tick(&ui, 130.0);
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_LOOT_ROLL);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, 5, 3}));
    roll(6, 0);
    party_ui_tick(&ui, 1e9);
    EXPECT_EQ(ui.loot_visible, PARTY_LOOT_SHOWN) << "no time-out: it waits";
    ui.loot_visible = PARTY_LOOT_NEED;
    pass();
    EXPECT_EQ(fields(g_sent.back()), (std::vector<int>{6, 1}));
}

/* The labels of window win, in the order they were added. */
std::vector<std::string> labels_of(N_GUI_CTX *gui, int win) {
    std::vector<std::string> out;
    const N_GUI_WINDOW *w = n_gui_get_window(gui, win);
    if (!w) return out;
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
        if (wd->type == N_GUI_TYPE_LABEL) out.push_back(n_gui_label_get_text(gui, wd->id));
    }
    return out;
}

/* The roll names the item as the bag does, whatever its type; only an id
 * nothing defines is shown as it came. */
TEST_F(PartyWindow, TheRollNamesTheItemByItsDisplayName) {
    const struct {
        int type;
        const char *id, *prompt;
    } cases[] = {
        {ITEM_CLOTHES, "leather_cap", "Roll for Leather Cap \xc3\x97" "1"},
        {ITEM_POTION, "red_potion", "Roll for Red Potion \xc3\x97" "1"},
        {ITEM_WEAPON, "short_bow", "Roll for Short Bow \xc3\x97" "1"},
        {ITEM_ARROW, "wood_arrow", "Roll for Wooden Arrow \xc3\x97" "1"},
        {ITEM_WEAPON, "relic_of_nowhere", "Roll for relic_of_nowhere \xc3\x97" "1"},
    };
    int id = 1;
    for (const auto &c : cases) {
        const WireMsg m = wire(MSG_LOOT_ROLL_REQUEST, {id, c.type, 1, 0}, {c.id});
        party_ui_handle_loot_request(&ui, m.get());
        ASSERT_GE(ui.loot_win_id, 0) << c.id;
        const std::vector<std::string> texts = labels_of(gui, ui.loot_win_id);
        ASSERT_FALSE(texts.empty()) << c.id;
        EXPECT_EQ(texts[0], c.prompt);
        result(id++);
    }
}

/* The invitation and the loot roll come mid-fight: at every size the
 * window may take they lie on the screen beside the figure's place (the
 * player, a target beside it and the notices rising over them), never on
 * it, as the layout keeps the HUD off it. */
TEST_F(PartyWindow, ThePopUpsLieBesideTheFightAtEverySize) {
    const struct {
        int w, h;
    } sizes[] = {{800, 480}, {1000, 600}, {1280, 720}, {1440, 900}, {1920, 1080}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        n_gui_set_display_size(gui, (float)sz.w, (float)sz.h);
        party_ui_resize(&ui, sz.w, sz.h);
        const WireMsg inv = wire(MSG_PARTY_INVITE, {9}, {"bob"});
        party_ui_handle_invite(&ui, inv.get());
        roll(sz.w, 0);
        HudLayout l;
        screen_layout_hud_of(gui, sz.w, sz.h, &l);
        for (int id : {ui.invite_win_id, ui.loot_win_id}) {
            const N_GUI_WINDOW *w = n_gui_get_window(gui, id);
            ASSERT_NE(w, nullptr);
            const ScreenRect r{w->x, w->y, w->w, w->h};
            EXPECT_FALSE(screen_rect_overlap(&r, &l.figure))
                << w->title << " at " << r.x << "," << r.y << " over the figure's place " << l.figure.x << ","
                << l.figure.y << " " << l.figure.w << "x" << l.figure.h;
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= sz.w && r.y + r.h <= sz.h)
                << w->title << " off the screen at " << r.x << "," << r.y;
        }
        result(sz.w);
        ui.invite_visible = PARTY_INVITE_DECLINED;
        pass();
    }
}

/* The loot roll waits while the fight goes on: at every size it lies as
 * far below the player as the screen allows (its foot at the screen's),
 * off the figure's place and on the screen; beside the player it had lain
 * on the foes a few steps off, and where the screen has the height, it
 * leaves a tile and a half under the feet clear too. */
TEST_F(PartyWindow, TheLootRollLiesAwayFromTheFight) {
    const struct {
        int w, h;
    } sizes[] = {{800, 480}, {1000, 600}, {1280, 720}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        n_gui_set_display_size(gui, (float)sz.w, (float)sz.h);
        party_ui_resize(&ui, sz.w, sz.h);
        roll(sz.w, 0);
        HudLayout l;
        screen_layout_hud_of(gui, sz.w, sz.h, &l);
        const ScreenRect fight{l.figure.x, l.figure.y, l.figure.w, l.figure.h + 48};
        const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.loot_win_id);
        ASSERT_NE(w, nullptr);
        const ScreenRect r{w->x, w->y, w->w, w->h};
        EXPECT_FALSE(screen_rect_overlap(&r, &l.figure)) << "at " << r.x << "," << r.y;
        EXPECT_GE(r.y + r.h, (float)sz.h - 8) << "at the foot of the screen";
        if (sz.h >= 600) {
            EXPECT_FALSE(screen_rect_overlap(&r, &fight)) << "at " << r.x << "," << r.y;
        }
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= sz.w && r.y + r.h <= sz.h) << "off the screen";
        result(sz.w);
    }
}

/* The party list opens clear of the HUD: at 1280 x 720 it covers none of
 * the HUD's places (the hotbar, ribbon and target frame along the top, the
 * right column, the quest tracker down the left, the chat, the reward and
 * the minimap at the bottom) nor the figure's place, for a party of two
 * led by the player with a friend to pick. The smaller screens have no
 * room that size clear of them all: there it covers neither the figure,
 * nor a piece of the fight, nor the quests the tracker lists, and it
 * clears the minimap wherever a spot does all that and clears the minimap
 * too (it had lain on the minimap's corner at 1000 x 600). It had opened
 * over the tracker at every size. */
TEST_F(PartyWindow, TheListOpensClearOfTheHudAtEverySize) {
    const char names[1][PARTY_FRIEND_NAME] = {"cid"};
    party_ui_set_online_friends(&ui, names, 1);
    const struct {
        int w, h;
        bool room; /* a spot clear of every place exists */
    } sizes[] = {{800, 480, false}, {1000, 600, false}, {1280, 720, true}, {1440, 900, true}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        n_gui_set_display_size(gui, (float)sz.w, (float)sz.h);
        HudLayout l;
        screen_layout_hud_of(gui, sz.w, sz.h, &l);
        /* the tracker listing one quest, where the layout puts it */
        const int tracker = n_gui_add_window(gui, "Quest Tracker", l.tracker.x, l.tracker.y, l.tracker.w, 80);
        party_ui_destroy(&ui);
        party_ui_resize(&ui, sz.w, sz.h);
        update(1, 2);
        const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.list_win_id);
        ASSERT_NE(w, nullptr);
        const ScreenRect r{w->x, w->y, w->w, w->h};
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= sz.w && r.y + r.h <= sz.h)
            << "off the screen at " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        const struct {
            const char *name;
            ScreenRect at;
            bool always; /* never covered, room or not */
        } places[] = {{"hotbar", l.hotbar, true},
                      {"ribbon", l.ribbon, true},
                      {"target", l.target, true},
                      {"player", l.player, true},
                      {"status", l.status, true},
                      {"wheel", l.wheel, true},
                      {"pvp", l.pvp, true},
                      {"auto-attack", l.auto_attack, true},
                      {"figure", l.figure, true},
                      {"listed quests", ScreenRect{l.tracker.x, l.tracker.y, l.tracker.w, 80}, true},
                      {"tracker", l.tracker, false},
                      {"compass", l.compass, false},
                      {"reward", l.reward, false},
                      {"minimap", l.minimap, false},
                      {"chat", l.chat_log, false}};
        for (const auto &p : places) {
            if (p.always || sz.room) {
                EXPECT_FALSE(screen_rect_overlap(&r, &p.at))
                    << "at " << r.x << "," << r.y << " " << r.w << "x" << r.h << " over the " << p.name << " at "
                    << p.at.x << "," << p.at.y << " " << p.at.w << "x" << p.at.h;
            }
        }
        /* is there a spot clear of what it must never cover and of the minimap? */
        bool minimap_room = false;
        for (float y = 0; !minimap_room && y + r.h <= (float)sz.h; y += 4)
            for (float x = 0; !minimap_room && x + r.w <= (float)sz.w; x += 4) {
                const ScreenRect c{x, y, r.w, r.h};
                bool clear = !screen_rect_overlap(&c, &l.minimap);
                for (const auto &p : places) clear = clear && !(p.always && screen_rect_overlap(&c, &p.at));
                minimap_room = clear;
            }
        if (minimap_room) {
            EXPECT_FALSE(screen_rect_overlap(&r, &l.minimap))
                << "at " << r.x << "," << r.y << " " << r.w << "x" << r.h << " over the minimap at " << l.minimap.x
                << "," << l.minimap.y << " " << l.minimap.w << "x" << l.minimap.h;
        }
        n_gui_destroy_window(gui, tracker);
    }
}

/* A member's name sits inside its row at every font size the settings
 * allow (a 16 px row put a large font's names on the frame line), and the
 * bars and the next row stay clear of it. */
TEST_F(PartyWindow, MemberNamesFitInsideTheirRows) {
    for (int size : {14, 18, 22}) {
        ALLEGRO_FONT *f = gui_test::font(size);
        ASSERT_NE(f, nullptr);
        party_ui_destroy(&ui);
        party_ui_init(&ui, gui, f, 1920, 1080);
        party_ui_set_local_entity_id(&ui, 1);
        update(1, 2);
        ASSERT_GE(ui.list_win_id, 0);
        const float line = (float)al_get_font_line_height(f);
        float x0, y0, w0, h0, x1, y1, w1, h1;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.member_btn[0], &x0, &y0, &w0, &h0));
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.member_btn[1], &x1, &y1, &w1, &h1));
        EXPECT_GE(h0, line + 4) << size;
        EXPECT_FLOAT_EQ(h0, party_ui_row_height(&ui)) << size;
        /* the two bars (8 px, 10 apart) under the row, before the next one */
        EXPECT_LE(y0 + h0 + 2 + 10 + 8, y1) << size;
        EXPECT_FLOAT_EQ(y1 - y0, party_ui_row_pitch(&ui)) << size;
        EXPECT_FLOAT_EQ(n_gui_get_window(gui, ui.list_win_id)->h, party_ui_window_height(&ui)) << size;
    }
}

TEST_F(PartyWindow, RollQueueKeepsEightAndForgetsSettledOnes) {
    roll(1, 0);
    LogCapture log;
    for (int id = 2; id <= 11; id++) roll(id, 0);
    EXPECT_EQ(ui.loot_queue_count, PARTY_LOOT_QUEUE);
    EXPECT_TRUE(log.has("party_ui: loot queue full, dropping roll 10"));
    EXPECT_TRUE(log.has("party_ui: loot queue full, dropping roll 11"));
    /* a queued roll settled by the others: gone, the shown one stays */
    result(4);
    EXPECT_EQ(ui.loot_active.roll_id, 1);
    EXPECT_EQ(ui.loot_visible, PARTY_LOOT_SHOWN);
    EXPECT_EQ(ui.loot_queue_count, PARTY_LOOT_QUEUE - 1);
    /* the shown one settled: the oldest waiting comes next, never roll 4 */
    std::vector<int> shown;
    for (int k = 0; k < 8; k++) {
        shown.push_back(ui.loot_active.roll_id);
        result(ui.loot_active.roll_id);
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 9}));
    EXPECT_EQ(ui.loot_visible, PARTY_LOOT_NONE);
    EXPECT_LT(ui.loot_win_id, 0);
    EXPECT_TRUE(log.has("party_ui: loot roll 9 won by eid 1 (vote 1, score 77)"));
}

TEST_F(PartyWindow, InvitationsByNameAreTrimmedChatLines) {
    const int s = g_client_send_seq;
    EXPECT_EQ(party_ui_send_invite_name(&ui, q.netw(), "  \tbob \r\n"), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_CHAT_SEND);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, CHAT_LOCAL}));
    EXPECT_EQ(g_sent[0].strs, (std::vector<std::string>{"/invite bob", ""}));
    EXPECT_EQ(party_ui_send_invite_name(&ui, q.netw(), " \t \r\n"), 0);
    EXPECT_EQ(party_ui_send_invite_name(&ui, q.netw(), std::string(40, 'x').c_str()), 1);
    EXPECT_EQ(g_sent.back().strs.at(0), "/invite " + std::string(32, 'x'));
    /* by entity: only an active player with a name */
    EXPECT_EQ(party_ui_send_invite(&ui, q.netw(), 999), 0);
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(PartyWindow, MembersLeaderBoxHeightAndRightClick) {
    LogCapture log;
    update(2, 9);
    EXPECT_EQ(ui.member_count, PARTY_MAX_MEMBERS);
    EXPECT_STREQ(ui.members[5].member_name, "m6");
    ASSERT_GE(ui.list_win_id, 0);
    EXPECT_LT(ui.loot_combo_id, 0) << "not the leader";
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, ui.list_win_id)->h, 28 + (4 + 54 * 6) + 2 * 28 + 10);
    EXPECT_FLOAT_EQ(party_ui_window_height(&ui), 28 + (4 + 54 * 6) + 2 * 28 + 10);
    EXPECT_EQ(std::string(n_gui_button_get_label(gui, ui.member_btn[1])), "\xe2\x98\x85 m2");
    EXPECT_EQ(std::string(n_gui_button_get_label(gui, ui.member_btn[0])), "  m1");
    update(1, 3);
    ASSERT_GE(ui.loot_combo_id, 0) << "the local player leads";
    const char friends[2][PARTY_FRIEND_NAME] = {"ann", "cid"};
    party_ui_set_online_friends(&ui, friends, 2);
    pass();
    ASSERT_GE(ui.friend_combo_id, 0);
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, ui.list_win_id)->h, 28 + (4 + 54 * 3) + 4 * 28 + 10);
    draw();

    /* a pick fills the name field; Invite sends it and empties the field */
    ui.pending_friend_pick = 2;
    pass();
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.invite_input_id), "cid");
    ui.pending_send_invite = 1;
    pass();
    EXPECT_EQ(g_sent.back().strs.at(0), "/invite cid");
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.invite_input_id), "");
    /* a loot mode only when it changes */
    g_sent.clear();
    ui.pending_loot_mode = PARTY_LOOT_FREE;
    pass();
    EXPECT_TRUE(g_sent.empty());
    ui.pending_loot_mode = PARTY_LOOT_NEED_GREED;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_PARTY_LOOT_MODE);
    EXPECT_EQ(fields(g_sent[0]), std::vector<int>{2});

    /* a right-click on the second row, handed out once */
    float x, y, w, h;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.member_btn[1], &x, &y, &w, &h));
    const ALLEGRO_EVENT rc = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 5, y + 30, 2);
    pass(&rc);
    int eid = -1, mx = 0, my = 0;
    ASSERT_EQ(party_ui_take_member_rightclick(&ui, &eid, &mx, &my), 1);
    EXPECT_EQ(eid, 2);
    EXPECT_EQ(mx, (int)(x + 5));
    EXPECT_EQ(party_ui_take_member_rightclick(&ui, &eid, &mx, &my), 0);
    EXPECT_TRUE(party_ui_is_member(&ui, 3));
    EXPECT_FALSE(party_ui_is_member(&ui, 4));
    EXPECT_EQ(party_ui_target_assist(&ui), -1);

    /* the party's requests */
    g_sent.clear();
    EXPECT_EQ(party_ui_send_kick(&ui, q.netw(), 3), 1);
    EXPECT_EQ(party_ui_send_promote(&ui, q.netw(), 2), 1);
    EXPECT_EQ(party_ui_send_loot_mode(&ui, q.netw(), 3), 0);
    EXPECT_EQ(party_ui_send_leave(&ui, q.netw()), 1);
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[0].type, MSG_PARTY_KICK);
    EXPECT_EQ(fields(g_sent[0]), std::vector<int>{3});
    EXPECT_EQ(g_sent[1].type, MSG_PARTY_LEADER_TRANSFER);
    EXPECT_EQ(g_sent[2].type, MSG_PARTY_LEAVE);
    EXPECT_TRUE(fields(g_sent[2]).empty());
    const WireMsg bye = wire(MSG_PARTY_DISBAND, {1});
    party_ui_handle_disband(&ui, bye.get());
    EXPECT_TRUE(log.has("party_ui: disbanded (reason 1)"));
    EXPECT_LT(ui.list_win_id, 0);
    EXPECT_EQ(party_ui_send_leave(&ui, q.netw()), 0) << "no party";
    EXPECT_EQ(party_ui_send_kick(&ui, q.netw(), 3), 0);
}

} // namespace

/* What each change of the party means to the player is left for the chat:
 * the party joined with its loot rule (as a member or as the leader whose
 * invitation was taken), another member joined, the rule changed, the
 * party left or ended, and the session's end at a server restart; an
 * update that changes nothing says nothing. The local player is entity 1. */
TEST_F(PartyWindow, EachChangeIsToldForTheChat) {
    struct Step {
        const char *what;
        int kind; /* 0 update, 1 disband, 2 the session ended */
        int leader, loot;
        std::vector<int> members; /* entity ids; the name of n is "m<n>" */
        const char *told;
    };
    const Step steps[] = {
        {"joined as a member", 0, 5, PARTY_LOOT_NEED_GREED, {5, 1}, "You joined m5's party (Loot: Need/Greed)."},
        {"the same again", 0, 5, PARTY_LOOT_NEED_GREED, {5, 1}, ""},
        {"another member", 0, 5, PARTY_LOOT_NEED_GREED, {5, 1, 7}, "m7 joined the party."},
        {"the rule changed", 0, 5, PARTY_LOOT_ROUND_ROBIN, {5, 1, 7}, "The leader set Loot: Round-Robin."},
        {"left", 1, 0, 0, {0}, "You are no longer in a party."},
        {"a disband outside a party", 1, 0, 0, {0}, ""},
        {"the leader's invitation taken", 0, 1, PARTY_LOOT_FREE, {1, 3}, "m3 joined your party (Loot: Free-for-all)."},
        {"kicked", 1, 0, 0, {1}, "You were removed from the party."},
        {"in a party again", 0, 1, PARTY_LOOT_FREE, {1, 3}, "m3 joined your party (Loot: Free-for-all)."},
        {"the server restarted", 2, 0, 0, {}, "Your party ended: the server restarted."},
        {"and nothing left to end", 2, 0, 0, {}, ""},
    };
    for (const Step &st : steps) {
        ui.told[0] = '\0';
        if (st.kind == 0) {
            std::vector<int> ints = {42, st.leader, st.loot, (int)st.members.size()};
            std::vector<std::string> names;
            for (int eid : st.members) {
                ints.push_back(eid);
                names.push_back("m" + std::to_string(eid));
            }
            const WireMsg m = wire(MSG_PARTY_UPDATE, ints, names);
            party_ui_handle_update(&ui, m.get());
        } else if (st.kind == 1) {
            const WireMsg m = wire(MSG_PARTY_DISBAND, st.members);
            party_ui_handle_disband(&ui, m.get());
        } else {
            EXPECT_EQ(party_ui_session_ended(&ui), st.told[0] ? 1 : 0) << st.what;
        }
        EXPECT_STREQ(ui.told, st.told) << st.what;
    }
    EXPECT_EQ(ui.in_party, 0);
    EXPECT_EQ(ui.member_count, 0);
}
