/* The chest loot pop-up: its rows built from what the chest gave, its
 * closing keys, and the 211 that opens it. */
#include "chest_loot_ui.h"

#include <cstdio>
#include <cstring>

#include "entity/ground_items.h"
#include "ui/inventory_ui.h"
#include "loc.h"
#include "vaskoro/n_log.h"

namespace {

/* Layout (pixels within the window). */
constexpr float kPad = 12, kInnerW = 316, kLineH = 20, kRowPitch = 30;
constexpr float kPicture = 26, kPictureShift = 32;
// 130 centres the 80 pixel button in the 340 pixel window: (340 - 80) / 2.
constexpr float kOkX = 130, kOkW = 80, kOkH = 28;
constexpr int kAutofit = N_GUI_AUTOFIT_H | N_GUI_AUTOFIT_CENTER;
constexpr float kAutofitBorder = 8;

/* The first frame of the item's ground picture, or NULL. */
ALLEGRO_BITMAP *picture_of(const ChestLootItem &it) {
    // NULL stands for a sprite that is missing, not loaded or without a first frame; the row is
    // then drawn as text only. The picture is looked up once per build, not on each frame.
    CachedGroundSprite *s = ground_sprite_get(it.item_id, it.item_type);
    if (!s || s->loaded != 1 || s->ground.num_frames[0] < 1 || !s->ground.frames[0][0].exist) return nullptr;
    return s->ground.frames[0][0].bmp;
}

// Leaves win_id at -1 whether or not a window was open, so calling it twice in a row does no harm.
// The loot fields are untouched.
void close_window(ChestLootUI *ui) {
    if (ui->win_id >= 0) game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    ui->win_id = -1;
}

// Only raises the flag: the window that owns the button is not torn down inside the button's own
// callback. chest_loot_ui_process_event does the closing on a later event.
void on_ok(int, void *ud) { static_cast<ChestLootUI *>(ud)->pending_close = 1; }

// Makes the window anew from the record, so visible, gold, items and inv_was_full must be set
// before the call. Without a gui or while hidden it only removes the old window.
void build(ChestLootUI *ui) {
    close_window(ui);
    if (!ui->gui || !ui->visible) return;
    const float ax = (float)(ui->screen_w - CHEST_LOOT_W) / 2.0f, ay = (float)ui->screen_h / 2.0f;
    ui->win_id = game_window_add(ui->gui, "chest_loot", "Chest Loot", ax, ay, CHEST_LOOT_W, CHEST_LOOT_START_H);
    if (ui->win_id < 0) return;
    game_window_make_popup(ui->gui, ui->win_id, GAME_WINDOW_FLAG_NO_DRAG);
    float y = 8;
    char text[160];
    // Zero and negative gold both count as none. This condition and the one for the gold line
    // exclude each other, so at most one line sits at y 8 and the rows below start at 38, one row
    // pitch further down.
    if (ui->item_count == 0 && ui->gold <= 0) {
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.chest_loot_ui.empty", "The chest was empty."), kPad, y, kInnerW,
                        kLineH, N_GUI_ALIGN_CENTER);
        y = 38;
    }
    if (ui->gold > 0) {
        std::snprintf(text, sizeof(text), game_window_fmt("ui.chest_loot_ui.gold_fmt", "Gold: %d"), ui->gold);
        n_gui_add_label(ui->gui, ui->win_id, text, kPad, y, kInnerW, kLineH, N_GUI_ALIGN_LEFT);
        y = 38;
    }
    // With gold and two items the rows lie at 38 and 68 and y ends at 98. The overflow line, if
    // shown, takes 98 and moves y to 128, which puts OK at 132; without it OK is at 102.
    for (int i = 0; i < ui->item_count; i++, y += kRowPitch) {
        const ChestLootItem &it = ui->items[i];
        char name[64];
        inventory_ui_item_name_of(it.item_type, it.item_id, name, sizeof(name));
        if (it.quantity < 2) std::snprintf(text, sizeof(text), "%s", name);
        else std::snprintf(text, sizeof(text), game_window_fmt("ui.chest_loot_ui.item_qty_fmt", "%s  x%d"), name, it.quantity);
        float shift = 0;
        if (ALLEGRO_BITMAP *pic = picture_of(it)) {
            n_gui_add_image(ui->gui, ui->win_id, kPad, y + 2, kPicture, kPicture, pic, 0);
            shift = kPictureShift;
        }
        // The label gives up on its width what the picture takes on the left: 316 - 32 = 284 from
        // x 44, so its right edge stays at 328 with or without a picture.
        n_gui_add_label(ui->gui, ui->win_id, text, kPad + shift, y + 4, kInnerW - shift, kLineH, N_GUI_ALIGN_LEFT);
    }
    if (ui->inv_was_full) {
        n_gui_add_label(ui->gui, ui->win_id,
                        loc_str("ui.chest_loot_ui.overflow", "Some items dropped on ground (inventory full)"), kPad, y,
                        kInnerW, 18, N_GUI_ALIGN_CENTER);
        y += kRowPitch;
    }
    y += 4;
    const int ok = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.chest_loot_ui.btn_ok", "OK"), kOkX, y, kOkW, kOkH, 1,
                                    on_ok, ui);
    n_gui_set_widget_tooltip(ui->gui, ok,
                             loc_str("ui.chest_loot_ui.tip_ok", "Close the chest. Anything listed is already in your bag."));
    // Comes after the last widget, since the fitted height depends on everything added above.
    n_gui_window_set_autofit(ui->gui, ui->win_id, kAutofit, kAutofitBorder);
    n_gui_window_apply_autofit(ui->gui, ui->win_id);
}

} // namespace

