/* The stand-in's moderation end to end, one moderator and one player in
 * the world: the player's moderator requests are refused and change
 * nothing; the moderator's mute, kick, ban and unban, teleport, chat log,
 * self toggles and player editor really happen, each refused with a key
 * when its values are wrong, and each success audited in the log. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "books.h"
#include "chat_rules.h"
#include "combat_stats.h"
#include "entity_wire.h"
#include "game_bot.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "test_server_config.h"
#include "moderation_fixture.h"

namespace {

namespace fs = std::filesystem;

/* One 49 record's position and velocity. */
struct Rec {
    int eid = -1;
    float x = 0, y = 0, vx = 0, vy = 0;
};
Rec rec_of(const BotMsg &m) {
    Rec r;
    if (m.ints.empty() || m.strs.empty()) return r;
    float z, vz;
    int dir, anim;
    unsigned flags;
    uint32_t ms;
    entity_wire_unpack((const uint8_t *)m.strs[0].data(), m.strs[0].size(), &r.x, &r.y, &z, &r.vx, &r.vy, &vz, &dir,
                       &anim, &flags, &ms);
    r.eid = m.ints[0];
    return r;
}

/* The speed (tiles/s) the next moving record of eid carries; -1 when none came. */
float walking_speed(GameBot &bot, int eid) {
    for (;;) {
        BotMsg m = bot.wait_for(MSG_ENTITY_MOVE);
        if (m.type < 0) return -1;
        const Rec r = rec_of(m);
        if (r.eid == eid && std::hypot(r.vx, r.vy) > 0.01f) return std::hypot(r.vx, r.vy);
    }
}

/* Where the next standing record of eid puts it; false when none came. */
bool standing_at(GameBot &bot, int eid, float *x, float *y) {
    for (;;) {
        BotMsg m = bot.wait_for(MSG_ENTITY_MOVE);
        if (m.type < 0) return false;
        const Rec r = rec_of(m);
        if (r.eid != eid || std::hypot(r.vx, r.vy) > 0.01f) continue;
        *x = r.x;
        *y = r.y;
        return true;
    }
}

TEST_F(ModerationTest, APlayersModeratorRequestsAreRefusedAndChangeNothing) {
    LogCapture log(LOG_NOTICE);
    const struct {
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
        std::vector<double> dbls;
    } reqs[] = {{MSG_MOD_PLAYER_LIST_REQ, {}, {}, {}},
                {MSG_MOD_MUTE, {300}, {"moddy"}, {}},
                {MSG_MOD_KICK, {}, {"moddy", "x"}, {}},
                {MSG_MOD_CHAT_LOG_REQ, {0, 50}, {today('_')}, {}},
                {MSG_MOD_SPAWN_LIST_REQ, {}, {}, {}},
                {MSG_MOD_SELF_TOGGLE, {3, 1}, {}, {5.0}},
                {MSG_MOD_EDIT_PLAYER_REQ, {}, {"moddy"}, {}},
                {MSG_MOD_EDIT_PLAYER_APPLY, {1, 0, 0, 0, 1, 1, 1, 1, 1, 1}, {"moddy"}, {}}};
    for (const auto &r : reqs) {
        player.send(r.type, r.ints, r.strs, r.dbls);
        EXPECT_EQ(ack(player), (std::pair<int, std::string>{0, "server.mod.not_allowed"})) << r.type;
    }
    EXPECT_TRUE(mod.alive());
    EXPECT_FALSE(log.contains("server: moderation: 'plain'")) << "nothing done for the player";
    /* the moderator is not muted: its chat reaches the player */
    mod.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"still here", ""});
    BotMsg line = player.wait_for(MSG_CHAT_RECV);
    ASSERT_EQ(line.strs.size(), 3u);
    EXPECT_EQ(line.strs[1], "still here");
}

TEST_F(ModerationTest, MuteSilencesThePlayerAndShowsInTheList) {
    LogCapture log(LOG_NOTICE);
    for (int bad : {0, -5, 30 * 86400 + 1}) {
        mod.send(MSG_MOD_MUTE, {bad}, {"plain"});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.bad_duration"})) << bad;
    }
    mod.send(MSG_MOD_MUTE, {300}, {"nobody_here"});
    EXPECT_EQ(ack(mod).second, "server.mod.unknown_player");
    mod.send(MSG_MOD_MUTE, {300}, {"plain"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.muted_done"}));
    EXPECT_TRUE(log.contains("server: moderation: 'moddy' mute 'plain' (300 s, reason '')")) << log.text();

    player.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"spam spam", ""});
    BotMsg told = player.wait_for(MSG_CHAT_RECV);
    while (told.type >= 0 && told.strs.at(1) != "server.mod.muted") told = player.wait_for(MSG_CHAT_RECV);
    ASSERT_EQ(told.ints.size(), 3u);
    EXPECT_EQ(told.ints[0], CHAT_SYSTEM);
    EXPECT_EQ(told.strs.at(1), "server.mod.muted");
    EXPECT_EQ(mod.wait_for(MSG_CHAT_RECV, 300).type, -1) << "the muted line reached someone";

    mod.send(MSG_MOD_PLAYER_LIST_REQ);
    BotMsg list = mod.wait_for(MSG_MOD_PLAYER_LIST);
    ASSERT_EQ(list.ints.size(), 1u + 2 * 4 + 2) << "two rows and their flags";
    for (int i = 0; i < 2; i++) {
        const bool is_mod = list.strs[2 * i] == "moddy";
        EXPECT_EQ(list.ints[1 + 4 * i + 2], is_mod ? 0 : 1) << "muted";
        EXPECT_EQ(list.ints[1 + 4 * i + 3], is_mod ? 1 : 0) << "is_mod";
    }

    /* the mute is the account's: a new login is still muted */
    player.close();
    GameBot again;
    ASSERT_GE(bot_enter_world(again, port, "plain", "pass-plain", false), 0);
    again.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"back", ""});
    EXPECT_EQ(again.wait_for(MSG_CHAT_RECV).strs.at(1), "server.mod.muted");
}

