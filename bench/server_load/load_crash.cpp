/* --crash --server <vaskoro-server> [--shim <fsync_delay_shim.so>] [--kills n]:
 * the stand-in as a child process on one data folder, every fsync slowed
 * 5-50 ms by the shim, killed -9 at a random moment (0.3-3 s) of 8 players
 * playing: dropping and picking up single items, trading 1 gold in pairs,
 * or rolling need-or-greed in pairs of a party for what one drops and the
 * other picks up; n kills of each (default 12). After each kill every
 * account's file and the ground a start lays are counted (an offline
 * server over the folder, as a start reads it) and compared with the
 * counts before the first: the items lost and doubled per kill.
 * With --trade-full as well, the shim fills the disk in the middle of a
 * trade's writes instead (its record and the first account's file land,
 * nothing after): a giver hands a taker all its potions, the giver asking
 * or the taker (whose file is written first), and the stand-in is killed
 * -9 4 s after both confirmed; n rounds of each (default 3): the potions
 * over every account's file and the ground before and after.
 * A fourth kind, quest turn-ins beside a full bag: before each of its
 * rounds every player's file is set to a bag full of short swords but for
 * 3 red potions and "Supplies for the Merchant" complete; each player
 * walks to the merchant and hands it in, and the stand-in is ended 0.2-2 s
 * after the first turn-in's answer. Its leather cap falls at the player's
 * feet: the count a start finds must be the one before, with one cap more
 * and two potions fewer for each player whose file holds the quest done.
 * A fifth kind, chests and kills beside a full bag, is played on a copy of
 * the sample tree (gift_tree): before each of its rounds the ground's file
 * is removed and every player's bag set to a purse one short of its limit
 * and short swords in every other slot; four players each open a chest of
 * their own (5 gold and a red potion), four each kill a wolf of their own
 * (4 gold, no drops), each at a random moment of its first 1.5 s, and the
 * stand-in is ended 0.2-2 s after the first gift's answer. One gold goes
 * into the purse, the rest falls beside the bag: the count a start finds
 * must be the one before plus the whole gift of each player whose file
 * holds its purse full, and nothing of the others'.
 * With --gifts, only this kind is played.
 * With --term, every other end of each kind is a SIGTERM (a clean stop at
 * that moment) instead of a kill -9. */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cJSON.h>

#include "accounts.h"
#include "inventory.h"
#include "map_chunk.h"
#include "msg_types.h"
#include "quest_log.h"
#include "vaskoro/n_network_msg.h"

#include "load_bots.h"

