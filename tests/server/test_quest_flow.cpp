/* The sample world's two chained quests played to their rewards by a bot on
 * the test's clock: "Wolves at the Fields" taken from the patrolling Guard
 * by a walk to talk, three wolves killed (each told by 134, the third
 * moving the quest to its report), the report at the Guard handing it in
 * with its gold, experience and items; then "Supplies for the Merchant",
 * offered beside the merchant's shop, its two red potions already in the
 * bag, the landing reached, and the turn-in paying its cap. The wolves die
 * at one swing and never bite, so the flow is the quests', not a fight's. */
#include "fight_fixture.h"

namespace {

class QuestFlow : public FightTest {
  protected:
    /* Every NPC of that definition, by entity id. */
    static std::vector<int> all_of(const Player &p, const std::string &def) {
        std::vector<int> out;
        for (auto &kv : p.npcs)
            if (kv.second == def) out.push_back(kv.first);
        return out;
    }
    /* Walks to the NPC and talks (150): the messages from the request on,
     * once one of type came. */
    size_t walk_and_talk(Player &p, int npc, int type) {
        const size_t from = p.seen.size();
        send(p, MSG_MOVE_TO_INTERACT, {npc});
        pump_for(p, type, from, 1200);
        barrier(p);
        return from;
    }
    /* Click-to-move towards tile (x, y), a route at a time (one reaches
     * 128 tiles at most), until done() holds, the tile is reached or a
     * walk is refused; done()'s verdict. */
    bool walk_towards(Player &p, int x, int y, const std::function<bool()> &done) {
        for (int leg = 0; leg < 8 && !done(); leg++) {
            const size_t from = p.seen.size();
            send(p, MSG_MOVE_TO, {x, y});
            /* a route ends with the walker's idle record */
            auto ended = [&] {
                for (const BotMsg &m : p.of(MSG_ENTITY_MOVE, from, p.eid))
                    if (record_of(m).anim == 0) return true;
                return !p.of(MSG_MOVE_TO_NACK, from).empty();
            };
            pump(p, [&] { return done() || ended(); }, 1200);
            barrier(p);
            const Pos at = p.where(p.eid);
            if (!p.of(MSG_MOVE_TO_NACK, from).empty() || ((int)at.x == x && (int)at.y == y)) break;
        }
        return done();
    }
    static bool killed(const Player &p, int eid, size_t from) {
        for (const BotMsg &m : p.of(MSG_ENTITY_COMBAT_STATE, from, eid))
            if (m.ints.size() > 5 && m.ints[5] == 1) return true;
        return false;
    }
};

TEST_F(QuestFlow, WolvesAtTheFieldsThenSuppliesForTheMerchantToTheirRewards) {
    start([](const fs::path &r) {
        trim_pack(r, 3, true);
        wolf_stat(r, "aggro_range", 0);
        wolf_stat(r, "hp", 1);
    });
    Player a;
    enter(a, "questor");
    wield(a, "short_sword");
    const int guard = a.npc("guard"), merchant = a.npc("merchant");
    ASSERT_GE(guard, 2048);
    ASSERT_GE(merchant, 2048);

    /* the Guard walks its round along the wall; the walk to talk finds it */
    size_t from = walk_and_talk(a, guard, MSG_QUEST_OFFER);
    const BotMsg offer = a.of(MSG_QUEST_OFFER, from).front();
    EXPECT_EQ(offer.strs, std::vector<std::string>{"wolf_hunt"});
    EXPECT_EQ(offer.ints, (std::vector<int>{50, 20}));
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"wolf_hunt"});
    barrier(a);
    ASSERT_FALSE(a.of(MSG_QUEST_LOG_SYNC, from).empty()) << "the offer was lost";
    EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, from).back().strs, (std::vector<std::string>{"wolf_hunt", "hunt"}));

    /* three wolves, each kill told; the third moves the quest to its report */
    const std::vector<int> wolves = all_of(a, "wolf");
    ASSERT_EQ(wolves.size(), 3u);
    const size_t hunt = a.seen.size();
    for (int wolf : wolves) {
        SCOPED_TRACE("wolf " + std::to_string(wolf));
        const size_t at = a.seen.size();
        send(a, MSG_MOVE_TO_ATTACK, {wolf, 0});
        ASSERT_TRUE(pump(a, [&] { return killed(a, wolf, at); }, 1200)) << "the wolf was never killed";
    }
    barrier(a);
    std::vector<std::vector<std::string>> stages;
    std::vector<int> counts;
    for (const BotMsg &m : a.of(MSG_QUEST_UPDATE, hunt)) {
        stages.push_back(m.strs);
        counts.push_back(m.ints.at(0));
    }
    EXPECT_EQ(stages, (std::vector<std::vector<std::string>>{
                          {"wolf_hunt", "hunt"}, {"wolf_hunt", "hunt"}, {"wolf_hunt", "tell"}}));
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 0}));

    /* the report at the Guard hands the quest in: its gold, experience and items */
    const int gold = a.held("gold"), potions = a.held("red_potion"), arrows = a.held("wood_arrow");
    from = walk_and_talk(a, guard, MSG_QUEST_TURNIN_ACK);
    EXPECT_EQ(a.of(MSG_QUEST_COMPLETE_NOTIFY, from).size(), 1u);
    const BotMsg paid = a.of(MSG_QUEST_TURNIN_ACK, from).front();
    EXPECT_EQ(paid.ints, (std::vector<int>{50, 20, 2, 2, 20}));
    EXPECT_EQ(paid.strs, (std::vector<std::string>{"wolf_hunt", "red_potion", "wood_arrow"}));
    ASSERT_FALSE(a.of(MSG_XP_GAIN, from).empty());
    EXPECT_EQ(a.of(MSG_XP_GAIN, from).front().ints.at(0), 50);
    EXPECT_EQ(a.held("gold"), gold + 20);
    EXPECT_EQ(a.held("red_potion"), potions + 2);
    EXPECT_EQ(a.held("wood_arrow"), arrows + 20);
    const BotMsg done = a.of(MSG_QUEST_LOG_SYNC, from).back();
    EXPECT_EQ(done.ints, (std::vector<int>{0, 1}));
    EXPECT_EQ(done.strs, std::vector<std::string>{"wolf_hunt"});

    /* the merchant offers its quest now, and its shop opens beside the offer */
    from = walk_and_talk(a, merchant, MSG_QUEST_OFFER);
    EXPECT_EQ(a.of(MSG_QUEST_OFFER, from).front().strs, std::vector<std::string>{"merchant_supplies"});
    EXPECT_EQ(a.of(MSG_QUEST_OFFER, from).front().ints, (std::vector<int>{80, 0}));
    EXPECT_EQ(a.of(MSG_SHOP_OPEN, from, merchant).size(), 1u) << "the offer hid the shop";
    /* the two red potions are in the bag already: the stage is done at once */
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"merchant_supplies"});
    barrier(a);
    ASSERT_FALSE(a.of(MSG_QUEST_LOG_SYNC, from).empty());
    EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, from).back().strs,
              (std::vector<std::string>{"merchant_supplies", "plateau", "wolf_hunt"}));

    /* the landing, walked a route at a time */
    from = a.seen.size();
    ASSERT_TRUE(walk_towards(a, 17, 90, [&] { return !a.of(MSG_QUEST_COMPLETE_NOTIFY, from).empty(); }))
        << "the landing was never reached, the walk ended at " << a.where(a.eid).x << ", " << a.where(a.eid).y;
    ASSERT_EQ(a.of(MSG_QUEST_COMPLETE_NOTIFY, from).size(), 1u) << "the landing was never reached";
    EXPECT_EQ(a.of(MSG_QUEST_COMPLETE_NOTIFY, from).front().strs, std::vector<std::string>{"merchant_supplies"});

    /* handed in at the merchant: the two potions asked for go, the cap and
     * the experience come */
    const int caps = a.held("leather_cap"), held = a.held("red_potion");
    ASSERT_GE(held, 2);
    from = walk_and_talk(a, merchant, MSG_QUEST_TURNIN_ACK);
    const BotMsg capped = a.of(MSG_QUEST_TURNIN_ACK, from).front();
    EXPECT_EQ(capped.ints, (std::vector<int>{80, 0, 1, 1}));
    EXPECT_EQ(capped.strs, (std::vector<std::string>{"merchant_supplies", "leather_cap"}));
    EXPECT_EQ(a.of(MSG_XP_GAIN, from).front().ints.at(0), 80);
    EXPECT_EQ(a.held("leather_cap"), caps + 1);
    EXPECT_EQ(a.held("red_potion"), held - 2);
    EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, from).back().strs,
              (std::vector<std::string>{"wolf_hunt", "merchant_supplies"}));
}

