/* The social windows within the in-world event handling, on a headless
 * context: each context-menu action reaching its window, the menu opened
 * by a right-click on a friend's row and closed by Escape before anything
 * else, Escape leaving the friends window's field and then closing the
 * window before the target is dropped or the game menu asked for, the keys that do nothing while the chat holds the keyboard, T and
 * the party keys with their notices, the friends and chat panel toggles,
 * and the block and password results as chat lines. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "combat/combat_repeat.h"
#include "entity_payloads.h"
#include "input/input.h"
#include "input/shortcuts.h"
#include "msg_types.h"
#include "combat/target.h"
#include "entity/entity_hit.h"
#include "ui/hotbar_ui.h"
#include "world/social_windows.h"
#include "world_windows.h"
#include "world_input_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::last_notice;
using window_test::sent_of;

class SocialInput : public window_test::SocialInputTest {
  protected:
    void SetUp() override {
        SocialInputTest::SetUp();
        open_social_windows();
        ASSERT_NO_FATAL_FAILURE(bob_beside());
    }
    ContextMenuResult chosen(int action, int kind, int eid, const char *name) {
        ContextMenuResult r{};
        r.action = action;
        r.target.kind = kind;
        r.target.eid = eid;
        std::snprintf(r.target.name, sizeof(r.target.name), "%s", name);
        return r;
    }
};

TEST_F(SocialInput, EachMenuActionReachesItsWindow) {
    /* invitations: by name without an entity, else by the entity's name */
    ContextMenuResult r = chosen(CM_ACTION_INVITE_PARTY, CM_KIND_FRIEND, -1, "ann");
    world_context_menu_action(&wi, &r);
    r = chosen(CM_ACTION_INVITE_PARTY, CM_KIND_PLAYER, 5, "ignored");
    world_context_menu_action(&wi, &r);
    const std::vector<BotMsg> invites = sent_of(MSG_CHAT_SEND);
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(invites[0].strs.at(0), "/invite ann");
    EXPECT_EQ(invites[1].strs.at(0), "/invite bob");
    /* friends: marked for the next submit */
    r = chosen(CM_ACTION_ADD_FRIEND, CM_KIND_PLAYER, 5, "bob");
    world_context_menu_action(&wi, &r);
    EXPECT_STREQ(friends.pending_add_name, "bob");
    r = chosen(CM_ACTION_REMOVE_FRIEND, CM_KIND_FRIEND, -1, "ann");
    world_context_menu_action(&wi, &r);
    EXPECT_STREQ(friends.pending_remove_name, "ann");
    pass();
    EXPECT_EQ(sent_of(MSG_FRIEND_ADD).at(0).strs, std::vector<std::string>{"bob"});
    EXPECT_EQ(sent_of(MSG_FRIEND_REMOVE).at(0).strs, std::vector<std::string>{"ann"});
    /* trade, whisper */
    r = chosen(CM_ACTION_TRADE, CM_KIND_PLAYER, 5, "bob");
    world_context_menu_action(&wi, &r);
    EXPECT_EQ(fields(sent_of(MSG_TRADE_REQUEST).at(0)), std::vector<int>{5});
    r = chosen(CM_ACTION_TRADE, CM_KIND_PLAYER, 1, "me");
    world_context_menu_action(&wi, &r);
    EXPECT_EQ(last_notice(), "Trade: invalid target");
    r = chosen(CM_ACTION_WHISPER, CM_KIND_PARTY_MEMBER, 5, "bob");
    world_context_menu_action(&wi, &r);
    EXPECT_TRUE(chat_ui_is_active(&chat));
    EXPECT_STREQ(n_gui_textarea_get_text(gui, chat.input_textarea_id), "/tell bob ");
    /* promote and kick, in a party */
    const WireMsg up = wire(MSG_PARTY_UPDATE, {3, 1, 0, 2, 1, 5}, {"me", "bob"});
    party_ui_handle_update(&party, up.get());
    r = chosen(CM_ACTION_PROMOTE, CM_KIND_PARTY_MEMBER, 5, "bob");
    world_context_menu_action(&wi, &r);
    r = chosen(CM_ACTION_KICK, CM_KIND_PARTY_MEMBER, 5, "bob");
    world_context_menu_action(&wi, &r);
    EXPECT_EQ(fields(sent_of(MSG_PARTY_LEADER_TRANSFER).at(0)), std::vector<int>{5});
    EXPECT_EQ(fields(sent_of(MSG_PARTY_KICK).at(0)), std::vector<int>{5});
    /* the target of a party member's menu knows it is one */
    ContextMenuTarget t{};
    social_windows_entity_target(&sw, 5, &t);
    EXPECT_EQ(t.kind, CM_KIND_PARTY_MEMBER);
    EXPECT_EQ(t.is_leader, 1);
    EXPECT_STREQ(t.name, "bob");
}

