/* The friends window: the sorted list and its filter, the rows with their
 * status dots and remove buttons, the removal's confirmation, the requests
 * of each pass and the server's list, status and add results. */
#include "friends_ui.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client_ui_util.h"
#include "game_window.h"
#include "combat/combat_hud.h"
#include "loc.h"
#include "msg_types.h"
#include "render/world_buffer.h"
#include "screen_clock.h"

namespace {

// Holds only until the first rebuild of a shown window, which works out list_top_y from the height
// of the add result above the list.
constexpr int kListTopStart = 50;
/* the add result under the add field (at least two wrapped lines: "Add
 * failed: " and the reason), and the filter row below it: the result sits
 * where the eye is after Add, never under the list */
constexpr float kResultY = 40, kResultH = 40, kRowH = 26, kRowGap = 6;
constexpr float kConfirmW = 320, kConfirmH = 175;
/* the line an empty list shows in its place: room for three wrapped lines */
constexpr float kEmptyH = 60;

/* An answer naming a player: the reason key it came with, the short line
 * said over the player (a notice holds 63 bytes, a name 32) and the
 * window's line, which says what the one-way friendship means for them. */
struct NamedResult {
    // Each notice and line is a format with one %s for the player's name. The two keys look up
    // their translations, and the English texts beside them are handed over as the defaults.
    const char *reason, *notice_key, *notice, *line_key, *line;
};
// Order matters here: friends_ui_handle_add_result recognises the second entry by its address to
// choose the variant for a mutual friendship, so a new entry belongs at the end.
const NamedResult kNamedResults[] = {
    {"server.friend.added", "ui.friends_ui.added_notice", "%s is now on your friends list.",
     "ui.friends_ui.added_named", "%s added: you see when they are online, and they were told."},
    {"server.friend.added_you", "ui.friends_ui.added_you_notice", "%s added you as a friend.",
     "ui.friends_ui.added_you_named", "%s added you as a friend. Add them back to see them online."},
};
/* The adder already on this player's list: there is nothing to add back. */
const NamedResult kAddedByAFriend = {"server.friend.added_you", "ui.friends_ui.added_you_notice",
                                     "%s added you as a friend.", "ui.friends_ui.added_you_mutual",
                                     "%s added you as a friend: you list each other now."};
// Allegro numbers mouse buttons from 1, and 2 is the right one.
constexpr int kButtonRight = 2;
/* The window's content scrolls. */
constexpr int kScrollFlag = 0x10;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds only A to Z, so bytes outside ASCII must match exactly and the result does not depend on
// the locale.
bool same_ci(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    // The loop stops when either string ends, so they are equal only if both ended: "Ann" against
    // "anna" stops at the terminator and 'a', and gives false.
    return *a == *b;
}

// A hidden window needs no mark, because friends_ui_toggle rebuilds it from the current data when
// it opens.
void mark(FriendsUI *ui) {
    if (ui->visible) ui->needs_rebuild = 1;
}

// The name travels as an array of one string, hence the address of the parameter and the count of
// 1.
void send_name(NETWORK *server, int type, const char *name) { game_window_send(server, type, nullptr, 0, &name, 1); }

/* ---- callbacks: they only mark ---- */

void on_add(int, void *ud) { static_cast<FriendsUI *>(ud)->pending_send_add = 1; }
// Sets needs_rebuild directly, since mark() does nothing once visible is 0. The next
// friends_ui_process_event runs rebuild, which clears the window and stops there.
void on_close(int, void *ud) {
    FriendsUI *ui = static_cast<FriendsUI *>(ud);
    ui->visible = 0;
    ui->needs_rebuild = 1;
}
// The user data is the row's FriendsRowButton, not the window record. Nothing is sent here:
// friends_ui_submit finds confirm_visible set with no confirmation window yet and builds one.
void on_remove_row(int, void *ud) {
    FriendsRowButton *b = static_cast<FriendsRowButton *>(ud);
    b->ui->confirm_target_idx = b->index;
    b->ui->confirm_visible = 1;
}
// The target index stays as it is, because friends_ui_submit still needs it to find the name to
// remove.
void on_yes(int, void *ud) { static_cast<FriendsUI *>(ud)->pending_confirm = 1; }
// Leaves the box itself standing. friends_ui_submit sees a window id without confirm_visible and
// takes it down.
void on_no(int, void *ud) {
    FriendsUI *ui = static_cast<FriendsUI *>(ud);
    ui->confirm_visible = 0;
    ui->confirm_target_idx = -1;
}

// Resets every part of the confirmation together: wanted flag, target, pending Yes and window.
// friends_ui_submit compares these to decide what to do, so one left behind would reopen the box
// or repeat the removal.
void dismiss_confirm(FriendsUI *ui) {
    ui->confirm_visible = 0;
    ui->confirm_target_idx = -1;
    ui->pending_confirm = 0;
    game_window_clear(ui->gui, &ui->confirm_win_id, nullptr, 0);
}

// Runs as the window's content callback on each draw and reads the online state straight from the
// friends array through display_indices. The widgets themselves hold no status.
void draw_dots(int win_id, void *ud) {
    FriendsUI *ui = static_cast<FriendsUI *>(ud);
    const N_GUI_WINDOW *win = n_gui_get_window(ui->gui, win_id);
    if (!win) return;
    for (int row = 0; row < ui->display_count; row++) {
        float x, y, w, h;
        // A row whose label has no screen rectangle gets no dot.
        if (!n_gui_widget_screen_rect(ui->gui, ui->row_label_id[row], &x, &y, &w, &h)) continue;
        const bool on = ui->friends[ui->display_indices[row]].online != 0;
        // The dot is centred 14 px from the window's left edge, so with its radius of 5 it ends
        // before the label at 28. Half of the label's 18 px height gives the 9.
        const float cx = win->x + 14, cy = y + 9;
        al_draw_filled_circle(cx, cy, 5, on ? al_map_rgba(70, 210, 70, 255) : al_map_rgba(130, 130, 130, 255));
        al_draw_circle(cx, cy, 5, al_map_rgba(0, 0, 0, 220), 1);
        // The filled circle and its outline are two draws, added to the frame's shared count.
        g_frame_draw_calls += 2;
    }
}

// Called from friends_ui_submit while confirm_visible is set and no box exists. If the window
// cannot be added the id stays negative, so the next submit tries again.
void build_confirm(FriendsUI *ui) {
    game_window_clear(ui->gui, &ui->confirm_win_id, nullptr, 0);
    if (!ui->gui) return;
    // Centred on the stored screen size: on 1280 x 720 the 320 x 175 box lands at x 480, y 272.5.
    ui->confirm_win_id = n_gui_add_window(ui->gui, loc_str("ui.friends_ui.confirm_win_title", "Remove Friend"),
                                          ((float)ui->screen_w - kConfirmW) / 2.0f,
                                          ((float)ui->screen_h - kConfirmH) / 2.0f, kConfirmW, kConfirmH);
    if (ui->confirm_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->confirm_win_id, 0);
    char text[128];
    // The target may be -1 when friends_ui_sort no longer found the friend. The box then asks
    // without a name, and a Yes sends nothing because friends_ui_submit makes the same range
    // check.
    const int t = ui->confirm_target_idx;
    if (t >= 0 && t < ui->friends_count)
        std::snprintf(text, sizeof(text), game_window_fmt("ui.friends_ui.confirm_prompt_named", "Remove %s from friends?"),
                      ui->friends[t].name);
    else
        std::snprintf(text, sizeof(text), "%s", loc_str("ui.friends_ui.confirm_prompt", "Remove from friends?"));
    n_gui_add_label(ui->gui, ui->confirm_win_id, text, 10, 30, 300, 22, N_GUI_ALIGN_CENTER);
    int id = n_gui_add_button(ui->gui, ui->confirm_win_id, loc_str("ui.friends_ui.yes_btn", "Yes"), 30, 80, 110, 32, 1,
                              on_yes, ui);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.friends_ui.tip_confirm_yes", "Remove this friend for good."));
    id = n_gui_add_button(ui->gui, ui->confirm_win_id, loc_str("ui.friends_ui.no_btn", "No"), 180, 80, 110, 32, 1, on_no, ui);
    /* the question holds every key while it stands: Escape is its No */
    n_gui_button_set_keycode(ui->gui, id, GAME_WINDOW_KEY_ESCAPE, 0);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.friends_ui.tip_confirm_no", "Keep the friend and close this box."));
}

/* Grows a wrapped label to the height its words take in the window's font
 * (at least the height it was made with): a box any shorter scrolls, and
 * its bar cuts the words. Its height afterwards. */
float grow_to_words(N_GUI_CTX *gui, int id) {
    N_GUI_WIDGET *wd = id >= 0 ? n_gui_get_widget(gui, id) : nullptr;
    if (!wd) return 0;
    float need_h = 0;
    // The height only grows, rounded up to a whole pixel: a box of 40 that needs 52.3 becomes 53,
    // and one that needs 30 stays 40.
    if (!n_gui_label_fits(gui, id, nullptr, &need_h) && need_h > wd->h) wd->h = std::ceil(need_h);
    return wd->h;
}

// Destroys the window and builds it again from the record, so nothing that lives only in a widget
// survives unless it is saved first. Widget ids change each time; code that kept one across this
// call would hold a dead id.
void rebuild(FriendsUI *ui) {
    ui->needs_rebuild = 0;
    if (!ui->gui) return;
    // The filter field is about to be destroyed, so its text is saved now. It is put back into the
    // new field below, and friends_ui_sort also filters by this copy.
    if (ui->filter_textarea_id >= 0)
        game_window_copy(ui->filter_text, sizeof(ui->filter_text), n_gui_textarea_get_text(ui->gui, ui->filter_textarea_id));
    float x, y;
    // Takes the old window's id, so it must run before game_window_clear gives that id up.
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, FRIENDS_W, FRIENDS_H, &x, &y);
    game_window_clear(ui->gui, &ui->win_id, ui->row_remove_btn_id, FRIENDS_MAX);
    for (int &id : ui->row_label_id) id = -1;
    // With these at -1, friends_ui_process_event and friends_ui_submit skip the fields instead of
    // reading widgets that are gone, also when the function returns early below.
    ui->input_textarea_id = ui->filter_textarea_id = ui->empty_label_id = -1;
    // A hidden window ends here, already closed. Its filter text was saved above, so the next
    // opening shows the same filter.
    if (!ui->visible) return;
    ui->win_id = game_window_add(ui->gui, "friends", "Friends", x, y, FRIENDS_W, FRIENDS_H);
    if (ui->win_id < 0) return;
    n_gui_window_set_flags(ui->gui, ui->win_id, kScrollFlag);
    n_gui_window_set_content_draw_callback(ui->gui, ui->win_id, draw_dots, ui);
    ui->input_textarea_id = n_gui_add_textarea(ui->gui, ui->win_id, 10, 10, 180, 26, 0, FRIENDS_NAME_MAX, nullptr, nullptr);
    n_gui_textarea_set_placeholder(ui->gui, ui->input_textarea_id, loc_str("ui.friends_ui.hint_add_name", "player name to add"));
    n_gui_set_widget_tooltip(ui->gui, ui->input_textarea_id,
                             loc_str("ui.friends_ui.tip_add_input",
                                     "Name of the player to add. Case does not matter; the account must exist."));
    int id = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.friends_ui.add_btn", "Add"), 200, 10, 60, 26, 1, on_add, ui);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.friends_ui.tip_add_btn", "Add the name on the left to your friends list."));
    id = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.friends_ui.close_btn", "Close"), 270, 10, 60, 26, 1, on_close, ui);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.friends_ui.tip_close", "Close the friends panel."));
    const int result = game_window_status_label(ui->gui, ui->win_id, ui->last_add_result, 10, kResultY, 320,
                                                kResultH, N_GUI_ALIGN_JUSTIFIED);
    // kResultH is reserved even when there is no result label, for which grow_to_words gives 0, so
    // the rows below do not jump for a short message. Usually the filter sits at 40 + 40 + 2 = 82;
    // a result grown to 55 px moves it to 97.
    const float filter_y = kResultY + std::max(kResultH, grow_to_words(ui->gui, result)) + 2;
    n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.friends_ui.filter_label", "Filter:"), 10, filter_y, 50, kRowH,
                    N_GUI_ALIGN_LEFT);
    ui->filter_textarea_id =
        n_gui_add_textarea(ui->gui, ui->win_id, 64, filter_y, 266, kRowH, 0, FRIENDS_NAME_MAX, nullptr, nullptr);
    n_gui_textarea_set_placeholder(ui->gui, ui->filter_textarea_id,
                                   loc_str("ui.friends_ui.hint_filter", "type to narrow the list"));
    n_gui_set_widget_tooltip(ui->gui, ui->filter_textarea_id,
                             loc_str("ui.friends_ui.tip_filter", "Show only the friends whose name contains what you "
                                                                 "type. It does not remove anyone."));
    if (ui->filter_text[0]) n_gui_textarea_set_text(ui->gui, ui->filter_textarea_id, ui->filter_text);
    // The hash must match the text just put into the field, or friends_ui_process_event would take
    // it for a change and rebuild again.
    ui->filter_hash = client_str_hash(ui->filter_text);
    // Filling display_indices comes before the rows and the empty text, which both depend on
    // display_count.
    friends_ui_apply_filter(ui, ui->filter_text);
    // With the filter at 82 the list starts at 82 + 26 + 6 = 114, and row 3 is then at 114 + 3 *
    // 22 = 180.
    ui->list_top_y = (int)(filter_y + kRowH + kRowGap);
    if (ui->display_count == 0) {
        /* an empty list says why it is empty and how it fills */
        const char *why = ui->friends_count == 0
                              ? loc_str("ui.friends_ui.empty",
                                        "No friends yet. Type a player's name above and press Add, or Shift+right "
                                        "click a player and choose Add Friend.")
                              : loc_str("ui.friends_ui.none_match", "No friend's name contains that.");
        ui->empty_label_id = n_gui_add_label(ui->gui, ui->win_id, why, 10, (float)ui->list_top_y, 320, kEmptyH,
                                             N_GUI_ALIGN_JUSTIFIED);
        grow_to_words(ui->gui, ui->empty_label_id);
    }
    const char *tip = loc_str("ui.friends_ui.tip_remove_row", "Remove this friend. You will be asked to confirm.");
    char text[160], zone_key[96];
    for (int row = 0; row < ui->display_count; row++) {
        // Two index spaces meet in this loop: row counts the shown rows and places them, i is the
        // friend's place in the full list. Labels are stored by row, remove buttons by i.
        const int i = ui->display_indices[row];
        const FriendEntry &f = ui->friends[i];
        const float ry = (float)(ui->list_top_y + FRIENDS_ROW_PITCH * row);
        /* the server names the map by its id ("world_valdor"): the player
         * reads the map's name, as the map's own file gives it */
        std::snprintf(zone_key, sizeof(zone_key), "zone.%s.name", f.zone);
        if (f.online)
            std::snprintf(text, sizeof(text), game_window_fmt("ui.friends_ui.row_online", "%s \xe2\x80\x94 %s"), f.name,
                          f.zone[0] ? loc_str(zone_key, f.zone) : loc_str("ui.friends_ui.zone_unknown", "(unknown)"));
        else
            std::snprintf(text, sizeof(text), game_window_fmt("ui.friends_ui.row_offline", "%s \xe2\x80\x94 offline"), f.name);
        ui->row_label_id[row] = n_gui_add_label(ui->gui, ui->win_id, text, 28, ry, 266, 18, N_GUI_ALIGN_LEFT);
        // The button keeps a pointer to this entry, so it must outlive the widget. It lives inside
        // the record, which therefore must not be moved or copied elsewhere while the window is
        // open.
        ui->row_buttons[i] = FriendsRowButton{ui, i};
        ui->row_remove_btn_id[i] = n_gui_add_button(ui->gui, ui->win_id, "x", 294, ry, 22, 18, 1, on_remove_row,
                                                    &ui->row_buttons[i]);
        n_gui_set_widget_tooltip(ui->gui, ui->row_remove_btn_id[i], tip);
    }
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

