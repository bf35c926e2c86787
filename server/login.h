/* Logins, account creation and password changes on the stand-in
 * (login.cpp): the checks made on the tick, and the key derivations they
 * need run on a worker thread of their own, so a slow scrypt never holds
 * the tick; the jobs handed to it and the results it hands back. */
#ifndef VASKORO_SERVER_LOGIN_H
#define VASKORO_SERVER_LOGIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "accounts.h"
#include "login_pace.h"
#include "msg_types.h"
#include "vaskoro/n_network_msg.h"

struct GameServer;
struct Session;

/* Overwrites and empties a string that held a password. */
void login_cleanse(std::string &s);

/* A job that derives nothing: the worker reads the homes of an account
 * whose login waits for its address (login_pace_release), so a home's
 * login after a restart waits for no one's wrong passwords either. */
inline constexpr int kKdfReadHomes = -1;

/* A derivation asked of the worker, for the session sid. */
struct KdfJob {
    uint64_t sid;
    int type; /* MSG_LOGIN, MSG_ACCOUNT_CREATE, MSG_CHANGE_PASSWORD or kKdfReadHomes */
    std::string name;
    std::string password;     /* the current one for a change */
    std::string new_password; /* a change only */
    Account acc;              /* a change only: the live record to check against */
    LoginTaken pace;          /* a login only: the buckets its tries were taken from */
    /* the address it came from, and whether that address sent wrong
     * passwords lately: the worker serves the addresses that did not
     * first, then one job an address in turn (login_kdf_worker) */
    std::string address;
    bool suspect = false;
};

/* A login waiting for its address's pace before it goes to the worker
 * (login_pace_release): its password wiped whenever it goes. */
struct HeldLogin {
    KdfJob job;
    explicit HeldLogin(KdfJob j) : job(std::move(j)) {}
    HeldLogin(HeldLogin &&) = default;
    HeldLogin &operator=(HeldLogin &&) = default;
    ~HeldLogin() { login_cleanse(job.password); }
};

/* What the worker found, for the tick to answer (login_drain_kdf). */
struct KdfResult {
    uint64_t sid;
    int type;
    bool ok;
    std::string reason;
    Account acc;
    int code = CHANGE_PW_OK; /* a change only */
    bool no_account = false; /* a login only: no file of that name, no key derived */
    bool wrong = false;      /* a login only: a key derived and not the account's */
    LoginTaken pace;         /* a login only: the buckets its tries were taken from */
    std::string address;     /* the address the job came from */
    /* a login only: the file was read, and the addresses it says its
     * account logged in from */
    bool loaded = false;
    std::vector<std::string> addresses;
};

/* MSG_LOGIN or MSG_ACCOUNT_CREATE: a request that passes the checks here
 * goes to the worker (answered once its key is derived); any other is
 * refused at once with its key. The password is wiped either way. */
void login_handle_credentials(GameServer *s, Session *se, NETW_MSG *m, int type);
/* MSG_CHANGE_PASSWORD from a logged-in session: to the worker, or refused
 * at once (329 with its code) for a weak new password, a missing field, or
 * a session not logged in or still waiting for a key. */
void login_handle_change_password(GameServer *s, Session *se, NETW_MSG *m);
/* Each tick: the logins waiting for their address's pace that it lets go
 * handed to the worker (those of sessions gone dropped); then the worker's results answered (a login, its takeover of an
 * older session, an account created, a password changed); results of
 * sessions gone or closing are dropped. */
void login_drain_kdf(GameServer *s);
/* The key-derivation thread's body: runs the queued jobs until kdf_stop,
 * then wipes the passwords of those left. Of the jobs waiting it takes
 * first those of addresses that sent no wrong password lately, and among
 * those alike the earliest of an address with the fewest jobs ahead of it,
 * so one address's many jobs take turns with everyone else's. */
void login_kdf_worker(GameServer *s);

#endif
