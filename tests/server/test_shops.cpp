/* The stand-in's merchant with a bot beside it (the spawn moved next to the
 * sample merchant, who stands still): the offer with its goods and rate,
 * selling a stack at the shared unit price, a Shift purchase, a purchase
 * beyond the gold refused with its key, and requests that must change
 * nothing (after closing, another merchant, a bad index or quantity, a
 * second weapon at once); a good of limited stock runs out for everyone;
 * the valley's map bought brings the buyer the map's named places; what a
 * rebirth leaves beyond the smaller bag is still sold, used and dropped. */
#include "fight_fixture.h"
#include "inventory.h"
#include "shop_price.h"
#include "potion_def.h"

namespace {

/* The merchant's tile in the sample world, and a free tile beside it. */
const int kMerchantX = 52, kMerchantY = 52;

class ShopServer : public FightTest {
  protected:
    void SetUp() override {
        start([this](const fs::path &root) {
            move_spawn(root, kMerchantX - 1, kMerchantY);
            if (stock >= 0) {
                /* the blue potion (good 4) limited */
                cJSON *m = read_json(root / "npcs/merchant.json");
                cJSON *goods = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(m, "shop"), "items");
                set_number(cJSON_GetArrayItem(goods, 4), "stock", stock);
                write_json(root / "npcs/merchant.json", m);
            }
            const fs::path chunk = root / "maps/world_valdor/1_1.json";
            cJSON *c = read_json(chunk);
            cJSON *sp = nullptr;
            cJSON_ArrayForEach(sp, cJSON_GetObjectItemCaseSensitive(c, "spawn_points")) {
                if (std::string(cJSON_GetObjectItemCaseSensitive(sp, "id")->valuestring) != "merchant_1") continue;
                cJSON *one = cJSON_CreateArray();
                cJSON *p = cJSON_CreateObject();
                cJSON_AddNumberToObject(p, "tile_x", kMerchantX % 32);
                cJSON_AddNumberToObject(p, "tile_y", kMerchantY % 32);
                cJSON_AddItemToArray(one, p);
                cJSON_ReplaceItemInObject(sp, "patrol", one);
            }
            write_json(chunk, c);
        });
        enter(me, "shopper");
        merchant = me.npc("merchant");
        ASSERT_GE(merchant, 2048);
    }
    /* 128 at the merchant: its 160. */
    BotMsg open() {
        const size_t from = me.seen.size();
        send(me, MSG_NPC_INTERACT, {merchant});
        return pump_for(me, MSG_SHOP_OPEN, from);
    }
    int gold() {
        const auto bag = me.bag();
        return bag.count("gold") ? bag.at("gold").second : 0;
    }
    int count(const std::string &id) {
        const auto bag = me.bag();
        return bag.count(id) ? bag.at(id).second : 0;
    }
    /* A request that must change nothing: no 101 after it. */
    void nothing_changes(int type, std::vector<int> ints) {
        const size_t from = me.seen.size();
        send(me, type, ints);
        barrier(me);
        EXPECT_TRUE(me.of(MSG_INVENTORY_SYNC, from).empty()) << "request " << type;
    }
    Player me;
    int merchant = -1;
    int stock = -1; /* the blue potion's, -1: as the sample has it */
};

class LimitedShopServer : public ShopServer {
  protected:
    void SetUp() override {
        stock = 2;
        ShopServer::SetUp();
    }
};

TEST_F(ShopServer, OfferCarriesTheGoodsAndTheRate) {
    const BotMsg m = open();
    ASSERT_GE(m.ints.size(), 3u);
    EXPECT_EQ(m.ints[0], merchant);
    EXPECT_EQ(m.ints[1], 50) << "the sample merchant's shop_buy_rate 0.5";
    EXPECT_EQ(m.ints[2], 7);
    EXPECT_EQ(m.strs, (std::vector<std::string>{"short_sword", "short_bow", "wood_arrow", "red_potion", "blue_potion",
                                                "leather_cap", "map-world_valdor"}));
    ASSERT_EQ(m.ints.size(), 3u + 3u * 7u);
    EXPECT_EQ((std::vector<int>(m.ints.begin() + 12, m.ints.begin() + 15)), (std::vector<int>{ITEM_POTION, 12, -1}))
        << "red potion: type, price, unlimited stock";
}

