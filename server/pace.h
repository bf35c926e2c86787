/* The pace of each logged-in account on the stand-in (pace.cpp): what its
 * requests may cost the other players. A chat line goes to everyone on its
 * channel and into the chat log, a walk's path is searched and sent to the
 * whole map, a door, a swing or a weapon change is shown to the map, a
 * password change holds the key worker every login waits for: each such
 * request takes one from its kind's bucket, which holds a burst and fills
 * again at a rate no hand at the keys or the mouse reaches. Past it the
 * request is dropped before its handler runs, the player is told once, and
 * an account that keeps on far past it is ended, told why, its next login
 * made to wait (login_pace.h). Walks are the exception: a player clicks the
 * ground to walk as often as a hand can, and the newest click is the one it
 * means, so a walk past the pace waits for the next token in the place of
 * the one that waited before it (the map still sees the pace of walks);
 * only the walks replaced so are counted, and a sender replacing them far
 * faster than any hand clicks is ended. A stat request that spends a point
 * the character has (a stat of the six, a point left) is not paced: it
 * changes its own record only, and their number is what it earned; any
 * other stat request is an action like the rest. The buckets are the account's, kept across its
 * reconnects, so ending a connection and logging in again earns no new
 * burst. So every player's share of what the others
 * send is bounded by the pace times the players, whoever floods: twenty
 * accounts chatting and walking at the pace send each player on the map
 * about 60 KB a second (a chat line costs its reader about 420 bytes
 * counted, a path about 360), which a client reading at any speed a link
 * carries keeps up with, and which one that stopped reading altogether
 * gathers to under half of its answer bound (4 MiB) before its silence
 * ends it (30 s without a heartbeat answer). */
#ifndef VASKORO_SERVER_PACE_H
#define VASKORO_SERVER_PACE_H

#include <string>

#include "vaskoro/n_network_msg.h"

struct GameServer;
struct Session;

/* The kinds of paced requests (pace.cpp names the messages of each). */
enum PaceKind {
    PACE_CHAT = 0,  /* a chat line on any channel, a party invitation by name among them */
    PACE_WALK,      /* a walk: to a tile, into reach, to an NPC, an object or an item */
    PACE_ACTION,    /* a deed the map or another player sees, or one that writes the account */
    PACE_FETCH,     /* a chunk or an asset read for the player once it is in */
    PACE_PASSWORD,  /* a password change: a key derivation on the worker logins share */
    PACE_KINDS
};

/* A kind's bucket: what it holds full, and what it gains a second. */
struct PaceRule {
    double burst;
    double per_second;
    const char *what; /* the log's word for it */
};

/* The rules, by kind: each the most a person reaches by hand, with room.
 * - chat: a line takes Enter to open the input, a key and Enter to send;
 *   a fast typist's ten keys a second kept up are three lines a second,
 *   and ten lines at once cover a few typed ahead;
 * - walks: a fast hand clicks the ground ten times a second for a few
 *   seconds, a held attack walks into reach at the weapon's pace and a
 *   spell cast from afar walks into range every half second;
 * - actions: swings, spells, skills, items, doors, trades, parties,
 *   friends, shops and the like, each a key or a click of its own;
 * - fetches: a world entry asks for the chunks around the player (the
 *   client keeps up to 384 asked at once) and the pictures of what it sees;
 * - password changes: a person retypes a mistyped one or two. */
inline constexpr PaceRule kPaceRules[PACE_KINDS] = {
    {10.0, 3.0, "chat lines"},
    {20.0, 5.0, "walks"},
    {30.0, 10.0, "actions"},
    {512.0, 128.0, "fetches"},
    {3.0, 0.05, "password changes"},
};

/* Requests dropped past the pace that end the account's connection, and
 * how many of them a second are forgiven: a client whose link held its
 * requests back and let them go at once drops a few, and a hand never
 * comes near; a flood passes it within a tick. */
inline constexpr double kPaceOverMax = 200.0;
inline constexpr double kPaceForgivenPerSecond = 2.0;

/* Walks replaced by newer ones while they waited for the walk pace that
 * end the connection, and how many of them a second are forgiven: a hand
 * clicking 15 times a second for minutes replaces 10 a second, all
 * forgiven; a client that let a stalled link's clicks go at once replaces
 * some dozens; a flood of thousands a second passes the bound within a
 * tick or two. */
inline constexpr double kPaceWalksReplacedMax = 300.0;
inline constexpr double kPaceWalksForgivenPerSecond = 25.0;

/* What the player is told when its requests come too fast. */
inline constexpr const char *kPaceTooFastKey = "server.pace.too_fast";
/* Why the session was ended, told to the client before the close (the
 * refusal message a kick is told with: the client shows it and does not
 * log in again by itself). */
inline constexpr const char *kPaceEndedKey = "server.pace.ended";

/* One account's buckets. A bucket never used yet is full. */
struct PaceBucket {
    double tokens = 0;
    double at = -1; /* server time last counted; below 0: never, full */
};
struct AccountPace {
    PaceBucket bucket[PACE_KINDS];
    double over = 0;    /* requests dropped and not yet forgiven */
    double over_at = 0; /* server time over was last counted */
    long dropped = 0;   /* dropped since over was last 0: this flood's */
    bool ended = false; /* this flood ended a session already (and said so) */
    const char *first_kind = nullptr; /* the kind of this flood's first drop */
    double replaced = 0;    /* walks replaced while waiting, not yet forgiven */
    double replaced_at = 0; /* server time replaced was last counted */
};

/* Counts a request of type from se against its account's pace: true when
 * it may be served now (a session not logged in, a type no pace covers,
 * a stat request spending a point the character has and an offline server's
 * payloads always may). A walk past the pace is kept, *m taken (left
 * NULL), in the place of a walk kept before it, and served by
 * pace_walks_due at the next token: false. Any other request past the pace
 * is dropped: false; the first drop of a flood, and the first of each
 * session, tells the player (a System line of kPaceTooFastKey), the first
 * of a flood is logged, and a drop past kPaceOverMax (or a walk replaced
 * past kPaceWalksReplacedMax) ends the session, the client told why
 * (kPaceEndedKey), logged in one line with the flood's count the first time
 * the flood ends one (an account that logs in again and keeps on is ended
 * at its first drop, the log said so once). Tick thread. */
bool pace_allows(GameServer *s, Session *se, int type, NETW_MSG **m);
/* Each tick after the requests are read: the walk each session keeps is
 * served once its account's walk bucket has a token. Tick thread. */
void pace_walks_due(GameServer *s, double now);
/* The walk se keeps is forgotten (the player steered by hand). Cannot
 * fail. */
void pace_walk_forget(Session *se);
/* The kind that paces requests of type; -1 for none. Cannot fail. */
int pace_kind_of(int type);
/* Each tick: every few seconds, the accounts whose buckets are all full
 * again and whose drops are forgiven are forgotten (a fresh account is the
 * same), so what is kept is bounded by the accounts that logged in lately,
 * each of which cost a key derivation; an account whose drops were
 * forgiven meanwhile has its stretch's count logged. Tick thread. */
void pace_tick(GameServer *s, double now);

#endif
