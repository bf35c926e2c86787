/* The Shortcuts window: tabs, rows, the rebinding step with its clash
 * report, the wheel over the list, and saving on Close or Escape. */
#include "ui/shortcut_ui.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "loc.h"
#include "ui/game_window.h"
#include "vaskoro/n_log.h"

namespace {

/* Layout (window-content pixels). */
constexpr float kTabX = 12, kTabStep = 94, kTabY = 4, kTabW = 90, kTabH = 28;
constexpr float kRowY = 66, kRowH = 24;
/* The rows fill the room down to the clash line, which sits just above
 * Restore Defaults and Close: no band of the window stays empty while a
 * group has rows to show. */
constexpr float kListEnd = kRowY + kRowH * SHORTCUT_UI_ROWS;
// With 16 rows the list ends at 66 + 16 * 24 = 450, so the clash line covers 456 to 476 and 20 px
// stay free above the buttons at 496.
constexpr float kClashY = kListEnd + 6, kClashH = 20, kButtonsY = 496;
// Fails the build when SHORTCUT_UI_ROWS outgrows the window: 17 rows would end the list at 474 and
// the clash line at 500, past the buttons.
static_assert(kClashY + kClashH <= kButtonsY, "the clash line lies above the buttons");
constexpr float kScrollX = 736, kScrollW = 12, kScrollH = kListEnd - kRowY;
/* The list area the wheel scrolls, relative to the window's corner (the
 * title bar's 28 px above the content). */
constexpr float kTitleH = 28;
constexpr float kWheelX0 = 12, kWheelX1 = 748, kWheelY0 = kTitleH + kRowY, kWheelY1 = kTitleH + kListEnd;
constexpr int kSelectedBit = 0x4;
/* The directory of SHORTCUTS_PATH. */
constexpr const char *kConfigDir = "config";

// A missing manager counts as no moderator. The tab loop in rebuild_gui stops at the first group
// refused here, so a refused group also hides any group after it.
bool tab_shown(const ShortcutUI *ui, int group) {
    return group != SC_GROUP_MODERATOR || (ui->sm && ui->sm->is_moderator);
}

void key_text(const ShortcutUI *ui, int action, char *buf, size_t size) {
    shortcut_manager_key_name(ui->sm, action, buf, size);
}

// The flag is kept apart from the label because each rebuild makes a new label and takes its
// visibility from the flag.
void hide_clash(ShortcutUI *ui) {
    ui->conflict_visible = 0;
    if (ui->conflict_lbl_id >= 0) n_gui_set_widget_visible(ui->gui, ui->conflict_lbl_id, 0);
}

// -1 stands for "no widget". Rows that a short group does not fill keep it, so they never hold an
// id from the build before.
void all_ids_unset(ShortcutUI *ui) {
    for (int i = 0; i < SHORTCUT_UI_ROWS; i++) ui->row_lbl_action[i] = ui->row_lbl_key[i] = ui->row_btn_rebind[i] = -1;
    for (int &id : ui->tab_btn_ids) id = -1;
    ui->scrollbar_id = ui->conflict_lbl_id = ui->btn_restore = ui->btn_close = -1;
}

/* Writes the bindings and closes: Close and Escape end an edit this way;
 * a failed save is the manager's to report, and the window closes anyway. */
void save_and_close(ShortcutUI *ui) {
    mkdir(kConfigDir, 0755); /* the bindings may be the first file a fresh install saves */
    shortcut_manager_save(ui->sm, SHORTCUTS_PATH);
    // The toggle only flips, so this relies on the window being shown; called on a hidden window
    // it would open it.
    shortcut_ui_toggle(ui);
}

// The tab's index is also its group number. The click only marks the window, since rebuilding here
// would destroy the button that is still reporting it; shortcut_ui_process_event does the rebuild
// afterwards.
void on_tab_click(int widget_id, void *user) {
    auto *ui = static_cast<ShortcutUI *>(user);
    for (int g = 0; g < SHORTCUT_UI_TABS; g++) {
        if (ui->tab_btn_ids[g] != widget_id) continue;
        ui->current_tab = g;
        // The offset counts rows of the old group and means nothing in the new one.
        ui->scroll_offset = 0;
        ui->needs_rebuild = 1;
    }
}

void on_rebind_click(int widget_id, void *user) {
    auto *ui = static_cast<ShortcutUI *>(user);
    for (int i = 0; i < SHORTCUT_UI_ROWS; i++) {
        // Row i shows action scroll_offset + i, so with an offset of 4 the third row (i = 2)
        // stands for tab_actions[6]. The second test keeps the index inside the filled part of
        // that array.
        if (ui->row_btn_rebind[i] != widget_id || ui->scroll_offset + i >= ui->tab_action_count) continue;
        ui->rebinding = 1;
        ui->rebind_target = ui->tab_actions[ui->scroll_offset + i];
        // Written straight into the label: a rebuild would put the name of the bound key back in
        // place of the prompt.
        if (ui->row_lbl_key[i] >= 0) n_gui_label_set_text(ui->gui, ui->row_lbl_key[i], "Press key...");
        hide_clash(ui);
    }
}

void on_scroll(int, double value, void *user) {
    auto *ui = static_cast<ShortcutUI *>(user);
    const int v = (int)value;
    // Whole rows only: a bar moving from 3.2 to 3.7 gives 3 both times and asks for no rebuild.
    if (v == ui->scroll_offset) return;
    ui->scroll_offset = v;
    ui->needs_rebuild = 1;
}

void on_restore_click(int, void *user) {
    auto *ui = static_cast<ShortcutUI *>(user);
    // Changes the manager's bindings at once, in all groups and not just the tab shown; the file
    // follows when save_and_close runs.
    shortcut_manager_restore_defaults(ui->sm);
    ui->needs_rebuild = 1;
}

void on_close_click(int, void *user) { save_and_close(static_cast<ShortcutUI *>(user)); }

// Replaces the whole window from the record's state: tab, offset, clash flag and the manager's
// bindings. Callers run it outside the widget callbacks, because it destroys each widget the
// window had.
void rebuild_gui(ShortcutUI *ui) {
    float x, y;
    // Must come before the clear, while the old window still exists to give its position.
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, SHORTCUT_UI_W, SHORTCUT_UI_H, &x, &y);
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    all_ids_unset(ui);
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "shortcuts", "Shortcuts", x, y, SHORTCUT_UI_W, SHORTCUT_UI_H);
    // All ids are -1 by now, and shortcut_ui_process_event ignores events while win_id is
    // negative, so a failed build leaves nothing stale to act on.
    if (ui->win_id < 0) return;
    N_GUI_CTX *gui = ui->gui;
    const int w = ui->win_id;
    const char *tab_tip = loc_str("ui.shortcut_ui.tip_tab",
                                  "Show the shortcuts of this group. The highlighted tab is the one you are on.");
    // A player who is no longer a moderator may still have that tab selected; this moves them to
    // Movement before the tabs and rows are built from current_tab.
    if (!tab_shown(ui, ui->current_tab)) ui->current_tab = SC_GROUP_MOVEMENT;
    for (int g = 0; g < SHORTCUT_UI_TABS && tab_shown(ui, g); g++) {
        ui->tab_btn_ids[g] = n_gui_add_button(gui, w, shortcut_group_name(g), kTabX + kTabStep * g, kTabY, kTabW,
                                              kTabH, 1, on_tab_click, ui);
        n_gui_set_widget_tooltip(gui, ui->tab_btn_ids[g], tab_tip);
        if (g == ui->current_tab) {
            // Set on a button made a moment ago, so the previously selected tab needs no
            // unmarking: its button is gone.
            if (N_GUI_WIDGET *b = n_gui_get_widget(gui, ui->tab_btn_ids[g])) b->state |= kSelectedBit;
        }
    }
    int ids[SC_COUNT];
    // Both arrays hold SC_COUNT entries, the limit passed here. The copy in the record outlives
    // this call because on_rebind_click looks the action up later.
    ui->tab_action_count = shortcut_group_actions(ui->current_tab, ids, SC_COUNT);
    for (int i = 0; i < ui->tab_action_count; i++) ui->tab_actions[i] = (ShortcutAction)ids[i];
    // Has to wait for the new count. With 20 actions and 16 rows an offset of 4 already shows the
    // last one.
    ui->scroll_offset = game_window_clamp_scroll(ui->scroll_offset, ui->tab_action_count, SHORTCUT_UI_ROWS);
    n_gui_add_label(gui, w, "Action", 12, 40, 200, 24, N_GUI_ALIGN_LEFT);
    n_gui_add_label(gui, w, "Key", 212, 40, 160, 24, N_GUI_ALIGN_LEFT);
    const char *key_tip = loc_str("ui.shortcut_ui.tip_key", "The key currently bound to this action.");
    const char *rebind_tip = loc_str("ui.shortcut_ui.tip_rebind", "Click, then press the key you want for this action. "
                                                                  "A key already in use is reported below.");
    for (int i = 0; i < SHORTCUT_UI_ROWS && ui->scroll_offset + i < ui->tab_action_count; i++) {
        const ShortcutAction a = ui->tab_actions[ui->scroll_offset + i];
        const float ry = kRowY + kRowH * (float)i;
        char key[64];
        key_text(ui, a, key, sizeof(key));
        ui->row_to_action[i] = a;
        ui->row_lbl_action[i] = n_gui_add_label(gui, w, shortcut_action_name(a), 12, ry, 200, 24, N_GUI_ALIGN_LEFT);
        ui->row_lbl_key[i] = n_gui_add_label(gui, w, key, 212, ry, 160, 24, N_GUI_ALIGN_LEFT);
        n_gui_set_widget_tooltip(gui, ui->row_lbl_key[i], key_tip);
        ui->row_btn_rebind[i] = n_gui_add_button(gui, w, "Rebind", 372, ry, 80, 22, 1, on_rebind_click, ui);
        n_gui_set_widget_tooltip(gui, ui->row_btn_rebind[i], rebind_tip);
    }
    // A group that fits on one page gets no bar; scrollbar_id then stays -1 and the follow step in
    // shortcut_ui_process_event is skipped.
    if (ui->tab_action_count > SHORTCUT_UI_ROWS) {
        ui->scrollbar_id = n_gui_add_scrollbar(gui, w, kScrollX, kRowY, kScrollW, kScrollH, 1, 0,
                                               ui->tab_action_count, SHORTCUT_UI_ROWS, on_scroll, ui);
        // Without this the follow step would read the new bar's own starting position and scroll
        // the list there.
        n_gui_scrollbar_set_pos(gui, ui->scrollbar_id, ui->scroll_offset);
        n_gui_set_widget_tooltip(gui, ui->scrollbar_id,
                                 loc_str("ui.shortcut_ui.tip_scroll", "Scroll through this group's actions."));
    }
    ui->conflict_lbl_id = n_gui_add_label(gui, w, "", 12, kClashY, 736, kClashH, N_GUI_ALIGN_CENTER);
    n_gui_set_widget_visible(gui, ui->conflict_lbl_id, ui->conflict_visible);
    ui->btn_restore = n_gui_add_button(gui, w, "Restore Defaults", 240, kButtonsY, 120, 28, 1, on_restore_click, ui);
    n_gui_set_widget_tooltip(
        gui, ui->btn_restore,
        loc_str("ui.shortcut_ui.tip_restore", "Put every shortcut in every group back to its factory key."));
    ui->btn_close = n_gui_add_button(gui, w, "Close", 400, kButtonsY, 80, 28, 1, on_close_click, ui);
    n_gui_set_widget_tooltip(gui, ui->btn_close,
                             loc_str("ui.shortcut_ui.tip_close", "Close and save your key bindings."));
    game_window_finish(gui, ui->win_id, ui->visible);
}