TEST_F(ShopServer, SellThenBuyAndRefusals) {
    open();
    barrier(me);
    const int gold0 = gold();
    ASSERT_EQ(count("red_potion"), 5);
    /* selling the stack of 5 red potions: 6 each at 50 % of 12 */
    size_t from = me.seen.size();
    send(me, MSG_SHOP_SELL, {merchant, me.bag().at("red_potion").first});
    const BotMsg sold = pump_for(me, MSG_SHOP_SELL_ACK, from);
    EXPECT_EQ(sold.ints, (std::vector<int>{1, 30}));
    ASSERT_FALSE(me.of(MSG_INVENTORY_SYNC, from).empty()) << "the bag comes before the verdict";
    EXPECT_EQ(count("red_potion"), 0);
    EXPECT_EQ(gold(), gold0 + 30);

    /* Shift+Buy: five red potions (good 3) for 5 x 12 */
    from = me.seen.size();
    send(me, MSG_SHOP_BUY, {merchant, 3, 5});
    const BotMsg bought = pump_for(me, MSG_SHOP_BUY_ACK, from);
    EXPECT_EQ(bought.ints, std::vector<int>{1});
    EXPECT_EQ(bought.strs, std::vector<std::string>{""});
    EXPECT_EQ(count("red_potion"), 5);
    EXPECT_EQ(gold(), gold0 + 30 - 60);

    /* ten more would cost 120: refused with its key, nothing changes */
    from = me.seen.size();
    send(me, MSG_SHOP_BUY, {merchant, 3, 10});
    const BotMsg poor = pump_for(me, MSG_SHOP_BUY_ACK, from);
    EXPECT_EQ(poor.ints, std::vector<int>{0});
    EXPECT_EQ(poor.strs, std::vector<std::string>{"server.shop.not_enough_gold"});
    EXPECT_TRUE(me.of(MSG_INVENTORY_SYNC, from).empty());

    /* each of these is refused and leaves the bag alone */
    nothing_changes(MSG_SHOP_BUY, {merchant, 32, 1});
    nothing_changes(MSG_SHOP_BUY, {merchant, -1, 1});
    nothing_changes(MSG_SHOP_BUY, {merchant, 2, 0});
    nothing_changes(MSG_SHOP_BUY, {merchant, 2, 100});
    nothing_changes(MSG_SHOP_BUY, {merchant, 0, 2}); /* a sword one at a time */
    nothing_changes(MSG_SHOP_BUY, {merchant + 1, 2, 1});
    nothing_changes(MSG_SHOP_SELL, {merchant, me.bag().at("gold").first}); /* money is not sold */
    nothing_changes(MSG_SHOP_SELL, {merchant, 99});
    send(me, MSG_SHOP_CLOSE);
    nothing_changes(MSG_SHOP_BUY, {merchant, 2, 1});
    EXPECT_EQ(count("red_potion"), 5);
    EXPECT_EQ(gold(), gold0 - 30);
}

/* A sale names how many of the slot go, at the unit price each; a count of
 * none, below one or above what the slot holds is refused with its key and
 * changes nothing; a request without a count sells what is left. */
TEST_F(ShopServer, ASaleTakesTheCountAskedFor) {
    open();
    barrier(me);
    const int gold0 = gold();
    ASSERT_EQ(count("red_potion"), 5);
    const int slot = me.bag().at("red_potion").first;
    const struct {
        const char *name;
        std::vector<int> ints;
        int ok, paid;
        std::string key;
        int left;
    } cases[] = {
        {"two of five", {merchant, slot, 2}, 1, 12, "", 3},
        {"none", {merchant, slot, 0}, 0, 0, "server.shop.bad_sell_quantity", 3},
        {"below one", {merchant, slot, -4}, 0, 0, "server.shop.bad_sell_quantity", 3},
        {"more than held", {merchant, slot, 4}, 0, 0, "server.shop.bad_sell_quantity", 3},
        {"one", {merchant, slot, 1}, 1, 6, "", 2},
        {"no count: the rest", {merchant, slot}, 1, 12, "", 0},
    };
    int paid = 0;
    for (const auto &c : cases) {
        const size_t from = me.seen.size();
        send(me, MSG_SHOP_SELL, c.ints);
        const BotMsg ack = pump_for(me, MSG_SHOP_SELL_ACK, from);
        ASSERT_GE(ack.ints.size(), 2u) << c.name;
        EXPECT_EQ(ack.ints[0], c.ok) << c.name;
        EXPECT_EQ(ack.ints[1], c.paid) << c.name;
        if (!c.ok) {
            EXPECT_EQ(ack.strs, std::vector<std::string>{c.key}) << c.name;
            EXPECT_TRUE(me.of(MSG_INVENTORY_SYNC, from).empty()) << c.name << ": nothing changes";
        }
        paid += c.paid;
        EXPECT_EQ(count("red_potion"), c.left) << c.name;
        EXPECT_EQ(gold(), gold0 + paid) << c.name;
    }
}

