/* What the inventory and character window shows, worked out from its
 * record: the display list and grid, item names and their two-line cut,
 * the left panel's lines, item details, icon paths, hotbar types and the
 * drop amount typed. No widget is made here. */
#include <cstdio>
#include <cstring>

#include "arrow_def.h"
#include "books.h"
#include "clothes_def.h"
#include "combat_stats.h"
#include "core/server_view.h"
#include "game_window.h"
#include "icon_cache.h"
#include "ui/inventory_ui.h"
#include "inventory_window_internal.h"
#include "loc.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "stat_ui.h"
#include "weapon_def.h"

namespace {

// A text key with the English words passed beside it to loc_str.
struct Label {
    const char *key, *english;
};
// Indexed by equipment row, so the order must match inv_window_row_item: melee, ranged, seven
// clothes slots, then the quiver.
const Label kEquipLabels[INV_UI_EQUIP_ROWS] = {
    {"ui.inventory_ui.slot_melee", "Melee"},   {"ui.inventory_ui.slot_ranged", "Ranged"},
    {"ui.inventory_ui.slot_head", "Head"},     {"ui.inventory_ui.slot_chest", "Chest"},
    {"ui.inventory_ui.slot_legs", "Legs"},     {"ui.inventory_ui.slot_feet", "Feet"},
    {"ui.inventory_ui.slot_gloves", "Gloves"}, {"ui.inventory_ui.slot_belt", "Belt"},
    {"ui.inventory_ui.slot_shield", "Shield"}, {"ui.inventory_ui.slot_quiver", "Quiver"},
};

const char *L(const char *key, const char *english) { return loc_str(key, english); }
const char *F(const char *key, const char *english) { return game_window_fmt(key, english); }
float text_w(ALLEGRO_FONT *font, const char *s) { return (float)al_get_text_width(font, s); }

} // namespace

// The result points into ui or at an empty literal, so copy it if it must outlive a change of
// equipment. *type is set for empty rows too. The row is not range-checked here; callers must stay
// within 0..9.
const char *inv_window_row_item(const InventoryUI *ui, int row, int *type) {
    if (row == 0) return *type = ITEM_WEAPON, ui->equipped_melee;
    if (row == 1) return *type = ITEM_WEAPON, ui->equipped_ranged;
    /* the quiver names a kind of arrow the bag holds: with the last one
     * shot (or sold) it is empty, though the server keeps the kind's name */
    if (row == INV_UI_EQUIP_ROWS - 1)
        return *type = ITEM_ARROW, inventory_count_item(&ui->inventory, ui->equipped_arrow) > 0 ? ui->equipped_arrow : "";
    *type = ITEM_CLOTHES;
    // Rows 2..8 map to clothes slots 0..6, after the two weapon rows.
    return ui->equipped_clothes[row - 2];
}

// Maps cells to bag slots in row_to_slot, where -1 is a gap. The first pass keeps shown items in
// their cells; the second puts new items into gaps, then at the end. If [0, 1, 2] loses slot 1 it
// becomes [0, -1, 2], and a later item in slot 7 makes it [0, 7, 2].
void inventory_ui_index(InventoryUI *ui) {
    if (!ui) return;
    const auto occupied = [ui](int slot) {
        return slot >= 0 && slot < INVENTORY_SLOTS && ui->inventory.slots[slot].type != ITEM_NONE;
    };
    /* the cells the player sees keep their items while the bag is open: a
     * drop that closed the gap would slide the next item under the pointer
     * and the next click would take it unseen */
    bool placed[INVENTORY_SLOTS] = {};
    // While hidden, the list starts from nothing, so it comes out in slot order with no gaps.
    int len = ui->visible ? ui->display_len : 0;
    for (int i = 0; i < len; i++) {
        int &slot = ui->row_to_slot[i];
        // The placed test also turns a second cell for the same slot into a gap, so an item can't
        // be shown twice.
        if (occupied(slot) && !placed[slot]) placed[slot] = true;
        else slot = -1;
    }
    // Moves forward only: cells before it are already filled, so each new item carries on the
    // search instead of restarting it.
    int hole = 0;
    ui->display_count = 0;
    for (int slot = 0; slot < INVENTORY_SLOTS; slot++) {
        if (!occupied(slot)) continue;
        // Counts items, whereas display_len counts cells with the gaps between them; the two
        // differ after a drop in an open window.
        ui->display_count++;
        if (placed[slot]) continue;
        while (hole < len && ui->row_to_slot[hole] >= 0) hole++;
        /* holes never outnumber the slots that emptied, so the list stays
         * within the bag's 100 slots */
        if (hole < len) ui->row_to_slot[hole] = slot;
        else ui->row_to_slot[len++] = slot;
    }
    while (len > 0 && ui->row_to_slot[len - 1] < 0) len--;
    // Gaps at the end are trimmed first, since no item behind them could shift. An emptied bag
    // therefore comes down to length 0.
    ui->display_len = len;
}

