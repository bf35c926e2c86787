/* The inventory window's own input: the drop pop-up's Escape, the bag's
 * scrollbar and wheel, drag and drop between bag and equipment, right-click
 * use and unequip, and the drag label drawn over everything. The toolkit
 * takes every pointer event over a window, so the client hands this window
 * its events after the toolkit saw them; a point under another window is
 * not this window's. */
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client_ui_util.h"
#include "core/asset_resolve.h"
#include "game_window.h"
#include "ui/inventory_ui.h"
#include "inventory_window_internal.h"
#include "loc.h"
#include "render/world_buffer.h"

namespace {

// These are Allegro's mouse button numbers, which count from 1: left first, then right.
constexpr int kButtonLeft = 1, kButtonRight = 2;

// Layout scale taken from the current font size: size 14 gives (14 + 4) / 18 = 1.0, and size 23
// gives 1.5.
float scale(void) {
    const int fs = game_window_font_size();
    return (float)(fs + 4) / 18.0f;
}

// The right and bottom edges are excluded, so a point on the border shared by two adjoining cells
// hits only one of them.
bool in_rect(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// A negative id, or a widget for which the toolkit has no rectangle, counts as a miss, so callers
// can pass ids of widgets that were not built.
bool widget_hit(const InventoryUI *ui, int id, float px, float py) {
    float x, y, w, h;
    return id >= 0 && n_gui_widget_screen_rect(ui->gui, id, &x, &y, &w, &h) && in_rect(px, py, x, y, w, h);
}

/* The point is this window's: inside it and under no later window. */
bool ours(const InventoryUI *ui, float px, float py) {
    const N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->win_id);
    if (!w || !(w->state & N_GUI_WIN_OPEN) || !in_rect(px, py, w->x, w->y, w->w, w->h)) return false;
    return !client_gui_window_covered_at(ui->gui, ui->win_id, px, py);
}

/* The visible bag cell (0..24) under the point, or -1. */
int cell_at(const InventoryUI *ui, float px, float py) {
    for (int k = 0; k < INV_UI_VISIBLE_CELLS; k++)
        if (widget_hit(ui, ui->grid_btn[k], px, py)) return k;
    return -1;
}

/* The inventory slot of the bag cell under the point, or -1. */
int cell_slot_at(const InventoryUI *ui, float px, float py) {
    const int k = cell_at(ui, px, py);
    if (k < 0) return -1;
    // scroll_offset counts whole rows, not cells. With 5 columns, an offset of 2 and visible cell
    // 3, the display index is 2 * 5 + 3 = 13. An index past display_len is an empty cell and
    // yields -1.
    const int i = ui->scroll_offset * INV_UI_COLUMNS + k;
    return i < ui->display_len ? ui->row_to_slot[i] : -1;
}

/* The equipment row under the point (its whole width, icon included), or -1. */
int equip_row_at(const InventoryUI *ui, float px, float py) {
    for (int row = 0; row < INV_UI_EQUIP_ROWS; row++) {
        float x, y, bw, bh, ix, iy, iw, ih;
        if (!n_gui_widget_screen_rect(ui->gui, ui->btn_equip[row], &x, &y, &bw, &bh)) continue;
        /* the rows may stand in two columns: a row begins at its own icon */
        const float left = n_gui_widget_screen_rect(ui->gui, ui->img_equip[row], &ix, &iy, &iw, &ih) ? ix : x;
        // The hit width runs from the icon's left edge to the button's right edge. An icon at 10
        // and a button at 40 that is 100 wide give 40 + 100 - 10 = 130, covering 10 to 140.
        if (in_rect(px, py, left, y, x + bw - left, bh)) return row;
    }
    return -1;
}

// The drop area for unequipping is wider than the grid: everything from the bag's left edge to the
// window's right edge, over the window's full height, edges included.
bool over_bag(const InventoryUI *ui, float px, float py) {
    const N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->win_id);
    return w && px >= w->x + inv_window_bag_x(ui, scale()) && px <= w->x + w->w && py >= w->y && py <= w->y + w->h;
}

// Callers read the first character without a null check, so the result must be a string, with an
// empty one meaning nothing is equipped in that row.
const char *equip_row_id(const InventoryUI *ui, int row) {
    int type = 0;
    return inv_window_row_item(ui, row, &type);
}