void chest_loot_ui_init(ChestLootUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) {
        n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "ui", __LINE__, __FILE__);
        return;
    }
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    // Zero would pass for an open window in close_window, which tests for >= 0, so the zeroed id
    // has to become -1.
    ui->win_id = -1;
}

void chest_loot_ui_show(ChestLootUI *ui, int gold, const ChestLootItem *items, int count, int inv_was_full) {
    if (!ui) return;
    close_window(ui);
    ui->gold = gold;
    ui->item_count = items ? game_window_clamp_count(count, CHEST_LOOT_MAX) : 0;
    for (int i = 0; i < ui->item_count; i++) ui->items[i] = items[i];
    ui->inv_was_full = inv_was_full ? 1 : 0;
    ui->visible = 1;
    ui->pending_close = 0;
    // The asked tile is handed over before the request is cleared. After asked_at(12, 7) the first
    // loot shown belongs to (12, 7); a second one without a new request has at_known 0 and no
    // known chest.
    ui->at_known = ui->asked;
    ui->at_tx = ui->asked_tx;
    ui->at_ty = ui->asked_ty;
    ui->asked = 0;
    build(ui);
}

void chest_loot_ui_asked_at(ChestLootUI *ui, int tx, int ty) {
    if (!ui) return;
    ui->asked = 1;
    ui->asked_tx = tx;
    ui->asked_ty = ty;
}

int chest_loot_ui_chest_at(const ChestLootUI *ui, int *tx, int *ty) {
    if (!ui || !ui->visible || !ui->at_known) return 0;
    if (tx) *tx = ui->at_tx;
    if (ty) *ty = ui->at_ty;
    return 1;
}

void chest_loot_ui_close(ChestLootUI *ui) {
    // Gold and items stay in the record, so chest_loot_ui_summary still works once the pop-up is
    // closed.
    if (!ui || !ui->visible) return;
    ui->pending_close = 0;
    ui->visible = 0;
    close_window(ui);
}

int chest_loot_ui_summary(const ChestLootUI *ui, char *out, int size) {
    if (!ui || !out || size < 1) return 0;
    char line[2048], part[160]; /* 16 names of 63 bytes and their counts fit whole */
    std::snprintf(line, sizeof(line), "%s", loc_str("ui.chest_loot_ui.summary_head", "Chest:"));
    bool any = false;
    if (ui->gold > 0) {
        std::snprintf(part, sizeof(part), game_window_fmt("ui.chest_loot_ui.summary_gold_fmt", "%d gold"), ui->gold);
        // Each append starts at the terminator and gets only the space left, so a long line is cut
        // instead of running over.
        std::snprintf(line + std::strlen(line), sizeof(line) - std::strlen(line), " %s", part);
        any = true;
    }
    for (int i = 0; i < ui->item_count && i < CHEST_LOOT_MAX; i++) {
        const ChestLootItem &it = ui->items[i];
        inventory_ui_item_count_name(it.item_type, it.item_id, it.quantity, part, sizeof(part));
        // The comma depends on what came before: "Chest:" becomes "Chest: 13 gold", then "Chest:
        // 13 gold, Red Potion x2". Without gold the first item follows the heading with just a
        // blank.
        std::snprintf(line + std::strlen(line), sizeof(line) - std::strlen(line), "%s %s", any ? "," : "", part);
        any = true;
    }
    if (!any)
        std::snprintf(line + std::strlen(line), sizeof(line) - std::strlen(line), " %s",
                      loc_str("ui.chest_loot_ui.summary_empty", "empty"));
    if (ui->inv_was_full)
        std::snprintf(line + std::strlen(line), sizeof(line) - std::strlen(line), " (%s)",
                      loc_str("ui.chest_loot_ui.summary_overflow", "some fell to the ground: the bag is full"));
    game_window_copy(out, (size_t)size, line);
    return 1;
}

