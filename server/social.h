/* The stand-in server's social side: chat lines (a Local "/invite <name>"
 * is an invitation, not a line), the block and friends lists kept with the
 * account, parties with their loot rolls, trades between two players, and
 * NPC dialogs. Who asks is always the session, never the message; every
 * refusal is logged and, where the player should learn of it, answered
 * with a key of the locale. Records here are plain; the files chat.cpp,
 * friends.cpp, party.cpp, trade.cpp and npc_dialog.cpp share them through
 * this header and server_internal.h. Tick thread only. */
#ifndef VASKORO_SERVER_SOCIAL_H
#define VASKORO_SERVER_SOCIAL_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "accounts.h"
#include "vaskoro/n_network_msg.h"

/* Limits and distances (tiles) of the social rules. */
#define SOCIAL_FRIENDS_MAX ACCOUNT_FRIENDS_MAX
#define SOCIAL_BLOCKED_MAX ACCOUNT_BLOCKED_MAX
#define SOCIAL_PARTY_MAX 6
#define SOCIAL_PARTY_INVITE_SECONDS 60.0
/* How near a party member must be to share: a kill's experience (from
 * where it fell) and the loot another member picks up. */
#define SOCIAL_LOOT_RANGE 20.0f
#define SOCIAL_LOOT_ROLL_SECONDS 30
#define SOCIAL_TRADE_RANGE 5.0f
#define SOCIAL_TRADE_INVITE_SECONDS 30.0
#define SOCIAL_TRADE_SLOTS 8
#define SOCIAL_TALK_RANGE 3.0f

/* A session's social state. */
struct SessionSocial {
    /* a party invitation waiting for an answer */
    uint64_t party_invite_from = 0; /* inviter's session, 0 none */
    int party_invite_eid = -1;
    double party_invite_until = 0;
    int party_id = 0; /* 0: in no party */
    /* a trade invitation waiting for this session's answer */
    uint64_t trade_invite_from = 0;
    double trade_invite_until = 0;
    int trade_id = 0; /* 0: not trading */
    /* the NPC dialog shown, and a walk that ends in talking (150) */
    int dialog_npc = -1;
    std::string dialog_id, dialog_node;
    int talk_after_walk = -1;
};

struct SocialParty {
    int id = 0;
    uint64_t leader = 0;  /* the leading member's session: the party's own record of who leads */
    int leader_eid = -1;  /* its entity, as the members are told */
    int loot_mode = 0; /* 0 free for all, 1 in turn, 2 need or greed */
    std::vector<uint64_t> members; /* sessions, in joining order */
    uint64_t last_turn = 0; /* in turn: the member given the last item, 0 none yet */
};

struct SocialLootRoll {
    int id = 0;
    int party_id = 0;
    GroundItem item;          /* taken off the ground while rolled for; its place held */
    std::string map_id;
    uint64_t picker = 0;
    std::vector<uint64_t> voters;  /* who may vote, the picker among them */
    std::map<uint64_t, int> votes; /* 1 need, 2 greed, 3 pass */
    double until = 0;
};

struct SocialOfferSlot {
    int type = 0;
    std::string item_id;
    int qty = 0;
};

struct SocialTradeSide {
    uint64_t sid = 0;
    std::vector<SocialOfferSlot> slots;
    int gold = 0;
    bool locked = false, confirmed = false;
};

struct SocialTrade {
    int id = 0;
    SocialTradeSide side[2]; /* [0] the inviter */
};

/* The world's social records (owned by the server record). */
struct SocialWorld {
    std::map<int, SocialParty> parties;
    std::map<int, SocialLootRoll> rolls;
    std::map<int, SocialTrade> trades;
    int next_party = 1, next_roll = 1, next_trade = 1;
};

struct GameServer;
struct Session;

/* ---- what the core calls ---- */

/* Messages that travel as their type alone (trade accept and confirm):
 * the dispatch reads no sequence number for them. */
int social_type_only(int type);
/* The requests of this side (64, 128, 130, 150, 241-244, 247, 249,
 * 283-288, 290, 292, 295, 297; msg after its header): 1 when type is one
 * of them. */
int social_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);
/* World entry: the friends (294) and block (298) lists, and 293 online to
 * every player listing this account. */
void social_enter_world(GameServer *s, Session *se);
/* Leaving the world: an open trade ends for the other ([4]; at a stop,
 * for both, [5]), the party is
 * left, a roll's vote counts as a pass, and 293 offline goes out. */