/* A right-click on a bag item: select it and ask for what its type does. */
void use_slot(InventoryUI *ui, int slot) {
    ui->selected_slot = slot;
    ui->selected_equip = -1;
    switch (ui->inventory.slots[slot].type) {
    case ITEM_WEAPON: ui->pending_equip = 1; break;
    case ITEM_CLOTHES: ui->pending_equip_clothes = 1; break;
    case ITEM_POTION: ui->pending_use_potion = 1; break;
    case ITEM_SCROLL: ui->pending_use_scroll = 1; break;
    case ITEM_ARROW: ui->pending_equip_arrow = 1; break;
    default: break;
    }
    ui->needs_rebuild = 1;
}

// Clearing drag_active also stops inventory_ui_draw from painting the label.
void end_drag(InventoryUI *ui) {
    ui->drag_source = DRAG_NONE;
    ui->drag_active = 0;
    ui->drag_slot = -1;
}

// Ends every left-button drag, including one that never moved far enough to become active, which
// is simply forgotten. drag_slot is an inventory slot or an equipment row depending on
// drag_source, so the source must be tested before the number is used.
void release(InventoryUI *ui, float px, float py) {
    if (ui->drag_active && ui->drag_source == DRAG_FROM_INVENTORY && equip_row_at(ui, px, py) >= 0) {
        const int slot = ui->drag_slot;
        if (slot >= 0 && slot < INVENTORY_SLOTS) {
            // The type is read at the drop, not remembered from the press, so a slot whose
            // contents changed during the drag is treated by what it holds now. The row that was
            // hit does not matter here; the type alone picks the request.
            const ItemType t = ui->inventory.slots[slot].type;
            ui->selected_slot = slot;
            if (t == ITEM_WEAPON) ui->pending_equip = 1;
            else if (t == ITEM_CLOTHES) ui->pending_equip_clothes = 1;
        }
    } else if (ui->drag_active && ui->drag_source == DRAG_FROM_EQUIPMENT && over_bag(ui, px, py)) {
        inv_window_request_unequip(ui, ui->drag_slot);
    }
    if (ui->drag_active) ui->needs_rebuild = 1;
    end_drag(ui);
}

} // namespace

// Returns 1 for Escape on the drop pop-up, a wheel step handled here, and a right-click on an
// equipment row or a filled bag cell. Left presses, drags and releases do their work but still
// return 0.
int inventory_ui_process_event(InventoryUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ev || !ui->visible || !ui->gui || ui->win_id < 0) return 0;
    int consumed = 0;
    if (ui->drop_dialog_visible && ev->type == ALLEGRO_EVENT_KEY_DOWN && ev->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        ui->drop_dialog_visible = 0;
        ui->needs_rebuild = 1;
        consumed = 1;
    }
    /* icons asked for at the last build may have been fetched since */
    if (asset_resolve_generation() != ui->asset_generation) ui->needs_rebuild = 1;
    if (game_window_follow_scroll(ui->gui, ui->scrollbar_id, &ui->scroll_offset)) ui->needs_rebuild = 1;
    // The event is a union, so these values mean something only for mouse events; the branches
    // below check the type before using them.
    const float px = (float)ev->mouse.x, py = (float)ev->mouse.y;
    const bool pointer = ev->type == ALLEGRO_EVENT_MOUSE_AXES || ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
                         ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    if (pointer && ev->type == ALLEGRO_EVENT_MOUSE_AXES) {
        /* the wheel moves the bag's scrollbar through the toolkit; without
         * one the bag has no rows to scroll */
        const N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->win_id);
        if (ev->mouse.dz && ui->scrollbar_id < 0 && w && over_bag(ui, px, py) && py >= w->y + 28 &&
            py <= w->y + w->h - 116) {
            // Wheel up is a positive dz and lowers the offset: 3 with dz 1 becomes 2, while 1 with
            // dz 2 stops at 0.
            ui->scroll_offset = ui->scroll_offset - ev->mouse.dz > 0 ? ui->scroll_offset - ev->mouse.dz : 0;
            ui->needs_rebuild = 1;
            consumed = 1;
        }
        if (ui->drag_source != DRAG_NONE) {
            ui->drag_x = px;
            ui->drag_y = py;
            const float dx = px - ui->drag_start_x, dy = py - ui->drag_start_y;
            // Squared lengths are compared, which avoids a square root. Once set, drag_active
            // stays set even if the pointer returns to its start, so that gesture can no longer
            // end as a click.
            if (dx * dx + dy * dy > INV_UI_DRAG_DISTANCE * INV_UI_DRAG_DISTANCE) ui->drag_active = 1;
        }
    } else if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && !ui->drop_dialog_visible && ours(ui, px, py)) {
        // The bag is tried first; an equipment row is looked up only when no filled cell was hit.
        const int slot = cell_slot_at(ui, px, py), row = slot < 0 ? equip_row_at(ui, px, py) : -1;
        if (ev->mouse.button == kButtonLeft) {
            // Remembered for empty cells too, and -1 outside the grid; the release compares
            // against it to recognise a click.
            ui->press_cell = cell_at(ui, px, py);
            const ItemType t = slot >= 0 ? ui->inventory.slots[slot].type : ITEM_NONE;
            if (t == ITEM_WEAPON || t == ITEM_CLOTHES) {
                ui->drag_source = DRAG_FROM_INVENTORY;
                ui->drag_slot = slot;
            } else if (row >= 0 && equip_row_id(ui, row)[0]) {
                ui->drag_source = DRAG_FROM_EQUIPMENT;
                ui->drag_slot = row;
            }
            // A press only arms the drag. Until the pointer has moved past the drag distance, the
            // release still counts as a click.
            ui->drag_active = 0;
            ui->drag_start_x = ui->drag_x = px;
            ui->drag_start_y = ui->drag_y = py;
        } else if (ev->mouse.button == kButtonRight) {
            if (row >= 0) {
                ui->selected_equip = row;
                ui->selected_slot = -1;
                if (equip_row_id(ui, row)[0]) inv_window_request_unequip(ui, row);
                ui->needs_rebuild = 1;
                consumed = 1;
            } else if (slot >= 0) {
                use_slot(ui, slot);
                consumed = 1;
            }
        }
    } else if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev->mouse.button == kButtonLeft) {
        const int pressed = ui->press_cell;
        ui->press_cell = -1;
        // A click needs press and release on the same cell with no active drag. This test has to
        // come before release(), which resets drag_active.
        if (!ui->drag_active && pressed >= 0 && cell_at(ui, px, py) == pressed && ours(ui, px, py))
            inv_window_click_cell(ui, pressed);
        if (ui->drag_source != DRAG_NONE) release(ui, px, py);
    }
    // The rebuild waits until the event is fully handled, so several reasons to rebuild cost one
    // pass and no widget rectangle changes in the middle of a hit test.
    if (ui->needs_rebuild) inv_window_rebuild(ui);
    return consumed;
}