// Shows up to five locked cells past the capacity, within the bag's slot limit. Capacity 20 gives
// 25 cells, and 98 gives 100 rather than 103. A part-filled last row counts as a full row.
void inventory_ui_grid_size(const InventoryUI *ui, int *cells, int *rows) {
    int cap = ui ? ui->inventory.capacity : 0, occupied = ui ? ui->display_len : 0;
    // A null ui or a capacity not yet set falls back to the smallest bag, so the grid still has
    // cells.
    if (cap < 1) cap = INVENTORY_CAPACITY_MIN;
    int n = cap + 5 < INVENTORY_SLOTS ? cap + 5 : INVENTORY_SLOTS;
    // Compares display_len, not the item count, because an item behind a gap still needs its cell.
    if (occupied > n) n = occupied;
    if (cap > n) n = cap;
    if (cells) *cells = n;
    if (rows) *rows = (n + INV_UI_COLUMNS - 1) / INV_UI_COLUMNS;
}

InvCellKind inventory_ui_cell_kind(const InventoryUI *ui, int i) {
    if (!ui || i < 0) return INV_CELL_NONE;
    int cells = 0;
    inventory_ui_grid_size(ui, &cells, nullptr);
    // Repeats the fallback in inventory_ui_grid_size; if the two differed, cells would be drawn as
    // the wrong kind.
    const int cap = ui->inventory.capacity < 1 ? INVENTORY_CAPACITY_MIN : ui->inventory.capacity;
    if (i < ui->display_len) return ui->row_to_slot[i] >= 0 ? INV_CELL_ITEM : INV_CELL_EMPTY;
    // When the list is longer than the capacity, the list's length takes over, so locked cells
    // start after the last item.
    if (i < (ui->display_len > cap ? ui->display_len : cap)) return INV_CELL_EMPTY;
    if (i < cells) return INV_CELL_LOCKED;
    return INV_CELL_NONE;
}

// Builds one sentence piece by piece, leaving out parts that add nothing. With 12 rolled, 3 spent
// and no rebirths or skills, the part after the stat's description reads "Yours: 12 rolled, +3
// from points you spent (D)."
void inventory_ui_stat_tip(const InventoryUI *ui, int stat, char *buf, int size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    if (!ui || stat < 0 || stat >= 6) return;
    /* the row's "(+3D)", "(+2R)" and "(+1S)" spelled out, with what the passive
     * skills add to the total the row shows */
    BaseStats passive{};
    combat_stats_add_passive_skills(&passive, ui->skills_ref);
    const int spent = base_stats_get(&ui->bonus_stats, stat), reborn = base_stats_get(&ui->rebirth_bonus, stat);
    const int skills = base_stats_get(&passive, stat);
    // n sums the lengths snprintf wanted, not what it wrote, so it can pass size once the text is
    // cut. That is why each later append tests n against size before using buf + n.
    size_t n = (size_t)std::snprintf(buf, (size_t)size, "%s ", client_stat_tooltip(stat));
    auto add = [&](const char *fmt, int v) {
        if (n >= (size_t)size) return;
        n += (size_t)std::snprintf(buf + n, (size_t)size - n, fmt, v);
    };
    add(F("ui.inventory_ui.stat_tip_rolled_fmt", "Yours: %d rolled"), base_stats_get(&ui->base_stats, stat));
    if (spent > 0) add(F("ui.inventory_ui.stat_tip_spent_fmt", ", +%d from points you spent (D)"), spent);
    if (reborn > 0) add(F("ui.inventory_ui.stat_tip_rebirth_fmt", ", +%d from rebirths (R)"), reborn);
    // Tested against zero rather than for a positive value, because the skills' share can be
    // negative; %+d prints its sign.
    if (skills != 0) {
        add(F("ui.inventory_ui.stat_tip_skills_fmt", ", %+d from passive skills (S"), skills);
        /* which ones: the player learned them, and looks for them by name */
        const char *sep = ": ";
        for (int i = 0; ui->skills_ref && i < ui->skills_ref->count && i < SKILLBOOK_MAX; i++) {
            const SkillDef *sk = skill_def_get(ui->skills_ref->skill_ids[i]);
            BaseStats one{};
            // Each skill is put alone into an empty book and run through the same function as the
            // total. A skill is named exactly when it changes this stat by itself.
            Skillbook just{};
            skillbook_add(&just, ui->skills_ref->skill_ids[i]);
            combat_stats_add_passive_skills(&one, &just);
            if (!sk || base_stats_get(&one, stat) == 0 || n >= (size_t)size) continue;
            n += (size_t)std::snprintf(buf + n, (size_t)size - n, "%s%s", sep, sk->name);
            sep = ", ";
        }
        // Closes the bracket opened by the "(S" format. It needs room for the character and the
        // terminator, so a tip that was cut short gets neither bracket nor full stop.
        if (n + 1 < (size_t)size) buf[n++] = ')', buf[n] = '\0';
    }
    if (n + 1 < (size_t)size) buf[n++] = '.', buf[n] = '\0';
}

