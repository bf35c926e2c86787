/* The moderator panel's record, its dispatcher, the "Moderation" window
 * and the chat-log viewer; the three tool windows are in mod_ui_tools.cpp. */
#include "ui/mod_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <allegro5/allegro_primitives.h>

#include "loc.h"
#include "msg_types.h"
#include "render/world_buffer.h"
#include "ui/client_ui_util.h"
#include "ui/game_window.h"
#include "ui/mod_ui_widgets.h"
#include "vaskoro/n_log.h"

namespace {

using namespace mod_ui_widgets;

/* The action the last clicked button asked for: one at a time, taken by
 * mod_ui_process. */
int g_pending = MOD_ACT_NONE;
// Null means real time: now_local then falls back to std::time. mod_ui_init leaves this as it is,
// while it does clear g_pending.
ModUiClockFn g_clock = nullptr;

// Seconds, in the order the combobox shows them. build_main adds one row per entry and duration()
// turns the selected row back into an entry by its index, so the table and the rows must stay in
// step, and kDurationDefault is an index into it.
const int kDurations[] = {60, 300, 600, 3600, 86400};
constexpr int kDurationDefault = 1; /* "300" */
// Longest texts the fields accept, handed to field(). Ten characters are just enough for a date
// with a four-digit year.
constexpr int kFilterLimit = 96, kReasonLimit = 128, kDateLimit = 10;
/* A status line built from an answer: its translated reason and more. */
constexpr size_t kStatusTextMax = 384;
/* The invincibility frame's width and its label's top. */
constexpr float kGodFrame = 4, kGodTextY = 120;

// Lays the window out from the font's line height lh: d is the distance from one row to the next,
// c the top of the duration row, a the top of the status label and b its height. With lh 20 these
// are 36, 344, 416 and 104; with no line height (0) the fixed values 30, 290, 350 and 80 apply.
void build_main(ModUI *ui) {
    const int lh = line_height(ui->gui);
    const float d = lh ? (float)lh + 16 : 30;
    // The larger of two depths, plus a gap of 10: the top of the tenth button, 10 + 9 * d = 9 * lh
    // + 154, and the bottom of the player list, d + 4 + 200 = lh + 220. The list decides only for
    // lines of 8 pixels or less. The row may start beside the last button because its widgets end
    // at x 260, left of the buttons at 270.
    const float c = (lh ? (float)std::max(9 * lh + 154, lh + 220) : 280) + 10;
    const float a = c + 2 * d, b = lh ? 4.0f * lh + 24 : 80;
    const float fh = d - 10, bh = d - 6;
    /* the height counts the title bar: the status lines end inside */
    const float title = ui->gui->style.titlebar_h;
    // When the window cannot be added the function stops here and the widget ids keep the -1 that
    // mod_ui_init gave them, which the other functions test before they touch a widget.
    const int w = ui->win_mod = game_window_add(ui->gui, "moderation", "Moderation", 20, 60, 430, title + a + b + 8);
    if (w < 0) return;
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.filter_label", "Filter:"), 10, 10, 50, fh, N_GUI_ALIGN_LEFT);
    ui->txt_player_filter = field(ui, w, 65, 10, 195, fh, kFilterLimit, "ui.mod_ui.hint_filter",
                                  "type to narrow the player list", "ui.mod_ui.tip_filter",
                                  "Show only the connected players whose name contains what you type.");
    ui->lst_players = n_gui_add_listbox(ui->gui, w, 10, d + 4, 250, 200, 1, nullptr, nullptr);
    n_gui_set_widget_tooltip(ui->gui, ui->lst_players,
                             loc_str("ui.mod_ui.tip_players",
                                     "Players in the world, then banned and offline accounts. Every action on the "
                                     "right applies to the one selected here."));
    // One entry per button, from top to bottom: its label, the action it asks for, its tooltip and
    // the field of ui that receives its id.
    const struct {
        const char *key, *text;
        int action;
        const char *tip_key, *tip;
        int *id;
    } col[] = {
        {"ui.mod_ui.btn_refresh", "Refresh", MOD_ACT_REFRESH, "ui.mod_ui.tip_refresh",
         "Reload the list: players in the world, then banned and offline accounts.",
         &ui->btn_refresh},
        {"ui.mod_ui.btn_mute", "Mute", MOD_ACT_MUTE, "ui.mod_ui.tip_mute",
         "Stop the selected player from chatting for the duration below. The reason is shown to them.", &ui->btn_mute},
        {"ui.mod_ui.btn_kick", "Kick", MOD_ACT_KICK, "ui.mod_ui.tip_kick",
         "Disconnect the selected player. They can log back in at once.", &ui->btn_kick},
        {"ui.mod_ui.btn_ban", "Ban", MOD_ACT_BAN, "ui.mod_ui.tip_ban",
         "Refuse the selected player's account for the duration below.", &ui->btn_ban},
        {"ui.mod_ui.btn_unban", "Unban", MOD_ACT_UNBAN, "ui.mod_ui.tip_unban", "Lift a ban on the selected player.",
         &ui->btn_unban},
        {"ui.mod_ui.btn_teleport", "Teleport To", MOD_ACT_TELEPORT, "ui.mod_ui.tip_teleport",
         "Move yourself to where the selected player is standing.", &ui->btn_teleport},
        {"ui.mod_ui.btn_chat_logs", "Chat Logs", MOD_ACT_LOG_TOGGLE, "ui.mod_ui.tip_log_open",
         "Open the chat-log viewer to read what was said on a given day.", &ui->btn_log_open},
        {"ui.mod_ui.btn_spawns", "Spawns...", MOD_ACT_SPAWNS_TOGGLE, "ui.mod_ui.tip_open_spawns",
         "Open the spawn browser: find, inspect and remove spawned entities.", &ui->btn_open_spawns},
        {"ui.mod_ui.btn_self_tools", "Self Tools...", MOD_ACT_SELF_TOGGLE, "ui.mod_ui.tip_open_self_tools",
         "Your own moderator tools: god mode, invisibility and fast travel.", &ui->btn_open_self_tools},
        {"ui.mod_ui.btn_edit_player", "Edit Player...", MOD_ACT_EDIT_TOGGLE, "ui.mod_ui.tip_open_edit_player",
         "Edit the selected player's level, XP, stats, gold and inventory.", &ui->btn_open_edit_player},
    };
    // Button k has its top at 10 + k * d and is 6 pixels lower than the row, which leaves the gap
    // between buttons. The 10 in the loop is the number of table entries and has to change with
    // them.
    for (int k = 0; k < 10; k++)
        *col[k].id = button(ui, w, col[k].key, col[k].text, 270, 10 + k * d, 140, bh, col[k].action, col[k].tip_key,
                            col[k].tip);
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.duration_label", "Duration:"), 10, c, 80, fh, N_GUI_ALIGN_LEFT);
    // A combobox in spite of the field's name: its choice is read as a row index, not as text.
    ui->txt_duration = n_gui_add_combobox(ui->gui, w, 95, c, 160, fh, nullptr, nullptr);
    for (int s : kDurations) {
        char t[16];
        std::snprintf(t, sizeof t, "%d", s);
        n_gui_combobox_add_item(ui->gui, ui->txt_duration, t);
    }
    n_gui_combobox_set_selected(ui->gui, ui->txt_duration, kDurationDefault);
    n_gui_set_widget_tooltip(ui->gui, ui->txt_duration,
                             loc_str("ui.mod_ui.tip_duration", "How long a mute or ban lasts, in seconds. 86400 is one day."));
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.reason_label", "Reason:"), 10, c + d, 80, fh, N_GUI_ALIGN_LEFT);
    ui->txt_reason = field(ui, w, 95, c + d, 165, fh, kReasonLimit, "ui.mod_ui.hint_reason", "why (they see it)",
                           "ui.mod_ui.tip_reason",
                           "The reason sent to the player and written to the moderation log. Say what they did.");
    // Starts empty. It is the label that the main window's requests name for their answers, and
    // the one handle_ack falls back to.
    ui->lbl_status = n_gui_add_label(ui->gui, w, "", 10, a, 400, b, N_GUI_ALIGN_LEFT);
}

// Same scheme as build_main: with a line height of 20 the top row is 26 high and the list starts
// at 46, without one they are 20 and 40. The list is 280 high in either case, so only the window's
// height follows the font.
void build_log(ModUI *ui) {
    const int lh = line_height(ui->gui);
    const float r = lh ? (float)lh + 6 : 20;
    /* the list's bottom, a margin and the title bar: the last line shows */
    const float list_y = lh ? (float)lh + 26 : 40, bottom = list_y + 280 + 8 + ui->gui->style.titlebar_h;
    const int w = ui->win_log = game_window_add(ui->gui, "chat_log_viewer", "Chat Log Viewer", 460, 60, 420, bottom);
    if (w < 0) return;
    n_gui_add_label(ui->gui, w, loc_str("ui.mod_ui.date_label", "Date:"), 10, 10, 50, r, N_GUI_ALIGN_LEFT);
    ui->txt_date = field(ui, w, 65, 10, 120, r, kDateLimit, "ui.mod_ui.hint_date", "YYYY-MM-DD", "ui.mod_ui.tip_date",
                         "Which day's chat log to read, as YYYY-MM-DD.");
    ui->btn_log_prev = button(ui, w, "ui.mod_ui.btn_prev", "Prev", 200, 10, 60, r, MOD_ACT_LOG_PREV,
                              "ui.mod_ui.tip_log_prev", "The previous page of log lines.");
    ui->btn_log_next = button(ui, w, "ui.mod_ui.btn_next", "Next", 265, 10, 60, r, MOD_ACT_LOG_NEXT,
                              "ui.mod_ui.tip_log_next", "The next page of log lines.");
    ui->btn_log_refresh = button(ui, w, "ui.mod_ui.btn_log_refresh", "Refresh", 330, 10, 80, r, MOD_ACT_LOG_RELOAD,
                                 "ui.mod_ui.tip_log_refresh", "Re-read the log for the date in the field, from the top.");
    ui->lst_log_lines = n_gui_add_listbox(ui->gui, w, 10, list_y, 390, 280, 0, nullptr, nullptr);
    n_gui_set_widget_tooltip(ui->gui, ui->lst_log_lines,
                             loc_str("ui.mod_ui.tip_log_lines", "Chat lines for the chosen day, one page at a time."));
}

/* The name behind the selected row, "" for none: taken before the rows or
 * the players change, so the selection can follow the player. */
void selected_name(const ModUI *ui, char *out, size_t size) {
    // The pointer leads into ui->players, which handle_player_list overwrites, so the name is
    // copied out rather than kept as a pointer.
    const char *n = mod_ui_selected_player(ui);
    game_window_copy(out, size, n ? n : "");
}

// An online player reads like "Ana [town 3,4] [MUTED]". An offline one shows the translated word
// in place of map and chunk. A row longer than size is cut by snprintf.
void row_text(const ModPlayer &p, char *row, size_t size) {
    if (p.is_offline)
        std::snprintf(row, size, "%s [%s]%s%s%s", p.name, loc_str("ui.mod_ui.offline", "offline"),
                      p.is_banned ? " [BANNED]" : "", p.is_muted ? " [MUTED]" : "",
                      p.is_mod ? " [MOD]" : "");
    else
        std::snprintf(row, size, "%s [%s %d,%d]%s%s%s", p.name, p.map_id, p.cx, p.cy,
                      p.is_banned ? " [BANNED]" : "", p.is_muted ? " [MUTED]" : "",
                      p.is_mod ? " [MOD]" : "");
}

/* The rows again, the player named `keep` selected when it is still
 * listed: a click picks a player, not a place in the list. */
void rebuild_players(ModUI *ui, const char *keep) {
    if (ui->lst_players < 0) return;
    n_gui_listbox_clear(ui->gui, ui->lst_players);
    const char *filter = ui->txt_player_filter >= 0 ? n_gui_textarea_get_text(ui->gui, ui->txt_player_filter) : "";
    // The view is refilled together with the listbox: entry r holds the index in ui->players of
    // the player shown in row r. Clearing one without the other would make a click name the wrong
    // player.
    ui->player_filter_view_count = 0;
    for (int i = 0; i < ui->player_count && ui->player_filter_view_count < MOD_UI_MAX_PLAYERS; i++) {
        const ModPlayer &p = ui->players[i];
        if (filter[0] && !client_ci_substr(p.name, filter)) continue;
        char row[192];
        row_text(p, row, sizeof row);
        const int r = n_gui_listbox_add_item(ui->gui, ui->lst_players, row);
        // With a filter that matches only players 2 and 5, rows 0 and 1 are stored as 2 and 5, and
        // mod_ui_selected_player reads row 1 back as player 5.
        ui->player_filter_view[ui->player_filter_view_count++] = i;
        // Nothing is selected when keep is empty or its player is filtered out or gone, so an
        // action then finds no target instead of a neighbouring row.
        if (keep && keep[0] && std::strcmp(p.name, keep) == 0)
            n_gui_listbox_set_selected(ui->gui, ui->lst_players, r, 1);
    }
}

// The name has to be read first, because rebuild_players clears the listbox and with it the
// selection.
void rebuild_players_keeping(ModUI *ui) {
    char keep[MOD_UI_NAME_MAX];
    selected_name(ui, keep, sizeof keep);
    rebuild_players(ui, keep);
}

// Returns plain seconds since the epoch; the conversion to local time happens in today().
time_t now_local() { return g_clock ? g_clock() : std::time(nullptr); }

// Uses the local calendar day, not UTC. tm_year counts from 1900 and tm_mon from 0, so 7 March
// 2024 arrives as 124, 2 and 7 and needs both corrections.
void today(char *out, size_t size) {
    const time_t t = now_local();
    struct tm lt {};
    localtime_r(&t, &lt);
    std::snprintf(out, size, "%04d_%02d_%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
}

// Asks for one page starting at ui->log_offset, so the caller must set the offset first. The lines
// come back through handle_log_data.
void send_log_request(ModUI *ui, NETWORK *server, const char *date) {
    const int ints[2] = {ui->log_offset, MOD_UI_LOG_PAGE};
    const char *strs[1] = {date};
    mod_ui_send(ui, ui->lbl_status, server, MSG_MOD_CHAT_LOG_REQ, ints, 2, nullptr, 0, strs, 1);
}

// Hands out the widget's own text, not a copy, and an empty string when there is no field, so
// callers can look at the first character without a null test.
const char *date_field(ModUI *ui) { return ui->txt_date >= 0 ? n_gui_textarea_get_text(ui->gui, ui->txt_date) : ""; }

// Paging moves log_offset by whole pages and asks the server again for each one; no lines are kept
// here beyond those in the list. If a page were 100 lines and the day had 250, Next would go from
// 0 to 100 to 200 and then stop, as 200 + 100 reaches the total.
void log_action(ModUI *ui, NETWORK *server, int action) {
    char date[32];
    switch (action) {
    case MOD_ACT_LOG_TOGGLE:
        // The same button closes an open viewer, and closing sends no request.
        if (ui->log_visible) {
            n_gui_close_window(ui->gui, ui->win_log);
            ui->log_visible = 0;
            return;
        }
        n_gui_open_window(ui->gui, ui->win_log);
        n_gui_raise_window(ui->gui, ui->win_log);
        ui->log_visible = 1;
        /* a reopened viewer reads the day its field names: today only
         * fills a field left empty */
        if (!date_field(ui)[0]) {
            today(date, sizeof date);
            n_gui_textarea_set_text(ui->gui, ui->txt_date, date);
        }
        [[fallthrough]];
    // Reached by MOD_ACT_LOG_RELOAD and by opening the viewer, so a viewer that opens starts at
    // the first page too.
    default: /* reload */
        game_window_copy(date, sizeof date, date_field(ui));
        if (!date[0]) today(date, sizeof date);
        // Must come before the request, which reads the offset from ui.
        ui->log_offset = 0;
        send_log_request(ui, server, date);
        return;
    case MOD_ACT_LOG_PREV:
        if (ui->log_offset < 1) return;
        // A step back from an offset within the first page gives 0, never a negative offset.
        ui->log_offset = ui->log_offset > MOD_UI_LOG_PAGE ? ui->log_offset - MOD_UI_LOG_PAGE : 0;
        send_log_request(ui, server, date_field(ui));
        return;
    case MOD_ACT_LOG_NEXT:
        // log_total is what the last answer reported. Before any answer it is 0 and Next does
        // nothing.
        if (ui->log_offset + MOD_UI_LOG_PAGE >= ui->log_total) return;
        ui->log_offset += MOD_UI_LOG_PAGE;
        send_log_request(ui, server, date_field(ui));
        return;
    }
}

// Without a combobox, or with no valid row selected, the default duration is used, so a mute or
// ban is still sent with a definite length.
int duration(ModUI *ui) {
    const int i = ui->txt_duration >= 0 ? n_gui_combobox_get_selected(ui->gui, ui->txt_duration) : -1;
    return i >= 0 && i < (int)(sizeof kDurations / sizeof kDurations[0]) ? kDurations[i] : MOD_UI_DEFAULT_DURATION;
}

/* Actions 2-6 on the selected player; nothing without one. */
void sanction(ModUI *ui, NETWORK *server, int action) {
    // Points into ui->players. It stays good through the sends below because those entries are
    // rewritten when a new list is handled, not when one is requested.
    const char *name = mod_ui_selected_player(ui);
    if (!name) return;
    const char *reason = ui->txt_reason >= 0 ? n_gui_textarea_get_text(ui->gui, ui->txt_reason) : "";
    const int d = duration(ui);
    const int at = ui->lbl_status;
    /* the mute's reason follows the name: the player is told it with the
     * time the mute runs */
    const char *name_reason[2] = {name, reason};
    // Mute and ban carry the duration as an integer beside the strings. The last argument is how
    // many strings go out: unban and teleport pass 1, so only the name is sent and the reason
    // stays behind.
    switch (action) {
    case MOD_ACT_MUTE: mod_ui_send(ui, at, server, MSG_MOD_MUTE, &d, 1, nullptr, 0, name_reason, 2); break;
    case MOD_ACT_KICK: mod_ui_send(ui, at, server, MSG_MOD_KICK, nullptr, 0, nullptr, 0, name_reason, 2); break;
    case MOD_ACT_BAN: mod_ui_send(ui, at, server, MSG_MOD_BAN, &d, 1, nullptr, 0, name_reason, 2); break;
    case MOD_ACT_UNBAN: mod_ui_send(ui, at, server, MSG_MOD_UNBAN, nullptr, 0, nullptr, 0, name_reason, 1); break;
    // Teleporting changes no player's standing, so it returns before the list is asked for again.
    default: mod_ui_send(ui, at, server, MSG_MOD_TELEPORT_TO, nullptr, 0, nullptr, 0, name_reason, 1); return;
    }
    /* the server answers in order: the list comes after the action's
     * answer and shows the player muted, gone offline, banned or free */
    mod_ui_request_player_list(ui, server);
}

void handle_player_list(ModUI *ui, NETW_MSG *msg) {
    char keep[MOD_UI_NAME_MAX];
    // Read before player_count is reset and the entries are overwritten; afterwards the selected
    // row would lead to no player or to a different one.
    selected_name(ui, keep, sizeof keep);
    int count = 0;
    // An unreadable or negative count is taken as an empty list.
    if (get_int_from_msg(msg, &count) != TRUE || count < 0) count = 0;
    ui->player_count = 0;
    /* the count is the peer's word: the loop ends at the first missing field */
    bool whole = true;
    int read = 0;
    // A row whose name is missing ends the loop and is not stored. A row cut off later is still
    // stored, with 0 for the numbers that did not arrive, and then ends the loop through whole,
    // which also skips the flags.
    for (; read < count && whole; read++) {
        char *name = nullptr, *map = nullptr;
        if (get_str_from_msg(msg, &name) != TRUE) break;
        get_str_from_msg(msg, &map);
        int v[4] = {0, 0, 0, 0};
        whole = map != nullptr;
        // After the first failed read the && stops further reads, so the remaining numbers keep
        // their 0.
        for (int &x : v) whole = whole && get_int_from_msg(msg, &x) == TRUE;
        // Rows beyond the array's capacity are read but not stored. Stopping at the limit instead
        // would leave their fields in the message, to be taken for the flags that follow the rows.
        if (ui->player_count < MOD_UI_MAX_PLAYERS) {
            ModPlayer &p = ui->players[ui->player_count++];
            game_window_copy(p.name, sizeof p.name, name ? name : "?");
            game_window_copy(p.map_id, sizeof p.map_id, map);
            p.cx = v[0];
            p.cy = v[1];
            p.is_muted = v[2];
            p.is_mod = v[3];
            // Cleared here because the flags may not arrive, and the entry could still hold those
            // of a player from the previous list.
            p.is_offline = p.is_banned = 0;
        }
        free(name);
        free(map);
    }
    /* after all rows, one flags int per row (offline 1, banned 2); a server
     * that sends none leaves every row online and not banned */
    for (int i = 0; whole && i < read; i++) {
        int flags = 0;
        if (get_int_from_msg(msg, &flags) != TRUE) break;
        // This row was dropped for lack of space, so its flag has no entry to go to.
        if (i >= ui->player_count) continue;
        // The two bits are independent: 3 means offline and banned, 2 banned but in the world.
        ui->players[i].is_offline = (flags & MOD_UI_LISTED_OFFLINE) != 0;
        ui->players[i].is_banned = (flags & MOD_UI_LISTED_BANNED) != 0;
    }
    /* rebuilt even while hidden: the rows must stay those of the players,
     * or the next selection read would name a player from the new list
     * behind an old row */
    ui->needs_rebuild = 1;
    rebuild_players(ui, keep);
}

// Replaces the shown lines with the page received. log_offset is left alone, having been set when
// the page was requested; the total is kept for the Next button's limit.
void handle_log_data(ModUI *ui, NETW_MSG *msg) {
    int lines = 0, total = 0;
    get_int_from_msg(msg, &lines);
    get_int_from_msg(msg, &total);
    ui->log_total = total > 0 ? total : 0;
    if (ui->lst_log_lines >= 0) n_gui_listbox_clear(ui->gui, ui->lst_log_lines);
    // The line count comes from the message, so it is held to one page, and the loop also ends at
    // the first line that cannot be read.
    for (int i = 0; i < lines && i < MOD_UI_LOG_PAGE; i++) {
        char *line = nullptr;
        if (get_str_from_msg(msg, &line) != TRUE) break;
        if (ui->lst_log_lines >= 0) n_gui_listbox_add_item(ui->gui, ui->lst_log_lines, line);
        free(line);
    }
}

// Reads a success flag, a translation key and, for some refusals, three integers: field, lowest
// and highest value. The fields must be read in this order, as each read moves on through the
// message.
void handle_ack(ModUI *ui, NETW_MSG *msg) {
    const int ok = msg_read_int(msg);
    char *key = nullptr;
    get_str_from_msg(msg, &key);
    // A key takes precedence for success and failure alike; the general OK or Failed text is used
    // when the key is missing or empty.
    const char *text = key && key[0] ? loc(key)
                       : ok          ? loc_str("ui.mod_ui.status_ok", "OK")
                                     : loc_str("ui.mod_ui.status_failed", "Failed");
    /* an editor's refusal may name the field refused (its place in the
     * request) and what it may hold: the moderator reads which to mend */
    int field = -1, lo = 0, hi = 0;
    // Declared outside the block below because text may point at it until the status line is set.
    char named[kStatusTextMax];
    // The sentence needs all three numbers and a known field. If one is missing or the field is
    // out of range, the plain reason is shown. With lo 1 and hi 60 the English text ends in "may
    // be 1 to 60."
    if (!ok && get_int_from_msg(msg, &field) == TRUE && get_int_from_msg(msg, &lo) == TRUE &&
        get_int_from_msg(msg, &hi) == TRUE && field >= 0 && field < kEditFieldCount) {
        char name[64];
        edit_field_name(field, name, sizeof name);
        /* the reason is data, never a format: it goes in as an argument */
        std::snprintf(named, sizeof named,
                      game_window_fmt("ui.mod_ui.edit_refused_field_fmt", "%s: %s may be %d to %d."), text, name, lo,
                      hi);
        text = named;
    }
    // Goes to the label of the latest request, so an editor's answer appears in the window that
    // asked. The main status line serves while answer_label is still -1.
    mod_ui_status(ui, ui->answer_label >= 0 ? ui->answer_label : ui->lbl_status, text);
    n_log(LOG_INFO, "mod action: %s (%s)", key ? key : "?", ok ? "success" : "failed");
    free(key);
}

// Closes the five windows and clears the flags of the four child windows, so flags and windows
// agree. ui->visible is not touched here: each caller sees to it.
void close_all(ModUI *ui) {
    const int wins[] = {ui->win_mod, ui->win_log, ui->win_spawns, ui->win_self_tools, ui->win_edit_player};
    for (int w : wins)
        if (w >= 0 && ui->gui) n_gui_close_window(ui->gui, w);
    ui->log_visible = ui->spawn_visible = ui->self_tools_visible = ui->edit_visible = 0;
}

} // namespace

/* Answers come in the order of the requests; the moderator's next request
 * rarely leaves before the last one's answer is back, so the latest asker's
 * line is where the answer belongs. */
int mod_ui_send(ModUI *ui, int label, NETWORK *server, int type, const int *ints, int nints, const double *dbls,
                int ndbls, const char *const *strs, int nstrs) {
    // A null ui does not stop the request; only the label for its answer goes unrecorded.
    if (ui) ui->answer_label = label;
    return game_window_send_ex(server, type, ints, nints, dbls, ndbls, strs, nstrs);
}

// Overwrites what was waiting: of two actions set before the next mod_ui_process, the later one is
// carried out.
void mod_ui_set_pending(int action) { g_pending = action; }
int mod_ui_pending(void) { return g_pending; }
void mod_ui_set_clock(ModUiClockFn fn) { g_clock = fn; }

void mod_ui_status(ModUI *ui, int label_id, const char *text) {
    if (ui && ui->gui && label_id >= 0) n_gui_label_set_text(ui->gui, label_id, text);
}

// Goes from the selected row through player_filter_view to the player, with both indices checked
// against the current counts. The result points into ui->players and is good until the next list
// arrives; copy it to keep it longer, as selected_name does.
const char *mod_ui_selected_player(const ModUI *ui) {
    if (!ui || ui->lst_players < 0) return nullptr;
    const int row = n_gui_listbox_get_selected(ui->gui, ui->lst_players);
    if (row < 0 || row >= ui->player_filter_view_count) return nullptr;
    const int i = ui->player_filter_view[row];
    return i >= 0 && i < ui->player_count ? ui->players[i].name : nullptr;
}

// Clears the record, sets the ids to -1, then builds the windows and closes them. Without a gui it
// stops after the ids, leaving a record whose window and widget guards all fail. The record is
// cleared without closing anything, so windows it already held would be forgotten.
void mod_ui_init(ModUI *ui, N_GUI_CTX *gui) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    // The guards test for id >= 0, so the 0 left by memset would pass as a real widget. A new id
    // field has to be added to this list.
    int *ids[] = {&ui->win_mod, &ui->lst_players, &ui->btn_refresh, &ui->btn_mute, &ui->btn_kick, &ui->btn_ban,
                  &ui->btn_unban, &ui->btn_teleport, &ui->lbl_status, &ui->txt_duration, &ui->txt_reason,
                  &ui->txt_player_filter, &ui->win_log, &ui->lst_log_lines, &ui->txt_date, &ui->btn_log_open,
                  &ui->btn_log_prev, &ui->btn_log_next, &ui->btn_log_refresh, &ui->win_spawns, &ui->btn_open_spawns,
                  &ui->lst_spawns, &ui->txt_spawn_filter, &ui->btn_spawn_go, &ui->btn_spawn_refresh,
                  &ui->win_self_tools, &ui->btn_open_self_tools, &ui->chk_invincible, &ui->chk_invis_enemies,
                  &ui->chk_invis_players, &ui->chk_fast_travel, &ui->sld_fast_travel_mult, &ui->lbl_fast_travel_value,
                  &ui->btn_regen_map_views, &ui->lbl_self_tools_status, &ui->win_edit_player, &ui->btn_open_edit_player,
                  &ui->lbl_edit_target, &ui->txt_edit_level, &ui->txt_edit_xp, &ui->txt_edit_dist, &ui->txt_edit_gold,
                  &ui->txt_edit_str, &ui->txt_edit_dex, &ui->txt_edit_con, &ui->txt_edit_intel, &ui->txt_edit_wis,
                  &ui->txt_edit_cha, &ui->btn_edit_refresh, &ui->btn_edit_apply, &ui->lst_edit_inventory,
                  &ui->btn_edit_remove_slot, &ui->btn_edit_clear_inv, &ui->cmb_give_item_type, &ui->cmb_give_item_id,
                  &ui->txt_give_item_qty, &ui->btn_give_item, &ui->lbl_edit_status, &ui->answer_label};
    for (int *id : ids) *id = -1;
    ui->fast_travel_mult_cached = MOD_UI_FAST_TRAVEL_START;
    // Drops a click left over from before, which would otherwise run on the new panel.
    g_pending = MOD_ACT_NONE;
    if (!gui) return;
    build_main(ui);
    build_log(ui);
    mod_ui_build_tools(ui);
    // Runs after all the windows are built, so the panel starts hidden, in agreement with visible
    // at 0.
    close_all(ui);
}

