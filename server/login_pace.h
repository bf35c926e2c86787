/* The pace of login attempts on the stand-in (login_pace.cpp). Every
 * attempt on an account that exists costs a key derivation on the one
 * worker every login, creation and password change waits for, and each
 * wrong one is a password guessed; the name drawn over a player is its
 * account's, so anyone may guess at it. Three buckets hold them:
 * - each name from each address: a few tries at once and one every few
 *   seconds, taken when the attempt is queued (attempts in flight count)
 *   and given back by a right password or a name without an account, so a
 *   player who logs in right never meets it, and a guesser at one address
 *   empties only its own;
 * - each name over all the addresses its account never logged in from: a
 *   larger bound, so guesses from many places at once are held too, and
 *   one that one address alone at its pace cannot empty; the addresses it
 *   logged in from (kept in its file, Account::addresses) do not take from
 *   it, so even a guesser from many places leaves its owner's home alone;
 * - each address's wrong passwords over all names: the derivations an
 *   address may cost, charged when a password proves wrong (so the clients
 *   of a school that log in together are not refused for being many) and
 *   checked before each attempt is queued.
 * A connection that sends a few wrong passwords is ended besides
 * (login.cpp), and the worker serves an address that sent none before one
 * that did, one job an address in turn, so a guesser's queue never stands
 * in front of another player's login for longer than a derivation or two. */
#ifndef VASKORO_SERVER_LOGIN_PACE_H
#define VASKORO_SERVER_LOGIN_PACE_H

#include <stddef.h>

#include <string>
#include <vector>

struct GameServer;
struct Session;

/* Attempts a name may have from one address at once, and the seconds it
 * takes to earn one more. Five cover a player who mistypes a few times in
 * a row or whose client reconnects while a login is in flight; a person
 * who types a password again takes longer than five seconds to notice,
 * retype and send it, while a guesser at one address is held to 720 tries
 * an hour, whatever number of connections it uses. */
inline constexpr double kLoginTriesBurst = 5.0;
inline constexpr double kLoginTrySeconds = 5.0;
/* Attempts a name may have from all the addresses its account never
 * logged in from: a burst, then one every this many seconds. One address
 * at its own pace (one in kLoginTrySeconds) earns it back faster than it
 * spends it, so it takes guessers at three addresses or more to empty it,
 * and then only newcomers' logins wait, never those from home. */
inline constexpr double kLoginNameTriesBurst = 20.0;
inline constexpr double kLoginNameTrySeconds = 2.0;
/* Wrong passwords an address may send over all names: a burst, then one
 * every this many seconds (a household's typos fit; one address guessing
 * many names costs the worker one derivation in three seconds). */
inline constexpr double kLoginAddressWrongBurst = 10.0;
inline constexpr double kLoginAddressWrongSeconds = 3.0;
/* Logins refused on one connection (a wrong password, a name without an
 * account, one past the pace) after which it is ended, the last one
 * answered first: a person who mistypes that often connects again with
 * the next try, which its client does by itself. */
inline constexpr int kLoginRefusedPerConnection = 3;
/* Buckets kept at once; what a flood of made-up names or addresses may
 * cost in memory. A name that does not exist costs no derivation and gives
 * its tries back when the worker finds no account, so only accounts'
 * names, attempts in flight and addresses that sent wrong passwords stay;
 * past it a newcomer goes unpaced by that bucket (logged once), as the
 * connection pace does past its table. */
inline constexpr size_t kLoginPacedNamesMax = 65536;

/* What the player is told when its attempts come too fast. */
inline constexpr const char *kLoginTooManyTriesKey = "server.login.too_many_tries";

/* One bucket: the tries in hand when last counted, when that was, the
 * attempts refused in this stretch (logged once, then counted), and until
 * when a name is held whatever the tries (an end for flooding). */
struct LoginPace {
    double tokens = 0;
    double at = 0;
    long refused = 0;
    double held_until = 0;
};

/* The buckets an attempt took its tries from, for login_pace_give_back:
 * the name's from its address, and the name's over all addresses (empty
 * when the address is one its account logged in from). */
struct LoginTaken {
    std::string own, shared;
};

/* Takes the tries for an attempt on name from se's address about to be
 * queued: true when it may go on, *taken naming the buckets; false when
 * past a pace (the name held, the address's wrong passwords, the name's
 * from that address, or the name's over all addresses), the first refusal
 * of a stretch logged naming the account and se's address, the rest
 * counted. An offline server's payloads always pass. Tick thread. */
bool login_pace_take(GameServer *s, Session *se, const std::string &name, LoginTaken *taken);
/* Gives the tries back to the buckets taken names: its login succeeded,
 * or the worker found no such account (no derivation ran). A full bucket
 * is forgotten. Tick thread. */
void login_pace_give_back(GameServer *s, const LoginTaken &taken);
/* A password sent from address proved wrong: a derivation spent, charged
 * to the address's pace. Tick thread. */
void login_pace_wrong(GameServer *s, const std::string &address);
/* True when address has sent wrong passwords lately (its pace not yet
 * whole again): its jobs wait behind those of addresses that did not.
 * Tick thread. */
bool login_pace_suspect(const GameServer *s, const std::string &address);
/* The digests of the addresses account name logged in from, as its file
 * or its live record holds them: logins from those take nothing from the
 * name's bucket over all addresses. Kept for at most kLoginPacedNamesMax
 * names (none past it). Tick thread. */
void login_pace_known(GameServer *s, const std::string &name, const std::vector<std::string> &digests);
/* The account name was ended for flooding: its next login, from wherever
 * (its home too), waits one try's time. Tick thread. */
void login_pace_empty(GameServer *s, const std::string &name);
/* Each tick: every few seconds forgets the buckets full again, logging
 * with its count a stretch that had refusals. Tick thread. */
void login_pace_tick(GameServer *s, double now);

#endif
