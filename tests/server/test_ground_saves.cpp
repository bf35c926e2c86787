// Drops and pickups cost the stand-in's tick one write per player, not one
// per request: a bot floods drops at a server whose clock only the test
// moves, one tick at a time, and the log shows the player's file written at
// most once in the tick that reads the flood; each drop taken is in the file
// by the time its answer arrives, the rest are refused at a pace a hand never
// reaches, and the map hears one ground list. A tick whose write fails takes
// back every drop and pickup it held and refuses them. An item that may
// not change hands is not dropped.
#include <sys/stat.h>

#include <cstdio>

#include "accounts.h"
#include "fight_fixture.h"
#include "inventory.h"
#include "log_capture.h"

namespace {

const int kFlood = 200;

/* The ground item ids of a 100 (count, then id, type, count, 0 per item). */
std::vector<int> ground_ids(const BotMsg &ground) {
    std::vector<int> ids;
    const int count = ground.ints.empty() ? 0 : ground.ints[0];
    for (int k = 0; k < count && 1 + 4 * k < (int)ground.ints.size(); k++) ids.push_back(ground.ints[1 + 4 * k]);
    return ids;
}

/* The stand-in disk of the account writes' fault hook: "player"'s writes go
 * through while player_writes is above 0, each taking one; -1: all. */
std::atomic<int> player_writes{-1};

bool disk(const char *name, void *) {
    if (std::string(name) != "player") return true;
    int left = player_writes.load();
    while (left > 0 && !player_writes.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

/* The hook set for a test's life. */
struct FaultyDisk {
    FaultyDisk() {
        player_writes = -1;
        account_write_fault_set(disk, nullptr);
    }
    ~FaultyDisk() { account_write_fault_set(nullptr, nullptr); }
};

/* Lines of the log saying the account's file was written. */
size_t writes_of(const LogCapture &log, const std::string &name) {
    size_t n = 0;
    for (const std::string &m : log.messages())
        if (m.find("server: saved '" + name + "'") != std::string::npos) n++;
    return n;
}

class GroundSaves : public FightTest {
  protected:
    /* Sends n copies of a request at once; the server has them all after. */
    void flood(Player &p, int type, std::vector<int> ints, int n) {
        for (int i = 1; i < n; i++) ASSERT_TRUE(p.bot.send(type, ints));
        send(p, type, ints);
    }
    /* "player" in the world with 3 of its gold dropped, written and lying
     * as the map's one ground item: its bag from before the drop, and the
     * ground item's id. */
    void enter_and_drop_gold(Player &player, std::map<std::string, std::pair<int, int>> *bag, int *item) {
        enter(player, "player");
        *bag = player.bag();
        ASSERT_TRUE(bag->count("gold") && bag->count("red_potion"));
        const size_t from = player.seen.size();
        send(player, MSG_ITEM_DROP, {bag->at("gold").first, 3});
        tick();
        barrier(player);
        ASSERT_EQ(pump_for(player, MSG_ITEM_DROP_ACK, from).ints.at(1), 3);
        const std::vector<int> lying = ground_ids(player.of(MSG_GROUND_ITEMS, from).back());
        ASSERT_EQ(lying.size(), 1u);
        *item = lying[0];
    }
    /* The answers to drops and pickups p got, from index from on. */
    static std::vector<BotMsg> item_answers(const Player &p, size_t from) {
        std::vector<BotMsg> answers;
        for (size_t i = from; i < p.seen.size(); i++)
            if (p.seen[i].type == MSG_ITEM_DROP_ACK || p.seen[i].type == MSG_ITEM_PICKUP_ACK)
                answers.push_back(p.seen[i]);
        return answers;
    }
    /* The account's bag as it is on disk now; empty when unreadable. */
    Inventory bag_on_disk(const std::string &name) {
        Account acc;
        if (!account_load(data_dir().c_str(), name.c_str(), &acc)) inventory_init(&acc.ch.inv);
        return acc.ch.inv;
    }
};

TEST_F(GroundSaves, AFloodOfDropsIsWrittenOnceATickAndEachDropTakenIsOnDiskWhenAnswered) {
    start();
    Player dropper, watcher;
    enter(dropper, "dropper");
    enter(watcher, "watcher");
    const auto bag = dropper.bag();
    ASSERT_TRUE(bag.count("gold"));
    const int slot = bag.at("gold").first, gold = bag.at("gold").second;
    int taken = 0;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        seconds(2); /* the pace fills again between the floods */
        const size_t watched = watcher.seen.size();
        flood(dropper, MSG_ITEM_DROP, {slot, 1}, kFlood);
        LogCapture log;
        /* the tick that reads the flood, its answers read as they arrive */
        step++;
        clock_s.store(now() + server_test::kClockLead);
        int answered = 0, now_taken = 0, too_fast = 0;
        while (answered < kFlood) {
            const BotMsg ack = dropper.bot.wait_for(MSG_ITEM_DROP_ACK);
            ASSERT_EQ(ack.type, MSG_ITEM_DROP_ACK) << "drop " << answered << " was never answered";
            ASSERT_EQ(ack.ints.size(), 2u);
            answered++;
            if (ack.ints[1] > 0) {
                EXPECT_EQ(ack.ints[1], 1);
                now_taken++;
                taken++;
                Inventory disk = bag_on_disk("dropper");
                EXPECT_LE(inventory_get_money(&disk), gold - taken) << "answered before its write";
            } else {
                EXPECT_EQ(ack.strs, std::vector<std::string>{"server.item.too_fast"});
                too_fast++;
            }
        }
        wait_ticks(step + 1);
        EXPECT_LE(writes_of(log, "dropper"), 1u) << log.text();
        EXPECT_GE(now_taken, 1) << "a hand's drops are taken";
        EXPECT_GE(too_fast, kFlood / 2) << "a flood is not";
        /* one list for the map, holding every drop taken */
        barrier(watcher);
        const std::vector<BotMsg> lists = watcher.of(MSG_GROUND_ITEMS, watched);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(ground_ids(lists[0]).size(), (size_t)taken);
    }
    Inventory disk = bag_on_disk("dropper");
    EXPECT_EQ(inventory_get_money(&disk), gold - taken);
}

TEST_F(GroundSaves, PickupsFasterThanAHandAreRefusedBeforeTheyCostAnything) {
    start();
    Player picker;
    enter(picker, "picker");
    const size_t from = picker.seen.size();
    flood(picker, MSG_ITEM_PICKUP, {999999}, kFlood);
    LogCapture log;
    tick();
    barrier(picker);
    EXPECT_EQ(writes_of(log, "picker"), 0u);
    const std::vector<BotMsg> acks = picker.of(MSG_ITEM_PICKUP_ACK, from);
    ASSERT_EQ(acks.size(), (size_t)kFlood);
    int gone = 0, too_fast = 0;
    for (const BotMsg &ack : acks) {
        EXPECT_EQ(ack.ints, std::vector<int>{-1});
        ASSERT_EQ(ack.strs.size(), 1u);
        if (ack.strs[0] == "server.item.gone") gone++;
        else if (ack.strs[0] == "server.item.too_fast") too_fast++;
        else ADD_FAILURE() << ack.strs[0];
    }
    EXPECT_GE(gone, 1);
    EXPECT_GE(too_fast, kFlood / 2);
    /* the refusals of one flood are logged once, not line by line */
    size_t pace_lines = 0;
    for (const std::string &m : log.messages())
        if (m.find("server.item.too_fast") != std::string::npos) pace_lines++;
    EXPECT_EQ(pace_lines, 1u) << log.text();
}

/* The player's file cannot be written (its path is taken by a directory)
 * in the tick that reads two drops and a pickup: all three are refused in
 * order, the bag is what it was and the item picked up lies on the ground
 * again. Once the file can be written, a drop is taken. */
TEST_F(GroundSaves, ATickWhoseWriteFailsTakesBackItsDropsAndPickupAndRefusesThem) {
    start();
    Player player;
    std::map<std::string, std::pair<int, int>> bag;
    int item = -1;
    ASSERT_NO_FATAL_FAILURE(enter_and_drop_gold(player, &bag, &item));
    const int gold = bag.at("gold").second, potions = bag.at("red_potion").second;
    const std::vector<int> before{item};

    const std::string file = account_file("player").string(), kept = data_dir() + "/player.keep";
    ASSERT_EQ(std::rename(file.c_str(), kept.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    TempWorkdir::write(file + "/in-the-way", "x");
    size_t from = player.seen.size();
    ASSERT_TRUE(player.bot.send(MSG_ITEM_DROP, {bag.at("gold").first, 5}));
    ASSERT_TRUE(player.bot.send(MSG_ITEM_PICKUP, {before[0]}));
    send(player, MSG_ITEM_DROP, {bag.at("red_potion").first, 1});
    tick();
    barrier(player);
    const std::vector<BotMsg> answers = item_answers(player, from);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].type, MSG_ITEM_DROP_ACK);
    EXPECT_EQ(answers[0].ints.at(1), 0);
    EXPECT_EQ(answers[1].type, MSG_ITEM_PICKUP_ACK);
    EXPECT_EQ(answers[1].ints, std::vector<int>{-1});
    EXPECT_EQ(answers[2].type, MSG_ITEM_DROP_ACK);
    EXPECT_EQ(answers[2].ints.at(1), 0);
    for (const BotMsg &a : answers) EXPECT_EQ(a.strs, std::vector<std::string>{"server.item.not_saved"});
    const auto after = player.bag();
    EXPECT_EQ(after.at("gold").second, gold - 3);
    EXPECT_EQ(after.at("red_potion").second, potions);
    const std::vector<BotMsg> grounds = player.of(MSG_GROUND_ITEMS, from);
    ASSERT_FALSE(grounds.empty());
    EXPECT_EQ(ground_ids(grounds.back()), before);

    std::filesystem::remove_all(file);
    ASSERT_EQ(std::rename(kept.c_str(), file.c_str()), 0);
    from = player.seen.size();
    send(player, MSG_ITEM_DROP, {bag.at("red_potion").first, 1});
    tick();
    barrier(player);
    EXPECT_EQ(pump_for(player, MSG_ITEM_DROP_ACK, from).ints.at(1), 1);
    Inventory disk = bag_on_disk("player");
    EXPECT_EQ(inventory_count_item(&disk, "red_potion"), potions - 1);
    EXPECT_EQ(inventory_get_money(&disk), gold - 3);
}

/* A pickup held, then a write of the same account (here a moderator's
 * mute of its own account; a trade settling or a level reached do the
 * same) that puts it in the file, then a drop held, and the write the drop
 * waits for fails: the pickup is in the file, so it is done and stays off
 * the ground (laid back, another player could take it and both files would
 * hold it); the drop after the write is not, so it is taken back and
 * refused. */
TEST_F(GroundSaves, AMoveAnEarlierWriteOfTheTickPutInTheFileIsDoneWhenTheTicksWriteFails) {
    FaultyDisk faulty;
    moderators = {"player"};
    start();
    Player player;
    std::map<std::string, std::pair<int, int>> bag;
    int dropped = -1;
    ASSERT_NO_FATAL_FAILURE(enter_and_drop_gold(player, &bag, &dropped));
    const int gold = bag.at("gold").second, potions = bag.at("red_potion").second;

    player_writes = 1; /* the mute's write lands, the drop's does not */
    const size_t from = player.seen.size();
    ASSERT_TRUE(player.bot.send(MSG_ITEM_PICKUP, {dropped}));
    send(player, MSG_MOD_MUTE, {60}, {"player"});
    LogCapture log(LOG_INFO);
    tick();
    barrier(player);
    EXPECT_TRUE(log.contains("server: saved 'player' (moderator)")) << log.text();
    send(player, MSG_ITEM_DROP, {bag.at("red_potion").first, 1});
    tick();
    barrier(player);
    ASSERT_EQ(player_writes.load(), 0) << log.text();
    const std::vector<BotMsg> answers = item_answers(player, from);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].type, MSG_ITEM_PICKUP_ACK);
    EXPECT_EQ(answers[0].ints, (std::vector<int>{1, ITEM_MONEY, 3})) << "the pickup is in the file";
    EXPECT_EQ(answers[1].type, MSG_ITEM_DROP_ACK);
    EXPECT_EQ(answers[1].ints.at(1), 0);
    EXPECT_EQ(answers[1].strs, std::vector<std::string>{"server.item.not_saved"});

