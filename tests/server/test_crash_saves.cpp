// A server killed at any instant leaves every item a player owns in exactly
// one place: the bags' files and the ground's file, read the way a start
// reads them, hold as many of it as before the move that was under way or
// as after it, never more and never fewer. The stand-in disk of the data
// folder's write hook copies the whole data folder before each write the
// writer thread makes: each copy is the folder a crash between two writes
// leaves. Each copy is then read as a start reads it (an offline server
// over it lays its ground and completes what was cut off) and the item is
// counted over every account's file and the ground. Drops and pickups,
// a party's roll, a chest's and a kill's gold beside a full bag, a trade
// whose taker has a text waiting and a trade whose second file the disk
// refuses for a while are played.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "accounts.h"
#include "core/client_msg.h"
#include "fight_fixture.h"
#include "inventory.h"
#include "log_capture.h"

namespace crash_test {

/* The stand-in disk: while copying, the data folder is copied before each
 * write (one folder per write, numbered); while the gate is shut, the
 * gated account's write waits at the disk after its copy; the refused
 * account's writes fail (counted). */
std::mutex disk_lock;
std::condition_variable disk_cv;
bool copying = false, gate_shut = false;
int at_gate = 0;
std::string gated, refused, data_folder, copies_folder;
int copies = 0, refusals = 0;

bool disk(const char *name, void *) {
    std::unique_lock<std::mutex> g(disk_lock);
    if (copying) {
        const fs::path to = fs::path(copies_folder) / std::to_string(copies++);
        std::error_code ec;
        fs::copy(data_folder, to, fs::copy_options::recursive, ec);
    }
    if (gate_shut && gated == name) {
        at_gate++;
        disk_cv.notify_all();
        disk_cv.wait(g, [] { return !gate_shut; });
        at_gate--;
    }
    if (refused == name) {
        refusals++;
        return false;
    }
    return true;
}

/* From now on name's writes fail ("" none); the count of refusals starts
 * again. */
void refuse(const std::string &name) {
    std::lock_guard<std::mutex> g(disk_lock);
    refused = name;
    refusals = 0;
}

int refused_so_far() {
    std::lock_guard<std::mutex> g(disk_lock);
    return refusals;
}

void shut_gate(const std::string &name) {
    std::lock_guard<std::mutex> g(disk_lock);
    gated = name;
    gate_shut = true;
}

void open_gate() {
    {
        std::lock_guard<std::mutex> g(disk_lock);
        gate_shut = false;
    }
    disk_cv.notify_all();
}

bool wait_at_gate() {
    std::unique_lock<std::mutex> g(disk_lock);
    return disk_cv.wait_for(g, std::chrono::milliseconds(kBotWaitMs), [] { return at_gate > 0; });
}

} // namespace crash_test