/* A garment its definition marks untradeable is no merchant's ware: the
 * sale is refused with its reason and the garment stays in the bag. */
TEST_F(ShopServer, AnUntradeableItemIsNotBought) {
    logout(me);
    edit_character(data_dir(), me.name, [](cJSON *ch) {
        cJSON *it = cJSON_CreateObject();
        cJSON_AddNumberToObject(it, "slot", 20 - 1);
        cJSON_AddNumberToObject(it, "type", ITEM_CLOTHES);
        cJSON_AddStringToObject(it, "id", "base-cloth");
        cJSON_AddNumberToObject(it, "count", 1);
        cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(ch, "items"), it);
    });
    relogin(me);
    ASSERT_EQ(count("base-cloth"), 1);
    open();
    barrier(me);
    const int gold0 = gold();
    const size_t from = me.seen.size();
    send(me, MSG_SHOP_SELL, {merchant, me.bag().at("base-cloth").first, 1});
    const BotMsg ack = pump_for(me, MSG_SHOP_SELL_ACK, from);
    EXPECT_EQ(ack.ints, (std::vector<int>{0, 0}));
    EXPECT_EQ(ack.strs, std::vector<std::string>{"server.shop.not_tradeable"});
    barrier(me);
    EXPECT_TRUE(me.of(MSG_INVENTORY_SYNC, from).empty()) << "nothing changes";
    EXPECT_EQ(count("base-cloth"), 1);
    EXPECT_EQ(gold(), gold0);
}

/* The valley's map is sold like any good; carrying it lets its owner read
 * the map's named places, which a player without it never receives. */
