/* The party's pop-ups: the invitation (Accept or Decline within 60 s) and
 * the loot roll prompt with the queue of rolls waiting behind it, and the
 * server messages that open and settle them. */
#include <cstdio>
#include <cstring>

#include "game_window.h"
#include "inventory_ui.h"
#include "loc.h"
#include "party_ui.h"
#include "screen_clock.h"
#include "screen_layout.h"
#include "vaskoro/n_log.h"

namespace {

// Server messages fill the invitation or loot state in PartyUI, and the build functions draw a
// window from that state. A click only changes invite_visible or loot_visible; nothing is sent and
// no window is closed in the callbacks. Those two fields are both the "is it open" flag and the
// chosen answer, so the state has to be set to shown before a build call. One loot roll is active
// at a time, and later ones wait in loot_queue in arrival order until a result frees the prompt.
constexpr float kInviteW = 360, kInviteH = 150, kLootW = 360, kLootH = 180;

/* Answers and votes count only while their prompt stands: a time-out the
 * tick applied (decline, pass) is not turned round by a late click. */
void answer(PartyUI *ui, int state) {
    if (ui->invite_visible == PARTY_INVITE_SHOWN) ui->invite_visible = state;
}
void vote(PartyUI *ui, int state) {
    if (ui->loot_visible == PARTY_LOOT_SHOWN) ui->loot_visible = state;
}
void on_accept(int, void *ud) { answer(static_cast<PartyUI *>(ud), PARTY_INVITE_ACCEPTED); }
void on_decline(int, void *ud) { answer(static_cast<PartyUI *>(ud), PARTY_INVITE_DECLINED); }
void on_need(int, void *ud) { vote(static_cast<PartyUI *>(ud), PARTY_LOOT_NEED); }
void on_greed(int, void *ud) { vote(static_cast<PartyUI *>(ud), PARTY_LOOT_GREED); }
void on_pass(int, void *ud) { vote(static_cast<PartyUI *>(ud), PARTY_LOOT_PASS); }

// Passes ui as the click's user data, which the on_ callbacks cast back to PartyUI, so fn must
// expect that type. Returns the widget id, below 0 on failure, in which case no tooltip is set.
int button(PartyUI *ui, int win, const char *key, const char *label, float x, float y, float w, float h,
           N_GUI_CLICK_FN fn, const char *tip_key, const char *tip) {
    const int id = n_gui_add_button(ui->gui, win, loc_str(key, label), x, y, w, h, 1, fn, ui);
    if (id >= 0) n_gui_set_widget_tooltip(ui->gui, id, loc_str(tip_key, tip));
    return id;
}

// The reads consume the message in sequence, so their order is the wire order: roll id, item type,
// item id, stack count, timeout.
void read_roll(NETW_MSG *msg, QueuedLootRoll *r) {
    r->roll_id = msg_read_int(msg);
    r->item_type = msg_read_int(msg);
    msg_read_str(msg, r->item_id, sizeof(r->item_id));
    r->stack_count = msg_read_int(msg);
    r->timeout_sec = msg_read_int(msg);
}

// Closes the gap by moving each later roll one place forward, which keeps the arrival order. With
// 3 queued and index 1, entry 2 moves to 1 and the count becomes 2. The index must lie below
// loot_queue_count, as both callers ensure.
void drop_queued(PartyUI *ui, int index) {
    for (int i = index; i + 1 < ui->loot_queue_count; i++) ui->loot_queue[i] = ui->loot_queue[i + 1];
    ui->loot_queue_count--;
}

} // namespace

void party_ui_build_invite(PartyUI *ui) {
    if (!ui) return;
    // Clearing comes before the state check, so a call in any other state just closes the window,
    // and a repeated call replaces it rather than adding a second.
    game_window_clear(ui->gui, &ui->invite_win_id, nullptr, 0);
    if (!ui->gui || ui->invite_visible != PARTY_INVITE_SHOWN) return;
    const ScreenRect at = screen_layout_beside_figure(ui->gui, ui->screen_w, ui->screen_h, kInviteW, kInviteH);
    ui->invite_win_id = game_window_add(ui->gui, "party_invite", "Party Invite", at.x, at.y, kInviteW, kInviteH);
    if (ui->invite_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->invite_win_id, 0);
    char text[160];
    std::snprintf(text, sizeof(text), game_window_fmt("ui.party_ui.invite_prompt", "%s invites you to a party."),
                  ui->invite_inviter_name);
    n_gui_add_label(ui->gui, ui->invite_win_id, text, 10, 30, 340, 24, N_GUI_ALIGN_CENTER);
    // Two buttons of 130 with a gap of 40 leave 30 on each side of the 360 wide window: 30 to 160
    // and 200 to 330.
    const int accept = button(ui, ui->invite_win_id, "ui.party_ui.accept_btn", "Accept", 30, 80, 130, 32, on_accept,
                              "ui.party_ui.tip_accept_invite", "Join the party. [Enter]");
    n_gui_button_set_keycode(ui->gui, accept, GAME_WINDOW_KEY_ENTER, 0);
    button(ui, ui->invite_win_id, "ui.party_ui.decline_btn", "Decline", 200, 80, 130, 32, on_decline,
           "ui.party_ui.tip_decline_invite", "Refuse the invitation.");
}

