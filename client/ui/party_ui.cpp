/* The party list window: members with their bars, the invite field and
 * friend picker, Leave and the leader's loot mode; the requests of each
 * pass, the invitations by chat line, the server's party updates and the
 * time-outs of the invitation and the roll. The pop-ups are
 * party_popups.cpp. */
#include "party_ui.h"

#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <cstring>

#include "chat_rules.h"
#include "client_gui_layout.h"
#include "entity/entity_rules.h"
#include "game_window.h"
#include "loc.h"
#include "msg_types.h"
#include "render/world_buffer.h"
#include "screen_clock.h"
#include "screen_layout.h"
#include "state/entity_manager.h"
#include "vaskoro/n_log.h"

namespace {

// Form lines are kFieldH tall and kStep apart, which leaves 6 px between them. build_list places
// the lines by kStep and party_ui_window_height counts them by it, so a change has to suit both.
constexpr float kDefaultX = 8, kDefaultY = 120, kRowW = 208, kRowH = 16, kFieldH = 22, kStep = 28;
// Bars start 8 px inside the window and end at 8 + 204 = 212 of its 220 px, so the margin is the
// same on both sides. party_ui_row_pitch reserves the room for them.
constexpr float kBarW = 204, kBarH = 8, kBarGap = 2;
/* Room above and below a member's name inside its row. */
constexpr float kRowTextMargin = 3;
// Allegro numbers mouse buttons from 1: left is 1, right is 2.
constexpr int kButtonRight = 2;
/* "★ " marks the leader's row. */
constexpr const char *kLeaderMark = "\xe2\x98\x85 ";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Puts the rebuild off to the end of party_ui_process_event, so several changes within one pass
// cost a single build_list.
void mark(PartyUI *ui) { ui->list_needs_rebuild = 1; }

// For messages made of integers alone; a count of 0 with null ints sends just the type.
int send_ints(NETWORK *server, int type, const int *ints, int n) { return game_window_send(server, type, ints, n, nullptr, 0); }

/* The chat line the server reads as an invitation. */
int send_invite_line(NETWORK *server, const char *name) {
    char text[CHAT_INVITE_TEXT_MAX];
    // snprintf cuts a text that is too long and still terminates it, so an overlong name is
    // shortened rather than written past the buffer.
    std::snprintf(text, sizeof(text), "%s%s", CHAT_INVITE_PREFIX, name);
    const int channel = CHAT_LOCAL;
    const char *strs[2] = {text, ""};
    return game_window_send(server, MSG_CHAT_SEND, &channel, 1, strs, 2);
}

/* ---- callbacks: they only mark ---- */

void on_invite(int, void *ud) { static_cast<PartyUI *>(ud)->pending_send_invite = 1; }
// A callback gets no connection, so it can't send. The flag stays set until party_ui_process_event
// runs with a server.
void on_leave(int, void *ud) { static_cast<PartyUI *>(ud)->pending_leave = 1; }
void on_loot_mode(int, int index, void *ud) {
    // The items were added in the order of the enum, so the index is the loot mode itself. Other
    // indexes are dropped, which keeps -1 free to mean that nothing is pending.
    if (index >= PARTY_LOOT_FREE && index <= PARTY_LOOT_NEED_GREED) static_cast<PartyUI *>(ud)->pending_loot_mode = index;
}
void on_friend_pick(int, int index, void *ud) {
    // Item 0 is the hint, not a friend, so the pick counts from 1: index 3 means
    // online_friends[2], and 0 can stand for no pick.
    if (index > 0) static_cast<PartyUI *>(ud)->pending_friend_pick = index;
}

void bar(float x, float y, int value, int max, ALLEGRO_COLOR fill) {
    // A maximum below 1 gives an empty bar instead of a division by zero. The ratio is then held
    // within 0..1: 30 of 120 fills 0.25 x 204 = 51 px, and 150 of 100 fills no more than the full
    // width.
    float r = max < 1 ? 0.0f : (float)value / (float)max;
    r = r < 0 ? 0 : r > 1 ? 1 : r;
    al_draw_filled_rectangle(x, y, x + kBarW, y + kBarH, al_map_rgba(40, 40, 40, 200));
    if (r > 0) al_draw_filled_rectangle(x, y, x + kBarW * r, y + kBarH, fill);
    al_draw_rectangle(x, y, x + kBarW, y + kBarH, al_map_rgba(0, 0, 0, 220), 1);
    g_frame_draw_calls += 3;
}

// Runs whenever the window draws its content and reads the live entities, so a change of health or
// mana needs no rebuild of the list.
void draw_bars(int win_id, void *ud) {
    PartyUI *ui = static_cast<PartyUI *>(ud);
    const N_GUI_WINDOW *win = n_gui_get_window(ui->gui, win_id);
    if (!win) return;
    for (int i = 0; i < ui->member_count; i++) {
        const RemoteEntity *e = entity_manager_get(ui->members[i].member_eid);
        float bx, by, bw, bh;
        // A member without an active entity here keeps the row with the name but gets no bars. The
        // button's rectangle must be known too, since the bars hang from its lower edge.
        if (!e || !e->active || !n_gui_widget_screen_rect(ui->gui, ui->member_btn[i], &bx, &by, &bw, &bh)) continue;
        /* the bars under the row, whatever height the font gave it */
        const float x = win->x + 8, y = by + bh + kBarGap;
        const float hr = e->hp_max < 1 ? 0.0f : (float)e->hp / (float)e->hp_max;
        // Both limits are exclusive: 51 of 100 is green, exactly 50 is yellow, and exactly 25 is
        // already red.
        const ALLEGRO_COLOR hp = hr > 0.5f    ? al_map_rgba(50, 200, 50, 200)
                                 : hr > 0.25f ? al_map_rgba(220, 220, 50, 200)
                                              : al_map_rgba(220, 50, 50, 200);
        bar(x, y, e->hp, e->hp_max, hp);
        // The offset of 10 is one bar (8) and the gap under it (2); party_ui_row_pitch contains
        // the same 10.
        bar(x, y + 10, e->mana, e->mana_max, al_map_rgba(60, 110, 220, 200));
    }
}

// Tears the window down and builds it anew from the record. Outside a party it stops after the
// teardown, which is how leave_party closes the list.
void build_list(PartyUI *ui) {
    /* the first opening looks for a spot clear of the HUD: at its old
     * default the list lay over the quest tracker */
    float x = kDefaultX, y = kDefaultY;
    if (ui->list_win_id < 0 && ui->gui) {
        const ScreenRect at = screen_layout_clear_spot(ui->gui, ui->screen_w, ui->screen_h, PARTY_W,
                                                       party_ui_window_height(ui), kDefaultX, kDefaultY);
        x = at.x;
        y = at.y;
    }
    // Has to come before game_window_clear: the position of the old window can be asked for only
    // while that window exists.
    client_gui_keep_pos(ui->gui, ui->list_win_id, &x, &y);
    game_window_clear(ui->gui, &ui->list_win_id, ui->member_btn, PARTY_MAX_MEMBERS);
    // These widgets went with the old window. With -1 the tests for >= 0 in party_ui_process_event
    // skip them until new ones are made, and the two boxes may not be made at all.
    ui->invite_input_id = ui->loot_combo_id = ui->friend_combo_id = -1;
    // Cleared before the early returns; otherwise a list marked outside a party would be torn down
    // again on every pass.
    ui->list_needs_rebuild = 0;
    if (!ui->gui || !ui->in_party) return;
    ui->list_win_id = game_window_add(ui->gui, "party", "Party", x, y, PARTY_W, party_ui_window_height(ui));
    if (ui->list_win_id < 0) return;
    n_gui_window_set_content_draw_callback(ui->gui, ui->list_win_id, draw_bars, ui);
    const char *row_tip = loc_str("ui.party_ui.tip_member_row", "Click to assist this member: you target whatever they "
                                                                "are targeting. The star marks the leader.");
    char label[96];
    for (int i = 0; i < ui->member_count; i++) {
        const PartyMemberSnapshot &m = ui->members[i];
        // Other rows get two spaces where the leader has the star. The star and its space take 4
        // bytes and a name at most 63, so a label always fits.
        std::snprintf(label, sizeof(label), "%s%s", m.member_eid == ui->leader_eid ? kLeaderMark : "  ", m.member_name);
        const int id = n_gui_add_button(ui->gui, ui->list_win_id, label, 4, 4 + party_ui_row_pitch(ui) * (float)i, kRowW,
                                        party_ui_row_height(ui), 0, nullptr, nullptr);
        ui->member_btn[i] = id;
        n_gui_set_widget_tooltip(ui->gui, id, row_tip);
        if (m.member_eid == ui->target_assist_eid) game_window_mark_pressed(ui->gui, id);
    }
    // The first y below the member rows, the same sum as in party_ui_window_height. With two
    // members at pitch 54 it is 4 + 108 = 112; a friend picker there moves the name field to 140,
    // Leave to 168 and the loot box to 196.
    const float f = 4 + party_ui_row_pitch(ui) * (float)ui->member_count;
    float y0 = f;
    if (ui->online_friends_count > 0) {
        ui->friend_combo_id = n_gui_add_combobox(ui->gui, ui->list_win_id, 4, f, kRowW, kFieldH, on_friend_pick, ui);
        n_gui_combobox_add_item(ui->gui, ui->friend_combo_id, loc_str("ui.party_ui.invite_friend_hint", "Invite a friend…"));
        for (int i = 0; i < ui->online_friends_count; i++)
            n_gui_combobox_add_item(ui->gui, ui->friend_combo_id, ui->online_friends[i]);
        n_gui_combobox_set_selected(ui->gui, ui->friend_combo_id, 0);
        n_gui_set_widget_tooltip(ui->gui, ui->friend_combo_id,
                                 loc_str("ui.party_ui.tip_friend_picker",
                                         "Pick an online friend to fill the name field below, then click Invite."));
        y0 += kStep;
    }
    // The limit matches the name buffer in party_ui_process_event, which holds PARTY_NAME_MAX
    // bytes and the terminator.
    ui->invite_input_id = n_gui_add_textarea(ui->gui, ui->list_win_id, 4, y0, 128, kFieldH, 0, PARTY_NAME_MAX, nullptr, nullptr);
    n_gui_textarea_set_placeholder(ui->gui, ui->invite_input_id, loc_str("ui.party_ui.hint_invite_name", "player name"));
    n_gui_set_widget_tooltip(ui->gui, ui->invite_input_id,
                             loc_str("ui.party_ui.tip_invite_input",
                                     "Name of the player to invite. Case does not matter; they must be online."));
    int id = n_gui_add_button(ui->gui, ui->list_win_id, loc_str("ui.party_ui.invite_btn", "Invite"), 136, y0, 76, kFieldH,
                              1, on_invite, ui);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.party_ui.tip_invite_btn", "Send a party invitation to the name on the left."));
    id = n_gui_add_button(ui->gui, ui->list_win_id, loc_str("ui.party_ui.leave_btn", "Leave Party"), 4, y0 + kStep, kRowW,
                          kFieldH, 1, on_leave, ui);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.party_ui.tip_leave",
                                                  "Leave the party. As leader, the next member takes over."));
    // The box depends on both the leader's id and the local id, so a change of either has to lead
    // to a rebuild: party_ui_set_local_entity_id marks one, and party_ui_handle_update builds at
    // once.
    if (party_ui_is_leader(ui)) {
        ui->loot_combo_id = n_gui_add_combobox(ui->gui, ui->list_win_id, 4, y0 + 2 * kStep, kRowW, kFieldH, on_loot_mode, ui);
        // Keep the items in the order of the PARTY_LOOT_ enum: on_loot_mode takes the index as the
        // mode, and ui->loot_mode is used as the index to select.
        n_gui_combobox_add_item(ui->gui, ui->loot_combo_id, loc_str("ui.party_ui.loot_free_for_all", "Loot: Free-for-all"));
        n_gui_combobox_add_item(ui->gui, ui->loot_combo_id, loc_str("ui.party_ui.loot_round_robin", "Loot: Round-Robin"));
        n_gui_combobox_add_item(ui->gui, ui->loot_combo_id, loc_str("ui.party_ui.loot_need_greed", "Loot: Need/Greed"));
        n_gui_combobox_set_selected(ui->gui, ui->loot_combo_id, ui->loot_mode);
        n_gui_set_widget_tooltip(ui->gui, ui->loot_combo_id,
                                 loc_str("ui.party_ui.tip_loot_mode", "Leader only. How party loot is shared: first come, "
                                                                      "in turn, or rolled for."));
    }
    // Passes on the player's choice, so a list hidden with Escape is rebuilt with new members but
    // stays hidden.
    game_window_finish(ui->gui, ui->list_win_id, ui->list_visible);
}

} // namespace