void inventory_ui_item_name_of(int type, const char *item_id, char *buf, int size) {
    if (!buf || size < 1) return;
    // A type outside the enum, possible when it comes from a message, shows the raw id instead of
    // being cast to ItemType.
    if (type < ITEM_NONE || type > ITEM_ARROW) {
        game_window_copy(buf, (size_t)size, item_id);
        return;
    }
    // Borrows a temporary slot so that inventory_ui_item_name stays the one place that looks names
    // up.
    InvSlot probe{};
    probe.type = (ItemType)type;
    game_window_copy(probe.item_id, sizeof(probe.item_id), item_id);
    inventory_ui_item_name(&probe, buf, size);
}

// Tables are asked in a fixed order and the first match wins, so an id present in two of them
// takes the earlier type. Money has no table here and gives ITEM_NONE.
int inventory_ui_item_type_of_id(const char *item_id) {
    if (!item_id || !item_id[0]) return ITEM_NONE;
    if (weapon_def_get(item_id)) return ITEM_WEAPON;
    if (clothes_def_get(item_id)) return ITEM_CLOTHES;
    if (potion_def_get(item_id)) return ITEM_POTION;
    if (scroll_def_get(item_id)) return ITEM_SCROLL;
    if (arrow_def_get(item_id)) return ITEM_ARROW;
    return ITEM_NONE;
}

void inventory_ui_item_count_name(int type, const char *item_id, int count, char *buf, int size) {
    if (!buf || size < 1) return;
    char name[96];
    inventory_ui_item_name_of(type, item_id, name, sizeof(name));
    // A single item shows its bare name; 3 of them show "name x3".
    if (count < 2) game_window_copy(buf, (size_t)size, name);
    else std::snprintf(buf, (size_t)size, "%s x%d", name, count);
}

void inventory_ui_item_name(const InvSlot *slot, char *buf, int size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    if (!slot) return;
    const char *name = nullptr;
    switch (slot->type) {
    case ITEM_WEAPON:
        if (const WeaponDef *d = weapon_def_get(slot->item_id)) name = d->display_name;
        break;
    case ITEM_CLOTHES:
        if (const ClothesDef *d = clothes_def_get(slot->item_id)) name = d->display_name;
        break;
    case ITEM_POTION:
        if (const PotionDef *d = potion_def_get(slot->item_id)) name = d->display_name;
        break;
    case ITEM_SCROLL:
        if (const ScrollDef *d = scroll_def_get(slot->item_id)) name = d->display_name;
        break;
    case ITEM_ARROW:
        if (const ArrowDef *d = arrow_def_get(slot->item_id)) name = d->display_name;
        break;
    case ITEM_MONEY: name = L("ui.inventory_ui.gold", "Gold"); break;
    default: name = item_type_name(slot->type); break;
    }
    // An id missing from its table, or an entry without a display name, falls back to the id, so
    // the label still says something.
    game_window_copy(buf, (size_t)size, name && name[0] ? name : slot->item_id);
}

/* The longest prefix of text, at most 30 bytes on whole characters, that
 * fits width with "." after it, into out ("." alone when none does). */
