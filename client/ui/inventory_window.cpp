/* The inventory and character window's build: the left panel (level,
 * experience, equipment rows, health, mana, stats, attack and defence), the
 * bag grid with its locked cells and scrollbar, the selected item's area
 * with the hotbar row, the drop pop-up, and the window's life cycle.
 * The window is never taller or wider than the screen: its layout is
 * planned for the room there is (the sheet packed tighter in steps, the
 * bag's cells narrower and its rows fewer) so everything stays in view on
 * the smallest screen the client opens; what still does not fit (a large
 * font) is scrolled to with the wheel. Widget callbacks only mark the
 * record; the texts come from inventory_window_texts.cpp. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "books.h"
#include "combat_stats.h"
#include "core/asset_resolve.h"
#include "core/server_view.h"
#include "game_window.h"
#include "icon_cache.h"
#include "ui/inventory_ui.h"
#include "inventory_window_internal.h"
#include "loc.h"
#include "stat_ui.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

/* Window size at scale 1 (where the screen has the room); the bag cell
 * pitch there; the gap kept under the selected item's area. */
constexpr float kW = 820, kH = 640, kCell = 84, kActionBottomGap = 6;
/* Right of the bag's five columns: the gap and its scroll bar. */
constexpr float kBagBar = 16;
/* A cell's icon is never drawn smaller than this: below it a cell keeps the
 * icon and one line of the name. */
constexpr float kMinCellIcon = 24;

struct Label {
    const char *key, *english;
};
const Label kStatNames[6] = {
    {"ui.inventory_ui.stat_strength", "Strength"},         {"ui.inventory_ui.stat_dexterity", "Dexterity"},
    {"ui.inventory_ui.stat_constitution", "Constitution"}, {"ui.inventory_ui.stat_intelligence", "Intelligence"},
    {"ui.inventory_ui.stat_wisdom", "Wisdom"},             {"ui.inventory_ui.stat_charisma", "Charisma"},
};
/* The short names the stat window gives the stats, for a sheet packed so
 * tight that the whole names do not fit half its width. */
const Label kStatShort[6] = {
    {"ui.stat_ui.str", "STR"}, {"ui.stat_ui.dex", "DEX"}, {"ui.stat_ui.con", "CON"},
    {"ui.stat_ui.int", "INT"}, {"ui.stat_ui.wis", "WIS"}, {"ui.stat_ui.cha", "CHA"},
};

const char *L(const char *key, const char *english) { return loc_str(key, english); }
const char *F(const char *key, const char *english) { return game_window_fmt(key, english); }

/* ---- callbacks ---- */

void on_equip_row(int widget_id, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    const int row = game_window_row_of(widget_id, ui->btn_equip, INV_UI_EQUIP_ROWS, 0);
    if (row < 0) return;
    ui->selected_equip = game_window_click_row(ui->selected_equip, row);
    ui->selected_slot = -1;
    ui->needs_rebuild = 1;
}

void on_stat_plus(int widget_id, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    const int i = game_window_row_of(widget_id, ui->stat_btn_ids, 6, 0);
    /* the points may have run out since the button was built: the
     * request step says so rather than sending */
    if (i >= 0) ui->pending_stat_assign = i;
}

const InvSlot *selected(const InventoryUI *ui) {
    if (ui->selected_slot < 0 || ui->selected_slot >= INVENTORY_SLOTS) return nullptr;
    const InvSlot *s = &ui->inventory.slots[ui->selected_slot];
    return s->type == ITEM_NONE ? nullptr : s;
}

void on_drop(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    const InvSlot *s = selected(ui);
    if (!s) return;
    if (s->stack_count >= 2) {
        ui->drop_dialog_visible = 1;
        ui->drop_dialog_slot = ui->selected_slot;
        ui->drop_dialog_max = s->stack_count;
        ui->drop_dialog_amount = 1;
    } else {
        ui->pending_drop = 1;
        ui->pending_drop_count = 1;
    }
    ui->needs_rebuild = 1;
}

void on_equip(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    const InvSlot *s = selected(ui);
    if (!s) return;
    if (s->type == ITEM_WEAPON) ui->pending_equip = 1;
    else if (s->type == ITEM_CLOTHES) ui->pending_equip_clothes = 1;
    else if (s->type == ITEM_ARROW) ui->pending_equip_arrow = 1;
}

void on_use(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    const InvSlot *s = selected(ui);
    if (!s) return;
    if (s->type == ITEM_POTION) ui->pending_use_potion = 1;
    else if (s->type == ITEM_SCROLL) ui->pending_use_scroll = 1;
}

void on_unequip(int, void *ud) { inv_window_request_unequip(static_cast<InventoryUI *>(ud), -1); }

void on_rebirth(int, void *ud) { static_cast<InventoryUI *>(ud)->pending_rebirth = 1; }

void on_assign(int widget_id, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    const int n = game_window_row_of(widget_id, ui->btn_assign, HOTBAR_SLOTS, 0);
    const InvSlot *s = selected(ui);
    if (n < 0 || !s || !ui->hotbar_ref) return;
    const int type = inventory_ui_hotbar_type(s->type);
    if (type == HOTBAR_EMPTY) return;
    const HotbarSlot have = hotbar_ui_get_slot(ui->hotbar_ref, n);
    if (have.type == type && std::strcmp(have.id, s->item_id) == 0) hotbar_ui_set_slot(ui->hotbar_ref, n, HOTBAR_EMPTY, "");
    else hotbar_ui_set_slot(ui->hotbar_ref, n, type, s->item_id);
    ui->needs_rebuild = 1;
}

/* ---- building ---- */