// Returns the new state, or 0 with no change for someone who is not a moderator. is_moderator is 0
// after mod_ui_init, so the panel stays shut until it is set.
int mod_ui_toggle(ModUI *ui) {
    if (!ui || !ui->is_moderator) return 0;
    ui->visible = !ui->visible;
    if (ui->visible) {
        if (ui->win_mod >= 0) {
            n_gui_open_window(ui->gui, ui->win_mod);
            n_gui_raise_window(ui->gui, ui->win_mod);
        }
        // Shows the players of the last list received; opening the panel sends no request of its
        // own.
        rebuild_players_keeping(ui);
    } else {
        close_all(ui);
    }
    return ui->visible;
}

// Unlike the toggle it does not ask for is_moderator, so it can also close the panel after that
// has been cleared.
void mod_ui_hide(ModUI *ui) {
    if (!ui) return;
    close_all(ui);
    ui->visible = 0;
}

// Closes one layer per call: the frontmost child window first, and the panel itself once no child
// is open. Returns 1 when it acted on the key and 0 when the panel was not showing.
int mod_ui_escape(ModUI *ui) {
    if (!ui || !ui->visible || !ui->gui) return 0;
    struct {
        int win;
        int *flag;
    } children[] = {{ui->win_log, &ui->log_visible},
                    {ui->win_spawns, &ui->spawn_visible},
                    {ui->win_self_tools, &ui->self_tools_visible},
                    {ui->win_edit_player, &ui->edit_visible}};
    int front = -1, place = -1;
    for (int i = 0; i < 4; i++) {
        // The highest place wins, and one below 0 is never chosen because place starts at -1.
        // Places -1, 4, -1, 2 select the second entry, the spawn browser.
        const int p = client_gui_window_stack_place(ui->gui, children[i].win);
        if (p > place) {
            place = p;
            front = i;
        }
    }
    if (front < 0) {
        // visible is 1 at this point, so the toggle takes its closing branch.
        mod_ui_toggle(ui);
        return 1;
    }
    // The flag must fall with the window. If log_visible stayed 1, the next click on Chat Logs
    // would be taken as a request to close and the viewer would not open.
    n_gui_close_window(ui->gui, children[front].win);
    *children[front].flag = 0;
    return 1;
}

