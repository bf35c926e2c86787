/* Inventory slots: stacking, capacity, counting and money. Counts are ints
 * from the server and from players' requests, so sums are taken in 64 bits
 * and a count below 1 is refused: it would drive a stack negative or grow
 * it on removal. */
#include "inventory.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Works on a fixed array of slots in which ITEM_NONE, value 0, marks an empty one, so zeroing a
// slot is all it takes to empty it. New stacks open only within the capacity, while merging,
// counting, finding and removing scan the whole array, so items past a lowered capacity stay
// reachable. Removal by id counts what is held before it takes anything, so a refused request
// changes nothing. Money runs through the same add, count and take steps under its fixed id.
void inventory_init(Inventory *inv) {
    if (!inv) return;
    memset(inv, 0, sizeof(*inv));
    inv->capacity = INVENTORY_CAPACITY_MIN;
}

int inventory_calc_capacity(int level, int con) {
    const int64_t lv = level < 1 ? 1 : level;
    // The 64-bit sum keeps a huge level or con from overflowing before the cap applies. Level 10
    // with con 15 gives 60 / 10 + 30 = 36; level 1 with con 10 gives 0 + 20 = 20.
    const int64_t cap = lv * 6 / 10 + (con <= 10 ? 20 : 2 * static_cast<int64_t>(con));
    return cap > INVENTORY_CAPACITY_MAX ? INVENTORY_CAPACITY_MAX : static_cast<int>(cap);
}

void inventory_set_capacity(Inventory *inv, int capacity) {
    if (!inv) return;
    if (capacity < INVENTORY_CAPACITY_MIN) capacity = INVENTORY_CAPACITY_MIN;
    if (capacity > INVENTORY_CAPACITY_MAX) capacity = INVENTORY_CAPACITY_MAX;
    inv->capacity = capacity;
}

/* Merge limit of a stackable type; 0 for types that never stack. */
static int stack_limit(ItemType type) {
    switch (type) {
    case ITEM_POTION:
    case ITEM_SCROLL:
    case ITEM_ARROW: return INVENTORY_STACK_LIMIT;
    case ITEM_MONEY: return INVENTORY_MONEY_STACK_LIMIT;
    default: return 0;
    }
}

static int is_empty(const InvSlot *s) { return s->type == ITEM_NONE; }

static int same_id(const InvSlot *s, const char *item_id) {
    return strncmp(s->item_id, item_id, sizeof(s->item_id)) == 0;
}

static void empty_slot(InvSlot *s) { memset(s, 0, sizeof(*s)); }

int inventory_add_item(Inventory *inv, ItemType type, const char *item_id, int count) {
    if (!inv || !item_id || type == ITEM_NONE || count < 1) return -1;
    char id[sizeof(inv->slots[0].item_id)];
    // The id is cut to the field's size before any comparison, so an overlong id still matches the
    // stack stored under its cut form.
    snprintf(id, sizeof(id), "%s", item_id);

    const int limit = stack_limit(type);
    if (limit > 0) {
        for (int i = 0; i < INVENTORY_SLOTS; i++) {
            InvSlot *s = &inv->slots[i];
            if (s->type != type || !same_id(s, id) || s->stack_count >= limit) continue;
            // The sum is widened because count can be near INT_MAX and would overflow an int.
            if (static_cast<int64_t>(s->stack_count) + count <= limit) {
                s->stack_count += count;
                return i;
            }
            /* top this stack up and put the rest in a new slot */
            count -= limit - s->stack_count;
            // Adding 10 potions to a stack of 95 leaves count at 6 and this stack at 99. Only one
            // stack is topped up: after the break the 6 go to a new slot even if another stack has
            // room.
            s->stack_count = limit;
            break;
        }
    }

    // A capacity outside the array's range, such as the 0 of a merely zeroed record, opens all
    // slots and keeps the loop inside the array.
    const int capacity = (inv->capacity < 1 || inv->capacity > INVENTORY_SLOTS) ? INVENTORY_SLOTS : inv->capacity;
    for (int i = 0; i < capacity; i++) {
        InvSlot *s = &inv->slots[i];
        if (!is_empty(s)) continue;
        /* a new slot takes the whole rest: the limit governs merging only */
        s->type = type;
        memcpy(s->item_id, id, sizeof(s->item_id));
        s->stack_count = count;
        return i;
    }
    return -1;
}

