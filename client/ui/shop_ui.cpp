/* The NPC shop window: the offer and the bag as two lists, the Buy, Sell
 * and Close requests of each pass, and the server's answers to them. */
#include "shop_ui.h"

#include <cstdio>
#include <cstring>

#include "combat/combat_hud.h"
#include "ui/inventory_ui.h"
#include "loc.h"
#include "msg_types.h"
#include "shop_price.h"
#include "vaskoro/n_log.h"

namespace {

/* Layout (pixels within the window). */
constexpr float kColW = 310, kLeftX = 12, kRightX = 342, kLineH = 18;
// The rows stack without overlap: the lists end at 48 + 318 = 366, the status line runs from 370
// to 392, and the buttons start at 396.
constexpr float kListY = 48, kListH = 318, kButtonY = 396, kButtonH = 28;
/* the status line between the lists and the buttons */
constexpr float kStatusY = kListY + kListH + 4, kStatusW = 640, kStatusH = 22;
/* Buy and Sell quantities by modifier, when the Count field is empty. */
constexpr int kQtyShift = 5, kQtyCtrl = 10;
/* the Count field and its label between Buy and Close */
constexpr float kCountLabelX = 198, kCountLabelW = 54, kCountX = 256, kCountW = 40;

// Left and right keys count alike. Without an installed keyboard both results are 0, which
// chosen_qty turns into a quantity of 1.
void keyboard_modifiers(int *ctrl, int *shift) {
    *ctrl = *shift = 0;
    if (!al_is_keyboard_installed()) return;
    ALLEGRO_KEYBOARD_STATE ks;
    al_get_keyboard_state(&ks);
    *ctrl = al_key_down(&ks, ALLEGRO_KEY_LCTRL) || al_key_down(&ks, ALLEGRO_KEY_RCTRL);
    *shift = al_key_down(&ks, ALLEGRO_KEY_LSHIFT) || al_key_down(&ks, ALLEGRO_KEY_RSHIFT);
}

// Shared by all shop windows and called without a null test, which holds because the setter puts
// keyboard_modifiers back when given null.
ShopModifiersFn g_modifiers = keyboard_modifiers;

// Without a bag the gold is 0, so each item with a price above 0 gets the [!] mark.
int gold_of(const ShopUI *ui) { return ui->player_inv ? inventory_get_money(ui->player_inv) : 0; }

// The range test also catches -1, the value for "no selection", so callers can pass a selection
// straight in. The result points into the bag itself and shows its current content.
const InvSlot *bag_slot(const ShopUI *ui, int slot) {
    if (!ui->player_inv || slot < 0 || slot >= INVENTORY_SLOTS) return nullptr;
    return &ui->player_inv->slots[slot];
}

bool sellable(const ShopUI *ui, int slot) {
    const InvSlot *s = bag_slot(ui, slot);
    return s && s->type != ITEM_NONE && s->type != ITEM_MONEY;
}

// Decides whether a bag row shows its count; the quantity sold does not depend on it.
bool stackable(int type) { return type == ITEM_POTION || type == ITEM_SCROLL || type == ITEM_ARROW; }

/* How many a Buy or Sell click asks for: the count typed into the Count
 * field when it holds one above 0, else what the modifiers held at the
 * click say (Ctrl 10, Shift 5, else 1). One rule for both buttons, so a
 * sale is never the whole stack unasked. */
int chosen_qty(const ShopUI *ui) {
    // The live field wins over the stored text, which is as old as the last rebuild or hide.
    // Digits are read up to the first other character: "12a" gives 12, while "a5" gives 0 and
    // falls through to the modifiers.
    const char *typed = ui->txt_count >= 0 ? n_gui_textarea_get_text(ui->gui, ui->txt_count) : ui->count_text;
    int n = 0; /* at most SHOP_COUNT_DIGITS digits: no overflow */
    for (const char *c = typed; c && *c >= '0' && *c <= '9'; c++) n = n * 10 + (*c - '0');
    if (n > 0) return n;
    int ctrl = 0, shift = 0;
    g_modifiers(&ctrl, &shift);
    // Ctrl wins when both modifiers are held.
    return ctrl ? kQtyCtrl : shift ? kQtyShift : 1;
}

/* The status line's text, shown at once (a selection does not rebuild). */
void set_status(ShopUI *ui, const char *text) {
    // The text is kept in the record as well as in the label, because a rebuild makes a new label
    // and fills it from there.
    game_window_copy(ui->status, sizeof(ui->status), text);
    if (ui->lbl_status >= 0) n_gui_label_set_text(ui->gui, ui->lbl_status, ui->status);
}

/* Buy and Sell follow the selections without a rebuild; the gold row says
 * why Sell stays grey for it. */
void update_buttons(ShopUI *ui) {
    // Runs after each selection change and at the end of a rebuild. A selection of -1 fails both
    // tests and greys its button.
    n_gui_set_widget_enabled(ui->gui, ui->btn_buy, ui->selected_shop_item >= 0 && ui->selected_shop_item < ui->item_count);
    n_gui_set_widget_enabled(ui->gui, ui->btn_sell, sellable(ui, ui->selected_inv_slot));
}

/* A new selection: the last answer is old news. */
void selection_status(ShopUI *ui) { set_status(ui, ""); }

// Picking an offer drops the bag selection, and on_select_inv does the reverse, so Buy and Sell
// are not both enabled. The other list's rows are unmarked one by one, and just when it had a
// selection. A deselected or out-of-range row leaves nothing chosen here.
void on_select_shop(int, int index, int selected, void *ud) {
    ShopUI *ui = static_cast<ShopUI *>(ud);
    if (selected && index >= 0 && index < ui->item_count) {
        ui->selected_shop_item = index;
        if (ui->selected_inv_slot >= 0)
            for (int r = 0; r < ui->inv_slot_count; r++) n_gui_listbox_set_selected(ui->gui, ui->list_inv, r, 0);
        ui->selected_inv_slot = -1;
    } else {
        ui->selected_shop_item = -1;
    }
    update_buttons(ui);
    selection_status(ui);
}

void on_select_inv(int, int index, int selected, void *ud) {
    ShopUI *ui = static_cast<ShopUI *>(ud);
    if (selected && index >= 0 && index < ui->inv_slot_count) {
        // A row number is not a slot number, since unsellable slots have no row. With goods in
        // slots 0, 3 and 7, row 1 stands for slot 3.
        ui->selected_inv_slot = ui->inv_slot_map[index];
        if (ui->selected_shop_item >= 0)
            for (int r = 0; r < ui->item_count; r++) n_gui_listbox_set_selected(ui->gui, ui->list_shop, r, 0);
        ui->selected_shop_item = -1;
    } else {
        ui->selected_inv_slot = -1;
    }
    update_buttons(ui);
    selection_status(ui);
}

// Records the request for shop_ui_submit, which does the sending. A second click before that
// replaces the first.
void on_buy(int, void *ud) {
    ShopUI *ui = static_cast<ShopUI *>(ud);
    const int i = ui->selected_shop_item;
    if (i < 0 || i >= ui->item_count) return;
    int qty = chosen_qty(ui);
    // Weapons and clothes go one at a time, whatever the Count field or the modifiers say.
    if (ui->items[i].item_type == ITEM_WEAPON || ui->items[i].item_type == ITEM_CLOTHES) qty = 1;
    ui->pending_buy = i;
    ui->pending_buy_qty = qty;
}

void on_sell(int, void *ud) {
    ShopUI *ui = static_cast<ShopUI *>(ud);
    // Tested again at the click because the bag can change after the row was picked. It also
    // guarantees that bag_slot below returns a slot.
    if (!sellable(ui, ui->selected_inv_slot)) return;
    const int held = bag_slot(ui, ui->selected_inv_slot)->stack_count;
    const int qty = chosen_qty(ui);
    ui->pending_sell = ui->selected_inv_slot;
    /* Ctrl on a stack of six sells the six: the modifier means "up to" */
    ui->pending_sell_qty = qty < held ? qty : (held > 0 ? held : 1);
}

void on_close(int, void *ud) { static_cast<ShopUI *>(ud)->pending_close = 1; }

int label(ShopUI *ui, const char *text, float x, float y, int align) {
    return n_gui_add_label(ui->gui, ui->win_id, text, x, y, kColW, kLineH, align);
}

/* The scroll positions of the lists and the typed count about to go, kept
 * for the new widgets. */
void save_scrolls(ShopUI *ui) {
    // A widget id of -1 skips its line, so the values saved by hide survive until the shop opens
    // again and the new widgets take them over.
    if (ui->txt_count >= 0)
        game_window_copy(ui->count_text, sizeof(ui->count_text), n_gui_textarea_get_text(ui->gui, ui->txt_count));
    if (ui->list_shop >= 0) ui->saved_scroll_shop = n_gui_listbox_get_scroll_offset(ui->gui, ui->list_shop);
    if (ui->list_inv >= 0) ui->saved_scroll_inv = n_gui_listbox_get_scroll_offset(ui->gui, ui->list_inv);
}

void clear_ids(ShopUI *ui) {
    // The ids are copied into a local array, so the record's own fields must be reset to -1
    // afterwards. The 8 passed below has to match the number of entries here.
    int ids[] = {ui->lbl_gold, ui->lbl_sell_rate, ui->list_shop, ui->list_inv, ui->btn_buy, ui->btn_sell, ui->btn_close,
                 ui->txt_count};
    game_window_clear(ui->gui, &ui->win_id, ids, 8);
    ui->lbl_gold = ui->lbl_sell_rate = ui->list_shop = ui->list_inv = ui->btn_buy = ui->btn_sell = ui->btn_close = -1;
    ui->txt_count = -1;
    ui->lbl_status = -1;
}

// Replaces the whole window with one built from the current record and bag. It runs when the shop
// opens, on a resize and after an answer from the server. What the player had set (scroll
// positions, typed count, selections, status text) is carried across.
void rebuild(ShopUI *ui) {
    if (!ui->gui) return;
    // Both this and the placing below need the old window and widgets, so they come before
    // clear_ids.
    save_scrolls(ui);
    float x = 0, y = 0;
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, SHOP_W, SHOP_H, &x, &y);
    clear_ids(ui);
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "shop", "Shop", x, y, SHOP_W, SHOP_H);
    // On failure win_id stays negative and the rebuild request is already cleared, so the next
    // attempt comes with the next opening, answer or resize.
    if (ui->win_id < 0) return;
    n_gui_window_set_flags(ui->gui, ui->win_id, N_GUI_WIN_SCROLLABLE);
    char text[160];
    std::snprintf(text, sizeof(text), game_window_fmt("ui.shop_ui.gold_fmt", "Gold: %d"), gold_of(ui));
    ui->lbl_gold = label(ui, text, kLeftX, 4, N_GUI_ALIGN_LEFT);
    std::snprintf(text, sizeof(text), game_window_fmt("ui.shop_ui.sell_rate_fmt", "Sell rate: %d%%"), ui->buy_rate_pct);
    ui->lbl_sell_rate = label(ui, text, kRightX, 4, N_GUI_ALIGN_RIGHT);
    label(ui, loc_str("ui.shop_ui.header_buy", "-- Buy Items --"), kLeftX, 26, N_GUI_ALIGN_CENTER);
    label(ui, loc_str("ui.shop_ui.header_sell", "-- Sell Items --"), kRightX, 26, N_GUI_ALIGN_CENTER);

    // The callbacks keep the ui pointer, so the record must stay at the same address while the
    // window exists.
    ui->list_shop = n_gui_add_listbox(ui->gui, ui->win_id, kLeftX, kListY, kColW, kListH, 1, on_select_shop, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->list_shop,
                             loc_str("ui.shop_ui.tip_list_shop", "What this merchant sells, with the price. Pick a row, then Buy. "
                                                                 "[!] marks a price above the gold you have."));
    // Rows are added in offer order with none left out, so a row number is also the item index
    // sent in a buy request.
    for (int i = 0; i < ui->item_count; i++) {
        shop_ui_goods_row(ui, i, text, sizeof(text));
        n_gui_listbox_add_item(ui->gui, ui->list_shop, text);
    }
    ui->list_inv = n_gui_add_listbox(ui->gui, ui->win_id, kRightX, kListY, kColW, kListH, 1, on_select_inv, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->list_inv,
                             loc_str("ui.shop_ui.tip_list_inv", "Your own bag, with what the merchant would pay. Pick a row, then Sell."));
    ui->inv_slot_count = 0;
    /* every slot the merchant could buy has its row; the money is the gold
     * line above, since a row that Sell refuses only invites the click */
    for (int s = 0; ui->player_inv && s < INVENTORY_SLOTS; s++) {
        if (!sellable(ui, s)) continue;
        shop_ui_bag_row(ui, s, text, sizeof(text));
        // The map entry and the list row are added together; on_select_inv relies on row r
        // matching inv_slot_map[r].
        ui->inv_slot_map[ui->inv_slot_count++] = s;
        n_gui_listbox_add_item(ui->gui, ui->list_inv, text);
    }
    if (ui->selected_shop_item >= ui->item_count) ui->selected_shop_item = -1;
    if (ui->selected_shop_item >= 0) n_gui_listbox_set_selected(ui->gui, ui->list_shop, ui->selected_shop_item, 1);
    // The bag selection is held as a slot and looked up again by row: if slot 2 empties, slot 5
    // may move from row 3 to row 2 and stays selected. When its slot has no row any more, the
    // selection is dropped.
    bool kept = false;
    for (int r = 0; r < ui->inv_slot_count; r++)
        if (ui->inv_slot_map[r] == ui->selected_inv_slot) {
            n_gui_listbox_set_selected(ui->gui, ui->list_inv, r, 1);
            kept = true;
        }
    if (!kept) ui->selected_inv_slot = -1;
    // Restored after the rows are in, since an empty list has nothing to scroll to.
    n_gui_listbox_set_scroll_offset(ui->gui, ui->list_shop, ui->saved_scroll_shop);
    n_gui_listbox_set_scroll_offset(ui->gui, ui->list_inv, ui->saved_scroll_inv);
    ui->lbl_status = game_window_status_label(ui->gui, ui->win_id, ui->status, kLeftX, kStatusY, kStatusW, kStatusH);

    ui->btn_buy = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.shop_ui.btn_buy", "Buy (Shift:5 Ctrl:10)"), kLeftX,
                                   kButtonY, 180, kButtonH, 1, on_buy, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->btn_buy,
                             loc_str("ui.shop_ui.tip_buy", "Buy the selected item. Hold Shift for 5 at once, Ctrl for 10, "
                                                           "or type how many into Count."));
    n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.shop_ui.count", "Count:"), kCountLabelX, kButtonY + 4, kCountLabelW,
                    kLineH, N_GUI_ALIGN_RIGHT);
    // The digit limit is what keeps the sum in chosen_qty within an int.
    ui->txt_count = n_gui_add_textarea(ui->gui, ui->win_id, kCountX, kButtonY, kCountW, kButtonH, 0, SHOP_COUNT_DIGITS,
                                       nullptr, nullptr);
    n_gui_textarea_set_text(ui->gui, ui->txt_count, ui->count_text);
    n_gui_set_widget_tooltip(ui->gui, ui->txt_count,
                             loc_str("ui.shop_ui.tip_count", "How many Buy and Sell take. Empty: one, or 5 with Shift, "
                                                             "10 with Ctrl. A sale takes at most what the slot holds."));
    ui->btn_close = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.shop_ui.btn_close", "Close"), 304, kButtonY, 80,
                                     kButtonH, 1, on_close, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->btn_close, loc_str("ui.shop_ui.tip_close", "Leave the shop. [Escape]"));
    ui->btn_sell = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.shop_ui.btn_sell", "Sell (Shift:5 Ctrl:10)"), 472,
                                    kButtonY, 180, kButtonH, 1, on_sell, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->btn_sell,
                             loc_str("ui.shop_ui.tip_sell", "Sell one of the selected item from your bag. Hold Shift for "
                                                            "5 at once, Ctrl for 10, or type how many into Count."));
    // Both buttons must exist and the selections must be settled before their enabled state can be
    // set.
    update_buttons(ui);
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

