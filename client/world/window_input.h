/* The game windows' part of the in-world event handling: the inventory's
 * own input after the toolkit's, a click selecting a hotbar slot, the
 * window toggles and Escape's window step, each pass's hotbar sync and the
 * windows' requests, and the hotbar keys that use items and skills. Called
 * from the world input (world_input.cpp's routing, Escape in world_keys.cpp,
 * the hotbar keys in world_combat.cpp) at the places the loop's order gives
 * them. Main thread only. */
#ifndef VASKORO_CLIENT_WORLD_WINDOW_INPUT_H
#define VASKORO_CLIENT_WORLD_WINDOW_INPUT_H

#include <allegro5/allegro.h>

#include "world/world_input.h"

/* Right after the toolkit (which took the event when gui_took): a left
 * press on a hotbar slot, while connected and not under another window,
 * selects it or deselects it; then the inventory window sees the event.
 * 1 when either used it. */
int world_windows_take_event(WorldInput *wi, const ALLEGRO_EVENT *ev, int gui_took);

/* A pass whose event no window took: a marked hotbar is rebuilt; the last
 * changed hotbar slot is sent (only its mark is cleared while
 * disconnected); while connected the inventory and stat windows send what
 * their callbacks left pending, and the inventory follows the local
 * player's type. */
void world_windows_pass(WorldInput *wi);

/* Room kept between the trade window, the bag and the screen's edges. */
#define WORLD_TRADE_BESIDE_GAP 8

/* While a trade is open the bag shows beside it, alone, so that a click on
 * a stack is seen to land in the offer; when the trade ends or the bag is
 * hidden, the bag has its whole sheet again. Acts only on a change of the
 * two (each pass may call it); NULL for either does nothing. */
void world_windows_arrange_trade(InventoryUI *inv, struct TradeUI *trade);

/* A key-down that toggles the inventory, stat or hotbar window or the
 * debug overlay (its shortcut); 1 when one was toggled. */
int world_windows_toggle(WorldInput *wi, const ALLEGRO_EVENT *ev);

/* Escape's window step, before anything else it does: closes the one
 * window in front among the open inventory, stat, moderator (a tool or log
 * window before the panel), quest log, spell book, skill book, crafting, friends
 * and party windows, the last drawn of them; 1 when one closed. The target, the
 * spell being aimed and the exit confirmation wait for the next press. */
int world_windows_escape(WorldInput *wi);

/* Keys 1 to 9 on a slot holding arrows, a weapon, a potion, a scroll or a
 * skill, while logged in: equips the arrows or the weapon (or switches to
 * it), uses the potion or scroll from the bag, or uses the skill at the
 * target; a missing item shows its notice. */
void world_hotbar_use_item(WorldInput *wi, int slot);

#endif