/* A modifier pressed on its own is part of the combination still to come
 * (Shift before X), not the new key. */
bool is_modifier(int keycode) { return keycode >= ALLEGRO_KEY_MODIFIERS && keycode < ALLEGRO_KEY_MAX; }

// Takes one key while a rebinding waits. Escape cancels and so cannot be bound here, a lone
// modifier is ignored, and any other key is offered to the manager together with the modifiers
// held.
void rebind_key(ShortcutUI *ui, const ALLEGRO_EVENT *ev) {
    const int key = ev->keyboard.keycode;
    if (key == ALLEGRO_KEY_ESCAPE) {
        ui->rebinding = 0;
        hide_clash(ui);
        // Brings back the key's name where the row says "Press key...".
        ui->needs_rebuild = 1;
        return;
    }
    if (is_modifier(key)) return;
    int other = -1;
    if (!shortcut_manager_rebind(ui->sm, ui->rebind_target, key, (int)ev->keyboard.modifiers, &other)) {
        // A refusal that names no other action shows nothing. Here, as after a reported clash,
        // rebinding stays set, so the next key is another try.
        if (other < 0 || ui->conflict_lbl_id < 0) return;
        char held[64], text[160];
        key_text(ui, other, held, sizeof(held));
        std::snprintf(text, sizeof(text), "Key already used by: %s (%s)", shortcut_action_name(other), held);
        n_gui_label_set_text(ui->gui, ui->conflict_lbl_id, text);
        n_gui_set_widget_visible(ui->gui, ui->conflict_lbl_id, 1);
        ui->conflict_visible = 1;
        return;
    }
    ui->rebinding = 0;
    hide_clash(ui);
    ui->needs_rebuild = 1;
}

