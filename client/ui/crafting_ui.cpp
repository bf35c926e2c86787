/* The crafting window: recipe rows, the detail of the selected recipe,
 * Craft, and the server's book and results. */
#include "crafting_ui.h"

#include <cstdio>
#include <cstring>

#include "arrow_def.h"
#include "clothes_def.h"
#include "loc.h"
#include "msg_types.h"
#include "potion_def.h"
#include "recipe_def.h"
#include "scroll_def.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

/* Layout (pixels within the window). */
constexpr float kRowX = 10, kRowY = 4, kRowW = 324, kRowH = 34;
// The bar starts 10 pixels right of the rows, which end at 334, and ends at 356 within the
// 360-pixel window.
constexpr float kBarX = 344, kBarW = 12, kBarH = 256;
constexpr float kInnerW = 340;
/* The detail stops adding inputs once it has passed this many bytes. */
constexpr size_t kDetailStop = 510;
/* The server's refusal of a recipe above the crafter's level. */
constexpr const char *kLevelRefusal = "server.craft.level";
/* ... and of one whose materials the bag lacks. */
constexpr const char *kMaterialsRefusal = "server.craft.materials";

/* An item's display name by id: scroll, potion, weapon, clothes or arrow
 * definition, else the id itself. */
const char *name_of(const char *id) {
    // The first definition found wins, so an id present in two tables shows the name from the
    // earlier one. In the last case the returned pointer is the argument itself and lives no
    // longer than the caller's string.
    if (const ScrollDef *d = scroll_def_get(id)) return d->display_name;
    if (const PotionDef *d = potion_def_get(id)) return d->display_name;
    if (const WeaponDef *d = weapon_def_get(id)) return d->display_name;
    if (const ClothesDef *d = clothes_def_get(id)) return d->display_name;
    if (const ArrowDef *d = arrow_def_get(id)) return d->display_name;
    return id;
}

/* Appends text to buf (its used length len), cut on a whole character. */
void append(char *buf, size_t size, const char *text) {
    // buf must already hold a terminated string. Once only the terminator fits, further text is
    // dropped silently.
    const size_t len = std::strlen(buf);
    if (len + 1 < size) game_window_copy(buf + len, size - len, text);
}

// Returns null both for no selection and for a selected id that has no definition, so a row can be
// marked while the lower half still asks for a recipe.
const RecipeDef *selected_recipe(const CraftingUI *ui) {
    if (ui->selected_index < 0 || ui->selected_index >= ui->craftbook.count) return nullptr;
    return recipe_def_get(ui->craftbook.recipe_ids[ui->selected_index]);
}

/* A recipe above the player's level, while the level is known: Craft could
 * only be refused, so the window says so before the press. */
bool above_level(const CraftingUI *ui, const RecipeDef *r) {
    // Level 0 means unknown and blocks nothing. A recipe at exactly the player's level is allowed:
    // level 5 passes a recipe for 5 and fails one for 6.
    return r && ui && ui->player_level > 0 && r->level_required > ui->player_level;
}

void on_row(int widget_id, void *ud) {
    CraftingUI *ui = static_cast<CraftingUI *>(ud);
    // The row is turned into a book index through scroll_offset, so the slots and the offset must
    // belong to the same build of the window.
    const int idx = game_window_row_of(widget_id, ui->btn_slots, CRAFTING_ROWS, ui->scroll_offset);
    if (idx < 0 || idx >= ui->craftbook.count) return;
    ui->selected_index = game_window_click_row(ui->selected_index, idx);
    ui->status[0] = '\0';
    // Only marked here: rebuilding destroys the very button whose click is running.
    // crafting_ui_process_event does the work later.
    ui->needs_rebuild = 1;
}

void on_scroll(int, double value, void *ud) {
    CraftingUI *ui = static_cast<CraftingUI *>(ud);
    ui->scroll_offset = (int)value;
    ui->needs_rebuild = 1;
}

void on_craft(int, void *ud) {
    CraftingUI *ui = static_cast<CraftingUI *>(ud);
    if (ui->selected_index < 0 || ui->selected_index >= ui->craftbook.count) return;
    // The id is copied, not the index, because a sync may replace the book before the request is
    // sent.
    game_window_copy(ui->pending_recipe, sizeof(ui->pending_recipe), ui->craftbook.recipe_ids[ui->selected_index]);
    ui->pending_craft = 1;
}

void clear_ids(CraftingUI *ui) {
    game_window_clear(ui->gui, &ui->win_id, ui->btn_slots, CRAFTING_ROWS);
    // These widgets go with the window. A scrollbar id left behind would make
    // crafting_ui_process_event ask a destroyed widget for its position.
    ui->scrollbar_id = ui->btn_craft = -1;
}