// Leading spaces go before the copy, so they do not use up room in the buffer; trailing blanks,
// line ends included, go after it. "  Bob \n" becomes "Bob", and a text of spaces alone becomes
// empty.
void copy_trimmed(char *out, size_t size, const char *text) {
    while (*text == ' ' || *text == '\t') text++;
    game_window_copy(out, size, text);
    size_t n = std::strlen(out);
    while (n > 0 && blank(out[n - 1])) out[--n] = '\0';
}

} // namespace

void friends_ui_init(FriendsUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    // Zero passes the "id >= 0" tests used throughout, so a record left at zero would seem to own
    // a window, and friend 0 would seem to be the one to remove.
    ui->win_id = ui->confirm_win_id = ui->confirm_target_idx = -1;
    ui->input_textarea_id = ui->filter_textarea_id = ui->empty_label_id = -1;
    for (int i = 0; i < FRIENDS_MAX; i++) ui->row_remove_btn_id[i] = ui->row_label_id[i] = -1;
    ui->list_top_y = kListTopStart;
    // Matches an empty filter field, the state in which the window first opens.
    ui->filter_hash = client_str_hash("");
}

// Rebuilds at once instead of marking, in both directions: rebuild opens or closes the window
// according to visible.
void friends_ui_toggle(FriendsUI *ui) {
    if (!ui) return;
    ui->visible = !ui->visible;
    rebuild(ui);
}