void party_ui_init(PartyUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    // Forgets any window ids held before, so a record with open windows must go through
    // party_ui_destroy first.
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    // Zero passes every test for >= 0 as a real id, so after the memset each id has to be set to
    // -1 explicitly.
    ui->list_win_id = ui->invite_win_id = ui->loot_win_id = -1;
    ui->local_entity_id = ui->target_assist_eid = -1;
    ui->invite_input_id = ui->loot_combo_id = ui->friend_combo_id = -1;
    // 0 is a real mode (PARTY_LOOT_FREE), so "none" needs -1 here, while the other pending fields
    // can use 0.
    ui->pending_loot_mode = -1;
    ui->rc_member_eid = -1;
    for (int &id : ui->member_btn) id = -1;
}

void party_ui_set_local_entity_id(PartyUI *ui, int eid) {
    // An unchanged id returns early, so the call may be repeated freely without causing rebuilds.
    if (!ui || ui->local_entity_id == eid) return;
    ui->local_entity_id = eid;
    if (ui->in_party) mark(ui);
}

void party_ui_tick(PartyUI *ui, double now) {
    if (!ui) return;
    // Only the state changes here. party_ui_process_event then sends the answer and closes the
    // window, on the same path as an answer the player gave.
    if (ui->invite_visible == PARTY_INVITE_SHOWN && now > ui->invite_expiry_time) ui->invite_visible = PARTY_INVITE_DECLINED;
    // now must come from the same clock as loot_started_at. A roll of 30 s started at 100 is
    // passed at 130; one with a time-out of 0 waits for the player.
    if (ui->loot_visible == PARTY_LOOT_SHOWN && ui->loot_active.timeout_sec > 0 &&
        now - ui->loot_started_at >= (double)ui->loot_active.timeout_sec)
        ui->loot_visible = PARTY_LOOT_PASS;
}

