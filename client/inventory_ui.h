/* The inventory and character window's record, as far as the rest of the
 * client reads it: what the player has equipped and carries. */
#ifndef VASKORO_CLIENT_INVENTORY_UI_H
#define VASKORO_CLIENT_INVENTORY_UI_H

#include "inventory.h"

typedef struct InventoryUI {
    int visible;
    int just_opened;          /* set when the window opens, cleared by the loop */
    char equipped_melee[64];  /* item id, empty = none */
    char equipped_ranged[64]; /* item id, empty = none */
    int active_weapon_ranged;
    Inventory inventory;      /* the window's copy of the server's inventory */
} InventoryUI;

#endif