void mod_ui_request_player_list(ModUI *ui, NETWORK *server) {
    if (!ui || !server) return;
    mod_ui_send(ui, ui->lbl_status, server, MSG_MOD_PLAYER_LIST_REQ, nullptr, 0, nullptr, 0, nullptr, 0);
}

void mod_ui_process(ModUI *ui, NETWORK *server) {
    if (!ui) return;
    // Stands before the visibility and server tests, so the item lists are refilled for a hidden
    // or offline panel too.
    if (ui->give_items_dirty) mod_ui_refill_give_items(ui);
    // Returning here leaves g_pending untouched; the action waits until the panel is visible and a
    // server is given.
    if (!ui->visible || !server) return;
    const int action = g_pending;
    // Cleared before the dispatch so that one click is carried out once, whichever branch returns.
    g_pending = MOD_ACT_NONE;
    switch (action) {
    case MOD_ACT_NONE: return;
    case MOD_ACT_REFRESH: mod_ui_request_player_list(ui, server); return;
    case MOD_ACT_MUTE:
    case MOD_ACT_KICK:
    case MOD_ACT_BAN:
    case MOD_ACT_UNBAN:
    case MOD_ACT_TELEPORT: sanction(ui, server, action); return;
    case MOD_ACT_LOG_TOGGLE:
    case MOD_ACT_LOG_PREV:
    case MOD_ACT_LOG_NEXT:
    case MOD_ACT_LOG_RELOAD: log_action(ui, server, action); return;
    default:
        // Actions not named above belong to the tool windows; one they do not accept either is
        // logged and dropped.
        if (!mod_ui_tools_action(ui, server, action)) n_log(LOG_DEBUG, "mod panel: action %d unknown", action);
        return;
    }
}