int friends_ui_is_active(const FriendsUI *ui) { return ui ? ui->visible : 0; }

void friends_ui_resize(FriendsUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    mark(ui);
}

// Besides taking right-clicks this is the window's regular upkeep, done in order: expire the add
// result, notice a changed filter, then rebuild once for whatever was marked. A null event still
// does the upkeep. Marks set by callbacks or server messages wait for this call.
int friends_ui_process_event(FriendsUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui) return 0;
    if (ev && ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && (int)ev->mouse.button == kButtonRight && ui->visible) {
        const N_GUI_WINDOW *win = ui->win_id >= 0 ? n_gui_get_window(ui->gui, ui->win_id) : nullptr;
        const float mx = (float)ev->mouse.x, my = (float)ev->mouse.y;
        for (int row = 0; win && row < ui->display_count; row++) {
            float x, y, w, h;
            if (!n_gui_widget_screen_rect(ui->gui, ui->row_label_id[row], &x, &y, &w, &h)) continue;
            // The hit area ends at 294, where the remove button begins, and is a full row pitch
            // high, so the 4 px gap below an 18 px label still belongs to its row.
            if (mx >= win->x + 4 && mx < win->x + 294 && my >= y && my < y + FRIENDS_ROW_PITCH) {
                ui->rc_pending = 1;
                // The name is copied, not the index, because a sort before
                // friends_ui_take_rightclick could put another friend at that index.
                game_window_copy(ui->rc_name, sizeof(ui->rc_name), ui->friends[ui->display_indices[row]].name);
                ui->rc_mx = ev->mouse.x;
                ui->rc_my = ev->mouse.y;
                // Returns before the upkeep below; marks stay set, so the next call does it.
                return 1;
            }
        }
    }
    // The text is dropped even while the window is hidden, where mark() does nothing, so a later
    // opening does not show a stale result.
    if (ui->last_add_result[0] && screen_clock_now() - ui->last_add_result_time > FRIENDS_RESULT_SECONDS) {
        ui->last_add_result[0] = '\0';
        mark(ui);
    }
    if (ui->visible && ui->filter_textarea_id >= 0) {
        // The field is polled: its text is hashed on each call and compared with the hash of the
        // text the rows were built from.
        const int h = client_str_hash(n_gui_textarea_get_text(ui->gui, ui->filter_textarea_id));
        if (h != ui->filter_hash) {
            ui->filter_hash = h;
            ui->needs_rebuild = 1;
        }
    }
    if (ui->needs_rebuild) {
        // Must be asked before rebuild, which replaces the field with a new widget under a new id.
        // Without it the player would lose the keyboard after each letter typed into the filter.
        const bool typing = ui->filter_textarea_id >= 0 && n_gui_get_focus(ui->gui) == ui->filter_textarea_id;
        rebuild(ui);
        /* the filter keeps the keyboard across its own rebuild */
        if (typing && ui->filter_textarea_id >= 0) n_gui_set_focus(ui->gui, ui->filter_textarea_id);
    }
    return 0;
}