TEST_F(SocialInput, FriendsRowOpensTheMenuAndEscapeClosesItFirst) {
    const WireMsg list(MSG_FRIEND_LIST_SYNC, [](NETW_MSG *m) {
        add_int_to_msg(m, 1);
        add_strdup_to_msg(m, "ann");
        add_int_to_msg(m, 1);
        add_strdup_to_msg(m, "world_valdor");
    });
    friends_ui_handle_list_sync(&friends, list.get());
    key(ALLEGRO_KEY_O);
    ASSERT_TRUE(friends.visible);
    draw();
    float x, y, w, h;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, friends.row_label_id[0], &x, &y, &w, &h));
    ALLEGRO_EVENT rc = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 30, y + 5, 2);
    EXPECT_EQ(world_input_handle_event(&wi, &rc), 1);
    ASSERT_TRUE(context_menu_is_open(&menu));
    EXPECT_EQ(menu.target.kind, CM_KIND_FRIEND);
    EXPECT_EQ(menu.target.eid, -1);
    EXPECT_EQ(menu.target.is_friend, 1);
    EXPECT_STREQ(menu.target.name, "ann");
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(context_menu_is_open(&menu));
    EXPECT_FALSE(wi.exit_confirm_requested) << "closing the menu is all Escape did";
    EXPECT_TRUE(friends.visible);
}

TEST_F(SocialInput, EscapeLeavesTheFieldThenClosesTheFriendsWindowBeforeTheTarget) {
    target_set(5);
    key(ALLEGRO_KEY_O);
    ASSERT_TRUE(friends.visible);
    /* typing a name into the window's field */
    ASSERT_GE(friends.input_textarea_id, 0);
    n_gui_set_focus(gui, friends.input_textarea_id);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_NE(n_gui_get_focus(gui), friends.input_textarea_id) << "the first Escape leaves the field";
    EXPECT_TRUE(friends.visible);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(friends.visible) << "the second closes the window in front";
    EXPECT_FALSE(n_gui_window_is_open(gui, friends.win_id));
    EXPECT_EQ(target_get(), 5);
    EXPECT_FALSE(wi.exit_confirm_requested);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(target_get(), -1) << "then the target";
    EXPECT_FALSE(wi.exit_confirm_requested);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_TRUE(wi.exit_confirm_requested) << "and the game menu last";
}

/* The party window closes with Escape as the other game windows do, the
 * one in front first and before the target is dropped; G with no player
 * picked brings it back while in a party, and a change of the party
 * leaves a closed window closed (the chat tells the change). */
TEST_F(SocialInput, EscapeClosesThePartyWindowAndGBringsItBack) {
    const WireMsg formed = wire(MSG_PARTY_UPDATE, {42, 1, PARTY_LOOT_FREE, 2, 1, 5}, {"me", "bob"});
    party_ui_handle_update(&party, formed.get());
    ASSERT_TRUE(n_gui_window_is_open(gui, party.list_win_id));
    key(ALLEGRO_KEY_O);
    ASSERT_TRUE(friends.visible);
    target_set(5);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(friends.visible) << "the window in front goes first";
    EXPECT_TRUE(n_gui_window_is_open(gui, party.list_win_id));
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(n_gui_window_is_open(gui, party.list_win_id)) << "then the party window";
    EXPECT_EQ(target_get(), 5);
    EXPECT_FALSE(wi.exit_confirm_requested);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(target_get(), -1) << "then the target";
    const std::string told_before = last_notice();
    key(ALLEGRO_KEY_G);
    EXPECT_TRUE(n_gui_window_is_open(gui, party.list_win_id)) << "G with nobody picked shows the party";
    EXPECT_EQ(last_notice(), told_before) << "and asks for no player";
    key(ALLEGRO_KEY_ESCAPE);
    ASSERT_FALSE(n_gui_window_is_open(gui, party.list_win_id));
    const WireMsg joined = wire(MSG_PARTY_UPDATE, {42, 1, PARTY_LOOT_FREE, 3, 1, 5, 7}, {"me", "bob", "cid"});
    party_ui_handle_update(&party, joined.get());
    pass();
    EXPECT_FALSE(n_gui_window_is_open(gui, party.list_win_id)) << "a change reopened the window the player closed";
}