// ev may be null: the pending work is done all the same. Without a server the requests keep their
// flags and go out on a later pass, while the friend pick and the rebuild still happen.
int party_ui_process_event(PartyUI *ui, NETWORK *server, const ALLEGRO_EVENT *ev) {
    if (!ui) return 0;
    if (ev && ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && (int)ev->mouse.button == kButtonRight && ui->in_party) {
        const N_GUI_WINDOW *win = party_ui_list_is_open(ui) ? n_gui_get_window(ui->gui, ui->list_win_id) : nullptr;
        const float mx = (float)ev->mouse.x, my = (float)ev->mouse.y;
        for (int i = 0; win && i < ui->member_count; i++) {
            float bx, by, bw, bh;
            if (!n_gui_widget_screen_rect(ui->gui, ui->member_btn[i], &bx, &by, &bw, &bh)) continue;
            // The target is the whole member block across the window's width: name, bars and gap.
            // The lower edge is excluded, so neighbours don't overlap: with a top of 100 and a
            // pitch of 54, y 153 still belongs to this row and 154 to the next.
            if (mx >= win->x && mx < win->x + PARTY_W && my >= by && my < by + party_ui_row_pitch(ui)) {
                ui->rc_pending = 1;
                ui->rc_member_eid = ui->members[i].member_eid;
                ui->rc_mx = ev->mouse.x;
                ui->rc_my = ev->mouse.y;
                break;
            }
        }
    }
    if (server) {
        if (ui->pending_send_invite) {
            ui->pending_send_invite = 0;
            // The field may have gone with the party since the click; the request is then dropped,
            // not kept.
            if (ui->invite_input_id >= 0) {
                char name[PARTY_NAME_MAX + 1];
                // The text is copied out before the field is emptied below, so the name doesn't
                // depend on the widget's own buffer.
                game_window_copy(name, sizeof(name), n_gui_textarea_get_text(ui->gui, ui->invite_input_id));
                if (name[0]) party_ui_send_invite_name(ui, server, name);
                n_gui_textarea_set_text(ui->gui, ui->invite_input_id, "");
            }
        }
        if (ui->pending_leave) {
            ui->pending_leave = 0;
            // The party stays as it is until the server's message arrives and
            // party_ui_handle_disband drops it.
            party_ui_send_leave(ui, server);
        }
        if (ui->pending_loot_mode >= 0) {
            const int mode = ui->pending_loot_mode;
            ui->pending_loot_mode = -1;
            // Choosing the mode already in force sends nothing. ui->loot_mode isn't set here
            // either; it follows with the next party update.
            if (mode != ui->loot_mode) party_ui_send_loot_mode(ui, server, mode);
        }
        if (ui->invite_visible == PARTY_INVITE_ACCEPTED || ui->invite_visible == PARTY_INVITE_DECLINED) {
            // The message carries 1 for accepted or 0 for declined, then the inviter's entity id.
            // Setting the state to none afterwards makes sure it goes out once.
            const int v[2] = {ui->invite_visible == PARTY_INVITE_ACCEPTED ? 1 : 0, ui->invite_inviter_eid};
            send_ints(server, MSG_PARTY_INVITE_RESPONSE, v, 2);
            ui->invite_visible = PARTY_INVITE_NONE;
            game_window_clear(ui->gui, &ui->invite_win_id, nullptr, 0);
        }
        if (ui->loot_visible >= PARTY_LOOT_NEED && ui->loot_visible <= PARTY_LOOT_PASS) {
            // The states run one ahead of the votes: Need 2 goes out as 1, Greed 3 as 2, Pass 4 as
            // 3.
            const int v[2] = {ui->loot_active.roll_id, ui->loot_visible - 1};
            send_ints(server, MSG_LOOT_ROLL, v, 2);
            ui->loot_visible = PARTY_LOOT_NONE;
            game_window_clear(ui->gui, &ui->loot_win_id, nullptr, 0);
            // Comes after the vote is sent and the window closed, because the next roll takes over
            // the same state and window.
            party_ui_show_next_roll(ui, screen_clock_now());
        }
    }
    /* the pick needs only the window: it fills the field */
    if (ui->pending_friend_pick > 0) {
        const int i = ui->pending_friend_pick - 1;
        ui->pending_friend_pick = 0;
        // The friend list may have become shorter since the pick, so the index is checked again.
        if (i < ui->online_friends_count && ui->invite_input_id >= 0)
            n_gui_textarea_set_text(ui->gui, ui->invite_input_id, ui->online_friends[i]);
        if (ui->friend_combo_id >= 0) n_gui_combobox_set_selected(ui->gui, ui->friend_combo_id, 0);
    }
    // Last, because the steps above still use the widgets of the present window.
    if (ui->list_needs_rebuild) build_list(ui);
    return 0;
}

