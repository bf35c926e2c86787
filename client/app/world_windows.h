/* The table the server message dispatch hands window messages through (it
 * cannot call the windows itself): a row per message type a window shows,
 * with the window, whether the dispatch reads its own part first, and the
 * handler. A new window adds its rows in world_windows.cpp. Main thread
 * only. */
#ifndef VASKORO_CLIENT_APP_WORLD_WINDOWS_H
#define VASKORO_CLIENT_APP_WORLD_WINDOWS_H

#include "net/server_dispatch.h"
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
    int told_level;          /* the local player's level last reported; 0 before the first of a world entry */
} WorldWindows;

/* The table's rows (*count of them); static, never NULL. */
const DispatchWindowRow *world_windows_table(int *count);

/* One message (positioned after its type) to the window its row names, as
 * the dispatch hands it: ud is a WorldWindows. 1 when a window took it; 0
 * for a type with no row, or when the window's record (or its group) is
 * not built. */
int world_windows_route(int type, NETW_MSG *msg, void *ud);

/* Installs the table over windows (which must outlive it) into the
 * dispatch, and the notices' echo over their status lines and chat
 * (ui/combat_hud_ui.h); NULL removes both. */
void world_windows_install(WorldWindows *windows);

#endif
