/* The social windows in the in-world loop: the chat box with the NPC
 * dialog, trade, party, friends and the context menu. The chat's lines
 * for the block and password results (the rows of app/world_windows.cpp
 * name which window reads each message), their part of the logic tick
 * (the invitation and roll time-outs, the online friends for the party's
 * picker), and of the event handling: the menu and the friends' and
 * party's right-clicks first, the chat in the window chain, then each
 * pass's requests and the chosen menu action; the keys T, party invite and
 * leave, friends and chat panel; Shift+right-click's menu. Main thread
 * only. */
#ifndef VASKORO_CLIENT_WORLD_SOCIAL_WINDOWS_H
#define VASKORO_CLIENT_WORLD_SOCIAL_WINDOWS_H

#include <allegro5/allegro.h>

#include "ui/chat_ui.h"
#include "ui/context_menu.h"
#include "ui/friends_ui.h"
#include "ui/party_ui.h"
#include "ui/trade_ui.h"
#include "vaskoro/n_network_msg.h"

struct WorldInput;

/* The records (owned by the loop); any may be NULL. */
typedef struct SocialWindows {
    ChatUI *chat;
    TradeUI *trade;
    PartyUI *party;
    FriendsUI *friends;
    ContextMenuUI *menu;
} SocialWindows;

/* The chat's lines for two server answers: 296 (block list changed or not,
 * the server's key translated when it sent one) and 329 (the password
 * change, after the session's step). NULL chat: nothing is read. */
void social_windows_block_result(ChatUI *chat, NETW_MSG *msg);
void social_windows_password_result(ChatUI *chat, NETW_MSG *msg);

/* The logic tick's part at now: party and trade time-outs, the friends'
 * online names to the party's picker. */
void social_windows_tick(SocialWindows *sw, double now);

/* The local player's entity id, to the windows that test for it. */
void social_windows_set_local_id(SocialWindows *sw, int eid);

/* The connection to the server was lost: an open trade or a trade
 * invitation ends at once, said over the player (nothing the server could
 * still answer waits behind it). */
void social_windows_connection_lost(SocialWindows *sw);

/* Logged in again under a new session (the server went away and came
 * back): a party of the old session is gone, and the chat says so. */
void social_windows_relogged(SocialWindows *sw);

/* Right after the toolkit (gui_took its result): a click outside the menu
 * closes it, a right-click on a friend's or a party member's row opens
 * the menu, the party window sends and rebuilds; then, unless something
 * took the event, the chat's turn. 1 when the event was taken here. */
int social_windows_take_event(struct WorldInput *wi, const ALLEGRO_EVENT *ev, int gui_took);

/* A pass whose event no window took: the trade window's own input (1
 * when it took Escape), trade and friends requests, the chosen menu
 * action. */
int social_windows_pass(struct WorldInput *wi, const ALLEGRO_EVENT *ev);

/* A key-down before the world's keys: Escape closes an open menu; while
 * the chat holds the keyboard nothing goes on; the friends and chat panel
 * toggles, T (trade with the target), party invite and leave. 1 when the
 * key was used here (the world's keys then see nothing). */
int social_windows_key(struct WorldInput *wi, const ALLEGRO_EVENT *ev);

/* Opens the menu at (mx, my) for target (1 when it opened). */
int social_windows_open_menu(struct WorldInput *wi, const ContextMenuTarget *target, float mx, float my);

/* Carries out the menu actions that belong to windows (invite, friends,
 * trade, whisper, promote, kick); 1 when it was one of them. */
int social_windows_menu_action(struct WorldInput *wi, const ContextMenuResult *res);

/* Fills a target for the entity eid (enemy, friendly NPC, party member or
 * player, with the friend and leader flags and the display name). */
void social_windows_entity_target(const SocialWindows *sw, int eid, ContextMenuTarget *out);

#endif
