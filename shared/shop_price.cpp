/* The merchant's buying price of one item, and whether it may change hands,
 * shared by the shop window and the stand-in's sell and trade answers. */
#include "shop_price.h"

#include "arrow_def.h"
#include "clothes_def.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "weapon_def.h"

namespace {

/* What the item's definition says of its price and trading; found false
 * for an item without one (or of a kind without definitions). */
struct ItemTerms {
    bool found = false;
    int base_price = 0;
    int tradeable = 1;
    int droppable = 1;
};

template <typename Def> ItemTerms terms_of(const Def *d) {
    ItemTerms t;
    if (!d) return t;
    t.found = true;
    t.base_price = d->base_price;
    t.tradeable = d->tradeable;
    t.droppable = d->droppable;
    return t;
}

ItemTerms terms(ItemType type, const char *item_id) {
    switch (type) {
    case ITEM_WEAPON: return terms_of(weapon_def_get(item_id));
    case ITEM_CLOTHES: return terms_of(clothes_def_get(item_id));
    case ITEM_POTION: return terms_of(potion_def_get(item_id));
    case ITEM_SCROLL: return terms_of(scroll_def_get(item_id));
    case ITEM_ARROW: return terms_of(arrow_def_get(item_id));
    default: return ItemTerms{};
    }
}

} // namespace

int shop_base_price(ItemType type, const char *item_id) {
    const ItemTerms t = terms(type, item_id);
    if (t.found) return t.base_price > 0 ? t.base_price : 0;
    switch (type) {
    case ITEM_WEAPON:
    case ITEM_CLOTHES:
    case ITEM_POTION:
    case ITEM_SCROLL: return SHOP_DEFAULT_PRICE;
    case ITEM_ARROW: return SHOP_DEFAULT_ARROW_PRICE;
    default: return 0;
    }
}

int shop_sell_unit_price(ItemType type, const char *item_id, int rate_pct) {
    /* 64 bits: a large base price times the rate must not wrap */
    const long long p = (long long)shop_base_price(type, item_id) * (rate_pct > 0 ? rate_pct : 0) / 100;
    if (p < 1) return 1;
    return p > 2147483647LL ? 2147483647 : (int)p;
}

int item_tradeable(ItemType type, const char *item_id) { return terms(type, item_id).tradeable != 0; }

int item_droppable(ItemType type, const char *item_id) { return terms(type, item_id).droppable != 0; }
