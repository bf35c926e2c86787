/* The moderator panel's tool windows: the spawn browser (teleport to a
 * spawn point), the self tools (session-only toggles, map-view rebuild) and
 * the player editor (figures and inventory of one player). Apply sends
 * nothing until the server's values for the target have filled the fields,
 * and a field that is not a whole number in range is named and refused, so
 * one click cannot zero a player by accident. */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arrow_def.h"
#include "clothes_def.h"
#include "loc.h"
#include "msg_types.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "state/entity_manager.h"
#include "ui/client_ui_util.h"
#include "ui/game_window.h"
#include "ui/inventory_ui.h"
#include "ui/mod_ui.h"
#include "ui/mod_ui_widgets.h"
#include "weapon_def.h"

namespace {

using namespace mod_ui_widgets;

// These limits go to field() when the inputs are built. A limit of 96 is ample for the spawn
// filter text.
constexpr int kFilterLimit = 96;
// A field of 12 takes more digits than an int holds (INT_MAX has ten), so the length limit does
// not replace the range check in parse_field. Six digits for a stat and eight for a quantity
// always fit.
constexpr int kFigureLimit = 12, kStatLimit = 6, kQtyLimit = 8;
/* The editor's inventory list where the screen has the room, and the rows
 * it keeps on the smallest one. */
constexpr float kEditListH = 170, kEditListMinRows = 3;
// A zero-based row of the type combo box, not an item type: row 2 is Potion, which give_type turns
// into type 3.
constexpr int kGiveTypeStart = 2; /* Potion */
// Indexed by the item type that arrives with an inventory slot, 0 to 6. The words also end the
// translation keys ("ui.mod_ui.item_type_potion"), so changing one here loses its translations.
const char *const kTypeWords[] = {"none", "weapon", "clothes", "potion", "scroll", "gold", "arrow"};
constexpr int kItemGold = 5;
/* The spawn browser opens at the right of a 1280-wide display, 12 px from
 * its edge, beside the moderation window. */
constexpr float kSpawnsW = 480, kSpawnsX = 1280 - 12 - kSpawnsW;
// Sent as the first integer of MSG_MOD_SELF_TOGGLE, so these numbers are part of the protocol and
// cannot be renumbered on the client alone.
enum { KIND_INVINCIBLE = 0, KIND_INVIS_ENEMIES = 1, KIND_INVIS_PLAYERS = 2, KIND_FAST_TRAVEL = 3 };

// The user pointer is the action number itself, not an address. The new checkbox state is not
// passed on: mod_ui_tools_action reads it from the widget when the action is carried out, so what
// goes out is the state at that moment.
void on_toggle(int, int, void *ud) { mod_ui_set_pending((int)(intptr_t)ud); }
void on_slider(int, double, void *) { mod_ui_set_pending(MOD_ACT_FAST_TRAVEL_MULT); }
// Only marks the item list as out of date; mod_ui_refill_give_items rebuilds it later, outside
// this callback.
void on_give_type(int, int, void *ud) { static_cast<ModUI *>(ud)->give_items_dirty = 1; }

void build_spawns(ModUI *ui) {
    const int lh = line_height(ui->gui);
    // The fixed numbers for a missing line height are what the formulas give for a height of 14: r
    // = 14 + 6 = 20 and C = 28 + 386 = 414. Change both sides together, here and in the other two
    // builders.
    const float r = lh ? (float)lh + 6 : 20, C = lh ? 2.0f * lh + 386 : 414;
    const int w = ui->win_spawns =
        game_window_add(ui->gui, "teleport_spawns", "Teleport — Spawns", kSpawnsX, 60, kSpawnsW, lh ? 3.0f * lh + 436 : 478);
    // Without a window the widget ids stay at the -1 set by mod_ui_init, which the id checks in
    // the actions and handlers rely on.
    if (w < 0) return;
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.spawn_header", "Select a destination, then click Go."), 10, 8, 460, r,
                    N_GUI_ALIGN_LEFT);
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.filter_label", "Filter:"), 10, r + 14, 60, r, N_GUI_ALIGN_LEFT);
    ui->txt_spawn_filter = field(ui, w, 72, r + 14, 320, r, kFilterLimit, "ui.mod_ui.hint_spawn_filter",
                                 "type to narrow the destinations", "ui.mod_ui.tip_spawn_filter",
                                 "Show only the destinations whose name contains what you type.");
    ui->btn_spawn_refresh = button(ui, w, "ui.mod_ui.btn_spawn_refresh", "Refresh", 404, r + 14, 70, r,
                                   MOD_ACT_SPAWN_REFRESH, "ui.mod_ui.tip_spawn_refresh",
                                   "Ask the server for the destination list again.");
    // With a line height of 14 the filter row ends at 54, the list runs from 64 to 404 and Go
    // starts at 414. Both gaps stay 10 pixels at other heights, since the list hangs off C.
    ui->lst_spawns = n_gui_add_listbox(ui->gui, w, 10, C - 350, 460, 340, 1, nullptr, nullptr);
    n_gui_set_widget_tooltip(ui->gui, ui->lst_spawns,
                             loc_str("ui.mod_ui.tip_spawns", "Known spawn points and landmarks. Select one, then Go."));
    ui->btn_spawn_go = button(ui, w, "ui.mod_ui.btn_spawn_go", "Go", 360, C, 110, r + 4, MOD_ACT_SPAWN_GO,
                              "ui.mod_ui.tip_spawn_go", "Teleport yourself to the selected destination.");
}