int party_ui_take_member_rightclick(PartyUI *ui, int *eid, int *mx, int *my) {
    if (!ui || !ui->rc_pending) return 0;
    // Reading clears the flag, so one click is reported once. Each out pointer may be null.
    ui->rc_pending = 0;
    if (eid) *eid = ui->rc_member_eid;
    if (mx) *mx = ui->rc_mx;
    if (my) *my = ui->rc_my;
    return 1;
}

int party_ui_is_member(const PartyUI *ui, int eid) {
    if (!ui || !ui->in_party || eid < 0) return 0;
    for (int i = 0; i < ui->member_count; i++)
        if (ui->members[i].member_eid == eid) return 1;
    return 0;
}

int party_ui_is_leader(const PartyUI *ui) {
    // An unset local id is -1. Without the test for >= 0, a leader id of -1 would make this client
    // the leader.
    return ui && ui->in_party && ui->local_entity_id >= 0 && ui->leader_eid == ui->local_entity_id ? 1 : 0;
}

int party_ui_target_assist(const PartyUI *ui) { return ui ? ui->target_assist_eid : -1; }

void party_ui_set_online_friends(PartyUI *ui, const char (*names)[PARTY_FRIEND_NAME], int count) {
    if (!ui) return;
    // Null names count as an empty list.
    count = names ? game_window_clamp_count(count, PARTY_ONLINE_FRIENDS) : 0;
    bool same = count == ui->online_friends_count;
    // Names are compared position by position, so the same friends in another order count as a
    // change and rebuild the list.
    for (int i = 0; same && i < count; i++) same = std::strncmp(ui->online_friends[i], names[i], PARTY_FRIEND_NAME) == 0;
    if (same) return;
    for (int i = 0; i < count; i++) game_window_copy(ui->online_friends[i], PARTY_FRIEND_NAME, names[i]);
    ui->online_friends_count = count;
    if (ui->in_party) mark(ui);
}