static void cut_with_stop(ALLEGRO_FONT *font, const char *text, float width, char out[INV_UI_NAME_BYTES]) {
    char cand[INV_UI_NAME_BYTES];
    out[0] = '\0';
    // n counts bytes. At 30, the stop and the terminator bring the text to 32 bytes, which the
    // INV_UI_NAME_BYTES buffers must hold.
    for (int n = 1; n <= 30 && text[n - 1]; n++) {
        // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would
        // split that character.
        if (text[n] && ((unsigned char)text[n] & 0xC0) == 0x80) continue;
        std::memcpy(cand, text, (size_t)n);
        cand[n] = '.';
        cand[n + 1] = '\0';
        if (text_w(font, cand) > width) break;
        std::memcpy(out, cand, (size_t)n + 2);
    }
    if (!out[0]) std::snprintf(out, INV_UI_NAME_BYTES, ".");
}

// Returns how many lines the caller should draw. The first line breaks at a blank if possible,
// else between characters; what is left fills the second and is cut with a stop if too wide. If
// "Old Iron" fits but "Old Iron Sword" doesn't, the lines are "Old Iron" and "Sword".
int inventory_ui_name_lines(ALLEGRO_FONT *font, const char *name, float width, char line1[INV_UI_NAME_BYTES],
                            char line2[INV_UI_NAME_BYTES]) {
    line1[0] = line2[0] = '\0';
    if (!name) return 1;
    if (!font || text_w(font, name) <= width) {
        game_window_copy(line1, INV_UI_NAME_BYTES, name);
        return 1;
    }
    // A writable copy lets each prefix be measured in place by ending the string at i; the
    // character must be put back before the next step.
    char tmp[256];
    game_window_copy(tmp, sizeof(tmp), name);
    const int len = (int)std::strlen(tmp);
    /* the first line: up to the last blank whose text before it fits */
    int cut = -1, rest = -1;
    for (int i = 0; i < len; i++) {
        if (tmp[i] != ' ' && tmp[i] != '\t') continue;
        char c = tmp[i];
        tmp[i] = '\0';
        const bool fits = text_w(font, tmp) <= width;
        tmp[i] = c;
        // rest skips the blank, so the second line doesn't begin with it. For "Old Iron Sword",
        // cut is 8 and rest is 9.
        if (fits) cut = i, rest = i + 1;
    }
    if (cut < 0) {
        /* no blank: the longest prefix (whole characters) that fits */
        for (int i = 1; i <= len; i++) {
            if (i < len && ((unsigned char)tmp[i] & 0xC0) == 0x80) continue;
            char c = tmp[i];
            tmp[i] = '\0';
            const bool fits = text_w(font, tmp) <= width;
            tmp[i] = c;
            if (!fits) break;
            // Without a blank nothing is skipped: the second line starts at the very byte where
            // the first one ends.
            cut = rest = i;
        }
        // Not even one character fits the width, so the name goes on one line and is left to run
        // over.
        if (cut < 0) {
            game_window_copy(line1, INV_UI_NAME_BYTES, name);
            return 1;
        }
    }
    char first[256];
    std::memcpy(first, tmp, (size_t)cut);
    first[cut] = '\0';
    game_window_copy(line1, INV_UI_NAME_BYTES, first);
    const char *second = tmp + rest;
    if (text_w(font, second) <= width) {
        game_window_copy(line2, INV_UI_NAME_BYTES, second);
        return 2;
    }
    cut_with_stop(font, second, width, line2);
    return 2;
}

// The one-line counterpart of inventory_ui_name_lines. It returns 1 on every path, so its result
// can be used as a line count in the same way.
int inventory_ui_name_line(ALLEGRO_FONT *font, const char *name, float width, char line[INV_UI_NAME_BYTES]) {
    line[0] = '\0';
    if (!name) return 1;
    if (!font || text_w(font, name) <= width) game_window_copy(line, INV_UI_NAME_BYTES, name);
    else cut_with_stop(font, name, width, line);
    return 1;
}

void inventory_ui_level_text(const InventoryUI *ui, char *buf, int size) {
    if (!ui || !buf) return;
    if (ui->rebirth_count > 0)
        std::snprintf(buf, (size_t)size, F("ui.inventory_ui.level_rebirth_fmt", "Level %d  [R%d]"), ui->level,
                      ui->rebirth_count);
    else std::snprintf(buf, (size_t)size, F("ui.inventory_ui.level_fmt", "Level %d"), ui->level);
}