void build_self_tools(ModUI *ui) {
    const int lh = line_height(ui->gui);
    const float r = lh ? (float)lh + 6 : 20, step = lh ? (float)lh + 14 : 28;
    const int w = ui->win_self_tools = game_window_add(ui->gui, "self_tools", "Self Tools — Admin / Mod", 260, 60, 360,
                                                       lh ? 8.0f * lh + 142 : 254);
    if (w < 0) return;
    // Rows sit one step apart: with a step of 28, row 0 (the heading) is at 10 and row 6 (the
    // status line) at 178.
    auto y = [&](int k) { return 10 + k * step; };
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.self_tools_header", "Session-only self-buffs (admin/mod)."), 10, y(0),
                    340, r, N_GUI_ALIGN_LEFT);
    // Each entry carries the address of the id it fills and the state ModUI remembers for that
    // toggle, so a new checkbox needs one more entry here, a higher loop bound and its own row.
    const struct {
        const char *key, *text, *tip_key, *tip;
        int action, state;
        int *id;
    } boxes[] = {
        {"ui.mod_ui.chk_invincible", "Invincible (absorbs all damage)", "ui.mod_ui.tip_invincible",
         "You take no damage from anything. Lasts for this session only.", MOD_ACT_INVINCIBLE, ui->invincible_manual,
         &ui->chk_invincible},
        {"ui.mod_ui.chk_invis_enemies", "Invisible to enemies (mobs de-aggro + ignore)", "ui.mod_ui.tip_invis_enemies",
         "Monsters lose track of you and will not attack. Lasts for this session only.", MOD_ACT_INVIS_ENEMIES,
         ui->invis_enemies_sent, &ui->chk_invis_enemies},
        {"ui.mod_ui.chk_invis_players", "Invisible to other players (bypasses Detect)", "ui.mod_ui.tip_invis_players",
         "Other players cannot see you, even with a Detect effect. Lasts for this session only.", MOD_ACT_INVIS_PLAYERS,
         ui->invis_players_sent, &ui->chk_invis_players},
    };
    // Row 0 holds the heading, so box k goes on row k + 1; fast travel follows on row 4.
    for (int k = 0; k < 3; k++) {
        *boxes[k].id = n_gui_add_checkbox(ui->gui, w, loc_str(boxes[k].key, boxes[k].text), 10, y(k + 1), 340, r,
                                          boxes[k].state, on_toggle, act(boxes[k].action));
        n_gui_set_widget_tooltip(ui->gui, *boxes[k].id, loc_str(boxes[k].tip_key, boxes[k].tip));
    }
    ui->chk_fast_travel = n_gui_add_checkbox(ui->gui, w, loc_str("ui.mod_ui.chk_fast_travel", "Fast travel"), 10, y(4),
                                             120, r, ui->fast_travel_sent, on_toggle, act(MOD_ACT_FAST_TRAVEL));
    n_gui_set_widget_tooltip(ui->gui, ui->chk_fast_travel,
                             loc_str("ui.mod_ui.tip_fast_travel", "Walk at the multiplier on the right instead of normal speed."));
    // Starts at the remembered multiplier. Moving it queues MOD_ACT_FAST_TRAVEL_MULT, a different
    // action from ticking the box, because a move matters to the server only while fast travel is
    // on.
    ui->sld_fast_travel_mult = n_gui_add_slider(ui->gui, w, 135, y(4), 155, r, MOD_UI_FAST_TRAVEL_MIN,
                                                MOD_UI_FAST_TRAVEL_MAX, ui->fast_travel_mult_cached, 0, on_slider, ui);
    // Whole steps match the "%.0f" format below: the number shown is the multiplier that gets
    // sent, not a rounded one.
    n_gui_slider_set_step(ui->gui, ui->sld_fast_travel_mult, 1.0);
    n_gui_slider_set_value_format(ui->gui, ui->sld_fast_travel_mult, "× %.0f");
    n_gui_set_widget_tooltip(ui->gui, ui->sld_fast_travel_mult,
                             loc_str("ui.mod_ui.tip_fast_travel_mult",
                                     "How many times normal walking speed fast travel gives you."));
    ui->btn_regen_map_views =
        button(ui, w, "ui.mod_ui.btn_regen_map_views", "Regenerate Map Views", 10, y(5), 340, r, MOD_ACT_REGEN_MAP_VIEWS,
               "ui.mod_ui.tip_regen_map_views",
               "Re-scan every overworld and re-send the whole-map pictures to the players who own that map. Use after "
               "editing the world; it takes a while.");
    ui->lbl_self_tools_status =
        n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.self_tools_status", "Toggles are session-only. Logout clears them all."),
                        10, y(6), 340, r, N_GUI_ALIGN_LEFT);
}