void rebuild(CraftingUI *ui) {
    if (!ui->gui) return;
    float x = 0, y = 0;
    // Needs the old window's id, so it has to run before clear_ids resets it.
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, CRAFTING_W, CRAFTING_H, &x, &y);
    clear_ids(ui);
    // Cleared before the window is added, so a failed add is not retried at every event.
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "crafting", "Crafting", x, y, CRAFTING_W, CRAFTING_H);
    if (ui->win_id < 0) return;
    const int count = ui->craftbook.count;
    // A sync may have shortened the book since the offset was set, so it is brought back into
    // range before any row uses it.
    ui->scroll_offset = game_window_clamp_scroll(ui->scroll_offset, count, CRAFTING_ROWS);
    char text[160];
    // With 10 recipes and an offset of 2, rows 0 to 7 show recipes 2 to 9. Slots beyond the last
    // recipe keep -1.
    for (int r = 0; r < CRAFTING_ROWS && ui->scroll_offset + r < count; r++) {
        const int idx = ui->scroll_offset + r;
        crafting_ui_row_label(ui->craftbook.recipe_ids[idx], text, sizeof(text));
        ui->btn_slots[r] = n_gui_add_button(ui->gui, ui->win_id, text, kRowX, kRowY + kRowH * (float)r, kRowW, kRowH, 0,
                                            on_row, ui);
        n_gui_set_widget_tooltip(ui->gui, ui->btn_slots[r],
                                 loc_str("ui.crafting.tip_recipe_row",
                                         "A recipe you know. Select it to see the materials it needs."));
        if (idx == ui->selected_index) game_window_mark_pressed(ui->gui, ui->btn_slots[r]);
    }
    if (count == 0)
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.crafting.none", "No recipes known"), kRowX, 24, kInnerW, kRowH,
                        N_GUI_ALIGN_CENTER);
    // Up to eight recipes fit without scrolling; the id then stays -1 and the position check in
    // crafting_ui_process_event is skipped.
    if (count > CRAFTING_ROWS) {
        ui->scrollbar_id = n_gui_add_scrollbar(ui->gui, ui->win_id, kBarX, kRowY, kBarW, kBarH, 1, 0, count,
                                               CRAFTING_ROWS, on_scroll, ui);
        n_gui_scrollbar_set_pos(ui->gui, ui->scrollbar_id, ui->scroll_offset);
        n_gui_set_widget_tooltip(ui->gui, ui->scrollbar_id,
                                 loc_str("ui.crafting.tip_scroll", "Scroll through the recipes you know."));
    }
    if (selected_recipe(ui)) {
        char detail[CRAFTING_DETAIL_MAX];
        crafting_ui_detail(ui, ui->craftbook.recipe_ids[ui->selected_index], detail, sizeof(detail));
        n_gui_add_label(ui->gui, ui->win_id, detail, kRowX, 264, kInnerW, 120, N_GUI_ALIGN_LEFT);
        if (ui->status[0]) n_gui_add_label(ui->gui, ui->win_id, ui->status, kRowX, 386, kInnerW, 20, N_GUI_ALIGN_LEFT);
        ui->btn_craft = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.crafting.craft", "Craft"), kRowX, 410, kInnerW,
                                         30, 1, on_craft, ui);
        // Only the level disables Craft. Missing materials leave the button usable, and the
        // refusal then comes from the server as a result.
        const bool too_high = above_level(ui, selected_recipe(ui));
        n_gui_set_widget_tooltip(ui->gui, ui->btn_craft,
                                 too_high ? loc_str("ui.crafting.tip_craft_level",
                                                    "Your level is below the one this recipe asks for.")
                                          : loc_str("ui.crafting.tip_craft",
                                                    "Make the item. The materials listed above are consumed."));
        if (too_high) n_gui_set_widget_enabled(ui->gui, ui->btn_craft, 0);
    } else {
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.crafting.select", "Select a recipe"), kRowX, 284, kInnerW, 20,
                        N_GUI_ALIGN_CENTER);
        if (ui->status[0]) n_gui_add_label(ui->gui, ui->win_id, ui->status, kRowX, 314, kInnerW, 20, N_GUI_ALIGN_CENTER);
    }
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

} // namespace

void crafting_ui_init(CraftingUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    // Zero could be a real widget id or the first recipe, so "none" has to be -1 after the memset.
    ui->win_id = ui->selected_index = ui->scrollbar_id = ui->btn_craft = -1;
    for (int &id : ui->btn_slots) id = -1;
    craftbook_init(&ui->craftbook);
}

