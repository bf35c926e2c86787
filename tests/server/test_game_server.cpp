// The stand-in server end to end: a bot walks the road a client takes, from
// the handshake through asset sync, account, stat roll and chunks to walking
// in the world; then the refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "asset_manifest.h"
#include "combat_stats.h"
#include "entity_wire.h"
#include "frame_peer.h"
#include "game_bot.h"
#include "game_server_fixture.h"
#include "game_server.h"
#include "input_account.h"
#include "input_timing.h"
#include "log_capture.h"
#include "map_chunk.h"
#include "map_load.h"
#include "msg_types.h"
#include "server_clock.h"
#include "temp_workdir.h"
#include "test_certs.h"
#include "test_server_config.h"
#include "tool_run.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

namespace {

const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";

struct Record {
    float x, y, z, vx, vy;
    int dir, anim;
    uint32_t ms;
};

Record unpack(const BotMsg &m) {
    Record r{};
    unsigned int flags = 0;
    float vz = 0;
    EXPECT_EQ(m.strs.size(), 1u);
    if (m.strs.empty()) return r;
    entity_wire_unpack((const uint8_t *)m.strs[0].data(), m.strs[0].size(), &r.x, &r.y, &r.z, &r.vx, &r.vy, &vz,
                       &r.dir, &r.anim, &flags, &r.ms);
    return r;
}

/* The collision byte of world tile (tx, ty); 1 outside the map. */
int blocked_at(const GameMap *m, int tx, int ty) {
    if (tx < 0 || ty < 0) return 1;
    int gx = tx / CHUNK_SIZE, gy = ty / CHUNK_SIZE;
    if (gx >= m->meta.chunk_grid_w || gy >= m->meta.chunk_grid_h) return 1;
    const Chunk *c = m->chunks[gx + gy * m->meta.chunk_grid_w];
    return c ? c->collision[(ty % CHUNK_SIZE) * CHUNK_SIZE + tx % CHUNK_SIZE] : 1;
}

TEST_F(GameServerTest, HandshakeToWalkEndToEnd) {
    GameBot bot;
    BotMsg man = hello(bot);

    // every manifest file into an empty cache, by prefix and single requests
    N_STR *raw = new_nstr(man.raw.size() + 1);
    memcpy(raw->data, man.raw.data(), man.raw.size());
    raw->written = man.raw.size();
    LIST *manifest = manifest_from_netmsg(raw);
    free_nstr(&raw);
    ASSERT_NE(manifest, nullptr);
    std::map<std::string, std::string> want; // path -> sha
    for (LIST_NODE *n = manifest->start; n; n = n->next) {
        AssetEntry *e = (AssetEntry *)n->ptr;
        want[e->path] = e->sha256;
    }
    manifest_destroy(&manifest);
    ASSERT_TRUE(want.count("players/man/man_walk_e.png"));
    ASSERT_TRUE(want.count("maps/world_valdor/map.json"));
    const std::string prefix = "players/man/";
    size_t by_prefix = 0;
    bot.send(MSG_ASSET_REQUEST_PREFIX, {}, {prefix});
    for (auto &kv : want) {
        if (kv.first.rfind(prefix, 0) == 0 && kv.first.find('/', prefix.size()) == std::string::npos) by_prefix++;
        else bot.send(MSG_ASSET_REQUEST, {}, {kv.first});
    }
    EXPECT_EQ(by_prefix, 64u); // four actions, eight directions, strip and descriptor
    std::string cache = (wd.path() / "botcache").string();
    std::set<std::string> got;
    while (got.size() < want.size()) {
        BotMsg d = bot.wait_for(MSG_ASSET_DATA);
        ASSERT_EQ(d.type, MSG_ASSET_DATA) << got.size() << " of " << want.size();
        ASSERT_EQ(d.strs.size(), 2u);
        ASSERT_TRUE(want.count(d.strs[0])) << d.strs[0];
        ASSERT_TRUE(manifest_save_file(cache.c_str(), d.strs[0].c_str(), d.strs[1].data(), d.strs[1].size()));
        char hex[MANIFEST_SHA256_HEX_SIZE];
        ASSERT_TRUE(manifest_compute_sha256((cache + "/" + d.strs[0]).c_str(), hex, sizeof(hex)));
        EXPECT_EQ(want[d.strs[0]], hex) << d.strs[0];
        EXPECT_TRUE(got.insert(d.strs[0]).second) << "twice: " << d.strs[0];
    }

    bot.send(MSG_ACCOUNT_CREATE, {}, {"walker", "secret-pass"});
    BotMsg created = bot.wait_for(MSG_ACCOUNT_CREATE_ACK);
    EXPECT_EQ(created.ints, std::vector<int>{1});
    EXPECT_EQ(created.strs, std::vector<std::string>{""});

    bot.send(MSG_LOGIN, {}, {"walker", "secret-pass"});
    BotMsg login = bot.wait_for(MSG_LOGIN_ACK);
    ASSERT_EQ(login.ints.size(), 3u);
    int eid = login.ints[0];
    EXPECT_EQ(eid, 1) << "the first player: 0 reads as no entity to clients";
    EXPECT_LE(eid, 2047);
    EXPECT_EQ(login.ints[1], 1);
    EXPECT_EQ(login.ints[2], 0);
    EXPECT_EQ(login.strs, std::vector<std::string>{"world_valdor"});

    bot.send(MSG_STAT_ROLL_REQUEST);
    BotMsg roll = bot.wait_for(MSG_STAT_ROLL_RESULT);
    ASSERT_EQ(roll.ints.size(), 9u);
    EXPECT_EQ(roll.ints[2], 6);
    for (int i = 3; i < 9; i++) {
        EXPECT_GE(roll.ints[i], 3);
        EXPECT_LE(roll.ints[i], 18);
    }
    EXPECT_EQ(roll.strs.size(), 6u);
    bot.send(MSG_STAT_CONFIRM, {}, {"man"});
    EXPECT_EQ(bot.wait_for(MSG_STAT_CONFIRM_ACK).ints, std::vector<int>{1});

    MapMeta meta;
    ASSERT_TRUE(map_load_meta((kAssets + "/maps/world_valdor").c_str(), &meta));
    for (int cy = 0; cy < 3; cy++)
        for (int cx = 0; cx < 3; cx++) bot.send(MSG_CHUNK_REQUEST, {cx, cy}, {"world_valdor"});
    auto chunk = std::make_unique<Chunk>();
    for (int i = 0; i < 9; i++) {
        BotMsg c = bot.wait_for(MSG_CHUNK_DATA);
        ASSERT_EQ(c.type, MSG_CHUNK_DATA);
        ASSERT_EQ(c.ints.size(), 3u);
        ASSERT_EQ(c.strs.size(), 2u);
        EXPECT_EQ(c.strs[0], "world_valdor");
        EXPECT_EQ(c.ints[2], 0);
        EXPECT_TRUE(map_chunk_from_text(c.strs[1].data(), c.strs[1].size(), "wire", &meta, c.ints[0], c.ints[1],
                                        chunk.get()));
        chunk_release(chunk.get());
    }
    BotMsg cfg = bot.wait_for(MSG_SERVER_CONFIG);
    ASSERT_GE(cfg.dbls.size(), 5u);
    EXPECT_GT(cfg.dbls[4], 0.0);
    // level 1 with the rolled stats as base and nothing earned
    BotMsg stats = bot.wait_for(MSG_PLAYER_STATS_SYNC);
    ASSERT_EQ(stats.ints.size(), 23u);
    EXPECT_EQ(std::vector<int>(stats.ints.begin(), stats.ints.begin() + 4), (std::vector<int>{1, 0, xp_for_level(2), 0}));
    EXPECT_EQ(std::vector<int>(stats.ints.begin() + 4, stats.ints.begin() + 10),
              std::vector<int>(roll.ints.begin() + 3, roll.ints.end()));
    EXPECT_EQ(std::vector<int>(stats.ints.begin() + 10, stats.ints.end()), std::vector<int>(13, 0));
    BotMsg spawn = bot.wait_for(MSG_ENTITY_SPAWN);
    ASSERT_FALSE(spawn.ints.empty());
    EXPECT_EQ(spawn.ints[0], eid);
    // eid, hp, hp max, mana, mana max, dead, stamina, stamina max: full and alive
    BotMsg pools = bot.wait_for(MSG_ENTITY_COMBAT_STATE);
    ASSERT_EQ(pools.ints.size(), 8u);
    EXPECT_EQ(pools.ints[0], eid);
    EXPECT_EQ(pools.ints[1], pools.ints[2]);
    EXPECT_EQ(pools.ints[2], combat_calc_hp_max(roll.ints[5])); // from the rolled con
    EXPECT_GT(pools.ints[4], 0);
    EXPECT_EQ(pools.ints[5], 0);
    EXPECT_GT(pools.ints[7], 0);
    BotMsg full = bot.wait_for(MSG_FULL_STATE);
    ASSERT_EQ(full.ints.size(), 2u);
    EXPECT_EQ(full.ints[0], eid);
    Record start = unpack(full);
    uint32_t seq = (uint32_t)full.ints[1];
    uint32_t last_ms = start.ms;

    GameMap *gm = map_load((kAssets + "/maps/world_valdor").c_str());
    ASSERT_NE(gm, nullptr);

    // hold east with keep-alives; every record of ours is the next in line
    Record last = start;
    auto take_moves = [&](std::chrono::steady_clock::time_point end) {
        while (std::chrono::steady_clock::now() < end) {
            BotMsg m = bot.next(2);
            if (m.type != MSG_ENTITY_MOVE || m.ints.size() < 2 || m.ints[0] != eid) continue;
            EXPECT_EQ((uint32_t)m.ints[1], seq + 1);
            seq = (uint32_t)m.ints[1];
            last = unpack(m);
            EXPECT_GE(last.ms, last_ms);
            last_ms = last.ms;
            int tx = (int)std::floor(last.x), ty = (int)std::floor(last.y);
            EXPECT_EQ(blocked_at(gm, tx, ty), 0) << "record inside a blocked tile " << tx << "," << ty;
        }
    };
    LogCapture account(LOG_DEBUG); /* the stand-in's account of each input it took */
    int input_seq = 0;
    size_t stops = 0;
    /* Holds dir for ms of the bot's clock with a keep-alive every 100 ms,
     * each telling of the time held since the input before (a longer gap in
     * pieces no longer than one input may tell of, as the client tells of a
     * long frame), then stops, and takes the records until the stand-in has
     * read the stop and the player stands. Returns the seconds told. */
    auto hold = [&](int dir, int ms) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point from = Clock::now();
        Clock::time_point told_to = from;
        double told = 0.0;
        auto tell = [&](int d) {
            const Clock::time_point now = Clock::now();
            double dt = std::chrono::duration<double>(now - told_to).count();
            told_to = now;
            for (; dt > INPUT_TIMING_DT_MAX; dt -= INPUT_TIMING_DT_MAX, told += INPUT_TIMING_DT_MAX)
                bot.send(MSG_PLAYER_INPUT, {dir, input_seq++}, {}, {0.0, INPUT_TIMING_DT_MAX});
            bot.send(MSG_PLAYER_INPUT, {d, input_seq++}, {}, {0.0, dt});
            told += dt;
        };
        bot.send(MSG_PLAYER_INPUT, {dir, input_seq++}, {}, {0.0, 0.0});
        for (int t = 100; t < ms; t += 100) {
            take_moves(from + std::chrono::milliseconds(t));
            tell(dir);
        }
        take_moves(from + std::chrono::milliseconds(ms));
        tell(-1);
        EXPECT_TRUE(account.wait_for("server: walker: input -1 at", ++stops));
        const Clock::time_point net = Clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (last.anim != 0 && Clock::now() < net) take_moves(Clock::now() + std::chrono::milliseconds(20));
        return told;
    };
    const double told = hold(2, 1000);
    EXPECT_EQ(last.anim, 0);
    /* judged by the stand-in's own account of the walk, not by the pace of
     * the machine: it was told of the time the bot held, and the player
     * stands where walking speed times the time it walked puts it (the
     * ticks' and what the inputs caught up: the time its tick loop fell
     * behind, or read the walk's first input late, is walked when the
     * inputs claim it), about the second held */
    const std::vector<TakenInput> taken = taken_inputs(account.lines(), "walker");
    const auto stop = std::find_if(taken.begin(), taken.end(), [](const TakenInput &t) { return t.dir == -1; });
    ASSERT_TRUE(stop != taken.end()) << account.text();
    const TakenInput &walk_from = taken.front(), &walk_to = *stop;
    EXPECT_EQ(walk_from.dir, 2);
    const double rounding = 0.0005; /* three decimals as logged */
    const double walked = walk_to.walked - walk_from.walked;
    EXPECT_NEAR(walk_to.held_told - walk_from.held_told, told, 2 * rounding) << "every input told what was sent";
    EXPECT_NEAR(walk_to.x - walk_from.x, kWalkSpeed * walked, 0.02) << "at the walking speed for " << walked << " s";
    EXPECT_NEAR(last.x, walk_to.x, 0.01) << "the record after the stop has the player where the stop left it";
    EXPECT_GT(last.x - start.x, kWalkSpeed * 0.75);
    EXPECT_FLOAT_EQ(last.y, start.y);

