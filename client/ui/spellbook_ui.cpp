/* The spell book window: its rows, scroll bar, detail and hotbar buttons,
 * and the server's sync of the book and the hotbar. */
#include "spellbook_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game_window.h"
#include "icon_cache.h"
#include "loc.h"
#include "screen_layout.h"
#include "spell_def.h"
#include "vaskoro/n_log.h"

namespace {

// Eight rows of 36 starting at y 4 end at 292, and the scroll bar ends at 308, just above the
// detail at 312. kInfoH comes to 60: the detail's room down to the assign line, less a gap of 4.
constexpr float kRowPitch = 36, kRowX = 48, kRowW = 246, kIcon = 32;
constexpr float kScrollX = 304, kScrollW = 12, kScrollH = 304;
constexpr float kInfoY = 312, kAssignY = 376, kInfoH = kAssignY - kInfoY - 4, kInfoW = 262;
/* The book's distance from the screen's edges, and the least height it is
 * cut to on a small screen (below that it keeps its whole height and the
 * screen fit places it). */
constexpr float kBookEdge = 4, kBookMinH = 160;

// Tested against the book's present count, so an index left over from a longer book counts as no
// selection.
bool valid_selection(const SpellbookUI *ui) {
    return ui->selected_index >= 0 && ui->selected_index < ui->spellbook.count;
}

// Falls back to the id itself when the spell has no definition or an empty display name, so a row
// always has a caption. The pointer may be the caller's own id and lives no longer than that.
const char *spell_name(const char *id) {
    const SpellDef *d = spell_def_get(id);
    return d && d->display_name[0] ? d->display_name : id;
}

ALLEGRO_BITMAP *spell_icon(const char *id) {
    char path[256];
    icon_cache_build_path(path, sizeof(path), "spells", "", id);
    return icon_cache_get(path);
}

/* An icon that lets clicks through to the row beneath. */
void add_icon(SpellbookUI *ui, float x, float y, const char *id, int *out) {
    // Without a bitmap *out keeps its value, which is the -1 from clear_ids during a rebuild.
    ALLEGRO_BITMAP *bmp = spell_icon(id);
    if (!bmp) return;
    *out = n_gui_add_image(ui->gui, ui->win_id, x, y, kIcon, kIcon, bmp, 0);
    n_gui_set_widget_enabled(ui->gui, *out, 0);
}

// Type and id must both match: a slot of another type that happens to carry the same id does not
// count.
bool slot_holds(const SpellbookUI *ui, int h) {
    const HotbarSlot s = hotbar_ui_get_slot(ui->hotbar_ref, h);
    return s.type == HOTBAR_SPELL && std::strcmp(s.id, ui->active_spell) == 0;
}

/* ---- callbacks: they only mark (the hotbar is the window's data) ---- */

void on_row(int widget_id, void *ud) {
    // Turns the clicked button into a book index through the row ids and the scroll offset. The
    // index is checked against the book before it is used.
    SpellbookUI *ui = static_cast<SpellbookUI *>(ud);
    const int index = game_window_row_of(widget_id, ui->btn_slots, SPELLBOOK_UI_ROWS, ui->scroll_offset);
    if (index < 0 || index >= ui->spellbook.count) return;
    ui->selected_index = game_window_click_row(ui->selected_index, index);
    // active_spell mirrors selected_index, and the detail and the hotbar code read the id from it,
    // so the two must change together. A negative index empties it.
    game_window_copy(ui->active_spell, sizeof(ui->active_spell),
                     ui->selected_index >= 0 ? ui->spellbook.spell_ids[ui->selected_index] : "");
    ui->needs_rebuild = 1;
}

void on_scroll(int, double value, void *ud) {
    SpellbookUI *ui = static_cast<SpellbookUI *>(ud);
    // The offset is not bounded here; rebuild clamps it before any row is read.
    ui->scroll_offset = (int)value;
    ui->needs_rebuild = 1;
}

void on_assign(int widget_id, void *ud) {
    SpellbookUI *ui = static_cast<SpellbookUI *>(ud);
    if (!ui->hotbar_ref || !valid_selection(ui)) return;
    for (int h = 0; h < HOTBAR_SLOTS; h++) {
        if (ui->btn_assign[h] != widget_id) continue;
        // The button works as a switch: a slot already holding the selected spell is emptied, any
        // other content is replaced by it. The mark afterwards brings the highlights up to date,
        // since they are set only while building.
        if (slot_holds(ui, h)) hotbar_ui_set_slot(ui->hotbar_ref, h, HOTBAR_EMPTY, "");
        else hotbar_ui_set_slot(ui->hotbar_ref, h, HOTBAR_SPELL, ui->active_spell);
        ui->needs_rebuild = 1;
        return;
    }
}

// With -1 everywhere, an id from the closed window can't match a widget of the next one, and rows
// or buttons that are not built stay at -1.
void clear_ids(SpellbookUI *ui) {
    for (int i = 0; i < SPELLBOOK_UI_ROWS; i++) ui->btn_slots[i] = ui->img_slots[i] = -1;
    for (int &id : ui->btn_assign) id = -1;
    ui->scrollbar_id = ui->lbl_info = ui->img_info_icon = -1;
}

/* How much taller than its built-in room the selected spell's details are
 * on the interface font: the window grows by that much. */
float info_extra(const SpellbookUI *ui) {
    // Zero in exactly the cases where rebuild adds no detail label, so the window grows only for
    // text that is shown.
    if (!valid_selection(ui) || !spell_def_get(ui->active_spell)) return 0;
    char info[256];
    spellbook_ui_info_text(ui, info, sizeof(info));
    return game_window_label_extra(ui->gui, info, kInfoW, kInfoH);
}

// Closes the window and builds it anew from the record. The order matters: the position is worked
// out while win_id still names the old window, then that window and its ids are cleared, and only
// then are the new widgets added.
void rebuild(SpellbookUI *ui) {
    if (!ui->gui) return;
    const float extra = info_extra(ui), assign_y = kAssignY + extra;
    float x, y;
    /* left of the screen's middle: the skill book opens right of it, and
     * the two side by side are read together. Clear of the player's own
     * figure and under the hotbar, whose buttons a spell is dragged to: on
     * a small screen the book is shorter than its content and scrolls (at
     * 800 x 480 it covered the hotbar's last buttons) */
    const float sw = (float)ui->screen_w, sh = (float)ui->screen_h, full_h = SPELLBOOK_UI_H + extra;
    HudLayout lay;
    screen_layout_hud_of(ui->gui, ui->screen_w, ui->screen_h, &lay);
    const ScreenRect body = screen_layout_figure_body(ui->screen_w, ui->screen_h);
    const float below_bar = lay.hotbar.y + lay.hotbar.h + SCREEN_LAYOUT_GAP;
    // Centred, but never above the hotbar's lower edge: with full_h 500 on a screen 480 high the
    // centred top would be -10, so below_bar decides.
    const float def_y = std::max((sh - full_h) / 2, below_bar);
    // The height that fits under a given top. With sh 480 and full_h 500, a top of 100 leaves 376
    // and the book is cut to that; a top of 330 leaves 146, under kBookMinH, so it keeps 500.
    auto height_at = [&](float top) {
        const float room = sh - top - kBookEdge;
        return room >= kBookMinH && room < full_h ? room : full_h;
    };
    /* a book cut shorter scrolls: its scroll bar comes beside the content,
     * not over it */
    const float bar = ui->gui->style.scrollbar_size;
    auto width_at = [&](float top) { return height_at(top) < full_h ? SPELLBOOK_UI_W + bar : (float)SPELLBOOK_UI_W; };
    const float def_w = width_at(def_y);
    // The right edge stops at whichever comes first, half the side gap left of the middle or a gap
    // left of the figure. On a narrow screen the left edge margin wins over both.
    const float def_x = std::max(kBookEdge, std::min(sw / 2 - GAME_WINDOW_SIDE_GAP / 2 - def_w,
                                                     body.x - SCREEN_LAYOUT_GAP - def_w));
    game_window_place_from(ui->gui, ui->win_id, def_x, def_y, &x, &y);
    // Height and width are taken again from the y that came back, since it need not be def_y and
    // the cut depends on the real top.
    const float h = height_at(y), bw = width_at(y);
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    clear_ids(ui);
    // The mark is dropped before the window is added, so a failed add leaves none behind, and
    // every widget id is still -1.
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "spellbook", "Spellbook", x, y, bw, h);
    if (ui->win_id < 0) return;
    if (h < full_h)
        if (N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->win_id)) w->flags |= N_GUI_WIN_SCROLLABLE;
    const int count = ui->spellbook.count;
    // A sync may have shortened the book since the offset was set. The clamp has to come before
    // the rows, which index the book from it.
    ui->scroll_offset = game_window_clamp_scroll(ui->scroll_offset, count, SPELLBOOK_UI_ROWS);
    const char *tip_row = loc_str("ui.spellbook_ui.tip_spell_row",
                                  "A spell you know. Select it for its cost and damage, and to put it on the hotbar.");
    // Stops at the end of the book as well as at the last row: ten spells at offset 2 show indexes
    // 2 to 9, three spells fill three rows.
    for (int r = 0; r < SPELLBOOK_UI_ROWS && ui->scroll_offset + r < count; r++) {
        const int i = ui->scroll_offset + r;
        const char *id = ui->spellbook.spell_ids[i];
        const float ry = kRowPitch * (float)r + 4;
        ui->btn_slots[r] = n_gui_add_button(ui->gui, ui->win_id, spell_name(id), kRowX, ry, kRowW, kRowPitch, 1, on_row, ui);
        n_gui_set_widget_tooltip(ui->gui, ui->btn_slots[r], tip_row);
        // Compared by book index, not by row, so the highlight moves with its spell when
        // scrolling, and a selected spell out of view stays selected.
        if (i == ui->selected_index) game_window_mark_pressed(ui->gui, ui->btn_slots[r]);
        if (spell_def_get(id)) add_icon(ui, 10, ry + 2, id, &ui->img_slots[r]);
    }
    if (count == 0)
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.spellbook_ui.no_spells", "No spells known"), 10, 24, 300, 36,
                        N_GUI_ALIGN_CENTER);
    if (count > SPELLBOOK_UI_ROWS) {
        ui->scrollbar_id = n_gui_add_scrollbar(ui->gui, ui->win_id, kScrollX, 4, kScrollW, kScrollH, 1, 0, count,
                                               SPELLBOOK_UI_ROWS, on_scroll, ui);
        // The bar is new on each rebuild and needs the current offset, or its thumb would not
        // agree with the rows shown.
        n_gui_scrollbar_set_pos(ui->gui, ui->scrollbar_id, ui->scroll_offset);
        n_gui_set_widget_tooltip(ui->gui, ui->scrollbar_id,
                                 loc_str("ui.spellbook_ui.tip_scroll", "Scroll through the spells you know."));
    }
    const float fs = (float)game_window_font_size();
    if (!valid_selection(ui)) {
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.spellbook_ui.select_spell", "Select a spell"), 10, 332, 300,
                        fs + 4, N_GUI_ALIGN_CENTER);
    } else {
        // A spell without a definition gets no icon or detail, yet can still be put on the hotbar,
        // as the buttons below need only its id.
        if (spell_def_get(ui->active_spell)) {
            add_icon(ui, 10, kInfoY, ui->active_spell, &ui->img_info_icon);
            char info[256];
            spellbook_ui_info_text(ui, info, sizeof(info));
            // Grows by the same extra that moved assign_y, so the gap of 4 above the assign line
            // is kept.
            ui->lbl_info = n_gui_add_label(ui->gui, ui->win_id, info, 48, kInfoY, kInfoW, kInfoH + extra,
                                          N_GUI_ALIGN_JUSTIFIED);
        }
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.spellbook_ui.assign_hotbar", "Assign to hotbar:"), 10, assign_y,
                        300, fs + 4, N_GUI_ALIGN_LEFT);
        const char *tip = loc_str("ui.spellbook_ui.tip_assign",
                                  "Put the selected spell on this hotbar slot. A highlighted slot already holds it.");
        for (int h = 0; h < HOTBAR_SLOTS; h++) {
            char num[12];
            std::snprintf(num, sizeof(num), "%d", h + 1);
            // Six buttons to a line, 24 apart: h = 7 lands in the second column of the second
            // line, at x 34.
            const float bx = 10 + 24 * (float)(h % 6), by = assign_y + fs + 6 + 24 * (float)(h / 6);
            ui->btn_assign[h] = n_gui_add_button(ui->gui, ui->win_id, num, bx, by, 22, 20, 1, on_assign, ui);
            n_gui_set_widget_tooltip(ui->gui, ui->btn_assign[h], tip);
            if (slot_holds(ui, h)) game_window_mark_pressed(ui->gui, ui->btn_assign[h]);
        }
    }
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

} // namespace