void inventory_ui_xp_text(const InventoryUI *ui, char *buf, int size) {
    if (!ui || !buf) return;
    // A max_level of 0 or less is treated as no known cap, so the usual "have / needed" form is
    // shown. At the cap there is no next level, and the threshold is left out.
    if (g_server_view.max_level > 0 && ui->level >= g_server_view.max_level)
        std::snprintf(buf, (size_t)size, F("ui.inventory_ui.xp_max_fmt", "XP: %d (MAX)"), ui->xp);
    else std::snprintf(buf, (size_t)size, F("ui.inventory_ui.xp_fmt", "XP: %d / %d"), ui->xp, ui->xp_next);
}

void inventory_ui_equip_row_text(const InventoryUI *ui, int row, char *buf, int size) {
    if (!ui || !buf || size < 1) return;
    buf[0] = '\0';
    // This check guards both the label table and inv_window_row_item, which index by row without
    // testing it.
    if (row < 0 || row >= INV_UI_EQUIP_ROWS) return;
    int type = 0;
    const char *id = inv_window_row_item(ui, row, &type);
    char name[96];
    if (!id[0]) {
        game_window_copy(name, sizeof(name), L("ui.inventory_ui.empty_slot", "[empty]"));
    } else {
        InvSlot probe{};
        probe.type = (ItemType)type;
        game_window_copy(probe.item_id, sizeof(probe.item_id), id);
        inventory_ui_item_name(&probe, name, sizeof(name));
    }
    // Exactly one of the two weapon rows gets the star, even if that row is empty, because it
    // follows the active hand and not the item.
    const char *marker = (row == 0 && !ui->active_weapon_ranged) || (row == 1 && ui->active_weapon_ranged) ? "* " : "";
    const char *lbl = L(kEquipLabels[row].key, kEquipLabels[row].english);
    // Only the quiver shows a count, taken from the bag's arrows of that kind. Twelve arrows give
    // "Quiver: name x12"; with none left, the row lookup returns "" and the row reads "[empty]".
    const int held = row == INV_UI_EQUIP_ROWS - 1 && id[0] ? inventory_count_item(&ui->inventory, id) : 0;
    if (held > 0) std::snprintf(buf, (size_t)size, "%s: %s x%d", lbl, name, held);
    else if (row == INV_UI_EQUIP_ROWS - 1) std::snprintf(buf, (size_t)size, "%s: %s", lbl, name);
    else std::snprintf(buf, (size_t)size, "%s%s: %s", marker, lbl, name);
}

// An id its table doesn't know leaves buf empty and lvl at 0, so nothing is shown for it. Each
// table branch passes its required level to the shared ending through lvl.
void inventory_ui_item_info(const InvSlot *s, char *buf, int size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    if (!s) return;
    int lvl = 0;
    const size_t n = (size_t)size;
    switch (s->type) {
    case ITEM_WEAPON:
        if (const WeaponDef *d = weapon_def_get(s->item_id)) {
            std::snprintf(buf, n, F("ui.inventory_ui.info_weapon_fmt", "%s (%s)\nDmg: %d-%d  Spd: %.1f  Rng: %.1f"),
                          d->display_name, weapon_type_name(d->weapon_type), d->damage_min, d->damage_max,
                          (double)d->attack_speed, (double)d->range);
            lvl = d->level_required;
        }
        break;
    case ITEM_CLOTHES:
        if (const ClothesDef *d = clothes_def_get(s->item_id)) {
            std::snprintf(buf, n, F("ui.inventory_ui.info_clothes_fmt", "%s (%s)\nDef: %d  MDef: %d  Wt: %.1f"),
                          d->display_name, clothes_slot_name(d->slot), d->defense, d->magic_defense, (double)d->weight);
            lvl = d->level_required;
        }
        break;
    case ITEM_POTION:
        if (const PotionDef *d = potion_def_get(s->item_id)) {
            // Potions without a duration use a format without that field, instead of showing a
            // duration of 0.
            if (d->duration_sec > 0)
                std::snprintf(buf, n, F("ui.inventory_ui.info_potion_dur_fmt", "%s (%s)\nVal: %d  Dur: %.0fs  CD: %.0fs"),
                              d->display_name, potion_type_name(d->potion_type), d->effect_value,
                              (double)d->duration_sec, (double)d->cooldown_sec);
            else
                std::snprintf(buf, n, F("ui.inventory_ui.info_potion_fmt", "%s (%s)\nVal: %d  CD: %.0fs"), d->display_name,
                              potion_type_name(d->potion_type), d->effect_value, (double)d->cooldown_sec);
            lvl = d->level_required;
        }
        break;
    case ITEM_SCROLL:
        if (const ScrollDef *d = scroll_def_get(s->item_id)) {
            if (d->scroll_type == SCROLL_STAT_UPGRADE)
                std::snprintf(buf, n, F("ui.inventory_ui.info_scroll_stat_fmt", "%s (%s)\nTarget: %s +%d"),
                              d->display_name, scroll_type_name(d->scroll_type), d->target, d->stat_amount);
            else
                std::snprintf(buf, n, F("ui.inventory_ui.info_scroll_fmt", "%s (%s)\nTarget: %s"), d->display_name,
                              scroll_type_name(d->scroll_type), d->target);
            lvl = d->required_level;
        }
        break;
    case ITEM_MONEY: std::snprintf(buf, n, F("ui.inventory_ui.gold_fmt", "Gold: %d"), s->stack_count); break;
    case ITEM_ARROW:
        if (const ArrowDef *d = arrow_def_get(s->item_id))
            std::snprintf(buf, n, F("ui.inventory_ui.info_arrow_fmt", "%s (%s)\nDmg bonus: +%d  x%d"), d->display_name,
                          arrow_type_name(d->arrow_type), d->damage_bonus, s->stack_count);
        break;
    default: break;
    }
    // Appended after the text already in buf. strlen gives what really fitted, so n - used leaves
    // at least the terminator's byte even when the first part was cut.
    if (lvl > 0 && buf[0]) {
        const size_t used = std::strlen(buf);
        std::snprintf(buf + used, n - used, F("ui.inventory_ui.req_lvl_fmt", "  Req lvl: %d"), lvl);
    }
}