// The one place that sends. Without a connection it returns before touching any flag, so requests
// wait for a later call. Each request is cleared once handled and so goes out once.
void friends_ui_submit(FriendsUI *ui, NETWORK *server) {
    if (!ui || !server) return;
    if (ui->pending_add_name[0]) {
        send_name(server, MSG_FRIEND_ADD, ui->pending_add_name);
        ui->pending_add_name[0] = '\0';
    }
    if (ui->pending_remove_name[0]) {
        send_name(server, MSG_FRIEND_REMOVE, ui->pending_remove_name);
        ui->pending_remove_name[0] = '\0';
    }
    if (ui->pending_send_add) {
        ui->pending_send_add = 0;
        // The field is missing when the window was closed in the meantime; the press is then
        // dropped, as its flag is already cleared.
        if (ui->input_textarea_id >= 0) {
            char name[FRIENDS_NAME_MAX + 1];
            copy_trimmed(name, sizeof(name), n_gui_textarea_get_text(ui->gui, ui->input_textarea_id));
            // A field holding only blanks sends nothing, but is emptied all the same.
            if (name[0]) send_name(server, MSG_FRIEND_ADD, name);
            n_gui_textarea_set_text(ui->gui, ui->input_textarea_id, "");
        }
    }
    // Yes is tested first because confirm_visible is still set at that point. The name must be
    // sent before dismiss_confirm resets the target. The friend is not taken out of the local list
    // here; the rows change when a new list arrives through friends_ui_handle_list_sync.
    if (ui->pending_confirm) {
        const int t = ui->confirm_target_idx;
        if (t >= 0 && t < ui->friends_count) send_name(server, MSG_FRIEND_REMOVE, ui->friends[t].name);
        dismiss_confirm(ui);
    } else if (ui->confirm_visible && ui->confirm_win_id < 0) {
        build_confirm(ui);
    } else if (!ui->confirm_visible && ui->confirm_win_id >= 0) {
        dismiss_confirm(ui); /* "No" */
    }
}