void hide(ShopUI *ui) {
    // The scroll positions and the count are read while the widgets still exist; clear_ids then
    // forgets them.
    save_scrolls(ui);
    ui->visible = 0;
    ui->needs_rebuild = 0;
    clear_ids(ui);
}

} // namespace

void shop_ui_set_modifiers_fn(ShopModifiersFn fn) { g_modifiers = fn ? fn : keyboard_modifiers; }

void shop_ui_init(ShopUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    // Zero is a valid widget, item and slot number, so after the memset each "none" has to be set
    // to -1. A pending_buy left at 0 would order the first item at the next submit.
    ui->win_id = -1;
    ui->lbl_gold = ui->lbl_sell_rate = ui->list_shop = ui->list_inv = ui->btn_buy = ui->btn_sell = ui->btn_close = -1;
    ui->lbl_status = ui->txt_count = -1;
    ui->selected_shop_item = ui->selected_inv_slot = -1;
    ui->pending_buy = ui->pending_sell = -1;
    ui->asked_buy = -1;
}

void shop_ui_set_inventory(ShopUI *ui, const Inventory *inv) {
    // The bag is borrowed and must outlive its use here. Nothing is redrawn; the rows follow at
    // the next rebuild.
    if (ui) ui->player_inv = inv;
}

// Leaves an empty string for a bad index. The mark compares the price of one piece: with 49 gold
// an item at 50 gets [!], with 50 gold it does not.
void shop_ui_goods_row(const ShopUI *ui, int index, char *buf, size_t size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    if (!ui || index < 0 || index >= ui->item_count) return;
    const ShopDisplayItem &it = ui->items[index];
    char name[64];
    inventory_ui_item_name_of(it.item_type, it.item_id, name, sizeof(name));
    if (it.price > gold_of(ui)) std::snprintf(buf, size, "%s  %dg [!]", name, it.price);
    else std::snprintf(buf, size, "%s  %dg", name, it.price);
}

