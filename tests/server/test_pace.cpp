/* The pace of a logged-in account: a flood of chat lines and walks reaches
 * the other players and the chat log at the pace and no more, its sender is
 * told once a flood and ended when it keeps on, a reconnect earns no new
 * burst, and a day's chat log stops at its bound with one line saying so.
 * The pace of an account name's logins: guesses from many connections at
 * once derive no more keys than its burst, a right password gives its try
 * back, and made-up names leave nothing behind.
 * The server's clock is held, so the pace's refill is the time the test
 * moves it on, however slowly the machine runs. */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cJSON.h>

#include "chat_rules.h"
#include "game_server_fixture.h"
#include "log_capture.h"
#include "login_pace.h"
#include "map_load.h"
#include "pace.h"

namespace {

namespace fs = std::filesystem;

class PaceTest : public GameServerTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(GameServerTest::SetUp());
        MapMeta meta;
        ASSERT_TRUE(map_load_meta(VASKORO_SOURCE_DIR "/assets/maps/world_valdor", &meta));
        spawn_x = meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x;
        spawn_y = meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y;
    }

    /* The most requests of kind that pass in seconds of server time: the
     * burst, and what the bucket gains meanwhile. */
    static int most(int kind, double seconds) {
        return (int)std::floor(kPaceRules[kind].burst + kPaceRules[kind].per_second * seconds + 1e-9);
    }

    /* A round trip on the held clock: everything bot sent before it has
     * been read, and what it caused for bot came before the answer. */
    void trip(GameBot &bot) {
        send_then_tick([&] { bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5}); });
        ASSERT_EQ(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP);
    }

    /* Sends a flood from bot on the held clock and waits until the server
     * has all of it, or has ended bot: a tick left due may read the first
     * of it as it comes and end the sender, and what came after is then
     * never read. No later step of the test may wait for the server to
     * have received what the bots sent (send_then_tick): it would wait for
     * that too; the steps after a flood that ends its sender run the clock
     * until what they wait for comes (read_until). */
    template <typename Send> void flood(GameBot &bot, Send send) {
        send();
        const long long sent = game_bot_frames_sent_to(port) - sent_before;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (game_server_frames_received(srv) < sent && bot.alive()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the server never received the flood";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    /* What bot gets, read a tick at a time on the held clock until done is
     * true of a message; the ones before it, in order. */
    std::vector<BotMsg> read_until(GameBot &bot, const std::function<bool(const BotMsg &)> &done) {
        std::vector<BotMsg> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            BotMsg m = bot.next(200);
            if (m.type < 0) {
                settle();
                continue;
            }
            if (done(m)) return seen;
            seen.push_back(m);
        }
        ADD_FAILURE() << "what was waited for never came";
        return seen;
    }

    /* The messages bot had until a global line of marker's with text came.
     * Lines of two players read in one pass of the tick come in the order of
     * their sessions, whatever order they were sent in: the marker is sent
     * once the ticks that read what it follows have ended. */
    std::vector<BotMsg> until_marker(GameBot &bot, GameBot &marker, const std::string &text) {
        marker.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {text, ""});
        return read_until(bot, [&](const BotMsg &m) {
            return m.type == MSG_CHAT_RECV && m.strs.size() > 1 && m.strs[1] == text;
        });
    }

    /* Logs a rolled account in again on the held clock, each step read a
     * tick at a time (the login waits for the key worker). *eid: its
     * entity. */
    void enter_again(GameBot &bot, const std::string &name, int *eid) {
        ASSERT_TRUE(bot.connect(port));
        const auto is = [](int type) { return [type](const BotMsg &m) { return m.type == type; }; };
        bot.send(MSG_HELLO, {79, 0});
        read_until(bot, is(MSG_ASSET_MANIFEST));
        bot.send(MSG_LOGIN, {}, {name, "pass-" + name});
        BotMsg ack;
        read_until(bot, [&](const BotMsg &m) { return m.type == MSG_LOGIN_ACK && (ack = m, true); });
        ASSERT_FALSE(ack.ints.empty());
        *eid = ack.ints[0];
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
        read_until(bot, is(MSG_FULL_STATE));
    }

    /* count new connections past their hello, on the held clock. */
    std::vector<std::unique_ptr<GameBot>> helloed(int count) {
        std::vector<std::unique_ptr<GameBot>> bots;
        for (int i = 0; i < count; i++) {
            bots.push_back(std::make_unique<GameBot>());
            EXPECT_TRUE(bots.back()->connect(port));
            bots.back()->send(MSG_HELLO, {79, 0});
        }
        for (auto &b : bots) read_until(*b, [](const BotMsg &m) { return m.type == MSG_ASSET_MANIFEST; });
        return bots;
    }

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

    /* The answer to a login bot sent: its ack, or its refusal. */
    BotMsg login_answer(GameBot &bot) {
        BotMsg got;
        read_until(bot, [&](const BotMsg &m) {
            return (m.type == MSG_LOGIN_ACK || m.type == MSG_LOGIN_REJECT) && (got = m, true);
        });
        return got;
    }
    static std::string reason(const BotMsg &m) { return m.strs.empty() ? "" : m.strs[0]; }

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

    /* How many of msgs are chat lines sent by who / the told line. */
    static int lines_of(const std::vector<BotMsg> &msgs, const std::string &who) {
        int n = 0;
        for (const BotMsg &m : msgs) n += m.type == MSG_CHAT_RECV && !m.strs.empty() && m.strs[0] == who;
        return n;
    }
    static int told(const std::vector<BotMsg> &msgs) {
        int n = 0;
        for (const BotMsg &m : msgs)
            n += m.type == MSG_CHAT_RECV && m.ints.size() >= 1 && m.ints[0] == CHAT_SYSTEM && m.strs.size() > 1 &&
                 m.strs[1] == kPaceTooFastKey;
        return n;
    }

    /* Every line of every day's chat log, once the server is stopped (a
     * clean stop writes every line it accepted). */
    std::vector<std::string> chat_log_lines() {
        game_server_stop(&srv);
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &f : fs::directory_iterator(fs::path(data_dir) / "chatlog", ec)) {
            std::ifstream in(f.path());
            for (std::string l; std::getline(in, l);) out.push_back(l);
        }
        return out;
    }
    static int logged_by(const std::vector<std::string> &lines, const std::string &who) {
        int n = 0;
        for (const std::string &l : lines) n += l.find("] " + who + ": ") != std::string::npos;
        return n;
    }

    int spawn_x = 0, spawn_y = 0;
};

