// The stand-in writes its players' files on a writer thread, never on the
// tick: with a disk that takes 5 ms a write, 64 players dropping a potion
// each in the same tick cost the tick nothing like the 320 ms the writes
// take together, and each drop is answered only once the dropper's file on
// disk holds it. A pickup whose write fails after its item was wielded in
// the same tick cannot be taken back: it is answered as done, the map gets
// its ground list, and the account's next save writes it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "accounts.h"
#include "fight_fixture.h"
#include "inventory.h"

namespace {

/* The stand-in disk of the account writes' fault hook: slow makes every
 * write wait until the test opens the gate and then take 5 ms (noting the
 * thread that waits), fail_name's writes fail. Set before the server
 * starts, switched by the atomics. A tick that waited for the disk would
 * never end while the gate is shut, so the test judges by that event, not
 * by how long the tick took. */
std::atomic<bool> slow{false};
std::atomic<bool> gate_open{true};
std::mutex threads_lock;
std::set<std::thread::id> writing_threads;
std::mutex fail_lock;
std::string fail_name;

bool disk(const char *name, void *) {
    if (slow.load()) {
        {
            std::lock_guard<std::mutex> g(threads_lock);
            writing_threads.insert(std::this_thread::get_id());
        }
        while (!gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(fail_lock);
    return fail_name != name;
}

void fail_writes_of(const std::string &name) {
    std::lock_guard<std::mutex> g(fail_lock);
    fail_name = name;
}

class DiskWriterTest : public FightTest {
  protected:
    void SetUp() override {
        slow = false;
        gate_open = true;
        fail_writes_of("");
        writing_threads.clear();
        account_write_fault_set(disk, nullptr);
    }
    void TearDown() override {
        game_server_stop(&srv);
        account_write_fault_set(nullptr, nullptr);
    }
    /* The account's count of id on disk now; -1 when unreadable. */
    int on_disk(const std::string &name, const char *id) {
        Account acc;
        if (!account_load(data_dir().c_str(), name.c_str(), &acc)) return -1;
        return inventory_count_item(&acc.ch.inv, id);
    }
};

TEST_F(DiskWriterTest, SixtyFourDropsOfOneTickAreWrittenOffTheTickAndAnsweredAfterTheirWrites) {
    const int kPlayers = 64;
    const double kWritesTogether = kPlayers * 0.005;
    start();
    std::vector<std::unique_ptr<Player>> ps;
    std::vector<int> slots, potions;
    for (int i = 0; i < kPlayers; i++) {
        ps.push_back(std::make_unique<Player>());
        enter(*ps.back(), "dropper" + std::to_string(i));
        const auto bag = ps.back()->bag();
        ASSERT_TRUE(bag.count("red_potion"));
        slots.push_back(bag.at("red_potion").first);
        potions.push_back(bag.at("red_potion").second);
    }
    seconds(2); /* what entering made is written before the drops */
    for (int i = 0; i < kPlayers; i++) ASSERT_EQ(on_disk(ps[i]->name, "red_potion"), potions[i]);
    gate_open = false;
    slow = true;
    for (int i = 0; i < kPlayers; i++) send(*ps[i], MSG_ITEM_DROP, {slots[i], 1});
    /* the one tick that reads them all, its length measured */
    std::vector<double> took;
    game_server_take_tick_stats(srv, &took, nullptr);
    ran += (long)took.size();
    step++;
    clock_s.store(now() + server_test::kClockLead);
    took.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (ran < step + 1) {
        std::vector<double> more;
        game_server_take_tick_stats(srv, &more, nullptr);
        ran += (long)more.size();
        took.insert(took.end(), more.begin(), more.end());
        if (std::chrono::steady_clock::now() >= end) gate_open = true; /* let the writer go before failing */
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the tick never ran: it waited for the shut disk";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gate_open = true; /* the tick ended with every write still held at the disk */
    ASSERT_FALSE(took.empty());
    const double longest = *std::max_element(took.begin(), took.end());
    std::printf("the tick reading %d drops took %.1f ms (the writes take %.0f ms together)\n", kPlayers,
                longest * 1000, kWritesTogether * 1000);
    /* each answer, as it arrives, finds its drop in the file */
    for (int i = 0; i < kPlayers; i++) {
        Player &p = *ps[i];
        const BotMsg ack = p.bot.wait_for(MSG_ITEM_DROP_ACK);
        ASSERT_EQ(ack.type, MSG_ITEM_DROP_ACK) << p.name << " was never answered";
        EXPECT_EQ(ack.ints.at(1), 1) << p.name;
        EXPECT_EQ(on_disk(p.name, "red_potion"), potions[i] - 1) << p.name << " answered before its write";
    }
    std::lock_guard<std::mutex> g(threads_lock);
    EXPECT_EQ(writing_threads.size(), 1u) << "one writer writes them all";
    EXPECT_FALSE(writing_threads.count(std::this_thread::get_id()));
}

/* The player picks its dropped sword up and wields it in the same tick,
 * and the write the pickup waits for fails: the sword cannot go back to the
 * ground, so the pickup is answered as done, the map hears the ground list
 * without it, and once the disk works the account's next save writes it. */
TEST_F(DiskWriterTest, APickupWieldedBeforeItsWriteFailedIsAnsweredDoneAndTheGroundListGoesOut) {
    start();
    Player p, watcher;
    enter(p, "wielder");
    enter(watcher, "watcher");
    const auto bag = p.bag();
    ASSERT_TRUE(bag.count("short_sword"));
    size_t from = p.seen.size();
    send(p, MSG_ITEM_DROP, {bag.at("short_sword").first, 1});
    tick();
    barrier(p);
    ASSERT_EQ(pump_for(p, MSG_ITEM_DROP_ACK, from).ints.at(1), 1);
    const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS, from);
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists.back().ints.at(0), 1);
    const int sword = lists.back().ints.at(1);

    fail_writes_of("wielder");
    from = p.seen.size();
    const size_t watched = watcher.seen.size();
    ASSERT_TRUE(p.bot.send(MSG_ITEM_PICKUP, {sword}));
    send(p, MSG_EQUIP_WEAPON, {bag.at("short_sword").first});
    tick();
    barrier(p);
    barrier(watcher);
    EXPECT_EQ(pump_for(p, MSG_EQUIP_WEAPON_ACK, from).ints.at(0), 1);
    EXPECT_EQ(pump_for(p, MSG_ITEM_PICKUP_ACK, from).ints, (std::vector<int>{1, ITEM_WEAPON, 1}))
        << "the sword stays in its hand";
    const std::vector<BotMsg> seen = watcher.of(MSG_GROUND_ITEMS, watched);
    ASSERT_FALSE(seen.empty()) << "the map hears the sword is gone";
    EXPECT_EQ(seen.back().ints.at(0), 0);

    fail_writes_of("");
    bool written = false;
    for (int i = 0; i < 200 && !written; i++) {
        tick();
        Account acc;
        written = account_load(data_dir().c_str(), "wielder", &acc) && acc.ch.melee == "short_sword";
    }
    EXPECT_TRUE(written) << "the wielded sword never reached the file";
}

} // namespace