void build_editor(ModUI *ui) {
    const int lh = line_height(ui->gui);
    // A missing line height again falls back to the results for 14: rows of 20 and buttons of 24.
    const float r = lh ? (float)lh + 6 : 20, bh = lh ? (float)lh + 10 : 24, gap = 6;
    /* Top to bottom: the target and Refresh; the figures in four rows,
     * Apply beside the lone gold; the inventory's heading with its two
     * buttons; the list; the give row; the answer. The list takes what the
     * smallest screen the client opens leaves, so the answer and every
     * button are in view without scrolling. */
    const float y0 = 8 + bh + gap, dy = r + gap, head_y = y0 + 4 * dy + 2, ly = head_y + bh + gap;
    const float status_h = lh ? 2.0f * lh + 12 : 40, title = ui->gui->style.titlebar_h;
    // Everything under the list: gap, give row, gap, answer, margin. With the same sizes that is 6
    // + 20 + 6 + 40 + 8 = 80 pixels. A widget added below the list must be counted here, or the
    // window outgrows the smallest screen.
    const float below_list = gap + r + gap + status_h + 8;
    // The list takes the room left on the smallest screen, capped at 170. The outer max wins over
    // that: three rows are kept (60 pixels at a row of 20) even if the window then gets taller
    // than that screen.
    const float list_h = std::max(kEditListMinRows * r, std::min(kEditListH, GAME_WINDOW_SMALLEST_H - title - ly - below_list));
    const float gy = ly + list_h + gap, status_y = gy + r + gap;
    // The height adds up to ly + list_h + below_list + title, so when the screen decides the
    // list's height the window is exactly GAME_WINDOW_SMALLEST_H tall.
    const int w = ui->win_edit_player =
        game_window_add(ui->gui, "edit_player", "Edit Player", 80, 60, 520, status_y + status_h + 8 + title);
    if (w < 0) return;
    ui->lbl_edit_target = n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.edit_no_player", "Editing: (no player selected)"),
                                          10, 8, 414, r, N_GUI_ALIGN_LEFT);
    ui->btn_edit_refresh = button(ui, w, "ui.mod_ui.btn_edit_refresh", "Refresh", 430, 8, 80, bh, MOD_ACT_EDIT_REFRESH,
                                  "ui.mod_ui.tip_edit_refresh",
                                  "Re-read the selected player's live values into the fields below, discarding your edits.");
    // Row and column give the place, the last member the id to fill. The entries follow
    // kEditFieldLabels, and the same order of ten is repeated in edit_apply and
    // mod_ui_handle_edit_data; a figure added or moved here has to change there and in edit_shown
    // too, or values land in the wrong field.
    const struct {
        int row, col;
        const char *key, *text, *hint_key, *hint, *tip_key, *tip;
        int limit;
        int *id;
    } fields[] = {
        {0, 0, kEditFieldLabels[0].key, kEditFieldLabels[0].text, "ui.mod_ui.hint_edit_level", "0 if blank",
         "ui.mod_ui.tip_edit_level", "Character level. Set XP to match, or the XP bar reads as empty.", kFigureLimit,
         &ui->txt_edit_level},
        {0, 1, kEditFieldLabels[1].key, kEditFieldLabels[1].text, "ui.mod_ui.hint_edit_xp", "0 if blank", "ui.mod_ui.tip_edit_xp",
         "Total experience. Below the floor for the level above, the XP bar shows as empty.", kFigureLimit,
         &ui->txt_edit_xp},
        {0, 2, kEditFieldLabels[2].key, kEditFieldLabels[2].text, "ui.mod_ui.hint_edit_dist", "0 if blank",
         "ui.mod_ui.tip_edit_dist", "Unspent stat points the player still has to distribute.", kFigureLimit,
         &ui->txt_edit_dist},
        {1, 0, kEditFieldLabels[3].key, kEditFieldLabels[3].text, "ui.mod_ui.hint_edit_gold", "0 if blank", "ui.mod_ui.tip_edit_gold",
         "Money carried, in gold.", kFigureLimit, &ui->txt_edit_gold},
        {2, 0, kEditFieldLabels[4].key, kEditFieldLabels[4].text, "ui.mod_ui.hint_edit_stat", "0 if blank", nullptr, nullptr,
         kStatLimit, &ui->txt_edit_str},
        {2, 1, kEditFieldLabels[5].key, kEditFieldLabels[5].text, "ui.mod_ui.hint_edit_stat", "0 if blank", nullptr, nullptr,
         kStatLimit, &ui->txt_edit_dex},
        {2, 2, kEditFieldLabels[6].key, kEditFieldLabels[6].text, "ui.mod_ui.hint_edit_stat", "0 if blank", nullptr, nullptr,
         kStatLimit, &ui->txt_edit_con},
        {3, 0, kEditFieldLabels[7].key, kEditFieldLabels[7].text, "ui.mod_ui.hint_edit_stat", "0 if blank", nullptr, nullptr,
         kStatLimit, &ui->txt_edit_intel},
        {3, 1, kEditFieldLabels[8].key, kEditFieldLabels[8].text, "ui.mod_ui.hint_edit_stat", "0 if blank", nullptr, nullptr,
         kStatLimit, &ui->txt_edit_wis},
        {3, 2, kEditFieldLabels[9].key, kEditFieldLabels[9].text, "ui.mod_ui.hint_edit_stat", "0 if blank", nullptr, nullptr,
         kStatLimit, &ui->txt_edit_cha},
    };
    // Columns are 168 pixels apart, label first and input 60 further on: column 2 has its label at
    // 346 and its input from 414 to 512, inside the 520-wide window.
    for (const auto &f : fields) {
        const float y = y0 + f.row * dy;
        n_gui_add_label(ui->gui, w, loc_str(f.key, f.text), 10 + 168.0f * f.col, y, 60, r, N_GUI_ALIGN_LEFT);
        *f.id = field(ui, w, 70 + 168.0f * f.col, y, 98, r, f.limit, f.hint_key, f.hint, f.tip_key, f.tip);
        /* none of the figures the server keeps goes below zero */
        n_gui_textarea_set_number_only(ui->gui, *f.id, N_GUI_TEXT_DIGITS);
    }
    // Placed on row 1, where gold takes just the first column and leaves the right side free.
    ui->btn_edit_apply = button(ui, w, "ui.mod_ui.btn_apply_stats", "Apply Stats", 370, y0 + dy, 140, bh,
                                MOD_ACT_EDIT_APPLY, "ui.mod_ui.tip_edit_apply",
                                "Send every field above to the server. The change is immediate and saved.");
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.inventory_header", "Inventory:"), 10, head_y, 180, r,
                    N_GUI_ALIGN_LEFT);
    ui->lst_edit_inventory = n_gui_add_listbox(ui->gui, w, 10, ly, 500, list_h, 1, nullptr, nullptr);
    n_gui_set_widget_tooltip(ui->gui, ui->lst_edit_inventory,
                             loc_str("ui.mod_ui.tip_edit_inventory",
                                     "What the player is carrying. Select a line to remove that one slot."));
    ui->btn_edit_remove_slot = button(ui, w, "ui.mod_ui.btn_remove_selected", "Remove Selected", 200, head_y, 150, bh,
                                      MOD_ACT_REMOVE_SLOT, "ui.mod_ui.tip_edit_remove_slot",
                                      "Delete the selected inventory slot.");
    ui->btn_edit_clear_inv = button(ui, w, "ui.mod_ui.btn_clear_inventory", "Clear Inventory", 360, head_y, 150, bh,
                                    MOD_ACT_CLEAR_INV, "ui.mod_ui.tip_edit_clear_inv",
                                    "Delete everything the player is carrying. This cannot be undone.");
    ui->cmb_give_item_type = n_gui_add_combobox(ui->gui, w, 10, gy, 100, r, on_give_type, ui);
    // The order is the protocol's: give_type sends the row number plus one, so Weapon must stay
    // first (1) and Arrow last (6), in step with kTypeWords.
    const struct {
        const char *key, *text;
    } types[] = {{"ui.mod_ui.give_type_weapon", "Weapon"}, {"ui.mod_ui.give_type_clothes", "Clothes"},
                 {"ui.mod_ui.give_type_potion", "Potion"}, {"ui.mod_ui.give_type_scroll", "Scroll"},
                 {"ui.mod_ui.give_type_gold", "Gold"},     {"ui.mod_ui.give_type_arrow", "Arrow"}};
    for (const auto &t : types) n_gui_combobox_add_item(ui->gui, ui->cmb_give_item_type, loc_str(t.key, t.text));
    n_gui_combobox_set_selected(ui->gui, ui->cmb_give_item_type, kGiveTypeStart);
    n_gui_set_widget_tooltip(ui->gui, ui->cmb_give_item_type,
                             loc_str("ui.mod_ui.tip_give_type", "Kind of item to give. It decides what the list beside it offers."));
    ui->cmb_give_item_id = n_gui_add_combobox(ui->gui, w, 116, gy, 170, r, nullptr, nullptr);
    n_gui_set_widget_tooltip(ui->gui, ui->cmb_give_item_id,
                             loc_str("ui.mod_ui.tip_give_id", "Which item to give, from the definitions loaded for the chosen kind."));
    ui->txt_give_item_qty = field(ui, w, 292, gy, 60, r, kQtyLimit, "ui.mod_ui.hint_give_qty", "how many",
                                  "ui.mod_ui.tip_give_qty", "How many to give. Only stackable items take more than 1.");
    n_gui_textarea_set_number_only(ui->gui, ui->txt_give_item_qty, N_GUI_TEXT_DIGITS);
    // Starts at one so that Give works without typing a quantity.
    n_gui_textarea_set_text(ui->gui, ui->txt_give_item_qty, "1");
    ui->btn_give_item = button(ui, w, "ui.mod_ui.btn_give", "Give", 358, gy, 152, bh, MOD_ACT_GIVE,
                               "ui.mod_ui.tip_give_item", "Put the chosen item into the player's bag. It fails if they have no room.");
    // Two lines high, since the server's answers and the refusals of edit_apply both show here.
    ui->lbl_edit_status = n_gui_add_label(ui->gui, w, "", 10, status_y, 500, status_h, N_GUI_ALIGN_LEFT);
    // Asks for the first fill directly, so the item list does not depend on whether selecting
    // Potion above called on_give_type.
    ui->give_items_dirty = 1;
}

