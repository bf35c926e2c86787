// A clean stop keeps what players own: a drop whose write the disk still
// holds when the stop comes, and an item under an open need-or-greed roll,
// are in the files once the stop returns (counted over every account file
// and the ground's), and the stop says so; a stop that must wait for the
// disk logs the wait and its length. While the disk holds a move, its
// player is told once that the disk is slow.
#include <cJSON.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "accounts.h"
#include "fight_fixture.h"
#include "inventory.h"
#include "log_capture.h"

namespace {

/* The stand-in disk of the account writes' fault hook: while the gate is
 * shut, a write of held_name's file waits at it (holding says one does). */
std::atomic<bool> gate_open{true};
std::atomic<bool> holding{false};
std::mutex held_lock;
std::string held_name;

bool disk(const char *name, void *) {
    {
        std::lock_guard<std::mutex> g(held_lock);
        if (held_name != name) return true;
    }
    while (!gate_open.load()) {
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void hold_writes_of(const std::string &name) {
    std::lock_guard<std::mutex> g(held_lock);
    held_name = name;
    holding = false;
    gate_open = name.empty();
}

/* The count of item id in the ground file's text; 0 without one. */
int on_ground_file(const fs::path &file, const char *id) {
    cJSON *root = read_json(file);
    int n = 0;
    const cJSON *list = nullptr, *item = nullptr;
    cJSON_ArrayForEach(list, cJSON_GetObjectItemCaseSensitive(root, "maps")) {
        cJSON_ArrayForEach(item, list) {
            const cJSON *what = cJSON_GetObjectItemCaseSensitive(item, "id");
            const cJSON *count = cJSON_GetObjectItemCaseSensitive(item, "count");
            if (cJSON_IsString(what) && !strcmp(what->valuestring, id) && cJSON_IsNumber(count)) n += count->valueint;
        }
    }
    cJSON_Delete(root);
    return n;
}

/* The red potions a ground list (100) shows: count, then id, type, count
 * and 0 per item, the item ids among the strings. */
int potions_listed(const BotMsg &ground) {
    int n = 0;
    const int items = ground.ints.empty() ? 0 : ground.ints[0];
    for (int k = 0; k < items && 3 + 4 * k < (int)ground.ints.size() && k < (int)ground.strs.size(); k++)
        if (ground.strs[k] == "red_potion") n += ground.ints[3 + 4 * k];
    return n;
}

class CleanStop : public FightTest {
  protected:
    void SetUp() override {
        hold_writes_of("");
        account_write_fault_set(disk, nullptr);
    }
    void TearDown() override {
        gate_open = true;
        game_server_stop(&srv);
        account_write_fault_set(nullptr, nullptr);
    }
    /* Every red potion the data folder holds: in each account's bag and on
     * the ground. */
    int potions_kept() {
        int n = on_ground_file(fs::path(data_dir()) / "ground.json", "red_potion");
        for (const auto &f : fs::directory_iterator(fs::path(data_dir()) / "accounts")) {
            if (f.path().extension() != ".json") continue;
            Account acc;
            EXPECT_TRUE(account_load(data_dir().c_str(), f.path().stem().c_str(), &acc)) << f.path();
            n += inventory_count_item(&acc.ch.inv, "red_potion");
        }
        return n;
    }
    /* Stops the server with the gate shut; the gate opens once the stop
     * says it waits for the disk. What the stop returned. */
    bool stop_while_held(LogCapture &log) {
        GameServer *stopping = srv;
        srv = nullptr;
        bool written = false;
        std::thread stopper([&] { written = game_server_stop(&stopping); });
        EXPECT_TRUE(log.wait_for("server: stopping: waiting for the disk", 1, kBotWaitMs)) << log.text();
        gate_open = true;
        stopper.join();
        return written;
    }
};

struct StopCase {
    const char *name;
    bool drop_held; /* a drop's write is with the held disk at the stop */
    bool roll_open; /* a potion a kill dropped is rolled for at the stop */
};

class CleanStopCases : public CleanStop, public ::testing::WithParamInterface<StopCase> {};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

TEST_P(CleanStopCases, NothingAPlayerOwnedIsMissingFromTheFilesAfterTheStop) {
    const StopCase &c = GetParam();
    start_near_a_still_wolf();
    Player dropper, picker;
    enter(dropper, "dropper");
    enter(picker, "picker");
    const auto bag = dropper.bag();
    ASSERT_TRUE(bag.count("red_potion"));
    const int slot = bag.at("red_potion").first;
    if (c.roll_open) {
        /* the picker kills the wolf: its potion lies on the ground, loot */
        need_or_greed_party(picker, dropper);
        wield(picker, "short_sword");
        kill_a_wolf(picker);
    }
    seconds(2); /* what entering (and the kill) made is written */
    const int before = potions_kept();
    ASSERT_GT(before, 0);
    if (c.roll_open) {
        const int potion = ground_id_of(picker, "red_potion");
        ASSERT_GE(potion, 0);
        const size_t from = picker.seen.size();
        send(picker, MSG_ITEM_PICKUP, {potion});
        ASSERT_EQ(pump_for(picker, MSG_LOOT_ROLL_REQUEST, from).type, MSG_LOOT_ROLL_REQUEST);
    }
    LogCapture log(LOG_INFO);
    if (c.drop_held) {
        hold_writes_of("dropper");
        send(dropper, MSG_ITEM_DROP, {slot, 1});
        tick(1, false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (!holding.load()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the drop's write never reached the disk";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(stop_while_held(log)) << log.text();
        EXPECT_TRUE(log.contains("server: stopping: the disk wrote everything in")) << log.text();
    } else {
        EXPECT_TRUE(game_server_stop(&srv)) << log.text();
    }
    EXPECT_EQ(potions_kept(), before) << log.text();
    /* and a server started on the files lays them again */
    restart();
    Player looker;
    enter(looker, "looker");
    barrier(looker);
    const std::vector<BotMsg> lists = looker.of(MSG_GROUND_ITEMS);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(potions_listed(lists.back()), (c.drop_held ? 1 : 0) + (c.roll_open ? 1 : 0));
}

const StopCase kStopCases[] = {
    {"a drop with the disk", true, false},
    {"a roll open", false, true},
    {"a roll open and a drop with the disk", true, true},
};

INSTANTIATE_TEST_SUITE_P(AtTheStop, CleanStopCases, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

/* A write that fails at the stop (a folder stands in the file's way): the
 * stop says not everything was written, names the file, and logs it. */
TEST_F(CleanStop, AStopWhoseLastWriteFailsSaysSoAndNamesTheFile) {
    struct Case {
        const char *file, *logged;
    };
    const Case cases[] = {
        {"ground.json", "cannot keep the ground"},
        {"accounts/player.json", "cannot save"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (&c == cases) start();
        else restart();
        Player p;
        enter(p, "player");
        seconds(2);
        const fs::path in_the_way = fs::path(data_dir()) / c.file;
        fs::remove(in_the_way);
        fs::create_directories(in_the_way / "in-the-way");
        const auto bag = p.bag();
        send(p, MSG_ITEM_DROP, {bag.at("red_potion").first, 1});
        tick();
        LogCapture log(LOG_ERR);
        EXPECT_FALSE(game_server_stop(&srv));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_TRUE(log.contains("not everything written")) << log.text();
        bool named = false;
        for (const std::string &line : log.lines())
            named |= line.find("not everything written") != std::string::npos &&
                     line.find(in_the_way.string()) != std::string::npos;
        EXPECT_TRUE(named) << log.text();
        EXPECT_TRUE(log.contains("server: stopped without writing everything")) << log.text();
        fs::remove_all(data_dir()); /* the next case's player is new */
    }
}

/* A drop the disk holds for seconds: its player hears once that the disk
 * is slow, however long the hold; once answered, a new hold is a new word. */
TEST_F(CleanStop, AMoveTheDiskHoldsIsToldOnceThatTheDiskIsSlow) {
    start();
    Player p;
    enter(p, "dropper");
    seconds(2);
    const auto bag = p.bag();
    const int slot = bag.at("red_potion").first;
    auto told = [&](size_t from) {
        int n = 0;
        for (const BotMsg &m : p.of(MSG_CHAT_RECV, from))
            if (m.strs.size() > 1 && m.strs[1] == "server.save.slow") n++;
        return n;
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const size_t from = p.seen.size();
        hold_writes_of("dropper");
        send(p, MSG_ITEM_DROP, {slot, 1});
        tick(1, false);
        tick(kFightTickHz, false); /* a second */
        barrier(p, false);
        EXPECT_EQ(told(from), 0) << "a second is no slow disk";
        tick(10 * kFightTickHz, false);
        barrier(p, false);
        EXPECT_EQ(told(from), 1);
        hold_writes_of("");
        EXPECT_EQ(answers(p, MSG_ITEM_DROP_ACK, from, 1).at(0).ints.at(1), 1);
        seconds(1);
        barrier(p);
        EXPECT_EQ(told(from), 1);
    }
}

} // namespace