int party_ui_send_invite(PartyUI *ui, NETWORK *server, int eid) {
    if (!ui || !server) return 0;
    const RemoteEntity *e = entity_manager_get(eid);
    char name[64];
    // Works outside a party too, unlike leave, kick and promote. The entity must be known here,
    // since the chat line needs its name, not its id.
    if (!e || !e->active || e->entity_type != 0 || !resolve_entity_display_name(e, name, sizeof(name)) || !name[0])
        return 0;
    return send_invite_line(server, name);
}

int party_ui_send_invite_name(PartyUI *ui, NETWORK *server, const char *name) {
    if (!ui || !server || !name) return 0;
    while (*name == ' ' || *name == '\t') name++;
    char cut[PARTY_NAME_MAX + 1];
    // Cut after the leading blanks are skipped, so they use up none of the 32 bytes, and before
    // the tail is trimmed, since the cut itself may end on a blank. "  Mira \n" becomes "Mira".
    game_window_copy(cut, sizeof(cut), name);
    size_t n = std::strlen(cut);
    while (n > 0 && blank(cut[n - 1])) cut[--n] = '\0';
    if (!cut[0]) return 0;
    return send_invite_line(server, cut);
}

int party_ui_send_leave(PartyUI *ui, NETWORK *server) {
    if (!ui || !server || !ui->in_party) return 0;
    return send_ints(server, MSG_PARTY_LEAVE, nullptr, 0);
}

