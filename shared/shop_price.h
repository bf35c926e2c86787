/* What a merchant pays for one item from the player's bag: the shop window
 * shows it and the stand-in pays it, so both call this one rule. */
#ifndef VASKORO_SHARED_SHOP_PRICE_H
#define VASKORO_SHARED_SHOP_PRICE_H

#include "inventory.h"

/* Base prices of items without a definition: weapons, clothes, potions and
 * scrolls, and arrows; other kinds are worth nothing. */
#define SHOP_DEFAULT_PRICE 10
#define SHOP_DEFAULT_ARROW_PRICE 5

/* The definition's base price of (type, item_id), or the defaults above
 * when it has none (0 for money and unknown kinds). Never negative. */
int shop_base_price(ItemType type, const char *item_id);

/* The unit price a merchant buying at rate_pct percent pays: base price x
 * rate_pct / 100, truncated, and at least 1 (a negative rate counts as 0).
 * Cannot fail. */
int shop_sell_unit_price(ItemType type, const char *item_id, int rate_pct);

#endif