void shop_ui_bag_row(const ShopUI *ui, int slot, char *buf, size_t size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    const InvSlot *s = ui ? bag_slot(ui, slot) : nullptr;
    if (!s || s->type == ITEM_NONE) return;
    // Money gets a row text here although rebuild leaves it out of the list.
    if (s->type == ITEM_MONEY) {
        std::snprintf(buf, size, game_window_fmt("ui.shop_ui.inv_gold_fmt", "Gold  %d"), s->stack_count);
        return;
    }
    char name[64];
    inventory_ui_item_name(s, name, sizeof(name));
    // The price is not multiplied by the stack, so "x6  3g" means 3 gold for each of the six.
    const int price = shop_sell_unit_price(s->type, s->item_id, ui->buy_rate_pct);
    if (stackable(s->type) && s->stack_count > 1) std::snprintf(buf, size, "%s  x%d  %dg", name, s->stack_count, price);
    else std::snprintf(buf, size, "%s  %dg", name, price);
}

// Reads the message in its fixed order (NPC, rate, count, then type, id, price and stock for each
// item), replaces the offer and opens the window at once.
int shop_ui_handle_open(ShopUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    ui->npc_eid = msg_read_int(msg);
    ui->buy_rate_pct = msg_read_int(msg);
    const int count = msg_read_int(msg);
    int kept = 0;
    /* the count is the peer's word: read only what is there, keep 32 */
    for (int i = 0; i < count; i++) {
        int type = 0;
        // Ends the loop when the message runs out, however large the count. A negative count skips
        // the loop and gives an empty offer.
        if (!get_int_from_msg(msg, &type)) break;
        char *id = nullptr;
        get_str_from_msg(msg, &id);
        // Initialisers in one declaration run from left to right, so the price is read before the
        // stock. As arguments of a single call their order would not be fixed.
        const int price = msg_read_int(msg), stock = msg_read_int(msg);
        // Items past the limit are still read and their id freed, but not stored.
        if (kept < SHOP_ITEMS_MAX) {
            ShopDisplayItem &it = ui->items[kept++];
            it.item_type = type;
            game_window_copy(it.item_id, sizeof(it.item_id), id);
            it.price = price;
            it.stock = stock;
        }
        free(id);
    }
    ui->item_count = kept;
    // The old selections pointed into the previous offer and mean nothing in the new one.
    ui->selected_shop_item = ui->selected_inv_slot = -1;
    ui->pending_close = 0;
    ui->status[0] = '\0';
    // Set before the rebuild, which passes it on when it finishes the window.
    ui->visible = 1;
    rebuild(ui);
    n_log(LOG_INFO, "shop_ui: opened with %d items, buy_rate=%d%%", ui->item_count, ui->buy_rate_pct);
    return 1;
}