int party_ui_send_kick(PartyUI *ui, NETWORK *server, int eid) {
    if (!ui || !server || !ui->in_party) return 0;
    // Members aren't touched here; the list changes when the server's next update arrives.
    return send_ints(server, MSG_PARTY_KICK, &eid, 1);
}

int party_ui_send_promote(PartyUI *ui, NETWORK *server, int eid) {
    if (!ui || !server || !ui->in_party) return 0;
    return send_ints(server, MSG_PARTY_LEADER_TRANSFER, &eid, 1);
}

int party_ui_send_loot_mode(PartyUI *ui, NETWORK *server, int mode) {
    if (!ui || !server || !ui->in_party || mode < PARTY_LOOT_FREE || mode > PARTY_LOOT_NEED_GREED) return 0;
    return send_ints(server, MSG_PARTY_LOOT_MODE, &mode, 1);
}

namespace {

/* The loot rule as the leader's box names it. */
const char *loot_rule(int mode) {
    switch (mode) {
    case PARTY_LOOT_ROUND_ROBIN: return loc_str("ui.party_ui.loot_round_robin", "Loot: Round-Robin");
    case PARTY_LOOT_NEED_GREED: return loc_str("ui.party_ui.loot_need_greed", "Loot: Need/Greed");
    // Also catches any value outside the enum, since the mode is taken from the server's message
    // as it comes.
    default: return loc_str("ui.party_ui.loot_free_for_all", "Loot: Free-for-all");
    }
}

// Points into ui->members, so the name holds only until the next update. An unknown id gives "",
// which can go straight into a format.
const char *member_name(const PartyUI *ui, int eid) {
    for (int i = 0; i < ui->member_count; i++)
        if (ui->members[i].member_eid == eid) return ui->members[i].member_name;
    return "";
}

bool was_member(const PartyMemberSnapshot *before, int count, int eid) {
    for (int i = 0; i < count; i++)
        if (before[i].member_eid == eid) return true;
    return false;
}

/* What an update changes for the player, into ui->told: the list alone
 * says nothing to someone who never opens it, and the loot rule decides
 * who gets what falls. */
void tell_update(PartyUI *ui, int was_in, int old_mode, const PartyMemberSnapshot *before, int before_count) {
    char joined[128] = "";
    for (int i = 0; i < ui->member_count; i++) {
        const PartyMemberSnapshot &m = ui->members[i];
        // Leaves out the local player and those who were in the party before. On a first update
        // there is no earlier party to compare with, hence the test of was_in.
        if (m.member_eid == ui->local_entity_id || (was_in && was_member(before, before_count, m.member_eid))) continue;
        if (!was_in && m.member_eid == ui->leader_eid && !party_ui_is_leader(ui)) continue;
        // Each newcomer overwrites the one before, so when several join in one update the last in
        // the list is named.
        game_window_copy(joined, sizeof(joined), m.member_name);
    }
    // At most one message is written per update, and the order of the branches ranks them: party
    // formed, party joined, rule changed, member joined. A new rule arriving together with a new
    // member tells only the rule.
    if (!was_in && party_ui_is_leader(ui)) {
        if (joined[0])
            std::snprintf(ui->told, sizeof(ui->told), game_window_fmt("ui.party_ui.told_formed_fmt", "%s joined your party (%s)."),
                          joined, loot_rule(ui->loot_mode));
    } else if (!was_in)
        std::snprintf(ui->told, sizeof(ui->told), game_window_fmt("ui.party_ui.told_joined_fmt", "You joined %s's party (%s)."),
                      member_name(ui, ui->leader_eid), loot_rule(ui->loot_mode));
    else if (ui->loot_mode != old_mode)
        std::snprintf(ui->told, sizeof(ui->told), game_window_fmt("ui.party_ui.told_rule_fmt", "The leader set %s."),
                      loot_rule(ui->loot_mode));
    else if (joined[0])
        std::snprintf(ui->told, sizeof(ui->told), game_window_fmt("ui.party_ui.told_member_fmt", "%s joined the party."),
                      joined);
}

/* Out of the party, whatever the reason: the list goes with it. */
void leave_party(PartyUI *ui) {
    // Must be cleared before build_list, which would otherwise open the window again.
    ui->in_party = 0;
    ui->member_count = 0;
    ui->target_assist_eid = -1;
    build_list(ui);
}

} // namespace