    // on into the wall east of the spawn: it stops in front of it
    hold(2, 2500);
    int wall_x = (int)std::floor(last.x) + 1;
    EXPECT_TRUE(blocked_at(gm, wall_x, (int)std::floor(last.y))) << last.x;
    EXPECT_GT(last.x, wall_x - 1.0f);
    map_free(&gm);

    bot.send(MSG_DISCONNECT);
    bot.close();
    GameBot again;
    hello(again);
    again.send(MSG_LOGIN, {}, {"walker", "secret-pass"});
    BotMsg relog = again.wait_for(MSG_LOGIN_ACK);
    ASSERT_EQ(relog.ints.size(), 3u);
    EXPECT_EQ(relog.ints[1], 0);
    // nothing of the world before the first chunk request or clock sync
    const std::set<int> world{MSG_SERVER_CONFIG, MSG_TIME_SYNC, MSG_ENTITY_SPAWN, MSG_FULL_STATE,
                              MSG_ENTITY_MOVE,   MSG_NPC_PATH,  MSG_HEARTBEAT};
    for (BotMsg m = again.next(400); m.type != -1; m = again.next(400))
        EXPECT_FALSE(world.count(m.type)) << "before world entry: " << m.type;
    again.send(MSG_CLOCK_SYNC_REQ, {}, {}, {2.5});
    EXPECT_EQ(again.wait_for(MSG_SERVER_CONFIG).type, MSG_SERVER_CONFIG);
}

