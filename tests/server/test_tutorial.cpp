/* The stand-in's tutorial frame: the state machine over one account's
 * stored state (a table of world entries, inventory events and skips), and
 * end to end over the wire: a new account hears step 1 at its first world
 * entry, the inventory at step 2 moves it to step 3, a skip answers step 0
 * and is remembered across a login, and a skipped account hears nothing. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts.h"
#include "game_bot.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "test_server_config.h"
#include "tutorial.h"
#include "vaskoro/n_network_msg.h"

namespace {

/* One client message after its header: the event value, or none. */
int reply(int *state, int type, int value, bool with_value = true) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return -99;
    if (with_value) add_int_to_msg(m, value);
    const int r = tutorial_client_message(state, type, m);
    delete_msg(&m);
    return r;
}

TEST(TutorialFrame, StepsSkipsAndEnds) {
    struct Case {
        const char *name;
        int state, event_type, value;
        int want_reply, want_state;
    } cases[] = {
        {"inventory at step 2 moves on", 2, MSG_TUTORIAL_EVENT, TUTORIAL_EVENT_INVENTORY, 3, 3},
        {"inventory at step 1 is early", 1, MSG_TUTORIAL_EVENT, TUTORIAL_EVENT_INVENTORY, TUTORIAL_NO_REPLY, 1},
        {"inventory once at the sword", 3, MSG_TUTORIAL_EVENT, TUTORIAL_EVENT_INVENTORY, TUTORIAL_NO_REPLY, 3},
        {"another event at step 2", 2, MSG_TUTORIAL_EVENT, 7, TUTORIAL_NO_REPLY, 2},
        {"skip mid-way", 2, MSG_TUTORIAL_SKIP, 0, TUTORIAL_STEP_HIDDEN, TUTORIAL_SKIPPED},
        {"skip before the first entry", 0, MSG_TUTORIAL_SKIP, 0, TUTORIAL_STEP_HIDDEN, TUTORIAL_SKIPPED},
        {"skip after a skip", TUTORIAL_SKIPPED, MSG_TUTORIAL_SKIP, 0, TUTORIAL_NO_REPLY, TUTORIAL_SKIPPED},
        {"skip once finished", TUTORIAL_FINISHED, MSG_TUTORIAL_SKIP, 0, TUTORIAL_NO_REPLY, TUTORIAL_FINISHED},
        {"a stray type", 3, MSG_CHAT_SEND, TUTORIAL_EVENT_INVENTORY, TUTORIAL_NO_REPLY, 3},
    };
    for (const Case &c : cases) {
        int state = c.state;
        EXPECT_EQ(reply(&state, c.event_type, c.value), c.want_reply) << c.name;
        EXPECT_EQ(state, c.want_state) << c.name;
    }
    int state = 3;
    EXPECT_EQ(reply(&state, MSG_TUTORIAL_EVENT, 0, false), TUTORIAL_NO_REPLY) << "an event without its value";
    EXPECT_EQ(state, 3);
}

/* What the player did before its step came is not asked for again: an
 * action of a later step is noted, and reaching a noted step passes it at
 * once (the bag opened at step 1, then the walk, goes straight to the
 * sword); an action of a step already passed notes nothing. */
TEST(TutorialFrame, AStepDoneEarlyIsPassedWhenItComes) {
    const unsigned bag = 1u << TUTORIAL_DID_OPEN_INVENTORY, sword = 1u << TUTORIAL_DID_WIELD,
                   attack = 1u << TUTORIAL_DID_ATTACK;
    struct Case {
        const char *name;
        int state;
        unsigned ahead;
        int action, want_reply, want_state;
        unsigned want_ahead;
    } cases[] = {
        {"the bag at step 1 is noted", 1, 0, TUTORIAL_DID_OPEN_INVENTORY, TUTORIAL_NO_REPLY, 1, bag},
        {"the walk then passes the bag", 1, bag, TUTORIAL_DID_WALK, TUTORIAL_STEP_EQUIP, 3, bag},
        {"and the sword too", 1, bag | sword, TUTORIAL_DID_WALK, TUTORIAL_STEP_ATTACK, 4, bag | sword},
        {"the sword at step 2 is noted", 2, 0, TUTORIAL_DID_WIELD, TUTORIAL_NO_REPLY, 2, sword},
        {"the bag then passes the sword", 2, sword, TUTORIAL_DID_OPEN_INVENTORY, TUTORIAL_STEP_ATTACK, 4, sword},
        {"a step passed notes nothing", 3, 0, TUTORIAL_DID_WALK, TUTORIAL_NO_REPLY, 3, 0},
        {"everything ahead: the end", 3, attack | (1u << TUTORIAL_DID_ACCEPT_QUEST), TUTORIAL_DID_WIELD,
         TUTORIAL_STEP_HIDDEN, TUTORIAL_FINISHED, attack | (1u << TUTORIAL_DID_ACCEPT_QUEST)},
        {"nothing noted once finished", TUTORIAL_FINISHED, 0, TUTORIAL_DID_ATTACK, TUTORIAL_NO_REPLY,
         TUTORIAL_FINISHED, 0},
        /* the last step's quest ends the tutorial whenever it is taken, as
         * the guide promises: the steps before it are not asked for after */
        {"the quest at step 1 ends it", 1, 0, TUTORIAL_DID_ACCEPT_QUEST, TUTORIAL_STEP_HIDDEN, TUTORIAL_FINISHED, 0},
        {"the quest at step 3 ends it", 3, bag, TUTORIAL_DID_ACCEPT_QUEST, TUTORIAL_STEP_HIDDEN, TUTORIAL_FINISHED,
         bag},
    };
    for (const Case &c : cases) {
        int state = c.state;
        unsigned ahead = c.ahead;
        EXPECT_EQ(tutorial_done(&state, c.action, &ahead), c.want_reply) << c.name;
        EXPECT_EQ(state, c.want_state) << c.name;
        EXPECT_EQ(ahead, c.want_ahead) << c.name;
    }
}