TEST_F(ModerationTest, KickClosesAfterTheReasonAndTheAccountMayReturn) {
    LogCapture log(LOG_NOTICE);
    mod.send(MSG_MOD_KICK, {}, {"plain", "cool down"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.kick_done"}));
    BotMsg why = player.wait_for(MSG_LOGIN_REJECT);
    /* the key, and the moderator's words: the panel says "they see it" */
    EXPECT_EQ(why.strs, (std::vector<std::string>{"server.mod.kicked", "cool down"}));
    EXPECT_TRUE(player.wait_closed());
    EXPECT_TRUE(log.contains("'moddy' kick 'plain' (reason 'cool down')")) << log.text();
    GameBot again;
    EXPECT_EQ(relogin(again), MSG_LOGIN_ACK);
    mod.send(MSG_MOD_KICK, {}, {"../x", ""});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.not_online"}));
    EXPECT_TRUE(mod.alive());
}

/* The reason comes from a client and goes to another: control characters
 * (and the other characters that break a line) become blanks, a no-break
 * space stays, text that is not UTF-8 is not passed on, and a long one is
 * cut on a whole character to what the panel's field holds. */
TEST_F(ModerationTest, AKickReasonReachesThePlayerAsPlainBoundedText) {
    std::string accents;
    for (int i = 0; i < 100; i++) accents += "\xc3\xa9"; /* 200 bytes of é */
    const struct {
        const char *name;
        std::string typed, shown;
    } rows[] = {
        {"control characters", "go\n away\tnow\x7f", "go  away now "},
        /* a next line (U+0085) and the line and paragraph separators break a
         * line too: one blank each */
        {"line breaks beyond ASCII", "a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d\xc2\xa0" "e",
         "a b c d\xc2\xa0" "e"},
        {"not UTF-8", "bad \xff byte", ""},
        {"cut on a whole character", accents, accents.substr(0, 128)},
        {"cut inside one", "a" + accents, "a" + accents.substr(0, 126)},
    };
    for (const auto &r : rows) {
        GameBot victim;
        ASSERT_GE(bot_enter_world(victim, port, "plain", "pass-plain", false), 0) << r.name;
        mod.send(MSG_MOD_KICK, {}, {"plain", r.typed});
        EXPECT_EQ(ack(mod).first, 1) << r.name;
        const BotMsg why = victim.wait_for(MSG_LOGIN_REJECT);
        ASSERT_EQ(why.strs.size(), 2u) << r.name;
        EXPECT_EQ(why.strs[0], "server.mod.kicked") << r.name;
        EXPECT_EQ(why.strs[1], r.shown) << r.name;
        EXPECT_TRUE(victim.wait_closed()) << r.name;
    }
}

TEST_F(ModerationTest, BanRefusesLoginsUntilLifted) {
    mod.send(MSG_MOD_BAN, {60}, {"plain", "spam"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.ban_done"}));
    EXPECT_EQ(player.wait_for(MSG_LOGIN_REJECT).strs, (std::vector<std::string>{"server.mod.banned", "spam"}));
    EXPECT_TRUE(player.wait_closed());
    GameBot refused;
    EXPECT_EQ(relogin(refused), MSG_LOGIN_REJECT);
    mod.send(MSG_MOD_UNBAN, {}, {"plain"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.unban_done"}));
    GameBot back;
    EXPECT_EQ(relogin(back), MSG_LOGIN_ACK);
    mod.send(MSG_MOD_UNBAN, {}, {"plain"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.not_banned"}));
    mod.send(MSG_MOD_BAN, {0}, {"plain", "x"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.bad_duration"}));
}

TEST_F(ModerationTest, TeleportPutsTheModeratorBesideThePlayer) {
    /* the player walks off first, so the two no longer stand together */
    player.send(MSG_PLAYER_INPUT, {2, 0}, {}, {0.0, 0.0});
    ASSERT_GT(walking_speed(mod, ep), 0.0f) << "the player did not walk";
    player.send(MSG_PLAYER_INPUT, {-1, 0}, {}, {0.0, 0.0});
    float px = NAN, py = NAN;
    ASSERT_TRUE(standing_at(mod, ep, &px, &py)) << "no record of the player stopping";
    mod.pending.clear();
    mod.send(MSG_MOD_TELEPORT_TO, {}, {"plain"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.teleported"}));
    float mx = NAN, my = NAN;
    ASSERT_TRUE(standing_at(mod, em, &mx, &my)) << "no record of the moderator";
    EXPECT_LE(std::hypot(mx - px, my - py), 1.0f) << mx << "," << my << " vs " << px << "," << py;
    mod.send(MSG_MOD_TELEPORT_TO, {}, {"nobody_here"});
    EXPECT_EQ(ack(mod).first, 0);
}

TEST_F(ModerationTest, ChatLogIsReadByDayAndOnlyForRealDates) {
    mod.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"a line for the record", ""});
    ASSERT_EQ(player.wait_for(MSG_CHAT_RECV).type, MSG_CHAT_RECV);
    for (char sep : {'_', '-'}) {
        mod.send(MSG_MOD_CHAT_LOG_REQ, {0, 50}, {today(sep)});
        BotMsg page = mod.wait_for(MSG_MOD_CHAT_LOG_DATA);
        ASSERT_EQ(page.ints.size(), 2u) << sep;
        EXPECT_EQ(page.ints[0], 1);
        EXPECT_EQ(page.ints[1], 1);
        ASSERT_EQ(page.strs.size(), 1u);
        EXPECT_NE(page.strs[0].find("moddy: a line for the record"), std::string::npos) << page.strs[0];
    }
    /* the log is the server's alone */
    struct stat st;
    ASSERT_EQ(stat((wd.path() / "server-data" / "chatlog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((wd.path() / "server-data" / "chatlog" / (today('_') + ".log")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    mod.send(MSG_MOD_CHAT_LOG_REQ, {5, 50}, {today('_')});
    EXPECT_EQ(mod.wait_for(MSG_MOD_CHAT_LOG_DATA).ints, (std::vector<int>{0, 1})) << "past the end";
    mod.send(MSG_MOD_CHAT_LOG_REQ, {0, 50}, {"1999_01_01"});
    EXPECT_EQ(mod.wait_for(MSG_MOD_CHAT_LOG_DATA).ints, (std::vector<int>{0, 0})) << "a day without a log";
    for (const char *bad : {"../../etc/passwd", "2026_02_30", "2026-13-01", "2026_03-05", "2026_3_5", ""}) {
        mod.send(MSG_MOD_CHAT_LOG_REQ, {0, 50}, {bad});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.bad_date"})) << bad;
    }
    for (auto [off, count] : std::vector<std::pair<int, int>>{{-1, 50}, {0, 0}, {0, 51}}) {
        mod.send(MSG_MOD_CHAT_LOG_REQ, {off, count}, {today('-')});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.bad_page"})) << off << " " << count;
    }
}

/* The chat log counts the lines a failing disk would not take and says
 * so once it takes them again; a line a torn write left without its end
 * gets one before the next line, which is not glued to it. */
TEST_F(ModerationTest, ChatLogCountsWhatItCouldNotWriteAndEndsATornLine) {
    const fs::path file = wd.path() / "server-data" / "chatlog" / (today('_') + ".log");
    fs::create_directories(file.parent_path());
    const std::string torn = "12:00:00 [Global] someone: a line cut sh";
    std::ofstream(file) << torn;
    LogCapture log(LOG_NOTICE);
    moderation_test::chat_log_fails = true;
    const int lost = 3;
    for (int i = 0; i < lost; i++) mod.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"lost " + std::to_string(i), ""});
    for (int i = 0; i < lost; i++) ASSERT_EQ(player.wait_for(MSG_CHAT_RECV).type, MSG_CHAT_RECV);
    /* a read is answered once every line handed before it was tried */
    mod.send(MSG_MOD_CHAT_LOG_REQ, {0, 50}, {today('_')});
    EXPECT_EQ(mod.wait_for(MSG_MOD_CHAT_LOG_DATA).ints, (std::vector<int>{1, 1}));
    moderation_test::chat_log_fails = false;
    mod.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"kept", ""});
    ASSERT_EQ(player.wait_for(MSG_CHAT_RECV).type, MSG_CHAT_RECV);
    mod.send(MSG_MOD_CHAT_LOG_REQ, {0, 50}, {today('_')});
    const BotMsg page = mod.wait_for(MSG_MOD_CHAT_LOG_DATA);
    ASSERT_EQ(page.strs.size(), 2u) << (page.strs.empty() ? "" : page.strs[0]) << "\n" << log.text();
    EXPECT_EQ(page.strs[0], torn);
    EXPECT_NE(page.strs[1].find("] moddy: kept"), std::string::npos) << page.strs[1];
    EXPECT_EQ(log.count("server: the chat log is written again; " + std::to_string(lost) +
                        " chat lines could not be written meanwhile"),
              1u)
        << log.text();
    size_t said = 0;
    for (const std::string &m : log.messages()) said += m.find("cannot append to the chat log") != std::string::npos;
    EXPECT_EQ(said, 1u) << log.text();
}

TEST_F(ModerationTest, SelfTogglesAreCheckedAndAcknowledged) {
    const struct {
        int kind, on;
        double value;
        int ok;
    } cases[] = {{0, 1, 0, 1}, {1, 1, 0, 1}, {2, 0, 0, 1},  {3, 1, 3.0, 1}, {3, 1, 20.5, 0},
                 {3, 1, 0.5, 0}, {3, 1, NAN, 0}, {3, 0, 0, 1}, {4, 1, 0, 0}, {-1, 1, 0, 0}};
    for (const auto &c : cases) {
        mod.send(MSG_MOD_SELF_TOGGLE, {c.kind, c.on}, {}, {c.value});
        EXPECT_EQ(ack(mod).first, c.ok) << c.kind << " " << c.value;
    }
}

TEST_F(ModerationTest, EditorReadsAndChangesAPlayerWithinRange) {
    LogCapture log(LOG_NOTICE);
    mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {"plain"});
    BotMsg data = mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA);
    ASSERT_GE(data.ints.size(), 11u);
    EXPECT_EQ(data.strs.at(0), "plain");
    EXPECT_EQ(data.ints[0], 1) << "level";
    mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {"nobody_here"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.unknown_player"}));

    for (int level : {0, -1, 101}) {
        mod.send(MSG_MOD_EDIT_PLAYER_APPLY, {level, 0, 0, 10, 10, 10, 10, 10, 10, 10}, {"plain"});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.bad_value"})) << level;
    }
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, {3, 500, 2, -1, 10, 10, 10, 10, 10, 10}, {"plain"});
    EXPECT_EQ(ack(mod).first, 0) << "negative gold";
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, {3, 0, 0, 0, 10, 10, 0, 10, 10, 10}, {"plain"});
    EXPECT_EQ(ack(mod).first, 0) << "a stat of 0";

    player.pending.clear();
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, {3, 500, 2, 1234, 11, 12, 13, 14, 15, 16}, {"plain"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.edit_saved"}));
    EXPECT_TRUE(log.contains("'moddy' player edit 'plain' (level 3 xp 500 points 2 gold 1234 stats 11 12 13 14 15 16)"))
        << log.text();
    /* the world entry's own 179 may still be on its way: the edited one follows it */
    BotMsg stats;
    do stats = player.wait_for(MSG_PLAYER_STATS_SYNC);
    while (stats.type >= 0 && stats.ints.size() >= 2 && stats.ints[0] != 3);
    ASSERT_GE(stats.ints.size(), 4u) << "no 179 with the new level";
    EXPECT_EQ(stats.ints[1], 500);
    /* the gold changed: the player's bag is sent again with it */
    BotMsg bag;
    do bag = player.wait_for(MSG_INVENTORY_SYNC);
    while (bag.type >= 0 && std::find(bag.strs.begin(), bag.strs.end(), "gold") != bag.strs.end() &&
           bag.ints.at(4 + 3 * (std::find(bag.strs.begin(), bag.strs.end(), "gold") - bag.strs.begin())) != 1234);
    EXPECT_GE(bag.type, 0) << "no 101 with the gold set";
    mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {"plain"});
    data = mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA);
    ASSERT_GE(data.ints.size(), 10u);
    EXPECT_EQ(std::vector<int>(data.ints.begin(), data.ints.begin() + 10),
              (std::vector<int>{3, 500, 2, 1234, 11, 12, 13, 14, 15, 16}));
}

/* The six stats a player's Character window shows from its 179 and the
 * skills its 231 listed: the rolled base with what the points spent, the
 * rebirth bonuses and the passive skills add, by the rule the window uses. */
std::vector<int> window_stats(const BotMsg &m, const Skillbook &skills) {
    std::vector<int> t;
    if (m.ints.size() < 23) return t;
    BaseStats spent{}, rebirth{};
    for (int i = 0; i < 6; i++) {
        *base_stats_at(&spent, i) = m.ints[10 + i];
        *base_stats_at(&rebirth, i) = m.ints[17 + i];
    }
    const BaseStats bonus = combat_stats_character_bonus(&spent, &rebirth, &skills);
    for (int i = 0; i < 6; i++) t.push_back(m.ints[4 + i] + base_stats_get(&bonus, i));
    return t;
}

TEST_F(ModerationTest, EditorShowsAndSetsTheStatsTheCharacterWindowShows) {
    Skillbook skills{};
    for (const std::string &id : player.wait_for(MSG_SKILL_LIST_SYNC).strs) skillbook_add(&skills, id.c_str());
    /* the player spends a point on DEX and three on CON */
    for (int stat : {1, 2, 2, 2}) {
        player.send(MSG_STAT_ASSIGN, {stat});
        ASSERT_EQ(player.wait_for(MSG_STAT_ASSIGN_ACK).ints.at(0), 1) << stat;
    }
    BotMsg sync;
    do sync = player.wait_for(MSG_PLAYER_STATS_SYNC);
    while (sync.type >= 0 && sync.ints.size() > 3 && sync.ints[3] != 0);
    const std::vector<int> shown = window_stats(sync, skills);
    ASSERT_EQ(shown.size(), 6u);
    ASSERT_GT(sync.ints[10 + 2], 0) << "points were spent on CON";

    mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {"plain"});
    BotMsg data = mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA);
    ASSERT_GE(data.ints.size(), 10u);
    EXPECT_EQ(std::vector<int>(data.ints.begin() + 4, data.ints.begin() + 10), shown) << "the Character window's";

    /* applying what was read changes nothing; a stat typed is the stat shown */
    std::vector<int> v(data.ints.begin(), data.ints.begin() + 10);
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"plain"});
    EXPECT_EQ(ack(mod).first, 1);
    EXPECT_EQ(window_stats(player.wait_for(MSG_PLAYER_STATS_SYNC), skills), shown);
    v[4 + 1] = 20;
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"plain"});
    EXPECT_EQ(ack(mod).first, 1);
    std::vector<int> want = shown;
    want[1] = 20;
    EXPECT_EQ(window_stats(player.wait_for(MSG_PLAYER_STATS_SYNC), skills), want);
    /* below what was spent on it a stat cannot go: the rolled part stays 1 or more */
    v[4 + 2] = sync.ints[10 + 2];
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"plain"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.bad_value"}));
}

