/* What the inventory window's build, input and request files share. Main
 * thread only. */
#ifndef VASKORO_CLIENT_UI_INVENTORY_WINDOW_INTERNAL_H
#define VASKORO_CLIENT_UI_INVENTORY_WINDOW_INTERNAL_H

#include "ui/inventory_ui.h"

/* The whole rebuild: the display list, the window at its kept or centred
 * place, the pop-up while it is shown; closed again while hidden. */
void inv_window_rebuild(InventoryUI *ui);
/* The item equipment row 0..9 holds: its id ("" when empty) and, through
 * *type, its item type. */
const char *inv_window_row_item(const InventoryUI *ui, int row, int *type);
/* Destroys the drop pop-up's window and forgets its widgets. */
void inv_window_close_drop_dialog(InventoryUI *ui);
/* A click on visible bag cell 0..24: offered to the click filter, else it
 * selects the item there or, when selected, clears the selection. Cells
 * past the items do nothing. */
void inv_window_click_cell(InventoryUI *ui, int cell);
/* Marks the unequip of equipment row `row` (-1: the selected row) when it
 * holds an item: a weapon, the quiver or a clothes slot. */
void inv_window_request_unequip(InventoryUI *ui, int row);
/* Where the bag panel begins in the window at layout scale s: beside the
 * character sheet, or at the left edge while the window shows the bag
 * alone (beside a trade). */
float inv_window_bag_x(const InventoryUI *ui, float s);

#endif
