/* What the stand-in's fighting tests share: the server in-process on a copy
 * of the sample tree a test may edit (the spawn moved, wolves kept still or
 * fewer), its clock moved only by the test, one tick at a time, and its rule
 * source answering what the test says (0 unless told: every hit lands, every
 * range gives its minimum, every drop falls). Players are bots that keep
 * every message they got; a barrier makes sure everything a tick sent has
 * arrived before a test looks. Everything is internal to each test file. */
#ifndef VASKORO_TEST_SERVER_FIGHT_FIXTURE_H
#define VASKORO_TEST_SERVER_FIGHT_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "books.h"
#include "combat_stats.h"
#include "entity_wire.h"
#include "game_bot.h"
#include "game_server.h"
#include "inventory.h"
#include "msg_types.h"
#include "server_clock.h"
#include "temp_workdir.h"
#include "vaskoro/n_log.h"

namespace {

namespace fs = std::filesystem;

/* Each test file includes this once and uses some of what follows: the
 * helpers it leaves unused are no fault of it. */

const std::string kSampleAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";
const int kFightTickHz = 20;
const double kFightTick = 1.0 / kFightTickHz;
const char *const kWolves = "maps/world_valdor/2_1.json";

/* ---- edits of the copied tree ---- */

[[maybe_unused]] cJSON *read_json(const fs::path &p) {
    std::ifstream in(p);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cJSON_Parse(text.c_str());
}

[[maybe_unused]] void write_json(const fs::path &p, cJSON *root) {
    char *text = cJSON_PrintUnformatted(root);
    std::ofstream(p, std::ios::trunc) << text;
    free(text);
    cJSON_Delete(root);
}

/* The map's default spawn on world tile (wx, wy). */
[[maybe_unused]] void move_spawn(const fs::path &root, int wx, int wy) {
    const fs::path meta = root / "maps/world_valdor/map.json";
    cJSON *m = read_json(meta);
    cJSON *sp = cJSON_GetObjectItemCaseSensitive(m, "default_spawn");
    cJSON_ReplaceItemInObject(sp, "cx", cJSON_CreateNumber(wx / 32));
    cJSON_ReplaceItemInObject(sp, "cy", cJSON_CreateNumber(wy / 32));
    cJSON_ReplaceItemInObject(sp, "tile_x", cJSON_CreateNumber(wx % 32));
    cJSON_ReplaceItemInObject(sp, "tile_y", cJSON_CreateNumber(wy % 32));
    write_json(meta, m);
}

/* The spawn's patrol becomes its own tile: it stands there. */
[[maybe_unused]] void stand_still(cJSON *spawn) {
    cJSON *one = cJSON_CreateArray();
    cJSON *p = cJSON_CreateObject();
    cJSON_AddNumberToObject(p, "tile_x", cJSON_GetObjectItemCaseSensitive(spawn, "tile_x")->valueint);
    cJSON_AddNumberToObject(p, "tile_y", cJSON_GetObjectItemCaseSensitive(spawn, "tile_y")->valueint);
    cJSON_AddItemToArray(one, p);
    cJSON_ReplaceItemInObject(spawn, "patrol", one);
}

/* Keeps the first `keep` wolves of the pack; with still set they stand on
 * their spawn tile instead of walking their rounds. */
[[maybe_unused]] void trim_pack(const fs::path &root, int keep, bool still) {
    cJSON *c = read_json(root / kWolves);
    cJSON *spawns = cJSON_GetObjectItemCaseSensitive(c, "spawn_points");
    while (cJSON_GetArraySize(spawns) > keep) cJSON_DeleteItemFromArray(spawns, cJSON_GetArraySize(spawns) - 1);
    cJSON *sp = nullptr;
    cJSON_ArrayForEach(sp, spawns) if (still) stand_still(sp);
    write_json(root / kWolves, c);
}

/* One number of the wolf's "stats". */
[[maybe_unused]] void wolf_stat(const fs::path &root, const char *key, double value) {
    cJSON *w = read_json(root / "enemies/wolf.json");
    cJSON *stats = cJSON_GetObjectItemCaseSensitive(w, "stats");
    cJSON_DeleteItemFromObject(stats, key);
    cJSON_AddNumberToObject(stats, key, value);
    write_json(root / "enemies/wolf.json", w);
}

/* The pack cut to one wolf that stands at its spawn tile (72, 38), falls
 * at a blow and never comes for anyone: a kill, and its drops (a red
 * potion and a wooden arrow while every drop falls), at a test's call. */
[[maybe_unused]] void one_still_wolf(const fs::path &root) {
    trim_pack(root, 1, true);
    wolf_stat(root, "aggro_range", 0);
    wolf_stat(root, "hp", 1);
}
/* A tile from which that wolf is a short walk. */
[[maybe_unused]] const int kNearWolfX = 70, kNearWolfY = 38;

/* The merchant stands on its spawn tile instead of walking its round. */
[[maybe_unused]] void still_merchant(const fs::path &root) {
    const fs::path chunk = root / "maps/world_valdor/1_1.json";
    cJSON *c = read_json(chunk);
    cJSON *sp = nullptr;
    cJSON_ArrayForEach(sp, cJSON_GetObjectItemCaseSensitive(c, "spawn_points")) {
        if (std::string(cJSON_GetObjectItemCaseSensitive(sp, "entity_id")->valuestring) == "merchant") stand_still(sp);
    }
    write_json(chunk, c);
}

/* The sample chest's loot: always qty x item. */
[[maybe_unused]] void chest_loot(const fs::path &root, const char *item, int qty) {
    const fs::path chunk = root / "maps/world_valdor/1_1.json";
    cJSON *c = read_json(chunk);
    cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItemCaseSensitive(c, "map_objects")) {
        if (cJSON_GetObjectItemCaseSensitive(o, "type")->valueint != 4) continue;
        cJSON *loot = cJSON_CreateArray();
        cJSON *e = cJSON_CreateObject();
        cJSON_AddStringToObject(e, "item_id", item);
        cJSON_AddNumberToObject(e, "min_qty", qty);
        cJSON_AddNumberToObject(e, "max_qty", qty);
        cJSON_AddNumberToObject(e, "weight", 1);
        cJSON_AddItemToArray(loot, e);
        cJSON_ReplaceItemInObject(o, "loot_table", loot);
    }
    write_json(chunk, c);
}