/* How the sheet is packed, loosest first: the roomy spacing a tall screen
 * gets; tighter equipment rows; health and mana on one line with the free
 * points beside the stats' heading; the six stats in two columns, by
 * their whole names where those fit half the panel, else by their short
 * ones; the ten equipment rows in two columns of five. The tightest
 * holds the whole sheet on the smallest screen the client opens. */
struct Packing {
    bool tight_rows, one_line, two_columns, short_names, equip_columns;
};
constexpr Packing kPackings[] = {{false, false, false, false, false}, {true, false, false, false, false},
                                 {true, true, false, false, false},   {true, true, true, false, false},
                                 {true, true, true, true, false},     {true, true, true, true, true}};

struct Build {
    InventoryUI *ui;
    float s, fs, lh;
    Packing pack;
    bool measure; /* only work out where things go: nothing is added */
    float cell;   /* the bag's cell pitch: as wide as the window leaves five columns */
    float panel;  /* the bag panel's width: the grid, its bar, the details beside the icon */
};

/* The font's line: the height of one line of a name in a cell. */
float name_line(const InventoryUI *ui) { return ui->font ? (float)al_get_font_line_height(ui->font) : 14.0f; }

/* The icon of a bag cell: its full size where the cell has the room, else
 * as large as leaves the name its lines under it. */
float cell_icon(const Build &b, int lines) {
    return std::min(36 * b.s, b.cell - 8 - (float)lines * name_line(b.ui));
}
/* The name lines a cell shows: two, unless that leaves the icon too small. */
int cell_lines(const Build &b) { return cell_icon(b, 2) >= kMinCellIcon ? 2 : 1; }

int label(const Build &b, const char *text, float x, float y, float w, float h, int align, const char *tip = nullptr) {
    if (b.measure) return -1;
    const int id = n_gui_add_label(b.ui->gui, b.ui->win_id, text, x, y, w, h, align);
    if (id >= 0 && tip) n_gui_set_widget_tooltip(b.ui->gui, id, tip);
    return id;
}

int button(const Build &b, const char *text, float x, float y, float w, float h, N_GUI_CLICK_FN fn,
           const char *tip = nullptr) {
    if (b.measure) return -1;
    const int id = n_gui_add_button(b.ui->gui, b.ui->win_id, text, x, y, w, h, 1, fn, b.ui);
    if (id >= 0 && tip) n_gui_set_widget_tooltip(b.ui->gui, id, tip);
    return id;
}

int icon(const Build &b, const char *path, float x, float y, float w, float h) {
    if (b.measure) return -1;
    ALLEGRO_BITMAP *bmp = path[0] ? icon_cache_get(path) : nullptr;
    if (!bmp) return -1;
    return n_gui_add_image(b.ui->gui, b.ui->win_id, x, y, w, h, bmp, 0);
}

float left_width(const Build &b) { return 300 * b.s - 24; }

/* The row pitch of the equipment rows and the height of their buttons. */
float row_pitch(const Build &b) { return b.pack.tight_rows ? b.fs + 10 : b.fs + 14; }
float row_button_h(const Build &b) { return b.pack.tight_rows ? b.fs + 8 : b.fs + 12; }

float build_equipment(const Build &b, float y, float WL) {
    InventoryUI *ui = b.ui;
    label(b, L("ui.inventory_ui.section_equipment", "-- Equipment --"), 12, y, WL, b.lh, N_GUI_ALIGN_CENTER);
    y += b.lh + 4;
    const char *tip = L("ui.inventory_ui.tip_equip_slot",
                        "An equipment slot. Select it to unequip what it holds; a star marks the weapon you are using.");
    /* the icon keeps its shape and fits the row */
    const float ih = std::min(36 * b.s - 6, row_button_h(b)), iw = ih + 6;
    /* in two columns: the weapons and the upper clothes on the left, the
     * rest and the quiver on the right */
    const int per_col = b.pack.equip_columns ? (INV_UI_EQUIP_ROWS + 1) / 2 : INV_UI_EQUIP_ROWS;
    const float col_w = b.pack.equip_columns ? (WL - 8) / 2 : WL;
    for (int row = 0; row < INV_UI_EQUIP_ROWS && !b.measure; row++) {
        const float rx = 12 + (float)(row / per_col) * (col_w + 8), ry = y + (float)(row % per_col) * row_pitch(b);
        char text[192], path[256];
        inventory_ui_equip_row_text(ui, row, text, sizeof(text));
        int type = 0;
        const char *id = inv_window_row_item(ui, row, &type);
        float bx = rx, bw = col_w;
        if (id[0]) {
            inventory_ui_icon_path(ui, type, id, path, sizeof(path));
            ui->img_equip[row] = icon(b, path, rx, ry + 1, iw, ih);
            bx += iw + 4;
            bw -= iw + 4;
        }
        /* in a column too narrow for the slot's name with what it holds,
         * the name gives way: the icon shows the kind, the tooltip says it */
        char shown[192], row_tip[512];
        game_window_copy(shown, sizeof(shown), text);
        const char *this_tip = tip;
        const char *held = std::strstr(text, ": ");
        if (b.pack.equip_columns && id[0] && held && ui->font &&
            (float)al_get_text_width(ui->font, text) + 2 * ui->gui->style.label_padding > bw) {
            std::snprintf(shown, sizeof(shown), "%s%s", std::strncmp(text, "* ", 2) == 0 ? "* " : "", held + 2);
            std::snprintf(row_tip, sizeof(row_tip), "%s. %s", text, tip);
            this_tip = row_tip;
        }
        ui->btn_equip[row] = button(b, shown, bx, ry, bw, row_button_h(b), on_equip_row, this_tip);
        if (row == ui->selected_equip) game_window_mark_pressed(ui->gui, ui->btn_equip[row]);
    }
    return y + (float)per_col * row_pitch(b) + 4;
}