/* Clicks on the ground at a rate a hand keeps up, for minutes, on two
 * tiles on either side of the figure in turn: no walk is refused, nobody is
 * told "too fast" or ended, the map is sent no more paths than the walk
 * pace, and the figure ends on the last tile clicked. Each click goes to
 * the server in the tick of its time. */
TEST_F(PaceTest, ClicksAtAHandsRateForMinutesAlwaysWalkToTheLastOne) {
    struct Case {
        const char *name;
        double per_second;
    };
    const Case cases[] = {{"10 a second", 10.0}, {"15 a second", 15.0}};
    const double seconds = 180.0;
    const int goals[2][2] = {{spawn_x + 3, spawn_y}, {spawn_x - 1, spawn_y}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GameBot clicker, witness;
        const std::string who = std::string("clicker") + (c.per_second > 12 ? "15" : "10");
        const int ec = enter(clicker, who);
        enter(witness, "witness" + who.substr(7));
        hold_clock(clock_now());
        const double began = clock_now();
        int clicks = 0, told_lines = 0, refused = 0, paths = 0;
        BotMsg last_ack;
        auto look = [&](GameBot &bot, bool own) {
            for (BotMsg m = bot.next(0); m.type >= 0; m = bot.next(0)) {
                if (!own) {
                    paths += m.type == MSG_NPC_PATH && !m.ints.empty() && m.ints[0] == ec;
                    continue;
                }
                told_lines += told({m});
                refused += m.type == MSG_MOVE_TO_NACK;
                if (m.type == MSG_MOVE_TO_ACK) last_ack = m;
            }
        };
        const int ticks = (int)(seconds * kTickHz);
        for (int t = 0; t < ticks && clicker.alive(); t++) {
            /* the clicks whose time falls in this tick */
            const int due = (int)std::floor((t + 1) * c.per_second / kTickHz);
            for (; clicks < due; clicks++) clicker.send(MSG_MOVE_TO, {goals[clicks % 2][0], goals[clicks % 2][1], 0});
            look(clicker, true);
            look(witness, false);
            ASSERT_NO_FATAL_FAILURE(server_test::wait_received(srv, sent_before));
            ASSERT_NO_FATAL_FAILURE(settle());
        }
        ASSERT_TRUE(clicker.alive()) << "ended after " << clock_now() - began << " s";
        /* the last goal is served within a token's time, and walked */
        for (int i = 0; i < 3 * kTickHz; i++) {
            look(clicker, true);
            look(witness, false);
            ASSERT_NO_FATAL_FAILURE(settle());
        }
        const int *last = goals[(clicks - 1) % 2];
        ASSERT_GE(last_ack.ints.size(), 2u);
        EXPECT_EQ(last_ack.ints[0], last[0]);
        EXPECT_EQ(last_ack.ints[1], last[1]);
        EXPECT_EQ(told_lines, 0);
        EXPECT_EQ(refused, 0);
        EXPECT_LE(paths, most(PACE_WALK, clock_now() - began));
        /* a walk to where it stands is one of a single node: it is there */
        send_then_tick([&] { clicker.send(MSG_MOVE_TO, {last[0], last[1], 0}); });
        const BotMsg there = clicker.wait_for(MSG_MOVE_TO_ACK);
        EXPECT_EQ(there.ints, (std::vector<int>{last[0], last[1], 1}));
        EXPECT_TRUE(clicker.alive());
        clicker.close();
        witness.close();
        release_clock();
    }
}