void party_ui_build_loot(PartyUI *ui) {
    if (!ui) return;
    game_window_clear(ui->gui, &ui->loot_win_id, nullptr, 0);
    if (!ui->gui || ui->loot_visible != PARTY_LOOT_SHOWN) return;
    /* away from the fight, not over the figures in it: beside the player
     * it lay on the foes a few steps off; at the bottom, clear of the HUD
     * where the screen has room (the fight goes on while the roll waits) */
    const ScreenRect at = screen_layout_away_from_fight(ui->gui, ui->screen_w, ui->screen_h, kLootW, kLootH);
    ui->loot_win_id = game_window_add(ui->gui, "loot_roll", "Loot Roll", at.x, at.y, kLootW, kLootH);
    if (ui->loot_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->loot_win_id, 0);
    /* the item as the bag names it, never its id */
    char name[96], text[192];
    inventory_ui_item_name_of(ui->loot_active.item_type, ui->loot_active.item_id, name, (int)sizeof(name));
    // The two escaped bytes are the UTF-8 multiplication sign, so a stack of 3 reads "×3" after
    // the name. A translation must keep %s before %d to match the arguments.
    std::snprintf(text, sizeof(text), game_window_fmt("ui.party_ui.loot_prompt", "Roll for %s \xc3\x97%d"), name,
                  ui->loot_active.stack_count);
    n_gui_add_label(ui->gui, ui->loot_win_id, text, 10, 30, 340, 24, N_GUI_ALIGN_CENTER);
    button(ui, ui->loot_win_id, "ui.party_ui.need_btn", "Need", 20, 70, 100, 36, on_need, "ui.party_ui.tip_need",
           "Roll for it to use yourself. Need beats every Greed roll.");
    button(ui, ui->loot_win_id, "ui.party_ui.greed_btn", "Greed", 130, 70, 100, 36, on_greed, "ui.party_ui.tip_greed",
           "Roll for it to sell or store. Only wins if nobody rolled Need.");
    button(ui, ui->loot_win_id, "ui.party_ui.pass_btn", "Pass", 240, 70, 100, 36, on_pass, "ui.party_ui.tip_pass",
           "Do not roll. The item goes to another member.");
    n_gui_add_label(ui->gui, ui->loot_win_id, "", 10, 130, 340, 18, N_GUI_ALIGN_CENTER);
}

// Does nothing unless loot_visible is PARTY_LOOT_NONE, so a prompt that is open, or voted on but
// not yet settled, is not replaced.
void party_ui_show_next_roll(PartyUI *ui, double now) {
    if (!ui || ui->loot_visible != PARTY_LOOT_NONE || ui->loot_queue_count == 0) return;
    // Copied out first, because drop_queued overwrites slot 0 with the next roll.
    ui->loot_active = ui->loot_queue[0];
    drop_queued(ui, 0);
    // The start time is taken when the roll is shown, not when it arrived, so time spent in the
    // queue is not counted in it.
    ui->loot_started_at = now;
    ui->loot_visible = PARTY_LOOT_SHOWN;
    party_ui_build_loot(ui);
}

// A new invitation overwrites the inviter and restarts the expiry time even if another is still
// showing; the rebuild then replaces the old window.
void party_ui_handle_invite(PartyUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    ui->invite_inviter_eid = msg_read_int(msg);
    msg_read_str(msg, ui->invite_inviter_name, sizeof(ui->invite_inviter_name));
    ui->invite_visible = PARTY_INVITE_SHOWN;
    ui->invite_expiry_time = screen_clock_now() + PARTY_INVITE_SECONDS;
    party_ui_build_invite(ui);
}

void party_ui_handle_loot_request(PartyUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    QueuedLootRoll r{};
    read_roll(msg, &r);
    // A roll already voted on still holds the prompt until its result arrives, so a new request is
    // queued behind it as well.
    if (ui->loot_visible == PARTY_LOOT_NONE) {
        ui->loot_active = r;
        ui->loot_started_at = screen_clock_now();
        ui->loot_visible = PARTY_LOOT_SHOWN;
        party_ui_build_loot(ui);
        return;
    }
    // The check must precede the append below, which writes at loot_queue_count. The active roll
    // is held apart and takes no slot.
    if (ui->loot_queue_count >= PARTY_LOOT_QUEUE) {
        n_log(LOG_WARNING, "party_ui: loot queue full, dropping roll %d", r.roll_id);
        return;
    }
    ui->loot_queue[ui->loot_queue_count++] = r;
}

void party_ui_handle_loot_result(PartyUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    const int roll = msg_read_int(msg), winner = msg_read_int(msg);
    const int vote = msg_read_int(msg), score = msg_read_int(msg);
    n_log(LOG_INFO, "party_ui: loot roll %d won by eid %d (vote %d, score %d)", roll, winner, vote, score);
    // Any state but PARTY_LOOT_NONE matches, so the result also settles a roll that was voted on
    // or is still unanswered.
    if (ui->loot_visible != PARTY_LOOT_NONE && ui->loot_active.roll_id == roll) {
        // Must be reset before party_ui_show_next_roll, which returns at once in any other state.
        ui->loot_visible = PARTY_LOOT_NONE;
        game_window_clear(ui->gui, &ui->loot_win_id, nullptr, 0);
        party_ui_show_next_roll(ui, screen_clock_now());
        return;
    }
    /* a queued roll the server settled already is never asked again */
    for (int i = 0; i < ui->loot_queue_count; i++) {
        if (ui->loot_queue[i].roll_id == roll) {
            drop_queued(ui, i);
            return;
        }
    }
}