/* The text of stat row i: its total (`totals`, by the shared rule) with
 * what it holds above the roll, each part marked by where it comes from:
 * R rebirths, D points spent, S passive skills (the row's tooltip spells
 * them out). A total above the roll with no mark reads as a wrong sum. */
void stat_text(const InventoryUI *ui, const BaseStats &totals, int i, bool short_name, char *buf, size_t size) {
    BaseStats passive{};
    combat_stats_add_passive_skills(&passive, ui->skills_ref);
    const int r = base_stats_get(&ui->rebirth_bonus, i), d = base_stats_get(&ui->bonus_stats, i),
              sk = base_stats_get(&passive, i);
    const int total = base_stats_get(&totals, i);
    const Label &n = short_name ? kStatShort[i] : kStatNames[i];
    char parts[96] = "";
    size_t len = 0;
    auto add = [&](const char *fmt, int v) {
        if (len < sizeof(parts)) len += (size_t)std::snprintf(parts + len, sizeof(parts) - len, fmt, len ? " " : "", v);
    };
    if (r > 0) add("%s+%dR", r);
    if (d > 0) add("%s+%dD", d);
    if (sk != 0) add("%s%+dS", sk);
    if (parts[0]) std::snprintf(buf, size, "%s: %d (%s)", L(n.key, n.english), total, parts);
    else std::snprintf(buf, size, "%s: %d", L(n.key, n.english), total);
}

/* The width of a stat row's text label in a column `col_w` wide. */
float stat_label_w(const InventoryUI *ui, float col_w) { return ui->dist_points > 0 ? col_w - 28 : col_w; }

/* True when every stat row's text, by the whole or the short names, fits
 * half the panel: the two columns shorten nothing. */
bool stats_fit_two_columns(const InventoryUI *ui, float WL, bool short_names) {
    if (!ui->font || !ui->gui) return true;
    const BaseStats all =
          combat_stats_character_totals(&ui->base_stats, &ui->bonus_stats, &ui->rebirth_bonus, ui->skills_ref);
    const float room = stat_label_w(ui, (WL - 8) / 2) - 2 * ui->gui->style.label_padding;
    for (int i = 0; i < 6; i++) {
        char buf[192];
        stat_text(ui, all, i, short_names, buf, sizeof(buf));
        if ((float)al_get_text_width(ui->font, buf) > room) return false;
    }
    return true;
}

/* Returns the bottom of the last line. */
float build_stats(const Build &b, float y, float WL) {
    InventoryUI *ui = b.ui;
    char buf[192];
    y += 8;
    label(b, L("ui.inventory_ui.section_stats", "-- Stats --"), 12, y, WL, b.lh, N_GUI_ALIGN_CENTER);
    if (ui->dist_points > 0 && b.pack.one_line) {
        std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.points_fmt", "Points: %d"), ui->dist_points);
        label(b, buf, 12 + WL * 2 / 3, y, WL / 3, b.lh, N_GUI_ALIGN_RIGHT);
    }
    y += b.lh + 4;
    std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.hp_fmt", "HP: %d / %d"), ui->hp, ui->hp_max);
    label(b, buf, 12, y, b.pack.one_line ? WL / 2 - 4 : WL, b.lh, N_GUI_ALIGN_LEFT);
    if (!b.pack.one_line) y += b.lh + 2;
    std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.mana_fmt", "Mana: %d / %d"), ui->mana, ui->mana_max);
    label(b, buf, b.pack.one_line ? 12 + WL / 2 : 12, y, b.pack.one_line ? WL / 2 : WL, b.lh, N_GUI_ALIGN_LEFT);
    y += b.lh + (b.pack.one_line ? 4 : 8);
    if (ui->dist_points > 0 && !b.pack.one_line) {
        std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.points_fmt", "Points: %d"), ui->dist_points);
        label(b, buf, 12, y, WL, b.lh, N_GUI_ALIGN_CENTER);
        y += b.lh + 2;
    }
    /* the passive skills count in the totals as the server fights and
     * checks requirements with them: one rule on both sides */
    const BaseStats all =
          combat_stats_character_totals(&ui->base_stats, &ui->bonus_stats, &ui->rebirth_bonus, ui->skills_ref);
    const int cols = b.pack.two_columns ? 2 : 1;
    const float col_w = cols == 2 ? (WL - 8) / 2 : WL, lw = stat_label_w(ui, col_w);
    for (int i = 0; i < 6; i++) {
        /* a measuring pass needs only the rows' height: no texts or tips */
        if (b.measure) continue;
        const float x = 12 + (float)(i % cols) * (col_w + 8), sy = y + (float)(i / cols) * (b.lh + 2);
        stat_text(ui, all, i, b.pack.short_names, buf, sizeof(buf));
        char tip[512];
        inventory_ui_stat_tip(ui, i, tip, (int)sizeof(tip));
        label(b, buf, x, sy, lw, b.lh, N_GUI_ALIGN_LEFT, tip);
        if (ui->dist_points > 0)
            ui->stat_btn_ids[i] = button(b, "+", x + lw + 4, sy, 24, b.lh, on_stat_plus, client_stat_tooltip(i));
    }
    y += (float)(6 / cols) * (b.lh + 2) + 6;
    const WeaponDef *w = weapon_def_get(ui->active_weapon_ranged ? ui->equipped_ranged : ui->equipped_melee);
    if (w) {
        std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.atk_fmt", "ATK: %d-%d  Spd: %.1f  Rng: %.1f"), w->damage_min,
                      w->damage_max, (double)w->attack_speed, (double)w->range);
        label(b, buf, 12, y, WL, b.lh, N_GUI_ALIGN_LEFT);
        y += b.lh + 2;
    }
    const char *worn[INV_UI_CLOTHES_SLOTS];
    for (int i = 0; i < INV_UI_CLOTHES_SLOTS; i++) worn[i] = ui->equipped_clothes[i];
    std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.def_fmt", "DEF: %d  MDEF: %d"), combat_calc_armor_defense(worn),
                  combat_calc_magic_defense(worn));
    label(b, buf, 12, y, WL, b.lh, N_GUI_ALIGN_LEFT);
    return y + b.lh;
}

