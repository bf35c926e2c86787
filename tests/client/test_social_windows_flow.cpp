/* The chat box, NPC dialog, party with a loot roll, trade, context menu and
 * friends window as two players use them: the client program in-process at
 * 1280 x 800 under Xvfb against the stand-in, a headless bot as the other
 * player. Where to click is read each frame on the client's own thread
 * (the draw tick's window hook) into a snapshot the driver waits on; what
 * the client sends and receives is read off its send and receive paths.
 * The driver keeps the bot answering the server's heartbeats while it
 * waits for the client. Pictures of each window go beside the world's. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"

namespace {

/* The sample chest beside the spawn (world tile). */
const int kChestX = 45, kChestY = 50;

using flow_test::click;
using flow_test::count_in;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::rect_of;
using flow_test::widget_in;

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    int me = -1;
    std::vector<std::string> chat_rows; /* the log as drawn, oldest first */
    bool chat_active = false;
    bool dialog_active = false;
    std::string dialog_text;
    int dialog_choices = 0;
    Rect party_accept, loot_need, trade_accept, trade_lock, trade_confirm, menu_add_friend, menu_invite;
    bool in_party = false;
    int loot_mode = -1, loot_visible = 0;
    bool trade_visible = false, lock_local = false, lock_remote = false;
    int remote_slots = 0;
    bool inv_visible = false;
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    InvSlot bag[INVENTORY_SLOTS];
    bool bot_seen = false, bot_click_ok = false;
    float bot_x = 0, bot_y = 0;
    bool menu_open = false;
    bool friends_visible = false;
    int friends_count = 0, friend_online = -1;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
int g_bot_eid = -1;

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.me = w->input.entity_id;
    const ChatUI &chat = w->chat;
    flow_test::snap_chat(chat, s);
    s.chat_active = chat.input_active;
    s.dialog_active = chat.dialog.active;
    s.dialog_text = chat.dialog.dialog_text;
    s.dialog_choices = chat.dialog.choice_count;
    const PartyUI &party = w->party;
    s.party_accept = widget_in(gui, party.invite_win_id, "Accept");
    s.loot_need = widget_in(gui, party.loot_win_id, "Need");
    s.in_party = party.in_party;
    s.loot_mode = party.loot_mode;
    s.loot_visible = party.loot_visible;
    flow_test::snap_trade(gui, w->trade, s);
    s.remote_slots = w->trade.offer_remote.slot_count;
    const InventoryUI &inv = w->inventory;
    s.inv_visible = inv.visible;
    flow_test::snap_bag(gui, inv, s);
    flow_test::snap_bot(w, g_bot_eid, s.me, s);
    s.menu_open = context_menu_is_open(&w->context_menu);
    if (s.menu_open) s.menu_add_friend = widget_in(gui, w->context_menu.win_id, "Add Friend");
    if (s.menu_open) s.menu_invite = widget_in(gui, w->context_menu.win_id, "Invite to Party");
    s.friends_visible = w->friends.visible && w->friends.win_id >= 0;
    s.friends_count = w->friends.friends_count;
    s.friend_online = s.friends_count > 0 ? w->friends.friends[0].online : -1;
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
std::vector<BotMsg> received(int type) { return g_wire.received(type); }
std::vector<BotMsg> sent(int type) { return g_wire.sent(type); }
int slot_cell(const Snapshot &s, const char *id) { return flow_test::slot_cell(s, id); }

bool has_row(const Snapshot &s, const std::string &row) {
    for (const std::string &r : s.chat_rows)
        if (r == row) return true;
    return false;
}

/* Whether a row of the chat holds words. */
bool has_row_with(const Snapshot &s, const std::string &words) {
    for (const std::string &r : s.chat_rows)
        if (r.find(words) != std::string::npos) return true;
    return false;
}

/* Shift and a right click on the bot's figure where one frame saw it: both
 * coordinates from that frame, not each from whichever frame was newest. */
void menu_on_bot(Driver &d) {
    const Snapshot s = snap();
    flow_test::menu_at(d, s.bot_x, s.bot_y);
}

/* The other player, reading this run's snapshots and wire. */
struct Peer : flow_test::BotPeer<Snapshot> {
    Peer() : BotPeer(g_snaps, g_wire) {}
};