TEST_F(SocialInput, KeysWhileTypingAndTheSocialKeys) {
    /* T and G need a player targeted */
    key(ALLEGRO_KEY_T);
    EXPECT_EQ(last_notice(), "Trade: select a player first");
    key(ALLEGRO_KEY_G);
    EXPECT_EQ(last_notice(), "Party: select a player first");
    target_set(5);
    key(ALLEGRO_KEY_T);
    EXPECT_EQ(fields(sent_of(MSG_TRADE_REQUEST).at(0)), std::vector<int>{5});
    key(ALLEGRO_KEY_G);
    EXPECT_EQ(sent_of(MSG_CHAT_SEND).at(0).strs.at(0), "/invite bob");
    event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LSHIFT);
    key(ALLEGRO_KEY_G);
    EXPECT_EQ(last_notice(), "Party: not in a party");
    key(ALLEGRO_KEY_ENTER); /* Shift+Enter: the chat panel */
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LSHIFT);
    EXPECT_FALSE(chat.visible);
    key(ALLEGRO_KEY_ENTER);
    event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LSHIFT);
    key(ALLEGRO_KEY_ENTER);
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LSHIFT);
    EXPECT_TRUE(chat.visible);

    /* typing: the world's keys do nothing, Escape ends the typing only */
    g_sent.clear();
    event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r');
    ASSERT_TRUE(chat_ui_is_active(&chat));
    key(ALLEGRO_KEY_I);
    key(ALLEGRO_KEY_T);
    key(ALLEGRO_KEY_O);
    EXPECT_FALSE(inv.visible);
    EXPECT_FALSE(friends.visible);
    EXPECT_TRUE(g_sent.empty());
    target_clear();
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(chat_ui_is_active(&chat));
    EXPECT_FALSE(wi.exit_confirm_requested);
}

/* Entity ids start at 1: the first player in is entity 1, and another
 * player's T and G reach it like anyone else (0 alone means no target). */
TEST_F(SocialInput, TheFirstPlayerInCanBeTradedWithAndInvited) {
    social_windows_set_local_id(&sw, 2);
    input.entity_id = 2;
    entity_manager_register_local(2, 0, 12, 10);
    WireMsg first(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 1, 11, 11, 0); });
    entity_manager_handle_spawn(first.get(), 1.0);
    RemoteEntity *ann = entity_manager_get(1);
    ASSERT_NE(ann, nullptr);
    std::snprintf(ann->display_name, sizeof(ann->display_name), "ann");
    target_set(1);
    key(ALLEGRO_KEY_T);
    key(ALLEGRO_KEY_G);
    ASSERT_EQ(sent_of(MSG_TRADE_REQUEST).size(), 1u) << last_notice();
    EXPECT_EQ(fields(sent_of(MSG_TRADE_REQUEST).at(0)), std::vector<int>{1});
    ASSERT_EQ(sent_of(MSG_CHAT_SEND).size(), 1u) << last_notice();
    EXPECT_EQ(sent_of(MSG_CHAT_SEND).at(0).strs.at(0), "/invite ann");
    /* no target at all is refused with words */
    target_clear();
    key(ALLEGRO_KEY_T);
    EXPECT_EQ(last_notice(), "Trade: select a player first");
}

/* Where each key goes with windows open and fields focused: Tab and
 * Shift+Tab pick targets and never walk the toolkit's focus ring while the
 * world has the keyboard, a focused text field takes every key as text,
 * and Escape leaves the field before anything else hears of it. */