// Flips the flag and makes the window follow it. An unbuilt window leaves the flag alone, so
// callers can read it afterwards to learn whether the window is now open. Raising matters because
// the tool windows overlap the others.
void open_or_close(ModUI *ui, int win, int *flag) {
    if (win < 0) return;
    *flag = !*flag;
    if (*flag) {
        n_gui_open_window(ui->gui, win);
        n_gui_raise_window(ui->gui, win);
    } else {
        n_gui_close_window(ui->gui, win);
    }
}

// A checkbox that was not built counts as off; the result is exactly 0 or 1, as the message
// carries it.
int checked(ModUI *ui, int id) { return id >= 0 && n_gui_checkbox_is_checked(ui->gui, id) ? 1 : 0; }

// The message has one layout for all four kinds, so the double is sent even where it means
// nothing; the kinds without a multiplier pass 0.
void send_toggle(ModUI *ui, NETWORK *server, int kind, int on, double value) {
    const int ints[2] = {kind, on};
    mod_ui_send(ui, ui->lbl_self_tools_status, server, MSG_MOD_SELF_TOGGLE, ints, 2, &value, 1, nullptr, 0);
}

/* A request of the editor: its answer shows in the editor's status line. */
void edit_send(ModUI *ui, NETWORK *server, int type, const int *ints, int nints, const char *const *strs, int nstrs) {
    mod_ui_send(ui, ui->lbl_edit_status, server, type, ints, nints, nullptr, 0, strs, nstrs);
}

/* Asks for the target's values; their answer fills every field. */
void edit_reread(ModUI *ui, NETWORK *server) {
    const char *s[1] = {ui->edit_target};
    // Stays set until the next 317 arrives, which clears it. This is what lets that answer
    // overwrite fields the moderator has already typed in.
    ui->edit_reread = 1;
    edit_send(ui, server, MSG_MOD_EDIT_PLAYER_REQ, nullptr, 0, s, 1);
}