void party_ui_handle_update(PartyUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    // The old state is taken before the reads below overwrite it; tell_update works from the
    // difference.
    const int was_in = ui->in_party, old_mode = ui->loot_mode, before_count = ui->member_count;
    PartyMemberSnapshot before[PARTY_MAX_MEMBERS];
    std::memcpy(before, ui->members, sizeof(before));
    // The reads follow the order of the message: party id, leader, loot mode, count, then an id
    // and a name for each member. Each read moves on through the message, so the order can't be
    // changed here alone.
    ui->party_id = msg_read_int(msg);
    ui->leader_eid = msg_read_int(msg);
    ui->loot_mode = msg_read_int(msg);
    // The clamp to 0..6 is what keeps every loop over members and member_btn within its array.
    ui->member_count = game_window_clamp_count(msg_read_int(msg), PARTY_MAX_MEMBERS);
    for (int i = 0; i < ui->member_count; i++) {
        ui->members[i].member_eid = msg_read_int(msg);
        msg_read_str(msg, ui->members[i].member_name, sizeof(ui->members[i].member_name));
    }
    // Set before tell_update and build_list, as both ask party_ui_is_leader, which is 0 outside a
    // party.
    ui->in_party = 1;
    // Only a newly joined party opens the list; later updates leave a hidden one hidden.
    if (!was_in) ui->list_visible = 1;
    tell_update(ui, was_in, old_mode, before, before_count);
    build_list(ui);
}

