/* Characters on the stand-in server, driven by a headless bot: the new
 * character's kit, book and points at world entry, equipping, dropping and
 * picking up, drinking and reading, stat points and rebirth, hotbar slots
 * kept across logins, and refusals that carry a key and change nothing;
 * then the account file's character object read back and its faults. */
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quest_log.h"
#include "accounts.h"
#include "character.h"
#include "game_bot.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "server_clock.h"
#include "temp_workdir.h"
#include "test_server_config.h"

namespace {

/* One bag entry of a 101. */
struct Entry {
    int slot, type;
    std::string id;
    int count;
    bool operator==(const Entry &o) const { return slot == o.slot && type == o.type && id == o.id && count == o.count; }
};

std::vector<Entry> bag_of(const BotMsg &m) {
    std::vector<Entry> out;
    const int count = m.ints.size() >= 2 ? m.ints[1] : 0;
    for (int k = 0; k < count && 2 + 3 * k + 2 < (int)m.ints.size() && k < (int)m.strs.size(); k++)
        out.push_back({m.ints[2 + 3 * k], m.ints[3 + 3 * k], m.strs[k], m.ints[4 + 3 * k]});
    return out;
}

int slot_of(const std::vector<Entry> &bag, const std::string &id) {
    for (const Entry &e : bag)
        if (e.id == id) return e.slot;
    return -1;
}

int count_of(const std::vector<Entry> &bag, const std::string &id) {
    int n = 0;
    for (const Entry &e : bag)
        if (e.id == id) n += e.count;
    return n;
}

/* The rest of a world entry (its last message is the ground list), taken
 * out of the bot's queue so later waits see only what follows. */
std::vector<BotMsg> take_entry(GameBot &bot) {
    const BotMsg last = bot.wait_for(MSG_GROUND_ITEMS);
    std::vector<BotMsg> entry;
    entry.swap(bot.pending);
    entry.push_back(last);
    return entry;
}

const BotMsg *find(const std::vector<BotMsg> &msgs, int type) {
    for (const BotMsg &m : msgs)
        if (m.type == type) return &m;
    return nullptr;
}

class CharacterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig cfg = test_server_config(wd);
        cfg.start_points = 4;
        data_dir = cfg.data;
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
    }
    void TearDown() override { game_server_stop(&srv); }
    /* A new character in the world and its first bag. */
    void enter(const std::string &name = "hero") {
        EXPECT_TRUE(bot_create_account(port, name, "secret-" + name));
        eid = bot_enter_world(bot, port, name, "secret-" + name, true);
        ASSERT_GE(eid, 0);
        entry = take_entry(bot);
        const BotMsg *inv = find(entry, MSG_INVENTORY_SYNC);
        ASSERT_NE(inv, nullptr);
        bag = bag_of(*inv);
        ASSERT_FALSE(bag.empty());
    }
    /* The next bag the server sends. */
    std::vector<Entry> next_bag() { return bag_of(bot.wait_for(MSG_INVENTORY_SYNC)); }
    /* A login's answer: "ok", or the key it was refused with. */
    std::string login(const char *name, const char *pw) {
        GameBot b;
        if (!b.connect(port)) return "no connection";
        b.send(MSG_HELLO, {79, 0});
        if (b.wait_for(MSG_ASSET_MANIFEST).type < 0) return "no manifest";
        b.send(MSG_LOGIN, {}, {name, pw});
        for (;;) {
            BotMsg m = b.next();
            if (m.type < 0) return "no answer";
            if (m.type == MSG_LOGIN_ACK) return "ok";
            if (m.type == MSG_LOGIN_REJECT) return m.strs.empty() ? "?" : m.strs[0];
        }
    }

    TempWorkdir wd;
    std::string data_dir;
    GameServer *srv = nullptr;
    int port = 0;
    GameBot bot;
    int eid = -1;
    std::vector<BotMsg> entry;
    std::vector<Entry> bag;
};