/* The account file of name, its character edited by fn. */
[[maybe_unused]] void edit_character(const std::string &data, const std::string &name, const std::function<void(cJSON *)> &fn) {
    const fs::path file = fs::path(data) / "accounts" / (name + ".json");
    cJSON *acc = read_json(file);
    ASSERT_NE(acc, nullptr);
    fn(cJSON_GetObjectItemCaseSensitive(acc, "character"));
    write_json(file, acc);
}

[[maybe_unused]] void set_number(cJSON *obj, const char *key, double v) {
    cJSON_DeleteItemFromObject(obj, key);
    cJSON_AddNumberToObject(obj, key, v);
}

/* ---- what the bots see ---- */

struct Pos {
    float x = 0, y = 0;
    int dir = 0, anim = 0;
    uint32_t ms = 0; /* the record's server time */
};

/* The record of a 49 or 53. */
[[maybe_unused]] Pos record_of(const BotMsg &m) {
    Pos p;
    float z, vx, vy, vz;
    unsigned int flags;
    if (!m.strs.empty())
        entity_wire_unpack((const uint8_t *)m.strs[0].data(), m.strs[0].size(), &p.x, &p.y, &z, &vx, &vy, &vz, &p.dir,
                           &p.anim, &flags, &p.ms);
    return p;
}

/* The waypoints of a path message (304), tile by tile. */
[[maybe_unused]] std::vector<std::pair<int, int>> waypoints(const BotMsg &m) {
    std::vector<std::pair<int, int>> out;
    if (m.ints.size() < 7 || m.strs.empty()) return out;
    int tx = (int)std::floor(m.ints[4] / 256.0), ty = (int)std::floor(m.ints[5] / 256.0);
    out.emplace_back(tx, ty);
    for (int i = 0; i < m.ints[6] && 2 * i + 1 < (int)m.strs[0].size(); i++) {
        tx += (int8_t)m.strs[0][2 * i];
        ty += (int8_t)m.strs[0][2 * i + 1];
        out.emplace_back(tx, ty);
    }
    return out;
}