/* A goal changed before the figure leaves its tile goes on from where the
 * figure stands: the path sent to the map begins there, not back at the
 * tile's centre, so clicks quicker than a tile's walk still walk it. */
TEST_F(PaceTest, ANewGoalGoesOnFromWhereTheFigureStands) {
    GameBot clicker, witness;
    const int ec = enter(clicker, "goer");
    enter(witness, "seer");
    hold_clock(clock_now());
    /* each click's path as the map hears it: its start and its time */
    auto path_of = [&](int x) {
        std::vector<int> start;
        send_then_tick([&] { clicker.send(MSG_MOVE_TO, {x, spawn_y, 0}); });
        read_until(witness, [&](const BotMsg &m) {
            if (m.type != MSG_NPC_PATH || m.ints.size() < 6 || m.ints[0] != ec) return false;
            start = {m.ints[4], m.ints[5], m.ints[2]};
            return true;
        });
        return start;
    };
    const std::vector<int> first = path_of(spawn_x + 3);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(settle());
    /* a tick or two on, still in the first tile */
    const std::vector<int> second = path_of(spawn_x + 2);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(first[0], (spawn_x * 2 + 1) * 128) << "from the centre";
    EXPECT_EQ(first[1], (spawn_y * 2 + 1) * 128);
    /* the paths' start times are when each was read */
    const double walked = kWalkSpeed * (second[2] - first[2]) / 1000.0;
    ASSERT_GT(walked, 0.1);
    ASSERT_LT(walked, 0.5) << "still in the first tile";
    EXPECT_NEAR(second[0] / 256.0, spawn_x + 0.5 + walked, 1.0 / 256.0) << "not back at the centre";
    EXPECT_EQ(second[1], first[1]);
}

/* Walks far past any hand (two thousand in a tick) are bounded all the
 * same: the map sees the pace of them, and the sender is ended, told why
 * before the close. */
TEST_F(PaceTest, AWalkFloodIsEndedAndToldWhy) {
    GameBot flooder, witness;
    const int ef = enter(flooder, "walker");
    enter(witness, "witness");
    LogCapture log(LOG_NOTICE);
    hold_clock(clock_now());
    const double began = clock_now();
    flood(flooder, [&] {
        for (int i = 0; i < 2000; i++) flooder.send(MSG_MOVE_TO, {spawn_x + 2 + i % 2, spawn_y});
    });
    for (int i = 0; i < 10; i++) ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(closed_by_server(flooder));
    bool told_why = false;
    for (BotMsg m = flooder.next(0); m.type >= 0; m = flooder.next(0))
        told_why = told_why || (m.type == MSG_LOGIN_REJECT && !m.strs.empty() && m.strs[0] == kPaceEndedKey);
    for (const BotMsg &m : flooder.pending)
        told_why = told_why || (m.type == MSG_LOGIN_REJECT && !m.strs.empty() && m.strs[0] == kPaceEndedKey);
    EXPECT_TRUE(told_why) << "the client hears why before the close";
    BotMsg gone;
    int paths = 0;
    do {
        gone = witness.next();
        paths += gone.type == MSG_NPC_PATH && !gone.ints.empty() && gone.ints[0] == ef;
    } while (gone.type >= 0 && !(gone.type == MSG_ENTITY_DESPAWN && gone.ints.at(0) == ef));
    EXPECT_LE(paths, most(PACE_WALK, clock_now() - began));
    EXPECT_TRUE(log.contains("('walker')")) << log.text();
}