namespace server_load {

namespace {

namespace fs = std::filesystem;

const char *const kIds[] = {"gold", "red_potion", "wood_arrow", "short_sword", "leather_cap"};
const int kPlayers = 8;

/* Every id of kIds over every account's file and the ground a start lays. */
std::map<std::string, long> count_all(const std::string &assets, const std::string &data) {
    std::map<std::string, long> n;
    ServerConfig cfg;
    cfg.assets = assets;
    cfg.data = data;
    GameServer *off = game_server_load_offline(&cfg);
    if (!off) return n;
    for (const char *id : kIds) n[id] = game_server_ground_count(off, id);
    game_server_stop(&off);
    std::error_code ec;
    for (const auto &f : fs::directory_iterator(fs::path(data) / "accounts", ec)) {
        if (f.path().extension() != ".json") continue;
        Account acc;
        if (!account_load(data.c_str(), f.path().stem().string().c_str(), &acc)) {
            n["unreadable accounts"]++;
            continue;
        }
        for (const char *id : kIds) n[id] += inventory_count_item(&acc.ch.inv, id);
    }
    return n;
}

/* One player's side of the drops and of the rolls. */
struct Mover {
    std::vector<int> ground; /* ground item ids as last listed */
    int roll = -1;           /* a roll to vote on */
    int inviter = -1;        /* a party invitation's sender */
    bool updated = false;    /* a party update came */
};

void take_all(Bot &b, Mover &m) {
    std::vector<int> ints;
    int t;
    while ((t = take(b.netw, &ints)) != -1) {
        if (t == MSG_INVENTORY_SYNC && ints.size() >= 2) b.fullest_slot = fullest_of(ints);
        else if (t == MSG_GROUND_ITEMS && !ints.empty()) {
            m.ground.clear();
            for (int k = 0; k < ints[0] && 1 + 4 * k < (int)ints.size(); k++) m.ground.push_back(ints[1 + 4 * k]);
        } else if (t == MSG_LOOT_ROLL_REQUEST && !ints.empty()) m.roll = ints[0];
        else if (t == MSG_PARTY_INVITE && !ints.empty()) m.inviter = ints[0];
        else if (t == MSG_PARTY_UPDATE) m.updated = true;
    }
}

/* The kinds of play a round ends in the middle of. */
enum CrashKind { KIND_DROPS = 0, KIND_TRADES, KIND_ROLLS, KIND_TURN_INS, KIND_GIFTS, KIND_COUNT };

/* Writes acc (deleted) to file; false when it cannot be printed. */
bool write_account_json(const fs::path &file, cJSON *acc) {
    char *out = cJSON_PrintUnformatted(acc);
    cJSON_Delete(acc);
    if (!out) return false;
    std::ofstream(file, std::ios::trunc) << out;
    free(out);
    return true;
}

/* The gifts' players: the first kChestPlayers open a chest each, the rest
 * kill a wolf each; what a chest and a wolf give (gift_tree). */
const int kChestPlayers = 4;
const int kChestGold = 5, kWolfGold = 4;
/* The tiles (chunk 1,1) of the chests and of the wolves of gift_tree,
 * player by player: free ground a short walk from the spawn. */
int chest_tile_y(int k) { return 14 + 3 * k; }
int wolf_tile_x(int k) { return 8 + 3 * k; }
const int kChestTileX = 4, kWolfTileY = 26;

/* The account file of name under data made ready beside a full bag: a
 * stack of count x id (of type) in slot 0, a short sword in every other
 * slot of its capacity; with turn_in, "Supplies for the Merchant" complete
 * and nothing else in its log. False when the file cannot be read or
 * written. */
bool ready_full_bag(const std::string &data, const std::string &name, int type, const char *id, int count,
                    bool turn_in) {
    const fs::path file = fs::path(data) / "accounts" / (name + ".json");
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cJSON *acc = cJSON_Parse(text.c_str());
    cJSON *ch = acc ? cJSON_GetObjectItemCaseSensitive(acc, "character") : nullptr;
    const cJSON *cap = ch ? cJSON_GetObjectItemCaseSensitive(ch, "capacity") : nullptr;
    if (!cJSON_IsNumber(cap)) {
        cJSON_Delete(acc);
        return false;
    }
    cJSON *items = cJSON_CreateArray();
    for (int i = 0; i < cap->valueint; i++) {
        cJSON *it = cJSON_CreateObject();
        cJSON_AddNumberToObject(it, "slot", i);
        cJSON_AddNumberToObject(it, "type", i == 0 ? type : ITEM_WEAPON);
        cJSON_AddStringToObject(it, "id", i == 0 ? id : "short_sword");
        cJSON_AddNumberToObject(it, "count", i == 0 ? count : 1);
        cJSON_AddItemToArray(items, it);
    }
    cJSON_ReplaceItemInObject(ch, "items", items);
    if (!turn_in) return write_account_json(file, acc);
    cJSON *q = cJSON_CreateObject();
    cJSON *e = cJSON_CreateObject();
    cJSON_AddStringToObject(e, "id", "merchant_supplies");
    cJSON_AddNumberToObject(e, "state", 2);
    cJSON_AddStringToObject(e, "stage", "plateau");
    cJSON_AddNumberToObject(e, "progress", 0);
    cJSON_AddItemToArray(cJSON_AddArrayToObject(q, "active"), e);
    cJSON_AddArrayToObject(q, "completed");
    cJSON_DeleteItemFromObject(ch, "quests");
    cJSON_AddItemToObject(ch, "quests", q);
    return write_account_json(file, acc);
}

/* How many players' files under data hold "Supplies for the Merchant"
 * handed in. */
int turned_in(const std::string &data) {
    int n = 0;
    for (int i = 0; i < kPlayers; i++) {
        Account acc;
        if (account_load(data.c_str(), ("crash" + std::to_string(i)).c_str(), &acc) &&
            quest_is_completed(&acc.ch.quests, "merchant_supplies"))
            n++;
    }
    return n;
}

/* The sample tree copied to dir for the gifts: the chest's copies (5 gold
 * and one red potion each, shut till the next start) and still wolves
 * that fall at a blow (4 gold each, no drops, up again only at the next
 * start) a short walk from the spawn, one each per player, the pack taken
 * out. False when the tree cannot be copied or edited. */
bool gift_tree(const fs::path &dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::copy("assets", dir, fs::copy_options::recursive, ec);
    if (ec) return false;
    cJSON *wolf = read_json(dir / "enemies/wolf.json");
    cJSON *stats = wolf ? cJSON_GetObjectItemCaseSensitive(wolf, "stats") : nullptr;
    if (!stats) return false;
    for (const auto &kv : std::map<const char *, int>{{"hp", 1}, {"aggro_range", 0}, {"gold_min", kWolfGold},
                                                       {"gold_max", kWolfGold}})
        cJSON_ReplaceItemInObject(stats, kv.first, cJSON_CreateNumber(kv.second));
    cJSON_ReplaceItemInObject(wolf, "drop_table", cJSON_CreateArray());
    if (!write_json(dir / "enemies/wolf.json", wolf)) return false;
    for (const auto &f : fs::directory_iterator(dir / "maps/world_valdor", ec)) {
        if (f.path().extension() != ".json" || f.path().filename() == "map.json") continue;
        cJSON *c = read_json(f.path());
        cJSON *spawns = c ? cJSON_GetObjectItemCaseSensitive(c, "spawn_points") : nullptr;
        if (!spawns) {
            cJSON_Delete(c);
            continue;
        }
        for (int k = cJSON_GetArraySize(spawns); k-- > 0;) {
            const cJSON *id = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(spawns, k), "entity_id");
            if (cJSON_IsString(id) && !strcmp(id->valuestring, "wolf")) cJSON_DeleteItemFromArray(spawns, k);
        }
        if (f.path().filename() == "1_1.json") {
            cJSON *objects = cJSON_GetObjectItemCaseSensitive(c, "map_objects");
            const cJSON *chest = nullptr;
            cJSON *o = nullptr;
            cJSON_ArrayForEach(o, objects) {
                if (cJSON_GetObjectItemCaseSensitive(o, "type")->valueint == IOBJ_CHEST) chest = o;
            }
            if (!chest) return false;
            for (int k = 0; k < kChestPlayers; k++) {
                cJSON *copy = cJSON_Duplicate(chest, 1);
                for (const auto &kv : std::map<const char *, int>{{"tile_x", kChestTileX}, {"tile_y", chest_tile_y(k)},
                                                                   {"gold_min", kChestGold}, {"gold_max", kChestGold},
                                                                   {"respawn_timer_sec", 3600}})
                    cJSON_ReplaceItemInObject(copy, kv.first, cJSON_CreateNumber(kv.second));
                cJSON_ReplaceItemInObject(copy, "id", cJSON_CreateString(("gift_chest_" + std::to_string(k)).c_str()));
                cJSON *loot = cJSON_CreateArray(), *e = cJSON_CreateObject();
                cJSON_AddStringToObject(e, "item_id", "red_potion");
                cJSON_AddNumberToObject(e, "min_qty", 1);
                cJSON_AddNumberToObject(e, "max_qty", 1);
                cJSON_AddNumberToObject(e, "weight", 1);
                cJSON_AddItemToArray(loot, e);
                cJSON_ReplaceItemInObject(copy, "loot_table", loot);
                cJSON_AddItemToArray(objects, copy);
            }
            for (int k = 0; k < kPlayers - kChestPlayers; k++) {
                cJSON *w = cJSON_CreateObject();
                cJSON_AddStringToObject(w, "id", ("gift_wolf_" + std::to_string(k)).c_str());
                cJSON_AddStringToObject(w, "type", "enemy");
                cJSON_AddStringToObject(w, "entity_id", "wolf");
                cJSON_AddNumberToObject(w, "tile_x", wolf_tile_x(k));
                cJSON_AddNumberToObject(w, "tile_y", kWolfTileY);
                cJSON_AddStringToObject(w, "facing", "n");
                cJSON_AddNumberToObject(w, "respawn_ms", 3600000);
                cJSON *patrol = cJSON_AddArrayToObject(w, "patrol"), *at = cJSON_CreateObject();
                cJSON_AddNumberToObject(at, "tile_x", wolf_tile_x(k));
                cJSON_AddNumberToObject(at, "tile_y", kWolfTileY);
                cJSON_AddItemToArray(patrol, at);
                cJSON_AddItemToArray(spawns, w);
            }
        }
        if (!write_json(f.path(), c)) return false;
    }
    return true;
}

/* What a start on data must find after a round of gifts that began at
 * before: each player's whole gift when its file holds its purse full,
 * nothing of it otherwise. *given: the players whose file holds it. */
std::map<std::string, long> gifts_expected(const std::string &data, std::map<std::string, long> before, int *given) {
    *given = 0;
    for (int i = 0; i < kPlayers; i++) {
        Account acc;
        if (!account_load(data.c_str(), ("crash" + std::to_string(i)).c_str(), &acc) ||
            inventory_count_item(&acc.ch.inv, "gold") < INVENTORY_MONEY_STACK_LIMIT)
            continue;
        (*given)++;
        before["gold"] += i < kChestPlayers ? kChestGold : kWolfGold;
        if (i < kChestPlayers) before["red_potion"]++;
    }
    return before;
}

/* One round: the server up, the players in, play of kind for a random
 * time (turn-ins: that long after the first turn-in's answer), then the
 * signal. False when the server never came up. */
bool round(const std::string &server, const std::string &shim, const std::string &assets, const std::string &data,
           int port, int kind, bool create, double play_seconds, int sig = SIGKILL) {
    const pid_t pid = spawn_server(server, assets, data, port, shim);
    if (pid < 0) return false;
    await_port(port);
    std::vector<Bot> bots(kPlayers);
    std::vector<Mover> mv(kPlayers);
    for (int i = 0; i < kPlayers; i++)
        if (!start(bots[i], port, "crash" + std::to_string(i), create)) bots[i].failed = true;
    const int failed = enter_world(all_of(bots), std::chrono::seconds(30), true);
    if (failed) fprintf(stderr, "crash: %d players never entered\n", failed);
    std::vector<Pair> pairs(kPlayers / 2);
    for (int i = 0; i < kPlayers / 2; i++) {
        pairs[i].side[0] = &bots[2 * i];
        pairs[i].side[1] = &bots[2 * i + 1];
        if (kind == 2) /* a party of the pair, need-or-greed */
            send(bots[2 * i].netw, MSG_CHAT_SEND, {0}, {"/invite crash" + std::to_string(2 * i + 1), ""}, {});
    }
    std::mt19937 rng(std::random_device{}());
    const auto begin = Clock::now();
    const auto after = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(play_seconds));
    /* a turn-in's and a gift's end counts from its first answer (30 s at most) */
    const bool from_answer = kind == KIND_TURN_INS || kind == KIND_GIFTS;
    auto kill_at = from_answer ? begin + std::chrono::seconds(30) : begin + after;
    bool answered = false;
    /* each gift asked for at a moment of its own */
    std::vector<Clock::time_point> ask_at(kPlayers, Clock::time_point::max());
    std::uniform_int_distribution<int> ask_ms(0, 1500);
    if (kind == KIND_GIFTS)
        for (int i = 0; i < kPlayers; i++) ask_at[i] = begin + std::chrono::milliseconds(ask_ms(rng));
    if (kind == KIND_TURN_INS)
        for (Bot &b : bots)
            if (b.in_world && b.friendlies.count("merchant"))
                send(b.netw, MSG_MOVE_TO_INTERACT, {b.friendlies.at("merchant")}, {}, {});
    auto beat = begin;
    long beats = 0;
    while (Clock::now() < kill_at) {
        const auto now = Clock::now();
        if (from_answer) {
            std::vector<int> ints;
            for (int i = 0; i < kPlayers; i++) {
                Bot &b = bots[i];
                if (!b.in_world || dead(b.netw)) continue;
                if (now >= ask_at[i]) {
                    ask_at[i] = Clock::time_point::max();
                    /* the k-th chest, or the k-th wolf this player sees */
                    std::vector<int> wolves = b.hostiles;
                    std::sort(wolves.begin(), wolves.end());
                    const size_t k = (size_t)(i - kChestPlayers);
                    if (i < kChestPlayers)
                        send(b.netw, MSG_MOVE_TO_OBJECT, {1, 1, kChestTileX, chest_tile_y(i)}, {}, {});
                    else if (k < wolves.size())
                        send(b.netw, MSG_MOVE_TO_ATTACK, {wolves[k], 0}, {}, {});
                }
                for (int t; (t = take(b.netw, &ints)) != -1;)
                    if ((t == MSG_QUEST_TURNIN_ACK || t == MSG_CHEST_LOOT || t == MSG_KILL_REWARD) && !answered) {
                        answered = true;
                        kill_at = Clock::now() + after;
                    }
            }
        } else if (kind == 1) {
            for (Pair &p : pairs) pair_step(p, now);
        } else {
            for (int i = 0; i < kPlayers; i++) {
                if (!bots[i].in_world || dead(bots[i].netw)) continue;
                take_all(bots[i], mv[i]);
                if (mv[i].inviter >= 0) {
                    send(bots[i].netw, MSG_PARTY_INVITE_RESPONSE, {1, mv[i].inviter}, {}, {});
                    mv[i].inviter = -1;
                }
                if (kind == 2 && i % 2 == 0 && mv[i].updated) {
                    send(bots[i].netw, MSG_PARTY_LOOT_MODE, {2}, {}, {});
                    mv[i].updated = false;
                }
                if (mv[i].roll >= 0) {
                    send(bots[i].netw, MSG_LOOT_ROLL, {mv[i].roll, 1 + (int)(rng() % 2)}, {}, {});
                    mv[i].roll = -1;
                }
            }
            if (now >= beat) {
                beat += std::chrono::milliseconds(250);
                for (int i = 0; i < kPlayers; i++) {
                    Bot &b = bots[i];
                    if (!b.in_world || dead(b.netw) || b.fullest_slot < 0) continue;
                    /* drops: each drops and picks up in turn; rolls: the
                     * even one of a pair drops, the odd one picks up */
                    const bool drop = kind == 0 ? beats % 2 == 0 : i % 2 == 0;
                    if (drop) send(b.netw, MSG_ITEM_DROP, {b.fullest_slot, 1}, {}, {});
                    else if (!mv[i].ground.empty())
                        send(b.netw, MSG_ITEM_PICKUP, {mv[i].ground[rng() % mv[i].ground.size()]}, {}, {});
                }
                beats++;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (from_answer && !answered) fprintf(stderr, "crash: no turn-in or gift was answered within 30 s\n");
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    for (Bot &b : bots)
        if (b.netw) netw_close(&b.netw);
    return true;
}

/* Whether the stand-in pid listens on port within 30 s; killed when not. */
bool listening(pid_t pid, int port) {
    if (pid < 0) return false;
    if (await_port(port)) return true;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

/* The accounts names made and entered on a stand-in over data, written by
 * its clean stop. False (told on stderr) when the stand-in never listened. */
bool accounts_made(const std::string &server, const std::string &shim, const std::string &assets,
                   const std::string &data, int port, const std::vector<std::string> &names) {
    const pid_t pid = spawn_server(server, assets, data, port, shim);
    if (!listening(pid, port)) {
        fprintf(stderr, "crash: %s never listened\n", server.c_str());
        return false;
    }
    std::vector<Bot> bots(names.size());
    for (size_t i = 0; i < names.size(); i++) start(bots[i], port, names[i], true);
    enter_world(all_of(bots), std::chrono::seconds(30), true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (Bot &b : bots)
        if (b.netw) netw_close(&b.netw);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
}

/* A giver handing a taker its potions: the two bots and how far each got. */
struct FullTrade {
    Bot bot[2]; /* giver, taker */
    bool locked[2] = {false, false}, other_locked[2] = {false, false}, confirmed[2] = {false, false};
    bool offered = false, lock_sent = false;
    bool done = false, cancelled = false;
};

/* Reads what the two bots got and takes the trade a step on. */
void full_trade_step(FullTrade &t) {
    std::vector<int> ints;
    for (int k = 0; k < 2; k++) {
        Bot &b = t.bot[k];
        int type;
        while ((type = take(b.netw, &ints)) != -1) {
            if (type == MSG_TRADE_REQUEST) send_type_only(b.netw, MSG_TRADE_ACCEPT);
            else if (type == MSG_TRADE_OFFER_UPDATE && k == 0 && !t.offered && ints.size() >= 2 && ints[1] == 0) {
                /* all it holds: the stand-in cuts the offer to the bag */
                send(b.netw, MSG_TRADE_OFFER_UPDATE, {0, 1, ITEM_POTION, 100000, 0}, {"red_potion"}, {});
                t.offered = true;
            } else if (type == MSG_TRADE_OFFER_UPDATE && k == 1 && ints.size() >= 2 && ints[0] == 1 && ints[1] >= 1 &&
                       !t.lock_sent) {
                for (Bot &o : t.bot) send(o.netw, MSG_TRADE_LOCK, {0}, {}, {});
                t.lock_sent = true;
            } else if (type == MSG_TRADE_LOCK && !ints.empty()) {
                (ints[0] == 1 ? t.other_locked[k] : t.locked[k]) = true;
            } else if (type == MSG_TRADE_COMPLETE) {
                t.done = true;
            } else if (type == MSG_TRADE_CANCEL) {
                t.cancelled = true;
            }
        }
        if (t.locked[k] && t.other_locked[k] && !t.confirmed[k]) {
            send_type_only(b.netw, MSG_TRADE_CONFIRM);
            t.confirmed[k] = true;
        }
    }
}

/* The potions over every file (as a start reads them). */
long potions(const std::string &assets, const std::string &data) {
    const std::map<std::string, long> n = count_all(assets, data);
    return n.count("red_potion") ? n.at("red_potion") : -1;
}

/* One trade on a disk that fills up in its middle, killed kill_after
 * seconds after both confirmed; false when the stand-in or the trade never
 * came that far. *told: what the players heard before the kill. */
bool full_trade_round(const std::string &server, const std::string &shim, const std::string &assets,
                      const std::string &data, int port, bool giver_asks, double kill_after, std::string *told) {
    setenv("VASKORO_FSYNC_FULL_AFTER_PAIR", "1", 1);
    const pid_t pid = spawn_server(server, assets, data, port, shim);
    unsetenv("VASKORO_FSYNC_FULL_AFTER_PAIR");
    if (!listening(pid, port)) return false;
    FullTrade t;
    start(t.bot[0], port, "giver", false);
    start(t.bot[1], port, "taker", false);
    const int failed = enter_world({&t.bot[0], &t.bot[1]}, std::chrono::seconds(30), true);
    bool ok = failed == 0;
    if (ok) {
        Bot &asker = t.bot[giver_asks ? 0 : 1], &asked = t.bot[giver_asks ? 1 : 0];
        send(asker.netw, MSG_TRADE_REQUEST, {asked.eid}, {}, {});
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        while (!(t.confirmed[0] && t.confirmed[1]) && !t.cancelled && Clock::now() < give_up) {
            full_trade_step(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ok = t.confirmed[0] && t.confirmed[1];
        const auto kill_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kill_after));
        while (ok && Clock::now() < kill_at) {
            full_trade_step(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    *told = t.done ? "done" : t.cancelled ? "cancelled" : "nothing";
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (Bot &b : t.bot)
        if (b.netw) netw_close(&b.netw);
    return ok;
}

/* The --trade-full table. */
int full_trades(const std::string &server, const std::string &shim, const std::string &assets, int rounds) {
    const int port = 20000 + (int)(getpid() % 20000);
    printf("asker  round  before  after  lost  doubled  told  record_left\n");
    long lost_all = 0, doubled_all = 0;
    for (int asker = 0; asker < 2; asker++) {
        for (int r = 0; r < rounds; r++) {
            const std::string data =
                fs::temp_directory_path() / ("vaskoro_full_trade_" + std::to_string(getpid()) + "_" + std::to_string(r));
            std::error_code ec;
            fs::remove_all(data, ec);
            if (!accounts_made(server, "", assets, data, port, {"giver", "taker"})) return 1;
            const long before = potions(assets, data);
            std::string told;
            if (!full_trade_round(server, shim, assets, data, port, asker == 0, 4.0, &told)) {
                fprintf(stderr, "crash: the trade never came to its confirmations\n");
                return 1;
            }
            const bool record_left = fs::exists(fs::path(data) / "pair.json");
            const long after = potions(assets, data);
            const long lost = after < before ? before - after : 0, doubled = after > before ? after - before : 0;
            lost_all += lost;
            doubled_all += doubled;
            printf("%-6s %5d  %6ld  %5ld  %4ld  %7ld  %-9s %s\n", asker == 0 ? "giver" : "taker", r + 1, before, after,
                   lost, doubled, told.c_str(), record_left ? "yes" : "no");
            fflush(stdout);
            fs::remove_all(data, ec);
        }
    }
    printf("%d trades on a disk filling up between their files, each way: %ld potions lost, %ld doubled\n", rounds,
           lost_all, doubled_all);
    return 0;
}

} // namespace

/* The child's descriptor limit, lowered soft and hard so that a raise at
 * its start finds nothing above it. */
pid_t spawn_server(const std::string &server, const std::string &assets, const std::string &data, int port,
                   const std::string &shim, long fd_limit, const std::string &log_path, int log_level,
                   long kdf_cost, int start_points) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (!shim.empty()) {
        setenv("LD_PRELOAD", shim.c_str(), 1);
        setenv("VASKORO_FSYNC_MIN_MS", "5", 1);
        setenv("VASKORO_FSYNC_MAX_MS", "50", 1);
    }
    if (fd_limit > 0) {
        const struct rlimit rl = {(rlim_t)fd_limit, (rlim_t)fd_limit};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(126);
    }
    if (FILE *f = freopen(log_path.empty() ? "/dev/null" : log_path.c_str(), "w", stderr)) (void)f;
    const std::string p = std::to_string(port), level = std::to_string(log_level), cost = std::to_string(kdf_cost);
    const std::string points = std::to_string(start_points);
    execl(server.c_str(), server.c_str(), "--port", p.c_str(), "--data", data.c_str(), "--assets", assets.c_str(),
          "--kdf-cost", cost.c_str(), "--log-level", level.c_str(), start_points > 0 ? "--start-points" : (char *)nullptr,
          points.c_str(), (char *)nullptr);
    _exit(127);
}

bool server_mode_args(int argc, char **argv, const char *mode, std::string *server, double *step_seconds) {
    for (int i = 1; i + 1 < argc; i++) {
        if (!strcmp(argv[i], "--server")) *server = argv[++i];
        else if (!strcmp(argv[i], "--step-seconds")) *step_seconds = std::clamp(atof(argv[++i]), 1.0, 120.0);
    }
    if (server->empty()) fprintf(stderr, "%s: --server <vaskoro-server> is needed\n", mode);
    return !server->empty();
}

void end_server(pid_t pid, const std::string &data) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    if (!data.empty()) std::filesystem::remove_all(data, ec);
}

double rss_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atof(line.c_str() + 6) / 1024.0;
    return -1;
}

int lines_with(const std::string &path, const char *text) {
    std::ifstream f(path);
    std::string line;
    int n = 0;
    while (std::getline(f, line)) n += line.find(text) != std::string::npos;
    return n;
}

bool port_open(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

bool await_port(int port) {
    const auto up_by = Clock::now() + std::chrono::seconds(30);
    while (!port_open(port))
        if (Clock::now() >= up_by) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

int crash_main(int argc, char **argv) {
    std::string server, shim;
    int kills = 0;
    bool trade_full = false, term = false, gifts_only = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--trade-full")) trade_full = true;
        else if (!strcmp(argv[i], "--term")) term = true;
        else if (!strcmp(argv[i], "--gifts")) gifts_only = true;
        else if (i + 1 >= argc) break;
        else if (!strcmp(argv[i], "--server")) server = argv[++i];
        else if (!strcmp(argv[i], "--shim")) shim = argv[++i];
        else if (!strcmp(argv[i], "--kills")) kills = std::max(1, atoi(argv[++i]));
    }
    if (server.empty() || (trade_full && shim.empty())) {
        fprintf(stderr, "crash: --server <vaskoro-server> is needed (and --shim with --trade-full)\n");
        return 1;
    }
    if (kills < 1) kills = trade_full ? 3 : 12;
    const std::string assets = fs::absolute("assets").string();
    if (trade_full) return full_trades(server, shim, assets, kills);
    const std::string data = fs::temp_directory_path() / ("vaskoro_crash_" + std::to_string(getpid()));
    const int port = 20000 + (int)(getpid() % 20000);
    std::vector<std::string> names;
    for (int i = 0; i < kPlayers; i++) names.push_back("crash" + std::to_string(i));
    if (!accounts_made(server, shim, assets, data, port, names)) return 1;
    std::map<std::string, long> before = count_all(assets, data);
    printf("before:");
    for (const auto &kv : before) printf(" %s %ld", kv.first.c_str(), kv.second);
    printf("\nkind          kill signal  after_s       done  lost  doubled  counted\n");
    const char *kinds[] = {"drops/pickups", "trades", "rolls", "turn-ins", "chests/kills"};
    const std::string gifts = fs::temp_directory_path() / ("vaskoro_gift_tree_" + std::to_string(getpid()));
    if (!gift_tree(gifts)) {
        fprintf(stderr, "crash: the gifts' tree cannot be made\n");
        return 1;
    }
    std::mt19937 rng(std::random_device{}());
    std::uniform_real_distribution<double> when(0.3, 3.0), after_turn_in(0.2, 2.0);
    long lost_all = 0, doubled_all = 0, counted_all = 0;
    for (int kind = gifts_only ? KIND_GIFTS : 0; kind < KIND_COUNT; kind++) {
        for (int k = 0; k < kills; k++) {
            const double t = kind == KIND_TURN_INS || kind == KIND_GIFTS ? after_turn_in(rng) : when(rng);
            const std::string &tree = kind == KIND_GIFTS ? gifts : assets;
            const int sig = term && k % 2 == 1 ? SIGTERM : SIGKILL;
            std::map<std::string, long> expected = before;
            if (kind == KIND_TURN_INS) {
                for (int i = 0; i < kPlayers; i++)
                    if (!ready_full_bag(data, "crash" + std::to_string(i), ITEM_POTION, "red_potion", 3, true)) {
                        fprintf(stderr, "crash: the file of crash%d cannot be made ready\n", i);
                        return 1;
                    }
                expected = before = count_all(assets, data);
            }
            if (kind == KIND_GIFTS) {
                std::error_code rm;
                fs::remove(fs::path(data) / "ground.json", rm);
                for (int i = 0; i < kPlayers; i++)
                    if (!ready_full_bag(data, "crash" + std::to_string(i), ITEM_MONEY, "gold",
                                        INVENTORY_MONEY_STACK_LIMIT - 1, false)) {
                        fprintf(stderr, "crash: the file of crash%d cannot be made ready\n", i);
                        return 1;
                    }
                expected = before = count_all(tree, data);
            }
            if (!round(server, shim, tree, data, port, kind, false, t, sig)) return 1;
            const std::map<std::string, long> after = count_all(tree, data);
            int done = kind == KIND_TURN_INS ? turned_in(data) : 0;
            if (kind == KIND_GIFTS) {
                expected = gifts_expected(data, before, &done);
            } else {
                expected["leather_cap"] += done;
                expected["red_potion"] -= 2 * done;
            }
            long lost = 0, doubled = 0, counted = 0;
            for (const auto &kv : expected) {
                const long a = after.count(kv.first) ? after.at(kv.first) : 0;
                counted += a;
                if (a < kv.second) lost += kv.second - a;
                if (a > kv.second) doubled += a - kv.second;
            }
            lost_all += lost;
            doubled_all += doubled;
            counted_all += counted;
            printf("%-13s %4d %-7s %7.2f %10d %5ld %8ld %8ld\n", kinds[kind], k + 1, sig == SIGTERM ? "TERM" : "KILL",
                   t, done, lost, doubled, counted);
            fflush(stdout);
            before = after;
            if (lost || doubled) {
                /* go on from what this kill left */
                printf("  (counts now:");
                for (const auto &kv : after) printf(" %s %ld", kv.first.c_str(), kv.second);
                printf("; expected:");
                for (const auto &kv : expected) printf(" %s %ld", kv.first.c_str(), kv.second);
                printf(")\n");
                return 2;
            }
        }
    }
    printf("%d ends of each kind: %ld items counted over every file after them, %ld lost, %ld doubled\n", kills,
           counted_all, lost_all, doubled_all);
    std::error_code ec;
    fs::remove_all(data, ec);
    fs::remove_all(gifts, ec);
    return 0;
}

} // namespace server_load
