/* Inventory slots and money: capacity, stacking, removal, refusals. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "inventory.h"

namespace {

// The tests run an inventory through adding, finding, counting and removing items and money, with
// edge values at each step. Each test begins with a freshly initialised inventory holding 20
// usable slots. Adds return the index of the last slot they filled or -1, removals return 1 or 0,
// and the checks follow those results into the slots. The inventory is a plain value, so a test
// can copy it and compare bytes to prove that a refused call changed nothing.
class InventoryTest : public ::testing::Test {
  protected:
    void SetUp() override { inventory_init(&inv); }
    // Only for indices 0 to 99; beyond them inventory_get_slot returns NULL, which is dereferenced
    // here.
    int stack(int i) { return inventory_get_slot(&inv, i)->stack_count; }
    Inventory inv;
};

TEST_F(InventoryTest, Capacity) {
    // The result stays within 20 to 100. Levels of 0 and below give the same as level 1, and the
    // INT_MAX pair must reach the upper limit without overflowing on the way.
    struct Case {
        int level, con, want;
    } cases[] = {{1, 10, 20}, {10, 10, 26}, {50, 15, 60}, {100, 50, 100}, {0, 10, 20}, {-5, 10, 20},
                 {INT_MAX, INT_MAX, 100}};
    for (const Case &c : cases) EXPECT_EQ(inventory_calc_capacity(c.level, c.con), c.want) << c.level << "," << c.con;
    EXPECT_EQ(inv.capacity, 20);
    inventory_set_capacity(&inv, 5);
    EXPECT_EQ(inv.capacity, 20);
    inventory_set_capacity(&inv, 500);
    EXPECT_EQ(inv.capacity, 100);
}

TEST_F(InventoryTest, StackingRules) {
    ASSERT_EQ(inventory_add_item(&inv, ITEM_WEAPON, "sword", 1), 0);
    ASSERT_EQ(inventory_add_item(&inv, ITEM_POTION, "heal", 50), 1);
    // 49 of the 60 fill slot 1 up to 99 and the other 11 open slot 2, whose index is returned.
    EXPECT_EQ(inventory_add_item(&inv, ITEM_POTION, "heal", 60), 2) << "the first empty slot takes the rest";
    EXPECT_EQ(stack(1), 99);
    EXPECT_EQ(stack(2), 11);
    EXPECT_EQ(inventory_add_item(&inv, ITEM_POTION, "heal", 5), 2) << "the full stack is passed over";
    EXPECT_EQ(stack(2), 16);
    EXPECT_EQ(inventory_add_item(&inv, ITEM_SCROLL, "heal", 1), 3) << "same id, other type: its own slot";
    EXPECT_EQ(inventory_add_item(&inv, ITEM_ARROW, "arrow", 150), 4) << "a new slot takes more than the limit";
    EXPECT_EQ(stack(4), 150);
    EXPECT_EQ(inventory_add_item(&inv, ITEM_WEAPON, "sword", 1), 5) << "weapons never stack";
    // The count goes by id alone: 99 + 16 potions and the one scroll also called "heal".
    EXPECT_EQ(inventory_count_item(&inv, "heal"), 116);
    EXPECT_EQ(inventory_find_item(&inv, "arrow"), 4);
    EXPECT_EQ(inventory_find_item(&inv, "bow"), -1);
}

TEST_F(InventoryTest, CapacityLimitsNewSlotsOnly) {
    for (int i = 0; i < 20; i++) ASSERT_EQ(inventory_add_item(&inv, ITEM_WEAPON, "sword", 1), i);
    EXPECT_EQ(inventory_add_item(&inv, ITEM_WEAPON, "axe", 1), -1) << "slots 20..99 are empty but out of reach";
    EXPECT_EQ(inventory_get_slot(&inv, 20)->type, ITEM_NONE);

    inventory_init(&inv);
    inventory_set_capacity(&inv, 20);
    // Nineteen swords leave slot 19 as the only free one, and the money then fills it to its stack
    // limit of 999999.
    for (int i = 0; i < 19; i++) inventory_add_item(&inv, ITEM_WEAPON, "sword", 1);
    ASSERT_EQ(inventory_add_money(&inv, 999999), 19);
    const Inventory before = inv;
    EXPECT_EQ(inventory_add_money(&inv, 5), -1);
    EXPECT_EQ(memcmp(&inv, &before, sizeof(inv)), 0) << "nothing changed";

    /* a partly merged add keeps what it merged */
    inventory_remove_item(&inv, 19, 999999);
    inventory_add_item(&inv, ITEM_POTION, "heal", 90);
    // 9 of the 20 top the stack up to 99 and the other 11 find no slot. A result of -1 therefore
    // does not mean that nothing was added.
    EXPECT_EQ(inventory_add_item(&inv, ITEM_POTION, "heal", 20), -1);
    EXPECT_EQ(stack(19), 99);
}