/* The editor writes only what the account loader reads back unchanged: a
 * figure past the file's bounds is refused and the player still logs in;
 * the bounds themselves are kept. */
TEST_F(ModerationTest, EditorWritesOnlyWhatALaterLoginReads) {
    const std::vector<int> shown = editor_figures("plain");
    ASSERT_EQ(shown.size(), 10u);
    const struct {
        const char *name;
        int field, value; /* 1 xp, 2 points, 3 gold */
        int ok;
    } rows[] = {
        {"points past the file's bound", 2, 100001, 0},
        {"gold past one stack", 3, 1000000001, 0},
        {"gold of the largest int", 3, 2147483647, 0},
        {"gold one past one stack", 3, 1000000, 0},
        {"negative xp", 1, -1, 0},
        {"points at the bound", 2, 100000, 1},
        {"gold at one stack", 3, 999999, 1},
    };
    std::vector<int> kept = shown;
    for (const auto &r : rows) {
        std::vector<int> v = kept;
        v[r.field] = r.value;
        mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"plain"});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{r.ok, r.ok ? "server.mod.edit_saved" : "server.mod.bad_value"}))
            << r.name;
        if (r.ok) kept = v;
    }
    GameBot again;
    EXPECT_EQ(relogin(again), MSG_LOGIN_ACK) << "the edited player logs in";
    mod.pending.clear(); /* the fresh values each saved edit came with */
    EXPECT_EQ(editor_figures("plain"), kept);
}