// The answer is matched with the purchase noted by shop_ui_submit. Success leaves a sentence in
// ui->bought, while a refusal shows a notice with the server's reason, or a stock phrase when the
// reason is empty.
int shop_ui_handle_buy_ack(ShopUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    const int ok = msg_read_int(msg);
    char reason[128];
    msg_read_str(msg, reason, sizeof(reason));
    if (!ok) {
        n_log(LOG_INFO, "shop_ui: buy failed: %s", reason[0] ? reason : "unknown");
        combat_hud_show_local_notice(reason[0] ? loc(reason) : loc_str("ui.shop_ui.buy_failed", "Can't buy that"));
    } else if (ui->asked_buy >= 0 && ui->asked_buy < ui->item_count) {
        const ShopDisplayItem &it = ui->items[ui->asked_buy];
        const int qty = ui->asked_buy_qty > 0 ? ui->asked_buy_qty : 1;
        char name[64], what[96];
        inventory_ui_item_name_of(it.item_type, it.item_id, name, sizeof(name));
        if (qty > 1) std::snprintf(what, sizeof(what), "%s x%d", name, qty);
        else std::snprintf(what, sizeof(what), "%s", name);
        // Widened before multiplying: three pieces at 1,000,000,000 gold exceed the int range. A
        // negative price counts as 0.
        const long long cost = (long long)(it.price > 0 ? it.price : 0) * qty;
        std::snprintf(ui->bought, sizeof(ui->bought), game_window_fmt("ui.shop_ui.bought_fmt", "Bought %s for %lld gold"),
                      what, cost);
    }
    // The answer uses up the note whether it was a yes or a no, so a later answer cannot name this
    // item again.
    ui->asked_buy = -1;
    ui->asked_buy_qty = 0;
    ui->needs_rebuild = 1;
    return 1;
}