/* Forty stat points confirmed at once, as the window sends them: each is
 * acknowledged, none is left, and the file keeps none unspent. */
TEST_F(PaceTest, FortyStatPointsAtOnceAreAllSpent) {
    server_cfg.start_points = 40;
    ASSERT_NO_FATAL_FAILURE(start());
    GameBot player;
    enter(player, "spender");
    hold_clock(clock_now());
    send_then_tick([&] {
        for (int i = 0; i < 40; i++) player.send(MSG_STAT_ASSIGN, {i % 6});
    });
    int acks = 0, left = -1;
    const std::vector<BotMsg> seen = read_until(player, [&](const BotMsg &m) {
        if (m.type != MSG_STAT_ASSIGN_ACK) return false;
        EXPECT_EQ(m.ints.at(0), 1) << "point " << acks << ": " << (m.strs.empty() ? "" : m.strs[0]);
        left = m.ints.at(3);
        return ++acks == 40;
    });
    EXPECT_EQ(acks, 40);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(told(seen), 0);
    player.close();
    game_server_stop(&srv);
    cJSON *root = cJSON_Parse(TempWorkdir::read(data_dir + "/accounts/spender.json").c_str());
    ASSERT_NE(root, nullptr);
    const cJSON *points = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "character"), "points");
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->valueint, 0);
    cJSON_Delete(root);
}

/* A stat request that spends nothing (a stat that does not exist, the
 * character holding a point all the while) is an action like any other:
 * ten thousand of them read in one tick are answered no more than the
 * action pace allows, the sender is ended past the pace and told why, and
 * the refusals cost the log one line (their count follows when the
 * connection ends), not one a request. */
TEST_F(PaceTest, StatRequestsThatSpendNothingArePacedLikeAnyAction) {
    server_cfg.start_points = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    GameBot flooder;
    enter(flooder, "statflood");
    LogCapture log(LOG_NOTICE);
    hold_clock(clock_now());
    const double began = clock_now();
    for (int i = 0; i < 10000; i++) flooder.send(MSG_STAT_ASSIGN, {99});
    /* a tick left due may read the first of it as it comes: the ticks go
     * on, each a twentieth of a second of the held clock, until the server
     * has it all or has ended the sender */
    const long long sent = game_bot_frames_sent_to(port) - sent_before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (game_server_frames_received(srv) < sent && flooder.alive()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the server never received the flood";
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    for (int i = 0; i < 10; i++) ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(closed_by_server(flooder));
    int answered = 0;
    bool told_why = false;
    auto look = [&](const BotMsg &m) {
        if (m.type == MSG_STAT_ASSIGN_ACK) {
            answered++;
            EXPECT_EQ(m.ints.at(0), 0) << "stat 99 spends nothing";
        }
        told_why = told_why || (m.type == MSG_LOGIN_REJECT && !m.strs.empty() && m.strs[0] == kPaceEndedKey);
    };
    for (const BotMsg &m : flooder.pending) look(m);
    for (BotMsg m = flooder.next(0); m.type >= 0; m = flooder.next(0)) look(m);
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, most(PACE_ACTION, clock_now() - began));
    EXPECT_TRUE(told_why) << "the client hears why before the close";
    size_t refusals = 0;
    for (const std::string &l : log.messages()) refusals += l.find("request 177 refused") != std::string::npos;
    EXPECT_EQ(refusals, 1u) << log.text();
    EXPECT_TRUE(log.contains("x server.stat.bad_stat")) << "the count once the connection ended\n" << log.text();
    EXPECT_TRUE(log.contains("('statflood'):")) << log.text();
}