void inventory_ui_draw(InventoryUI *ui) {
    if (!ui || !ui->drag_active || !ui->font) return;
    char text[96] = "";
    if (ui->drag_source == DRAG_FROM_INVENTORY && ui->drag_slot >= 0 && ui->drag_slot < INVENTORY_SLOTS) {
        inventory_ui_item_name(&ui->inventory.slots[ui->drag_slot], text, sizeof(text));
    } else if (ui->drag_source == DRAG_FROM_EQUIPMENT && ui->drag_slot >= 0 && ui->drag_slot < INV_UI_EQUIP_ROWS) {
        const char *id = equip_row_id(ui, ui->drag_slot);
        // A drag starts only from a filled row, so an empty id means the item went away meanwhile.
        // The last row then shows no label, the others the empty-slot text.
        if (!id[0] && ui->drag_slot == INV_UI_EQUIP_ROWS - 1) return;
        if (!id[0]) {
            std::snprintf(text, sizeof(text), "%s", loc_str("ui.inventory_ui.empty_slot", "[empty]"));
        } else {
            // The name lookup takes an inventory slot, so a temporary one is filled from the row:
            // rows 0 and 1 are weapons, the last is arrows, those between are clothes.
            InvSlot probe{};
            probe.type = ui->drag_slot <= 1 ? ITEM_WEAPON : ui->drag_slot == INV_UI_EQUIP_ROWS - 1 ? ITEM_ARROW : ITEM_CLOTHES;
            std::snprintf(probe.item_id, sizeof(probe.item_id), "%s", id);
            inventory_ui_item_name(&probe, text, sizeof(text));
        }
    }
    if (!text[0]) return;
    const float x = ui->drag_x, y = ui->drag_y, tw = (float)al_get_text_width(ui->font, text),
                lh = (float)al_get_font_line_height(ui->font);
    // The box grows with the text. At x = 100 and a text width of 60 it spans 110 to 180, and the
    // text runs from 114 to 174.
    al_draw_filled_rounded_rectangle(x + 10, y - 10, x + 20 + tw, y - 4 + lh, 4, 4, al_map_rgba(30, 30, 30, 200));
    n_gui_draw_text(ui->font, al_map_rgb(255, 255, 200), x + 14, y - 8, 0, text);
    // Counts the box and the text as one draw call each.
    g_frame_draw_calls += 2;
}