/* A refused edit names the field refused and the range a value there may
 * take (a stat's as the total the editor shows): each end of it is taken. */
TEST_F(ModerationTest, EditorRefusalNamesTheFieldAndWhatItMayHold) {
    const std::vector<int> shown = editor_figures("plain");
    ASSERT_EQ(shown.size(), 10u);
    const struct {
        const char *name;
        int field, value;
        const char *field_name;
    } rows[] = {
        {"level 0", 0, 0, "level"},
        {"a level past the cap", 0, 101, "level"},
        {"negative xp", 1, -1, "xp"},
        {"points past the file's bound", 2, 100001, "points"},
        {"gold past one stack", 3, 1000000, "gold"},
        {"a stat of 0", 4 + 2, 0, "con"},
        {"a stat past its bound", 4 + 5, 2000000000, "cha"},
    };
    LogCapture log(LOG_NOTICE);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int> v = shown;
        v[r.field] = r.value;
        mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"plain"});
        const BotMsg a = mod.wait_for(MSG_MOD_ACTION_ACK);
        ASSERT_EQ(a.ints.size(), 4u);
        EXPECT_EQ(a.ints[0], 0);
        EXPECT_EQ(a.ints[1], r.field);
        EXPECT_EQ(a.strs, (std::vector<std::string>{"server.mod.bad_value", r.field_name}));
        const int lo = a.ints[2], hi = a.ints[3];
        EXPECT_TRUE(r.value < lo || r.value > hi) << r.value << " in " << lo << ".." << hi;
        for (int end : {lo, hi}) {
            v[r.field] = end;
            mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"plain"});
            EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.edit_saved"})) << end;
        }
        mod.send(MSG_MOD_EDIT_PLAYER_APPLY, shown, {"plain"});
        EXPECT_EQ(ack(mod).first, 1);
    }
    EXPECT_TRUE(log.contains("'moddy' player edit of 'plain' refused (server.mod.bad_value: level may be 1 to 100)"))
        << log.text();
    /* a request short of a figure names the one it lacks */
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, std::vector<int>(shown.begin(), shown.begin() + 9), {"plain"});
    const BotMsg short_one = mod.wait_for(MSG_MOD_ACTION_ACK);
    ASSERT_GE(short_one.ints.size(), 2u);
    EXPECT_EQ(short_one.ints[1], 9);
    EXPECT_EQ(short_one.strs, (std::vector<std::string>{"server.mod.bad_value", "cha"}));
}