int chest_loot_bag_full(const Inventory *bag) {
    if (!bag) return 0;
    int cap = bag->capacity;
    // The clamp keeps the loop inside the slots array whatever capacity the record holds.
    if (cap < INVENTORY_CAPACITY_MIN) cap = INVENTORY_CAPACITY_MIN;
    if (cap > INVENTORY_SLOTS) cap = INVENTORY_SLOTS;
    /* the bag fills only its first capacity slots: below 100 slots the bag
     * is full long before all hundred are occupied */
    for (int i = 0; i < cap; i++)
        if (bag->slots[i].type == ITEM_NONE) return 0;
    return 1;
}

int chest_loot_ui_handle_msg(ChestLootUI *ui, NETW_MSG *msg, const Inventory *bag) {
    if (!ui || !msg) return 0;
    // The two reads happen in the order written, gold first, as the message has them. A negative
    // count reads no items.
    const int gold = msg_read_int(msg), count = msg_read_int(msg);
    ChestLootItem items[CHEST_LOOT_MAX];
    int kept = 0;
    /* the count is the peer's word: the fields present bound the loop */
    for (int k = 0; k < count; k++) {
        int type = 0;
        if (!get_int_from_msg(msg, &type)) break;
        char *id = nullptr;
        if (!get_str_from_msg(msg, &id)) break;
        // Read even for an entry that will be skipped, or the next entry would start at this one's
        // quantity.
        const int qty = msg_read_int(msg);
        // Entries past the sixteenth are still read and freed, just not stored.
        if (kept < CHEST_LOOT_MAX && id && id[0]) {
            items[kept].item_type = type;
            game_window_copy(items[kept].item_id, sizeof(items[kept].item_id), id);
            items[kept].quantity = qty;
            kept++;
        }
        free(id);
    }
    n_log(LOG_INFO, "Chest loot: gold=%d items=%d", gold, kept);
    // The full flag is worked out from the bag as it stands now, not read from the message.
    chest_loot_ui_show(ui, gold, items, kept, chest_loot_bag_full(bag));
    return 1;
}

int chest_loot_ui_process_event(ChestLootUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ui->visible || !ev) return 0;
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN) {
        const int k = ev->keyboard.keycode;
        // Closing waits for the next event that is not a key-down, usually the key's own character
        // event, which is swallowed with it. Any other key is consumed without effect, so typing
        // does not reach what lies behind.
        if (k == CHEST_LOOT_KEY_E || k == GAME_WINDOW_KEY_ESCAPE || k == GAME_WINDOW_KEY_ENTER) ui->pending_close = 1;
        return 1;
    }
    if (ui->pending_close) {
        chest_loot_ui_close(ui);
        return 1;
    }
    // Other events, such as mouse moves and timers, pass through while the pop-up stays open.
    return ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN || ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

int chest_loot_ui_is_visible(const ChestLootUI *ui) { return ui && ui->visible; }

void chest_loot_ui_resize(ChestLootUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    // The stored loot is enough to rebuild the window for the new size; a hidden pop-up only notes
    // the size for its next showing.
    if (ui->visible) build(ui);
}

void chest_loot_ui_draw(ChestLootUI *) {}

void chest_loot_ui_destroy(ChestLootUI *ui) {
    if (!ui) return;
    // Must precede the memset, which wipes the gui pointer and window id it needs. Afterwards no
    // window can be built until chest_loot_ui_init sets a gui again.
    close_window(ui);
    std::memset(ui, 0, sizeof(*ui));
    ui->win_id = -1;
}