/* A bot in the world and everything it received. */
struct Player {
    GameBot bot;
    std::string name;
    int eid = -1;
    std::vector<BotMsg> seen;
    std::map<int, std::string> npcs; /* entity id -> definition id, from spawns */

    void note(const BotMsg &m) {
        seen.push_back(m);
        if (m.type == MSG_ENTITY_SPAWN && m.ints.size() >= 4 && m.ints[0] >= 2048 && m.strs.size() >= 2)
            npcs[m.ints[0]] = m.strs[1];
    }
    /* Takes what has arrived. */
    void drain() {
        for (;;) {
            BotMsg m = bot.next(0);
            if (m.type < 0) return;
            note(m);
        }
    }
    /* Messages of type received at index from or later, optionally only
     * those whose first int is first. */
    std::vector<BotMsg> of(int type, size_t from = 0, int first = -1) const {
        std::vector<BotMsg> out;
        for (size_t i = from; i < seen.size(); i++)
            if (seen[i].type == type && (first < 0 || (!seen[i].ints.empty() && seen[i].ints[0] == first)))
                out.push_back(seen[i]);
        return out;
    }
    /* The first NPC of that definition. */
    int npc(const std::string &def) const {
        for (auto &kv : npcs)
            if (kv.second == def) return kv.first;
        return -1;
    }
    /* Where an entity stands by its last record (49, 53) or spawn. */
    Pos where(int eid) const {
        for (size_t i = seen.size(); i-- > 0;) {
            const BotMsg &m = seen[i];
            if ((m.type == MSG_ENTITY_MOVE || m.type == MSG_FULL_STATE) && m.ints.size() >= 2 && m.ints[0] == eid)
                return record_of(m);
            if (m.type == MSG_ENTITY_SPAWN && !m.ints.empty() && m.ints[0] == eid && m.dbls.size() >= 2)
                return Pos{(float)m.dbls[0], (float)m.dbls[1], m.ints[1], 0, 0};
        }
        return Pos();
    }
    /* How many of item the bag holds by the last 101, over every stack. */
    int held(const std::string &item) const {
        const std::vector<BotMsg> syncs = of(MSG_INVENTORY_SYNC);
        if (syncs.empty()) return 0;
        const BotMsg &m = syncs.back(); /* capacity, count, then slot, type, count per item */
        int n = 0;
        for (size_t i = 0; i < m.strs.size() && 4 + 3 * i < m.ints.size(); i++)
            if (m.strs[i] == item) n += m.ints[4 + 3 * i];
        return n;
    }
    /* The bag from the last 101: item id -> (slot, count). */
    std::map<std::string, std::pair<int, int>> bag() const {
        std::map<std::string, std::pair<int, int>> out;
        const std::vector<BotMsg> syncs = of(MSG_INVENTORY_SYNC);
        if (syncs.empty()) return out;
        const BotMsg &m = syncs.back(); /* capacity, count, then slot, type, count per item */
        for (size_t i = 0; i < m.strs.size() && 4 + 3 * i < m.ints.size(); i++)
            out[m.strs[i]] = {m.ints[2 + 3 * i], m.ints[4 + 3 * i]};
        return out;
    }
};

/* The player's numbers as a client reckons them: its last 179 (rolled,
 * spent and rebirth stats) and its last skill list (231), whose passive
 * skills add what the shared rule says. */