namespace {

using namespace crash_test;

class CrashSaves : public FightTest {
  protected:
    void SetUp() override {
        open_gate();
        refuse("");
        std::lock_guard<std::mutex> g(disk_lock);
        copying = false;
        copies = 0;
        data_folder = data_dir();
        copies_folder = (wd.path() / "crashes").string();
        account_write_fault_set(crash_test::disk, nullptr);
    }
    void TearDown() override {
        open_gate();
        refuse("");
        game_server_stop(&srv);
        account_write_fault_set(nullptr, nullptr);
    }
    /* From now on each write of the writer is preceded by a copy. */
    void record() {
        fs::create_directories(copies_folder);
        std::lock_guard<std::mutex> g(disk_lock);
        copying = true;
    }
    /* The copies made so far, in the order of the writes; copying stops. */
    std::vector<fs::path> crashes() {
        std::lock_guard<std::mutex> g(disk_lock);
        copying = false;
        std::vector<fs::path> out;
        for (int k = 0; k < copies; k++) out.push_back(fs::path(copies_folder) / std::to_string(k));
        return out;
    }
    /* How many of id a start on data finds: in every account's file (after
     * the start completed what was cut off) and on the ground it lays. */
    int count_after_start(const fs::path &data, const char *id) {
        ServerConfig cfg;
        cfg.assets = root().string();
        cfg.data = data.string();
        GameServer *off = game_server_load_offline(&cfg);
        EXPECT_NE(off, nullptr);
        if (!off) return -1;
        int n = game_server_ground_count(off, id);
        game_server_stop(&off);
        std::error_code ec;
        for (const auto &f : fs::directory_iterator(data / "accounts", ec)) {
            if (f.path().extension() != ".json") continue;
            Account acc;
            if (!account_load(data.string().c_str(), f.path().stem().string().c_str(), &acc)) {
                ADD_FAILURE() << f.path() << " cannot be read";
                continue;
            }
            n += inventory_count_item(&acc.ch.inv, id);
        }
        return n;
    }
    /* Every crash copy (and the folder as the server leaves it) holds total
     * of id. */
    void expect_every_crash_holds(const char *id, int total) {
        const std::vector<fs::path> all = crashes();
        ASSERT_GE(all.size(), 2u);
        size_t checked = 0;
        for (const fs::path &c : all) {
            EXPECT_EQ(count_after_start(c, id), total) << "a crash before write " << c.filename() << " of "
                                                       << all.size();
            checked++;
        }
        std::printf("%zu crash points checked\n", checked);
    }
    /* A tick that does not wait for the writer (its disk may be held). */
    void tick_past_disk() {
        step++;
        clock_s.store((double)step * kFightTick + server_test::kClockLead);
        wait_ticks(step + 1);
        for (Player *p : players) p->drain();
    }
    /* A request of its type alone (a trade's accept and confirm), waited
     * for as send waits. */
    void send_type(Player &p, int type) {
        N_STR *w = client_msg_make_type_only(type);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(p.bot.send_raw(std::string(w->data, w->written)));
        free_nstr(&w);
        server_test::wait_received(srv, sent_before);
    }
    /* What p's bag holds of id, by the bag p last got. */
    static int held(const Player &p, const std::string &id) {
        const auto bag = p.bag();
        return bag.count(id) ? bag.at(id).second : 0;
    }
    /* The ground items of the map by p's last list: their ids. */
    static std::vector<int> ground_ids(const Player &p) {
        std::vector<int> ids;
        const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS);
        if (lists.empty()) return ids;
        const std::vector<int> &v = lists.back().ints;
        for (int k = 0; !v.empty() && k < v[0] && 1 + 4 * k < (int)v.size(); k++) ids.push_back(v[1 + 4 * k]);
        return ids;
    }
    /* The data folder as a kill leaves it now, copied to name. */
    fs::path crash_copy(const std::string &name) {
        const fs::path to = fs::path(copies_folder) / name;
        fs::create_directories(copies_folder);
        fs::copy(data_dir(), to, fs::copy_options::recursive);
        return to;
    }
    /* anna and bert, new, in the world; the potions they hold together. */
    int enter_anna_and_bert(Player &a, Player &b) {
        enter(a, "anna");
        enter(b, "bert");
        return held(a, "red_potion") + held(b, "red_potion");
    }
    /* The accounts giver and taker made, entered and written by a stop,
     * loaded from their files into *g and *t. */
    void written_giver_and_taker(Account *g, Account *t) {
        start();
        Player giver, taker;
        enter(giver, "giver");
        enter(taker, "taker");
        seconds(3);
        game_server_stop(&srv);
        ASSERT_TRUE(account_load(data_dir().c_str(), "giver", g));
        ASSERT_TRUE(account_load(data_dir().c_str(), "taker", t));
    }
    /* The record of accounts written together, as the writer leaves it. */
    static void write_record(const std::string &data, std::vector<const Account *> accounts) {
        cJSON *rec = cJSON_CreateObject();
        cJSON *files = cJSON_AddArrayToObject(rec, "files");
        for (const Account *acc : accounts) {
            cJSON *f = cJSON_CreateObject();
            cJSON_AddStringToObject(f, "name", acc->name.c_str());
            cJSON_AddStringToObject(f, "text", ::account_text(acc, true).c_str());
            cJSON_AddItemToArray(files, f);
        }
        write_json(fs::path(data) / "pair.json", rec);
    }
    /* giver and taker in the world, the asker's invitation accepted, giver
     * offering 2 potions for nothing, both locked. */
    void trade_locked(Player &giver, Player &taker, bool giver_asks) {
        Player &asker = giver_asks ? giver : taker, &asked = giver_asks ? taker : giver;
        size_t from = asked.seen.size();
        send(asker, MSG_TRADE_REQUEST, {asked.eid});
        pump_for(asked, MSG_TRADE_REQUEST, from);
        send_type(asked, MSG_TRADE_ACCEPT);
        tick();
        send(giver, MSG_TRADE_OFFER_UPDATE, {0, 1, ITEM_POTION, 2, 0}, {"red_potion"});
        tick();
        send(giver, MSG_TRADE_LOCK, {0});
        send(taker, MSG_TRADE_LOCK, {0});
        tick();
        barrier(giver);
        barrier(taker);
    }
    /* A trade one of whose files the disk refuses for a while: the
     * second file (the asker's goes first), or the record both wait
     * behind, the taker dropping a potion meanwhile. Nobody hears of the
     * trade (nor of the drop) until both files hold it, it completes once
     * the disk takes what it refused, and a crash before any write of the
     * writer leaves every potion once. */
    void trade_with_refused(const std::string &file, bool giver_asks) {
        start();
        Player giver, taker;
        enter(giver, "giver");
        enter(taker, "taker");
        const int total = held(giver, "red_potion") + held(taker, "red_potion");
        trade_locked(giver, taker, giver_asks);
        seconds(3);
        record();
        refuse(file);
        const size_t from_g = giver.seen.size(), from_t = taker.seen.size();
        send_type(giver, MSG_TRADE_CONFIRM);
        send_type(taker, MSG_TRADE_CONFIRM);
        const bool record_refused = file == "#pair";
        if (record_refused) send(taker, MSG_ITEM_DROP, {taker.bag().at("red_potion").first, 1});
        /* refused again and again: tried again each time */
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (refused_so_far() < 3 && std::chrono::steady_clock::now() < end) {
            tick(1, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(refused_so_far(), 3) << file << " was not written again";
        for (Player *p : {&giver, &taker}) {
            barrier(*p, false);
            const size_t from = p == &giver ? from_g : from_t;
            EXPECT_TRUE(p->of(MSG_TRADE_COMPLETE, from).empty()) << p->name << " told before both files hold it";
            EXPECT_TRUE(p->of(MSG_TRADE_CANCEL, from).empty()) << p->name << ": a decided trade was taken back";
        }
        EXPECT_TRUE(taker.of(MSG_ITEM_DROP_ACK, from_t).empty()) << "a drop answered before the trade it follows";
        refuse("");
        EXPECT_GE(pump_for(giver, MSG_TRADE_COMPLETE, from_g).type, 0);
        EXPECT_GE(pump_for(taker, MSG_TRADE_COMPLETE, from_t).type, 0);
        if (record_refused) {
            EXPECT_EQ(pump_for(taker, MSG_ITEM_DROP_ACK, from_t).ints.at(1), 1);
        }
        Account g, t;
        ASSERT_TRUE(account_load(data_dir().c_str(), "giver", &g));
        ASSERT_TRUE(account_load(data_dir().c_str(), "taker", &t));
        EXPECT_EQ(inventory_count_item(&g.ch.inv, "red_potion"), held(giver, "red_potion"));
        EXPECT_EQ(inventory_count_item(&t.ch.inv, "red_potion"), held(taker, "red_potion"));
        EXPECT_EQ(held(giver, "red_potion") + held(taker, "red_potion"), total - (record_refused ? 1 : 0));
        EXPECT_FALSE(fs::exists(fs::path(data_dir()) / "pair.json")) << "the record outlived the trade";
        seconds(3);
        expect_every_crash_holds("red_potion", total);
    }
    /* A drop (pickup false: anna's) or a pickup (bert's, of what anna
     * dropped) cut off by a kill after the ground's file marked the item
     * with the number of the mover's text, before that text; a start on
     * what the kill left; the mover in again, its file written by the new
     * run's numbers. A kill then still finds every potion once. */
    void move_cut_off_then_played_on(bool pickup) {
        start();
        Player a, b;
        const int total = enter_anna_and_bert(a, b);
        ASSERT_GT(held(a, "red_potion"), 1);
        Player &mover = pickup ? b : a;
        if (pickup) {
            const size_t from = a.seen.size();
            send(a, MSG_ITEM_DROP, {a.bag().at("red_potion").first, 1});
            tick();
            ASSERT_EQ(pump_for(a, MSG_ITEM_DROP_ACK, from).ints.at(1), 1);
        }
        seconds(3); /* what entering and the drop wrote is behind us */
        barrier(b);
        const std::vector<int> lying = ground_ids(b);
        ASSERT_EQ(lying.size(), pickup ? 1u : 0u);
        shut_gate(mover.name);
        if (pickup) send(b, MSG_ITEM_PICKUP, {lying[0]});
        else send(a, MSG_ITEM_DROP, {a.bag().at("red_potion").first, 1});
        tick_past_disk();
        ASSERT_TRUE(wait_at_gate()) << mover.name << "'s write never reached the disk";
        const fs::path cut = crash_copy("cut");
        open_gate();
        game_server_stop(&srv);
        fs::remove_all(data_dir());
        fs::copy(cut, data_dir(), fs::copy_options::recursive);
        EXPECT_EQ(count_after_start(crash_copy("cut-counted"), "red_potion"), total);

        restart();
        mover.bot.close(); /* its connection ended with the server */
        relogin(mover);
        seconds(3); /* the mover's file written again */
        EXPECT_EQ(count_after_start(crash_copy("played-on"), "red_potion"), total);
        game_server_stop(&srv);
        EXPECT_EQ(count_after_start(data_dir(), "red_potion"), total) << "after the clean stop";
    }
};

/* The merchant's quest handed in beside a full bag: its leather cap
 * falls at the player's feet. Whatever a crash at any write leaves, the
 * cap is in exactly one place with the quest done and its two potions
 * taken, or nowhere with the quest still to hand in and the potions in
 * the bag: never the quest done and the cap lost, nor the cap paid twice.
 * The same holds for a start on the files as they stand when the account's
 * text is written and the ground's timer has not written since. */
TEST_F(CrashSaves, AQuestRewardBesideAFullBagIsInOnePlaceOrTheTurnInUndoneAfterACrashAtAnyWrite) {
    start(still_merchant);
    Player a;
    enter(a, "anna");
    logout(a);
    fill_bag(data_dir(), "anna", ITEM_POTION, "red_potion", 3, true);
    quest_done(data_dir(), "anna", "merchant_supplies", "plateau");
    relogin(a);
    seconds(3); /* what entering wrote is behind us */
    const int merchant = a.npc("merchant");
    ASSERT_GE(merchant, 2048);
    record();
    const size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {merchant});
    pump_for(a, MSG_QUEST_TURNIN_ACK, from);
    /* the account's text is written, the ground's timer not yet run */
    const fs::path written = crash_copy("turned-in");
    seconds(3); /* the ground's timer writes the cap lying */
    std::vector<fs::path> all = crashes();
    all.push_back(written);
    all.push_back(crash_copy("after"));
    size_t done = 0, undone = 0;
    for (const fs::path &c : all) {
        SCOPED_TRACE(c.filename().string());
        const int caps = count_after_start(c, "leather_cap");
        Account acc;
        ASSERT_TRUE(account_load(c.string().c_str(), "anna", &acc));
        const int potions = inventory_count_item(&acc.ch.inv, "red_potion");
        if (quest_is_completed(&acc.ch.quests, "merchant_supplies")) {
            done++;
            EXPECT_EQ(caps, 1) << "the quest done: its cap once";
            EXPECT_EQ(potions, 1) << "and its two potions taken";
        } else {
            undone++;
            EXPECT_EQ(caps, 0) << "the quest not done: no cap";
            EXPECT_EQ(potions, 3);
        }
    }
    EXPECT_GE(done, 2u);
    EXPECT_GE(undone, 1u);
    std::printf("%zu crash points: %zu with the turn-in, %zu without\n", all.size(), done, undone);
}

/* A chest opened, or a wolf killed, with a purse one short of its limit
 * and every other slot taken: one gold goes into the purse, the rest of
 * the gold (and the chest's potion) falls beside the bag. Nothing records
 * the opening or the kill but the opener's file (a chest stands shut after
 * any start, the wolf is up again), so whatever a crash at any write
 * leaves, what fell lies on the ground exactly when that file holds the
 * purse's part: never the fallen part beside a chest to open again (or a
 * wolf to kill again) for it, nor the purse's part kept and the fallen
 * part gone. */
struct SpillCase {
    const char *name; /* "chest" or "kill" */
    int gold;         /* the chest's or the wolf's gold at the draws of 0 */
    int potions;      /* red potions the chest gives (the wolf's drops lie loose: no one's) */
};

class CrashSavesBesideAFullBag : public CrashSaves, public ::testing::WithParamInterface<SpillCase> {};

TEST_P(CrashSavesBesideAFullBag, WhatFallsLiesThereExactlyWhenThePursesPartIsInItsFileAfterACrashAtAnyWrite) {
    const SpillCase &c = GetParam();
    const bool chest = std::string(c.name) == "chest";
    start([&](const fs::path &r) {
        if (chest) {
            move_spawn(r, kChestX + 1, kChestY);
            return;
        }
        one_still_wolf(r);
        move_spawn(r, kNearWolfX, kNearWolfY);
    });
    Player a;
    enter(a, "anna");
    logout(a);
    const int purse = INVENTORY_MONEY_STACK_LIMIT - 1;
    fill_bag(data_dir(), "anna", ITEM_MONEY, "gold", purse, true);
    relogin(a);
    seconds(3); /* what entering wrote is behind us */
    record();
    if (chest) {
        const size_t from = a.seen.size();
        send(a, MSG_INTERACT_OBJECT, kChestUse);
        ASSERT_EQ(pump_for(a, MSG_CHEST_LOOT, from).ints.at(0), c.gold);
    } else {
        ASSERT_EQ(kill_a_wolf(a).ints.at(1), c.gold);
    }
    seconds(3); /* the ground's timer has written since */
    std::vector<fs::path> all = crashes();
    game_server_stop(&srv);
    all.push_back(crash_copy("stopped"));
    size_t kept = 0, undone = 0;
    for (const fs::path &f : all) {
        SCOPED_TRACE(f.filename().string());
        Account acc;
        ASSERT_TRUE(account_load(f.string().c_str(), "anna", &acc));
        const bool in_file = inventory_count_item(&acc.ch.inv, "gold") == INVENTORY_MONEY_STACK_LIMIT;
        (in_file ? kept : undone)++;
        EXPECT_EQ(count_after_start(f, "gold"), purse + (in_file ? c.gold : 0))
            << (in_file ? "the purse's part in the file: the rest once on the ground" : "the purse as before: no gold laid");
        if (chest) {
            EXPECT_EQ(count_after_start(f, "red_potion"), in_file ? c.potions : 0);
        }
    }
    EXPECT_GE(kept, 1u);
    EXPECT_GE(undone, 1u);
    std::printf("%zu crash points: %zu with the %s's part in the file, %zu without\n", all.size(), kept, c.name, undone);
}

INSTANTIATE_TEST_SUITE_P(ChestOrKill, CrashSavesBesideAFullBag,
                         ::testing::Values(SpillCase{"chest", 5, 1}, SpillCase{"kill", 2, 0}),
                         [](const ::testing::TestParamInfo<SpillCase> &i) { return std::string(i.param.name); });

TEST_F(CrashSaves, DropsAndPickupsAreInTheBagsFileOrOnTheGroundsAfterACrashAtAnyWrite) {
    start();
    Player a, b;
    const int total = enter_anna_and_bert(a, b);
    ASSERT_GT(held(a, "red_potion"), 3);
    seconds(3); /* what entering wrote is behind us */
    record();
    /* anna drops one, bert picks it up; anna drops two and takes them back */
    size_t from = a.seen.size();
    send(a, MSG_ITEM_DROP, {a.bag().at("red_potion").first, 1});
    tick();
    barrier(a);
    ASSERT_EQ(pump_for(a, MSG_ITEM_DROP_ACK, from).ints.at(1), 1);
    barrier(b);
    std::vector<int> lying = ground_ids(b);
    ASSERT_EQ(lying.size(), 1u);
    from = b.seen.size();
    send(b, MSG_ITEM_PICKUP, {lying[0]});
    tick();
    ASSERT_EQ(pump_for(b, MSG_ITEM_PICKUP_ACK, from).ints, (std::vector<int>{1, ITEM_POTION, 1}));
    from = a.seen.size();
    send(a, MSG_ITEM_DROP, {a.bag().at("red_potion").first, 2});
    tick();
    ASSERT_EQ(pump_for(a, MSG_ITEM_DROP_ACK, from).ints.at(1), 2);
    seconds(3); /* the ground's timer writes it as it lies */
    barrier(a);
    lying = ground_ids(a);
    ASSERT_EQ(lying.size(), 1u);
    from = a.seen.size();
    send(a, MSG_ITEM_PICKUP, {lying[0]});
    tick();
    ASSERT_EQ(pump_for(a, MSG_ITEM_PICKUP_ACK, from).ints, (std::vector<int>{1, ITEM_POTION, 2}));
    seconds(3);
    expect_every_crash_holds("red_potion", total);
}

/* anna picks up the potion a wolf she killed dropped while their party
 * rolls need-or-greed: the potion is off the map's ground while the party
 * rolls (longer than the ground's timer), then goes to the winner's bag. */
TEST_F(CrashSaves, AnItemRolledForIsOnTheGroundsFileUntilItsWinnersFileHoldsIt) {
    start_near_a_still_wolf();
    Player a, b;
    enter_anna_and_bert(a, b);
    need_or_greed_party(a, b);
    wield(a, "short_sword");
    kill_a_wolf(a);
    seconds(3); /* the ground's timer writes the potion lying */
    barrier(a);
    const int potion = ground_id_of(a, "red_potion");
    ASSERT_GE(potion, 0);
    const int total = held(a, "red_potion") + held(b, "red_potion") + 1;
    record();
    size_t from = a.seen.size();
    send(a, MSG_ITEM_PICKUP, {potion});
    const BotMsg req = pump_for(a, MSG_LOOT_ROLL_REQUEST, from);
    ASSERT_FALSE(req.ints.empty());
    seconds(3); /* the ground's timer writes the ground meanwhile */
    send(a, MSG_LOOT_ROLL, {req.ints[0], 1});
    send(b, MSG_LOOT_ROLL, {req.ints[0], 3});
    const BotMsg res = pump_for(a, MSG_LOOT_ROLL_RESULT, from);
    ASSERT_EQ(res.ints.at(1), a.eid);
    seconds(3);
    barrier(a);
    EXPECT_EQ(held(a, "red_potion") + held(b, "red_potion"), total);
    expect_every_crash_holds("red_potion", total);
}

/* The taker has a text waiting (its drop, behind another player's write
 * held at the disk) when the trade settles: the trade's two files are one
 * write, never the taker's file alone first. */
TEST_F(CrashSaves, ATradeIsInBothFilesOrInNeitherAfterACrashAtAnyWrite) {
    start();
    Player giver, taker, other;
    enter(giver, "giver");
    enter(taker, "taker");
    enter(other, "other");
    const int total = held(giver, "red_potion") + held(taker, "red_potion") + held(other, "red_potion");
    trade_locked(giver, taker, true);
    seconds(3);
    record();

    shut_gate("other");
    send(other, MSG_ITEM_DROP, {other.bag().at("red_potion").first, 1});
    tick_past_disk();
    ASSERT_TRUE(wait_at_gate()) << "other's write never reached the disk";
    send(taker, MSG_ITEM_DROP, {taker.bag().at("red_potion").first, 1});
    tick_past_disk(); /* the taker's text waits behind other's */
    send_type(giver, MSG_TRADE_CONFIRM);
    send_type(taker, MSG_TRADE_CONFIRM);
    tick_past_disk(); /* the trade settles */
    open_gate();
    wait_writes();
    EXPECT_GE(pump_for(giver, MSG_TRADE_COMPLETE).type, 0);
    seconds(3);
    barrier(taker);
    expect_every_crash_holds("red_potion", total);
}

TEST_F(CrashSaves, ATradeWhoseTakersFileFailsIsInBothFilesOrInNeitherAfterACrashAtAnyWrite) {
    trade_with_refused("taker", true);
}

TEST_F(CrashSaves, ATradeWhoseGiversFileFailsIsInBothFilesOrInNeitherAfterACrashAtAnyWrite) {
    trade_with_refused("giver", false);
}

TEST_F(CrashSaves, ATradeWhoseRecordFailsHoldsItsPlayersLaterWritesUntilItLands) {
    trade_with_refused("#pair", true);
}

/* A trade cut off between its two files (the record written, the first
 * file too) is completed by the next start, whichever file went first; a
 * start that cannot complete it does not run. */
TEST_F(CrashSaves, AStartCompletesAPairOfFilesCutOffBetweenThem) {
    const std::string data = data_dir();
    Account g, t;
    ASSERT_NO_FATAL_FAILURE(written_giver_and_taker(&g, &t));
    const int gives = inventory_count_item(&g.ch.inv, "red_potion"), had = inventory_count_item(&t.ch.inv, "red_potion");
    ASSERT_GT(gives, 0);
    Account g2 = g, t2 = t;
    inventory_remove_item_id(&g2.ch.inv, "red_potion", gives);
    ASSERT_GE(inventory_add_item(&t2.ch.inv, ITEM_POTION, "red_potion", gives), 0);
    g2.writes++;
    t2.writes++;
    write_record(data, {&g2, &t2});
    ASSERT_TRUE(account_save(data.c_str(), &t2)) << "the taker's file went first";

    ServerConfig cfg;
    cfg.assets = root().string();
    cfg.data = data;
    /* a disk refusing the giver's file: no run on the files as they are
     * (its texts would be replaced by the record's older ones later) */
    account_write_fault_set([](const char *name, void *) { return std::strcmp(name, "giver") != 0; }, nullptr);
    GameServer *refused = game_server_start(&cfg);
    account_write_fault_set(crash_test::disk, nullptr);
    EXPECT_EQ(refused, nullptr);
    game_server_stop(&refused);
    EXPECT_TRUE(fs::exists(fs::path(data) / "pair.json")) << "kept for the next start";
    GameServer *off = game_server_load_offline(&cfg);
    ASSERT_NE(off, nullptr);
    game_server_stop(&off);
    EXPECT_FALSE(fs::exists(fs::path(data) / "pair.json"));
    ASSERT_TRUE(account_load(data.c_str(), "giver", &g));
    ASSERT_TRUE(account_load(data.c_str(), "taker", &t));
    EXPECT_EQ(inventory_count_item(&g.ch.inv, "red_potion"), 0);
    EXPECT_EQ(inventory_count_item(&t.ch.inv, "red_potion"), had + gives);
}

/* A start reads the record of two files against the files themselves: it
 * writes a file only with a text newer than the one it holds, never makes
 * an account, and refuses (sets aside, naming the files) a record no file
 * is behind, or one naming an account that is not there. */
TEST_F(CrashSaves, AStartWritesFromTheRecordOnlyTextsNewerThanTheFiles) {
    const std::string data = data_dir();
    const fs::path folder(data);
    Account g, t;
    ASSERT_NO_FATAL_FAILURE(written_giver_and_taker(&g, &t));
    const int gives = inventory_count_item(&g.ch.inv, "red_potion"), had = inventory_count_item(&t.ch.inv, "red_potion");
    ASSERT_GT(gives, 0);
    ASSERT_GT(g.writes, 1u);
    ASSERT_GT(t.writes, 1u);
    const std::string giver_file = (folder / "accounts/giver.json").string();
    const std::string taker_file = (folder / "accounts/taker.json").string();
    const std::string ghost_file = (folder / "accounts/ghost.json").string();
    struct Case {
        const char *name;
        int record_writes; /* the record's texts against the files' numbers */
        int giver_writes;  /* the giver's file: -1 as it was, else the traded text numbered so much past it */
        bool ghost;        /* the record names an account that has no file instead of the giver */
        int giver_after, taker_after; /* potions in the files afterwards */
        bool refused;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"both behind", 1, -1, false, 0, had + gives, false, {"completed from", giver_file, taker_file}},
        {"the giver's file already newer", 1, 2, false, 0, had + gives, false, {"completed from", taker_file, "kept"}},
        {"both files newer", -1, -1, false, gives, had, true, {"older than", giver_file, taker_file, "set aside as"}},
        {"both files hold it", 0, -1, false, gives, had, false, {}},
        {"an account not there", 1, -1, true, gives, had, true, {ghost_file, "not there", "set aside as"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(account_save(data.c_str(), &g));
        ASSERT_TRUE(account_save(data.c_str(), &t));
        for (const auto &f : fs::directory_iterator(folder))
            if (f.path().filename().string().rfind("pair.json", 0) == 0) fs::remove(f.path());
        Account g2 = g, t2 = t;
        inventory_remove_item_id(&g2.ch.inv, "red_potion", gives);
        ASSERT_GE(inventory_add_item(&t2.ch.inv, ITEM_POTION, "red_potion", gives), 0);
        g2.writes = (uint64_t)((long)g.writes + c.record_writes);
        t2.writes = (uint64_t)((long)t.writes + c.record_writes);
        Account ghost = g2;
        ghost.name = "ghost";
        write_record(data, {c.ghost ? &ghost : &g2, &t2});
        if (c.giver_writes >= 0) {
            Account newer = g2;
            newer.writes = g.writes + (uint64_t)c.giver_writes;
            ASSERT_TRUE(account_save(data.c_str(), &newer));
        }
        LogCapture log(LOG_NOTICE);
        ServerConfig cfg;
        cfg.assets = root().string();
        cfg.data = data;
        GameServer *off = game_server_load_offline(&cfg);
        ASSERT_NE(off, nullptr);
        game_server_stop(&off);
        Account ga, ta;
        ASSERT_TRUE(account_load(data.c_str(), "giver", &ga));
        ASSERT_TRUE(account_load(data.c_str(), "taker", &ta));
        EXPECT_EQ(inventory_count_item(&ga.ch.inv, "red_potion"), c.giver_after);
        EXPECT_EQ(inventory_count_item(&ta.ch.inv, "red_potion"), c.taker_after);
        if (c.giver_writes >= 0) {
            EXPECT_EQ(ga.writes, g.writes + (uint64_t)c.giver_writes) << "a newer file written over";
        }
        EXPECT_FALSE(fs::exists(ghost_file)) << "an account made from the record";
        EXPECT_FALSE(fs::exists(folder / "pair.json"));
        size_t aside = 0;
        for (const auto &f : fs::directory_iterator(folder))
            aside += f.path().filename().string().rfind("pair.json.", 0) == 0;
        EXPECT_EQ(aside, c.refused ? 1u : 0u);
        for (const std::string &fragment : c.logged) EXPECT_TRUE(log.contains(fragment)) << fragment << "\n" << log.text();
        if (!c.refused) {
            EXPECT_TRUE(log.errors().empty()) << log.text();
        }
    }
}

/* The ground's file names a cut-off move's text by its number; the next
 * run numbers the mover's texts from its file again, so that number comes
 * back on a text without the move. */
TEST_F(CrashSaves, APickupCutOffBeforeItsBagsFileIsOnTheGroundAfterTheNextRunWritesThatBag) {
    move_cut_off_then_played_on(true);
}

TEST_F(CrashSaves, ADropCutOffBeforeItsBagsFileIsInTheBagAfterTheNextRunWritesThatBag) {
    move_cut_off_then_played_on(false);
}

} // namespace