/* The level and experience lines, with Rebirth beside them at the level
 * cap; returns the bottom of the left panel. */
float build_left(const Build &b) {
    InventoryUI *ui = b.ui;
    const float WL = left_width(b);
    char buf[128];
    const bool rebirth = g_server_view.max_level > 0 && ui->level >= g_server_view.max_level;
    /* Rebirth sits right of the two lines, which leave it the room */
    const float tw = rebirth ? WL - 88 : WL;
    inventory_ui_level_text(ui, buf, sizeof(buf));
    label(b, buf, 12, 8, tw, b.lh, N_GUI_ALIGN_CENTER);
    float y = b.lh + 10;
    inventory_ui_xp_text(ui, buf, sizeof(buf));
    label(b, buf, 12, y, tw, b.lh, N_GUI_ALIGN_CENTER);
    if (rebirth)
        ui->btn_rebirth = button(b, L("ui.inventory_ui.btn_rebirth", "Rebirth"), 12 + WL - 80, b.lh + 9 - (b.fs + 14) / 2,
                                 80, b.fs + 14, on_rebirth,
                                 L("ui.inventory_ui.tip_rebirth", "Start again at level 1, keeping a permanent stat "
                                                                  "bonus. Available at the level cap."));
    y += b.lh + 2;
    y = build_equipment(b, y + 8, WL);
    return build_stats(b, y, WL);
}

/* One item cell at (x, y): the button under the icon, the name on one or
 * two lines and the quantity. */
void build_item_cell(const Build &b, int k, int slot, float x, float y) {
    InventoryUI *ui = b.ui;
    const float C = b.cell;
    const InvSlot &it = ui->inventory.slots[slot];
    char name[96], tip[128], path[256];
    inventory_ui_item_name(&it, name, sizeof(name));
    if (it.stack_count >= 2) std::snprintf(tip, sizeof(tip), "%s x%d", name, it.stack_count);
    else game_window_copy(tip, sizeof(tip), name);
    ui->grid_btn[k] = button(b, "", x, y, C - 2, C - 2, nullptr, tip);
    if (slot == ui->selected_slot) game_window_mark_pressed(ui->gui, ui->grid_btn[k]);
    inventory_ui_icon_path(ui, it.type, it.item_id, path, sizeof(path));
    const int room_lines = cell_lines(b);
    const float is = cell_icon(b, room_lines);
    ui->grid_img[k] = icon(b, path, x + (C - 2 - is) / 2, y + 4, is, is);
    char l1[INV_UI_NAME_BYTES], l2[INV_UI_NAME_BYTES];
    /* the label keeps its padding on both sides: the name fits what is left */
    const float room = C - 6 - 2 * ui->gui->style.label_padding;
    const int lines = room_lines > 1 ? inventory_ui_name_lines(ui->font, name, room, l1, l2)
                                     : inventory_ui_name_line(ui->font, name, room, l1);
    /* rows as tall as the font's lines, so two lines of a name never run
     * into each other; the count sits in the icon's top corner, out of
     * the names' way */
    const float ny = y + is + 4, line = name_line(ui);
    label(b, l1, x + 2, ny, C - 6, line, N_GUI_ALIGN_CENTER);
    if (lines > 1) label(b, l2, x + 2, ny + line, C - 6, line, N_GUI_ALIGN_CENTER);
    char qty[32] = "";
    if (it.type == ITEM_MONEY) std::snprintf(qty, sizeof(qty), "%d", it.stack_count);
    else if ((it.type == ITEM_POTION || it.type == ITEM_SCROLL || it.type == ITEM_ARROW) && it.stack_count >= 2)
        std::snprintf(qty, sizeof(qty), "x%d", it.stack_count);
    if (qty[0]) ui->grid_lbl[k] = label(b, qty, x + 2, y + 2, C - 6, line, N_GUI_ALIGN_RIGHT);
}

void build_grid(const Build &b, float x0, float yg, float ya) {
    InventoryUI *ui = b.ui;
    const float C = b.cell, WR = b.panel;
    int cells = 0, rows = 0;
    inventory_ui_grid_size(ui, &cells, &rows);
    const int shown = ui->bag_rows;
    ui->scroll_offset = game_window_clamp_scroll(ui->scroll_offset, rows, shown);
    const char *tip_empty =
        L("ui.inventory_ui.tip_cell_empty", "An empty bag slot. Drop an item here from an equipment slot.");
    for (int row = 0; row < shown; row++)
        for (int col = 0; col < INV_UI_COLUMNS; col++) {
            const int k = row * INV_UI_COLUMNS + col, i = (ui->scroll_offset + row) * INV_UI_COLUMNS + col;
            const float x = x0 + (float)col * C, y = yg + (float)row * C;
            switch (inventory_ui_cell_kind(ui, i)) {
            case INV_CELL_ITEM: build_item_cell(b, k, ui->row_to_slot[i], x, y); break;
            case INV_CELL_EMPTY: ui->grid_btn[k] = button(b, "", x, y, C - 2, C - 2, nullptr, tip_empty); break;
            case INV_CELL_LOCKED: label(b, "\xF0\x9F\x94\x92", x, y + C / 4, C - 2, 20, N_GUI_ALIGN_CENTER); break;
            default: break;
            }
        }
    if (ui->display_count == 0)
        label(b, L("ui.inventory_ui.empty", "Inventory is empty"), x0, yg + 20, WR, b.lh, N_GUI_ALIGN_CENTER);
    if (rows > shown) {
        ui->scrollbar_id = n_gui_add_scrollbar(ui->gui, ui->win_id, x0 + INV_UI_COLUMNS * C + 4, yg, 12, ya - 4 - yg, 1,
                                               0, rows, shown, nullptr, nullptr);
        n_gui_scrollbar_set_pos(ui->gui, ui->scrollbar_id, ui->scroll_offset);
        n_gui_scrollbar_set_wheel_step(ui->gui, ui->scrollbar_id, 1); /* a row a notch */
        /* the wheel over the bag's side scrolls the bag; elsewhere it is
         * the window's, which scrolls when the sheet is taller than it */
        n_gui_window_set_wheel_scrollbar(ui->gui, ui->win_id, ui->scrollbar_id);
        n_gui_window_set_wheel_area(ui->gui, ui->win_id, x0, 0, WR + 10, ya);
    }
}