/* The wheel over the list of a group longer than one page: 1 when it was
 * there (consumed), 0 otherwise. */
int wheel(ShortcutUI *ui, const ALLEGRO_EVENT *ev) {
    if (ev->mouse.dz == 0 || ui->tab_action_count <= SHORTCUT_UI_ROWS) return 0;
    const N_GUI_WINDOW *win = n_gui_get_window(ui->gui, ui->win_id);
    if (!win) return 0;
    const float mx = (float)ev->mouse.x, my = (float)ev->mouse.y;
    // Seen from the window's corner the area runs from 12 to 748 across and from 94 to 478 down;
    // the mouse is in screen pixels, hence the window's position added.
    if (mx < win->x + kWheelX0 || mx > win->x + kWheelX1 || my < win->y + kWheelY0 || my > win->y + kWheelY1) return 0;
    // Allegro's dz is positive when the wheel turns up, so it is subtracted: from offset 5 one
    // notch up leads to 4.
    const int next = game_window_clamp_scroll(ui->scroll_offset - ev->mouse.dz, ui->tab_action_count, SHORTCUT_UI_ROWS);
    if (next != ui->scroll_offset) {
        ui->scroll_offset = next;
        // The bar must move along now: the follow step later in the same event would otherwise
        // read its old position and undo the wheel.
        if (ui->scrollbar_id >= 0) n_gui_scrollbar_set_pos(ui->gui, ui->scrollbar_id, next);
        ui->needs_rebuild = 1;
    }
    // Consumed even at either end of the list, where nothing moves.
    return 1;
}

} // namespace