/* One player sends a thousand chat lines and a thousand walks to two far
 * tiles in turn, all read in the same ticks: another player in the world
 * hears the burst and what the time since brought, stays connected, and
 * the chat log holds no more. */
TEST_F(PaceTest, AFloodReachesTheOthersAndTheLogAtThePaceOnly) {
    GameBot flooder, reader, marker;
    const int ef = enter(flooder, "flooder");
    enter(reader, "reader");
    enter(marker, "marker");
    ASSERT_GE(ef, 0);
    LogCapture log(LOG_NOTICE);
    hold_clock(clock_now());
    const double began = clock_now();
    flood(flooder, [&] {
        for (int i = 0; i < 1000; i++) {
            flooder.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"flood line " + std::to_string(i), ""});
            flooder.send(MSG_MOVE_TO, {spawn_x + 2 + i % 2, spawn_y});
        }
    });
    /* room for every request to be read at the most a tick reads of one player */
    for (int i = 0; i < 10; i++) ASSERT_NO_FATAL_FAILURE(settle());
    const std::vector<BotMsg> heard = until_marker(reader, marker, "marker");
    const double read_by = clock_now();

    int paths = 0;
    for (const BotMsg &m : heard) paths += m.type == MSG_NPC_PATH && !m.ints.empty() && m.ints[0] == ef;
    const int lines = lines_of(heard, "flooder");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, most(PACE_CHAT, read_by - began));
    EXPECT_GE(paths, 1);
    EXPECT_LE(paths, most(PACE_WALK, read_by - began));
    EXPECT_TRUE(reader.alive());
    reader.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
    read_until(reader, [](const BotMsg &m) { return m.type == MSG_CLOCK_SYNC_RESP; });
    EXPECT_TRUE(closed_by_server(flooder)) << "the flood went on past the bound";
    EXPECT_TRUE(log.contains("requests past the account's pace dropped")) << log.text();

    const std::vector<std::string> logged = chat_log_lines();
    EXPECT_EQ(logged_by(logged, "flooder"), lines) << "the log holds what was said, no more";
    EXPECT_EQ(logged_by(logged, "marker"), 1);
}

/* A player whose requests come too fast is told once a flood, not once a
 * request, and a flood well under the bound ends nothing; a flood that
 * comes again after the first is forgiven is told again. The log says
 * which account met the pace once a flood, and its count once forgiven. */
TEST_F(PaceTest, APlayerTooFastIsToldOnceAFlood) {
    GameBot fast, other;
    enter(fast, "fast");
    enter(other, "other");
    LogCapture log(LOG_NOTICE);
    const std::string met = "server: 127.0.0.1 ('fast'): its chat lines come faster than its pace; the ones past it "
                            "are dropped and the player told";
    hold_clock(clock_now());
    const int burst = (int)kPaceRules[PACE_CHAT].burst;
    auto flood = [&](const char *what) {
        send_then_tick([&] {
            for (int i = 0; i < burst + 20; i++) fast.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {what, ""});
        });
    };
    flood("first");
    ASSERT_NO_FATAL_FAILURE(trip(fast));
    std::vector<BotMsg> got(fast.pending);
    fast.pending.clear();
    EXPECT_EQ(told(got), 1);
    EXPECT_EQ(lines_of(got, "fast"), burst) << "the sender hears its own global lines, the burst of them";

    flood("second"); /* the first is not forgiven yet: the same flood */
    ASSERT_NO_FATAL_FAILURE(trip(fast));
    got = fast.pending;
    fast.pending.clear();
    EXPECT_EQ(told(got), 0);

    /* long enough for every drop to be forgiven, a few seconds at a time
     * so both answer their heartbeats */
    const double forgiven = 2.0 * (burst + 20) / kPaceForgivenPerSecond;
    for (double t = 0; t < forgiven; t += 4.0) {
        advance_clock(4.0);
        ASSERT_NO_FATAL_FAILURE(trip(fast));
        ASSERT_NO_FATAL_FAILURE(trip(other));
    }
    fast.pending.clear();
    EXPECT_EQ(log.count(met), 1u) << log.text();
    flood("third");
    ASSERT_NO_FATAL_FAILURE(trip(fast));
    EXPECT_EQ(told(fast.pending), 1) << "a new flood is told again";
    /* the first flood's end is logged by the sweep or, at the latest, by
     * the next request */
    size_t slowed = 0;
    for (const std::string &m : log.messages()) slowed += m.rfind("server: account 'fast' slowed down: ", 0) == 0;
    EXPECT_EQ(slowed, 1u) << log.text();
    EXPECT_EQ(log.count(met), 2u) << log.text();
    EXPECT_TRUE(fast.alive());
    EXPECT_TRUE(other.alive());
}