struct Pictures {
    ScreenGrab chat, dialog, party, trade, menu, friends;
    std::string friend_added; /* the chat's row of the bot's add */
};

/* The client's steps and the bot's answers; `reached` names the last step. */
void play(Driver &d, Peer &peer, int port, Pictures &p, std::string &reached, const LogCapture &log) {
    if (!flow_test::enter_knight_and_bard(d, peer, port, take_snapshot, log, g_bot_eid)) return;
    reached = "world";

    /* a whisper to the bot and its echo, and a line the bot says aloud */
    d.key(ALLEGRO_KEY_ENTER, '\r');
    if (!peer.snap_until([](const Snapshot &s) { return s.chat_active; })) return;
    d.type("/tell bard hi");
    d.key(ALLEGRO_KEY_ENTER, '\r');
    const BotMsg whisper = peer.bot.wait_for(MSG_CHAT_RECV);
    if (whisper.ints != std::vector<int>{CHAT_WHISPER, snap().me} ||
        whisper.strs != std::vector<std::string>{"knight", "hi", "bard"})
        return;
    peer.bot.send(MSG_CHAT_SEND, {CHAT_LOCAL}, {"Well met, knight!", ""});
    if (!peer.snap_until([](const Snapshot &s) {
            return has_row(s, "[Whisper] knight -> bard: hi") && has_row(s, "[Local] bard: Well met, knight!");
        }))
        return;
    if (!peer.frames(3)) return;
    p.chat.take();
    reached = "chat";

    /* the villager: E talks, 1 chooses, Escape ends */
    d.key(ALLEGRO_KEY_E);
    if (!peer.snap_until([](const Snapshot &s) {
            return s.dialog_active && s.dialog_choices == 2 && s.dialog_text.rfind("Welcome to Valdor", 0) == 0;
        }))
        return;
    if (!peer.frames(3)) return;
    p.dialog.take();
    d.key(ALLEGRO_KEY_1, '1');
    if (!peer.snap_until([](const Snapshot &s) { return s.dialog_active && s.dialog_text.rfind("The wall", 0) == 0; }))
        return;
    d.key(ALLEGRO_KEY_ESCAPE, 27);
    if (!peer.snap_until([](const Snapshot &s) { return !s.dialog_active; }) || !peer.client_got(MSG_NPC_DIALOG, 3)) return;
    reached = "dialog";

    /* the bot invites; Accept; the bot, leading, sets need or greed */
    peer.bot.send(MSG_CHAT_SEND, {CHAT_LOCAL}, {"/invite knight", ""});
    if (!peer.snap_until([](const Snapshot &s) { return s.party_accept.ok; })) return;
    click(d, snap().party_accept);
    if (peer.bot.wait_for(MSG_PARTY_UPDATE).type < 0 || !peer.client_got(MSG_PARTY_UPDATE)) return;
    /* the member is told whose party it joined and under which rule */
    if (!peer.snap_until([](const Snapshot &s) { return has_row_with(s, "You joined bard's party ("); })) return;
    peer.bot.send(MSG_PARTY_LOOT_MODE, {2});
    if (!peer.snap_until([](const Snapshot &s) {
            return s.in_party && s.loot_mode == 2 && has_row_with(s, "The leader set Loot: ");
        }))
        return;
    reached = "party";

    /* the bard, its purse full and no slot free, opens the chest beside the
     * spawn: its gold falls beside it, loot the party rolls for once the
     * bard picks it up */
    const std::vector<BotMsg> bags_before = received(MSG_INVENTORY_SYNC);
    if (bags_before.empty()) return;
    const int had = count_in(bags_before.back(), "gold");
    peer.bot.send(MSG_MOVE_TO_OBJECT, {kChestX / 32, kChestY / 32, kChestX % 32, kChestY % 32});
    int gid = -1, gold = 0;
    double gx = 0, gy = 0;
    while (gid < 0) {
        const BotMsg ground = peer.bot.wait_for(MSG_GROUND_ITEMS);
        if (ground.type < 0) return;
        for (size_t k = 0; k < ground.strs.size() && 3 + 4 * k < ground.ints.size() && 3 * k + 1 < ground.dbls.size(); k++)
            if (ground.strs[k] == "gold") {
                gid = ground.ints[1 + 4 * k];
                gold = ground.ints[3 + 4 * k];
                gx = ground.dbls[3 * k];
                gy = ground.dbls[3 * k + 1];
            }
    }
    peer.bot.send(MSG_MOVE_TO_PICKUP, {(int)std::floor(gx), (int)std::floor(gy), 0, gid});
    const BotMsg request = peer.bot.wait_for(MSG_LOOT_ROLL_REQUEST);
    if (request.ints.empty() || !peer.snap_until([](const Snapshot &s) { return s.loot_need.ok; })) return;
    if (!peer.frames(3)) return;
    p.party.take();
    click(d, snap().loot_need);
    if (!peer.until([] { return !sent(MSG_LOOT_ROLL).empty(); })) return;
    peer.bot.send(MSG_LOOT_ROLL, {request.ints[0], 2});
    if (peer.bot.wait_for(MSG_LOOT_ROLL_RESULT).type < 0 || !peer.client_got(MSG_LOOT_ROLL_RESULT)) return;
    if (!peer.until([had, gold] {
            const std::vector<BotMsg> bags = received(MSG_INVENTORY_SYNC);
            return !bags.empty() && count_in(bags.back(), "gold") == had + gold;
        }))
        return;
    peer.bot.send(MSG_PARTY_LEAVE);
    if (!peer.snap_until([](const Snapshot &s) { return !s.in_party; })) return;
    reached = "loot";

    /* the client invites from the bot's menu: told the invitation went
     * out, then its answer */
    if (!peer.snap_until([](const Snapshot &s) { return s.bot_click_ok; })) return;
    menu_on_bot(d);
    if (!peer.snap_until([](const Snapshot &s) { return s.menu_open && s.menu_invite.ok; })) return;
    click(d, snap().menu_invite);
    if (peer.bot.wait_for(MSG_PARTY_INVITE).type < 0) return;
    if (!peer.snap_until([](const Snapshot &s) { return has_row_with(s, "Party invitation sent"); })) return;
    peer.bot.send(MSG_PARTY_INVITE_RESPONSE, {0, snap().me});
    if (!peer.snap_until([](const Snapshot &s) { return has_row_with(s, "Your party invitation was declined"); }))
        return;
    reached = "invited";

    /* accept and confirm that bind to nothing change nothing */
    peer.type_only(MSG_TRADE_CONFIRM);
    peer.type_only(MSG_TRADE_ACCEPT);
    if (!peer.sync() || peer.pending(MSG_TRADE_OFFER_UPDATE) || peer.pending(MSG_TRADE_COMPLETE)) return;
    /* the bot asks; 2 potions and 10 gold for the client's arrows */
    peer.bot.send(MSG_TRADE_REQUEST, {snap().me});
    if (!peer.snap_until([](const Snapshot &s) { return s.trade_accept.ok; })) return;
    click(d, snap().trade_accept);
    if (peer.bot.wait_for(MSG_TRADE_OFFER_UPDATE).type < 0) return;
    peer.bot.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 3, 2, 10}, {"red_potion"});
    if (!peer.snap_until([](const Snapshot &s) { return s.trade_visible && s.remote_slots == 1; })) return;
    d.key(ALLEGRO_KEY_I);
    if (!peer.snap_until([](const Snapshot &s) { return s.inv_visible && slot_cell(s, "wood_arrow") >= 0; })) return;
    click(d, snap().cells[slot_cell(snap(), "wood_arrow")]);
    if (!peer.until([] { return !sent(MSG_TRADE_OFFER_UPDATE).empty(); })) return;
    d.key(ALLEGRO_KEY_I);
    peer.bot.send(MSG_TRADE_LOCK, {0});
    if (!peer.snap_until([](const Snapshot &s) { return !s.inv_visible && s.lock_remote && s.trade_lock.ok; })) return;
    click(d, snap().trade_lock);
    if (!peer.snap_until([](const Snapshot &s) { return s.lock_local && s.lock_remote && s.trade_confirm.ok; })) return;
    if (!peer.frames(3)) return;
    p.trade.take();
    click(d, snap().trade_confirm);
    if (!peer.until([] { return !sent(MSG_TRADE_CONFIRM).empty(); })) return;
    peer.type_only(MSG_TRADE_CONFIRM);
    if (peer.bot.wait_for(MSG_TRADE_COMPLETE).type < 0 || !peer.client_got(MSG_TRADE_COMPLETE)) return;
    if (!peer.snap_until([](const Snapshot &s) { return !s.trade_visible; })) return;
    reached = "trade";

    /* Shift and a right click on the bot: the menu; Add Friend */
    if (!peer.snap_until([](const Snapshot &s) { return s.bot_click_ok; })) return;
    menu_on_bot(d);
    if (!peer.snap_until([](const Snapshot &s) { return s.menu_open && s.menu_add_friend.ok; })) return;
    if (!peer.frames(3)) return;
    p.menu.take();
    click(d, snap().menu_add_friend);
    if (!peer.client_got(MSG_FRIEND_ADD_RESULT) || !peer.client_got(MSG_FRIEND_LIST_SYNC, 2)) return;
    /* the bot adds the client back, the Friends window closed: the chat
     * keeps it, and the client, who lists the bot already, is not asked
     * to add it back */
    peer.bot.send(MSG_FRIEND_ADD, {}, {"knight"});
    if (!peer.snap_until([](const Snapshot &s) { return has_row_with(s, "bard added you as a friend"); })) return;
    for (const std::string &r : snap().chat_rows)
        if (r.find("bard added you") != std::string::npos) p.friend_added = r;
    d.key(ALLEGRO_KEY_O);
    if (!peer.snap_until([](const Snapshot &s) { return s.friends_visible && s.friends_count == 1 && s.friend_online == 1; }))
        return;
    if (!peer.frames(3)) return;
    p.friends.take();
    reached = "friends";

    /* a block, and the bot's log-out seen as the friend going offline */
    d.key(ALLEGRO_KEY_ENTER, '\r');
    if (!peer.snap_until([](const Snapshot &s) { return s.chat_active; })) return;
    d.type("/block troll");
    d.key(ALLEGRO_KEY_ENTER, '\r');
    if (!peer.client_got(MSG_BLOCK_ADD_RESULT) || !peer.client_got(MSG_BLOCK_LIST_SYNC, 2)) return;
    peer.bot.send(MSG_DISCONNECT);
    if (!Driver::wait_until([] { return !received(MSG_FRIEND_STATUS).empty(); })) return;
    if (!Driver::wait_until([] { return snap().friend_online == 0; })) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, SocialWindowsAsTwoPlayersUseThem) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(start_knight_and_bard());
    /* the bard's character made once, then its bag packed: potions and
     * arrows with room on their stacks, a full purse and swords in every
     * other slot, so the chest's gold falls beside the chest while the
     * bard can still offer potions and gold and take the knight's arrows */
    {
        GameBot bard;
        ASSERT_GE(bot_enter_world(bard, srv.port(), "bard", "pen-bard", false), 0);
        ASSERT_GE(bard.wait_for(MSG_INVENTORY_SYNC).type, 0);
        bard.send(MSG_DISCONNECT);
        ASSERT_TRUE(bard.wait_closed());
    }
    ASSERT_TRUE(flow_test::edit_saved_character(srv, data, "bard", [](cJSON *ch) {
        const struct {
            int type;
            const char *id;
            int count;
        } kept[] = {{ITEM_POTION, "red_potion", 5}, {ITEM_MONEY, "gold", INVENTORY_MONEY_STACK_LIMIT},
                    {ITEM_ARROW, "wood_arrow", 1}};
        cJSON *items = cJSON_CreateArray();
        for (int slot = 0; slot < INVENTORY_SLOTS; slot++) {
            const bool own = slot < (int)(sizeof(kept) / sizeof(kept[0]));
            cJSON *it = cJSON_CreateObject();
            cJSON_AddNumberToObject(it, "slot", slot);
            cJSON_AddNumberToObject(it, "type", own ? kept[slot].type : ITEM_WEAPON);
            cJSON_AddStringToObject(it, "id", own ? kept[slot].id : "short_sword");
            cJSON_AddNumberToObject(it, "count", own ? kept[slot].count : 1);
            cJSON_AddItemToArray(items, it);
        }
        cJSON_ReplaceItemInObject(ch, "items", items);
    }));
    g_snaps.reset();
    g_bot_eid = -1;
    g_wire.attach();

    Pictures pics;
    Peer peer;
    std::string reached;
    LogCapture log(6);
    const int port = srv.port();
    flow_test::run_driven([&](Driver &d) { play(d, peer, port, pics, reached, log); });
    g_wire.detach();
    ASSERT_EQ(reached, "done") << "sent: " << g_wire.sent_story() << "\n" << flow_test::log_tail(log);

    const struct {
        const char *name;
        ScreenGrab *grab;
    } shots[] = {{"chat.png", &pics.chat},   {"npc_dialog.png", &pics.dialog},     {"party.png", &pics.party},
                 {"trade.png", &pics.trade}, {"context_menu.png", &pics.menu}, {"friends.png", &pics.friends}};
    for (const auto &s : shots) flow_test::keep_picture(*s.grab, s.name, 1280, 800);
    std::printf("social window pictures written to %s\n", flow_test::pictures_dir().c_str());

    /* the whisper as sent, the dialog's replies */
    const std::vector<BotMsg> chat = sent(MSG_CHAT_SEND);
    ASSERT_GE(chat.size(), 1u);
    EXPECT_EQ(std::vector<int>(chat[0].ints.begin() + 1, chat[0].ints.end()), std::vector<int>{CHAT_WHISPER});
    EXPECT_EQ(chat[0].strs, (std::vector<std::string>{"hi", "bard"}));
    std::vector<std::string> replies;
    for (const BotMsg &m : sent(MSG_NPC_DIALOG_REPLY)) replies.push_back(m.strs.at(0));
    EXPECT_EQ(replies, (std::vector<std::string>{"valley", "END"}));
    EXPECT_EQ(received(MSG_NPC_DIALOG).back().strs.at(1), "") << "END closes on the server too";
    /* the party: joined, need voted, the chest's gold won */
    EXPECT_EQ(sent(MSG_PARTY_INVITE_RESPONSE).at(0).ints.at(1), 1);
    EXPECT_EQ(sent(MSG_LOOT_ROLL).at(0).ints.at(2), 1);
    EXPECT_EQ(received(MSG_LOOT_ROLL_RESULT).at(0).ints.at(1), snap().me);
    /* the trade: accept and confirm as the type alone, the bags swapped */
    EXPECT_TRUE(sent(MSG_TRADE_ACCEPT).at(0).ints.empty());
    EXPECT_TRUE(sent(MSG_TRADE_CONFIRM).at(0).ints.empty());
    const std::vector<BotMsg> offers = sent(MSG_TRADE_OFFER_UPDATE);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(std::vector<int>(offers[0].ints.begin() + 1, offers[0].ints.end()),
              (std::vector<int>{0, 1, ITEM_ARROW, 23, 0}));
    const BotMsg bag = received(MSG_INVENTORY_SYNC).back();
    EXPECT_EQ(count_in(bag, "wood_arrow"), 0);
    EXPECT_EQ(count_in(bag, "red_potion"), 7);
    /* the knight's 50, the chest's gold won by need, the bard's 10 */
    const BotMsg asked = received(MSG_LOOT_ROLL_REQUEST).at(0);
    ASSERT_GE(asked.ints.size(), 3u);
    EXPECT_EQ(asked.strs, std::vector<std::string>{"gold"});
    EXPECT_EQ(count_in(bag, "gold"), 50 + asked.ints[2] + 10);
    EXPECT_EQ(received(MSG_TRADE_COMPLETE).size(), 1u);
    /* friends: added through the menu, added back without a plea to add
     * back, then seen going offline */
    EXPECT_EQ(pics.friend_added, "[System] bard added you as a friend: you list each other now.");
    EXPECT_EQ(sent(MSG_FRIEND_ADD).at(0).strs, std::vector<std::string>{"bard"});
    EXPECT_EQ(received(MSG_FRIEND_ADD_RESULT).at(0).ints, std::vector<int>{1});
    const BotMsg status = received(MSG_FRIEND_STATUS).back();
    EXPECT_EQ(status.ints, std::vector<int>{0});
    EXPECT_EQ(status.strs.at(0), "bard");

    /* the block survives a new login */
    GameBot again;
    ASSERT_GE(bot_enter_world(again, port, "knight", "pen-knight", false), 0);
    EXPECT_EQ(again.wait_for(MSG_BLOCK_LIST_SYNC).strs, std::vector<std::string>{"troll"});
}