// Ignores the filter: it searches the full list, not the shown rows.
int friends_ui_is_friend(const FriendsUI *ui, const char *name) {
    if (!ui || !name || !name[0]) return 0;
    for (int i = 0; i < ui->friends_count; i++)
        if (same_ci(ui->friends[i].name, name)) return 1;
    return 0;
}

// There is one slot, so a second request before the next submit replaces the first. An empty name
// leaves nothing to send.
void friends_ui_request_add(FriendsUI *ui, const char *name) {
    if (ui && name) game_window_copy(ui->pending_add_name, sizeof(ui->pending_add_name), name);
}

void friends_ui_request_remove(FriendsUI *ui, const char *name) {
    if (ui && name) game_window_copy(ui->pending_remove_name, sizeof(ui->pending_remove_name), name);
}

int friends_ui_get_online(const FriendsUI *ui, char (*out)[FRIENDS_NAME_MAX + 1], int max) {
    if (!ui || !out) return 0;
    int n = 0;
    // Stops at max entries, so a max of 0 or less writes nothing. Since the list is sorted, the
    // names come out in byte order.
    for (int i = 0; i < ui->friends_count && n < max; i++)
        if (ui->friends[i].online) game_window_copy(out[n++], FRIENDS_NAME_MAX + 1, ui->friends[i].name);
    return n;
}