/* An account that keeps on past the bound is ended, and the log says so
 * in one line with the count of its requests dropped; logged in again and
 * keeping on, it is ended again, the log having said so already. */
TEST_F(PaceTest, AnAccountThatKeepsOnIsEndedInOneLine) {
    GameBot keeper, other;
    const int ek = enter(keeper, "keeper");
    enter(other, "other");
    LogCapture log(LOG_INFO);
    hold_clock(clock_now());
    const int burst = (int)kPaceRules[PACE_CHAT].burst, past = (int)kPaceOverMax + 1;
    flood(keeper, [&] {
        for (int i = 0; i < burst + 2 * past; i++) keeper.send(MSG_CHAT_SEND, {CHAT_LOCAL}, {"again", ""});
    });
    for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(closed_by_server(keeper));
    BotMsg gone;
    do gone = other.wait_for(MSG_ENTITY_DESPAWN);
    while (gone.type >= 0 && gone.ints.at(0) != ek);
    EXPECT_EQ(gone.type, MSG_ENTITY_DESPAWN) << "the others see it leave";
    EXPECT_EQ(log.count("server: 127.0.0.1 ('keeper'): " + std::to_string(past) +
                        " requests past the account's pace dropped, the last one of its chat lines; connection ended"),
              1u)
        << log.text();
    EXPECT_TRUE(log.contains("account keeper, reason: requests past the pace")) << log.text();

    SCOPED_TRACE("its next login waits a try's time");
    {
        auto early = helloed(1);
        send_then_tick([&] { early[0]->send(MSG_LOGIN, {}, {"keeper", "pass-keeper"}); });
        const BotMsg refused = login_answer(*early[0]);
        EXPECT_EQ(refused.type, MSG_LOGIN_REJECT);
        EXPECT_EQ(reason(refused), kLoginTooManyTriesKey);
    }
    advance_clock(kLoginTrySeconds);

    SCOPED_TRACE("logged in again");
    GameBot again;
    int ea = -1;
    ASSERT_NO_FATAL_FAILURE(enter_again(again, "keeper", &ea));
    flood(again, [&] {
        for (int i = 0; i < burst + 2 * past; i++) again.send(MSG_CHAT_SEND, {CHAT_LOCAL}, {"and again", ""});
    });
    for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(closed_by_server(again));
    size_t said = 0;
    for (const std::string &m : log.messages()) said += m.find("past the account's pace dropped") != std::string::npos;
    EXPECT_EQ(said, 1u) << log.text();
}

/* The pace is the account's: logging in again after spending the burst
 * brings back only what the time since refilled, while an account that
 * never sent has its whole burst. */
TEST_F(PaceTest, AReconnectEarnsNoNewBurst) {
    GameBot first, witness, fresh;
    enter(first, "again");
    enter(witness, "witness");
    enter(fresh, "fresh");
    hold_clock(clock_now());
    const int burst = (int)kPaceRules[PACE_CHAT].burst;
    const double spent_at = clock_now();
    send_then_tick([&] {
        for (int i = 0; i < burst; i++) first.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"before", ""});
    });
    int spent = 0;
    read_until(witness, [&](const BotMsg &m) { return (spent += lines_of({m}, "again")) == burst; });
    send_then_tick([&] { first.send(MSG_DISCONNECT); });
    ASSERT_TRUE(closed_by_server(first));

    GameBot back;
    int eb = -1;
    ASSERT_NO_FATAL_FAILURE(enter_again(back, "again", &eb));
    send_then_tick([&] {
        for (int i = 0; i < burst; i++) back.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"after", ""});
        /* read after the lines, and shown to the map after them: the mark
         * that every line of theirs was read */
        back.send(MSG_PLAYER_INPUT, {2, 0}, {}, {0.0, 0.0});
        for (int i = 0; i < burst; i++) fresh.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"fresh", ""});
    });
    int fresh_heard = 0;
    bool moved = false;
    const std::vector<BotMsg> heard = read_until(witness, [&](const BotMsg &m) {
        fresh_heard += lines_of({m}, "fresh");
        moved = moved || (m.type == MSG_ENTITY_MOVE && !m.ints.empty() && m.ints[0] == eb);
        return moved && fresh_heard == burst;
    });
    /* the lines were read at this time at the latest */
    const double refilled = kPaceRules[PACE_CHAT].per_second * (clock_now() - spent_at);
    ASSERT_LT(refilled, burst - 1) << "the login took most of a burst's refill on the held clock";
    EXPECT_LE(lines_of(heard, "again"), (int)std::floor(refilled));
    EXPECT_EQ(fresh_heard, burst) << "an account that never sent has its whole burst";
}

