/* The shop windows in the in-world loop: the chest loot pop-up, the
 * merchant's shop, the spell and skill trainers' shops and crafting
 * (their messages are rows of app/world_windows.cpp). Their part of the
 * window chain (after the GUI
 * and the chat: chest loot, the shop, the spell shop, the skill shop;
 * before the inventory), of each pass (the bag's gold and the player's
 * level to the trainers and crafting, crafting with the connection, the
 * shops' requests), of the keys (the crafting toggle; Escape closes
 * crafting through world/window_input.h), and of resizing and the exit. Main thread only. */
#ifndef VASKORO_CLIENT_WORLD_SHOP_WINDOWS_H
#define VASKORO_CLIENT_WORLD_SHOP_WINDOWS_H

#include <allegro5/allegro.h>

#include "input/shortcuts.h"
#include "inventory.h"
#include "ui/chest_loot_ui.h"
#include "ui/crafting_ui.h"
#include "ui/shop_ui.h"
#include "ui/trainer_shop_ui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

/* The records (owned by the loop); any may be NULL. bag is the inventory
 * window's (read only). */
typedef struct ShopWindows {
    ChestLootUI *chest;
    ShopUI *shop;
    SpellShopUI *spell_shop;
    SkillShopUI *skill_shop;
    CraftingUI *crafting;
    const Inventory *bag;
} ShopWindows;

/* The window chain's turn, after the chat and before the inventory: 1 when
 * one of the windows consumed the event. */
int shop_windows_take_event(ShopWindows *sw, const ALLEGRO_EVENT *ev);

/* Each pass that no window took: the player's level to crafting, crafting's
 * own step (its craft request needs server), the shop's requests (with a
 * server only). */
void shop_windows_pass(ShopWindows *sw, NETWORK *server, const ALLEGRO_EVENT *ev);

/* A key-down among the world's keys: the crafting shortcut toggles it.
 * 1 when used. */
int shop_windows_key(ShopWindows *sw, const ShortcutManager *shortcuts, const ALLEGRO_EVENT *ev);

/* Every logic tick with the local player at (px, py): an open shop or
 * trainer's window whose NPC is past the dealing reach (the stand-in's,
 * shop_reach.h), or no longer in view at all, is closed (the close is sent
 * at the next pass) and the player told why, once. A window already
 * closing is left alone. The chest loot pop-up of a chest whose place is
 * known closes, silently, past the same reach from that chest's tile.
 * Cannot fail; NULL does nothing. */
void shop_windows_keep_in_reach(ShopWindows *sw, float px, float py);

/* 1 while a shop window holds the keyboard (the shop or chest loot shown). */
int shop_windows_active(const ShopWindows *sw);

void shop_windows_resize(ShopWindows *sw, int w, int h);
void shop_windows_destroy(ShopWindows *sw);

#endif