int inventory_remove_item(Inventory *inv, int slot_index, int count) {
    if (!inv || slot_index < 0 || slot_index >= INVENTORY_SLOTS || count < 1) return 0;
    InvSlot *s = &inv->slots[slot_index];
    if (is_empty(s)) return 0;
    // Asking for more than the stack holds still succeeds: 10 from a stack of 4 takes the 4 and
    // clears the slot. Clearing resets the type too, without which the slot would stay occupied
    // with nothing in it.
    if (count < s->stack_count)
        s->stack_count -= count;
    else
        empty_slot(s);
    return 1;
}

int inventory_find_item(const Inventory *inv, const char *item_id) {
    if (!inv || !item_id) return -1;
    for (int i = 0; i < INVENTORY_SLOTS; i++)
        if (!is_empty(&inv->slots[i]) && same_id(&inv->slots[i], item_id)) return i;
    return -1;
}

InvSlot *inventory_get_slot(Inventory *inv, int index) {
    return (inv && index >= 0 && index < INVENTORY_SLOTS) ? &inv->slots[index] : nullptr;
}

int inventory_count_item(const Inventory *inv, const char *item_id) {
    if (!inv || !item_id) return 0;
    // A new slot takes any int count, so several large stacks can sum past INT_MAX; 100 of them
    // still fit in 64 bits.
    int64_t sum = 0;
    for (int i = 0; i < INVENTORY_SLOTS; i++)
        if (!is_empty(&inv->slots[i]) && same_id(&inv->slots[i], item_id)) sum += inv->slots[i].stack_count;
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

/* Takes up to count from the slots that match, in index order. */
static void take_from_slots(Inventory *inv, const char *item_id, int money_only, int count) {
    for (int i = 0; i < INVENTORY_SLOTS && count > 0; i++) {
        InvSlot *s = &inv->slots[i];
        if (is_empty(s) || !same_id(s, item_id)) continue;
        if (money_only && s->type != ITEM_MONEY) continue;
        // Taking 120 from stacks of 99 and 50 empties the first, leaves count at 21 and the second
        // at 29. A stack equal to count falls through and is emptied, so no slot is left with a
        // count of 0.
        if (count < s->stack_count) {
            s->stack_count -= count;
            return;
        }
        count -= s->stack_count;
        empty_slot(s);
    }
}

int inventory_remove_item_id(Inventory *inv, const char *item_id, int count) {
    // take_from_slots does not report a shortfall, so the total is checked first.
    if (!inv || !item_id || count < 1 || inventory_count_item(inv, item_id) < count) return 0;
    take_from_slots(inv, item_id, 0, count);
    return 1;
}

int inventory_add_money(Inventory *inv, int amount) {
    if (amount <= 0) return -1;
    return inventory_add_item(inv, ITEM_MONEY, INVENTORY_MONEY_ID, amount);
}

int inventory_remove_money(Inventory *inv, int amount) {
    if (!inv || amount < 1 || inventory_get_money(inv) < amount) return 0;
    take_from_slots(inv, INVENTORY_MONEY_ID, 1, amount);
    return 1;
}

int inventory_get_money(const Inventory *inv) { return inventory_count_item(inv, INVENTORY_MONEY_ID); }

// Both tables are indexed by ItemType value and must keep the enum's order. Entry 0 is null
// because "none" has no key, so item_type_from_string starts at 1 and strcmp never gets that null.
static const char *const g_item_keys[] = {nullptr, "weapon", "clothes", "potion", "scroll", "money", "arrow"};
static const char *const g_item_names[] = {"None", "Weapon", "Clothes", "Potion", "Scroll", "Money", "Arrow"};
#define ITEM_TYPE_COUNT 7

const char *item_type_name(ItemType type) {
    const int t = static_cast<int>(type);
    return (t >= 0 && t < ITEM_TYPE_COUNT) ? g_item_names[t] : "Unknown";
}

ItemType item_type_from_string(const char *s) {
    if (!s) return ITEM_NONE;
    for (int t = 1; t < ITEM_TYPE_COUNT; t++)
        if (strcmp(s, g_item_keys[t]) == 0) return static_cast<ItemType>(t);
    return ITEM_NONE;
}
