/* The pace of an account name's logins: guesses from many connections at
 * once derive no more keys than its burst, a right password gives its try
 * back, made-up names leave nothing behind, a guesser keeps no owner out
 * (at home or at a new address), a school behind one address all gets in,
 * and another player's login takes its turn beside a flood of guesses.
 * The server's clock is held, so the pace's refill is the time the test
 * moves it on, however slowly the machine runs; a login's answer is read
 * once the key-derivation worker has done it and a tick has run. */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "login_pace.h"
#include "pace_fixture.h"

namespace {

namespace fs = std::filesystem;

class LoginPaceTest : public PaceFixture {
  protected:
    /* count new connections from the loopback address `from` past their
     * hello, on the held clock. */
    std::vector<std::unique_ptr<GameBot>> helloed_from(int count, const std::string &from) {
        std::vector<std::unique_ptr<GameBot>> bots;
        for (int i = 0; i < count; i++) {
            bots.push_back(std::make_unique<GameBot>());
            EXPECT_TRUE(bots.back()->connect_from(port, from)) << from;
        }
        send_then_tick([&] {
            for (auto &b : bots) b->send(MSG_HELLO, {79, 0});
        });
        for (auto &b : bots) read_until(*b, [](const BotMsg &m) { return m.type == MSG_ASSET_MANIFEST; });
        return bots;
    }