/* A character that spent 1,200 points on STR (a rebirth keeps them) shows
 * a total past the rolled stat's bound: sending back what the editor shows
 * with the gold changed is taken, and the player still logs in. */
TEST_F(ModerationTest, EditorTakesBackTheTotalsOfAStrongCharacter) {
    ASSERT_TRUE(bot_create_account(port, "strong", "pass-strong"));
    const std::string dir = (wd.path() / "server-data").string();
    Account acc;
    ASSERT_TRUE(account_load(dir.c_str(), "strong", &acc));
    character_create(&acc.ch, 0, 10);
    acc.ch.bonus.str = 1200;
    acc.ch.rebirths = 3;
    acc.first_login = 0;
    for (int &st : acc.stats) st = 10;
    acc.stats[0] = 15;
    ASSERT_TRUE(account_save(dir.c_str(), &acc));

    mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {"strong"});
    BotMsg data = mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA);
    ASSERT_GE(data.ints.size(), 10u);
    EXPECT_GE(data.ints[4], 1215) << "the total the editor shows";
    std::vector<int> v(data.ints.begin(), data.ints.begin() + 10);
    v[3] = 777;
    mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"strong"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.edit_saved"}));
    ASSERT_TRUE(account_load(dir.c_str(), "strong", &acc));
    EXPECT_EQ(acc.stats[0], 15) << "the rolled part stays";
    EXPECT_EQ(acc.ch.bonus.str, 1200);
    EXPECT_EQ(inventory_get_money(&acc.ch.inv), 777);
    GameBot strong;
    EXPECT_GE(bot_enter_world(strong, port, "strong", "pass-strong", false), 0);
}

/* A player whose file cannot be read is not "no such player" to the
 * editor: the moderator learns the file is at fault. */
TEST_F(ModerationTest, EditorTellsAnUnreadableFileFromAMissingPlayer) {
    TempWorkdir::write((wd.path() / "server-data" / "accounts" / "spoilt.json").string(), "{\"name\": 7}");
    for (const auto &[name, key] : std::vector<std::pair<std::string, std::string>>{
             {"spoilt", "server.mod.unreadable_player"}, {"nobody_here", "server.mod.unknown_player"}}) {
        mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {name});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, key})) << name;
        mod.send(MSG_MOD_EDIT_PLAYER_APPLY, {1, 0, 0, 0, 10, 10, 10, 10, 10, 10}, {name});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, key})) << name;
    }
}

TEST_F(ModerationTest, ChatLogNamesChannelsAndWhisperRecipients) {
    /* a day's log kept before the names were written still reads with them */
    const fs::path dir = wd.path() / "server-data" / "chatlog";
    fs::create_directories(dir);
    TempWorkdir::write((dir / "1999_01_02.log").string(),
                       "10:00:00 [0] anna: hi\n10:00:01 [3] bert: psst\n10:00:02 [7] cara: odd\n"
                       "10:00:03 [2] dan: [1] stays as typed\nnot a log line [1]\n");
    mod.send(MSG_MOD_CHAT_LOG_REQ, {0, 50}, {"1999_01_02"});
    EXPECT_EQ(mod.wait_for(MSG_MOD_CHAT_LOG_DATA).strs,
              (std::vector<std::string>{"10:00:00 [Local] anna: hi", "10:00:01 [Whisper] bert: psst",
                                        "10:00:02 [7] cara: odd", "10:00:03 [Global] dan: [1] stays as typed",
                                        "not a log line [1]"}));

    mod.send(MSG_CHAT_SEND, {CHAT_WHISPER}, {"psst", "plain"});
    ASSERT_EQ(player.wait_for(MSG_CHAT_RECV).type, MSG_CHAT_RECV);
    mod.send(MSG_CHAT_SEND, {CHAT_ZONE}, {"hello map", ""});
    ASSERT_EQ(player.wait_for(MSG_CHAT_RECV).type, MSG_CHAT_RECV);
    mod.send(MSG_MOD_CHAT_LOG_REQ, {0, 50}, {today('_')});
    const BotMsg page = mod.wait_for(MSG_MOD_CHAT_LOG_DATA);
    ASSERT_EQ(page.strs.size(), 2u);
    EXPECT_EQ(page.strs[0].substr(8), " [Whisper] moddy -> plain: psst");
    EXPECT_EQ(page.strs[1].substr(8), " [Zone] moddy: hello map");
    /* the file reads so too */
    const std::string file = TempWorkdir::read(dir / (today('_') + ".log"));
    EXPECT_NE(file.find(" [Whisper] moddy -> plain: psst\n"), std::string::npos) << file;
}