// The multiplier to send, kept within 1 to 20; the remembered value stands in when the slider was
// not built.
float slider_mult(ModUI *ui) {
    float v = ui->sld_fast_travel_mult >= 0 ? (float)n_gui_slider_get_value(ui->gui, ui->sld_fast_travel_mult)
                                            : ui->fast_travel_mult_cached;
    // Written as a negated comparison so that a NaN, which fails every comparison, also ends up at
    // the minimum; v < minimum would let it through.
    if (!(v >= MOD_UI_FAST_TRAVEL_MIN)) v = MOD_UI_FAST_TRAVEL_MIN;
    if (v > MOD_UI_FAST_TRAVEL_MAX) v = MOD_UI_FAST_TRAVEL_MAX;
    return v;
}

// Returns a string even for an id below 0, so parse_field and the spawn filter need no test for a
// missing widget.
const char *text_of(ModUI *ui, int id) { return id >= 0 ? n_gui_textarea_get_text(ui->gui, id) : ""; }

/* A figure of the editor: blank is 0; anything but a base-10 whole number
 * in int range is refused (never wrapped into another value). */
bool parse_field(const char *t, int *out) {
    if (!t[0]) {
        *out = 0;
        return true;
    }
    if (std::isspace((unsigned char)t[0])) return false; /* as strict at the start as at the end */
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(t, &end, 10);
    // "abc" leaves end at t, and "12x" leaves it at the x. 3000000000 fits a 64-bit long and is
    // caught by INT_MAX, while a 32-bit long reports it through errno. On refusal out is left
    // untouched.
    if (errno || end == t || *end || v < INT_MIN || v > INT_MAX) return false;
    *out = (int)v;
    return true;
}

// The editor's button toggles. Closing sends nothing and keeps the target, so a later opening with
// no player selected returns to the same one.
void edit_open(ModUI *ui, NETWORK *server) {
    if (ui->edit_visible) {
        open_or_close(ui, ui->win_edit_player, &ui->edit_visible);
        return;
    }
    if (const char *sel = mod_ui_selected_player(ui)) {
        // Compared before the copy below overwrites the old name. A new target makes edit_apply
        // refuse until that player's values arrive; without this, the previous player's figures
        // could be sent under the new name.
        if (std::strcmp(sel, ui->edit_target) != 0) ui->edit_loaded = 0;
        game_window_copy(ui->edit_target, sizeof ui->edit_target, sel);
    }
    open_or_close(ui, ui->win_edit_player, &ui->edit_visible);
    char label[128];
    if (ui->edit_target[0])
        std::snprintf(label, sizeof label, game_window_fmt("ui.mod_ui.editing_loading_fmt", "Editing: %s (loading…)"),
                      ui->edit_target);
    else
        game_window_copy(label, sizeof label, loc_str("ui.mod_ui.edit_no_player", "Editing: (no player selected)"));
    mod_ui_status(ui, ui->lbl_edit_target, label);
    mod_ui_status(ui, ui->lbl_edit_status, "");
    // Asked again even for the same player, whose values may have changed while the window was
    // closed. The answer replaces whatever the fields still hold.
    if (ui->edit_target[0]) edit_reread(ui, server);
}

void edit_apply(ModUI *ui, NETWORK *server) {
    // The fields hold another player's figures, or none, until a 317 has filled them, and a blank
    // would be sent as 0.
    if (!ui->edit_loaded) {
        mod_ui_status(ui, ui->lbl_edit_status,
                      loc_str("ui.mod_ui.edit_not_loaded", "Wait for the player's values to arrive before applying."));
        return;
    }
    // The same order as the fields table and the figures of a 317. The server receives bare
    // numbers, so their position is all that tells strength from gold.
    const int order[kEditFieldCount] = {ui->txt_edit_level, ui->txt_edit_xp,    ui->txt_edit_dist,
                                        ui->txt_edit_gold,  ui->txt_edit_str,   ui->txt_edit_dex,
                                        ui->txt_edit_con,   ui->txt_edit_intel, ui->txt_edit_wis,
                                        ui->txt_edit_cha};
    int v[kEditFieldCount];
    // All fields are checked before anything is sent. The first bad one is named and ends the
    // attempt, so no partial change goes out.
    for (int i = 0; i < kEditFieldCount; i++) {
        if (parse_field(text_of(ui, order[i]), &v[i])) continue;
        char name[64], msg[160];
        edit_field_name(i, name, sizeof name);
        std::snprintf(msg, sizeof msg, game_window_fmt("ui.mod_ui.edit_bad_field_fmt", "%s is not a whole number."),
                      name);
        mod_ui_status(ui, ui->lbl_edit_status, msg);
        return;
    }
    const char *s[1] = {ui->edit_target};
    edit_send(ui, server, MSG_MOD_EDIT_PLAYER_APPLY, v, kEditFieldCount, s, 1);
}

/* The give type of the combo box: 1..6, 1 for no valid selection. */
int give_type(ModUI *ui) {
    const int i = ui->cmb_give_item_type >= 0 ? n_gui_combobox_get_selected(ui->gui, ui->cmb_give_item_type) : -1;
    return i >= 0 && i < 6 ? i + 1 : 1;
}

/* The id behind row `index` of the give list for give type `type`: the
 * kind's definitions in their loaded order, as the list is filled; NULL
 * past the end and for gold, which has no list of its own. */