/* The hotbar row of the selected bag item, at y. */
void build_hotbar_row(const Build &b, const InvSlot *s, float x0, float yh) {
    InventoryUI *ui = b.ui;
    const int htype = inventory_ui_hotbar_type(s->type);
    if (htype == HOTBAR_EMPTY || !ui->hotbar_ref) return;
    ui->action_lbl_hotbar = label(b, L("ui.inventory_ui.hotbar_label", "Hotbar:"), x0, yh + 2, 60, b.lh, N_GUI_ALIGN_LEFT);
    const char *tip =
        L("ui.inventory_ui.tip_assign", "Put the selected item on this hotbar slot. A highlighted slot already holds it.");
    for (int n = 0; n < HOTBAR_SLOTS; n++) {
        char num[16];
        std::snprintf(num, sizeof(num), "%d", n + 1);
        ui->btn_assign[n] = button(b, num, x0 + 60 + 26 * (float)n, yh, 22, 22, on_assign, tip);
        const HotbarSlot have = hotbar_ui_get_slot(ui->hotbar_ref, n);
        if (have.type == htype && std::strcmp(have.id, s->item_id) == 0) game_window_mark_pressed(ui->gui, ui->btn_assign[n]);
    }
}

/* The picked item's icon and details at ya; returns where its buttons go. */
float build_details(const Build &b, const InvSlot *item, float x0, float ya) {
    InventoryUI *ui = b.ui;
    char path[256], info[256];
    inventory_ui_icon_path(ui, item->type, item->item_id, path, sizeof(path));
    ui->action_img_icon = icon(b, path, x0, ya, 36 * b.s, 36 * b.s);
    inventory_ui_item_info(item, info, sizeof(info));
    ui->action_lbl_info = label(b, info, x0 + 36 * b.s + 6, ya, b.panel - 36 * b.s - 6, 2 * b.lh, N_GUI_ALIGN_LEFT);
    return ya + 2 * b.lh + 4;
}

void build_actions(const Build &b, float x0, float ya) {
    InventoryUI *ui = b.ui;
    const float WR = b.panel, bh = b.fs + 14;
    /* a worn item picked on the sheet: what it is, and taking it off */
    int type = 0;
    const char *worn = ui->selected_equip >= 0 && ui->selected_equip < INV_UI_EQUIP_ROWS
                           ? inv_window_row_item(ui, ui->selected_equip, &type)
                           : "";
    if (worn[0]) {
        InvSlot probe{};
        probe.type = (ItemType)type;
        game_window_copy(probe.item_id, sizeof(probe.item_id), worn);
        probe.stack_count = type == ITEM_ARROW ? inventory_count_item(&ui->inventory, worn) : 1;
        const float yb = build_details(b, &probe, x0, ya);
        ui->btn_unequip = button(b, L("ui.inventory_ui.btn_unequip", "Unequip"), x0, yb, 80, bh, on_unequip,
                                 L("ui.inventory_ui.tip_unequip", "Take off the selected item and put it back in the bag."));
        return;
    }
    const InvSlot *s = selected(ui);
    if (!s) {
        label(b, L("ui.inventory_ui.select_item", "Select an item"), x0, ya + 10, WR, b.lh, N_GUI_ALIGN_CENTER);
        return;
    }
    const float yb = build_details(b, s, x0, ya);
    ui->action_btn_drop =
        button(b, L("ui.inventory_ui.btn_drop", "Drop"), x0, yb, 60, bh, on_drop,
               L("ui.inventory_ui.tip_drop", "Put the item on the ground where you stand. Anyone can pick it up."));
    if (s->type == ITEM_WEAPON || s->type == ITEM_CLOTHES || s->type == ITEM_ARROW)
        ui->action_btn_equip = button(
            b, L("ui.inventory_ui.btn_equip", "Equip"), x0 + 68, yb, 60, bh, on_equip,
            L("ui.inventory_ui.tip_equip", "Wear or wield the item. The server refuses it if your level or stats are too low."));
    else if (s->type == ITEM_POTION || s->type == ITEM_SCROLL)
        ui->action_btn_use = button(b, L("ui.inventory_ui.btn_use", "Use"), x0 + 68, yb, 60, bh, on_use,
                                    L("ui.inventory_ui.tip_use", "Drink or read the item. It is consumed."));
    build_hotbar_row(b, s, x0, yb + b.fs + 20);
}

/* The height the selected item's area takes under the bag: details, the
 * buttons, the hotbar row, the status line and a gap. */
float action_height(const Build &b) { return 2 * b.lh + 4 + b.fs + 20 + 22 + b.lh + 2 + kActionBottomGap; }

/* The bag's heading: the count centred. */
float bag_top(const Build &b) { return 8 + b.lh + 4 + 6; }