TEST_F(ModerationTest, MapViewRebuildSendsEveryPlayerOnTheMapAFreshPicture) {
    for (GameBot *b : {&mod, &player}) ASSERT_GE(b->wait_for(MSG_MAP_VIEW).type, 0) << "the world entry's picture";
    mod.send(MSG_MOD_REGEN_MAP_VIEWS);
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.map_views_regenerating"}));
    for (GameBot *b : {&mod, &player}) {
        BotMsg view = b->wait_for(MSG_MAP_VIEW);
        ASSERT_FALSE(view.strs.empty());
        EXPECT_EQ(view.strs[0], "world_valdor");
    }
    player.send(MSG_MOD_REGEN_MAP_VIEWS);
    EXPECT_EQ(ack(player).first, 0) << "a plain player's rebuild is refused";
}

} // namespace

namespace {

TEST_F(ModerationTest, SpawnBrowserListsAndMovesToTheMapsPlaces) {
    mod.send(MSG_MOD_SPAWN_LIST_REQ);
    BotMsg page = mod.wait_for(MSG_MOD_SPAWN_LIST);
    ASSERT_GE(page.ints.size(), 3u);
    EXPECT_EQ(page.ints[0], 0);
    ASSERT_GE(page.ints[2], 1);
    ASSERT_GE(page.strs.size(), 3u);
    EXPECT_EQ(page.strs[0], "default");
    EXPECT_EQ(page.strs[2], "world_valdor");
    /* the last entry of the first page: an NPC's spawn point when the map has one */
    const std::string last_id = page.strs[3 * (page.ints[2] - 1)];
    mod.send(MSG_MOD_TELEPORT_TO_SPAWN, {}, {last_id});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.teleported"})) << last_id;
    mod.send(MSG_MOD_TELEPORT_TO_SPAWN, {}, {"../nowhere"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.unknown_spawn"}));
}

/* The number of occupied slots and the gold a 317 of "plain" shows. */
std::pair<int, int> bag_in(const BotMsg &d) {
    if (d.ints.size() < 11) return {-1, -1};
    return {d.ints[10], d.ints[3]};
}
/* ... the one answering a request sent now. */
std::pair<int, int> bag_of(GameBot &mod) {
    mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {"plain"});
    return bag_in(mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA));
}
/* ... the one the server sends by itself after a change: it comes before
 * the change's acknowledgement, which is taken first. */
std::pair<int, int> bag_after(GameBot &mod, int *ok) {
    BotMsg a = mod.wait_for(MSG_MOD_ACTION_ACK);
    *ok = a.ints.empty() ? -1 : a.ints[0];
    for (size_t i = 0; i < mod.pending.size(); i++)
        if (mod.pending[i].type == MSG_MOD_EDIT_PLAYER_DATA) {
            const BotMsg d = mod.pending[i];
            mod.pending.erase(mod.pending.begin() + (long)i);
            return bag_in(d);
        }
    return {-1, -1};
}
bool edit_data_pending(const GameBot &mod) {
    for (const BotMsg &m : mod.pending)
        if (m.type == MSG_MOD_EDIT_PLAYER_DATA) return true;
    return false;
}

/* Each slot of the bag a 317 shows, "slot:id:count" in slot order. */
std::vector<std::string> slots_in(const BotMsg &d) {
    std::vector<std::string> out;
    if (d.ints.size() < 11) return out;
    for (int k = 0; k < d.ints[10] && 11 + 3 * (size_t)k + 2 < d.ints.size() && 1 + (size_t)k < d.strs.size(); k++)
        out.push_back(std::to_string(d.ints[11 + 3 * k]) + ":" + d.strs[1 + k] + ":" + std::to_string(d.ints[13 + 3 * k]));
    return out;
}

/* Apply changes the figures and, for the gold, only the money: every other
 * item keeps its slot and the money its own, whether the gold stays, rises
 * or falls (the money used to move to the first free slot on each Apply). */
TEST_F(ModerationTest, EditorApplyKeepsTheOrderOfTheBag) {
    int ok = -1;
    mod.send(MSG_MOD_GIVE_ITEM, {5, 50}, {"plain", ""});
    bag_after(mod, &ok);
    ASSERT_EQ(ok, 1);
    /* a hole before the money: the first slot emptied */
    mod.send(MSG_MOD_REMOVE_SLOT, {0}, {"plain"});
    bag_after(mod, &ok);
    ASSERT_EQ(ok, 1);
    mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {"plain"});
    const BotMsg before = mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA);
    const std::vector<std::string> kept = slots_in(before);
    ASSERT_GE(kept.size(), 2u);
    const std::vector<int> shown = editor_figures("plain");
    ASSERT_EQ(shown.size(), 10u);
    const int gold = shown[3];
    ASSERT_GE(gold, 50);
    const auto with_gold = [&](int g) {
        std::vector<std::string> v = kept;
        for (std::string &e : v)
            if (e.find(":gold:") != std::string::npos) e = e.substr(0, e.rfind(':') + 1) + std::to_string(g);
        return v;
    };
    for (int g : {gold, gold + 25, gold - 10}) {
        SCOPED_TRACE(g);
        std::vector<int> v = shown;
        v[3] = g;
        mod.send(MSG_MOD_EDIT_PLAYER_APPLY, v, {"plain"});
        /* the editor's fresh values come before the acknowledgement */
        const BotMsg fresh = mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA);
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.edit_saved"}));
        EXPECT_EQ(slots_in(fresh), with_gold(g));
    }
}

