/* The pace of login attempts on the stand-in (login_pace.cpp). Every
 * attempt on an account that exists costs a key derivation on the one
 * worker every login, creation and password change waits for, and each
 * wrong one is a password guessed; the name drawn over a player is its
 * account's, so anyone may guess at it. A wrong password never refuses a
 * right one: what one person's typos or guesses close is the names they
 * got wrong, and what others' wrong passwords at the same address cost a
 * login is a wait, never a refusal. Four buckets hold them, an address
 * counted as its IPv4 address or its IPv6 /64 (peer_address_key):
 * - each name from each address: a few tries at once and one every few
 *   seconds, taken when the attempt is queued (attempts in flight count)
 *   and given back by a right password or a name without an account, so a
 *   player who logs in right never meets it, and a guesser at one address
 *   closes only the names it guessed at; it remembers the wrong passwords
 *   of that name from that address until a right one redeems them;
 * - each name over all the addresses its account never logged in from: a
 *   larger bound, so guesses from many places at once are held too, and
 *   one that one address alone at its pace cannot empty; the addresses it
 *   logged in from (kept in its file, Account::addresses) do not take from
 *   it, so even a guesser from many places leaves its owner's home alone;
 * - each name's tries of its own for new addresses: once guessers at many
 *   addresses empty the bucket above, an address that has sent that name
 *   hardly any wrong password (an owner away from home) takes from this
 *   small one, which guessers that keep guessing never touch;
 * - each address's wrong passwords over all names, less those a right
 *   password for the same name from there redeemed (a typo's): the
 *   derivations an address may cost. While it is whole, attempts go as
 *   they come (a school logging in together); once an address has sent
 *   wrong passwords, each attempt of it holds one of its tries while in
 *   flight, and past them waits, unanswered, until the bucket earns one
 *   back or a right password redeems one. A login from a home of its
 *   account that sent that name no wrong password skips it.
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
 * and then newcomers' logins take from the tries below, never those from
 * home. */
inline constexpr double kLoginNameTriesBurst = 20.0;
inline constexpr double kLoginNameTrySeconds = 2.0;
/* A name's tries for addresses new to it once the bound above is empty: a
 * burst, then one every this many seconds, open to an address whose wrong
 * passwords for that name lately were all tries of these and fewer than
 * kLoginNewcomerWrongMax (a typo, then the right one). A guesser whose
 * addresses guessed while the bound above had tries never takes from it;
 * only one with an ever new address for every two guesses can, and then
 * it gets one guess in this many seconds. */
inline constexpr double kLoginNewcomerBurst = 3.0;
inline constexpr double kLoginNewcomerSeconds = 20.0;
inline constexpr int kLoginNewcomerWrongMax = 2;
/* Seconds the wrong passwords of a name from an address are remembered
 * unless a right one redeems them: what tells an owner's new address from
 * a guessing one, and what a right password gives back to its address. */
inline constexpr double kLoginWrongMemorySeconds = 600.0;
/* Wrong passwords an address may send over all names, less those
 * redeemed: a burst, then one every this many seconds (a household's
 * typos fit; one address guessing many names costs the worker one
 * derivation in three seconds). */
inline constexpr double kLoginAddressWrongBurst = 10.0;
inline constexpr double kLoginAddressWrongSeconds = 3.0;
/* Logins of one address waiting for its wrong passwords' pace at once
 * (login.cpp): a waiting login's connection is past its deadlines and
 * bounds, so past these one more is refused `kLoginTooManyTriesKey`
 * instead. A school's retypes after a shared minute of typos all wait
 * (they go in a cascade as each right one redeems its typo); one address
 * opening connections to wait on cannot fill the server. */
inline constexpr size_t kLoginWaitingPerAddress = 64;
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
 * when a name is held whatever the tries (an end for flooding). An
 * address's bucket counts its refusals and waits alike. */
struct LoginPace {
    double tokens = 0;
    double at = 0;
    long refused = 0;
    double held_until = 0;
    /* a name's from an address: its wrong passwords not yet redeemed by a
     * right one, how many of them were tries for new addresses, and when
     * the last came */
    int wrongs = 0;
    int newcomer_wrongs = 0;
    double wrong_at = 0;
};