const char *give_id_at(int type, int index) {
    if (index < 0) return nullptr;
    switch (type) {
    case ITEM_CLOTHES: return index < clothes_defs_count() ? clothes_def_get_by_index(index)->item_id : nullptr;
    case ITEM_POTION: return index < potion_defs_count() ? potion_def_get_by_index(index)->item_id : nullptr;
    case ITEM_SCROLL: return index < scroll_defs_count() ? scroll_def_get_by_index(index)->item_id : nullptr;
    case ITEM_ARROW: return index < arrow_defs_count() ? arrow_def_get_by_index(index)->arrow_id : nullptr;
    case ITEM_WEAPON: return index < weapon_defs_count() ? weapon_def_get_by_index(index)->item_id : nullptr;
    default: return nullptr;
    }
}

void give(ModUI *ui, NETWORK *server) {
    const int type = give_type(ui);
    // Stays empty when the row has no definition behind it, as with gold: its one row is a hint,
    // and the type and quantity say it all.
    char id[MOD_UI_ITEM_ID_MAX] = "";
    if (ui->cmb_give_item_id >= 0) {
        const char *row_id = give_id_at(type, n_gui_combobox_get_selected(ui->gui, ui->cmb_give_item_id));
        if (row_id) game_window_copy(id, sizeof id, row_id);
    }
    int qty = 1;
    // Unlike the figures in edit_apply, a bad quantity is not refused but becomes 1. Blank parses
    // as 0 and so becomes 1 as well.
    if (!parse_field(text_of(ui, ui->txt_give_item_qty), &qty) || qty < 1) qty = 1;
    const int ints[2] = {type, qty};
    const char *s[2] = {ui->edit_target, id};
    edit_send(ui, server, MSG_MOD_GIVE_ITEM, ints, 2, s, 2);
}

void remove_slot(ModUI *ui, NETWORK *server) {
    const int row = ui->lst_edit_inventory >= 0 ? n_gui_listbox_get_selected(ui->gui, ui->lst_edit_inventory) : -1;
    // The bound is the number of slots kept from the last 317; the list rows were added from
    // edit_inv in the same order, so a row is an index into it.
    if (row < 0 || row >= ui->edit_inv_count) {
        mod_ui_status(ui, ui->lbl_edit_status, loc_str("ui.mod_ui.select_inv_row", "Select an inventory row first."));
        return;
    }
    const char *s[1] = {ui->edit_target};
    // Sends the slot number, not the row: if the first item carried sits in slot 4, row 0 sends 4.
    edit_send(ui, server, MSG_MOD_REMOVE_SLOT, &ui->edit_inv[row].slot, 1, s, 1);
}

void spawn_go(ModUI *ui, NETWORK *server) {
    const int row = ui->lst_spawns >= 0 ? n_gui_listbox_get_selected(ui->gui, ui->lst_spawns) : -1;
    if (row < 0 || row >= ui->filter_view_count) return;
    // The filter makes rows and table entries differ. If it leaves entries 3 and 7, row 1 reads
    // filter_view[1] = 7 and sends the id of spawns[7].
    const char *s[1] = {ui->spawns[ui->filter_view[row]].id};
    // The spawn browser has no status line of its own, so its answers go to the one of the main
    // window.
    mod_ui_send(ui, ui->lbl_status, server, MSG_MOD_TELEPORT_TO_SPAWN, nullptr, 0, nullptr, 0, s, 1);
}

} // namespace

void mod_ui_build_tools(ModUI *ui) {
    build_spawns(ui);
    build_self_tools(ui);
    build_editor(ui);
}