void crafting_ui_set_inventory_ref(CraftingUI *ui, const Inventory *inv) {
    // The pointer is kept and read whenever the detail is built, so the inventory must outlive its
    // use here. With NULL every material counts as 0 held.
    if (ui) ui->inv_ref = inv;
}

void crafting_ui_set_level(CraftingUI *ui, int level) {
    if (!ui) return;
    /* a level gained opens Craft on a recipe shown as above it */
    if (ui->visible && level != ui->player_level) ui->needs_rebuild = 1;
    // Stored after the comparison above, which needs the old level. A hidden window needs no mark,
    // since showing it builds it anew.
    ui->player_level = level;
}

void crafting_ui_toggle(CraftingUI *ui) {
    if (!ui) return;
    ui->visible = !ui->visible;
    // Hiding destroys the window but keeps the book, selection, scroll offset and status in the
    // record, so showing it again restores them.
    if (ui->visible) rebuild(ui);
    else clear_ids(ui);
}

int crafting_ui_is_visible(const CraftingUI *ui) { return ui && ui->visible; }

void crafting_ui_row_label(const char *recipe_id, char *buf, size_t size) {
    if (!buf || size < 1) return;
    const RecipeDef *r = recipe_def_get(recipe_id);
    // A recipe the client has no definition for still gets a row, labelled with its raw id.
    if (!r) {
        game_window_copy(buf, size, recipe_id);
        return;
    }
    // The amount is shown only from two upward: ten arrows read "Wooden Arrow x10", a single one
    // has no suffix.
    if (r->out_count >= 2) std::snprintf(buf, size, "%s x%d", name_of(r->out_item_id), r->out_count);
    else std::snprintf(buf, size, "%s", name_of(r->out_item_id));
}

void crafting_ui_detail(const CraftingUI *ui, const char *recipe_id, char *buf, size_t size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    if (size > CRAFTING_DETAIL_MAX) size = CRAFTING_DETAIL_MAX;
    const RecipeDef *r = recipe_def_get(recipe_id);
    if (!r) return;
    char line[192];
    crafting_ui_row_label(recipe_id, line, sizeof(line));
    append(buf, size, line);
    append(buf, size, "\n");
    append(buf, size, loc_str("ui.crafting.materials", "Materials:"));
    bool stopped = false;
    for (int i = 0; i < r->input_count && i < RECIPE_INPUTS_MAX; i++) {
        const RecipeInput &in = r->inputs[i];
        // The count is taken at the moment the text is built. A bag holding 3 of 5 needed gives
        // "3/5" before the name.
        const int have = ui && ui->inv_ref ? inventory_count_item(ui->inv_ref, in.item_id) : 0;
        std::snprintf(line, sizeof(line), "\n  %d/%d  %s", have, in.count, name_of(in.item_id));
        append(buf, size, line);
        // The buffer is capped at 512 bytes, so 511 characters fill it. Passing 510 means nothing
        // more fits, and the level line below is skipped too.
        if (std::strlen(buf) > kDetailStop) {
            stopped = true;
            break;
        }
    }
    if (!stopped && r->level_required > 0) {
        if (above_level(ui, r))
            std::snprintf(line, sizeof(line),
                          game_window_fmt("ui.crafting.req_level_above", "\nRequires level %d (you are level %d)"),
                          r->level_required, ui->player_level);
        else
            std::snprintf(line, sizeof(line), "\n%s %d", loc_str("ui.crafting.req_level", "Requires level"),
                          r->level_required);
        append(buf, size, line);
    }
}

// The rebuild comes last, so a scroll, a click and a new result noted before it are all covered by
// one new window.
int crafting_ui_process_event(CraftingUI *ui, NETWORK *server, const ALLEGRO_EVENT *) {
    if (!ui || !ui->visible) return 0;
    if (ui->scrollbar_id >= 0) {
        // The position is compared as a whole row number, so movement within one row causes no
        // rebuild.
        const int pos = (int)n_gui_scrollbar_get_pos(ui->gui, ui->scrollbar_id);
        if (pos != ui->scroll_offset) {
            ui->scroll_offset = pos;
            ui->needs_rebuild = 1;
        }
    }
    if (ui->pending_craft) {
        // Without a connection the press is dropped, not kept: the pending fields are cleared
        // either way, so an old request cannot go out after a later connect.
        if (server && ui->pending_recipe[0]) {
            const char *strs[1] = {ui->pending_recipe};
            game_window_send(server, MSG_CRAFT_REQUEST, nullptr, 0, strs, 1);
            // Remembered so that a level refusal can name this recipe's level even when another
            // row is selected by the time the answer arrives.
            game_window_copy(ui->sent_recipe, sizeof(ui->sent_recipe), ui->pending_recipe);
        }
        ui->pending_craft = 0;
        ui->pending_recipe[0] = '\0';
    }
    if (ui->needs_rebuild) rebuild(ui);
    return 0;
}