TEST_F(InventoryTest, Refusals) {
    const Inventory empty = inv;
    struct Case {
        const char *name;
        // The calls run while the table is being built, so the byte comparison after the loop
        // covers all of them at once.
        int got;
    } cases[] = {
        {"count 0", inventory_add_item(&inv, ITEM_POTION, "heal", 0)},
        {"negative count", inventory_add_item(&inv, ITEM_POTION, "heal", -5)},
        {"ITEM_NONE", inventory_add_item(&inv, ITEM_NONE, "heal", 1)},
        {"NULL id", inventory_add_item(&inv, ITEM_POTION, nullptr, 1)},
        {"NULL inventory", inventory_add_item(nullptr, ITEM_POTION, "heal", 1)},
        {"money 0", inventory_add_money(&inv, 0)},
        {"money -1", inventory_add_money(&inv, -1)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, -1) << c.name;
    EXPECT_EQ(memcmp(&inv, &empty, sizeof(inv)), 0);

    ASSERT_EQ(inventory_add_item(&inv, ITEM_POTION, "heal", 5), 0);
    EXPECT_EQ(inventory_remove_item(&inv, 0, -3), 0) << "a negative count would grow the stack";
    EXPECT_EQ(inventory_remove_item(&inv, 0, 0), 0);
    EXPECT_EQ(inventory_remove_item(&inv, 1, 1), 0) << "empty slot";
    EXPECT_EQ(inventory_remove_item(&inv, 100, 1), 0);
    EXPECT_EQ(inventory_remove_item(&inv, -1, 1), 0);
    EXPECT_EQ(stack(0), 5);
    // 5 + INT_MAX would overflow, so the room left in the stack has to be worked out first: 94 go
    // to slot 0 and INT_MAX - 94 to slot 1.
    EXPECT_EQ(inventory_add_item(&inv, ITEM_POTION, "heal", INT_MAX), 1) << "no overflow of stack + count";
    EXPECT_EQ(stack(0), 99);
    EXPECT_EQ(stack(1), INT_MAX - 94);
    EXPECT_EQ(inventory_get_slot(&inv, 100), nullptr);
}

TEST_F(InventoryTest, RemovingItemsAndMoney) {
    inventory_add_item(&inv, ITEM_ARROW, "arrow", 5);
    inventory_add_item(&inv, ITEM_WEAPON, "sword", 1);
    inventory_add_item(&inv, ITEM_ARROW, "arrow", 150); /* 94 onto the first, a new slot of 56 */
    // Smaller stacks set by hand give 9 arrows in two slots.
    inv.slots[0].stack_count = 5;
    inv.slots[2].stack_count = 4;
    EXPECT_EQ(inventory_remove_item_id(&inv, "arrow", 10), 0) << "only 9 held";
    EXPECT_EQ(inventory_remove_item_id(&inv, "arrow", 0), 0);
    // The refused call for 10 took nothing, so all 9 are still there: slot 0 gives its 5 and slot
    // 2 gives 2 of its 4.
    EXPECT_EQ(inventory_remove_item_id(&inv, "arrow", 7), 1);
    EXPECT_EQ(inventory_get_slot(&inv, 0)->type, ITEM_NONE);
    EXPECT_EQ(inventory_get_slot(&inv, 0)->item_id[0], '\0');
    EXPECT_EQ(stack(2), 2);

    inventory_add_money(&inv, 30);
    inventory_add_money(&inv, 999990); /* fills the first to 999999, 21 in a new slot */
    EXPECT_EQ(inventory_get_money(&inv), 1000020);
    EXPECT_EQ(inventory_remove_money(&inv, 1000021), 0);
    EXPECT_EQ(inventory_remove_money(&inv, -1), 0);
    // The amount is drawn from both money stacks, leaving 20 of 1000020.
    EXPECT_EQ(inventory_remove_money(&inv, 1000000), 1);
    EXPECT_EQ(inventory_get_money(&inv), 20);
    EXPECT_EQ(inventory_remove_money(&inv, 20), 1);
    // Money is held as an item with the id "gold", and its slot is freed when the last coin goes.
    EXPECT_EQ(inventory_find_item(&inv, "gold"), -1);
    EXPECT_EQ(inventory_remove_item(&inv, 1, 1), 1);
    EXPECT_EQ(inventory_get_slot(&inv, 1)->type, ITEM_NONE) << "a count of the whole stack empties the slot";
}

TEST_F(InventoryTest, TypeNames) {
    struct Case {
        ItemType type;
        const char *name, *key;
    } cases[] = {{ITEM_NONE, "None", nullptr},       {ITEM_WEAPON, "Weapon", "weapon"},
                 {ITEM_CLOTHES, "Clothes", "clothes"}, {ITEM_POTION, "Potion", "potion"},
                 {ITEM_SCROLL, "Scroll", "scroll"},    {ITEM_MONEY, "Money", "money"},
                 {ITEM_ARROW, "Arrow", "arrow"}};
    for (const Case &c : cases) {
        EXPECT_STREQ(item_type_name(c.type), c.name);
        // ITEM_NONE has no key of its own; it is what unknown, wrongly capitalised and NULL
        // strings turn into.
        if (c.key) {
            EXPECT_EQ(item_type_from_string(c.key), c.type);
        }
    }
    EXPECT_STREQ(item_type_name(static_cast<ItemType>(7)), "Unknown");
    EXPECT_EQ(item_type_from_string("Weapon"), ITEM_NONE);
    EXPECT_EQ(item_type_from_string(nullptr), ITEM_NONE);
}

} // namespace