// Answers are taken to arrive in the order the sales were sent, so the first waiting name belongs
// to this one. It is removed after a refusal too, which keeps the later names in step.
int shop_ui_handle_sell_ack(ShopUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    const int ok = msg_read_int(msg), gold = msg_read_int(msg);
    if (ok) n_log(LOG_DEBUG, "shop_ui: sold for %d gold", gold);
    char reason[128];
    msg_read_str(msg, reason, sizeof(reason));
    if (!ok) combat_hud_show_local_notice(reason[0] ? loc(reason) : loc_str("ui.shop_ui.sell_failed", "Can't sell that"));
    else if (ui->asked_sells > 0 && ui->asked_sell[0][0])
        std::snprintf(ui->sold, sizeof(ui->sold), game_window_fmt("ui.shop_ui.sold_fmt", "Sold %s for %d gold"),
                      ui->asked_sell[0], gold);
    if (ui->asked_sells > 0) {
        ui->asked_sells--;
        // Moves the remaining names forward one place: with three waiting, entries 1 and 2 become
        // 0 and 1. The ranges overlap, hence memmove; with none left it moves zero bytes.
        std::memmove(ui->asked_sell[0], ui->asked_sell[1], sizeof(ui->asked_sell[0]) * (size_t)ui->asked_sells);
    }
    /* the selection stays: the rebuild lets it go once its slot is empty */
    ui->needs_rebuild = 1;
    return 1;
}