int crafting_ui_handle_sync(CraftingUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    const int count = msg_read_int(msg);
    // Emptied before reading, so recipes missing from the message disappear. A count of zero or
    // below leaves the book empty.
    craftbook_init(&ui->craftbook);
    /* the count is the peer's word: the strings present bound the loop */
    for (int i = 0; i < count; i++) {
        char *id = nullptr;
        if (!get_str_from_msg(msg, &id)) break;
        char kept[BOOK_ID_LEN];
        // The received string is allocated and may be of any length; the fixed copy bounds it, and
        // the original is freed on each pass.
        game_window_copy(kept, sizeof(kept), id);
        craftbook_add(&ui->craftbook, kept);
        free(id);
    }
    // The selection is a position, not an id. With five recipes left, index 5 is cleared while 4
    // stays and means whatever recipe now stands there.
    if (ui->selected_index >= ui->craftbook.count) ui->selected_index = -1;
    n_log(LOG_DEBUG, "crafting_ui: synced %d known recipe(s)", ui->craftbook.count);
    if (ui->visible) rebuild(ui);
    return 1;
}

void crafting_ui_result_text(const CraftingUI *ui, int ok, const char *reason, int count, const char *made, char *buf,
                             size_t size) {
    if (!buf || size < 1) return;
    // The cases run from specific to general: a named product, a bare success, a level refusal, a
    // materials refusal or no reason, then any other reason. Each returns as soon as its text is
    // written.
    if (ok && made && made[0]) {
        /* what went into the bag, by the name the bag shows it with */
        if (count > 1)
            std::snprintf(buf, size, game_window_fmt("ui.crafting.crafted_count_fmt", "Crafted %s x%d"), name_of(made),
                          count);
        else
            std::snprintf(buf, size, game_window_fmt("ui.crafting.crafted_fmt", "Crafted %s"), name_of(made));
        return;
    }
    if (ok) {
        game_window_copy(buf, size, loc_str("ui.crafting.crafted", "Crafted!"));
        return;
    }
    /* the server's own word for the refusal: a level refused is not a
     * matter of materials, and the player is told which level it takes:
     * the level of the recipe asked for, though the selection moved on
     * while the answer came */
    const RecipeDef *r = ui && ui->sent_recipe[0] ? recipe_def_get(ui->sent_recipe) : nullptr;
    // Falls back to the selection when no request was recorded or its id has no definition. If
    // that finds nothing either, a level refusal ends at the general wording of its reason.
    if (!r && ui) r = selected_recipe(ui);
    if (reason && std::strcmp(reason, kLevelRefusal) == 0 && r && r->level_required > 0) {
        std::snprintf(buf, size, game_window_fmt("ui.crafting.failed_level", "Can't craft: it needs level %d"),
                      r->level_required);
        return;
    }
    const char *materials = loc_str("ui.crafting.failed", "Can't craft \xe2\x80\x94 check materials");
    // An absent reason gets the hint itself; the materials refusal looks up the server's key, with
    // the hint passed as the alternative.
    if (!reason || !reason[0] || std::strcmp(reason, kMaterialsRefusal) == 0) {
        game_window_copy(buf, size, reason && reason[0] ? loc_str(reason, materials) : materials);
        return;
    }
    game_window_copy(buf, size, loc(reason));
}

int crafting_ui_handle_result(CraftingUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    // The reads follow the message order: ok and count, then the two strings below. Declarators
    // are evaluated left to right, so swapping them would swap the values.
    const int ok = msg_read_int(msg), count = msg_read_int(msg);
    char reason[96], out[BOOK_ID_LEN];
    msg_read_str(msg, reason, sizeof(reason));
    msg_read_str(msg, out, sizeof(out));
    // The status is written even while the window is hidden, so it appears the next time the
    // window is shown.
    crafting_ui_result_text(ui, ok, reason, count, out, ui->status, sizeof(ui->status));
    n_log(LOG_INFO, "craft result ok=%d out=%dx%s reason='%s'", ok, count, out, reason);
    if (ui->visible) ui->needs_rebuild = 1;
    return 1;
}

void crafting_ui_resize(CraftingUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    // A hidden window only stores the size; the next toggle places it by the new one.
    if (ui->visible) rebuild(ui);
}

// Nothing to paint by hand: the window consists entirely of toolkit widgets created in rebuild.
void crafting_ui_draw(CraftingUI *) {}

void crafting_ui_destroy(CraftingUI *ui) {
    if (!ui) return;
    clear_ids(ui);
    ui->visible = 0;
}