/* A day's chat log stops at its bound: the line that would pass it is one
 * saying so, and nothing of the day follows; the chat itself goes on. */
TEST_F(PaceTest, ADaysChatLogEndsAtItsBoundWithOneLine) {
    const size_t bound = 300;
    server_cfg.chat_log_day_bytes = bound;
    ASSERT_NO_FATAL_FAILURE(start());
    GameBot talker, hearer;
    enter(talker, "talker");
    enter(hearer, "hearer");
    LogCapture log(LOG_NOTICE);
    const int said = 8;
    for (int i = 0; i < said; i++) {
        talker.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"a line of the day, number " + std::to_string(i), ""});
        ASSERT_EQ(hearer.wait_for(MSG_CHAT_RECV).type, MSG_CHAT_RECV) << i;
    }
    const std::vector<std::string> logged = chat_log_lines();
    ASSERT_FALSE(logged.empty());
    const std::string end = "[System] server: the log of this day reached its bound of 300 bytes; later lines of the day "
                            "are not written";
    EXPECT_NE(logged.back().find(end), std::string::npos) << logged.back();
    size_t bytes = 0;
    for (size_t i = 0; i + 1 < logged.size(); i++) {
        EXPECT_EQ(logged[i].find(end), std::string::npos) << "said once, last";
        bytes += logged[i].size() + 1;
    }
    EXPECT_LE(bytes, bound);
    EXPECT_LT(logged_by(logged, "talker"), said);
    EXPECT_GE(logged_by(logged, "talker"), 1);
    EXPECT_TRUE(log.contains("reached its bound of 300 bytes")) << log.text();
}

/* Wrong passwords for one account from several connections at once: the
 * burst is checked, the rest refused before any key is derived, with a
 * reason of their own, and the log says so once for the stretch; once the
 * name's tries are back, one line counts the refusals and the name is
 * forgotten. */
TEST_F(PaceTest, GuessesFromManyConnectionsAtOnceDeriveNoMoreThanTheBurst) {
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
TEST_F(PaceTest, TheRightPasswordGivesItsTryBack) {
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
TEST_F(PaceTest, LoginsOfMadeUpNamesLeaveNoPaceBehind) {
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
TEST_F(PaceTest, AGuesserKeepsNoOwnerOut) {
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
TEST_F(PaceTest, GuessersAtTwentyAddressesLeaveTheOwnersNewAddressIn) {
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
TEST_F(PaceTest, ASchoolBehindOneAddressMistypingOnceAllGetIn) {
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
TEST_F(PaceTest, AGuesserAtAnAddressLeavesItsHomePlayersIn) {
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
TEST_F(PaceTest, GuessesOverManyNamesLeaveAnotherPlayersLoginItsTurn) {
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
         * the clock is moved on by one try at a time until all are told */
        for (auto &g : guessers) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
            while (g->alive() && std::chrono::steady_clock::now() < end) {
                const BotMsg m = g->next(200);
                if (m.type == MSG_LOGIN_REJECT) break;
                if (m.type < 0 && round == 0) {
                    ASSERT_NO_FATAL_FAILURE(settle());
                }
                if (m.type < 0 && round > 0) {
                    advance_clock(kLoginAddressWrongSeconds);
                    waited += kLoginAddressWrongSeconds;
                    ASSERT_NO_FATAL_FAILURE(settle());
                }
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