TEST_F(SocialInput, KeysStayWhereTheyBelong) {
    const WireMsg wolf(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 3000, 12, 10, 1); });
    const WireMsg elder(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 3001, 10, 12, 2); });
    entity_manager_handle_spawn(wolf.get(), 1.0);
    entity_manager_handle_spawn(elder.get(), 1.0);
    HotbarUI hb;
    hotbar_ui_init(&hb, gui, font, 1920, 1080);
    hotbar_ui_set_slot(&hb, 0, HOTBAR_SPELL, "fireball");
    wi.hotbar = &hb;
    pass(); /* the slot's own update goes out before the keys */

    /* a key as a keyboard gives it: down, character, up */
    auto press = [&](int keycode, int unichar = 0) {
        event(ALLEGRO_EVENT_KEY_DOWN, keycode);
        event(ALLEGRO_EVENT_KEY_CHAR, keycode, unichar);
        event(ALLEGRO_EVENT_KEY_UP, keycode);
    };
    auto shifted = [&](int keycode) {
        event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LSHIFT);
        press(keycode);
        event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LSHIFT);
    };
    auto open_friends = [&] {
        if (!friends.visible) friends_ui_toggle(&friends);
    };
    auto into_name_field = [&] {
        open_friends();
        n_gui_set_focus(gui, friends.input_textarea_id);
    };
    auto open_party = [&] {
        const WireMsg up = wire(MSG_PARTY_UPDATE, {3, 1, 0, 2, 1, 5}, {"me", "bob"});
        party_ui_handle_update(&party, up.get());
        party_ui_show_list(&party);
        pass();
    };
    const auto tab = [&] { press(ALLEGRO_KEY_TAB); };
    const auto shift_tab = [&] { shifted(ALLEGRO_KEY_TAB); };
    const auto type_iof = [&] {
        press(ALLEGRO_KEY_I, 'i');
        press(ALLEGRO_KEY_O, 'o');
        press(ALLEGRO_KEY_F, 'f');
    };
    const auto escape = [&] { press(ALLEGRO_KEY_ESCAPE); };
    const auto tab_then_escape = [&] {
        hb.selected_slot = 0;
        tab();
        escape();
    };

    constexpr int kTextField = -2; /* the focus stays on a text field */
    constexpr int kInWindow = -3;  /* on the field's window: Tab moved on to its next control */
    constexpr int kAnyFocus = -4;  /* not checked */
    const struct Case {
        const char *what;
        std::function<void()> setup, keys;
        int target;   /* selected afterwards, -1 none */
        int focus;    /* -1: nothing focused; kTextField */
        bool menu;    /* Escape asked for the game menu */
    } cases[] = {
        {"Tab, nothing open", [] {}, tab, 3000, -1, false},
        {"Shift+Tab, nothing open: bob, the nearest friendly figure", [] {}, shift_tab, 5, -1, false},
        {"Tab, friends window open", open_friends, tab, 3000, -1, false},
        {"Tab, party window open", open_party, tab, 3000, -1, false},
        {"Shift+Tab, party window open", open_party, shift_tab, 5, -1, false},
        {"Tab, typing a friend's name", into_name_field, tab, -1, kInWindow, false},
        {"letters typed into a friend's name", into_name_field, type_iof, -1, kTextField, false},
        {"Escape in a friend's name", into_name_field, escape, -1, -1, false},
        {"Escape twice from a friend's name: the window goes", into_name_field, [&] { escape(), escape(); }, -1, -1,
         false},
        {"Escape three times from a friend's name: then the menu", into_name_field,
         [&] { escape(), escape(), escape(); }, -1, -1, true},
        {"Escape after Tab drops the selected spell", [] {}, tab_then_escape, 3000, -1, false},
        {"Escape drops the selected spell with the chat's channel box focused",
         [&] { n_gui_set_focus(gui, chat.channel_menu_id); }, tab_then_escape, 3000, kAnyFocus, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        target_clear();
        n_gui_set_focus(gui, -1);
        if (friends.visible) friends_ui_toggle(&friends);
        party_ui_hide_list(&party);
        hb.selected_slot = -1;
        wi.exit_confirm_requested = 0;
        c.setup();
        g_sent.clear();
        c.keys();
        EXPECT_EQ(target_get(), c.target);
        const N_GUI_WIDGET *focused = n_gui_get_widget(gui, n_gui_get_focus(gui));
        if (c.focus == kTextField) {
            ASSERT_TRUE(focused && focused->type == N_GUI_TYPE_TEXTAREA);
        } else if (c.focus == kInWindow) {
            EXPECT_NE(n_gui_get_focus(gui), -1);
        } else if (c.focus != kAnyFocus) {
            EXPECT_EQ(n_gui_get_focus(gui), -1) << "the toolkit's focus moved";
        }
        EXPECT_EQ(wi.exit_confirm_requested != 0, c.menu);
        EXPECT_EQ(hb.selected_slot, -1);
        /* nothing the keys do on their own reached the server or a window */
        for (const BotMsg &m : g_sent) ADD_FAILURE() << "sent message " << m.type;
        EXPECT_FALSE(inv.visible);
        EXPECT_FALSE(chat_ui_is_active(&chat));
    }
    /* the letters are in the field, and the window they would close is open */
    into_name_field();
    n_gui_textarea_set_text(gui, friends.input_textarea_id, "");
    type_iof();
    EXPECT_STREQ(n_gui_textarea_get_text(gui, friends.input_textarea_id), "iof");
    EXPECT_TRUE(friends.visible);
    hotbar_ui_destroy(&hb);
}

