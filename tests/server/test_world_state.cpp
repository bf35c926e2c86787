// Where a character left the world, kept in its account file and found again
// at the next login: the file written whole (0600, by rename) with map,
// position, facing and pools; a file from before, or one whose place cannot
// be entered, enters at the spawn; pools above their maxima are cut down; a
// character saved dead stands up whole; a login taking over a session enters
// where that session stood. The place reaches the file seconds after a walk,
// and the game hour is kept across a restart.
#include <sys/stat.h>

#include "fight_fixture.h"
#include "log_capture.h"

namespace {

class RememberTest : public FightTest {
  protected:
    /* Walks p onto world tile (tx, ty) and waits until it stands there. */
    void walk_to(Player &p, int tx, int ty) {
        send(p, MSG_MOVE_TO, {tx, ty});
        ASSERT_TRUE(pump(p, [&] {
            const Pos at = p.where(p.eid);
            return (int)std::floor(at.x) == tx && (int)std::floor(at.y) == ty && at.anim == 0;
        }, 400));
    }
    /* The pools of p's own last 114. */
    BotMsg own_pools(const Player &p) const { return p.of(MSG_ENTITY_COMBAT_STATE, 0, p.eid).back(); }
};

const float kSpawnX = 48.5f, kSpawnY = 48.5f;
const int kTx = 45, kTy = 46; /* a free tile near the spawn */

TEST_F(RememberTest, ALoginEntersWhereTheLastOneLeftWithItsMana) {
    start();
    Player a;
    enter(a, "keeper");
    learn(a, "Holy/mend"); /* a new character knows only Firebolt */
    send(a, MSG_CAST_SPELL, {a.eid, 0}, {"Holy/mend"});
    walk_to(a, kTx, kTy);
    const Pos left = a.where(a.eid);
    logout(a);

    /* the file: written whole by rename, for its owner only */
    struct stat st;
    ASSERT_EQ(stat(account_file("keeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto &e : fs::directory_iterator(account_file("keeper").parent_path()))
        EXPECT_EQ(e.path().extension(), ".json") << e.path() << " left behind";
    cJSON *acc = read_json(account_file("keeper"));
    ASSERT_NE(acc, nullptr);
    const cJSON *ch = cJSON_GetObjectItemCaseSensitive(acc, "character");
    const cJSON *place = cJSON_GetObjectItemCaseSensitive(ch, "place");
    ASSERT_TRUE(cJSON_IsObject(place));
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(place, "map")->valuestring, "world_valdor");
    EXPECT_NEAR(cJSON_GetObjectItemCaseSensitive(place, "x")->valuedouble, left.x, 1e-4);
    EXPECT_NEAR(cJSON_GetObjectItemCaseSensitive(place, "y")->valuedouble, left.y, 1e-4);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(place, "facing")->valueint, left.dir);
    const int mana = cJSON_GetObjectItemCaseSensitive(ch, "mana")->valueint;
    EXPECT_GE(mana, 0);
    cJSON_Delete(acc);

    relogin(a);
    EXPECT_EQ(a.of(MSG_LOGIN_ACK).back().strs, std::vector<std::string>{"world_valdor"});
    const BotMsg own = a.of(MSG_ENTITY_SPAWN, 0, a.eid).back();
    EXPECT_NEAR(own.dbls.at(0), left.x, 0.01);
    EXPECT_NEAR(own.dbls.at(1), left.y, 0.01);
    const Pos full = record_of(a.of(MSG_FULL_STATE, 0, a.eid).back());
    EXPECT_NEAR(full.x, left.x, 0.01);
    EXPECT_NEAR(full.y, left.y, 0.01);
    EXPECT_EQ(full.dir, left.dir);
    EXPECT_EQ(a.of(MSG_ENTITY_COMBAT_STATE, 0, a.eid).front().ints[3], mana) << "the saved mana";
}

TEST_F(RememberTest, ASavedPlaceThatCannotBeEnteredEntersAtTheSpawn) {
    start();
    Player a;
    enter(a, "wanderer");
    walk_to(a, kTx, kTy);
    logout(a);
    const std::string saved = account_text("wanderer");
    struct Case {
        const char *name;
        std::function<void(cJSON *ch, cJSON *place)> edit;
        std::string raw_from, raw_to; /* a text edit after, for what JSON cannot hold */
        bool at_spawn;
        bool full; /* pools full, else the saved ones (cut to the maxima) */
        const char *logged;
    };
    const Case cases[] = {
        {"a file from before places", [](cJSON *ch, cJSON *) { cJSON_DeleteItemFromObject(ch, "place"); }, "", "",
         true, true, nullptr},
        {"a position that is not finite", [](cJSON *, cJSON *p) { set_number(p, "x", 12345.5); }, "12345.5", "1e999",
         true, false, "not a finite position"},
        {"a position off the map", [](cJSON *, cJSON *p) { set_number(p, "x", 5000.5); }, "", "", true, false, "off the map"},
        {"a position in the wall", [](cJSON *, cJSON *p) {
             set_number(p, "x", 56.5);
             set_number(p, "y", 40.5);
         }, "", "", true, false, "on a blocked tile"},
        {"a map this server lacks", [](cJSON *, cJSON *p) {
             cJSON_ReplaceItemInObject(p, "map", cJSON_CreateString("atlantis"));
         }, "", "", true, false, "on a map this server does not have"},
        {"saved dead", [](cJSON *ch, cJSON *p) {
             cJSON_ReplaceItemInObject(p, "dead", cJSON_CreateTrue());
             set_number(ch, "hp", 0);
         }, "", "", true, true, "left the world dead"},
        {"pools above their maxima", [](cJSON *ch, cJSON *) {
             set_number(ch, "hp", 99999);
             set_number(ch, "mana", 99999);
         }, "", "", false, false, "above their maxima"},
        {"a pool below -1", [](cJSON *ch, cJSON *) { set_number(ch, "hp", -5); }, "", "", false, false, "out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkdir::write(account_file("wanderer"), saved);
        edit_character(data_dir(), "wanderer", [&](cJSON *ch) {
            c.edit(ch, cJSON_GetObjectItemCaseSensitive(ch, "place"));
            set_number(ch, "mana", 1); /* a saved pool, kept only where the place is */
        });
        if (!c.raw_from.empty()) {
            std::string text = account_text("wanderer");
            const size_t at = text.find(c.raw_from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, c.raw_from.size(), c.raw_to);
            TempWorkdir::write(account_file("wanderer"), text);
        }
        LogCapture log(LOG_NOTICE);
        relogin(a);
        const Pos at = record_of(a.of(MSG_FULL_STATE, 0, a.eid).back());
        const BotMsg pools = a.of(MSG_ENTITY_COMBAT_STATE, 0, a.eid).front();
        if (c.at_spawn) {
            EXPECT_FLOAT_EQ(at.x, kSpawnX);
            EXPECT_FLOAT_EQ(at.y, kSpawnY);
        } else {
            EXPECT_EQ((int)std::floor(at.x), kTx);
            EXPECT_EQ((int)std::floor(at.y), kTy);
        }
        EXPECT_EQ(pools.ints[1], pools.ints[2]) << "hit points cut down to the maximum, or full";
        EXPECT_EQ(pools.ints[3], c.full ? pools.ints[4] : 1) << "mana";
        EXPECT_EQ(pools.ints[5], 0) << "alive";
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        logout(a);
    }
}

TEST_F(RememberTest, ALoginTakingOverASessionEntersWhereItStood) {
    start();
    Player a, b;
    enter(a, "twice");
    walk_to(a, kTx, kTy);
    const Pos stood = a.where(a.eid);
    b.name = "twice";
    ASSERT_TRUE(b.bot.connect(game_server_port(srv)));
    players.push_back(&b);
    send(b, MSG_HELLO, {79, 0});
    pump_for(b, MSG_ASSET_MANIFEST);
    login(b, false);
    EXPECT_EQ(a.of(MSG_LOGIN_REJECT).back().strs, std::vector<std::string>{"server.session.taken_over"});
    const Pos at = record_of(b.of(MSG_FULL_STATE, 0, b.eid).back());
    EXPECT_NEAR(at.x, stood.x, 0.01);
    EXPECT_NEAR(at.y, stood.y, 0.01);
}

/* Walking is kept while the player plays, with the timed save of the rest
 * of the account: a server dying seconds after the walk ended finds the
 * player's new place in its file. */
TEST_F(RememberTest, ThePlaceReachesTheFileSecondsAfterTheWalk) {
    start();
    Player a;
    enter(a, "walker");
    /* the first walk moves the tutorial on too, which is a change of its own */
    walk_to(a, kTx, kTy);
    seconds(3);
    walk_to(a, kTx + 2, kTy);
    const Pos stood = a.where(a.eid);
    seconds(3);
    cJSON *acc = read_json(account_file("walker"));
    ASSERT_NE(acc, nullptr);
    const cJSON *place = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(acc, "character"), "place");
    ASSERT_TRUE(cJSON_IsObject(place));
    EXPECT_NEAR(cJSON_GetObjectItemCaseSensitive(place, "x")->valuedouble, stood.x, 1e-4);
    EXPECT_NEAR(cJSON_GetObjectItemCaseSensitive(place, "y")->valuedouble, stood.y, 1e-4);
    cJSON_Delete(acc);
}

/* The game hour is the stand-in's to keep: written while the world runs,
 * so a server started on the same data after a crash goes on from the hour
 * last written instead of the first morning. */
TEST_F(RememberTest, TheWorldClockGoesOnAfterARestart) {
    start();
    seconds(15); /* half a game hour past the first morning's 06:00 */
    const fs::path file = fs::path(data_dir()) / "world.json";
    const std::string written = TempWorkdir::read(file);
    cJSON *w = cJSON_Parse(written.c_str());
    ASSERT_NE(w, nullptr) << "no world file while the server runs";
    const cJSON *hour = cJSON_GetObjectItemCaseSensitive(w, "game_hour");
    ASSERT_TRUE(cJSON_IsNumber(hour));
    const double kept = hour->valuedouble;
    cJSON_Delete(w);
    EXPECT_GT(kept, 6.25);
    EXPECT_LE(kept, 6.5 + 1e-6);
    /* the file as a crash would have left it, not as the stop writes it */
    game_server_stop(&srv);
    TempWorkdir::write(file, written);
    restart();
    Player a;
    enter(a, "dawn");
    const BotMsg sync = pump_for(a, MSG_TIME_SYNC);
    ASSERT_FALSE(sync.dbls.empty());
    /* sent at some tick since the restart: one game hour per 30 s on */
    EXPECT_GE(sync.dbls[0], kept - 1e-9) << "the hour goes on from the one kept";
    EXPECT_LE(sync.dbls[0], kept + now() / 30 + 1e-9);
}

/* A world file the server cannot use is logged and the world starts at the
 * first morning, as if it had never run. */
TEST_F(RememberTest, AWorldFileWithoutAUsableHourStartsAtTheFirstMorning) {
    start();
    const fs::path file = fs::path(data_dir()) / "world.json";
    for (const char *text : {"not json", "{\"game_hour\": 99}", "{\"game_hour\": \"noon\"}", ""}) {
        SCOPED_TRACE(text);
        game_server_stop(&srv);
        TempWorkdir::write(file, text);
        LogCapture log(LOG_ERR);
        restart();
        EXPECT_TRUE(log.contains("holds no game hour")) << log.text();
        Player a;
        enter(a, std::string("early") + std::to_string(text[0] ? (int)std::string(text).size() : 0));
        const BotMsg sync = pump_for(a, MSG_TIME_SYNC);
        ASSERT_FALSE(sync.dbls.empty());
        EXPECT_GE(sync.dbls[0], 6.0 - 1e-9);
        EXPECT_LE(sync.dbls[0], 6.0 + now() / 30 + 1e-9);
    }
}

} // namespace