void build_right(const Build &b, float ya) {
    InventoryUI *ui = b.ui;
    const float x0 = inv_window_bag_x(ui, b.s), WR = b.panel;
    char buf[128];
    const int cap = ui->inventory.capacity < 1 ? INVENTORY_CAPACITY_MIN : ui->inventory.capacity;
    std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.inventory_count_fmt", "Inventory (%d/%d)"), ui->display_count, cap);
    label(b, buf, x0 + WR / 4, 8, WR / 2, b.lh + 4, N_GUI_ALIGN_CENTER);
    /* the gold is said once: in its bag cell, with its count, where it
     * takes its slot and is dropped like any item (a "Gold:" line over it
     * too read as two purses) */
    build_grid(b, x0, bag_top(b), ya);
    build_actions(b, x0, ya);
    /* the status line closes the action area, under the buttons and the
     * hotbar row, where an answer to what they asked is looked for */
    ui->lbl_status = game_window_status_label(ui->gui, ui->win_id, ui->status, x0,
                                              ya + action_height(b) - kActionBottomGap - b.lh, WR, b.lh);
}

/* The window's plan for the screen: its size, how the sheet is packed and
 * how many bag rows show, so that everything lies in view when the
 * screen has the room, and the actions under the bag always do. */
struct Plan {
    float w, h;    /* the window, title bar included */
    float ya;      /* the top of the selected item's area */
    float cell, panel;
    Packing pack;
    bool scrolls;  /* the sheet is taller than the window: the wheel reaches the rest */
};

Plan plan_window(InventoryUI *ui, const Build &base) {
    const float title = ui->gui ? ui->gui->style.titlebar_h : 0;
    Plan p{};
    const float full_w = ui->bag_only ? inventory_ui_bag_only_width(ui) : kW * base.s;
    /* beside a trade the bag takes the room right of its place */
    const float room_w = ui->bag_only ? (float)ui->screen_w - std::max(0.0f, ui->bag_only_x) : (float)ui->screen_w;
    p.w = std::min(full_w, room_w);
    p.h = std::min(kH * base.s, (float)ui->screen_h);
    if (p.w < 1) p.w = full_w;
    if (p.h < title + 1) p.h = kH * base.s;
    /* the bag panel is what the window leaves right of the sheet, and its
     * five columns share it: on a narrow screen the cells grow smaller
     * rather than the fifth column falling off the window's edge */
    const float x0 = inv_window_bag_x(ui, base.s);
    p.panel = std::min(490 * base.s - 12, p.w - x0 - 12);
    p.cell = std::min(kCell * base.s, (p.panel - kBagBar) / INV_UI_COLUMNS);
    const float room = p.h - title;
    p.ya = room - action_height(base);
    /* the bag shows the rows that fit above the actions */
    int rows = (int)((p.ya - 4 - bag_top(base) + 2) / p.cell);
    ui->bag_rows = std::max(INV_UI_MIN_ROWS, std::min(INV_UI_ROWS, rows));
    /* the loosest packing whose sheet fits; the two columns only where
     * each stat's line fits half the panel */
    if (ui->bag_only) return p;
    const float WL = left_width(base);
    p.scrolls = true;
    for (const Packing &k : kPackings) {
        if (k.two_columns && !stats_fit_two_columns(ui, WL, k.short_names)) continue;
        Build m = base;
        m.pack = k;
        m.measure = true;
        p.pack = k;
        if (build_left(m) + 8 <= room) {
            p.scrolls = false;
            break;
        }
    }
    return p;
}

/* ---- the drop pop-up ---- */

void drop_show_amount(InventoryUI *ui, bool text_too) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), F("ui.inventory_ui.amount_fmt", "Amount: %d / %d"), ui->drop_dialog_amount,
                  ui->drop_dialog_max);
    n_gui_label_set_text(ui->gui, ui->drop_dialog_lbl_id, buf);
    n_gui_slider_set_value(ui->gui, ui->drop_dialog_slider_id, ui->drop_dialog_amount);
    if (text_too) {
        std::snprintf(buf, sizeof(buf), "%d", ui->drop_dialog_amount);
        n_gui_textarea_set_text(ui->gui, ui->drop_dialog_text_id, buf);
    }
}

int clamp_amount(const InventoryUI *ui, long long v) {
    if (v < 1) return 1;
    return v > ui->drop_dialog_max ? ui->drop_dialog_max : (int)v;
}

/* The three controls keep one amount in step without a rebuild. */
void on_drop_slider(int, double value, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    ui->drop_dialog_amount = clamp_amount(ui, (long long)(value + 0.5));
    drop_show_amount(ui, true);
}

void on_drop_text(int, const char *text, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    ui->drop_dialog_amount = inventory_ui_parse_amount(text, ui->drop_dialog_max);
    drop_show_amount(ui, false);
}

void on_drop_minus(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    ui->drop_dialog_amount = clamp_amount(ui, (long long)ui->drop_dialog_amount - 1);
    drop_show_amount(ui, true);
}

void on_drop_plus(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    ui->drop_dialog_amount = clamp_amount(ui, (long long)ui->drop_dialog_amount + 1);
    drop_show_amount(ui, true);
}

void drop_confirm(InventoryUI *ui, int amount) {
    ui->pending_drop = 1;
    ui->pending_drop_count = amount;
    ui->selected_slot = ui->drop_dialog_slot;
    ui->drop_dialog_visible = 0;
    ui->needs_rebuild = 1;
}

void on_drop_ok(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    drop_confirm(ui, ui->drop_dialog_amount);
}

void on_drop_all(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    drop_confirm(ui, ui->drop_dialog_max);
}

void on_drop_cancel(int, void *ud) {
    InventoryUI *ui = static_cast<InventoryUI *>(ud);
    ui->drop_dialog_visible = 0;
    ui->needs_rebuild = 1;
}