TEST_F(ModerationTest, GiveRemoveAndClearChangeTheBagAndTellTheOwner) {
    const auto [slots, gold] = bag_of(mod);
    ASSERT_GT(slots, 0) << "a new character carries its kit";
    const struct {
        int type;
        const char *id;
        int qty;
        const char *key;
    } refused[] = {{5, "", 0, "server.mod.bad_value"},
                   {1, "no_such_sword", 1, "server.mod.unknown_item"},
                   {5, "gold", 1, "server.mod.unknown_item"},
                   {9, "", 1, "server.mod.unknown_item"}};
    for (const auto &r : refused) {
        mod.send(MSG_MOD_GIVE_ITEM, {r.type, r.qty}, {"plain", r.id});
        EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, r.key})) << r.type << " " << r.id;
        EXPECT_FALSE(edit_data_pending(mod)) << "a refusal changes nothing to show";
    }
    /* the player is online: the file is written before the moderator hears back */
    const std::string data = (wd.path() / "server-data").string();
    auto on_disk = [&data]() {
        Account acc;
        EXPECT_TRUE(account_load(data.c_str(), "plain", &acc));
        int used = 0;
        for (const InvSlot &sl : acc.ch.inv.slots) used += sl.type != ITEM_NONE;
        return std::pair<int, int>{used, inventory_get_money(&acc.ch.inv)};
    };
    /* each change shows in the editor without asking: the bag after it
     * comes with its acknowledgement */
    player.pending.clear();
    int ok = -1;
    mod.send(MSG_MOD_GIVE_ITEM, {5, 50}, {"plain", ""});
    const auto given = bag_after(mod, &ok);
    EXPECT_EQ(given.second, gold + 50);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(on_disk().second, gold + 50);
    EXPECT_EQ(player.wait_for(MSG_INVENTORY_SYNC).type, MSG_INVENTORY_SYNC);

    mod.send(MSG_MOD_REMOVE_SLOT, {99}, {"plain"});
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{0, "server.mod.empty_slot"}));
    EXPECT_FALSE(edit_data_pending(mod));
    mod.send(MSG_MOD_REMOVE_SLOT, {0}, {"plain"});
    EXPECT_EQ(bag_after(mod, &ok).first, given.first - 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(player.wait_for(MSG_INVENTORY_SYNC).type, MSG_INVENTORY_SYNC);

    mod.send(MSG_MOD_CLEAR_INVENTORY, {}, {"plain"});
    EXPECT_EQ(bag_after(mod, &ok), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(on_disk(), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(player.wait_for(MSG_INVENTORY_SYNC).type, MSG_INVENTORY_SYNC);
    EXPECT_EQ(bag_of(mod), (std::pair<int, int>{0, 0}));
}

} // namespace

namespace {

TEST_F(ModerationTest, FastTravelMultipliesTheWalkingSpeedRecordsCarry) {
    mod.send(MSG_PLAYER_INPUT, {2, 0}, {}, {0.0, 0.0});
    const float normal = walking_speed(player, em);
    mod.send(MSG_PLAYER_INPUT, {-1, 0}, {}, {0.0, 0.0});
    ASSERT_GT(normal, 0.0f) << "the moderator did not walk";
    /* the records of the first walk still on their way end with the one
     * that stands it still: past that, every moving record is of the
     * second walk (a busy machine's late ones were read as its speed) */
    float stood_x, stood_y;
    ASSERT_TRUE(standing_at(player, em, &stood_x, &stood_y));
    mod.send(MSG_MOD_SELF_TOGGLE, {3, 1}, {}, {3.0});
    EXPECT_EQ(ack(mod).first, 1);
    mod.send(MSG_PLAYER_INPUT, {6, 0}, {}, {0.0, 0.0});
    const float fast = walking_speed(player, em);
    mod.send(MSG_PLAYER_INPUT, {-1, 0}, {}, {0.0, 0.0});
    EXPECT_NEAR(fast, 3.0f * normal, 0.1f * 3.0f * normal);
}

TEST_F(ModerationTest, InvisibleToPlayersHidesTheModeratorUntilOff) {
    mod.send(MSG_MOD_SELF_TOGGLE, {2, 1}, {}, {0.0});
    /* its own client learns the flags, to draw it as a ghost */
    EXPECT_EQ(mod.wait_for(MSG_ADMIN_FLAGS).ints, (std::vector<int>{em, 1}));
    EXPECT_EQ(ack(mod).first, 1);
    BotMsg gone = player.wait_for(MSG_ENTITY_DESPAWN);
    EXPECT_EQ(gone.ints, std::vector<int>{em});
    player.pending.clear();
    /* a move while hidden: no record of it reaches the player */
    mod.send(MSG_MOD_TELEPORT_TO, {}, {"plain"});
    EXPECT_EQ(ack(mod).first, 1);
    mod.send(MSG_MOD_SELF_TOGGLE, {2, 0}, {}, {0.0});
    EXPECT_EQ(mod.wait_for(MSG_ADMIN_FLAGS).ints, (std::vector<int>{em, 0}));
    EXPECT_EQ(ack(mod).first, 1);
    BotMsg back = player.wait_for(MSG_ENTITY_SPAWN);
    ASSERT_FALSE(back.ints.empty());
    EXPECT_EQ(back.ints[0], em);
    for (const BotMsg &m : player.pending)
        EXPECT_FALSE(m.type == MSG_ENTITY_MOVE && !m.ints.empty() && m.ints[0] == em) << "a record while hidden";
}

/* A friend who is an invisible moderator is offline in the list and its
 * updates, and comes back online with its visibility. */
TEST_F(ModerationTest, AnInvisibleModeratorIsOfflineToItsFriends) {
    player.send(MSG_FRIEND_ADD, {}, {"moddy"});
    BotMsg list = player.wait_for(MSG_FRIEND_LIST_SYNC);
    while (list.type >= 0 && list.ints.at(0) == 0) list = player.wait_for(MSG_FRIEND_LIST_SYNC);
    ASSERT_EQ(list.ints, (std::vector<int>{1, 1}));
    mod.send(MSG_MOD_SELF_TOGGLE, {2, 1}, {}, {0.0});
    EXPECT_EQ(ack(mod).first, 1);
    BotMsg status = player.wait_for(MSG_FRIEND_STATUS);
    EXPECT_EQ(status.ints, std::vector<int>{0});
    EXPECT_EQ(status.strs.at(0), "moddy");
    /* the list sent afresh says the same */
    player.send(MSG_FRIEND_REMOVE, {}, {"moddy"});
    player.wait_for(MSG_FRIEND_LIST_SYNC);
    player.send(MSG_FRIEND_ADD, {}, {"moddy"});
    EXPECT_EQ(player.wait_for(MSG_FRIEND_LIST_SYNC).ints, (std::vector<int>{1, 0}));
    mod.send(MSG_MOD_SELF_TOGGLE, {2, 0}, {}, {0.0});
    EXPECT_EQ(ack(mod).first, 1);
    EXPECT_EQ(player.wait_for(MSG_FRIEND_STATUS).ints, std::vector<int>{1});
}

/* A block holds on the server: whatever client the blocker runs, no whisper
 * or line of the blocked sender reaches it; the sender still has its echo. */
TEST_F(ModerationTest, ABlockedSendersLinesNeverReachTheBlocker) {
    player.send(MSG_BLOCK_ADD, {}, {"moddy"});
    EXPECT_EQ(player.wait_for(MSG_BLOCK_ADD_RESULT).ints, std::vector<int>{1});
    player.pending.clear();
    mod.send(MSG_CHAT_SEND, {3}, {"psst", "plain"});
    mod.send(MSG_CHAT_SEND, {0}, {"hello all", ""});
    mod.send(MSG_CHAT_SEND, {2}, {"hello world", ""});
    int echoes = 0;
    while (echoes < 3) {
        const BotMsg m = mod.wait_for(MSG_CHAT_RECV);
        ASSERT_GE(m.type, 0) << "the sender's own lines never came back";
        echoes += m.ints.at(1) == em;
    }
    player.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
    ASSERT_GE(player.wait_for(MSG_CLOCK_SYNC_RESP).type, 0);
    for (const BotMsg &m : player.pending)
        EXPECT_FALSE(m.type == MSG_CHAT_RECV && m.ints.at(1) == em) << m.strs.at(1);
}

} // namespace

namespace {

/* A muted player is told at once, and at each refused line, for how long
 * and why; a banned player's refusal, at the ban and at each login after
 * it, carries the reason and the seconds the ban still runs. */
TEST_F(ModerationTest, AMuteAndABanTellThePlayerTheirReasonAndTime) {
    /* the mute's write is held at the disk past the turn of a second: the
     * player is told the time the moderator gave, not what is left of it
     * once the write lands */
    moderation_test::shut_gate("plain");
    mod.send(MSG_MOD_MUTE, {300}, {"plain", "shouting\nin caps"});
    ASSERT_TRUE(moderation_test::wait_at_gate());
    const std::time_t held = std::time(nullptr);
    while (std::time(nullptr) == held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    moderation_test::open_gate();
    EXPECT_EQ(ack(mod).first, 1);
    BotMsg told = player.wait_for(MSG_CHAT_RECV);
    ASSERT_EQ(told.ints.size(), 3u);
    EXPECT_EQ(told.ints[0], CHAT_SYSTEM);
    EXPECT_EQ(told.ints[2], 300);
    EXPECT_EQ(told.strs, (std::vector<std::string>{"", "server.mod.muted_by", "", "shouting in caps"}));
    player.send(MSG_CHAT_SEND, {CHAT_GLOBAL}, {"why", ""});
    told = player.wait_for(MSG_CHAT_RECV);
    ASSERT_EQ(told.ints.size(), 3u);
    EXPECT_GT(told.ints[2], 0);
    EXPECT_LE(told.ints[2], 300);
    EXPECT_EQ(told.strs, (std::vector<std::string>{"", "server.mod.muted", "", "shouting in caps"}));

    mod.send(MSG_MOD_BAN, {3600}, {"plain", "griefing"});
    EXPECT_EQ(ack(mod).first, 1);
    const BotMsg why = player.wait_for(MSG_LOGIN_REJECT);
    EXPECT_EQ(why.strs, (std::vector<std::string>{"server.mod.banned", "griefing"}));
    EXPECT_EQ(why.ints, std::vector<int>{3600});
    EXPECT_TRUE(player.wait_closed());

    GameBot again;
    ASSERT_TRUE(again.connect(port));
    again.send(MSG_HELLO, {79, 0});
    ASSERT_GE(again.wait_for(MSG_ASSET_MANIFEST).type, 0);
    again.send(MSG_LOGIN, {}, {"plain", "pass-plain"});
    const BotMsg refused = again.wait_for(MSG_LOGIN_REJECT);
    EXPECT_EQ(refused.strs, (std::vector<std::string>{"server.mod.banned", "griefing"}));
    ASSERT_EQ(refused.ints.size(), 1u);
    EXPECT_GT(refused.ints[0], 0);
    EXPECT_LE(refused.ints[0], 3600);
}

/* Each action's audit and refusal lines name it in words, with the reason
 * as the player reads it. */
TEST_F(ModerationTest, TheLogNamesEachAction) {
    LogCapture log(LOG_NOTICE);
    const struct {
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char *line;
    } rows[] = {
        {MSG_MOD_MUTE, {60}, {"plain", "noise"}, "server: moderation: 'moddy' mute 'plain' (60 s, reason 'noise')"},
        {MSG_MOD_BAN, {0}, {"plain", "x"}, "server: moderation: 'moddy' ban refused (server.mod.bad_duration)"},
        {MSG_MOD_UNBAN, {}, {"plain"}, "server: moderation: 'moddy' unban refused (server.mod.not_banned)"},
        {MSG_MOD_TELEPORT_TO, {}, {"plain"}, "server: moderation: 'moddy' teleport to player 'plain' ("},
        {MSG_MOD_GIVE_ITEM, {5, 10}, {"plain", ""}, "server: moderation: 'moddy' give item 'plain' (type 5 '' x 10)"},
        /* a line break typed into a reason cannot start a line of its own */
        {MSG_MOD_KICK, {}, {"plain", "bye\nserver: forged"},
         "server: moderation: 'moddy' kick 'plain' (reason 'bye server: forged')"},
    };
    for (const auto &r : rows) {
        mod.send(r.type, r.ints, r.strs);
        ack(mod);
        EXPECT_TRUE(log.contains(r.line)) << r.line << "\n" << log.text();
    }
    EXPECT_FALSE(log.contains(" type 27")) << log.text();
}

} // namespace
