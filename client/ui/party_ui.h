/* The party windows: the party list (up to six members with live health
 * and mana bars, an invite field with an online-friend picker, Leave, and
 * for the leader the loot mode), the invitation pop-up (60 s to answer)
 * and the loot roll prompt (Need, Greed or Pass, with up to eight rolls
 * waiting behind the shown one). Invitations travel as the chat line
 * "/invite <name>". Kick, promote and invite-by-entity are sent for the
 * context menu. A game window (game_window.h): callbacks only mark,
 * party_ui_process_event sends and rebuilds. Main thread only. */
#ifndef VASKORO_CLIENT_UI_PARTY_UI_H
#define VASKORO_CLIENT_UI_PARTY_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define PARTY_MAX_MEMBERS 6
#define PARTY_LOOT_QUEUE 8
#define PARTY_ONLINE_FRIENDS 32
#define PARTY_FRIEND_NAME 33 /* bytes of one friend entry */
#define PARTY_INVITE_SECONDS 60.0
#define PARTY_NAME_MAX 32    /* bytes of an invited name */
#define PARTY_W 220
#define PARTY_ROW_PITCH 54 /* the least distance between member rows */

/* Loot modes. */
enum { PARTY_LOOT_FREE = 0, PARTY_LOOT_ROUND_ROBIN = 1, PARTY_LOOT_NEED_GREED = 2 };
/* invite_visible: 2 and 3 wait to be sent. */
enum { PARTY_INVITE_NONE = 0, PARTY_INVITE_SHOWN = 1, PARTY_INVITE_ACCEPTED = 2, PARTY_INVITE_DECLINED = 3 };
/* loot_visible: 2 to 4 wait to be sent as votes 1 to 3. */
enum { PARTY_LOOT_NONE = 0, PARTY_LOOT_SHOWN = 1, PARTY_LOOT_NEED = 2, PARTY_LOOT_GREED = 3, PARTY_LOOT_PASS = 4 };

typedef struct PartyMemberSnapshot {
    int member_eid;
    char member_name[64];
} PartyMemberSnapshot;

typedef struct QueuedLootRoll {
    int roll_id;
    int item_type;
    char item_id[64];
    int stack_count;
    int timeout_sec; /* 0: no time-out */
} QueuedLootRoll;

typedef struct PartyUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int in_party;
    int party_id;
    int leader_eid;
    int loot_mode;
    int member_count; /* 0..6 */
    PartyMemberSnapshot members[PARTY_MAX_MEMBERS];
    int list_win_id;
    int list_needs_rebuild;
    int list_visible; /* the player keeps the list shown: Escape hides it, joining a party shows it */
    int target_assist_eid; /* -1 none */
    int invite_input_id;
    int loot_combo_id;
    int pending_send_invite;
    int pending_leave;
    int pending_loot_mode; /* -1 none */
    char online_friends[PARTY_ONLINE_FRIENDS][PARTY_FRIEND_NAME];
    int online_friends_count;
    int friend_combo_id;
    int pending_friend_pick; /* combo index, 0 none */
    int rc_pending, rc_member_eid, rc_mx, rc_my;
    int invite_visible;
    int invite_win_id;
    int invite_inviter_eid;
    char invite_inviter_name[64];
    double invite_expiry_time;
    int loot_visible;
    int loot_win_id;
    QueuedLootRoll loot_active;
    double loot_started_at;
    QueuedLootRoll loot_queue[PARTY_LOOT_QUEUE];
    int loot_queue_count;
    int local_entity_id; /* -1 until set */
    int member_btn[PARTY_MAX_MEMBERS];
    char told[256]; /* what the last change means to the player, for the chat; "" once taken */
} PartyUI;

/* Zeroes the record; window and widget ids, the local id, the assist
 * target, the member right-click and the pending loot mode -1. Builds
 * nothing. NULL record: nothing. */
