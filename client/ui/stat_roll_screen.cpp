/* The stat roll window, its requests and the roll animation. */
#include "ui/stat_roll_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/client_config.h"
#include "core/client_msg.h"
#include "loc.h"
#include "msg_types.h"
#include "ui/client_theme.h"
#include "ui/loading_screen.h"
#include "ui/screen_clock.h"
#include "ui/stat_ui.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_str.h"

namespace {

/* The running numbers are decoration: their own generator, so the rule
 * book's random source stays untouched. */
int anim_number() {
    // The generator is seeded once, on the first call, and keeps its state between frames. Both
    // bounds of the distribution are included, so 3 and 18 can appear.
    static std::minstd_rand gen(std::random_device{}());
    return std::uniform_int_distribution<int>(3, 18)(gen);
}

void set_status(StatRollScreen *s, const char *text) { n_gui_label_set_text(s->gui, s->lbl_status, text); }

// The two states in which neither button may act: numbers still running, or a request waiting for
// its answer. on_roll and on_keep both ask here before they change anything.
bool busy(const StatRollScreen *s) {
    return s->state == STAT_ROLL_STATE_ROLLING || s->state == STAT_ROLL_STATE_WAITING;
}

// A click sends nothing here, since the callback has no network handle: it leaves pending_roll for
// stat_roll_screen_submit. Moving to WAITING at once makes busy() drop a second click before that
// step runs. With max_rolls 10, a click while roll 10 is shown is ignored.
void on_roll(int, void *user) {
    auto *s = static_cast<StatRollScreen *>(user);
    if (busy(s) || s->state == STAT_ROLL_STATE_CONFIRMED || s->roll_number >= s->max_rolls) return;
    s->state = STAT_ROLL_STATE_WAITING;
    s->pending_roll = 1;
    set_status(s, loc_str("ui.stat_roll_screen.rolling", "Rolling..."));
}

// Needs at least one received roll, because before that there is nothing to keep. The combo box is
// read at the moment of the click, and its directory name is copied for the confirmation message;
// a selection outside the list leaves the earlier choice standing.
void on_keep(int, void *user) {
    auto *s = static_cast<StatRollScreen *>(user);
    if (s->roll_number < 1 || busy(s) || s->state == STAT_ROLL_STATE_CONFIRMED) return;
    if (s->type_count > 0) {
        int sel = n_gui_combobox_get_selected(s->gui, s->cmb_player_type);
        if (sel >= 0 && sel < s->type_count) {
            s->selected_type = sel;
            n_gui_utf8_copy(s->chosen_player_type, sizeof(s->chosen_player_type), s->type_list[sel].dir_name);
        }
    }
    // WAITING locks both buttons until the confirmation answer. A refusal puts the state back to
    // READY, which frees them again.
    s->state = STAT_ROLL_STATE_WAITING;
    s->pending_confirm = 1;
    set_status(s, loc_str("ui.stat_roll_screen.confirming", "Confirming stats..."));
}

// Sums the displayed values, not the final ones, so the total runs along with the animation and
// settles with it. Displayed 12, 9 and 15 give 36.
int shown_total(const StatRollScreen *s) {
    int total = 0;
    for (int i = 0; i < s->stat_count; i++) total += s->stats[i].display_value;
    return total;
}

void show_value(StatRollScreen *s, int i) {
    char buf[16];
    // A displayed value of zero stands for "no number yet": a new result starts there until the
    // animation writes its first numbers. Anything at or below zero is therefore drawn as dashes.
    if (s->stats[i].display_value > 0) {
        snprintf(buf, sizeof(buf), "%d", s->stats[i].display_value);
    } else {
        snprintf(buf, sizeof(buf), "---");
    }
    n_gui_label_set_text(s->gui, s->lbl_stat_values[i], buf);
}

void show_total(StatRollScreen *s) {
    char buf[64];
    snprintf(buf, sizeof(buf), loc_str("ui.stat_roll_screen.total_fmt", "Total: %d"), shown_total(s));
    n_gui_label_set_text(s->gui, s->lbl_total, buf);
}

/* A new context at the size with the theme, and the window for the current
 * roll. */
void rebuild_gui(StatRollScreen *s, float w, float h) {
    // Dropping the context invalidates every widget id in the record, so all that is shown must be
    // made again below from the record's own fields. For the same reason this must not run while
    // the GUI is still handling an event or a callback.
    if (s->gui) n_gui_destroy_ctx(&s->gui);
    s->gui = n_gui_new_ctx(s->font);
    // Without a context the event and message functions return 0 and drawing stops early, as they
    // test gui first.
    if (!s->gui) return;
    n_gui_set_display_size(s->gui, w, h);
    client_theme_apply(s->gui, g_client_config.theme);
    const float win_w = 500;
    // Grows with the list but keeps a minimum: 6 stats ask for 376 and get 440, 10 stats get 480.
    // With 10 stats and the type row the status line ends at 442, so a change of row height or of
    // the spacing below has to be carried into this formula.
    const float win_h = static_cast<float>(std::max(440, s->stat_count * 26 + 220));
    // Centred; on a screen smaller than the window the position is held at 0, so the top left
    // corner stays in view.
    float x = (w - win_w) / 2, y = (h - win_h) / 2;
    s->win_id = n_gui_add_window(s->gui, loc_str("ui.stat_roll_screen.title", "Character Creation"), x < 0 ? 0 : x,
                                 y < 0 ? 0 : y, win_w, win_h);
    n_gui_window_set_flags(s->gui, s->win_id, N_GUI_WIN_FIXED_POSITION);
    char buf[160];
    if (s->roll_number > 0) {
        snprintf(buf, sizeof(buf), loc_str("ui.stat_roll_screen.roll_num_fmt", "Roll #%d / %d"), s->roll_number,
                 s->max_rolls);
    } else {
        snprintf(buf, sizeof(buf), "%s", loc_str("ui.stat_roll_screen.roll_your_stats", "Roll Your Stats"));
    }
    s->lbl_title = n_gui_add_label(s->gui, s->win_id, buf, 20, 10, 460, 22, N_GUI_ALIGN_CENTER);
    // Stays -1 when no player types were found. on_keep checks type_count before it uses the combo
    // box id.
    s->cmb_player_type = s->lbl_player_type = -1;
    float row = 44;
    if (s->type_count > 0) {
        s->lbl_player_type = n_gui_add_label(s->gui, s->win_id,
                                             loc_str("ui.stat_roll_screen.player_type", "Player Type:"), 20, 44,
                                             100, 26, N_GUI_ALIGN_LEFT);
        s->cmb_player_type = n_gui_add_combobox(s->gui, s->win_id, 130, 44, 350, 26, nullptr, nullptr);
        for (int i = 0; i < s->type_count; i++) n_gui_combobox_add_item(s->gui, s->cmb_player_type, s->type_list[i].display_name);
        n_gui_combobox_set_selected(s->gui, s->cmb_player_type, s->selected_type);
        n_gui_set_widget_tooltip(s->gui, s->cmb_player_type,
                                 loc_str("ui.stat_roll_screen.tip_player_type",
                                         "Your character's body type. It picks the sprites and the wardrobe used, "
                                         "not your abilities."));
        // The stat rows start 8 below the type row, which ends at 44 + 26 = 70.
        row = 78;
    }
    // Cleared up to the table's size, not just stat_count, so rows unused by this roll hold no id
    // from an earlier, longer one.
    for (int i = 0; i < STAT_ROLL_MAX_STATS; i++) s->lbl_stat_names[i] = s->lbl_stat_values[i] = -1;
    for (int i = 0; i < s->stat_count; i++, row += 26) {
        s->lbl_stat_names[i] = n_gui_add_label(s->gui, s->win_id, s->stats[i].name, 20, row, 200, 26, N_GUI_ALIGN_LEFT);
        n_gui_set_widget_tooltip(s->gui, s->lbl_stat_names[i], client_stat_tooltip_for_name(s->stats[i].name));
        s->lbl_stat_values[i] = n_gui_add_label(s->gui, s->win_id, "", 230, row, 60, 26, N_GUI_ALIGN_CENTER);
        show_value(s, i);
    }
    if (s->stat_count == 0) {
        n_gui_add_label(s->gui, s->win_id, loc_str("ui.stat_roll_screen.waiting_server", "Waiting for server..."), 20,
                        row, 460, 26, N_GUI_ALIGN_CENTER);
        // 156 is six rows of 26: while the stats are still missing, the total and the buttons sit
        // where a list of six would put them.
        row += 156;
    }
    s->lbl_total = n_gui_add_label(s->gui, s->win_id, "", 20, row + 8, 460, 22, N_GUI_ALIGN_CENTER);
    // Before the first result the total label stays blank instead of showing a sum of nothing.
    if (s->roll_number > 0) show_total(s);
    const float t = row + 8 + 30;
    s->btn_reroll = n_gui_add_button(s->gui, s->win_id,
                                     s->roll_number > 0 ? loc_str("ui.stat_roll_screen.reroll_all", "Reroll All")
                                                        : loc_str("ui.stat_roll_screen.roll_stats", "Roll Stats"),
                                     20, t, 170, 32, 0, on_roll, s);
    snprintf(buf, sizeof(buf),
             loc_str("ui.stat_roll_screen.tip_reroll_fmt", "Roll a fresh set of starting stats. %d of %d rolls used."),
             s->roll_number, s->max_rolls);
    n_gui_set_widget_tooltip(s->gui, s->btn_reroll, buf);
    s->btn_keep = n_gui_add_button(s->gui, s->win_id, loc_str("ui.stat_roll_screen.keep_stats", "Keep These Stats"),
                                   210, t, 170, 32, 0, on_keep, s);
    n_gui_set_widget_tooltip(s->gui, s->btn_keep,
                             loc_str("ui.stat_roll_screen.tip_keep",
                                     "Create the character with these stats. They cannot be rolled again afterwards."));
    // Made empty each time, so a rebuild is also what removes "Rolling..." or "Confirming
    // stats..." once the answer has come.
    s->lbl_status = n_gui_add_label(s->gui, s->win_id, "", 20, t + 44, 460, 22, N_GUI_ALIGN_CENTER);
}

// Builds a message of the type and, if text is given, one string after it. The message is deleted
// on success and on failure alike once it exists; the serialized string belongs to the network
// queue when netw_add_msg accepts it and is freed here when it does not.
bool send_msg(NETWORK *netw, int type, const char *text) {
    NETW_MSG *msg = nullptr;
    if (!create_msg(&msg)) return false;
    N_STR *wire = nullptr;
    if (client_msg_begin(msg, type) && (!text || add_strdup_to_msg(msg, text))) wire = make_str_from_msg(msg);
    delete_msg(&msg);
    if (!wire) return false;
    if (!netw_add_msg(netw, wire)) {
        free_nstr(&wire);
        return false;
    }
    return true;
}

}  // namespace

