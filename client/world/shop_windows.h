/* The shop windows in the in-world loop: the merchant's shop and the
 * chest loot pop-up (later the trainers' shops and crafting). Their part of
 * the dispatch's window route, of the window chain (after the GUI and the
 * chat: chest loot, then the shop; before the inventory), of each pass's
 * requests, and of resizing and the exit. Main thread only. */
#ifndef VASKORO_CLIENT_WORLD_SHOP_WINDOWS_H
#define VASKORO_CLIENT_WORLD_SHOP_WINDOWS_H

#include <allegro5/allegro.h>

#include "inventory.h"
#include "ui/chest_loot_ui.h"
#include "ui/shop_ui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

/* The records (owned by the loop); any may be NULL. bag is the inventory
 * window's (read only). */
typedef struct ShopWindows {
    ChestLootUI *chest;
    ShopUI *shop;
    const Inventory *bag;
} ShopWindows;

/* The route's shop part: 1 when type is one of the shop windows' messages
 * (read by the window), else 0. NULL sw: 0. */
int shop_windows_route(ShopWindows *sw, int type, NETW_MSG *msg);

/* The window chain's turn, after the chat and before the inventory: 1 when
 * one of the windows consumed the event. */
int shop_windows_take_event(ShopWindows *sw, const ALLEGRO_EVENT *ev);

/* Each pass: what the windows asked for goes out (nothing without a
 * connection). */
void shop_windows_submit(ShopWindows *sw, NETWORK *server);

/* 1 while a shop window holds the keyboard (it is shown). */
int shop_windows_active(const ShopWindows *sw);

void shop_windows_resize(ShopWindows *sw, int w, int h);
void shop_windows_destroy(ShopWindows *sw);

#endif
