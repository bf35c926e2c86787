/* The pace of login attempts per account name on the stand-in
 * (login_pace.cpp). Every attempt on an account that exists costs a key
 * derivation on the one worker every login, creation and password change
 * waits for, and each wrong one is a password guessed: the connection pace
 * per address does not bound either, since any number of addresses may
 * name one account. So each name has a bucket: an attempt takes one when it
 * is queued (attempts in flight count, so many connections at once cannot
 * all pass), a login that succeeds gives it back (a player who logs in
 * right never meets the pace, however often it reconnects), and past it an
 * attempt is refused before any derivation. A guesser empties the name's
 * bucket for its owner too, so an address the account last logged in from
 * keeps a bucket of its own for the name: the player at home is not locked
 * out by guesses from elsewhere. */
#ifndef VASKORO_SERVER_LOGIN_PACE_H
#define VASKORO_SERVER_LOGIN_PACE_H

#include <stddef.h>

#include <string>

struct GameServer;
struct Session;

/* Attempts an account name may have at once, and the seconds it takes to
 * earn one more. Five cover a player who mistypes a few times in a row or
 * whose client reconnects while a login is in flight; a person who types a
 * password again takes longer than five seconds to notice, retype and send
 * it, while a guesser is held to 720 tries an hour, whatever number of
 * connections and addresses it uses. */
inline constexpr double kLoginTriesBurst = 5.0;
inline constexpr double kLoginTrySeconds = 5.0;
/* Account names whose pace is kept at once; what a flood of made-up names
 * may cost in memory. A name that does not exist costs no derivation and
 * gives its try back when the worker finds no account, so only names of
 * accounts, and attempts in flight, stay; past it a newcomer name goes
 * unpaced (logged once), as the connection pace does past its table. */
inline constexpr size_t kLoginPacedNamesMax = 65536;

/* Addresses an account logged in from that keep a bucket of their own for
 * its name, the newest kept: a home, a phone and a workplace or two. */
inline constexpr size_t kLoginKnownAddressesMax = 4;

/* What the player is told when its account's attempts come too fast. */
inline constexpr const char *kLoginTooManyTriesKey = "server.login.too_many_tries";

/* One name's bucket: the tries in hand when last counted, when that was,
 * and the attempts refused in this stretch (logged once, then counted). */
struct LoginPace {
    double tokens = kLoginTriesBurst;
    double at = 0;
    long refused = 0;
};

/* Takes a try for an attempt on name from se's address about to be
 * queued, from the address's own bucket for the name when the account
 * logged in from it before, else from the name's: true when it may go on,
 * *key then naming the bucket for login_pace_give_back; false when past
 * the pace (the first refusal of a stretch logged naming the account and
 * se's address, the rest counted). An offline server's payloads always
 * pass. Tick thread. */
bool login_pace_take(GameServer *s, Session *se, const std::string &name, std::string *key);
/* Gives the try back to the bucket key names: its login succeeded, or the
 * worker found no such account (no derivation ran). A full bucket is
 * forgotten. Tick thread. */
void login_pace_give_back(GameServer *s, const std::string &key);
/* Remembers that name logged in from address (the newest
 * kLoginKnownAddressesMax kept; none past the table's bound). Tick thread. */
void login_pace_known(GameServer *s, const std::string &name, const std::string &address);
/* Empties name's bucket now and forgets the addresses it logged in from:
 * the account was ended for flooding, and its next login waits one try's
 * time wherever it comes from. Tick thread. */
void login_pace_empty(GameServer *s, const std::string &name);
/* Each tick: every few seconds forgets the names whose buckets are full
 * again, logging with its count a stretch that had refusals. Tick thread. */
void login_pace_tick(GameServer *s, double now);

#endif