[[maybe_unused]] CombatStats stats_of(const Player &p) {
    const std::vector<BotMsg> syncs = p.of(MSG_PLAYER_STATS_SYNC), lists = p.of(MSG_SKILL_LIST_SYNC);
    CombatStats cs{};
    if (syncs.empty() || syncs.back().ints.size() < 23 || lists.empty()) {
        ADD_FAILURE() << "no stats or skills for " << p.name;
        return cs;
    }
    const std::vector<int> &v = syncs.back().ints;
    const BaseStats base{v[4], v[5], v[6], v[7], v[8], v[9]}, spent{v[10], v[11], v[12], v[13], v[14], v[15]},
        rebirth{v[17], v[18], v[19], v[20], v[21], v[22]};
    Skillbook book;
    skillbook_init(&book);
    for (const std::string &id : lists.back().strs) skillbook_add(&book, id.c_str());
    const BaseStats bonus = combat_stats_character_bonus(&spent, &rebirth, &book);
    combat_stats_init_with_bonus(&cs, &base, &bonus);
    return cs;
}

/* ---- the sample world's chest, bags and quest logs ---- */

/* The chest's world tile and the use request naming it (chunk, local tile). */
[[maybe_unused]] const int kChestX = 45, kChestY = 50;
[[maybe_unused]] const std::vector<int> kChestUse = {1, 1, kChestX % 32, kChestY % 32};

/* Count of id on the ground by the last 100 p got (count, then id, type,
 * count and a flag per item; the ids as strings). */
[[maybe_unused]] int on_ground(const Player &p, const std::string &id) {
    const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS);
    if (lists.empty()) return 0;
    const BotMsg &m = lists.back();
    int n = 0;
    for (size_t k = 0; k < m.strs.size() && 1 + 4 * k + 2 < m.ints.size(); k++)
        if (m.strs[k] == id) n += m.ints[1 + 4 * k + 2];
    return n;
}

/* The ground item id of the first id lying, by the last 100 p got; -1. */
[[maybe_unused]] int ground_id_of(const Player &p, const std::string &id) {
    const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS);
    if (lists.empty()) return -1;
    const BotMsg &m = lists.back();
    for (size_t k = 0; k < m.strs.size() && 1 + 4 * k < m.ints.size(); k++)
        if (m.strs[k] == id) return m.ints[1 + 4 * k];
    return -1;
}

/* Count of id in the bag by the last 101 p got, over every stack. */
[[maybe_unused]] int in_bag(const Player &p, const std::string &id) { return p.held(id); }

/* The account's bag: slot 0 a stack of id, every other slot within its
 * capacity a short sword when full, else empty. */
[[maybe_unused]] void fill_bag(const std::string &data, const std::string &name, int type, const std::string &id, int count,
              bool full) {
    edit_character(data, name, [&](cJSON *ch) {
        const int cap = cJSON_GetObjectItemCaseSensitive(ch, "capacity")->valueint;
        cJSON *items = cJSON_CreateArray();
        for (int i = 0; i < (full ? cap : 1); i++) {
            cJSON *it = cJSON_CreateObject();
            cJSON_AddNumberToObject(it, "slot", i);
            cJSON_AddNumberToObject(it, "type", i == 0 ? type : ITEM_WEAPON);
            cJSON_AddStringToObject(it, "id", i == 0 ? id.c_str() : "short_sword");
            cJSON_AddNumberToObject(it, "count", i == 0 ? count : 1);
            cJSON_AddItemToArray(items, it);
        }
        cJSON_ReplaceItemInObject(ch, "items", items);
    });
}

/* One quest of an account's log as its file keeps it: id, state (1 under
 * way, 2 complete and waiting for its turn-in) and stage, nothing counted. */
[[maybe_unused]] cJSON *quest_log_entry(const std::string &id, int state, const std::string &stage) {
    cJSON *e = cJSON_CreateObject();
    cJSON_AddStringToObject(e, "id", id.c_str());
    cJSON_AddNumberToObject(e, "state", state);
    cJSON_AddStringToObject(e, "stage", stage.c_str());
    cJSON_AddNumberToObject(e, "progress", 0);
    return e;
}

/* The account's quest log: each quest (id, its last stage) complete and
 * waiting for its turn-in, in that order. */