void stat_roll_screen_init(StatRollScreen *s, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    __n_assert(s, return);
    // Overwrites whatever the record held, without releasing it, so a used record must go through
    // stat_roll_screen_destroy first. The zero also sets the state to INIT.
    memset(s, 0, sizeof(*s));
    s->font = font;
    // A starting limit; the first roll result replaces it with the server's.
    s->max_rolls = 10;
    s->needs_first_roll = 1;
    s->anim_start = -1;
    s->win_id = -1;
    s->type_list = player_type_scan();
    s->type_count = player_type_count(s->type_list);
    // Index 0 and the name copied next describe the same entry, so the combo box and the type to
    // be sent agree from the start.
    s->selected_type = 0;
    n_gui_utf8_copy(s->chosen_player_type, sizeof(s->chosen_player_type),
                    s->type_count > 0 ? s->type_list[0].dir_name : "man");
    rebuild_gui(s, static_cast<float>(screen_w), static_cast<float>(screen_h));
}

int stat_roll_screen_process_event(StatRollScreen *s, ALLEGRO_EVENT event) {
    __n_assert(s, return 0);
    __n_assert(s->gui, return 0);
    // The event goes to the present context before any rebuild, because the rebuild destroys that
    // context.
    int used = n_gui_process_event(s->gui, event);
    if (event.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
        n_gui_set_display_size(s->gui, static_cast<float>(event.display.width),
                               static_cast<float>(event.display.height));
        s->needs_rebuild = 1;
    }
    if (s->needs_rebuild) {
        s->needs_rebuild = 0;
        // The size is passed by value, so it is read from the old context before rebuild_gui frees
        // it. After a resize it is already the new size, set just above.
        rebuild_gui(s, s->gui->display_w, s->gui->display_h);
    }
    return used;
}