// Notices typing in the filter by comparing a hash of its text with the stored one, so the rows
// are rebuilt on a change and not at each draw. The player list is rebuilt on arrival by
// handle_player_list, so needs_rebuild is merely lowered here.
void mod_ui_draw(ModUI *ui) {
    if (!ui || !ui->visible) return;
    ui->needs_rebuild = 0;
    const int h = client_str_hash(ui->txt_player_filter >= 0 ? n_gui_textarea_get_text(ui->gui, ui->txt_player_filter)
                                                             : "");
    if (h != ui->player_filter_hash) {
        ui->player_filter_hash = h;
        rebuild_players_keeping(ui);
    }
    if (ui->spawn_visible) mod_ui_rebuild_spawns(ui);
}

// Depends on invincible_last_sent alone, not on visible, so the frame stays on screen while the
// panel is closed.
void mod_ui_draw_god_mode(const ModUI *ui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui || !ui->invincible_last_sent) return;
    const float t = kGodFrame, fw = (float)w, fh = (float)h;
    const ALLEGRO_COLOR edge = al_map_rgba(255, 60, 220, 90);
    al_draw_filled_rectangle(0, 0, fw, t, edge);
    al_draw_filled_rectangle(0, fh - t, fw, fh, edge);
    // The side strips run between the top and bottom ones: at a height of 600, from 4 to 596. The
    // colour is translucent, and corners painted twice would stand out.
    al_draw_filled_rectangle(0, t, t, fh - t, edge);
    al_draw_filled_rectangle(fw - t, t, fw, fh - t, edge);
    // Counts the four rectangles; the label adds one more below, and only when there is a font to
    // draw it.
    g_frame_draw_calls += 4;
    if (!font) return;
    n_gui_draw_text(font, al_map_rgb(255, 60, 220), fw - 10, kGodTextY, ALLEGRO_ALIGN_RIGHT, "GOD MODE");
    g_frame_draw_calls++;
}

// Returns 1 when the type is one of the panel's, even if the content was cut short, and 0 for
// types that are not its own. It does not look at visible, so a hidden panel keeps its data
// current.
int mod_ui_handle_message(ModUI *ui, int type, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    switch (type) {
    case MSG_MOD_PLAYER_LIST: handle_player_list(ui, msg); return 1;
    case MSG_MOD_CHAT_LOG_DATA: handle_log_data(ui, msg); return 1;
    case MSG_MOD_ACTION_ACK: handle_ack(ui, msg); return 1;
    case MSG_MOD_SPAWN_LIST: mod_ui_handle_spawn_list(ui, msg); return 1;
    case MSG_MOD_EDIT_PLAYER_DATA: mod_ui_handle_edit_data(ui, msg); return 1;
    default: return 0;
    }
}

// Needs the GUI context still alive, since the windows are closed through it. The record itself is
// not freed, and the window ids go to -1 so that a later close_all or a second call skips them.
void mod_ui_destroy(ModUI *ui) {
    if (!ui) return;
    close_all(ui);
    ui->visible = 0;
    ui->win_mod = ui->win_log = ui->win_spawns = ui->win_self_tools = ui->win_edit_player = -1;
}