void party_ui_init(PartyUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
void party_ui_set_local_entity_id(PartyUI *ui, int eid);
/* Every logic tick: an invitation shown past its expiry is declined; a
 * roll shown with a time-out for at least that long is passed. */
void party_ui_tick(PartyUI *ui, double now);
/* A member row's right-click is recorded; with a connection the pending
 * invite, friend pick, leave, loot mode, invitation answer and vote go
 * out, in that order; a marked list is rebuilt. Never consumes (0). */
int party_ui_process_event(PartyUI *ui, NETWORK *server, const ALLEGRO_EVENT *ev);
/* 1 once after a right-click on a member row, with its entity id and the
 * mouse position. */
int party_ui_take_member_rightclick(PartyUI *ui, int *eid, int *mx, int *my);
int party_ui_is_member(const PartyUI *ui, int eid);
/* 1 when in a party and led by the local player. */
int party_ui_is_leader(const PartyUI *ui);
int party_ui_target_assist(const PartyUI *ui);
/* names: count entries of 33 bytes (count clamped to 0..32); an unchanged
 * list changes nothing, another one marks the list for rebuild. */
void party_ui_set_online_friends(PartyUI *ui, const char (*names)[PARTY_FRIEND_NAME], int count);
/* Invitations as the chat line "/invite <name>" on channel 0: by entity
 * (an active player with a display name) or by name (blanks and tabs
 * around it trimmed, at most 32 bytes; blanks alone send nothing). 1 when
 * queued. */
int party_ui_send_invite(PartyUI *ui, NETWORK *server, int eid);
int party_ui_send_invite_name(PartyUI *ui, NETWORK *server, const char *name);
/* Only while in a party (the loot mode only 0..2): 1 when queued. */
int party_ui_send_leave(PartyUI *ui, NETWORK *server);
int party_ui_send_kick(PartyUI *ui, NETWORK *server, int eid);
int party_ui_send_promote(PartyUI *ui, NETWORK *server, int eid);
int party_ui_send_loot_mode(PartyUI *ui, NETWORK *server, int mode);
/* 246, 245, 240, 248, 250 (after their type). An update and a disband
 * leave in `told` what they change for the player: the party joined with
 * its loot rule, a member joined, the loot rule changed, the party left or
 * ended. */
void party_ui_handle_update(PartyUI *ui, NETW_MSG *msg);
void party_ui_handle_disband(PartyUI *ui, NETW_MSG *msg);
/* The session the party lived in has ended (the client logged in again
 * after the server went away, and a new session starts with no party):
 * the party is dropped as a disband drops it, and `told` says why. 1 when
 * there was a party, else 0. */
int party_ui_session_ended(PartyUI *ui);
void party_ui_handle_invite(PartyUI *ui, NETW_MSG *msg);
void party_ui_handle_loot_request(PartyUI *ui, NETW_MSG *msg);
void party_ui_handle_loot_result(PartyUI *ui, NETW_MSG *msg);
/* A member row's button height: the interface font's line and 3 px above
 * and below it, at least 16 px. */
float party_ui_row_height(const PartyUI *ui);
/* The distance between two member rows: 54 px, more when a tall row and
 * its two bars need it. */
float party_ui_row_pitch(const PartyUI *ui);
/* The list window's height for n members: 28 + F + (extra + 2) x 28 + 10,
 * F = 4 + pitch x n, extra one each for a friend picker and the leader's
 * box. */
float party_ui_window_height(const PartyUI *ui);
/* The list shown again after Escape hid it (in a party; else nothing).
 * 1 when it shows. */
int party_ui_show_list(PartyUI *ui);
/* Hides the list until it is shown again or a new party is joined; the
 * party and its requests go on. */
void party_ui_hide_list(PartyUI *ui);
/* 1 while the list window is open. */
int party_ui_list_is_open(const PartyUI *ui);
/* Stores the size; marks the list in a party, rebuilds shown pop-ups. */
void party_ui_resize(PartyUI *ui, int w, int h);
/* Closes the three windows. */
void party_ui_destroy(PartyUI *ui);

/* The pop-ups (party_popups.cpp). */
void party_ui_build_invite(PartyUI *ui);
void party_ui_build_loot(PartyUI *ui);
/* The next queued roll shown, started at now (nothing waiting: the window
 * stays closed). */
void party_ui_show_next_roll(PartyUI *ui, double now);

#endif