// Clearing rc_pending makes each click count once. Any output pointer may be null when the caller
// does not need that value.
int friends_ui_take_rightclick(FriendsUI *ui, char *name_out, size_t size, int *mx, int *my) {
    if (!ui || !ui->rc_pending) return 0;
    ui->rc_pending = 0;
    if (name_out && size) game_window_copy(name_out, size, ui->rc_name);
    if (mx) *mx = ui->rc_mx;
    if (my) *my = ui->rc_my;
    return 1;
}

// Reorders friends in place, so every stored friend index goes stale. The confirmation target is
// found again by name and display_indices is refilled at the end; code that changes the order
// elsewhere must do the same.
void friends_ui_sort(FriendsUI *ui) {
    if (!ui) return;
    char confirming[FRIENDS_NAME_MAX + 1] = "";
    const int t = ui->confirm_target_idx;
    if (t >= 0 && t < ui->friends_count) game_window_copy(confirming, sizeof(confirming), ui->friends[t].name);
    std::stable_sort(ui->friends, ui->friends + ui->friends_count, [](const FriendEntry &a, const FriendEntry &b) {
        // Both sides are reduced to true or false first, so two different nonzero values still
        // count as the same group. Within a group bytes decide: "Zed" comes before "adam", as 'Z'
        // is 90 and 'a' is 97.
        if ((a.online != 0) != (b.online != 0)) return a.online != 0;
        return std::strcmp(a.name, b.name) < 0;
    });
    /* indices moved: the confirmation follows its friend by name */
    ui->confirm_target_idx = -1;
    // An empty name means no removal was being confirmed, and the loop does not run. A name no
    // longer in the list leaves the target at -1.
    for (int i = 0; confirming[0] && i < ui->friends_count; i++)
        if (std::strcmp(ui->friends[i].name, confirming) == 0) ui->confirm_target_idx = i;
    friends_ui_apply_filter(ui, ui->filter_text);
}