void party_ui_handle_disband(PartyUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    const int reason = msg_read_int(msg);
    // Without a party there is nothing to tell, but leave_party still runs and closes a list that
    // might be open.
    if (ui->in_party)
        game_window_copy(ui->told, sizeof(ui->told),
                         reason == 1 ? loc_str("ui.party_ui.told_kicked", "You were removed from the party.")
                                     : loc_str("ui.party_ui.told_ended", "You are no longer in a party."));
    leave_party(ui);
    n_log(LOG_INFO, "party_ui: disbanded (reason %d)", reason);
}

int party_ui_session_ended(PartyUI *ui) {
    // The party is dropped below, so a second call returns 0 and leaves the message alone.
    if (!ui || !ui->in_party) return 0;
    game_window_copy(ui->told, sizeof(ui->told),
                     loc_str("ui.party_ui.told_restart", "Your party ended: the server restarted."));
    leave_party(ui);
    n_log(LOG_INFO, "party_ui: the session ended, and the party with it");
    return 1;
}

int party_ui_show_list(PartyUI *ui) {
    if (!ui || !ui->in_party) return 0;
    if (!ui->list_visible) {
        // Set before build_list, which hands it to game_window_finish; the other way round the
        // list would be rebuilt hidden.
        ui->list_visible = 1;
        build_list(ui);
    }
    // Answers from the window itself, so a window that couldn't be made gives 0.
    return party_ui_list_is_open(ui);
}

void party_ui_hide_list(PartyUI *ui) {
    if (!ui) return;
    ui->list_visible = 0;
    // The window and its widgets are kept, so requests already marked still find the name field.
    game_window_finish(ui->gui, ui->list_win_id, 0);
}

int party_ui_list_is_open(const PartyUI *ui) {
    return ui && ui->list_win_id >= 0 && n_gui_window_is_open(ui->gui, ui->list_win_id) ? 1 : 0;
}

float party_ui_row_height(const PartyUI *ui) {
    /* a row as tall as the interface font's line and a margin: a fixed
     * 16 px put a large font's names on the row's frame line */
    const float line = ui && ui->font ? (float)al_get_font_line_height(ui->font) : 0.0f;
    // A line of 13 px gives 13 + 6 = 19; a line of 9 px gives 15 and is raised to 16. Without a
    // font the result is 16 as well.
    const float h = line + 2 * kRowTextMargin;
    return h > kRowH ? h : kRowH;
}

float party_ui_row_pitch(const PartyUI *ui) {
    /* the name, the two bars and a gap before the next member */
    const float p = party_ui_row_height(ui) + kBarGap + 10 + kBarH + 6;
    return p > PARTY_ROW_PITCH ? p : (float)PARTY_ROW_PITCH;
}

float party_ui_window_height(const PartyUI *ui) {
    if (!ui) return 0;
    const float f = 4 + party_ui_row_pitch(ui) * (float)ui->member_count;
    const int n = (ui->online_friends_count > 0 ? 1 : 0) + (party_ui_is_leader(ui) ? 1 : 0);
    // The 2 stands for the invite line and Leave, which are always there. Two members at pitch 54,
    // with a friend picker and the leader's box, give 28 + 112 + 4 x 28 + 10 = 262. A new line in
    // build_list has to be counted here too.
    return 28 + f + (float)(n + 2) * kStep + 10;
}

void party_ui_resize(PartyUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    if (ui->in_party) mark(ui);
    // Only a pop-up still waiting for the player is rebuilt; one already answered is about to be
    // closed by party_ui_process_event.
    if (ui->invite_visible == PARTY_INVITE_SHOWN) party_ui_build_invite(ui);
    if (ui->loot_visible == PARTY_LOOT_SHOWN) party_ui_build_loot(ui);
}

void party_ui_destroy(PartyUI *ui) {
    if (!ui) return;
    // Needs the GUI context still alive, so this call belongs before that is destroyed. The record
    // itself is not freed.
    game_window_clear(ui->gui, &ui->list_win_id, ui->member_btn, PARTY_MAX_MEMBERS);
    game_window_clear(ui->gui, &ui->invite_win_id, nullptr, 0);
    game_window_clear(ui->gui, &ui->loot_win_id, nullptr, 0);
}