    const auto after = player.bag();
    EXPECT_EQ(after.at("gold").second, gold);
    EXPECT_EQ(after.at("red_potion").second, potions);
    const std::vector<BotMsg> grounds = player.of(MSG_GROUND_ITEMS, from);
    ASSERT_FALSE(grounds.empty());
    EXPECT_TRUE(ground_ids(grounds.back()).empty()) << "the gold lies on the ground and in the file";
    Inventory disk = bag_on_disk("player");
    EXPECT_EQ(inventory_get_money(&disk), gold);
    EXPECT_EQ(inventory_count_item(&disk, "red_potion"), potions);
}

} // namespace

/* Items that may not change hands on the ground: an item its definition
 * marks untradeable is not laid where another player could pick it up (a
 * drop and a pick-up would be the trade it is refused), and one marked not
 * droppable is not dropped at all; each refusal says why and leaves the
 * bag as it was, while any other item drops as before. */
namespace {

class BoundItems : public FightTest {};

TEST_F(BoundItems, WhatMayNotChangeHandsIsNotDroppedAndSaysWhy) {
    start([](const fs::path &r) {
        cJSON *p = read_json(r / "potions/red_potion.json");
        cJSON_AddBoolToObject(p, "droppable", false);
        write_json(r / "potions/red_potion.json", p);
    });
    Player a, b;
    enter(a, "owner");
    logout(a);
    edit_character(data_dir(), "owner", [](cJSON *ch) {
        cJSON *it = cJSON_CreateObject();
        cJSON_AddNumberToObject(it, "slot", 30);
        cJSON_AddNumberToObject(it, "type", ITEM_CLOTHES);
        cJSON_AddStringToObject(it, "id", "base-cloth");
        cJSON_AddNumberToObject(it, "count", 1);
        cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(ch, "items"), it);
    });
    relogin(a);
    enter(b, "finder");
    ASSERT_EQ(a.held("base-cloth"), 1);
    const struct {
        const char *id, *key;
        int dropped;
    } cases[] = {
        {"base-cloth", "server.item.bound", 0},
        {"red_potion", "server.item.not_droppable", 0},
        {"wood_arrow", "", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const int held = a.held(c.id), slot = a.bag().at(c.id).first;
        const size_t from = a.seen.size();
        send(a, MSG_ITEM_DROP, {slot, 3});
        tick();
        barrier(a);
        const BotMsg ack = pump_for(a, MSG_ITEM_DROP_ACK, from);
        EXPECT_EQ(ack.ints, (std::vector<int>{slot, c.dropped}));
        if (c.key[0]) {
            EXPECT_EQ(ack.strs, std::vector<std::string>{c.key});
        }
        barrier(b);
        EXPECT_EQ(a.held(c.id), held - c.dropped);
        EXPECT_EQ(on_ground(b, c.id), c.dropped) << "what the other player sees lying";
    }
}

} // namespace