// Stores friend indices, not copies: with Bob, Dana and Hana in the list, "ana" gives the indices
// 1 and 2 and a count of 2. Each friend adds at most one entry, so display_indices, as long as
// friends, cannot overflow.
void friends_ui_apply_filter(FriendsUI *ui, const char *filter) {
    if (!ui) return;
    ui->display_count = 0;
    for (int i = 0; i < ui->friends_count; i++)
        if (client_ci_substr(ui->friends[i].name, filter)) ui->display_indices[ui->display_count++] = i;
}

void friends_ui_handle_list_sync(FriendsUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    // The count comes from the message and bounds the writes into friends, so it is clamped to the
    // array's size before the loop uses it.
    ui->friends_count = game_window_clamp_count(msg_read_int(msg), FRIENDS_MAX);
    for (int i = 0; i < ui->friends_count; i++) {
        // The reads must follow the message's order, which is name, online state and zone for each
        // friend.
        FriendEntry &f = ui->friends[i];
        msg_read_str(msg, f.name, sizeof(f.name));
        f.online = msg_read_int(msg) != 0 ? 1 : 0;
        msg_read_str(msg, f.zone, sizeof(f.zone));
    }
    friends_ui_sort(ui);
    mark(ui);
}

// Updates a friend already listed; a name that is not in the list changes nothing. Names are
// compared exactly here, unlike in friends_ui_is_friend.
void friends_ui_handle_status(FriendsUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    char name[FRIENDS_NAME_MAX + 1], zone[64];
    msg_read_str(msg, name, sizeof(name));
    const int online = msg_read_int(msg) != 0 ? 1 : 0;
    msg_read_str(msg, zone, sizeof(zone));
    if (!name[0]) return;
    for (int i = 0; i < ui->friends_count; i++) {
        if (std::strcmp(ui->friends[i].name, name) != 0) continue;
        ui->friends[i].online = online;
        game_window_copy(ui->friends[i].zone, sizeof(ui->friends[i].zone), zone);
        // The new state can move the friend to the other group. Sorting shifts the entries being
        // walked, so the function returns right after it.
        friends_ui_sort(ui);
        mark(ui);
        return;
    }
}