void spellbook_ui_init(SpellbookUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    // Zeroing also drops the hotbar reference, so it must be set after this call. The ids and the
    // selection then need their -1, because 0 is a valid index.
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    ui->win_id = -1;
    ui->selected_index = -1;
    clear_ids(ui);
    spellbook_init(&ui->spellbook);
}

void spellbook_ui_set_hotbar_ref(SpellbookUI *ui, HotbarUI *hotbar) {
    if (ui) ui->hotbar_ref = hotbar;
}

void spellbook_ui_toggle(SpellbookUI *ui) {
    // Rebuilds at once instead of marking, which also brings in anything synced or resized while
    // the book was hidden.
    if (ui && game_window_toggle(ui->gui, &ui->visible, ui->win_id)) rebuild(ui);
}

int spellbook_ui_is_visible(const SpellbookUI *ui) { return ui ? ui->visible : 0; }

int spellbook_ui_process_event(SpellbookUI *ui, const ALLEGRO_EVENT *event) {
    (void)event;
    if (!ui || !ui->visible) return 0;
    // Marks from the callbacks are acted on here, outside them, because a rebuild removes the very
    // widget whose callback set the mark. While the book is hidden a mark simply waits.
    if (game_window_follow_scroll(ui->gui, ui->scrollbar_id, &ui->scroll_offset) || ui->needs_rebuild) rebuild(ui);
    return 0;
}

