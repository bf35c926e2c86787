/* The merchant's buying price of one item, shared by the shop window and
 * the stand-in's sell answer. */
#include "shop_price.h"

#include "arrow_def.h"
#include "clothes_def.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "weapon_def.h"

namespace {

int or_default(int def_price, bool found, int dflt) {
    if (!found) return dflt;
    return def_price > 0 ? def_price : 0;
}

} // namespace

int shop_base_price(ItemType type, const char *item_id) {
    switch (type) {
    case ITEM_WEAPON: {
        const WeaponDef *d = weapon_def_get(item_id);
        return or_default(d ? d->base_price : 0, d != nullptr, SHOP_DEFAULT_PRICE);
    }
    case ITEM_CLOTHES: {
        const ClothesDef *d = clothes_def_get(item_id);
        return or_default(d ? d->base_price : 0, d != nullptr, SHOP_DEFAULT_PRICE);
    }
    case ITEM_POTION: {
        const PotionDef *d = potion_def_get(item_id);
        return or_default(d ? d->base_price : 0, d != nullptr, SHOP_DEFAULT_PRICE);
    }
    case ITEM_SCROLL: {
        const ScrollDef *d = scroll_def_get(item_id);
        return or_default(d ? d->base_price : 0, d != nullptr, SHOP_DEFAULT_PRICE);
    }
    case ITEM_ARROW: {
        const ArrowDef *d = arrow_def_get(item_id);
        return or_default(d ? d->base_price : 0, d != nullptr, SHOP_DEFAULT_ARROW_PRICE);
    }
    default: return 0;
    }
}

int shop_sell_unit_price(ItemType type, const char *item_id, int rate_pct) {
    /* 64 bits: a large base price times the rate must not wrap */
    const long long p = (long long)shop_base_price(type, item_id) * (rate_pct > 0 ? rate_pct : 0) / 100;
    if (p < 1) return 1;
    return p > 2147483647LL ? 2147483647 : (int)p;
}