// Returns 1 when the action belongs to the tool windows, even if nothing was sent, and 0 to leave
// it to the caller.
int mod_ui_tools_action(ModUI *ui, NETWORK *server, int action) {
    switch (action) {
    case MOD_ACT_SPAWNS_TOGGLE:
        open_or_close(ui, ui->win_spawns, &ui->spawn_visible);
        // True here means the window was just opened; closing asks for nothing. Marking the rows
        // for a rebuild shows the entries already held while the fresh list is on its way.
        if (ui->spawn_visible) {
            ui->spawn_needs_rebuild = 1;
            mod_ui_send(ui, ui->lbl_status, server, MSG_MOD_SPAWN_LIST_REQ, nullptr, 0, nullptr, 0, nullptr, 0);
        }
        return 1;
    case MOD_ACT_SPAWN_REFRESH:
        mod_ui_send(ui, ui->lbl_status, server, MSG_MOD_SPAWN_LIST_REQ, nullptr, 0, nullptr, 0, nullptr, 0);
        return 1;
    case MOD_ACT_SPAWN_GO: spawn_go(ui, server); return 1;
    case MOD_ACT_SELF_TOGGLE: open_or_close(ui, ui->win_self_tools, &ui->self_tools_visible); return 1;
    case MOD_ACT_INVINCIBLE:
        // The box is read once and both fields take that value, so the remembered state and the
        // one sent agree.
        ui->invincible_manual = ui->invincible_last_sent = checked(ui, ui->chk_invincible);
        send_toggle(ui, server, KIND_INVINCIBLE, ui->invincible_last_sent, 0);
        return 1;
    case MOD_ACT_INVIS_ENEMIES:
        ui->invis_enemies_sent = checked(ui, ui->chk_invis_enemies);
        send_toggle(ui, server, KIND_INVIS_ENEMIES, ui->invis_enemies_sent, 0);
        return 1;
    case MOD_ACT_INVIS_PLAYERS:
        ui->invis_players_sent = checked(ui, ui->chk_invis_players);
        send_toggle(ui, server, KIND_INVIS_PLAYERS, ui->invis_players_sent, 0);
        return 1;
    case MOD_ACT_FAST_TRAVEL:
        ui->fast_travel_sent = checked(ui, ui->chk_fast_travel);
        // Read again from the slider before sending, so the server and the local prediction get
        // the same multiplier. Unticking still sends it, with on = 0, and puts the local speed
        // back to 1.
        ui->fast_travel_mult_cached = slider_mult(ui);
        send_toggle(ui, server, KIND_FAST_TRAVEL, ui->fast_travel_sent, ui->fast_travel_mult_cached);
        /* the prediction walks as the server will, so the moderator is not pulled back */
        entity_manager_set_local_speed_mult(ui->fast_travel_sent ? ui->fast_travel_mult_cached : 1.0f);
        return 1;
    case MOD_ACT_FAST_TRAVEL_MULT:
        ui->fast_travel_mult_cached = slider_mult(ui);
        // With fast travel off a move of the slider is just remembered. Set it to 8 and nothing is
        // sent; ticking the box later sends 8.
        if (!ui->fast_travel_sent) return 1;
        send_toggle(ui, server, KIND_FAST_TRAVEL, 1, ui->fast_travel_mult_cached);
        entity_manager_set_local_speed_mult(ui->fast_travel_mult_cached);
        return 1;
    case MOD_ACT_REGEN_MAP_VIEWS:
        mod_ui_send(ui, ui->lbl_self_tools_status, server, MSG_MOD_REGEN_MAP_VIEWS, nullptr, 0, nullptr, 0, nullptr, 0);
        // Shown at once because the rebuild takes a while; the 280 answering this request goes to
        // the same label and replaces it.
        mod_ui_status(ui, ui->lbl_self_tools_status,
                      loc_str("ui.mod_ui.regen_map_views_sent", "Map views regenerating on the server..."));
        return 1;
    case MOD_ACT_EDIT_TOGGLE: edit_open(ui, server); return 1;
    default: break;
    }
    // Relies on the editor's actions being consecutive, 24 to 28. The switch below treats whatever
    // it does not name as Clear Inventory, so a new number placed inside this range needs its own
    // case.
    if (action < MOD_ACT_EDIT_REFRESH || action > MOD_ACT_CLEAR_INV) return 0;
    // Without a target the action is taken and dropped, so the requests below can count on a name.
    if (!ui->edit_target[0]) return 1;
    const char *s[1] = {ui->edit_target};
    switch (action) {
    case MOD_ACT_EDIT_REFRESH: edit_reread(ui, server); return 1;
    case MOD_ACT_EDIT_APPLY: edit_apply(ui, server); return 1;
    case MOD_ACT_GIVE: give(ui, server); return 1;
    case MOD_ACT_REMOVE_SLOT: remove_slot(ui, server); return 1;
    // Of the range checked above, only MOD_ACT_CLEAR_INV reaches this line.
    default: edit_send(ui, server, MSG_MOD_CLEAR_INVENTORY, nullptr, 0, s, 1); return 1;
    }
}

void mod_ui_refill_give_items(ModUI *ui) {
    // Cleared before the checks, so a panel without the widget does not try again every frame.
    ui->give_items_dirty = 0;
    if (!ui->gui || ui->cmb_give_item_id < 0) return;
    n_gui_combobox_clear(ui->gui, ui->cmb_give_item_id);
    // mod_ui_process refills before it carries out an action. Give therefore looks up its row in a
    // list that matches the chosen type, even if both changed in the same frame.
    const int type = give_type(ui);
    if (type == kItemGold)
        n_gui_combobox_add_item(ui->gui, ui->cmb_give_item_id, loc_str("ui.mod_ui.give_money_hint", "(amount = Qty)"));
    /* the rows read as the bag names the items; Give sends the row's id */
    for (int i = 0; const char *id = give_id_at(type, i); i++) {
        char name[128]; /* a definition's display name is at most 63 bytes */
        inventory_ui_item_name_of(type, id, name, sizeof name);
        n_gui_combobox_add_item(ui->gui, ui->cmb_give_item_id, name);
    }
    // Selects the first row so Give has an item without a further click; a kind with no
    // definitions stays unselected.
    if (n_gui_combobox_get_count(ui->gui, ui->cmb_give_item_id) > 0)
        n_gui_combobox_set_selected(ui->gui, ui->cmb_give_item_id, 0);
}

// Made to be called every frame: it returns at once unless the filter text's hash changed or new
// entries were marked.
void mod_ui_rebuild_spawns(ModUI *ui) {
    const char *filter = text_of(ui, ui->txt_spawn_filter);
    const int h = client_str_hash(filter);
    if (!ui->spawn_needs_rebuild && h == ui->spawn_filter_hash) return;
    ui->spawn_needs_rebuild = 0;
    ui->spawn_filter_hash = h;
    if (ui->lst_spawns < 0) return;
    n_gui_listbox_clear(ui->gui, ui->lst_spawns);
    ui->filter_view_count = 0;
    for (int i = 0; i < ui->spawn_count && ui->filter_view_count < MOD_UI_MAX_SPAWNS; i++) {
        // Tests the label, the text the moderator sees, and not the id that gets sent.
        if (filter[0] && !client_ci_substr(ui->spawns[i].label, filter)) continue;
        n_gui_listbox_add_item(ui->gui, ui->lst_spawns, ui->spawns[i].label);
        // Added together with its list row, so row n of the list is filter_view[n]; spawn_go
        // depends on the two staying in step.
        ui->filter_view[ui->filter_view_count++] = i;
    }
}