void stat_roll_screen_submit(StatRollScreen *s, NETWORK *netw) {
    __n_assert(s, return);
    if (!netw) return;
    // At most one request leaves per call, and the first roll goes ahead of anything clicked.
    // Without a connection the function has returned already, so the flags wait for a later call.
    if (s->needs_first_roll) {
        s->needs_first_roll = 0;
        s->state = STAT_ROLL_STATE_WAITING;
        if (send_msg(netw, MSG_STAT_ROLL_REQUEST, nullptr)) n_log(LOG_DEBUG, "sent MSG_STAT_ROLL_REQUEST");
    } else if (s->pending_roll) {
        s->pending_roll = 0;
        if (send_msg(netw, MSG_STAT_ROLL_REQUEST, nullptr)) n_log(LOG_DEBUG, "sent MSG_STAT_ROLL_REQUEST");
    } else if (s->pending_confirm) {
        s->pending_confirm = 0;
        if (send_msg(netw, MSG_STAT_CONFIRM, s->chosen_player_type))
            n_log(LOG_DEBUG, "sent MSG_STAT_CONFIRM (player_type=%s)", s->chosen_player_type);
    }
}

int stat_roll_screen_handle_message(StatRollScreen *s, int type, NETW_MSG *msg) {
    __n_assert(s, return 0);
    __n_assert(s->gui, return 0);
    if (type == MSG_STAT_ROLL_RESULT) {
        int roll = 0, max_rolls = s->max_rolls, count = 0;
        // The order on the wire is roll number, limit, count, then all the values, then all the
        // names. That is why values and names are read in two loops and not stat by stat.
        get_int_from_msg(msg, &roll);
        get_int_from_msg(msg, &max_rolls);
        get_int_from_msg(msg, &count);
        /* the count comes from the network: read no more than the table
         * holds, and nothing for a negative count */
        count = std::clamp(count, 0, STAT_ROLL_MAX_STATS);
        s->roll_number = roll;
        s->max_rolls = max_rolls;
        s->stat_count = count;
        for (int i = 0; i < count; i++) {
            int v = 0;
            get_int_from_msg(msg, &v);
            s->stats[i].final_value = v;
            s->stats[i].display_value = 0;
        }
        for (int i = 0; i < count; i++) {
            char *name = nullptr;
            s->stats[i].name[0] = '\0';
            // get_str_from_msg hands over an allocated string, freed after the bounded copy. A
            // name that cannot be read leaves the empty string set above.
            if (get_str_from_msg(msg, &name) && name) {
                n_gui_utf8_copy(s->stats[i].name, sizeof(s->stats[i].name), name);
                free(name);
            }
        }
        // Ends the wait and starts the animation, which stat_roll_screen_draw carries to READY.
        // The widgets are rebuilt later through the mark, since the number of stat rows may have
        // changed.
        s->state = STAT_ROLL_STATE_ROLLING;
        s->anim_start = screen_clock_now();
        s->anim_done = 0;
        s->needs_rebuild = 1;
        n_log(LOG_INFO, "Received stat roll #%d/%d (%d stats)", roll, max_rolls, count);
        return 1;
    }
    if (type == MSG_STAT_CONFIRM_ACK) {
        int success = 0;
        get_int_from_msg(msg, &success);
        if (success) {
            s->state = STAT_ROLL_STATE_CONFIRMED;
            n_log(LOG_INFO, "Stats confirmed successfully");
        } else {
            // The roll and its values are kept, so the player can try Keep again or reroll. The
            // rebuild clears the "Confirming stats..." line.
            s->state = STAT_ROLL_STATE_READY;
            n_log(LOG_NOTICE, "Stat confirm failed");
            s->needs_rebuild = 1;
        }
        return 1;
    }
    return 0;
}