TEST(TutorialFrame, WorldEntriesStartOrRepeatTheStep) {
    struct Case {
        int state, want_reply, want_state;
    } cases[] = {
        {TUTORIAL_NOT_STARTED, 1, 1}, {1, 1, 1},   {4, 4, 4}, {5, 5, 5}, {TUTORIAL_FINISHED, TUTORIAL_NO_REPLY, 6},
        {TUTORIAL_SKIPPED, TUTORIAL_NO_REPLY, 7}, {42, TUTORIAL_NO_REPLY, 42}, {-3, TUTORIAL_NO_REPLY, -3},
    };
    for (const Case &c : cases) {
        int state = c.state;
        EXPECT_EQ(tutorial_world_entry(&state), c.want_reply) << "state " << c.state;
        EXPECT_EQ(state, c.want_state) << "state " << c.state;
    }
}

class TutorialServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig cfg = test_server_config(wd);
        data_dir = cfg.data;
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
    }
    void TearDown() override { game_server_stop(&srv); }

    /* Logs name in (creating it first when asked) and enters the world. */
    void enter(GameBot &bot, const std::string &name, bool create) {
        ASSERT_TRUE(bot.connect(port));
        bot.send(MSG_HELLO, {79, 0});
        ASSERT_EQ(bot.wait_for(MSG_ASSET_MANIFEST).type, MSG_ASSET_MANIFEST);
        if (create) {
            bot.send(MSG_ACCOUNT_CREATE, {}, {name, "secret-" + name});
            ASSERT_EQ(bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
        }
        bot.send(MSG_LOGIN, {}, {name, "secret-" + name});
        const BotMsg ack = bot.wait_for(MSG_LOGIN_ACK);
        ASSERT_GE(ack.ints.size(), 2u);
        if (ack.ints[1]) {
            bot.send(MSG_STAT_ROLL_REQUEST);
            bot.wait_for(MSG_STAT_ROLL_RESULT);
            bot.send(MSG_STAT_CONFIRM, {}, {"man"});
            ASSERT_EQ(bot.wait_for(MSG_STAT_CONFIRM_ACK).ints, std::vector<int>{1});
        }
        sync(bot); /* the world opens on it */
    }
    /* Everything sent before it has been handled. */
    static void sync(GameBot &bot) {
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
        ASSERT_EQ(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP);
    }
    /* The tutorial steps the bot has been told so far (a sync first: what
     * the server sent before the round trip is all there). */
    static std::vector<int> steps(GameBot &bot) {
        sync(bot);
        std::vector<int> out;
        for (const BotMsg &m : bot.pending)
            if (m.type == MSG_TUTORIAL_STEP) out.push_back(m.ints.empty() ? -1 : m.ints[0]);
        bot.pending.clear();
        return out;
    }

    TempWorkdir wd;
    std::string data_dir;
    GameServer *srv = nullptr;
    int port = 0;
};

TEST_F(TutorialServer, FirstEntryShowsStepOneSkipEndsItForGood) {
    {
        GameBot bot;
        enter(bot, "pupil", true);
        EXPECT_EQ(steps(bot), std::vector<int>{1});
        bot.send(MSG_TUTORIAL_SKIP);
        EXPECT_EQ(steps(bot), std::vector<int>{0});
        bot.send(MSG_TUTORIAL_SKIP); /* a second click is no news */
        EXPECT_TRUE(steps(bot).empty());
        bot.send(MSG_DISCONNECT);
        ASSERT_TRUE(bot.wait_closed());
    }
    /* the account was saved on leaving; the next entry hears nothing */
    GameBot again;
    enter(again, "pupil", false);
    EXPECT_TRUE(steps(again).empty());
    Account acc;
    ASSERT_TRUE(account_load(data_dir.c_str(), "pupil", &acc));
    EXPECT_EQ(acc.tutorial, TUTORIAL_SKIPPED);
}

TEST_F(TutorialServer, TheInventoryAtStepTwoMovesToTheSword) {
    LogCapture log(LOG_INFO);
    ASSERT_TRUE(bot_create_rolled_account(port, "opener", "secret-opener"));
    /* the file is the test's to change once the logout wrote it */
    ASSERT_TRUE(log.wait_for("saved 'opener' (logout)")) << log.text();
    Account acc;
    ASSERT_TRUE(account_load(data_dir.c_str(), "opener", &acc));
    acc.tutorial = TUTORIAL_STEP_OPEN_INVENTORY;
    ASSERT_TRUE(account_save(data_dir.c_str(), &acc));
    GameBot bot;
    enter(bot, "opener", false);
    EXPECT_EQ(steps(bot), std::vector<int>{TUTORIAL_STEP_OPEN_INVENTORY});
    bot.send(MSG_TUTORIAL_EVENT, {TUTORIAL_EVENT_INVENTORY});
    EXPECT_EQ(steps(bot), std::vector<int>{TUTORIAL_STEP_EQUIP});
    bot.send(MSG_TUTORIAL_EVENT, {TUTORIAL_EVENT_INVENTORY}); /* the next step waits for the sword */
    EXPECT_TRUE(steps(bot).empty());
}

} // namespace