TEST_F(CharacterTest, ANewCharacterEntersWithItsKitBookAndPoints) {
    enter();
    EXPECT_EQ(count_of(bag, "short_sword"), 1);
    EXPECT_EQ(count_of(bag, "red_potion"), 5);
    EXPECT_EQ(count_of(bag, "scroll_of_strength"), 1);
    EXPECT_EQ(count_of(bag, "wood_arrow"), 23);
    EXPECT_EQ(count_of(bag, "leather_cap"), 1);
    EXPECT_EQ(count_of(bag, "gold"), 50);
    /* the stats sync carries the points; 117 the one starting spell (Mend
     * is the Trainer's to teach) and nine empty slots */
    ASSERT_NE(find(entry, MSG_PLAYER_STATS_SYNC), nullptr);
    const BotMsg stats = *find(entry, MSG_PLAYER_STATS_SYNC);
    ASSERT_EQ(stats.ints.size(), 23u);
    EXPECT_EQ(stats.ints[0], 1) << "level";
    EXPECT_EQ(stats.ints[3], 4) << "free points";
    ASSERT_NE(find(entry, MSG_SPELLBOOK_SYNC), nullptr);
    const BotMsg book = *find(entry, MSG_SPELLBOOK_SYNC);
    ASSERT_EQ(book.ints.size(), 10u);
    EXPECT_EQ(book.ints[0], 1);
    EXPECT_EQ(book.strs.at(0), "Fire/firebolt");
    ASSERT_NE(find(entry, MSG_ENTITY_EQUIPMENT), nullptr);
    const BotMsg equip = *find(entry, MSG_ENTITY_EQUIPMENT);
    EXPECT_EQ(equip.ints.at(0), eid);
    EXPECT_EQ(equip.strs, (std::vector<std::string>{"", "", ""}));
}

TEST_F(CharacterTest, StatPointsAreSpentOneByOneUntilNoneAreLeft) {
    enter();
    const int stats[] = {0, 0, 2, 4};
    for (int k = 0; k < 4; k++) {
        bot.send(MSG_STAT_ASSIGN, {stats[k]});
        const BotMsg ack = bot.wait_for(MSG_STAT_ASSIGN_ACK);
        ASSERT_EQ(ack.ints.size(), 4u);
        EXPECT_EQ(ack.ints[0], 1);
        EXPECT_EQ(ack.ints[1], stats[k]);
        EXPECT_EQ(ack.ints[3], 3 - k) << "remaining";
        const BotMsg sync = bot.wait_for(MSG_PLAYER_STATS_SYNC);
        EXPECT_EQ(sync.ints.at(3), 3 - k);
    }
    bot.send(MSG_STAT_ASSIGN, {1});
    const BotMsg no = bot.wait_for(MSG_STAT_ASSIGN_ACK);
    EXPECT_EQ(no.ints.at(0), 0);
    EXPECT_EQ(no.strs, (std::vector<std::string>{"server.stat.no_points"}));
    bot.send(MSG_REBIRTH_REQUEST);
    const BotMsg reb = bot.wait_for(MSG_REBIRTH_ACK);
    EXPECT_EQ(reb.ints.at(0), 0);
    EXPECT_EQ(reb.strs, (std::vector<std::string>{"server.rebirth.below_cap"}));
}

/* At the level cap a rebirth starts again at level 1 with a permanent
 * point on every stat, and the next login finds both. */
TEST_F(CharacterTest, ARebirthKeepsItsBonusAcrossALogin) {
    enter();
    bot.send(MSG_DISCONNECT);
    ASSERT_TRUE(bot.wait_closed());
    bot.close();
    /* the logout's text went to the writer before the connection closed:
     * once it is written the file is the test's to change */
    ASSERT_NO_FATAL_FAILURE(server_test::wait_writes_landed(srv));
    const std::filesystem::path file = std::filesystem::path(data_dir) / "accounts" / "hero.json";
    {
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        cJSON *root = cJSON_Parse(text.str().c_str());
        ASSERT_NE(root, nullptr);
        cJSON *ch = cJSON_GetObjectItem(root, "character");
        cJSON_ReplaceItemInObject(ch, "level", cJSON_CreateNumber(100));
        char *out = cJSON_PrintUnformatted(root);
        std::ofstream(file, std::ios::trunc) << out;
        cJSON_free(out);
        cJSON_Delete(root);
    }
    GameBot again;
    ASSERT_GE(bot_enter_world(again, port, "hero", "secret-hero", false), 0);
    const std::vector<BotMsg> before = take_entry(again);
    /* what world entry announces a rebirth gives: the bonus per rebirth
     * (the config's fifth int) and its scaling (the second double) */
    const BotMsg *config = find(before, MSG_SERVER_CONFIG);
    ASSERT_NE(config, nullptr);
    ASSERT_GE(config->ints.size(), 4u);
    ASSERT_GE(config->dbls.size(), 2u);
    const int announced = config->ints[3];
    EXPECT_EQ(announced, CHARACTER_REBIRTH_BONUS);
    EXPECT_EQ(config->dbls[1], (double)CHARACTER_REBIRTH_SCALING);
    again.send(MSG_REBIRTH_REQUEST);
    EXPECT_EQ(again.wait_for(MSG_REBIRTH_ACK).ints, (std::vector<int>{1, 1}));
    const BotMsg stats = again.wait_for(MSG_PLAYER_STATS_SYNC);
    ASSERT_EQ(stats.ints.size(), 23u);
    EXPECT_EQ(stats.ints[0], 1) << "level";
    EXPECT_EQ(stats.ints[16], 1) << "rebirths";
    EXPECT_EQ(std::vector<int>(stats.ints.begin() + 17, stats.ints.end()), std::vector<int>(6, announced))
        << "the first rebirth gives what was announced";
    again.send(MSG_DISCONNECT);
    ASSERT_TRUE(again.wait_closed());

    GameBot third;
    ASSERT_GE(bot_enter_world(third, port, "hero", "secret-hero", false), 0);
    const std::vector<BotMsg> back = take_entry(third);
    const BotMsg *kept = find(back, MSG_PLAYER_STATS_SYNC);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->ints.size(), 23u);
    EXPECT_EQ(kept->ints[0], 1);
    EXPECT_EQ(kept->ints[16], 1);
    EXPECT_EQ(std::vector<int>(kept->ints.begin() + 17, kept->ints.end()), std::vector<int>(6, announced));
}

