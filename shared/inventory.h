/* A character's possessions: 100 slots with stacking rules and a usable
 * capacity that grows with level and constitution; gold is an ordinary stack
 * of the item id "gold". The server keeps the authoritative copy; the
 * client's windows keep mirrors built with the same operations. Plain value
 * records, fixed arrays, no allocation. */
#ifndef VASKORO_SHARED_INVENTORY_H
#define VASKORO_SHARED_INVENTORY_H

#define INVENTORY_SLOTS 100
#define INVENTORY_CAPACITY_MIN 20
#define INVENTORY_CAPACITY_MAX 100
#define INVENTORY_STACK_LIMIT 99         /* potions, scrolls, arrows when merging */
#define INVENTORY_MONEY_STACK_LIMIT 999999 /* gold when merging */
#define INVENTORY_MONEY_ID "gold"

typedef enum ItemType {
    ITEM_NONE = 0, /* empty slot */
    ITEM_WEAPON = 1,
    ITEM_CLOTHES = 2,
    ITEM_POTION = 3,
    ITEM_SCROLL = 4,
    ITEM_MONEY = 5,
    ITEM_ARROW = 6
} ItemType;

/* Empty when type is ITEM_NONE; emptying zeroes all three fields. */
typedef struct InvSlot {
    ItemType type;
    char item_id[64]; /* at most 63 characters */
    int stack_count;
} InvSlot;

typedef struct Inventory {
    InvSlot slots[INVENTORY_SLOTS];
    int capacity; /* 20..100: only the first capacity slots receive new items; all are searched */
} Inventory;

/* All slots empty, capacity 20. */
void inventory_init(Inventory *inv);
/* max(1, level) x 6 / 10 + (20 when con <= 10, else 2 x con), at most 100. */
int inventory_calc_capacity(int level, int con);
/* Sets the capacity clamped to 20..100. */
void inventory_set_capacity(Inventory *inv, int capacity);
/* Adds count items: stackable types first top up the first stack of the same
 * type and id that has room, the rest (or a non-stackable item) goes whole
 * into the first empty slot within capacity. Returns the last slot index
 * touched, or -1 (NULL inventory or id, ITEM_NONE, count < 1, no empty slot
 * for what is left). Items merged before a failure stay merged: a caller
 * that needs all or nothing works on a copy. */
int inventory_add_item(Inventory *inv, ItemType type, const char *item_id, int count);
/* Takes count from slot slot_index, emptying it when count reaches the stack.
 * 1 done; 0 for an index outside 0..99, an empty slot or a count < 1. */
int inventory_remove_item(Inventory *inv, int slot_index, int count);
/* Index of the first non-empty slot with that id (any type), else -1. */
int inventory_find_item(const Inventory *inv, const char *item_id);
/* The slot at index, or NULL outside 0..99. */
InvSlot *inventory_get_slot(Inventory *inv, int index);
/* Sum of the stacks with that id (any type), at most INT_MAX. */
int inventory_count_item(const Inventory *inv, const char *item_id);
/* Takes count of that id from the matching slots in index order. 1 done; 0
 * and no change when count < 1 or fewer are held. */
int inventory_remove_item_id(Inventory *inv, const char *item_id, int count);
/* inventory_add_item of amount gold; -1 for an amount <= 0. */
int inventory_add_money(Inventory *inv, int amount);
/* Takes amount gold from the money slots in index order. 1 done; 0 and no
 * change when amount < 1 or less gold is held. */
int inventory_remove_money(Inventory *inv, int amount);
/* Gold held. */
int inventory_get_money(const Inventory *inv);
/* "None", "Weapon", "Clothes", "Potion", "Scroll", "Money", "Arrow";
 * "Unknown" for other values. */
const char *item_type_name(ItemType type);
/* "weapon" .. "arrow" (exact, case-sensitive) to their type; ITEM_NONE for
 * NULL or any other text. */
ItemType item_type_from_string(const char *s);

#endif