TEST_F(ShopServer, TheValleyMapBoughtBringsItsPlaces) {
    Player bystander;
    enter(bystander, "bystander");
    for (Player *p : {&me, &bystander}) {
        const std::vector<BotMsg> at_entry = p->of(MSG_LANDMARK_LIST);
        ASSERT_EQ(at_entry.size(), 1u) << p->name;
        EXPECT_EQ(at_entry[0].ints, std::vector<int>{0}) << p->name << ": no map, no places";
    }
    const BotMsg offer = open();
    ASSERT_EQ(offer.strs.size(), 7u);
    ASSERT_EQ(offer.strs[6], "map-world_valdor");
    EXPECT_EQ((std::vector<int>(offer.ints.begin() + 21, offer.ints.begin() + 24)), (std::vector<int>{ITEM_SCROLL, 10, -1}));
    const int gold0 = gold();
    const size_t from = me.seen.size(), seen_by_other = bystander.seen.size();
    send(me, MSG_SHOP_BUY, {merchant, 6, 1});
    EXPECT_EQ(pump_for(me, MSG_SHOP_BUY_ACK, from).ints, std::vector<int>{1});
    EXPECT_EQ(count("map-world_valdor"), 1);
    EXPECT_EQ(gold(), gold0 - 10);
    const BotMsg places = pump_for(me, MSG_LANDMARK_LIST, from);
    ASSERT_EQ(places.ints, std::vector<int>{3});
    ASSERT_EQ(places.strs.size(), 9u);
    std::vector<std::string> names;
    for (size_t i = 0; i < 3; i++) {
        names.push_back(places.strs[i * 3 + 1]);
        EXPECT_EQ(places.strs[i * 3 + 2], "world_valdor");
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Valdor Gate"), names.end());
    /* the places went to the buyer alone, and only once */
    barrier(me);
    barrier(bystander);
    EXPECT_EQ(me.of(MSG_LANDMARK_LIST, from).size(), 1u);
    EXPECT_TRUE(bystander.of(MSG_LANDMARK_LIST, seen_by_other).empty());
}

/* A character at the level cap with a piece in each of the last three
 * slots its bag allows is reborn at level 1, whose bag is far smaller: the
 * bag that follows the rebirth still reaches the last filled slot, and
 * every one of the three is sold, read and dropped; only then does the bag
 * shrink to what level 1 gives. */
TEST_F(ShopServer, EverySlotFilledBeforeARebirthIsStillSoldUsedAndDropped) {
    auto capacity = [&] { return me.of(MSG_INVENTORY_SYNC).back().ints.at(0); };
    logout(me);
    edit_character(data_dir(), me.name, [](cJSON *ch) { set_number(ch, "level", 100); });
    relogin(me);
    const int top = capacity() - 1;
    ASSERT_GT(top, 40) << "the bag at the level cap";
    logout(me);
    const struct {
        int slot, type;
        const char *id;
    } pieces[] = {{top, ITEM_CLOTHES, "leather_cap"}, {top - 1, ITEM_SCROLL, "scroll_of_strength"},
                  {top - 2, ITEM_WEAPON, "short_sword"}};
    edit_character(data_dir(), me.name, [&](cJSON *ch) {
        cJSON *items = cJSON_GetObjectItemCaseSensitive(ch, "items");
        for (const auto &p : pieces) {
            cJSON *it = cJSON_CreateObject();
            cJSON_AddNumberToObject(it, "slot", p.slot);
            cJSON_AddNumberToObject(it, "type", p.type);
            cJSON_AddStringToObject(it, "id", p.id);
            cJSON_AddNumberToObject(it, "count", 1);
            cJSON_AddItemToArray(items, it);
        }
    });
    relogin(me);
    ASSERT_EQ(capacity(), top + 1);

    size_t from = me.seen.size();
    send(me, MSG_REBIRTH_REQUEST);
    EXPECT_EQ(pump_for(me, MSG_REBIRTH_ACK, from).ints, (std::vector<int>{1, 1}));
    barrier(me);
    ASSERT_FALSE(me.of(MSG_INVENTORY_SYNC, from).empty()) << "a bag follows the rebirth";
    EXPECT_EQ(capacity(), top + 1) << "the bag still reaches its last filled slot";

    open();
    from = me.seen.size();
    send(me, MSG_SHOP_SELL, {merchant, top});
    EXPECT_EQ(pump_for(me, MSG_SHOP_SELL_ACK, from).ints.at(0), 1) << "the last slot sold";
    from = me.seen.size();
    send(me, MSG_USE_SCROLL, {top - 1});
    EXPECT_EQ(pump_for(me, MSG_USE_SCROLL_ACK, from).ints.at(0), 1) << "the slot before it read";
    from = me.seen.size();
    send(me, MSG_ITEM_DROP, {top - 2, 1});
    EXPECT_EQ(pump_for(me, MSG_ITEM_DROP_ACK, from).ints, (std::vector<int>{top - 2, 1})) << "and the one before dropped";
    barrier(me);
    EXPECT_EQ(capacity(), inventory_calc_capacity(1, stats_of(me).base.con)) << "emptied: the bag of level 1";
}

TEST(ShopPrice, UnitPriceRule) {
    const struct {
        ItemType type;
        const char *id;
        int rate;
        int want;
    } cases[] = {
        {ITEM_ARROW, "no_such_arrow", 30, 1},      /* 5 x 0.3 = 1.5 -> 1 */
        {ITEM_POTION, "no_such_potion", 30, 3},    /* 10 x 0.3 */
        {ITEM_WEAPON, "no_such_sword", 0, 1},      /* at least 1 */
        {ITEM_MONEY, "gold", 50, 1},               /* worth nothing, still at least 1 */
        {ITEM_POTION, "no_such_potion", -20, 1},   /* a negative rate counts as 0 */
        {ITEM_SCROLL, "no_such_scroll", 2000000000, 200000000}, /* 10 x the rate would wrap in 32 bits */
    };
    for (const auto &c : cases) EXPECT_EQ(shop_sell_unit_price(c.type, c.id, c.rate), c.want) << c.id << " " << c.rate;
}

TEST_F(LimitedShopServer, AGoodOfLimitedStockRunsOut) {
    BotMsg offer = open();
    ASSERT_EQ(offer.ints.size(), 3u + 3u * 7u);
    EXPECT_EQ(offer.ints[3 + 3 * 4 + 2], 2) << "the blue potion's stock as sent";
    size_t from = me.seen.size();
    send(me, MSG_SHOP_BUY, {merchant, 4, 3});
    EXPECT_EQ(pump_for(me, MSG_SHOP_BUY_ACK, from).strs, std::vector<std::string>{"server.shop.out_of_stock"});
    from = me.seen.size();
    send(me, MSG_SHOP_BUY, {merchant, 4, 2});
    EXPECT_EQ(pump_for(me, MSG_SHOP_BUY_ACK, from).ints, std::vector<int>{1});
    EXPECT_EQ(count("blue_potion"), 2);
    from = me.seen.size();
    send(me, MSG_SHOP_BUY, {merchant, 4, 1});
    EXPECT_EQ(pump_for(me, MSG_SHOP_BUY_ACK, from).strs, std::vector<std::string>{"server.shop.out_of_stock"});
    offer = open();
    EXPECT_EQ(offer.ints[3 + 3 * 4 + 2], 0) << "the next offer tells what is left";
}

} // namespace