/* What an attempt took, for the answer to settle: the name and the key of
 * the address it came from, and whether it took from the name's bucket
 * from that address, from the name's over all addresses, from the name's
 * for new addresses, and one of the address's tries (held while in
 * flight); and whether it came from a home of its account that sent that
 * name no wrong password (the worker does not hold it back). */
struct LoginTaken {
    std::string name, address;
    bool own = false, shared = false, newcomer = false, reserved = false;
    bool home = false;
};

/* What login_pace_take says of an attempt. */
enum LoginPaceVerdict {
    LOGIN_PACE_GO,      /* to the worker now */
    LOGIN_PACE_WAIT,    /* its address's tries are out: it waits (login_pace_release) */
    LOGIN_PACE_REFUSED, /* past a pace: refused unchecked */
};

/* Takes the tries for an attempt on name from se's address about to be
 * queued, *taken naming them: GO, WAIT (its address's wrong passwords:
 * not refused, it waits for login_pace_release), or REFUSED when past a
 * pace of its own name (the name held, the name's from that address, or
 * the name's over all addresses and for new ones), the first refusal or
 * wait of a stretch logged naming the account and se's address, the rest
 * counted. An offline server's payloads always go. Tick thread. */
LoginPaceVerdict login_pace_take(GameServer *s, Session *se, const std::string &name, LoginTaken *taken);
/* True when a waiting attempt that took *taken may go to the worker now:
 * its name's homes, read from its file since, hold its address (and it
 * sent that name no wrong password from there: taken->home set), its
 * address's bucket is whole again, or it has a try, held into *taken.
 * Tick thread. */
bool login_pace_release(GameServer *s, LoginTaken *taken);
/* How the attempt that took taken ended, for login_pace_settle. */
enum LoginOutcome {
    LOGIN_RIGHT,      /* the right password */
    LOGIN_NO_ACCOUNT, /* no such account: no key derived */
    LOGIN_WRONG,      /* a key derived and not the account's */
    LOGIN_NOT_SENT,   /* it waited and its session went before it was sent: nothing derived */
    LOGIN_UNCHECKED,  /* nothing derived otherwise (an unreadable file) */
};
/* Settles the tries taken: a right password gives them back and redeems
 * the wrong passwords its name had from its address (their cost given
 * back to the address); a name without an account, or an attempt never
 * sent, gives them back; a
 * wrong password costs its address (the try it held, or one more) and is
 * remembered against the name from there; a full bucket is forgotten.
 * Tick thread. */
void login_pace_settle(GameServer *s, const LoginTaken &taken, LoginOutcome outcome);
/* True when the address (a peer's, keyed by peer_address_key) has sent
 * wrong passwords lately (its pace not yet whole again): its jobs wait
 * behind those of addresses that did not. Tick thread. */
bool login_pace_suspect(const GameServer *s, const std::string &peer);
/* The digests of the addresses account name logged in from, as its file
 * or its live record holds them (none kept too: the file was read): logins
 * from those take nothing from the name's bucket over all addresses, and
 * wait for no wrong password of others there. Kept for at most
 * kLoginPacedNamesMax names (none past it). Tick thread. */
void login_pace_known(GameServer *s, const std::string &name, const std::vector<std::string> &digests);
/* True when account name's homes were not read since the start (a login
 * of it waiting for its address has them read: login.cpp), and there is
 * room to keep them. Tick thread. */
bool login_pace_homes_unread(const GameServer *s, const std::string &name);
/* The digest account name remembers peer by: of its address's key (a
 * home on IPv6 is its /64). Any thread. */
std::string login_pace_home_digest(const std::string &name, const std::string &peer);
/* The account name was ended for flooding: its next login, from wherever
 * (its home too), waits one try's time. Tick thread. */
void login_pace_empty(GameServer *s, const std::string &name);
/* Each tick: every few seconds forgets the buckets full again (a name's
 * from an address once its wrong passwords are forgotten too), logging
 * with its count a stretch that had refusals. Tick thread. */
void login_pace_tick(GameServer *s, double now);

#endif