void build_drop_dialog(InventoryUI *ui, float fs, float lh) {
    constexpr float W = 300, H = 200;
    float x = ((float)ui->screen_w - W) / 2, y = ((float)ui->screen_h - H) / 2;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    /* on a display smaller than the pop-up it sits flush right and bottom */
    if (x > (float)ui->screen_w - W) x = (float)ui->screen_w - W;
    if (y > (float)ui->screen_h - H) y = (float)ui->screen_h - H;
    char name[96], title[160];
    const InvSlot *s = ui->drop_dialog_slot >= 0 && ui->drop_dialog_slot < INVENTORY_SLOTS
                           ? &ui->inventory.slots[ui->drop_dialog_slot]
                           : nullptr;
    inventory_ui_item_name(s, name, sizeof(name));
    std::snprintf(title, sizeof(title), F("ui.inventory_ui.drop_title_fmt", "Drop: %s"), name);
    ui->drop_dialog_win_id = n_gui_add_window(ui->gui, title, x, y, W, H);
    if (ui->drop_dialog_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->drop_dialog_win_id, 0);
    const int win = ui->drop_dialog_win_id;
    N_GUI_CTX *g = ui->gui;
    ui->drop_dialog_lbl_id = n_gui_add_label(g, win, "", 12, 8, 276, lh, N_GUI_ALIGN_CENTER);
    const float y2 = fs + 18;
    ui->drop_dialog_slider_id =
        n_gui_add_slider(g, win, 42, y2, 216, 20, 1, ui->drop_dialog_max, ui->drop_dialog_amount, 0, on_drop_slider, ui);
    n_gui_slider_set_step(g, ui->drop_dialog_slider_id, 1);
    n_gui_slider_set_value_visible(g, ui->drop_dialog_slider_id, 0);
    n_gui_set_widget_tooltip(g, ui->drop_dialog_slider_id, L("ui.inventory_ui.tip_drop_slider", "How many of the stack to drop."));
    int id = n_gui_add_button(g, win, "-", 12, y2, 24, 22, 1, on_drop_minus, ui);
    n_gui_set_widget_tooltip(g, id, L("ui.inventory_ui.tip_drop_minus", "One fewer."));
    id = n_gui_add_button(g, win, "+", 264, y2, 24, 22, 1, on_drop_plus, ui);
    n_gui_set_widget_tooltip(g, id, L("ui.inventory_ui.tip_drop_plus", "One more."));
    ui->drop_dialog_text_id = n_gui_add_textarea(g, win, 110, y2 + 28, 80, 24, 0, INV_UI_DROP_TEXT_CHARS, on_drop_text, ui);
    n_gui_textarea_set_placeholder(g, ui->drop_dialog_text_id, L("ui.inventory_ui.hint_drop_amount", "how many to drop"));
    n_gui_textarea_set_number_only(g, ui->drop_dialog_text_id, N_GUI_TEXT_DIGITS);
    n_gui_set_widget_tooltip(g, ui->drop_dialog_text_id, L("ui.inventory_ui.tip_drop_amount", "Type the exact amount to drop."));
    drop_show_amount(ui, true);
    const float bh = fs + 14;
    id = n_gui_add_button(g, win, L("ui.inventory_ui.btn_drop", "Drop"), 37, y2 + 60, 70, bh, 1, on_drop_ok, ui);
    n_gui_set_widget_tooltip(g, id, L("ui.inventory_ui.tip_drop_confirm", "Drop the chosen amount."));
    id = n_gui_add_button(g, win, L("ui.inventory_ui.btn_drop_all", "Drop All"), 115, y2 + 60, 70, bh, 1, on_drop_all, ui);
    n_gui_set_widget_tooltip(g, id, L("ui.inventory_ui.tip_drop_all", "Drop the whole stack."));
    id = n_gui_add_button(g, win, L("ui.inventory_ui.btn_cancel", "Cancel"), 193, y2 + 60, 70, bh, 1, on_drop_cancel, ui);
    n_gui_set_widget_tooltip(g, id, L("ui.inventory_ui.tip_drop_cancel", "Keep the item and close this box."));
}

void clear_widget_ids(InventoryUI *ui) {
    for (int k = 0; k < INV_UI_VISIBLE_CELLS; k++) ui->grid_btn[k] = ui->grid_img[k] = ui->grid_lbl[k] = -1;
    for (int r = 0; r < INV_UI_EQUIP_ROWS; r++) ui->btn_equip[r] = ui->img_equip[r] = -1;
    for (int &id : ui->btn_assign) id = -1;
    for (int &id : ui->stat_btn_ids) id = -1;
    ui->lbl_title = ui->scrollbar_id = ui->btn_rebirth = ui->btn_unequip = ui->lbl_status = -1;
    ui->action_lbl_name = ui->action_img_icon = ui->action_lbl_info = ui->action_btn_drop = ui->action_btn_equip =
        ui->action_btn_use = ui->action_lbl_hotbar = -1;
}

} // namespace

void inv_window_close_drop_dialog(InventoryUI *ui) {
    if (ui->drop_dialog_win_id >= 0 && ui->gui) n_gui_destroy_window(ui->gui, ui->drop_dialog_win_id);
    ui->drop_dialog_win_id = ui->drop_dialog_slider_id = ui->drop_dialog_text_id = ui->drop_dialog_lbl_id = -1;
}