[[maybe_unused]] void quests_done(const std::string &data, const std::string &name,
                                  const std::vector<std::pair<std::string, std::string>> &quests) {
    edit_character(data, name, [&](cJSON *ch) {
        cJSON *q = cJSON_CreateObject();
        cJSON *active = cJSON_AddArrayToObject(q, "active");
        for (const auto &qs : quests) {
            cJSON_AddItemToArray(active, quest_log_entry(qs.first, 2, qs.second));
        }
        cJSON_AddArrayToObject(q, "completed");
        cJSON_DeleteItemFromObject(ch, "quests");
        cJSON_AddItemToObject(ch, "quests", q);
    });
}
/* The account's quest log: quest complete and waiting for its turn-in. */
[[maybe_unused]] void quest_done(const std::string &data, const std::string &name, const std::string &quest, const std::string &stage) {
    quests_done(data, name, {{quest, stage}});
}

class FightTest : public ::testing::Test {
  protected:
    /* Starts the server on a copy of the sample tree after edit (the copy
     * made and edited once: a restart keeps it). */
    void start(const std::function<void(const fs::path &)> &edit = {}) {
        if (getenv("BOT_LOG")) set_log_level(LOG_DEBUG);
        if (!fs::exists(root())) {
            fs::copy(kSampleAssets, root(), fs::copy_options::recursive);
            if (edit) edit(root());
        }
        ServerConfig cfg;
        cfg.assets = root().string();
        cfg.data = data_dir();
        cfg.scrypt_n = 1024; /* a test cost */
        cfg.moderators = moderators;
        cfg.tick_hz = kFightTickHz;
        cfg.has_seed = true;
        cfg.seed = 7; /* the rolled stats */
        cfg.clock = [this] { return clock_s.load(); };
        cfg.rand_source = [this] { return draw.load(); };
        cfg.ground_grants_max = ground_grants_max;
        cfg.regen_percent = regen_percent;
        cfg.grant_loose_seconds = grant_loose_seconds;
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        sent_before = game_bot_frames_sent_to(game_server_port(srv)); /* an earlier server's, on the same port */
        wait_ticks(1); /* the first tick runs at once */
    }
    void TearDown() override { game_server_stop(&srv); }
    /* After a stop: a new server on the same tree and data, its clock and
     * tick count from 0 again, as a server started after a crash. */
    void restart() {
        game_server_stop(&srv);
        players.clear();
        step = 0;
        ran = 0;
        clock_s.store(0.0);
        start();
    }

    fs::path root() const { return wd.path() / "assets"; }
    std::string data_dir() const { return (wd.path() / "server-data").string(); }
    double now() const { return (double)step * kFightTick; }

    void wait_ticks(long n) { server_test::wait_ticks(srv, &ran, n); }
    /* Moves the clock on by n ticks, waiting for each to run (and, unless
     * writes is false, for the writer: a test may hold the disk); every
     * player takes what arrived (and so answers its heartbeats). */
    void tick(int n = 1, bool writes = true) {
        for (int i = 0; i < n; i++) {
            step++;
            clock_s.store((double)step * kFightTick + server_test::kClockLead);
            game_server_clock_moved(srv);
            wait_ticks(step + 1);
            if (writes) wait_writes();
            for (Player *p : players) p->drain();
        }
    }
    void seconds(double s) { tick((int)std::lround(s * kFightTickHz)); }
    /* Waits until the writer thread has written what the ticks so far
     * handed it and the server has answered its reports. */
    void wait_writes() { server_test::wait_writes_landed(srv); }