// The list comes in pages: page number, whether more follow, entry count, then the entries. Page 0
// starts the table over and later pages append to it.
void mod_ui_handle_spawn_list(ModUI *ui, NETW_MSG *msg) {
    int page = 0, more = 0, count = 0;
    get_int_from_msg(msg, &page);
    get_int_from_msg(msg, &more);
    get_int_from_msg(msg, &count);
    if (page == 0) ui->spawn_count = 0;
    ui->spawn_paging_in_progress = more != 0;
    ui->spawn_needs_rebuild = 1;
    for (int i = 0; i < count; i++) {
        // Zeroed for each entry, so nothing carries over from the one before.
        ModSpawn e{};
        char *id = nullptr;
        // The id comes first in an entry, so failing to read it marks the end of the data. A count
        // larger than the message holds stops here instead of looping on.
        if (get_str_from_msg(msg, &id) != TRUE) break;
        game_window_copy(e.id, sizeof e.id, id);
        // The string was allocated by get_str_from_msg and belongs to this function; e.id has its
        // own copy by now.
        free(id);
        msg_read_str(msg, e.label, sizeof e.label);
        msg_read_str(msg, e.map_id, sizeof e.map_id);
        int *v[5] = {&e.cx, &e.cy, &e.tile_x, &e.tile_y, &e.kind};
        bool whole = true;
        // The && stops reading after the first failure, so the later numbers keep their zeros.
        for (int *x : v) whole = whole && get_int_from_msg(msg, x) == TRUE;
        /* past the table's room an entry is read and dropped */
        if (ui->spawn_count < MOD_UI_MAX_SPAWNS) ui->spawns[ui->spawn_count++] = e;
        if (!whole) break;
    }
}

// Reads the name, the ten figures, then a count and the inventory entries (slot, type, id, count).
// The data is stored first and the widgets updated afterwards.
void mod_ui_handle_edit_data(ModUI *ui, NETW_MSG *msg) {
    char name[MOD_UI_NAME_MAX];
    msg_read_str(msg, name, sizeof name);
    int v[10];
    for (int &x : v) x = msg_read_int(msg);
    int count = msg_read_int(msg);
    if (count < 0) count = 0;
    ui->edit_inv_count = 0;
    for (int i = 0; i < count; i++) {
        ModInvSlot s{};
        if (get_int_from_msg(msg, &s.slot) != TRUE) break;
        s.type = msg_read_int(msg);
        msg_read_str(msg, s.item_id, sizeof s.item_id);
        // Leaves before storing, so an entry cut short at its last number is not listed. Entries
        // beyond the table's 100 are still read, but dropped.
        if (get_int_from_msg(msg, &s.count) != TRUE) break;
        if (ui->edit_inv_count < MOD_UI_MAX_INV) ui->edit_inv[ui->edit_inv_count++] = s;
    }
    /* a 317 the editor asked for fills every field; one the server sends
     * after a change refreshes only those still showing the last values,
     * not what the moderator is typing */
    const bool fill_all = ui->edit_reread || !ui->edit_loaded || std::strcmp(name, ui->edit_target) != 0;
    ui->edit_reread = 0;
    int shown[10];
    // Keeps the old values for the comparison further down, which needs what the fields displayed
    // before this message, not what it brought.
    std::memcpy(shown, ui->edit_shown, sizeof shown);
    std::memcpy(ui->edit_shown, v, sizeof shown);
    // An answer without a name changes neither the target nor edit_loaded, so it cannot by itself
    // enable Apply.
    if (name[0]) {
        game_window_copy(ui->edit_target, sizeof ui->edit_target, name);
        ui->edit_loaded = 1;
    }
    if (ui->win_edit_player < 0) return;
    char label[128];
    std::snprintf(label, sizeof label, game_window_fmt("ui.mod_ui.editing_fmt", "Editing: %s"),
                  name[0] ? name : loc_str("ui.mod_ui.unknown_player", "(unknown)"));
    mod_ui_status(ui, ui->lbl_edit_target, label);
    const int ids[10] = {ui->txt_edit_level, ui->txt_edit_xp,  ui->txt_edit_dist,  ui->txt_edit_gold, ui->txt_edit_str,
                         ui->txt_edit_dex,   ui->txt_edit_con, ui->txt_edit_intel, ui->txt_edit_wis,  ui->txt_edit_cha};
    for (int i = 0; i < 10; i++) {
        if (ids[i] < 0) continue;
        char t[16], was[16];
        std::snprintf(t, sizeof t, "%d", v[i]);
        std::snprintf(was, sizeof was, "%d", shown[i]);
        // Say a field was filled with 5 and the moderator typed 7. An unasked 317 with 6 finds "7"
        // instead of "5" and leaves it. After Apply, a 317 with 7 leaves the field as it is,
        // already right, and records 7; a later one with 9 finds "7" unchanged and shows 9.
        if (fill_all || std::strcmp(n_gui_textarea_get_text(ui->gui, ids[i]), was) == 0)
            n_gui_textarea_set_text(ui->gui, ids[i], t);
    }
    if (ui->lst_edit_inventory < 0) return;
    // Row order must stay that of edit_inv, since remove_slot uses the selected row as its index.
    n_gui_listbox_clear(ui->gui, ui->lst_edit_inventory);
    for (int i = 0; i < ui->edit_inv_count; i++) {
        const ModInvSlot &s = ui->edit_inv[i];
        const char *word = "?";
        // Keeps the type inside the seven entries of kTypeWords; an unknown one from the server
        // shows as "?".
        if (s.type >= 0 && s.type <= 6) {
            char key[48];
            std::snprintf(key, sizeof key, "ui.mod_ui.item_type_%s", kTypeWords[s.type]);
            word = loc_str(key, kTypeWords[s.type]);
        }
        char row[160];
        // Slot 3 holding five of a potion reads "[ 3] potion", the item id, then "× 5". The number
        // in brackets is the slot that Remove Selected sends.
        std::snprintf(row, sizeof row, "[%2d] %-7s %s × %d", s.slot, word, s.item_id, s.count);
        n_gui_listbox_add_item(ui->gui, ui->lst_edit_inventory, row);
    }
}