void inv_window_rebuild(InventoryUI *ui) {
    if (!ui || !ui->gui) return;
    const int fs = game_window_font_size();
    Build b{ui, (float)(fs + 4) / 18.0f, (float)fs, (float)(fs + 4), kPackings[0], false, 0, 0};
    inventory_ui_index(ui);
    ui->asset_generation = asset_resolve_generation();
    const Plan p = plan_window(ui, b);
    b.pack = p.pack;
    b.cell = p.cell;
    b.panel = p.panel;
    float x, y;
    if (ui->bag_only) {
        const float bx = std::max(0.0f, std::min(ui->bag_only_x, (float)ui->screen_w - p.w));
        game_window_place_from(ui->gui, ui->win_id, bx, ((float)ui->screen_h - p.h) * 0.5f, &x, &y);
    } else {
        game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, p.w, p.h, &x, &y);
    }
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    inv_window_close_drop_dialog(ui);
    clear_widget_ids(ui);
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "character_inventory", "Character & Inventory", x, y, p.w, p.h);
    if (ui->win_id < 0) return;
    /* a sheet taller than the screen allows (a large font) scrolls
     * vertically; the scroll stays where the player left it across
     * rebuilds (game_window_add) */
    if (p.scrolls) n_gui_window_set_flags(ui->gui, ui->win_id, N_GUI_WIN_SCROLLABLE | N_GUI_WIN_NO_HSCROLL);
    if (!ui->bag_only) build_left(b);
    build_right(b, p.ya);
    game_window_finish(ui->gui, ui->win_id, ui->visible);
    if (ui->visible && ui->drop_dialog_visible) build_drop_dialog(ui, b.fs, b.lh);
}

float inv_window_bag_x(const InventoryUI *ui, float s) { return ui && ui->bag_only ? 12.0f : 300 * s + 22; }

void inv_window_click_cell(InventoryUI *ui, int cell) {
    if (cell < 0 || cell >= INV_UI_VISIBLE_CELLS) return;
    const int i = cell + ui->scroll_offset * INV_UI_COLUMNS;
    if (i >= ui->display_len || ui->row_to_slot[i] < 0) return;
    const int slot = ui->row_to_slot[i];
    if (ui->click_filter && ui->click_filter(slot, ui->click_filter_user)) return;
    ui->selected_slot = game_window_click_row(ui->selected_slot, slot);
    ui->selected_equip = -1;
    ui->needs_rebuild = 1;
}

void inv_window_request_unequip(InventoryUI *ui, int row) {
    if (row < 0) row = ui->selected_equip;
    int type = 0;
    if (row < 0 || row >= INV_UI_EQUIP_ROWS || !inv_window_row_item(ui, row, &type)[0]) return;
    if (row <= 1) ui->pending_unequip_weapon = 1;
    else if (row == INV_UI_EQUIP_ROWS - 1) ui->pending_unequip_arrow = 1;
    else ui->pending_unequip_clothes_left = row - 2;
}

/* ---- life cycle ---- */

void inventory_ui_init(InventoryUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    __n_assert(ui, return);
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = screen_w;
    ui->screen_h = screen_h;
    ui->win_id = -1;
    clear_widget_ids(ui);
    ui->drop_dialog_win_id = ui->drop_dialog_slider_id = ui->drop_dialog_text_id = ui->drop_dialog_lbl_id = -1;
    ui->selected_slot = ui->selected_equip = -1;
    ui->pending_unequip_clothes = ui->pending_unequip_clothes_left = ui->pending_stat_assign = -1;
    ui->drag_slot = ui->press_cell = -1;
    ui->bag_rows = INV_UI_ROWS;
    ui->level = 1;
    inventory_init(&ui->inventory);
    inv_window_rebuild(ui);
}

void inventory_ui_set_player_type(InventoryUI *ui, const char *type) {
    if (!ui) return;
    game_window_copy(ui->player_type, sizeof(ui->player_type), type ? type : "");
    if (ui->visible) ui->needs_rebuild = 1;
}

void inventory_ui_set_click_filter(InventoryUI *ui, InventoryClickFilter filter, void *user) {
    if (!ui) return;
    ui->click_filter = filter;
    ui->click_filter_user = user;
}

void inventory_ui_set_hotbar_ref(InventoryUI *ui, HotbarUI *hotbar) {
    if (ui) ui->hotbar_ref = hotbar;
}

void inventory_ui_set_skills_ref(InventoryUI *ui, const Skillbook *skills) {
    if (!ui) return;
    ui->skills_ref = skills;
    if (ui->visible) ui->needs_rebuild = 1;
}

void inventory_ui_toggle(InventoryUI *ui) {
    if (!ui || !ui->gui) return;
    ui->visible = !ui->visible;
    if (ui->visible) {
        ui->just_opened = 1;
        /* a bag opened anew closes up the cells emptied while it was open */
        ui->display_len = 0;
        inv_window_rebuild(ui);
        return;
    }
    ui->drop_dialog_visible = 0;
    inv_window_close_drop_dialog(ui);
    if (ui->win_id >= 0) n_gui_close_window(ui->gui, ui->win_id);
    ui->drag_source = DRAG_NONE;
    ui->drag_active = 0;
}

void inventory_ui_resize(InventoryUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    if (ui->visible) inv_window_rebuild(ui);
}

float inventory_ui_bag_only_width(const InventoryUI *ui) {
    if (!ui) return 0;
    const float s = (float)(game_window_font_size() + 4) / 18.0f;
    /* the bag panel and its margin on either side */
    return 490 * s - 12 + 24;
}

void inventory_ui_set_bag_only(InventoryUI *ui, int on, float x) {
    if (!ui) return;
    ui->bag_only = on ? 1 : 0;
    ui->bag_only_x = on ? x : 0;
    /* the window is made anew at its new place: a kept place belongs to the
     * other layout (a hidden one is built closed, as at the start) */
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    inv_window_rebuild(ui);
}

void inventory_ui_destroy(InventoryUI *ui) {
    if (!ui) return;
    if (ui->gui) {
        inv_window_close_drop_dialog(ui);
        game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    }
    std::memset(ui, 0, sizeof(*ui));
    ui->win_id = -1;
}