// Prepares two texts from one answer: the longer line for the window or the chat, and the short
// notice over the player. Both start as the translated reason and are replaced when a successful
// answer names a player.
void friends_ui_handle_add_result(FriendsUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    const int ok = msg_read_int(msg);
    char reason[96], name[FRIENDS_NAME_MAX + 1];
    msg_read_str(msg, reason, sizeof(reason));
    msg_read_str(msg, name, sizeof(name)); /* whom it concerns; absent from older servers */
    if (!reason[0]) return;
    const char *prefix = ok ? "" : loc_str("ui.friends_ui.add_failed_prefix", "Add failed: ");
    /* the reason is a key: its translation is data, never a format */
    char text[256], notice[256];
    std::snprintf(text, sizeof(text), "%s%s", prefix, loc(reason));
    std::snprintf(notice, sizeof(notice), "%s", text);
    for (const NamedResult &named : kNamedResults) {
        // A failure, an answer without a name or a reason not in the table keeps the general text
        // made above.
        if (!ok || !name[0] || std::strcmp(reason, named.reason) != 0) continue;
        // Only "added you" has a mutual variant, used when the adder is already in this player's
        // list. The answer "added" for Mira gives "Mira is now on your friends list." as its
        // notice.
        const bool mutual = &named == &kNamedResults[1] && friends_ui_is_friend(ui, name);
        const NamedResult &r = mutual ? kAddedByAFriend : named;
        std::snprintf(text, sizeof(text), game_window_fmt(r.line_key, r.line), name);
        std::snprintf(notice, sizeof(notice), game_window_fmt(r.notice_key, r.notice), name);
    }
    game_window_copy(ui->last_add_result, sizeof(ui->last_add_result), text);
    ui->last_add_result_time = screen_clock_now();
    /* a request from the action menu, and another's add, come with the
     * window closed: the answer is said over the player as every window's
     * answers are, and kept in the chat, since the notice fades in a
     * moment and the window's line is not in sight */
    if (ui->visible) {
        combat_hud_show_local_notice(notice);
    } else {
        // A single slot: an answer that arrives before the earlier one was taken replaces it.
        game_window_copy(ui->told, sizeof(ui->told), text);
        combat_hud_show_local_notice_told(notice);
    }
    // Does nothing while the window is closed, but the result stays stored, so opening the window
    // before it expires still shows it.
    mark(ui);
}

// Removes only what was added to the gui. The record, the gui and the font are not freed here.
void friends_ui_destroy(FriendsUI *ui) {
    if (!ui) return;
    game_window_clear(ui->gui, &ui->win_id, ui->row_remove_btn_id, FRIENDS_MAX);
    game_window_clear(ui->gui, &ui->confirm_win_id, nullptr, 0);
}
