/* The sample world's chest on the stand-in, with a bot beside it and the
 * rule book's draws at 0 (the least gold, the first loot entry, its least
 * quantity): opening puts the gold and the potion into the bag and answers
 * 101, 211 and then 208 to the map; a second use is refused with its key
 * and gives nothing; after its respawn time the chest closes again for the
 * map; with a full bag the loot falls beside the chest; a chest above the
 * player's level stays shut. */
#include "fight_fixture.h"
#include "inventory.h"

namespace {

const int kRespawn = 5;

class ChestServer : public FightTest {
  protected:
    void SetUp() override {
        start([this](const fs::path &root) {
            move_spawn(root, kChestX + 1, kChestY);
            /* a short respawn time keeps the test's ticks few */
            const fs::path chunk = root / "maps/world_valdor/1_1.json";
            cJSON *c = read_json(chunk);
            cJSON *o = nullptr;
            cJSON_ArrayForEach(o, cJSON_GetObjectItemCaseSensitive(c, "map_objects"))
                if (cJSON_GetObjectItemCaseSensitive(o, "type")->valueint == 4) {
                    set_number(o, "respawn_timer_sec", kRespawn);
                    if (required_level) set_number(o, "required_level", required_level);
                    if (rich) {
                        set_number(o, "gold_min", 0);
                        set_number(o, "gold_max", 2147483647);
                    }
                }
            write_json(chunk, c);
        });
        enter(me, "opener");
    }
    /* Index in me.seen of the first message of type at or after from, -1 for none. */
    long first(int type, size_t from) const {
        for (size_t i = from; i < me.seen.size(); i++)
            if (me.seen[i].type == type) return (long)i;
        return -1;
    }
    int held(const std::string &id) {
        const auto bag = me.bag();
        return bag.count(id) ? bag.at(id).second : 0;
    }
    void use() {
        send(me, MSG_INTERACT_OBJECT, kChestUse);
        tick();
        barrier(me);
    }
    Player me;
    int required_level = 0;
    bool rich = false;
};

/* A chest whose gold reaches INT_MAX, as its map file may say. */
class RichChestServer : public ChestServer {
  protected:
    void SetUp() override {
        rich = true;
        ChestServer::SetUp();
    }
};

class HighChestServer : public ChestServer {
  protected:
    void SetUp() override {
        required_level = 5;
        ChestServer::SetUp();
    }
};

TEST_F(ChestServer, OpensOnceGivesItsLootAndClosesAfterItsTime) {
    const int gold0 = held("gold"), potions0 = held("red_potion");
    size_t from = me.seen.size();
    use();
    const long inv = first(MSG_INVENTORY_SYNC, from), loot = first(MSG_CHEST_LOOT, from),
               state = first(MSG_IOBJ_STATE, from);
    ASSERT_GE(inv, 0);
    ASSERT_GT(loot, inv) << "the bag is current before the pop-up reads it";
    ASSERT_GT(state, loot);
    EXPECT_EQ(me.seen[(size_t)loot].ints, (std::vector<int>{5, 1, ITEM_POTION, 1}));
    EXPECT_EQ(me.seen[(size_t)loot].strs, std::vector<std::string>{"red_potion"});
    EXPECT_EQ(me.seen[(size_t)state].ints, (std::vector<int>{1, 1, kChestX % 32, kChestY % 32, 4, 1}));
    EXPECT_EQ(held("gold"), gold0 + 5);
    EXPECT_EQ(held("red_potion"), potions0 + 1);

    from = me.seen.size();
    use();
    EXPECT_EQ(first(MSG_CHEST_LOOT, from), -1);
    EXPECT_EQ(first(MSG_INVENTORY_SYNC, from), -1);
    const std::vector<BotMsg> refused = me.of(MSG_INTERACT_RESULT, from);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].ints, std::vector<int>{0});
    EXPECT_EQ(refused[0].strs, std::vector<std::string>{"server.object.chest_open"});

    /* its respawn time later it stands closed again, not before */
    from = me.seen.size();
    seconds(kRespawn - 1);
    barrier(me);
    EXPECT_TRUE(me.of(MSG_IOBJ_STATE, from).empty());
    seconds(1.5);
    barrier(me);
    const std::vector<BotMsg> closed = me.of(MSG_IOBJ_STATE, from);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].ints, (std::vector<int>{1, 1, kChestX % 32, kChestY % 32, 4, 0}));
}

TEST_F(ChestServer, WithAFullBagTheLootFallsBesideTheChest) {
    logout(me);
    edit_character(data_dir(), me.name, [](cJSON *ch) {
        const int cap = cJSON_GetObjectItemCaseSensitive(ch, "capacity")->valueint;
        cJSON *items = cJSON_CreateArray();
        for (int i = 0; i < cap; i++) {
            cJSON *it = cJSON_CreateObject();
            cJSON_AddNumberToObject(it, "slot", i);
            cJSON_AddNumberToObject(it, "type", i == 0 ? ITEM_MONEY : ITEM_WEAPON);
            cJSON_AddStringToObject(it, "id", i == 0 ? "gold" : "short_sword");
            cJSON_AddNumberToObject(it, "count", i == 0 ? 50 : 1);
            cJSON_AddItemToArray(items, it);
        }
        cJSON_ReplaceItemInObject(ch, "items", items);
    });
    relogin(me);
    const size_t from = me.seen.size();
    use();
    ASSERT_GE(first(MSG_CHEST_LOOT, from), 0);
    EXPECT_EQ(held("gold"), 55) << "gold joins the stack it has";
    EXPECT_EQ(held("red_potion"), 0);
    const std::vector<BotMsg> ground = me.of(MSG_GROUND_ITEMS, from);
    ASSERT_FALSE(ground.empty());
    const std::vector<std::string> &ids = ground.back().strs;
    EXPECT_NE(std::find(ids.begin(), ids.end(), "red_potion"), ids.end()) << "the potion lies beside the chest";
}

/* The span of gold_min 0 .. INT_MAX is one past the int range: drawn in 64
 * bits, the draw itself is the gold. */
TEST_F(RichChestServer, GoldUpToIntMaxIsDrawnOverTheWholeSpan) {
    draw = 12345;
    const int gold0 = held("gold");
    const size_t from = me.seen.size();
    use();
    const long loot = first(MSG_CHEST_LOOT, from);
    ASSERT_GE(loot, 0);
    EXPECT_EQ(me.seen[(size_t)loot].ints.at(0), 12345);
    EXPECT_EQ(held("gold"), gold0 + 12345);
}

TEST_F(HighChestServer, StaysShutBelowItsLevel) {
    const int gold0 = held("gold");
    const size_t from = me.seen.size();
    use();
    EXPECT_EQ(first(MSG_CHEST_LOOT, from), -1);
    EXPECT_EQ(first(MSG_IOBJ_STATE, from), -1);
    const std::vector<BotMsg> refused = me.of(MSG_INTERACT_RESULT, from);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].strs, std::vector<std::string>{"server.object.chest_level"});
    EXPECT_EQ(held("gold"), gold0);
}

} // namespace