/* "Supplies for the Merchant" asks for two red potions until it is handed
 * in: the starter kit's five count at Accept, but sold to the merchant
 * before the turn-in they no longer pay for it (refused, told how many are
 * missing); two bought back are taken at the turn-in, which pays. The
 * quest is offered without its prerequisite here, so the flow is this
 * quest's alone. */
TEST_F(QuestFlow, SuppliesForTheMerchantTakesTheTwoPotionsItAsksFor) {
    start([](const fs::path &r) {
        cJSON *q = read_json(r / "quests/merchant_supplies.json");
        cJSON_DeleteItemFromObject(q, "prerequisite");
        write_json(r / "quests/merchant_supplies.json", q);
    });
    Player a;
    enter(a, "supplier");
    const int merchant = a.npc("merchant");
    ASSERT_GE(merchant, 2048);
    ASSERT_EQ(a.held("red_potion"), 5) << "the starter kit";

    size_t from = walk_and_talk(a, merchant, MSG_QUEST_OFFER);
    ASSERT_EQ(a.of(MSG_QUEST_OFFER, from).front().strs, std::vector<std::string>{"merchant_supplies"});
    ASSERT_EQ(a.of(MSG_SHOP_OPEN, from, merchant).size(), 1u);
    const BotMsg shop = a.of(MSG_SHOP_OPEN, from, merchant).front();
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"merchant_supplies"});
    barrier(a);
    ASSERT_FALSE(a.of(MSG_QUEST_LOG_SYNC, from).empty());
    EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, from).back().strs, (std::vector<std::string>{"merchant_supplies", "plateau"}))
        << "the kit's potions count at Accept";

    /* all five sold to the merchant */
    from = a.seen.size();
    send(a, MSG_SHOP_SELL, {merchant, a.bag().at("red_potion").first, 5});
    ASSERT_EQ(pump_for(a, MSG_SHOP_SELL_ACK, from).ints.at(0), 1);
    barrier(a);
    ASSERT_EQ(a.held("red_potion"), 0);

    from = a.seen.size();
    ASSERT_TRUE(walk_towards(a, 17, 90, [&] { return !a.of(MSG_QUEST_COMPLETE_NOTIFY, from).empty(); }))
        << "the landing was never reached, the walk ended at " << a.where(a.eid).x << ", " << a.where(a.eid).y;

    /* the turn-in without the potions: refused, and told how many are missing */
    from = walk_and_talk(a, merchant, MSG_SHOP_OPEN);
    EXPECT_TRUE(a.of(MSG_QUEST_TURNIN_ACK, from).empty()) << "paid with no potions held";
    EXPECT_TRUE(a.of(MSG_XP_GAIN, from).empty());
    std::vector<std::string> lines;
    for (const BotMsg &m : a.of(MSG_CHAT_RECV, from))
        if (m.strs.size() > 1) lines.push_back(m.strs[1]);
    EXPECT_EQ(lines, std::vector<std::string>{"Supplies for the Merchant: Bring two red potions (2 missing)"});

    /* two bought back: taken at the turn-in, which pays */
    int good = -1;
    for (size_t i = 0; i < shop.strs.size(); i++)
        if (shop.strs[i] == "red_potion") good = (int)i;
    ASSERT_GE(good, 0) << "the merchant sells no red potion";
    from = a.seen.size();
    send(a, MSG_SHOP_BUY, {merchant, good, 2});
    ASSERT_EQ(pump_for(a, MSG_SHOP_BUY_ACK, from).ints, std::vector<int>{1});
    barrier(a);
    ASSERT_EQ(a.held("red_potion"), 2);
    const int caps = a.held("leather_cap");
    from = walk_and_talk(a, merchant, MSG_QUEST_TURNIN_ACK);
    EXPECT_EQ(a.of(MSG_QUEST_TURNIN_ACK, from).front().ints, (std::vector<int>{80, 0, 1, 1}));
    EXPECT_EQ(a.of(MSG_XP_GAIN, from).front().ints.at(0), 80);
    EXPECT_EQ(a.held("red_potion"), 0) << "the two asked for are taken";
    EXPECT_EQ(a.held("leather_cap"), caps + 1);
    EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, from).back().strs, std::vector<std::string>{"merchant_supplies"});

    /* the file holds the turn-in as one change: the potions gone, the cap there */
    logout(a);
    cJSON *acc = read_json(account_file("supplier"));
    ASSERT_NE(acc, nullptr);
    const cJSON *ch = cJSON_GetObjectItemCaseSensitive(acc, "character");
    int potions = 0, capped = 0;
    const cJSON *it = nullptr;
    cJSON_ArrayForEach(it, cJSON_GetObjectItemCaseSensitive(ch, "items")) {
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(it, "id"));
        const int n = cJSON_GetObjectItemCaseSensitive(it, "count")->valueint;
        if (id && std::string(id) == "red_potion") potions += n;
        if (id && std::string(id) == "leather_cap") capped += n;
    }
    cJSON_Delete(acc);
    EXPECT_EQ(potions, 0);
    EXPECT_EQ(capped, caps + 1);
}

} // namespace
