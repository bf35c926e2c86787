/* The route the server message dispatch hands window messages through (it
 * cannot call the windows itself): the inventory's replies, the local
 * player's equipment, experience, stat answers and syncs, and skill
 * cooldowns, each to the window records that show them; the social
 * windows' types through their own part of the route. Later windows add
 * their types here. Main thread only. */
#ifndef VASKORO_CLIENT_APP_WORLD_WINDOWS_H
#define VASKORO_CLIENT_APP_WORLD_WINDOWS_H

#include "ui/hotbar_ui.h"
#include "ui/inventory_ui.h"
#include "ui/mod_ui.h"
#include "ui/stat_ui.h"
#include "vaskoro/n_network_msg.h"
#include "world/journal_windows.h"
#include "world/shop_windows.h"
#include "world/social_windows.h"

/* The records the route feeds; any may be NULL (its messages are then
 * read and dropped). Owned by the caller. */
typedef struct WorldWindows {
    InventoryUI *inventory;
    StatUI *stat;
    HotbarUI *hotbar;
    SocialWindows *social; /* chat, trade, party, friends (world/social_windows.h) */
    ShopWindows *shops;    /* shop, chest loot, crafting (world/shop_windows.h) */
    JournalWindows *journal; /* quest log, spell and skill books (world/journal_windows.h) */
    ModUI *mod;              /* the moderator panel's replies */
} WorldWindows;

/* The route (DispatchWindowRoute): ud is a WorldWindows. 1 when a window
 * took the type, else 0. */
int world_windows_route(int type, NETW_MSG *msg, void *ud);

/* Installs the route over windows (which must outlive it) into the
 * dispatch; NULL removes it. */
void world_windows_install(WorldWindows *windows);

#endif