void shortcut_ui_init(ShortcutUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, ShortcutManager *sm, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->sm = sm;
    ui->screen_w = w;
    ui->screen_h = h;
    // Zero would pass the win_id >= 0 tests as a real window.
    ui->win_id = -1;
    all_ids_unset(ui);
}

void shortcut_ui_toggle(ShortcutUI *ui) {
    if (!ui || !ui->gui) return;
    ui->rebinding = 0;
    ui->conflict_visible = 0;
    ui->visible = !ui->visible;
    if (!ui->visible) {
        // win_id is kept, so the next opening can still ask the closed window where it stood.
        if (ui->win_id >= 0) n_gui_close_window(ui->gui, ui->win_id);
        return;
    }
    rebuild_gui(ui);
}

int shortcut_ui_is_active(const ShortcutUI *ui) { return ui ? ui->visible : 0; }

// Order matters: a waiting rebinding gets the key first, then Escape, then the wheel, then the
// bar, and one rebuild at the end covers whatever those steps and the callbacks marked.
int shortcut_ui_process_event(ShortcutUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ui->gui || !ev || !ui->visible || ui->win_id < 0) return 0;
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN) {
        if (ui->rebinding) {
            rebind_key(ui, ev);
            // Done here because the return skips the rebuild at the end.
            if (ui->needs_rebuild) rebuild_gui(ui);
            return 1;
        }
        // Reached only when no rebinding waits: during one, the first Escape cancels it and a
        // second one saves and closes.
        if (ev->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
            save_and_close(ui);
            return 1;
        }
    }
    int used = 0;
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES) used = wheel(ui, ev);
    /* Close may have closed the window in this very event */
    if (!ui->visible) return ev->type == ALLEGRO_EVENT_KEY_DOWN || ev->type == ALLEGRO_EVENT_KEY_UP || used;
    if (ui->scrollbar_id >= 0) {
        // Rounds to the nearest row where on_scroll truncates: at 3.7 the callback gives 3 and
        // this step moves on to 4.
        const int pos = (int)std::lround(n_gui_scrollbar_get_pos(ui->gui, ui->scrollbar_id));
        if (pos != ui->scroll_offset) {
            ui->scroll_offset = pos;
            ui->needs_rebuild = 1;
        }
    }
    if (ui->needs_rebuild) rebuild_gui(ui);
    return ev->type == ALLEGRO_EVENT_KEY_DOWN || ev->type == ALLEGRO_EVENT_KEY_UP || used;
}

void shortcut_ui_resize(ShortcutUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    // A hidden window needs nothing now, as opening it builds it with the stored size.
    if (ui->visible && ui->gui) rebuild_gui(ui);
}

void shortcut_ui_destroy(ShortcutUI *ui) {
    if (!ui || !ui->gui) return;
    if (ui->win_id >= 0) n_gui_destroy_window(ui->gui, ui->win_id);
    ui->win_id = -1;
    ui->visible = 0;
}