/* Each rebirth gives the announced bonus, scaled once more for each one
 * before it, rounded, and never less than a point. */
TEST(CharacterRebirth, EachGivesTheAnnouncedBonusScaled) {
    const struct {
        int nth, gain;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 1}, {4, 1}, {10, 1}, {1000, 1}};
    for (const auto &c : cases) EXPECT_EQ(character_rebirth_gain(c.nth), c.gain) << "rebirth " << c.nth;
    for (int nth = 1; nth <= 6; nth++) {
        const double scaled = CHARACTER_REBIRTH_BONUS * std::pow((double)CHARACTER_REBIRTH_SCALING, nth - 1);
        EXPECT_EQ(character_rebirth_gain(nth), std::max(1L, std::lround(scaled))) << "rebirth " << nth;
    }
}

TEST_F(CharacterTest, WieldingWearingAndTheQuiverTellEveryPlayer) {
    enter();
    bot.send(MSG_EQUIP_WEAPON, {slot_of(bag, "short_sword")});
    EXPECT_EQ(bot.wait_for(MSG_EQUIP_WEAPON_ACK).ints, std::vector<int>{1});
    BotMsg eq = bot.wait_for(MSG_ENTITY_EQUIPMENT);
    EXPECT_EQ(eq.ints, (std::vector<int>{eid, 0}));
    EXPECT_EQ(eq.strs.at(0), "short_sword");
    bag = next_bag();
    EXPECT_EQ(count_of(bag, "short_sword"), 0);
    /* a potion is no weapon: refused with a key, nothing changes */
    bot.send(MSG_EQUIP_WEAPON, {slot_of(bag, "red_potion")});
    const BotMsg no = bot.wait_for(MSG_EQUIP_WEAPON_ACK);
    EXPECT_EQ(no.ints, std::vector<int>{0});
    EXPECT_EQ(no.strs, (std::vector<std::string>{"server.item.not_a_weapon", ""}));
    bot.send(MSG_EQUIP_WEAPON, {-1});
    EXPECT_EQ(bot.wait_for(MSG_EQUIP_WEAPON_ACK).ints, std::vector<int>{1});
    EXPECT_EQ(bot.wait_for(MSG_ENTITY_EQUIPMENT).strs.at(0), "");
    EXPECT_EQ(count_of(next_bag(), "short_sword"), 1);
    /* the cap on and off */
    bot.send(MSG_EQUIP_CLOTHES, {slot_of(bag, "leather_cap"), 0});
    BotMsg worn = bot.wait_for(MSG_EQUIP_CLOTHES_ACK);
    EXPECT_EQ(worn.ints, (std::vector<int>{1, 0}));
    EXPECT_EQ(worn.strs, (std::vector<std::string>{"", "leather_cap"}));
    EXPECT_EQ(bot.wait_for(MSG_ENTITY_CLOTHING).strs.at(0), "leather_cap");
    EXPECT_EQ(count_of(next_bag(), "leather_cap"), 0);
    bot.send(MSG_EQUIP_CLOTHES, {-1, 0});
    worn = bot.wait_for(MSG_EQUIP_CLOTHES_ACK);
    EXPECT_EQ(worn.strs, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(count_of(next_bag(), "leather_cap"), 1);
    /* arrows stay in the bag; the quiver names them */
    bot.send(MSG_EQUIP_ARROW, {slot_of(bag, "wood_arrow")});
    const BotMsg arrow = bot.wait_for(MSG_EQUIP_ARROW_ACK);
    EXPECT_EQ(arrow.ints, std::vector<int>{1});
    EXPECT_EQ(arrow.strs, (std::vector<std::string>{"wood_arrow"}));
    EXPECT_EQ(bot.wait_for(MSG_ENTITY_EQUIPMENT).strs.at(2), "wood_arrow");
}

TEST_F(CharacterTest, DroppedItemsLieOnTheGroundUntilPickedUp) {
    enter();
    bot.send(MSG_ITEM_DROP, {slot_of(bag, "red_potion"), 3});
    EXPECT_EQ(bot.wait_for(MSG_ITEM_DROP_ACK).ints.at(1), 3);
    EXPECT_EQ(count_of(next_bag(), "red_potion"), 2);
    BotMsg ground = bot.wait_for(MSG_GROUND_ITEMS);
    ASSERT_GE(ground.ints.size(), 1u);
    while (ground.ints[0] == 0) ground = bot.wait_for(MSG_GROUND_ITEMS);
    ASSERT_EQ(ground.ints[0], 1);
    const int gid = ground.ints.at(1);
    EXPECT_EQ(ground.ints.at(3), 3);
    EXPECT_EQ(ground.strs, (std::vector<std::string>{"red_potion"}));
    /* a drop of more than the stack takes the stack */
    bot.send(MSG_ITEM_DROP, {slot_of(bag, "scroll_of_strength"), 9});
    EXPECT_EQ(bot.wait_for(MSG_ITEM_DROP_ACK).ints.at(1), 1);
    bot.send(MSG_ITEM_PICKUP, {gid});
    /* the answer names what went into the bag, for the player to read */
    const BotMsg picked = bot.wait_for(MSG_ITEM_PICKUP_ACK);
    EXPECT_EQ(picked.ints, (std::vector<int>{1, ITEM_POTION, 3}));
    EXPECT_EQ(picked.strs, std::vector<std::string>{"red_potion"});
    std::vector<Entry> now = next_bag();
    while (count_of(now, "red_potion") != 5) now = next_bag();
    EXPECT_EQ(count_of(now, "red_potion"), 5);
    bot.send(MSG_ITEM_PICKUP, {gid});
    const BotMsg gone = bot.wait_for(MSG_ITEM_PICKUP_ACK);
    EXPECT_EQ(gone.ints, std::vector<int>{-1});
    EXPECT_EQ(gone.strs, (std::vector<std::string>{"server.item.gone"}));
}

TEST_F(CharacterTest, APotionHealsAndAScrollRaisesItsStat) {
    enter();
    bot.close();
    /* the pools as the character left them, lowered in its file */
    game_server_stop(&srv);
    const std::string path = data_dir + "/accounts/hero.json";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    cJSON *root = cJSON_Parse(text.str().c_str());
    ASSERT_NE(root, nullptr);
    cJSON *ch = cJSON_GetObjectItem(root, "character");
    ASSERT_NE(ch, nullptr);
    cJSON_ReplaceItemInObject(ch, "hp", cJSON_CreateNumber(10));
    char *out = cJSON_Print(root);
    std::ofstream(path) << out;
    free(out);
    cJSON_Delete(root);
    ServerConfig cfg = test_server_config(wd);
    srv = game_server_start(&cfg);
    ASSERT_NE(srv, nullptr);
    port = game_server_port(srv);
    GameBot again;
    const int id = bot_enter_world(again, port, "hero", "secret-hero", false);
    ASSERT_GE(id, 0);
    const std::vector<BotMsg> back = take_entry(again);
    ASSERT_NE(find(back, MSG_INVENTORY_SYNC), nullptr);
    bag = bag_of(*find(back, MSG_INVENTORY_SYNC));
    again.send(MSG_USE_POTION, {slot_of(bag, "red_potion")});
    const BotMsg drunk = again.wait_for(MSG_USE_POTION_ACK);
    EXPECT_EQ(drunk.ints, (std::vector<int>{1, 25}));
    BotMsg pools = again.wait_for(MSG_ENTITY_COMBAT_STATE);
    while (pools.type >= 0 && pools.ints.at(0) != id) pools = again.wait_for(MSG_ENTITY_COMBAT_STATE);
    EXPECT_EQ(pools.ints.at(1), 35);
    EXPECT_EQ(count_of(bag_of(again.wait_for(MSG_INVENTORY_SYNC)), "red_potion"), 4);
    /* a second one within the potion's cooldown is refused */
    again.send(MSG_USE_POTION, {slot_of(bag, "red_potion")});
    const BotMsg early = again.wait_for(MSG_USE_POTION_ACK);
    EXPECT_EQ(early.ints.at(0), 0);
    EXPECT_EQ(early.strs.at(0), "server.item.cooldown");
    /* the Scroll of Strength: one more STR */
    again.send(MSG_USE_SCROLL, {slot_of(bag, "scroll_of_strength")});
    EXPECT_EQ(again.wait_for(MSG_USE_SCROLL_ACK).ints, (std::vector<int>{1, 1}));
    const BotMsg sync = again.wait_for(MSG_PLAYER_STATS_SYNC);
    EXPECT_EQ(sync.ints.at(10), 1) << "the STR bonus";
}

/* A logout whose save fails keeps the player's record for the retry and
 * the next login: a potion drunk while the file could not be written stays
 * drunk. The player hears once that its saves fail. */
TEST_F(CharacterTest, ALogoutWhoseSaveFailsForgetsNothing) {
    {
        LogCapture left(LOG_INFO);
        enter("thirsty");
        bot.send(MSG_DISCONNECT);
        ASSERT_TRUE(left.wait_for("saved 'thirsty' (logout)"));
    }
    Account acc;
    ASSERT_TRUE(account_load(data_dir.c_str(), "thirsty", &acc));
    acc.ch.hp = 10; /* a potion has something to heal */
    ASSERT_TRUE(account_save(data_dir.c_str(), &acc));
    bot.close();
    ASSERT_GE(bot_enter_world(bot, port, "thirsty", "secret-thirsty", false), 0);
    const std::vector<BotMsg> first = take_entry(bot);
    ASSERT_NE(find(first, MSG_INVENTORY_SYNC), nullptr);
    bag = bag_of(*find(first, MSG_INVENTORY_SYNC));
    ASSERT_EQ(count_of(bag, "red_potion"), 5);

    /* the file's place is taken by a directory: every write of it fails */
    LogCapture log(LOG_INFO);
    const std::string file = data_dir + "/accounts/thirsty.json", kept = data_dir + "/thirsty.keep";
    ASSERT_EQ(std::rename(file.c_str(), kept.c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(file));
    TempWorkdir::write(file + "/in-the-way", "x");
    bot.send(MSG_USE_POTION, {slot_of(bag, "red_potion")});
    const BotMsg drunk = bot.wait_for(MSG_USE_POTION_ACK);
    ASSERT_EQ(drunk.ints.at(0), 1) << (drunk.strs.empty() ? "" : drunk.strs[0]);
    /* the timed save fails, and is tried again */
    ASSERT_TRUE(log.wait_for("cannot save " + file, 2)) << log.text();
    /* what the failures sent is in once a clock sync sent now comes back */
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {4242.0});
    int told = 0;
    for (BotMsg m = bot.next(); m.type >= 0 && !(m.type == MSG_CLOCK_SYNC_RESP && m.dbls.at(0) == 4242.0);
         m = bot.next())
        if (m.type == MSG_CHAT_RECV && m.strs.size() > 1 && m.strs[1] == "server.save.failed") told++;
    for (const BotMsg &m : bot.pending)
        if (m.type == MSG_CHAT_RECV && m.strs.size() > 1 && m.strs[1] == "server.save.failed") told++;
    EXPECT_EQ(told, 1) << "told once, at the first failure";
    bot.send(MSG_DISCONNECT);
    ASSERT_TRUE(log.wait_for("'thirsty' logged out unsaved")) << log.text();

    /* the disk is back, holding the file from before the drink */
    std::filesystem::remove_all(file);
    ASSERT_EQ(std::rename(kept.c_str(), file.c_str()), 0);
    GameBot again;
    ASSERT_GE(bot_enter_world(again, port, "thirsty", "secret-thirsty", false), 0);
    const std::vector<BotMsg> back = take_entry(again);
    ASSERT_NE(find(back, MSG_INVENTORY_SYNC), nullptr);
    EXPECT_EQ(count_of(bag_of(*find(back, MSG_INVENTORY_SYNC)), "red_potion"), 4) << "the drunk potion is still gone";
    Account saved;
    for (int i = 0; i < 2000 && !(account_load(data_dir.c_str(), "thirsty", &saved) &&
                                  inventory_count_item(&saved.ch.inv, "red_potion") == 4);
         i++)
        ASSERT_TRUE(log.wait_for("saved 'thirsty'", (size_t)i + 1)) << "never written again";
}

/* A new character stands at full health: a healing potion would restore
 * nothing, so it is refused with a key the client shows and stays in the
 * bag. */
TEST_F(CharacterTest, AHealingPotionAtFullHealthIsRefusedAndKept) {
    enter();
    bot.send(MSG_USE_POTION, {slot_of(bag, "red_potion")});
    const BotMsg no = bot.wait_for(MSG_USE_POTION_ACK);
    EXPECT_EQ(no.ints, (std::vector<int>{0, 0}));
    EXPECT_EQ(no.strs.at(0), "server.item.hp_full");
    /* a round trip: no bag change was sent before its answer */
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
    ASSERT_EQ(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP);
    for (const BotMsg &m : bot.pending) EXPECT_NE(m.type, MSG_INVENTORY_SYNC);
    EXPECT_NE(TempWorkdir::read(VASKORO_SOURCE_DIR "/assets/locale/en.json").find("\"server.item.hp_full\""),
              std::string::npos);
}

TEST_F(CharacterTest, HotbarSlotsComeBackAtTheNextLogin) {
    enter();
    bot.send(MSG_HOTBAR_UPDATE, {2, 4}, {"red_potion"});
    bot.send(MSG_HOTBAR_UPDATE, {3, 1}, {"no_such_spell"});
    bot.send(MSG_HOTBAR_UPDATE, {9, 1}, {"Fire/firebolt"});
    bot.send(MSG_HOTBAR_UPDATE, {4, 1}, {"auto_attack"});
    /* a round trip: the updates arrived before the goodbye */
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
    ASSERT_EQ(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP);
    bot.send(MSG_DISCONNECT);
    bot.close();
    /* read from the live record or, once the old session is gone, its file */
    GameBot again;
    ASSERT_GE(bot_enter_world(again, port, "hero", "secret-hero", false), 0);
    const std::vector<BotMsg> back = take_entry(again);
    ASSERT_NE(find(back, MSG_SPELLBOOK_SYNC), nullptr);
    const BotMsg book = *find(back, MSG_SPELLBOOK_SYNC);
    ASSERT_EQ(book.ints.size(), 10u);
    const std::vector<int> types(book.ints.begin() + 1, book.ints.end());
    EXPECT_EQ(types, (std::vector<int>{0, 0, 4, 0, 1, 0, 0, 0, 0}));
    const size_t known = (size_t)book.ints[0]; /* the spell ids come before the slots' */
    EXPECT_EQ(book.strs.at(known + 2), "red_potion");
    EXPECT_EQ(book.strs.at(known + 4), "auto_attack");
}

/* ---- the account file's character ---- */

/* An account file that cannot be read is the operator's fault, not the
 * player's: the login says so instead of "wrong password", and nobody can
 * create the account anew over it. A rolled stat out of range is clamped,
 * and the player logs in. */
TEST_F(CharacterTest, AnUnreadableFileIsNotCalledABadPassword) {
    ASSERT_TRUE(bot_create_account(port, "spoilt", "secret-spoilt"));
    ASSERT_TRUE(bot_create_account(port, "odd", "secret-odd"));
    Account acc;
    ASSERT_TRUE(account_load(data_dir.c_str(), "odd", &acc));
    acc.stats[2] = 5000;
    ASSERT_TRUE(account_save(data_dir.c_str(), &acc));
    TempWorkdir::write(data_dir + "/accounts/spoilt.json", "{\"name\": \"spoilt\", \"kdf\": 7}");
    EXPECT_EQ(login("spoilt", "secret-spoilt"), "server.login.account_unreadable");
    EXPECT_EQ(login("spoilt", "wrong-one"), "server.login.account_unreadable");
    EXPECT_EQ(login("nobody_at_all", "secret-x"), "server.login.bad_credentials");
    EXPECT_EQ(login("odd", "secret-odd"), "ok");
    EXPECT_FALSE(bot_create_account(port, "spoilt", "another-pw")) << "created over an unreadable file";
    EXPECT_EQ(TempWorkdir::read(data_dir + "/accounts/spoilt.json"), "{\"name\": \"spoilt\", \"kdf\": 7}");
}

/* An account file is the account its name field says: one found under
 * another name (copied over it, or planted) is refused with the reason in
 * the log, never logged in as the account it names, so no logout writes
 * that account's file. */
TEST_F(CharacterTest, AFileHoldingAnotherAccountIsRefused) {
    ASSERT_TRUE(bot_create_account(port, "victim", "secret-victim"));
    ASSERT_TRUE(bot_create_account(port, "mallory", "secret-mallory"));
    const std::string victim_file = data_dir + "/accounts/victim.json";
    const std::string victim_text = TempWorkdir::read(victim_file);
    Account victim;
    ASSERT_TRUE(account_load(data_dir.c_str(), "victim", &victim));
    auto named = [&](const char *name) {
        Account a = victim;
        a.name = name;
        return account_text(&a, true);
    };
    const struct {
        const char *name, *file, *password;
        std::string text;
        const char *line;
    } rows[] = {
        {"another account's file copied over", "mallory", "secret-victim", victim_text,
         "mallory.json holds the account 'victim', not 'mallory'; refused"},
        {"its own name in another case", "mallory", "secret-victim", named("MALLORY"),
         "holds the account 'MALLORY', not 'mallory'"},
        {"an account that does not exist", "mallory", "secret-victim", named("nobody_here"),
         "holds the account 'nobody_here', not 'mallory'"},
        {"a longer name beginning with its own", "mallory", "secret-victim", named("mallory_2"),
         "holds the account 'mallory_2', not 'mallory'"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TempWorkdir::write(data_dir + "/accounts/" + r.file + ".json", r.text);
        LogCapture log(LOG_ERR);
        EXPECT_EQ(login(r.file, r.password), "server.login.account_unreadable");
        EXPECT_TRUE(log.contains(r.line)) << log.text();
        Account out;
        out.name = "untouched";
        EXPECT_FALSE(account_load(data_dir.c_str(), r.file, &out));
        EXPECT_EQ(out.name, "untouched") << "a refused file fills nothing";
        EXPECT_EQ(TempWorkdir::read(victim_file), victim_text) << "the named account's file was written";
    }
    EXPECT_FALSE(bot_create_account(port, "mallory", "another-pw")) << "created over a refused file";
    EXPECT_EQ(login("victim", "secret-victim"), "ok") << "the account named is still its owner's";
}

TEST(CharacterFile, WhatIsWrittenReadsBackAndFaultsAreRefused) {
    Character c;
    character_create(&c, 3, 12);
    c.melee = "short_sword";
    c.clothes[0] = "leather_cap";
    c.hotbar[2] = {4, "red_potion"};
    c.bonus.dex = 2;
    PlayerQuestEntry &taken = c.quests.active[c.quests.active_count++];
    std::snprintf(taken.quest_id, sizeof(taken.quest_id), "greet_villager");
    taken.state = QUEST_COMPLETE;
    std::snprintf(taken.current_stage, sizeof(taken.current_stage), "report");
    taken.stage_progress = 1;
    std::snprintf(c.quests.completed[c.quests.completed_count++], 64, "wolf_hunt");
    cJSON *o = character_to_json(&c);
    ASSERT_NE(o, nullptr);
    Character back;
    ASSERT_TRUE(character_from_json(o, "test", &back));
    EXPECT_EQ(back.free_points, 3);
    EXPECT_EQ(back.melee, "short_sword");
    EXPECT_EQ(back.clothes[0], "leather_cap");
    EXPECT_EQ(back.hotbar[2].id, "red_potion");
    EXPECT_EQ(back.bonus.dex, 2);
    EXPECT_EQ(back.spells.count, 1) << "the starter spell";
    EXPECT_STREQ(back.spells.spell_ids[0], "Fire/firebolt");
    EXPECT_EQ(back.skills.count, 1) << "the starter passive";
    EXPECT_STREQ(back.skills.skill_ids[0], "stealth");
    EXPECT_EQ(back.quests.completed_count, 1);
    ASSERT_EQ(back.quests.active_count, 1);
    EXPECT_STREQ(back.quests.active[0].current_stage, "report");
    EXPECT_EQ(back.quests.active[0].state, QUEST_COMPLETE);
    /* a file from before quests and skills reads with none */
    cJSON *old = cJSON_Duplicate(o, 1);
    cJSON_DeleteItemFromObject(old, "quests");
    cJSON_DeleteItemFromObject(old, "skills");
    Character before;
    ASSERT_TRUE(character_from_json(old, "test", &before));
    EXPECT_EQ(before.quests.completed_count, 0);
    EXPECT_EQ(before.skills.count, 0);
    cJSON_Delete(old);
    EXPECT_EQ(back.inv.capacity, c.inv.capacity);
    for (int i = 0; i < INVENTORY_SLOTS; i++) {
        EXPECT_EQ(back.inv.slots[i].type, c.inv.slots[i].type) << i;
        EXPECT_STREQ(back.inv.slots[i].item_id, c.inv.slots[i].item_id) << i;
        EXPECT_EQ(back.inv.slots[i].stack_count, c.inv.slots[i].stack_count) << i;
    }
    const struct {
        const char *name;
        void (*spoil)(cJSON *);
    } faults[] = {
        {"two items in one slot",
         [](cJSON *j) {
             cJSON *items = cJSON_GetObjectItem(j, "items");
             cJSON_AddItemToArray(items, cJSON_Duplicate(cJSON_GetArrayItem(items, 0), 1));
         }},
        {"an item type outside the table",
         [](cJSON *j) { cJSON_ReplaceItemInObject(cJSON_GetArrayItem(cJSON_GetObjectItem(j, "items"), 0), "type", cJSON_CreateNumber(7)); }},
        {"a slot past the bag",
         [](cJSON *j) { cJSON_ReplaceItemInObject(cJSON_GetArrayItem(cJSON_GetObjectItem(j, "items"), 0), "slot", cJSON_CreateNumber(100)); }},
        {"an id over 63 bytes", [](cJSON *j) { cJSON_ReplaceItemInObject(j, "melee", cJSON_CreateString(std::string(64, 'x').c_str())); }},
        {"eight hotbar slots", [](cJSON *j) { cJSON_DeleteItemFromArray(cJSON_GetObjectItem(j, "hotbar"), 0); }},
        {"a hotbar type 7",
         [](cJSON *j) { cJSON_ReplaceItemInObject(cJSON_GetArrayItem(cJSON_GetObjectItem(j, "hotbar"), 0), "type", cJSON_CreateNumber(7)); }},
        {"a capacity of 5", [](cJSON *j) { cJSON_ReplaceItemInObject(j, "capacity", cJSON_CreateNumber(5)); }},
        {"no level", [](cJSON *j) { cJSON_DeleteItemFromObject(j, "level"); }},
        {"a level as text", [](cJSON *j) { cJSON_ReplaceItemInObject(j, "level", cJSON_CreateString("1")); }},
        {"quests as text", [](cJSON *j) { cJSON_ReplaceItemInObject(j, "quests", cJSON_CreateString("x")); }},
        {"a completed quest id over 63 bytes",
         [](cJSON *j) {
             cJSON *done = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "quests"), "completed");
             cJSON_AddItemToArray(done, cJSON_CreateString(std::string(64, 'q').c_str()));
         }},
        {"an active quest in state 9",
         [](cJSON *j) {
             cJSON *e = cJSON_CreateObject();
             cJSON_AddStringToObject(e, "id", "q");
             cJSON_AddNumberToObject(e, "state", 9);
             cJSON_AddStringToObject(e, "stage", "s");
             cJSON_AddNumberToObject(e, "progress", 0);
             cJSON_AddItemToArray(cJSON_GetObjectItem(cJSON_GetObjectItem(j, "quests"), "active"), e);
         }},
        {"33 skills",
         [](cJSON *j) {
             cJSON *sk = cJSON_GetObjectItem(j, "skills");
             for (int i = 0; i < 32; i++) cJSON_AddItemToArray(sk, cJSON_CreateString(("s" + std::to_string(i)).c_str()));
         }},
    };
    for (const auto &f : faults) {
        cJSON *bad = cJSON_Duplicate(o, 1);
        f.spoil(bad);
        Character out;
        out.level = 77;
        EXPECT_FALSE(character_from_json(bad, "test", &out)) << f.name;
        EXPECT_EQ(out.level, 77) << f.name << ": the output was touched";
        cJSON_Delete(bad);
    }
    cJSON_Delete(o);
}