void inventory_ui_icon_path(const InventoryUI *ui, int type, const char *id, char *buf, int size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    // Handled before the id test because money has one fixed icon and needs no id. Other types
    // with an empty id leave the path empty.
    if (type == ITEM_MONEY) {
        std::snprintf(buf, (size_t)size, "icons/gold.png");
        return;
    }
    if (!id || !id[0]) return;
    switch (type) {
    case ITEM_WEAPON: icon_cache_build_path(buf, size, "weapons", "", id); break;
    case ITEM_CLOTHES: {
        char dir[96];
        // Clothes icons are kept per player type; with no ui or no type set, the "man" folder is
        // used.
        std::snprintf(dir, sizeof(dir), "clothes/%s", ui && ui->player_type[0] ? ui->player_type : "man");
        icon_cache_build_path(buf, size, dir, "", id);
        break;
    }
    case ITEM_POTION: icon_cache_build_path(buf, size, "potions", "", id); break;
    case ITEM_SCROLL: icon_cache_build_path(buf, size, "scrolls", "", id); break;
    case ITEM_ARROW: icon_cache_build_path(buf, size, "ammo/arrows", "", id); break;
    default: break;
    }
}

// Clothes, money and unknown types have no hotbar kind and come back as HOTBAR_EMPTY.
int inventory_ui_hotbar_type(int item_type) {
    switch (item_type) {
    case ITEM_WEAPON: return HOTBAR_WEAPON;
    case ITEM_POTION: return HOTBAR_POTION;
    case ITEM_SCROLL: return HOTBAR_SCROLL;
    case ITEM_ARROW: return HOTBAR_ARROW;
    default: return HOTBAR_EMPTY;
    }
}

// The result lies in 1..max whatever was typed. With max 20, "12x" gives 12, "50" gives 20, and
// "", "abc", "0" and "-3" give 1.
int inventory_ui_parse_amount(const char *text, int max) {
    if (max < 1) max = 1;
    if (!text) return 1;
    while (*text == ' ' || *text == '\t') text++;
    /* digits only; a value past max stops counting, so ten digits never
     * overflow the int the amount is kept in */
    long long v = 0;
    bool digits = false;
    for (const char *p = text; *p >= '0' && *p <= '9'; p++) {
        digits = true;
        // Once v is past max, more digits are passed over. For "9999" with max 20, v goes 9, 99
        // and stays there, and the return below brings it down to 20.
        if (v <= max) v = v * 10 + (*p - '0');
    }
    if (!digits || v < 1) return 1;
    return v > max ? max : (int)v;
}