// While the shop is visible each key press is reported as handled, and Escape also asks to close.
int shop_ui_process_event(ShopUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ui->visible || !ev) return 0;
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN) {
        if (ev->keyboard.keycode == GAME_WINDOW_KEY_ESCAPE) ui->pending_close = 1;
        return 1;
    }
    // The answer handlers just set the flag; the window is replaced here, at the next event that
    // is not a key press.
    if (ui->needs_rebuild) rebuild(ui);
    return 0;
}

// Sends what the callbacks recorded, in the order buy, sell, close, so a click made in the same
// pass as Close still goes out before the shop is left.
void shop_ui_submit(ShopUI *ui, NETWORK *server) {
    if (!ui || !server) return;
    if (ui->pending_buy >= 0) {
        const int v[3] = {ui->npc_eid, ui->pending_buy, ui->pending_buy_qty > 0 ? ui->pending_buy_qty : 1};
        // The purchase is noted for the answer just when the send succeeded. The request is
        // cleared either way, so a failed send is not repeated.
        if (game_window_send(server, MSG_SHOP_BUY, v, 3, nullptr, 0)) {
            ui->asked_buy = v[1];
            ui->asked_buy_qty = v[2];
        }
        set_status(ui, "");
        ui->pending_buy = -1;
        ui->pending_buy_qty = 0;
    }
    /* a sale beyond the ones awaiting their answer waits, still pending */
    if (ui->pending_sell >= 0 && ui->asked_sells < SHOP_SALES_ASKED) {
        const int v[3] = {ui->npc_eid, ui->pending_sell, ui->pending_sell_qty > 0 ? ui->pending_sell_qty : 1};
        /* the name now: the bag the server sends before its verdict no
         * longer holds what went */
        const InvSlot *s = bag_slot(ui, v[1]);
        // Stays empty if the slot cannot be found, and the answer then writes no "Sold" sentence.
        char name[64] = "";
        if (s) inventory_ui_item_name_of(s->type, s->item_id, name, sizeof(name));
        if (game_window_send(server, MSG_SHOP_SELL, v, 3, nullptr, 0)) {
            char *asked = ui->asked_sell[ui->asked_sells++];
            if (v[2] > 1) std::snprintf(asked, sizeof(ui->asked_sell[0]), "%s x%d", name, v[2]);
            else game_window_copy(asked, sizeof(ui->asked_sell[0]), name);
        }
        set_status(ui, "");
        ui->pending_sell = -1;
        ui->pending_sell_qty = 0;
    }
    // The window goes at once, without waiting for an answer and whether or not the send
    // succeeded.
    if (ui->pending_close) {
        game_window_send(server, MSG_SHOP_CLOSE, nullptr, 0, nullptr, 0);
        ui->pending_close = 0;
        hide(ui);
        ui->npc_eid = 0;
        ui->selected_shop_item = ui->selected_inv_slot = -1;
    }
}

void shop_ui_close(ShopUI *ui) {
    // Takes the same path as the Close button: the window stays until the next shop_ui_submit with
    // a server.
    if (ui) ui->pending_close = 1;
}

int shop_ui_is_visible(const ShopUI *ui) { return ui && ui->visible; }

void shop_ui_resize(ShopUI *ui, int w, int h) {
    if (!ui) return;
    // The size is stored even while hidden, so the next opening is placed for the new screen.
    ui->screen_w = w;
    ui->screen_h = h;
    if (ui->visible) rebuild(ui);
}

// Nothing to draw here: rebuild makes each part of the window a widget of the toolkit.
void shop_ui_draw(ShopUI *) {}

void shop_ui_destroy(ShopUI *ui) {
    if (!ui) return;
    if (ui->win_id >= 0 && ui->gui) n_gui_close_window(ui->gui, ui->win_id);
    // This also clears the context pointer, which makes a later rebuild return at once. The bag is
    // merely forgotten, as it belongs to the caller.
    std::memset(ui, 0, sizeof(*ui));
    ui->win_id = ui->lbl_status = ui->txt_count = -1;
}