/* One figure out of its range costs that figure, not the account: it reads
 * as the nearer bound and the log says so. */
TEST(CharacterFile, AFigureOutOfRangeIsClampedAndLogged) {
    Character c;
    character_create(&c, 3, 12);
    cJSON *o = character_to_json(&c);
    ASSERT_NE(o, nullptr);
    const struct {
        const char *name;
        void (*spoil)(cJSON *);
        int (*read)(const Character &);
        int want;
        const char *line;
    } rows[] = {
        {"points 100,001", [](cJSON *j) { cJSON_ReplaceItemInObject(j, "points", cJSON_CreateNumber(100001)); },
         [](const Character &k) { return k.free_points; }, 100000, "a points of 100001 is out of range 0..100000; read as 100000"},
        {"a count of 2,147,483,647",
         [](cJSON *j) { cJSON_ReplaceItemInObject(cJSON_GetArrayItem(cJSON_GetObjectItem(j, "items"), 0), "count", cJSON_CreateNumber(2147483647.0)); },
         [](const Character &k) { return k.inv.slots[0].stack_count; }, 1000000000, "a item count of 2147483647 is out of range"},
        {"a level of 0", [](cJSON *j) { cJSON_ReplaceItemInObject(j, "level", cJSON_CreateNumber(0)); },
         [](const Character &k) { return k.level; }, 1, "a level of 0 is out of range 1..1000; read as 1"},
        {"negative xp", [](cJSON *j) { cJSON_ReplaceItemInObject(j, "xp", cJSON_CreateNumber(-5)); },
         [](const Character &k) { return k.xp; }, 0, "a xp of -5 is out of range"},
        {"a stat bonus past its bound",
         [](cJSON *j) { cJSON_ReplaceItemInArray(cJSON_GetObjectItem(j, "bonus"), 0, cJSON_CreateNumber(1e12)); },
         [](const Character &k) { return k.bonus.str; }, 100000, "a stat points of 1000000000000 is out of range"},
    };
    for (const auto &r : rows) {
        cJSON *bad = cJSON_Duplicate(o, 1);
        r.spoil(bad);
        LogCapture log(LOG_WARNING);
        Character out;
        ASSERT_TRUE(character_from_json(bad, "test", &out)) << r.name;
        EXPECT_EQ(r.read(out), r.want) << r.name;
        EXPECT_TRUE(log.contains(r.line)) << r.name << "\n" << log.text();
        cJSON_Delete(bad);
    }
    cJSON_Delete(o);
}

} // namespace