    /* Sends a request and waits until the server has it: the next tick reads
     * it. The server has it once it has received every frame the bots sent,
     * heartbeat answers still on their way included. */
    void send(Player &p, int type, std::vector<int> ints = {}, std::vector<std::string> strs = {},
              std::vector<double> dbls = {}) {
        ASSERT_TRUE(p.bot.send(type, std::move(ints), std::move(strs), std::move(dbls)));
        const long long sent = game_bot_frames_sent_to(game_server_port(srv)) - sent_before;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (game_server_frames_received(srv) < sent) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the server never received request " << type;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    /* One tick, after which every message of the ticks before it has reached
     * p: the clock sync sent now is answered after them. writes as tick's. */
    void barrier(Player &p, bool writes = true) {
        const double mark = ++marks;
        const size_t from = p.seen.size();
        send(p, MSG_CLOCK_SYNC_REQ, {}, {}, {mark});
        tick(1, writes);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        for (;;) {
            for (size_t i = from; i < p.seen.size(); i++)
                if (p.seen[i].type == MSG_CLOCK_SYNC_RESP && !p.seen[i].dbls.empty() && p.seen[i].dbls[0] == mark) {
                    p.seen.erase(p.seen.begin() + (long)i); /* the barrier's own */
                    return;
                }
            BotMsg m = p.bot.next(50);
            if (m.type >= 0) p.note(m);
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no answer to barrier " << mark;
        }
    }
    /* The messages of type p received at index from or later, once there
     * are n of them. A barrier's answer leaves in the tick that read it,
     * while an answer that waits for the writer leaves once the write is
     * reported, after that tick: it may still be on its way when the
     * barrier returns, though the tick saw it sent. No tick runs. */
    std::vector<BotMsg> answers(Player &p, int type, size_t from, size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        p.drain();
        while (p.of(type, from).size() < n) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << p.of(type, from).size() << " of " << n << " answers " << type << " came";
                break;
            }
            BotMsg m = p.bot.next(50);
            if (m.type >= 0) p.note(m);
        }
        return p.of(type, from);
    }
    /* Ticks (at most max_ticks) until pred holds over what p received. */
    bool pump(Player &p, const std::function<bool()> &pred, int max_ticks) {
        for (int i = 0; i < max_ticks; i++) {
            p.drain();
            if (pred()) return true;
            barrier(p);
        }
        return pred();
    }
    /* Waits, ticking, for the next message of type (after index from). */
    BotMsg pump_for(Player &p, int type, size_t from = 0, int max_ticks = 2000) {
        BotMsg got;
        pump(p, [&] {
            for (size_t i = from; i < p.seen.size(); i++)
                if (p.seen[i].type == type) {
                    got = p.seen[i];
                    return true;
                }
            return false;
        }, max_ticks);
        EXPECT_EQ(got.type, type) << "no message " << type;
        return got;
    }

    /* a invites b into its party (a new one, led by a, or a's own) and,
     * as leader, makes it share loot by loot_mode: 0 free for all, 1 in
     * turn, 2 need or greed. */
    void party_with(Player &a, Player &b, int loot_mode) {
        const size_t from = a.seen.size();
        send(a, MSG_CHAT_SEND, {0}, {"/invite " + b.name, ""});
        pump_for(b, MSG_PARTY_INVITE);
        send(b, MSG_PARTY_INVITE_RESPONSE, {1, a.eid});
        pump_for(a, MSG_PARTY_UPDATE, from);
        send(a, MSG_PARTY_LOOT_MODE, {loot_mode});
        tick();
        barrier(a);
    }
    void need_or_greed_party(Player &a, Player &b) { party_with(a, b, 2); }
    /* A new account rolled and walked into the world. */
    void enter(Player &p, const std::string &name) {
        p.name = name;
        players.push_back(&p);
        ASSERT_TRUE(p.bot.connect(game_server_port(srv)));
        send(p, MSG_HELLO, {79, 0});
        pump_for(p, MSG_ASSET_MANIFEST);
        send(p, MSG_ACCOUNT_CREATE, {}, {name, "pass-" + name});
        ASSERT_EQ(pump_for(p, MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
        login(p, true);
    }
    /* Logs p's account in (rolling when a new one) and enters the world. */
    void login(Player &p, bool roll) {
        const size_t from = p.seen.size();
        send(p, MSG_LOGIN, {}, {p.name, "pass-" + p.name});
        BotMsg ack = pump_for(p, MSG_LOGIN_ACK, from);
        ASSERT_FALSE(ack.ints.empty());
        p.eid = ack.ints[0];
        if (roll) {
            send(p, MSG_STAT_ROLL_REQUEST);
            pump_for(p, MSG_STAT_ROLL_RESULT, from);
            send(p, MSG_STAT_CONFIRM, {}, {"man"});
            ASSERT_EQ(pump_for(p, MSG_STAT_CONFIRM_ACK, from).ints, std::vector<int>{1});
        }
        send(p, MSG_CLOCK_SYNC_REQ, {}, {}, {0.0});
        pump_for(p, MSG_FULL_STATE, from);
        barrier(p);
    }
    /* Logs p out and waits until the server has saved its account: the
     * file is replaced whole by a rename, so a save is a new inode. */
    void logout(Player &p) {
        auto inode = [&] {
            struct stat st;
            return stat(account_file(p.name).c_str(), &st) == 0 ? st.st_ino : (ino_t)0;
        };
        const ino_t before = inode();
        /* nothing after the goodbye: a heartbeat answer the server no longer
         * reads would be counted as sent and never as received */
        p.bot.answer_heartbeats = false;
        send(p, MSG_DISCONNECT);
        for (int i = 0; i < 200 && inode() == before; i++) tick();
        ASSERT_NE(inode(), before) << "the account was not saved";
        ASSERT_NE(account_text(p.name).find("\"place\""), std::string::npos);
        players.erase(std::remove(players.begin(), players.end(), &p), players.end());
        p.bot.close();
        p.seen.clear();
        p.npcs.clear();
    }
    /* Connects p again and logs its account in. */
    void relogin(Player &p) {
        p.bot.answer_heartbeats = true;
        ASSERT_TRUE(p.bot.connect(game_server_port(srv)));
        players.push_back(&p);
        send(p, MSG_HELLO, {79, 0});
        pump_for(p, MSG_ASSET_MANIFEST);
        login(p, false);
    }
    /* p knows spell from now on, as a trainer would have taught it: out,
     * the spell written into its file, in again. */
    void learn(Player &p, const char *spell) {
        logout(p);
        edit_character(data_dir(), p.name, [&](cJSON *ch) {
            cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(ch, "spells"), cJSON_CreateString(spell));
        });
        relogin(p);
    }
    fs::path account_file(const std::string &name) const {
        return fs::path(data_dir()) / "accounts" / (name + ".json");
    }
    std::string account_text(const std::string &name) const { return TempWorkdir::read(account_file(name)); }

    /* The stand-in on the sample tree with the pack cut to one still wolf
     * (one_still_wolf) and the spawn a short walk from it. */
    void start_near_a_still_wolf() {
        start([](const fs::path &r) {
            one_still_wolf(r);
            move_spawn(r, kNearWolfX, kNearWolfY);
        });
    }
    /* p walks into reach of the first wolf it knows and kills it (a wolf
     * of one_still_wolf falls at the first blow): the reward it got. */
    BotMsg kill_a_wolf(Player &p) {
        const int wolf = p.npc("wolf");
        EXPECT_GE(wolf, 2048);
        const size_t from = p.seen.size();
        send(p, MSG_MOVE_TO_ATTACK, {wolf, 0});
        BotMsg reward = pump_for(p, MSG_KILL_REWARD, from);
        barrier(p);
        return reward;
    }
    /* Wields the bag's item (102 with its slot). */
    void wield(Player &p, const std::string &item) {
        const auto bag = p.bag();
        ASSERT_TRUE(bag.count(item)) << item;
        const size_t from = p.seen.size();
        send(p, MSG_EQUIP_WEAPON, {bag.at(item).first});
        ASSERT_EQ(pump_for(p, MSG_EQUIP_WEAPON_ACK, from).ints, std::vector<int>{1});
        barrier(p);
    }

    TempWorkdir wd;
    std::vector<std::string> moderators; /* accounts given moderator rights at start */
    std::vector<Player *> players; /* every one entered, drained at each tick */
    std::atomic<double> clock_s{0.0};
    int ground_grants_max = 0;      /* the server's, 0: its default */
    double grant_loose_seconds = 0; /* the same */
    int regen_percent = 100;        /* regeneration's pace (0: a wound stays open) */
    std::atomic<int> draw{0};
    long step = 0, ran = 0;
    double marks = 0;
    long long sent_before = 0;
    GameServer *srv = nullptr;
};

} // namespace

#endif