void stat_roll_screen_draw(StatRollScreen *s, int screen_w, int screen_h) {
    __n_assert(s, return);
    // Must come before the animation step: that step writes into the value labels, whose ids have
    // to match the stat_count just received.
    if (s->needs_rebuild) {
        s->needs_rebuild = 0;
        rebuild_gui(s, static_cast<float>(screen_w), static_cast<float>(screen_h));
    }
    if (!s->gui) return;
    if (s->state == STAT_ROLL_STATE_ROLLING && s->anim_start >= 0) {
        // A roll received at second 10.0 shows random numbers on each draw until 10.5; the first
        // draw from then on copies the final values and goes to READY, which unlocks the buttons.
        if (screen_clock_now() - s->anim_start < STAT_ROLL_ANIM_SECONDS) {
            for (int i = 0; i < s->stat_count; i++) {
                s->stats[i].display_value = anim_number();
                show_value(s, i);
            }
            show_total(s);
        } else {
            for (int i = 0; i < s->stat_count; i++) s->stats[i].display_value = s->stats[i].final_value;
            s->anim_done = 1;
            s->state = STAT_ROLL_STATE_READY;
            s->anim_start = -1;
            rebuild_gui(s, static_cast<float>(screen_w), static_cast<float>(screen_h));
            n_log(LOG_INFO, "Stat roll #%d shown; keep or reroll", s->roll_number);
        }
    }
    loading_screen_render(s->font, screen_w, screen_h, nullptr, 0, 0);
    n_gui_draw(s->gui);
}

int stat_roll_screen_done(const StatRollScreen *s) { return s && s->state == STAT_ROLL_STATE_CONFIRMED; }

const char *stat_roll_screen_get_player_type(const StatRollScreen *s) {
    return s && s->chosen_player_type[0] ? s->chosen_player_type : "man";
}

void stat_roll_screen_destroy(StatRollScreen *s) {
    __n_assert(s, return);
    player_type_scan_free(s->type_list);
    if (s->gui) n_gui_destroy_ctx(&s->gui);
    // Leaves gui NULL and the marks at zero, so a later event or draw call returns without
    // touching freed widgets. The font is the caller's and is not released.
    memset(s, 0, sizeof(*s));
}