void social_leave_world(GameServer *s, Session *se);
/* Each tick: time-outs of invitations and rolls, trades out of range,
 * walks that end in talking. */
void social_tick(GameServer *s, double now);
/* The dialogs (assets/dialogs) the NPCs speak with; cleared again. */
int social_defs_load(const char *assets);
void social_defs_clear(void);
/* A ground item picked up by se within reach. Loot (a kill's or a chest's,
 * GroundItem::loot) near other members of se's party goes by the party's
 * rule: in need-or-greed it is rolled for (248 to each); in turn it goes to
 * the next member in joining order after the last one given, among those
 * within SOCIAL_LOOT_RANGE whose bag takes it all, the party told who
 * took it. 1 when the item left the ground that way (rolled for, or given
 * to another member, answered to that member as its pickup). 0 for
 * anything else, and for a turn that falls to se itself (the turn moves
 * on): se picks it up as anyone would. */
int social_loot_pickup(GameServer *s, Session *se, const GroundItem &item);
/* The members of se's party who share a kill that fell at (x, y) on
 * map_id: se first, then each other member in the world on that map
 * within SOCIAL_LOOT_RANGE of the place and alive, in joining order. Just
 * se outside a party. */
std::vector<Session *> social_party_sharers(GameServer *s, Session *se, const std::string &map_id, float x, float y);
/* How many members se's party holds (se among them); 0 outside a party or
 * for NULL. Cannot fail. */
int social_party_size(GameServer *s, Session *se);
/* How many items open rolls took off map_id's ground that stay there (a
 * player's drop or a grant, not a kill's loose drop): each holds its place
 * within the ground's counts until its roll ends and it goes into a bag or
 * back where it lay. Cannot fail. */
int social_loot_held(const GameServer *s, const std::string &map_id);
/* The clean stop, the sessions ended: every open roll is undecided and its
 * item lies again where it was picked up, as what it was, so the ground's
 * last text holds it. Cannot fail. */
void social_loot_stop(GameServer *s);

/* ---- between the social files ---- */

/* The logged-in session in the world of that account (exact name), of
 * that entity, or of a name matched without regard to ASCII case; NULL. */
Session *social_online(GameServer *s, const std::string &account);
Session *social_by_eid(GameServer *s, int eid);
Session *social_online_ci(GameServer *s, const std::string &name);
Session *social_by_sid(GameServer *s, uint64_t sid);
/* ASCII case-blind equality of account names. */
bool social_same_name(const std::string &a, const std::string &b);
/* True when the account of `blocker` blocks the account name: its chat
 * lines, trade requests and party invitations are not delivered to
 * blocker, so a block holds whatever client the blocker runs. */
bool social_blocks(GameServer *s, const Session *blocker, const std::string &name);
/* A System chat line carrying a locale key. */
void social_system_line(Session *to, const char *key);
/* A refused social request: its key told to the player as a System line,
 * and logged with what was asked the first time on the connection, the
 * repeats counted (peer_fault: `what` is a string literal). */
void social_refuse(Session *se, const char *what, const char *key);
/* Squared distance in tiles between two sessions on one map; a huge value
 * for different maps. */
float social_dist_sq(const Session *a, const Session *b);

/* Per concern. */
int social_chat_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);   /* chat.cpp: 64, 295, 297 */
void social_blocks_enter(Session *se, const Account &acc);                        /* 298 */
int social_friends_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg); /* friends.cpp: 290, 292 */
void social_friends_enter(GameServer *s, Session *se);
void social_friends_leave(GameServer *s, Session *se);
/* 293 about se again to its listers, as each may see it now (after a
 * moderator's invisibility changed). */
void social_friends_status(GameServer *s, Session *se);
int social_party_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);   /* party.cpp */
/* A Local "/invite <name>" line from se: the invitation (or its refusal). */
void social_party_invite(GameServer *s, Session *se, const std::string &name);
void social_party_leave(GameServer *s, Session *se, int reason);
void social_party_tick(GameServer *s, double now);
int social_trade_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);   /* trade.cpp */
void social_trade_end(GameServer *s, Session *se, int reason);
void social_trade_tick(GameServer *s, double now);
int social_dialog_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);  /* npc_dialog.cpp */
void social_dialog_tick(GameServer *s, double now);

#endif