    /* One login of name with pw on a new connection from the loopback
     * address `from`, on the held clock: its answer (type -1 when the
     * connection failed). The connection is left to the server. */
    BotMsg login_from(const std::string &from, const std::string &name, const std::string &pw) {
        GameBot bot;
        if (!bot.connect_from(port, from)) {
            ADD_FAILURE() << "no connection from " << from;
            return BotMsg();
        }
        send_then_tick([&] {
            bot.send(MSG_HELLO, {79, 0});
            bot.send(MSG_LOGIN, {}, {name, pw});
        });
        return login_answer(bot);
    }
};

/* Wrong passwords for one account from several connections at once: the
 * burst is checked, the rest refused before any key is derived, with a
 * reason of their own, and the log says so once for the stretch; once the
 * name's tries are back, one line counts the refusals and the name is
 * forgotten. */
TEST_F(LoginPaceTest, GuessesFromManyConnectionsAtOnceDeriveNoMoreThanTheBurst) {
    ASSERT_TRUE(bot_create_account(port, "target", "pass-target"));
    hold_clock(clock_now());
    const int burst = (int)kLoginTriesBurst, past = 2;
    auto guessers = helloed(burst + past);
    LogCapture log(LOG_NOTICE);
    const long derived = game_server_key_derivations(srv);
    const double sent_at = clock_now();
    send_then_tick([&] {
        for (auto &g : guessers) g->send(MSG_LOGIN, {}, {"target", "a-wrong-guess"});
    });
    std::map<std::string, int> reasons;
    for (auto &g : guessers) reasons[reason(login_answer(*g))]++;
    EXPECT_EQ(reasons["server.login.bad_credentials"], burst);
    EXPECT_EQ(reasons[kLoginTooManyTriesKey], past);
    EXPECT_EQ(game_server_key_derivations(srv) - derived, burst);
    /* refused again in the same stretch: counted, not logged */
    ASSERT_LT(clock_now() - sent_at, kLoginTrySeconds - 1.0) << "the answers took a try's refill on the held clock";
    send_then_tick([&] { guessers[0]->send(MSG_LOGIN, {}, {"target", "another-guess"}); });
    EXPECT_EQ(reason(login_answer(*guessers[0])), kLoginTooManyTriesKey);
    EXPECT_EQ(log.count("server: 127.0.0.1: login attempts for account 'target' come faster than 5 at once and one "
                        "in 5 s: refused until they slow"),
              1u)
        << log.text();

    advance_clock(kLoginTriesBurst * kLoginTrySeconds);
    for (int i = 0; i < 2; i++) ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(log.count("server: login attempts for account 'target' slowed down: " + std::to_string(past + 1) +
                        " were refused for their pace"),
              1u)
        << log.text();
    /* its wrong passwords from there are remembered a while longer */
    advance_clock(kLoginWrongMemorySeconds);
    for (int i = 0; i < 2; i++) ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(game_server_login_paced_names(srv), 0);
}

/* A right password after wrong ones is let in while a try is left, and
 * gives its try back: a player who logs in and out twenty times in a row
 * never meets the pace. */
TEST_F(LoginPaceTest, TheRightPasswordGivesItsTryBack) {
    ASSERT_TRUE(bot_create_account(port, "owner", "pass-owner"));
    hold_clock(clock_now());
    const int wrong = (int)kLoginTriesBurst - 1;
    auto guessers = helloed(wrong);
    send_then_tick([&] {
        for (auto &g : guessers) g->send(MSG_LOGIN, {}, {"owner", "a-wrong-guess"});
    });
    for (auto &g : guessers) EXPECT_EQ(reason(login_answer(*g)), "server.login.bad_credentials");
    for (int i = 0; i < 20; i++) {
        auto player = helloed(1);
        send_then_tick([&] { player[0]->send(MSG_LOGIN, {}, {"owner", "pass-owner"}); });
        const BotMsg answer = login_answer(*player[0]);
        ASSERT_EQ(answer.type, MSG_LOGIN_ACK) << "login " << i << ": " << reason(answer);
        send_then_tick([&] { player[0]->send(MSG_DISCONNECT); });
        ASSERT_TRUE(closed_by_server(*player[0]));
    }
}

/* Logins of names nobody holds cost no derivation and leave no pace
 * behind them, so a flood of made-up names cannot grow the table. (A
 * connection is ended at its third refused login: the guesser connects
 * again.) */
TEST_F(LoginPaceTest, LoginsOfMadeUpNamesLeaveNoPaceBehind) {
    hold_clock(clock_now());
    const int connections = 4, rounds = 25;
    std::vector<std::unique_ptr<GameBot>> bots;
    const long derived = game_server_key_derivations(srv);
    long most = 0;
    for (int r = 0; r < rounds; r++) {
        if (r % kLoginRefusedPerConnection == 0) bots = helloed(connections);
        send_then_tick([&] {
            for (int c = 0; c < connections; c++)
                bots[c]->send(MSG_LOGIN, {}, {"nobody_" + std::to_string(r) + "_" + std::to_string(c), "a-guess"});
        });
        for (auto &b : bots) {
            EXPECT_EQ(reason(login_answer(*b)), "server.login.bad_credentials");
            most = std::max(most, game_server_login_paced_names(srv));
        }
    }
    EXPECT_LE(most, connections) << "only attempts in flight are kept";
    EXPECT_EQ(game_server_login_paced_names(srv), 0);
    EXPECT_EQ(game_server_key_derivations(srv), derived);
}

/* A stranger who knows an account's name keeps its owner out nowhere:
 * guessers at one address or at many, going on, take the tries of the
 * name from their own addresses; its owner's right password is let in
 * from a new address beside one guesser, and from home after a restart
 * on the same data, even beside guessers at so many addresses that the
 * name's tries from elsewhere are gone (home is kept in the account's
 * file, as a digest, not as the address). */
TEST_F(LoginPaceTest, AGuesserKeepsNoOwnerOut) {
    struct Case {
        const char *what;
        int guessers;     /* addresses guessing, one guess each a second */
        bool restart;     /* the server restarts on the same data first */
        const char *from; /* where the owner logs in */
    };
    const std::vector<Case> cases = {
        {"one guesser, the owner at a new address", 1, false, "127.0.0.23"},
        {"one guesser, the owner at home after a restart", 1, true, "127.0.0.22"},
        /* enough of them to empty the name's tries from elsewhere */
        {"guessers at many addresses, the owner at home after a restart", 6, true, "127.0.0.22"},
    };
    ASSERT_TRUE(bot_create_account(port, "owned", "pass-owned"));
    hold_clock(clock_now());
    ASSERT_EQ(login_from("127.0.0.22", "owned", "pass-owned").type, MSG_LOGIN_ACK) << "home, once";
    const auto guess_round = [&](int guessers) {
        advance_clock(1.0);
        for (int g = 0; g < guessers; g++) {
            const BotMsg answer = login_from("127.0.0." + std::to_string(30 + g), "owned", "a-wrong-guess");
            EXPECT_EQ(answer.type, MSG_LOGIN_REJECT);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* every account's pace starts whole, but for what was kept */
        advance_clock(60.0);
        if (c.restart) {
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_NO_FATAL_FAILURE(settle());
        }
        LogCapture log(LOG_NOTICE);
        const long derived = game_server_key_derivations(srv);
        const double began = clock_now();
        for (int round = 0; round < 8; round++) guess_round(c.guessers);
        /* each address's burst and what the time since earned it */
        EXPECT_LE(game_server_key_derivations(srv) - derived,
                  c.guessers * (long)(kLoginTriesBurst + (clock_now() - began) / kLoginTrySeconds))
            << "each address guesses at its own pace only";
        if (c.guessers > 1) {
            EXPECT_TRUE(log.contains("login attempts for account 'owned' from addresses it never logged in from come "
                                     "faster"))
                << "the guessers left the name tries from elsewhere\n"
                << log.text();
        }
        const BotMsg owner = login_from(c.from, "owned", "pass-owned");
        EXPECT_EQ(owner.type, MSG_LOGIN_ACK) << reason(owner) << "\n" << log.text();
        guess_round(c.guessers);
    }
    game_server_stop(&srv);
    std::ifstream in(fs::path(data_dir) / "accounts" / "owned.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"addresses\""), std::string::npos) << text;
    EXPECT_EQ(text.find("127.0.0."), std::string::npos) << "addresses are kept as digests\n" << text;
}

/* Guessers at 20 addresses, going on, empty the name's tries from the
 * addresses its account never logged in from; its owner at a new address
 * has a try of its own all the same, and gets in at its first, while the
 * guessers stay refused. */
TEST_F(LoginPaceTest, GuessersAtTwentyAddressesLeaveTheOwnersNewAddressIn) {
    const int guessers = 20;
    ASSERT_TRUE(bot_create_account(port, "roamer", "pass-roamer"));
    hold_clock(clock_now());
    ASSERT_EQ(login_from("127.0.0.70", "roamer", "pass-roamer").type, MSG_LOGIN_ACK) << "home, once";
    LogCapture log(LOG_NOTICE);
    const auto guess_round = [&] {
        advance_clock(1.0);
        for (int g = 0; g < guessers; g++)
            EXPECT_EQ(login_from("127.0.0." + std::to_string(100 + g), "roamer", "a-wrong-guess").type,
                      MSG_LOGIN_REJECT);
    };
    for (int round = 0; round < 3; round++) guess_round();
    ASSERT_TRUE(log.contains("login attempts for account 'roamer' from addresses it never logged in from come faster"))
        << "the guessers emptied the name's tries from elsewhere\n"
        << log.text();
    const BotMsg owner = login_from("127.0.0.71", "roamer", "pass-roamer");
    EXPECT_EQ(owner.type, MSG_LOGIN_ACK) << reason(owner) << "\n" << log.text();
    log.clear();
    guess_round();
    EXPECT_FALSE(log.contains("logged in as 'roamer'")) << log.text();
}

/* Wrong passwords at one address refuse no right password there: a school
 * of 40 behind one address, none of whose accounts logged in from it
 * before, each mistyping once and then typing it right, spread over a
 * minute and all at once: every one gets in, and none is told "too many
 * tries". */
TEST_F(LoginPaceTest, ASchoolBehindOneAddressMistypingOnceAllGetIn) {
    struct Case {
        const char *what;
        const char *school;
        bool at_once;
    };
    const std::vector<Case> cases = {
        {"each mistyping once, 1.5 s apart", "127.0.0.50", false},
        {"all mistyping at once, then all typing it right", "127.0.0.51", true},
    };
    const int pupils = 40;
    for (int i = 0; i < pupils; i++) ASSERT_TRUE(bot_create_account(port, "pupil" + std::to_string(i), "pass-pupil"));
    hold_clock(clock_now());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        advance_clock(60.0);
        int in = 0;
        if (!c.at_once) {
            for (int i = 0; i < pupils; i++) {
                advance_clock(1.5);
                const std::string name = "pupil" + std::to_string(i);
                const BotMsg typo = login_from(c.school, name, "pass-pupli");
                EXPECT_EQ(reason(typo), "server.login.bad_credentials") << name;
                const BotMsg right = login_from(c.school, name, "pass-pupil");
                EXPECT_EQ(right.type, MSG_LOGIN_ACK) << name << ": " << reason(right);
                in += right.type == MSG_LOGIN_ACK;
            }
        } else {
            auto typing = helloed_from(pupils, c.school);
            send_then_tick([&] {
                for (int i = 0; i < pupils; i++) typing[i]->send(MSG_LOGIN, {}, {"pupil" + std::to_string(i), "pass-pupli"});
            });
            for (auto &b : typing) EXPECT_EQ(reason(login_answer(*b)), "server.login.bad_credentials");
            send_then_tick([&] {
                for (int i = 0; i < pupils; i++) typing[i]->send(MSG_LOGIN, {}, {"pupil" + std::to_string(i), "pass-pupil"});
            });
            for (int i = 0; i < pupils; i++) {
                const BotMsg right = login_answer(*typing[i]);
                EXPECT_EQ(right.type, MSG_LOGIN_ACK) << "pupil" << i << ": " << reason(right);
                in += right.type == MSG_LOGIN_ACK;
            }
        }
        EXPECT_EQ(in, pupils);
        /* everyone out again for the next case */
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

/* One person at an address sending wrong passwords for 4 names closes
 * those names from there, and nothing else: another player whose home it
 * is gets in at once, beside the guesses still waiting their turn. */
TEST_F(LoginPaceTest, AGuesserAtAnAddressLeavesItsHomePlayersIn) {
    const std::string shared = "127.0.0.60";
    const int names = 4;
    for (int i = 0; i < names; i++) ASSERT_TRUE(bot_create_account(port, "guessed" + std::to_string(i), "pass-guessed"));
    ASSERT_TRUE(bot_create_account(port, "resident", "pass-resident"));
    hold_clock(clock_now());
    {
        const BotMsg home = login_from(shared, "resident", "pass-resident");
        ASSERT_EQ(home.type, MSG_LOGIN_ACK) << "its home, once: " << reason(home);
    }
    ASSERT_NO_FATAL_FAILURE(start()); /* logged out, its home kept in its file */
    ASSERT_NO_FATAL_FAILURE(settle());
    LogCapture log(LOG_NOTICE);
    /* each name's tries from this address, all sent at once: more wrong
     * passwords than the address's bucket holds */
    const int per_name = (int)kLoginTriesBurst;
    auto guesses = helloed_from(names * per_name, shared);
    send_then_tick([&] {
        for (int i = 0; i < names * per_name; i++)
            guesses[i]->send(MSG_LOGIN, {}, {"guessed" + std::to_string(i % names), "a-wrong-guess"});
    });
    int wrong = 0;
    for (int i = 0; i < (int)kLoginAddressWrongBurst; i++) wrong += reason(login_answer(*guesses[i])) == "server.login.bad_credentials";
    EXPECT_EQ(wrong, (int)kLoginAddressWrongBurst);
    const double began = clock_now();
    const BotMsg resident = login_from(shared, "resident", "pass-resident");
    EXPECT_EQ(resident.type, MSG_LOGIN_ACK) << reason(resident) << "\n" << log.text();
    EXPECT_LT(clock_now() - began, kLoginAddressWrongSeconds) << "it waited for the address's pace";
    SCOPED_TRACE("a name it guessed is closed from there");
    const BotMsg again = login_from(shared, "guessed0", "pass-guessed");
    EXPECT_EQ(reason(again), kLoginTooManyTriesKey);
}

/* Wrong passwords for 50 names from 20 connections at one address: the
 * first wave is derived, taking turns with another player's login from
 * elsewhere, which waits no more than a derivation or two of them; the
 * address's pace then holds its guesses to one a try's time (never
 * refused for it: one of them might be a right password), each connection
 * is ended at its third refusal, and each logs its refusals once with
 * their count. The order of the worker's answers is the log's: the held clock
 * runs no tick while the worker derives. */
TEST_F(LoginPaceTest, GuessesOverManyNamesLeaveAnotherPlayersLoginItsTurn) {
    const int names = 50, connections = 20;
    /* the guessers' connections stay while the clock runs on for their
     * address's pace: the bounds of waiting connections are not this
     * test's */
    server_cfg.prelogin_per_address = 2 * connections;
    server_cfg.login_seconds = 3600;
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < names; i++) ASSERT_TRUE(bot_create_account(port, "pub" + std::to_string(i), "pass-pub"));
    ASSERT_TRUE(bot_create_account(port, "bystander", "pass-bystander"));
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    std::vector<std::unique_ptr<GameBot>> guessers;
    for (int i = 0; i < connections; i++) {
        guessers.push_back(std::make_unique<GameBot>());
        ASSERT_TRUE(guessers.back()->connect_from(port, "127.0.0.41"));
    }
    send_then_tick([&] {
        for (auto &g : guessers) g->send(MSG_HELLO, {79, 0});
    });
    for (auto &g : guessers) read_until(*g, [](const BotMsg &m) { return m.type == MSG_ASSET_MANIFEST; });
    LogCapture log(LOG_INFO);
    int next_name = 0;
    double waited = 0; /* the clock moved on for the address's tries */
    const long derived_before = game_server_key_derivations(srv);
    /* a wave: each guesser connection still open guesses the next name,
     * and the bystander logs in from its own address behind them all */
    const auto wave = [&](int round) {
        SCOPED_TRACE("wave " + std::to_string(round));
        log.clear();
        GameBot bystander;
        ASSERT_TRUE(bystander.connect_from(port, "127.0.0.42"));
        int sent = 0;
        send_then_tick([&] {
            for (auto &g : guessers)
                if (g->alive()) {
                    g->send(MSG_LOGIN, {}, {"pub" + std::to_string(next_name++ % names), "a-wrong-guess"});
                    sent++;
                }
            bystander.send(MSG_HELLO, {79, 0});
            bystander.send(MSG_LOGIN, {}, {"bystander", "pass-bystander"});
        });
        const BotMsg in = login_answer(bystander);
        EXPECT_EQ(in.type, MSG_LOGIN_ACK) << reason(in);
        /* every job's result, answered in the worker's order */
        int results = 0, bystander_at = -1;
        for (const std::string &m : log.messages()) {
            if (m.find("logged in as 'bystander'") != std::string::npos) bystander_at = results;
            results += m.find("logged in as") != std::string::npos ||
                       m.find("login refused for account 'pub") != std::string::npos;
        }
        EXPECT_LE(bystander_at, 2) << "the bystander's login waited for more than a derivation or two\n" << log.text();
        send_then_tick([&] { bystander.send(MSG_DISCONNECT); });
        ASSERT_TRUE(closed_by_server(bystander));
        /* past the first wave the guesses wait for the address's tries:
         * when nothing is on its way and the key worker has nothing open,
         * the clock is moved on by one try at a time until all are told */
        for (auto &g : guessers) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
            while (g->alive() && std::chrono::steady_clock::now() < end) {
                const BotMsg m = arrived(*g);
                if (m.type == MSG_LOGIN_REJECT) break;
                if (m.type >= 0) continue;
                if (round > 0 && game_server_key_jobs_open(srv) == 0) {
                    advance_clock(kLoginAddressWrongSeconds);
                    waited += kLoginAddressWrongSeconds;
                }
                ASSERT_NO_FATAL_FAILURE(answering_tick());
            }
        }
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_GT(sent, 0);
    };
    LogCapture all(LOG_NOTICE);
    for (int round = 0; round < 3; round++) ASSERT_NO_FATAL_FAILURE(wave(round));
    EXPECT_GE(next_name, names);
    /* the bystander's three logins aside; past the first wave the
     * address's pace lets one guess go a try's time, but for what the
     * time the waves took earned it back */
    EXPECT_LE(game_server_key_derivations(srv) - derived_before - 3,
              connections + 2 + (long)(waited / kLoginAddressWrongSeconds))
        << "past the first wave the address's pace holds them to one a try's time";
    for (auto &g : guessers) EXPECT_TRUE(closed_by_server(*g)) << "ended at its third refusal";
    EXPECT_EQ(all.count("server: 127.0.0.41: wrong passwords from this address come faster than 10 at once and one "
                        "in 3 s: its logins wait their turn until they slow"),
              1u)
        << all.text();
    size_t first_lines = 0, counted = 0, ended = 0;
    for (const std::string &m : all.messages()) {
        first_lines += m.rfind("server: 127.0.0.41: login refused for account", 0) == 0;
        counted += m.find("127.0.0.41 repeated until its connection ended: 3 x login refused") != std::string::npos;
        ended += m == "server: 127.0.0.41: 3 logins refused on one connection; connection ended";
    }
    EXPECT_EQ(first_lines, (size_t)connections) << all.text();
    EXPECT_EQ(counted, (size_t)connections) << all.text();
    EXPECT_EQ(ended, (size_t)connections) << all.text();
}

} // namespace