TEST_F(SocialInput, BlockAndPasswordResultsBecomeChatLines) {
    struct Row {
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char *line;
    } rows[] = {
        {MSG_BLOCK_ADD_RESULT, {1}, {"server.block.added"}, "server.block.added"},
        {MSG_BLOCK_ADD_RESULT, {1}, {"server.block.added", "troll"}, "server.block.added: troll"},
        {MSG_BLOCK_ADD_RESULT, {1}, {"server.block.removed", "troll"}, "server.block.removed: troll"},
        {MSG_BLOCK_ADD_RESULT, {0}, {}, "The block list was not changed."},
        {MSG_CHANGE_PASSWORD_ACK, {1, 0}, {}, "Password changed."},
        {MSG_CHANGE_PASSWORD_ACK, {0, CHANGE_PW_BAD_CURRENT}, {}, "Password not changed: the current one is wrong."},
        {MSG_CHANGE_PASSWORD_ACK, {0, CHANGE_PW_WEAK_NEW}, {}, "Password not changed: use 6 to 64 characters."},
        {MSG_CHANGE_PASSWORD_ACK, {0, 99}, {}, "Password not changed: try again later."},
    };
    /* the social windows alone: a row of another group finds nothing built */
    WorldWindows windows{};
    windows.social = &sw;
    for (const Row &r : rows) {
        const WireMsg m = wire(r.type, r.ints, r.strs);
        EXPECT_EQ(world_windows_route(r.type, m.get(), &windows), 1);
        const ChatLogEntry &e = chat.log[(chat.log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES];
        EXPECT_EQ(e.channel, CHAT_SYSTEM);
        EXPECT_STREQ(e.text, r.line);
    }
    const WireMsg other = wire(MSG_QUEST_OFFER, {1});
    EXPECT_EQ(world_windows_route(MSG_QUEST_OFFER, other.get(), &windows), 0);
}

/* A friendly figure drawn under the chat log's empty part is clicked as
 * anywhere else: the log lets the click through, and within the talk's
 * reach it asks the walk to talk (the server talks, or takes the last
 * steps first), beyond it the walk to its side. It had walked the player
 * to the figure's spot, without a word. */
TEST_F(SocialInput, AFigureUnderTheChatLogsEmptyPartIsTalkedTo) {
    chat_ui_add_system(&chat, "one line");
    draw();
    float x, y0, w, h;
    ASSERT_TRUE(chat_ui_log_rect(&chat, &x, &y0, &w, &h));
    const float px = x + w / 2, py = y0 + 6;
    ALLEGRO_BITMAP *body = al_create_bitmap(32, 48);
    ASSERT_NE(body, nullptr);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(body);
    al_clear_to_color(al_map_rgb(90, 60, 30));
    al_set_target_bitmap(saved);
    const struct {
        float npc_x;
        int type;
    } cases[] = {{12.9f, MSG_MOVE_TO_INTERACT}, {16.5f, MSG_MOVE_TO}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.npc_x);
        const WireMsg spawn(MSG_ENTITY_SPAWN, [&c](NETW_MSG *m) { fill_spawn(m, 3050, c.npc_x, 10, 2); });
        entity_manager_handle_spawn(spawn.get(), 1.0);
        /* the figure's body drawn round the point clicked */
        entity_hit_reset();
        EntityHitData d{3050, 2, px, py + 24, 1.0f, body, 16, 40, 0, 0};
        ASSERT_EQ(entity_hit_record(&d), 1);
        g_sent.clear();
        world_click_at(px, py);
        const std::vector<BotMsg> sent = sent_of(c.type);
        ASSERT_EQ(sent.size(), 1u) << "a click under the log's empty part";
        if (c.type == MSG_MOVE_TO_INTERACT) {
            EXPECT_EQ(fields(sent[0]), std::vector<int>{3050});
        }
        EXPECT_TRUE(sent_of(MSG_NPC_INTERACT).empty());
    }
    entity_hit_reset();
    al_destroy_bitmap(body);
}

} // namespace