// Replaces the whole book. The message holds a count, that many spell ids, then a type and an id
// for each hotbar slot, and must be read in that order.
int spellbook_ui_handle_sync(SpellbookUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    spellbook_init(&ui->spellbook);
    const int announced = msg_read_int(msg);
    /* Every announced id is read and the surplus over 20 dropped: the
     * hotbar's slots follow in the same string list, and the payload bounds
     * the loop. */
    for (int i = 0; i < announced; i++) {
        char *id = nullptr;
        if (get_str_from_msg(msg, &id) != TRUE) break;
        if (id && ui->spellbook.count < SPELLBOOK_MAX) spellbook_add(&ui->spellbook, id);
        // The string is freed on each pass, whether the id was added or dropped as surplus.
        free(id);
    }
    n_log(LOG_DEBUG, "spellbook sync: %d spells from server", announced);
    for (int h = 0; h < HOTBAR_SLOTS; h++) {
        // Each pair is read even when no hotbar is attached; its values are then just dropped.
        const int type = msg_read_int(msg);
        char id[HOTBAR_ID_MAX];
        msg_read_str(msg, id, sizeof(id));
        if (ui->hotbar_ref) hotbar_ui_set_slot(ui->hotbar_ref, h, type, id);
    }
    /* the server's own state: nothing to send back */
    if (ui->hotbar_ref) hotbar_ui_clear_dirty(ui->hotbar_ref, nullptr);
    // The selection is kept by position, not by id: index 2 in a new book of five takes the spell
    // now standing there, while in a book of two it is cleared.
    if (valid_selection(ui))
        game_window_copy(ui->active_spell, sizeof(ui->active_spell), ui->spellbook.spell_ids[ui->selected_index]);
    else {
        ui->selected_index = -1;
        ui->active_spell[0] = '\0';
    }
    // Comes last so that the rows, the detail and the slot highlights are built from the new book,
    // selection and hotbar together.
    if (ui->visible) rebuild(ui);
    n_log(LOG_DEBUG, "spellbook_ui: synced %d spells + hotbar", ui->spellbook.count);
    return 1;
}

