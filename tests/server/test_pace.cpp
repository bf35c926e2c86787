/* The pace of a logged-in account: a flood of chat lines and walks reaches
 * the other players and the chat log at the pace and no more, its sender is
 * told once a flood and ended when it keeps on, a reconnect earns no new
 * burst, and a day's chat log stops at its bound with one line saying so.
 * The server's clock is held, so the pace's refill is the time the test
 * moves it on, however slowly the machine runs. (The pace of an account
 * name's logins is test_login_pace.cpp's.) */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cJSON.h>

#include "chat_rules.h"
#include "log_capture.h"
#include "login_pace.h"
#include "map_load.h"
#include "pace.h"
#include "pace_fixture.h"

namespace {

namespace fs = std::filesystem;

class PaceTest : public PaceFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PaceFixture::SetUp());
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
    constexpr int kQuietMs = 2000;
    GameBot clicker, witness;
    const int ec = enter(clicker, "goer");
    enter(witness, "seer");
    hold_clock(clock_now());
    /* each click's path as the map hears it: its start and its time. The
     * verdict counts the ticks between the two clicks, so none more runs
     * while the first tick's path is on its way: the clock moves on only
     * when nothing came for a long while (the path then comes later). */
    auto path_of = [&](int x) {
        std::vector<int> start;
        send_then_tick([&] { clicker.send(MSG_MOVE_TO, {x, spawn_y, 0}); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (start.empty() && std::chrono::steady_clock::now() < end) {
            const BotMsg m = witness.next(kQuietMs);
            if (m.type < 0) settle();
            else if (m.type == MSG_NPC_PATH && m.ints.size() >= 6 && m.ints[0] == ec)
                start = {m.ints[4], m.ints[5], m.ints[2]};
        }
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
    /* the reader may still be handing over what came before the end: each
     * read waits until it has, and no longer */
    for (BotMsg m = flooder.next(); m.type >= 0; m = flooder.next())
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
    /* each read waits until the reader has handed over all that came */
    for (BotMsg m = flooder.next(); m.type >= 0; m = flooder.next()) look(m);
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

} // namespace