TEST_F(GameServerTest, RefusalsLeaveTheServerServing) {
    {
        GameBot old;
        ASSERT_TRUE(old.connect(port));
        old.send(MSG_HELLO, {78, 0});
        BotMsg rej = old.next();
        EXPECT_EQ(rej.type, MSG_REJECT);
        EXPECT_EQ(rej.ints, std::vector<int>{79});
        EXPECT_TRUE(old.wait_closed());
    }

    LogCapture log(LOG_NOTICE);
    GameBot bot;
    // world and account messages before login change nothing
    ASSERT_TRUE(bot.connect(port));
    bot.send(MSG_PLAYER_INPUT, {2, 0}, {}, {0.0, 0.0});
    bot.send(MSG_CHAT_SEND, {0}, {"hi", ""});
    bot.send(MSG_CHUNK_REQUEST, {1, 1}, {"world_valdor"});
    bot.send(MSG_STAT_CONFIRM, {}, {"man"});
    bot.send(MSG_HELLO, {79, 0});
    EXPECT_EQ(bot.next().type, MSG_HELLO_ACK);
    EXPECT_EQ(bot.next().type, MSG_ASSET_MANIFEST);

    // paths outside the manifest send nothing; a prefix is one level deep
    for (const char *bad : {"../server-data/x", "/etc/passwd", "maps/world_valdor/0_0.json", "nope.png"})
        bot.send(MSG_ASSET_REQUEST, {}, {bad});
    bot.send(MSG_ASSET_REQUEST_PREFIX, {}, {"clothes/man/"});
    bot.send(MSG_ASSET_REQUEST_PREFIX, {}, {"tiles/"});
    std::set<std::string> got;
    for (int i = 0; i < 9; i++) got.insert(bot.wait_for(MSG_ASSET_DATA).strs.at(0));
    EXPECT_EQ(got, (std::set<std::string>{"clothes/man/base-cloth.json", "clothes/man/leather_cap.json",
                                          "tiles/animated_tiles.json", "tiles/dirt.png", "tiles/grass.png",
                                          "tiles/sand.png", "tiles/stone.png", "tiles/water.png",
                                          "tiles/water_anim.png"}));
    expect_none(bot, MSG_ASSET_DATA);
    /* the world's requests before the login go no further than one line */
    for (const char *line : {"request 48 before the login ignored (and any more like it)",
                             "asset request for a path not in the manifest refused"})
        EXPECT_TRUE(log.contains(line)) << line;

    // accounts: a taken name, a wrong password, keys the locale defines
    std::string en = TempWorkdir::read(kAssets + "/locale/en.json");
    bot.send(MSG_ACCOUNT_CREATE, {}, {"alice", "alice-pass"});
    EXPECT_EQ(bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
    bot.send(MSG_ACCOUNT_CREATE, {}, {"alice", "other-pass"});
    BotMsg taken = bot.wait_for(MSG_ACCOUNT_CREATE_ACK);
    EXPECT_EQ(taken.ints, std::vector<int>{0});
    ASSERT_EQ(taken.strs.size(), 1u);
    EXPECT_NE(en.find("\"" + taken.strs[0] + "\""), std::string::npos) << taken.strs[0];
    bot.send(MSG_LOGIN, {}, {"alice", "wrong-pass"});
    BotMsg wrong = bot.wait_for(MSG_LOGIN_REJECT);
    ASSERT_EQ(wrong.strs.size(), 1u);
    EXPECT_NE(en.find("\"" + wrong.strs[0] + "\""), std::string::npos) << wrong.strs[0];

    // the key file: salt, parameters and key; no password; owner-only
    std::string file = data_dir + "/accounts/alice.json";
    std::string text = TempWorkdir::read(file);
    EXPECT_EQ(text.find("alice-pass"), std::string::npos);
    EXPECT_NE(text.find("\"scrypt\""), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // the reconnect order: login right behind the hello
    GameBot quick;
    ASSERT_TRUE(quick.connect(port));
    quick.send(MSG_HELLO, {79, 0});
    quick.send(MSG_LOGIN, {}, {"alice", "alice-pass"});
    EXPECT_EQ(quick.next().type, MSG_HELLO_ACK);
    EXPECT_EQ(quick.next().type, MSG_ASSET_MANIFEST);
    EXPECT_EQ(quick.next().type, MSG_LOGIN_ACK);

    // chunks of another map or outside the grid send nothing
    quick.send(MSG_CHUNK_REQUEST, {0, 0}, {"elsewhere"});
    quick.send(MSG_CHUNK_REQUEST, {3, 0}, {"world_valdor"});
    quick.send(MSG_CHUNK_REQUEST, {0, -1}, {"world_valdor"});
    expect_none(quick, MSG_CHUNK_DATA);

    // a second login of the online account takes over
    GameBot second;
    hello(second);
    second.send(MSG_LOGIN, {}, {"alice", "alice-pass"});
    EXPECT_EQ(second.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    EXPECT_TRUE(quick.wait_closed());
}

TEST_F(GameServerTest, AccountsOutliveARestart) {
    GameBot bot;
    enter(bot, "keeper");
    bot.close();
    game_server_stop(&srv);
    ServerConfig cfg = test_server_config(wd);
    srv = game_server_start(&cfg);
    ASSERT_NE(srv, nullptr);
    port = game_server_port(srv);
    GameBot again;
    hello(again);
    again.send(MSG_LOGIN, {}, {"keeper", "pass-keeper"});
    BotMsg ack = again.wait_for(MSG_LOGIN_ACK);
    ASSERT_EQ(ack.ints.size(), 3u);
    EXPECT_EQ(ack.ints[1], 0); // the stats were kept
}

TEST_F(GameServerTest, NpcsSpawnAndWalkTheirPatrols) {
    GameBot bot;
    enter(bot, "watcher");
    GameMap *gm = map_load((kAssets + "/maps/world_valdor").c_str());
    ASSERT_NE(gm, nullptr);
    std::set<int> npcs, pathed, idled, pooled;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const size_t kNpcs = 5; /* the guard, the merchant and a pack of three wolves */
    while (std::chrono::steady_clock::now() < end && (pathed.size() < kNpcs || idled.size() < kNpcs)) {
        BotMsg m = bot.next(50);
        if (m.type == MSG_ENTITY_SPAWN && m.ints.size() >= 4 && m.ints[0] >= 2048) {
            EXPECT_LE(m.ints[0], 10239);
            EXPECT_TRUE(m.ints[3] == 1 || m.ints[3] == 2);
            ASSERT_EQ(m.strs.size(), 4u);
            EXPECT_FALSE(m.strs[1].empty()); // the NPC id
            // what the client looks up: the sprite directory and the definition
            EXPECT_TRUE(std::filesystem::is_directory(kAssets + "/" + m.strs[0])) << m.strs[0];
            // the client's kinds: 2 a friendly NPC, 1 a hostile one
            EXPECT_TRUE(std::filesystem::exists(kAssets + (m.ints[3] == 2 ? "/npcs/" : "/enemies/") + m.strs[1] +
                                                ".json"))
                << m.strs[1];
            npcs.insert(m.ints[0]);
        } else if (m.type == MSG_ENTITY_COMBAT_STATE && m.ints.size() == 8 && m.ints[0] >= 2048) {
            EXPECT_TRUE(npcs.count(m.ints[0])); // after its spawn
            EXPECT_GT(m.ints[2], 0);
            EXPECT_EQ(m.ints[1], m.ints[2]);
            EXPECT_EQ(m.ints[5], 0);
            pooled.insert(m.ints[0]);
        } else if (m.type == MSG_NPC_PATH) {
            ASSERT_EQ(m.ints.size(), 7u);
            EXPECT_TRUE(npcs.count(m.ints[0]));
            int count = m.ints[6];
            EXPECT_GE(count, 1);
            EXPECT_LE(count, 128);
            ASSERT_EQ(m.strs.size(), 1u);
            ASSERT_EQ(m.strs[0].size(), (size_t)count * 2);
            EXPECT_GT(m.ints[3], 0); // speed x 256
            int tx = (int)std::floor(m.ints[4] / 256.0), ty = (int)std::floor(m.ints[5] / 256.0);
            for (int i = 0; i < count; i++) {
                tx += (int8_t)m.strs[0][2 * i];
                ty += (int8_t)m.strs[0][2 * i + 1];
                EXPECT_EQ(blocked_at(gm, tx, ty), 0) << "waypoint on a blocked tile " << tx << "," << ty;
            }
            pathed.insert(m.ints[0]);
        } else if (m.type == MSG_ENTITY_MOVE && m.ints.size() == 2 && npcs.count(m.ints[0])) {
            Record r = unpack(m);
            EXPECT_EQ(r.vx, 0.0f);
            EXPECT_EQ(r.vy, 0.0f);
            EXPECT_EQ(r.anim, 0);
            idled.insert(m.ints[0]);
        }
    }
    map_free(&gm);
    EXPECT_EQ(npcs.size(), kNpcs + 6); /* and the villager, the two trainers, the elder, the drillmaster and the scout, who stand */
    EXPECT_EQ(pathed.size(), kNpcs);
    EXPECT_EQ(idled.size(), kNpcs);
    EXPECT_EQ(pooled, npcs);
}

TEST(GameServerTls, WalksTheRoadWithThePinnedCa) {
    TempWorkdir wd;
    TestCerts certs;
    ServerConfig cfg = test_server_config(wd);
    cfg.cert = certs.server().cert_file;
    cfg.key = certs.server().key_file;
    GameServer *srv = game_server_start(&cfg);
    ASSERT_NE(srv, nullptr);
    int port = game_server_port(srv);
    // a peer that never sends its hello holds up nobody
    int mute = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(mute, (struct sockaddr *)&a, sizeof(a)), 0);
    {
        GameBot bot;
        ASSERT_TRUE(bot.connect_tls(port, certs.ca().cert_file));
        bot.send(MSG_HELLO, {79, 0});
        EXPECT_EQ(bot.next().type, MSG_HELLO_ACK);
        EXPECT_EQ(bot.next().type, MSG_ASSET_MANIFEST);
        bot.send(MSG_ACCOUNT_CREATE, {}, {"tlsuser", "tls-pass"});
        EXPECT_EQ(bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
        bot.send(MSG_LOGIN, {}, {"tlsuser", "tls-pass"});
        EXPECT_EQ(bot.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
        bot.send(MSG_STAT_ROLL_REQUEST);
        EXPECT_EQ(bot.wait_for(MSG_STAT_ROLL_RESULT).type, MSG_STAT_ROLL_RESULT);
        bot.send(MSG_STAT_CONFIRM, {}, {"man"});
        bot.send(MSG_CHUNK_REQUEST, {1, 1}, {"world_valdor"});
        EXPECT_EQ(bot.wait_for(MSG_CHUNK_DATA).type, MSG_CHUNK_DATA);
        EXPECT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
    }
    close(mute);
    game_server_stop(&srv);
}

TEST(SampleWorld, GeneratorReproducesTheCommittedFiles) {
    TempWorkdir wd;
    std::string cmd = "python3 " + std::string(VASKORO_SOURCE_DIR) + "/tools/gen_sample_world.py out";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int files = 0;
    for (auto &e : std::filesystem::recursive_directory_iterator("out")) {
        if (!e.is_regular_file()) continue;
        std::string rel = std::filesystem::relative(e.path(), "out").string();
        EXPECT_EQ(TempWorkdir::read(e.path()), TempWorkdir::read(kAssets + "/" + rel)) << rel;
        files++;
    }
    EXPECT_GT(files, 20);
    // and nothing committed that the generator no longer writes
    for (auto &e : std::filesystem::recursive_directory_iterator(kAssets)) {
        if (!e.is_regular_file()) continue;
        std::string rel = std::filesystem::relative(e.path(), kAssets).string();
        if (rel.rfind("cache/", 0) == 0) continue;
        EXPECT_TRUE(std::filesystem::exists("out/" + rel)) << "not generated: " << rel;
    }
}

TEST_F(GameServerTest, PlayersSeeEachOtherAndChat) {
    GameBot a, b;
    int ea = enter(a, "anna");
    int eb = enter(b, "bert");
    BotMsg seen;
    do seen = a.wait_for(MSG_ENTITY_SPAWN);
    while (seen.type != -1 && seen.ints.at(0) != eb);
    ASSERT_GE(seen.ints.size(), 4u);
    EXPECT_EQ(seen.ints[0], eb);
    EXPECT_EQ(seen.ints[3], 0);
    ASSERT_EQ(seen.strs.size(), 4u);
    EXPECT_EQ(seen.strs[2], "man");
    EXPECT_TRUE(std::filesystem::is_directory(kAssets + "/players/" + seen.strs[2]));
    EXPECT_EQ(seen.strs[3], "bert");

    b.send(MSG_PLAYER_INPUT, {4, 0}, {}, {0.0, 0.0});
    BotMsg mv;
    do mv = a.wait_for(MSG_ENTITY_MOVE);
    while (mv.type != -1 && mv.ints.at(0) != eb);
    ASSERT_GE(mv.ints.size(), 1u);
    EXPECT_EQ(mv.ints[0], eb);
    b.send(MSG_PLAYER_INPUT, {-1, 1}, {}, {0.0, 0.0});

    // local, zone, global: the sender is the session's, whatever is typed
    for (int ch : {0, 1, 2}) {
        a.send(MSG_CHAT_SEND, {ch}, {"hello " + std::to_string(ch), "bert"});
        BotMsg line = b.wait_for(MSG_CHAT_RECV);
        ASSERT_EQ(line.ints.size(), 2u);
        EXPECT_EQ(line.ints[0], ch);
        EXPECT_EQ(line.ints[1], ea);
        ASSERT_EQ(line.strs.size(), 3u);
        EXPECT_EQ(line.strs[0], "anna");
        EXPECT_EQ(line.strs[1], "hello " + std::to_string(ch));
        EXPECT_EQ(a.wait_for(MSG_CHAT_RECV).ints.at(0), ch);
    }
    a.send(MSG_CHAT_SEND, {3}, {"psst", "bert"});
    EXPECT_EQ(b.wait_for(MSG_CHAT_RECV).strs.at(1), "psst");
    EXPECT_EQ(a.wait_for(MSG_CHAT_RECV).strs.at(1), "psst");
    a.send(MSG_CHAT_SEND, {3}, {"psst", "nobody"});
    BotMsg unknown = a.wait_for(MSG_CHAT_RECV);
    EXPECT_EQ(unknown.ints.at(0), 4);
    EXPECT_EQ(unknown.strs.at(1), "server.chat.unknown_player");

    // refused lines reach nobody
    for (auto &[ch, text] : std::vector<std::pair<int, std::string>>{{4, "x"}, {5, "x"}, {0, ""}, {0, std::string(257, 'a')}}) {
        a.send(MSG_CHAT_SEND, {ch}, {text, ""});
        EXPECT_EQ(a.wait_for(MSG_CHAT_RECV).ints.at(0), 4);
    }
    expect_none(b, MSG_CHAT_RECV);

    // moderator messages from a plain account change nothing
    LogCapture log(LOG_NOTICE);
    a.send(MSG_MOD_KICK, {eb}, {"bert"});
    BotMsg no = a.wait_for(MSG_MOD_ACTION_ACK);
    EXPECT_EQ(no.ints, std::vector<int>{0});
    EXPECT_EQ(no.strs, std::vector<std::string>{"server.mod.not_allowed"});
    EXPECT_NE(TempWorkdir::read(kAssets + "/locale/en.json").find("\"server.mod.not_allowed\""), std::string::npos);
    EXPECT_TRUE(b.alive());
    EXPECT_TRUE(log.contains("moderator message 274 from 127.0.0.1 (account 'anna')")) << log.text();

    // leaving: the session's account is named in the log, then that socket closes
    LogCapture closing(LOG_INFO);
    b.send(MSG_DISCONNECT);
    EXPECT_EQ(a.wait_for(MSG_ENTITY_DESPAWN).ints, std::vector<int>{eb});
    EXPECT_TRUE(b.wait_closed());
    EXPECT_TRUE(closing.contains(", account bert, reason: client left")) << closing.text();
    EXPECT_TRUE(a.alive());
}

TEST_F(GameServerTest, HeartbeatsInTheWorldOnlyAndThirtySilentSecondsEndTheSession) {
    LogCapture log(LOG_INFO);
    GameBot talker, silent, rolling;
    talker.answer_heartbeats = silent.answer_heartbeats = rolling.answer_heartbeats = false;
    enter(talker, "talker");
    enter(silent, "silent");
    // logged in, still on the stat-roll screen: not in the world
    hello(rolling);
    rolling.send(MSG_ACCOUNT_CREATE, {}, {"rolling", "pass-rolling"});
    EXPECT_EQ(rolling.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
    rolling.send(MSG_LOGIN, {}, {"rolling", "pass-rolling"});
    EXPECT_EQ(rolling.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    rolling.send(MSG_STAT_ROLL_REQUEST);
    EXPECT_EQ(rolling.wait_for(MSG_STAT_ROLL_RESULT).type, MSG_STAT_ROLL_RESULT);

    /* the talker answers the heartbeat that time brings, the silent one not */
    double answered = 0.0; /* the server time before the last answer left: it counts from a later one */
    auto answer = [&](double server_time_at_least) {
        BotMsg hb = talker.wait_for(MSG_HEARTBEAT);
        ASSERT_EQ(hb.ints.size(), 1u);
        ASSERT_EQ(hb.dbls.size(), 1u);
        EXPECT_GE(hb.dbls[0], server_time_at_least);
        answered = clock_now();
        talker.send(MSG_HEARTBEAT_ACK, {hb.ints[0]});
        sync(talker);
    };
    /* world entry sends one at once, its answer measuring the link */
    ASSERT_EQ(talker.wait_for(MSG_HEARTBEAT).type, MSG_HEARTBEAT);
    skew = 20.0;
    answer(20.0);
    EXPECT_EQ(silent.wait_for(MSG_HEARTBEAT).type, MSG_HEARTBEAT);
    skew = 35.0; // 35 s since the silent one entered, 15 since the talker answered
    EXPECT_TRUE(closed_by_server(silent));
    EXPECT_TRUE(log.contains("reason: heartbeat timeout")) << log.text();
    answer(35.0);
    EXPECT_TRUE(talker.alive());
    expect_none(rolling, MSG_HEARTBEAT);
    EXPECT_TRUE(rolling.alive());

    // the game hour again a minute after entry, from the same server clock,
    // held so that the tick sending both reads the one time: 63 s after the
    // entry, 28 after the talker's answer
    talker.pending.clear(); // the hour sent at entry, and what came with it
    hold_clock(std::max(clock_now(), answered + 28.0));
    BotMsg hb = talker.wait_for(MSG_HEARTBEAT);
    BotMsg hour = talker.wait_for(MSG_TIME_SYNC);
    release_clock();
    ASSERT_EQ(hour.dbls.size(), 1u);
    ASSERT_EQ(hb.dbls.size(), 1u);
    EXPECT_NEAR(hour.dbls[0], std::fmod(6.0 + hb.dbls[0] / 30.0, 24.0), 0.01);
    EXPECT_TRUE(talker.alive());
}

TEST_F(GameServerTest, TheOperatorsModeratorGetsThePlayerList) {
    GameBot mod, plain;
    int em = enter(mod, "moddy");
    enter(plain, "plain");
    mod.send(MSG_MOD_PLAYER_LIST_REQ);
    BotMsg list = mod.wait_for(MSG_MOD_PLAYER_LIST);
    ASSERT_EQ(list.type, MSG_MOD_PLAYER_LIST);
    /* two rows, then each row's flags: both in the world */
    ASSERT_EQ(list.ints.size(), 1u + 2 * 4 + 2);
    EXPECT_EQ(list.ints[0], 2);
    ASSERT_EQ(list.strs.size(), 4u);
    EXPECT_EQ(list.strs[0], "moddy");
    EXPECT_EQ(list.strs[2], "plain");
    EXPECT_EQ(list.strs[1], "world_valdor");
    for (int i = 0; i < 2; i++) EXPECT_EQ(list.ints[1 + 4 * i + 3], list.strs[2 * i] == "moddy" ? 1 : 0);
    EXPECT_EQ(list.ints[9], 0);
    EXPECT_EQ(list.ints[10], 0);
    // the flag counts for the operator's account only
    plain.send(MSG_MOD_PLAYER_LIST_REQ);
    EXPECT_EQ(plain.wait_for(MSG_MOD_ACTION_ACK).ints, std::vector<int>{0});
    expect_none(plain, MSG_MOD_PLAYER_LIST);
    EXPECT_GE(em, 0);
}

/* The next message of type about entity eid (others set aside or dropped). */
BotMsg wait_own(GameBot &bot, int type, int eid, int timeout_ms = kBotWaitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        BotMsg m = bot.wait_for(type, 100);
        if (m.type == type && !m.ints.empty() && m.ints[0] == eid) return m;
    }
    return BotMsg{};
}

TEST_F(GameServerTest, ClickToMoveWalksTheMapPathAndADirectionCancelsIt) {
    MapMeta meta;
    ASSERT_TRUE(map_load_meta((kAssets + "/maps/world_valdor").c_str(), &meta));
    GameMap *gm = map_load((kAssets + "/maps/world_valdor").c_str());
    ASSERT_NE(gm, nullptr);
    const int sx = meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x;
    const int sy = meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y;
    GameBot bot;
    const int eid = enter(bot, "clicker");
    ASSERT_GE(eid, 0);

    // the first shape, goal tile only: acknowledged, walked as one path, closed by an idle record
    bot.send(MSG_MOVE_TO, {sx + 3, sy});
    BotMsg ack = bot.wait_for(MSG_MOVE_TO_ACK);
    ASSERT_EQ(ack.ints.size(), 3u);
    EXPECT_EQ(ack.ints[0], sx + 3);
    EXPECT_EQ(ack.ints[1], sy);
    const int len = ack.ints[2];
    EXPECT_GE(len, 4);
    BotMsg path = wait_own(bot, MSG_NPC_PATH, eid);
    ASSERT_EQ(path.ints.size(), 7u);
    EXPECT_EQ(path.ints[3], (int)std::lround(kWalkSpeed * 256));
    EXPECT_EQ(path.ints[4], (sx * 2 + 1) * 128) << "starts on the player's tile centre";
    EXPECT_EQ(path.ints[5], (sy * 2 + 1) * 128);
    EXPECT_EQ(path.ints[6], len - 1);
    ASSERT_EQ(path.strs.size(), 1u);
    ASSERT_EQ(path.strs[0].size(), 2u * (len - 1));
    int tx = sx, ty = sy;
    for (int i = 0; i < len - 1; i++) {
        tx += (int8_t)path.strs[0][2 * i];
        ty += (int8_t)path.strs[0][2 * i + 1];
        EXPECT_EQ(blocked_at(gm, tx, ty), 0) << "path through a blocked tile " << tx << "," << ty;
    }
    EXPECT_EQ(tx, sx + 3);
    EXPECT_EQ(ty, sy);
    BotMsg idle = wait_own(bot, MSG_ENTITY_MOVE, eid);
    ASSERT_EQ(idle.type, MSG_ENTITY_MOVE) << "the walk ends with a move record";
    Record end = unpack(idle);
    EXPECT_FLOAT_EQ(end.x, sx + 3.5f);
    EXPECT_FLOAT_EQ(end.y, sy + 0.5f);
    EXPECT_EQ(end.anim, 0);

    // the click shape (height, click point, sender's position) back home; a direction cancels it.
    // On a held clock: the direction is read 0.3 s into the 0.75 s walk however slowly this runs.
    hold_clock(clock_now());
    send_then_tick([&] { bot.send(MSG_MOVE_TO, {sx, sy, 0}, {}, {sx + 0.4, sy + 0.6, end.x, end.y}); });
    EXPECT_EQ(bot.wait_for(MSG_MOVE_TO_ACK).ints.at(2), len);
    BotMsg back = wait_own(bot, MSG_NPC_PATH, eid);
    ASSERT_EQ(back.ints.size(), 7u);
    EXPECT_NE(back.ints[1], path.ints[1]) << "a new path id";
    advance_clock(0.3); /* the walk started at the held time, or a tick before */
    send_then_tick([&] { bot.send(MSG_PLAYER_INPUT, {6, 0}, {}, {0.0, 0.0}); });
    BotMsg cancel = wait_own(bot, MSG_NPC_PATH_CANCEL, eid);
    EXPECT_EQ(cancel.ints, (std::vector<int>{eid, back.ints[1]}));
    BotMsg walk = wait_own(bot, MSG_ENTITY_MOVE, eid);
    ASSERT_EQ(walk.type, MSG_ENTITY_MOVE) << "steering by hand goes on from where the walk stopped";
    Record w = unpack(walk);
    EXPECT_EQ(w.anim, 1);
    EXPECT_LT(w.x, sx + 3.5f);
    EXPECT_GT(w.x, sx + 0.5f);
    send_then_tick([&] { bot.send(MSG_PLAYER_INPUT, {-1, 1}, {}, {0.0, 0.0}); });
    release_clock();

    // the third shape (height 0, a target's point) to nowhere: refused with a reason the locale defines
    const std::string en = TempWorkdir::read(kAssets + "/locale/en.json");
    int wall_x = sx;
    while (wall_x < sx + 64 && !blocked_at(gm, wall_x, sy)) wall_x++;
    ASSERT_TRUE(blocked_at(gm, wall_x, sy));
    for (auto goal : {std::make_pair(-50, -50), std::make_pair(wall_x, sy)}) {
        bot.send(MSG_MOVE_TO, {goal.first, goal.second, 0}, {}, {goal.first + 0.5, goal.second + 0.5});
        BotMsg nack = bot.wait_for(MSG_MOVE_TO_NACK);
        EXPECT_EQ(nack.ints, (std::vector<int>{goal.first, goal.second}));
        ASSERT_EQ(nack.strs.size(), 1u);
        EXPECT_EQ(nack.strs[0], "server.move.unreachable");
        EXPECT_NE(en.find("\"" + nack.strs[0] + "\""), std::string::npos);
    }
    expect_none(bot, MSG_MOVE_TO_ACK);
    map_free(&gm);
}

TEST_F(GameServerTest, AWalkToTheTileTheWalkIsOnStopsItThereAndTellsWhere) {
    /* A walk whose figure a client draws a little behind the server's (a
     * loaded machine's frames, a slow link) is stopped by a click on the
     * tile the server has it on: the cancel alone left every client's
     * figure where it drew it, tiles short, and the next click on the spot
     * was answered "already there" with no walk to mend it. */
    MapMeta meta;
    ASSERT_TRUE(map_load_meta((kAssets + "/maps/world_valdor").c_str(), &meta));
    const int sx = meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x;
    const int sy = meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y;
    GameBot bot;
    const int eid = enter(bot, "shortstop");
    ASSERT_GE(eid, 0);
    hold_clock(clock_now());
    send_then_tick([&] { bot.send(MSG_MOVE_TO, {sx + 3, sy}); });
    EXPECT_EQ(bot.wait_for(MSG_MOVE_TO_ACK).ints.at(0), sx + 3);
    const BotMsg path = wait_own(bot, MSG_NPC_PATH, eid);
    ASSERT_EQ(path.ints.size(), 7u);
    /* 0.3 s in: 1.2 tiles walked, on the next tile */
    advance_clock(0.3);
    send_then_tick([&] { bot.send(MSG_MOVE_TO, {sx + 1, sy}); });
    EXPECT_EQ(bot.wait_for(MSG_MOVE_TO_ACK).ints, (std::vector<int>{sx + 1, sy, 1})) << "already on that tile";
    const BotMsg cancel = wait_own(bot, MSG_NPC_PATH_CANCEL, eid);
    EXPECT_EQ(cancel.ints, (std::vector<int>{eid, path.ints[1]}));
    /* the record of where it stopped follows the cancel in the same tick;
     * a clock answer asked for after it comes after both */
    send_then_tick([&] { bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {7.0}); });
    ASSERT_EQ(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP);
    const BotMsg *stop = nullptr;
    for (const BotMsg &m : bot.pending)
        if (m.type == MSG_ENTITY_MOVE && !m.ints.empty() && m.ints[0] == eid) stop = &m;
    ASSERT_NE(stop, nullptr) << "the stop is told with its place";
    const Record at = unpack(*stop);
    EXPECT_EQ(at.anim, 0);
    EXPECT_EQ((int)std::floor(at.x), sx + 1);
    EXPECT_GT(at.x, sx + 1.5f) << "where the walk had it, not the tile's centre";
    EXPECT_FLOAT_EQ(at.y, sy + 0.5f);
    release_clock();
}

} // namespace