void spellbook_ui_draw(SpellbookUI *ui) { (void)ui; }

// The size is stored even while hidden, and the next showing lays the book out with it.
void spellbook_ui_resize(SpellbookUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    if (ui->visible) rebuild(ui);
}

void spellbook_ui_destroy(SpellbookUI *ui) {
    if (!ui) return;
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    clear_ids(ui);
    // With visible at 0, later events, syncs and resizes no longer build a window.
    ui->visible = 0;
}

void spellbook_ui_info_text(const SpellbookUI *ui, char *out, size_t size) {
    if (!out || size == 0) return;
    // Set before the other checks, so a caller with a usable buffer gets a terminated string on
    // every path.
    out[0] = '\0';
    if (!ui || !valid_selection(ui)) return;
    const SpellDef *d = spell_def_get(ui->active_spell);
    if (!d) return;
    /* the last line says what the spell does: the damage it deals, what it
     * heals (a heal never reads "Dmg: 0-0"), and where it reaches */
    char effect[128] = "", part[64];
    // Appends at the end of effect, with the separator only between parts, as in "Dmg: 5-9 |
    // Range: 200". The remaining size bounds each write, so a long translation is cut short.
    auto add = [&](const char *text) {
        const size_t n = std::strlen(effect);
        std::snprintf(effect + n, sizeof(effect) - n, "%s%s", n ? " | " : "", text);
    };
    // The maximum decides, so a spell dealing 0 to 5 still shows its damage.
    if (d->damage_max > 0) {
        std::snprintf(part, sizeof(part), game_window_fmt("ui.spellbook_ui.damage_fmt", "Dmg: %d-%d"), d->damage_min,
                      d->damage_max);
        add(part);
    }
    if (d->heal_max > 0) {
        std::snprintf(part, sizeof(part), game_window_fmt("ui.spellbook_ui.heal_fmt", "Heals: %d-%d HP"), d->heal_min,
                      d->heal_max);
        add(part);
    }
    if (d->target_type == SPELL_TARGET_SELF) {
        add(loc_str("ui.spellbook_ui.on_self", "On yourself"));
    } else {
        std::snprintf(part, sizeof(part), game_window_fmt("ui.spellbook_ui.range_fmt", "Range: %.0f"), (double)d->range);
        add(part);
    }
    // The format comes from the translations but the arguments are fixed here: a translated text
    // must take two strings, an int and a string, in that order.
    std::snprintf(out, size, game_window_fmt("ui.spellbook_ui.info_head_fmt", "%s\nSchool: %s | Mana: %d\n%s"),
                  spell_name(d->spell_id), spell_school_name(d->school), d->mana_cost, effect);
}
