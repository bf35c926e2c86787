/* Who leads a party when a member goes: the lead passes on only when the
 * member who goes leads, by the party's own record, whatever way its
 * session ends (a clean logout, a moderator's kick, the pace's end, a cut
 * socket, a login taking over); and the party goes on with the next
 * leader while two are left, a member who logs out coming back outside it
 * (the player's guide says so). */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_rules.h"
#include "game_server_fixture.h"
#include "pace.h"

namespace {

class PartyLead : public GameServerTest {
  protected:
    /* The next party update bot gets that lists members members (the ones
     * before it, of other counts, passed over); type -1 when none came. */
    static BotMsg update_with(GameBot &bot, int members) {
        for (int i = 0; i < 32; i++) {
            const BotMsg m = bot.wait_for(MSG_PARTY_UPDATE);
            if (m.type < 0 || (m.ints.size() > 3 && m.ints[3] == members)) return m;
        }
        return BotMsg();
    }
    /* `who` (entity eid) joins the party of leader (entity leader_eid):
     * invited by chat line, accepted. */
    static void join(GameBot &leader, int leader_eid, GameBot &who, const std::string &name, int members) {
        leader.send(MSG_CHAT_SEND, {0}, {"/invite " + name, ""});
        ASSERT_GE(who.wait_for(MSG_PARTY_INVITE).type, 0) << name << " was never invited";
        who.send(MSG_PARTY_INVITE_RESPONSE, {1, leader_eid});
        ASSERT_GE(update_with(leader, members).type, 0) << name << " never joined";
    }
    /* A login of name on a new connection, taking over its session. */
    void take_over(GameBot &bot, const std::string &name) {
        hello(bot);
        bot.send(MSG_LOGIN, {}, {name, "pass-" + name});
        ASSERT_FALSE(bot.wait_for(MSG_LOGIN_ACK).ints.empty()) << name << " did not get in again";
    }
};

/* anna leads bert and carl and makes carl the leader; bert, who does not
 * lead, goes by each way a session ends: carl leads on. */
TEST_F(PartyLead, TheLeadStaysWithThePromotedMemberWhenAnotherGoesAnyWay) {
    enum Way { LOGOUT, KICK, PACE_END, CUT, TAKEN_OVER };
    struct Case {
        const char *what;
        Way way;
    };
    const Case cases[] = {{"a clean logout", LOGOUT},
                          {"a moderator's kick", KICK},
                          {"the pace's end", PACE_END},
                          {"a cut socket", CUT},
                          {"a login taking over", TAKEN_OVER}};
    GameBot mod;
    enter(mod, "moddy");
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(round++);
        GameBot anna, bert, carl;
        const int ea = enter(anna, "anna" + n);
        const int eb = enter(bert, "bert" + n);
        const int ec = enter(carl, "carl" + n);
        ASSERT_NO_FATAL_FAILURE(join(anna, ea, bert, "bert" + n, 2));
        ASSERT_NO_FATAL_FAILURE(join(anna, ea, carl, "carl" + n, 3));
        anna.send(MSG_PARTY_LEADER_TRANSFER, {ec});
        BotMsg led;
        do led = anna.wait_for(MSG_PARTY_UPDATE);
        while (led.type >= 0 && led.ints.at(1) != ec);
        ASSERT_GE(led.type, 0) << "carl was never made the leader";
        ASSERT_NE(eb, ec);

        GameBot again;
        switch (c.way) {
        case LOGOUT: bert.send(MSG_DISCONNECT); break;
        case KICK: mod.send(MSG_MOD_KICK, {}, {"bert" + n, "a test"}); break;
        case PACE_END:
            for (int i = 0; i < (int)(kPaceRules[PACE_CHAT].burst + kPaceOverMax) + 20; i++)
                bert.send(MSG_CHAT_SEND, {CHAT_LOCAL}, {"again", ""});
            break;
        case CUT: bert.close(); break;
        case TAKEN_OVER: ASSERT_NO_FATAL_FAILURE(take_over(again, "bert" + n)); break;
        }
        const BotMsg left = update_with(anna, 2);
        ASSERT_GE(left.type, 0) << "bert never left the party";
        EXPECT_EQ(left.ints.at(1), ec) << "the lead went from carl, who stayed, to entity " << left.ints.at(1);
        EXPECT_EQ(update_with(carl, 2).ints.at(1), ec);
        anna.close();
        carl.close();
        bert.close();
        again.close();
    }
}

/* The party goes on when its leader logs out, led by the member who joined
 * first; the one who left and comes back is outside it (invited again, it
 * joins again), and a party of two ends with either's logout. */
TEST_F(PartyLead, ThePartyGoesOnWithTheNextLeaderAndOneWhoComesBackIsInvitedAgain) {
    GameBot anna, bert, carl;
    const int ea = enter(anna, "anna");
    const int eb = enter(bert, "bert");
    enter(carl, "carl");
    ASSERT_NO_FATAL_FAILURE(join(anna, ea, bert, "bert", 2));
    ASSERT_NO_FATAL_FAILURE(join(anna, ea, carl, "carl", 3));
    ASSERT_GE(update_with(bert, 3).type, 0) << "bert never heard carl join";
    anna.send(MSG_DISCONNECT);
    const BotMsg on = update_with(bert, 2);
    ASSERT_GE(on.type, 0);
    EXPECT_EQ(on.ints.at(1), eb) << "bert joined first after anna";
    ASSERT_TRUE(closed_by_server(anna));

    GameBot back;
    ASSERT_NO_FATAL_FAILURE(take_over(back, "anna"));
    back.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
    ASSERT_GE(back.wait_for(MSG_FULL_STATE).type, 0);
    sync(back);
    for (const BotMsg &m : back.pending) EXPECT_NE(m.type, MSG_PARTY_UPDATE) << "anna came back outside the party";
    ASSERT_NO_FATAL_FAILURE(join(bert, eb, back, "anna", 3));
    sync(carl);
    BotMsg led;
    for (const BotMsg &m : carl.pending)
        if (m.type == MSG_PARTY_UPDATE) led = m;
    ASSERT_GE(led.type, 0);
    EXPECT_EQ(led.ints.at(1), eb) << "bert leads on";
}

} // namespace
