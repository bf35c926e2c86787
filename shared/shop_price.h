/* What a merchant pays for one item from the player's bag, and whether an
 * item may change hands at all: the shop window shows it and the stand-in
 * decides with it, so both call this one rule. */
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

/* 1 when (type, item_id) may be traded or sold: its definition's
 * "tradeable" (a garment a character is given to wear may be bound to it);
 * 0 when the definition says no. Money and items without a definition may.
 * Cannot fail. */
int item_tradeable(ItemType type, const char *item_id);
/* 1 when (type, item_id) may be put down on the ground: its definition's
 * "droppable"; 0 when the definition says no. Money and items without a
 * definition may. Cannot fail. */
int item_droppable(ItemType type, const char *item_id);

#endif
