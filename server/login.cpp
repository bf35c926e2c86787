/* Logins, account creation and password changes: the tick side that checks
 * a request and answers it, and the worker thread that derives the scrypt
 * keys off the tick with copies of what it needs. */
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "address_key.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

/* Overwrites and empties a string that held a password. */
void login_cleanse(std::string &s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

namespace {

/* Puts from's key (its derivation and its parameters) on to, leaving the
 * rest of the account as it is. */
void take_key(Account &to, const Account &from) {
    to.kdf = from.kdf;
    to.n = from.n;
    to.r = from.r;
    to.p = from.p;
    to.salt_hex = from.salt_hex;
    to.key_hex = from.key_hex;
}

/* Takes name and password out of m; false (logged) when either is missing. */
bool take_credentials(Session *se, NETW_MSG *m, std::string *name, std::string *pw) {
    char *n = nullptr, *p = nullptr;
    get_str_from_msg(m, &n);
    get_str_from_msg(m, &p);
    bool ok = n && p;
    if (n) *name = n;
    if (p) {
        *pw = p;
        OPENSSL_cleanse(p, strlen(p));
    }
    free(n);
    free(p);
    if (!ok) n_log(LOG_ERR, "server: %s: credentials message without name or password", se->peer.c_str());
    return ok;
}

/* A login refused on se's connection: answered, logged the first time
 * (the rest counted, their count logged when the connection ends), and
 * past a few the connection is ended after the answer, so a guesser pays
 * a new connection, and its address's pace, every few guesses. */
void refuse_login(Session *se, const std::string &name, const char *reason) {
    server_send_simple(se, {MSG_LOGIN_REJECT}, {reason});
    peer_fault(se, LOG_NOTICE, "login refused", "server: %s: login refused for account '%s' (%s)", se->peer.c_str(),
               name.c_str(), reason);
    if (++se->logins_refused >= kLoginRefusedPerConnection) {
        n_log(LOG_NOTICE, "server: %s: %d logins refused on one connection; connection ended", se->peer.c_str(),
              se->logins_refused);
        server_close_session(se, "logins refused");
    }
}

void login_done(GameServer *s, Session *se, KdfResult &r) {
    if (!r.ok) {
        refuse_login(se, r.acc.name, r.reason.c_str());
        return;
    }
    server_logout(s, se);
    std::string name = r.acc.name;
    auto on = s->online_sid.find(name);
    const bool was_online = on != s->online_sid.end();
    Account acc = r.acc;
    if (on != s->online_sid.end()) {
        Session *old = server_find_session(s, on->second);
        if (old) {
            world_state_keep(s, old); /* where it stands, before the record is copied */
            acc = s->online[name];    /* the live record is newer than the file */
            n_log(LOG_NOTICE, "server: account '%s' logs in again from %s: the old connection %s is closed",
                  name.c_str(), se->peer.c_str(), old->peer.c_str());
            /* tells the old client why, so it stops logging itself back in */
            server_send_simple(old, {MSG_LOGIN_REJECT}, {"server.session.taken_over"});
            server_logout(s, old);
            server_close_session(old, "taken over by a new login");
        }
    }
    auto kept = s->online.find(name);
    if (!was_online && kept != s->online.end()) {
        /* a logout whose save failed left its record here, newer than the
         * file: the player goes on from it */
        acc = kept->second;
        n_log(LOG_NOTICE, "server: '%s' goes on from the record its unsaved logout kept", name.c_str());
    } else if (!was_online) {
        /* a moderator's change (a ban, an edit, a give) made while the key
         * was derived wins over the copy the derivation read: from the
         * writer's queue while it is not yet written, else from the file */
        Account fresh;
        if (const Account *pending = persist_pending_record(s, name)) {
            if (pending->key_hex == acc.key_hex) acc = *pending;
        } else if (account_load(s->cfg.data.c_str(), name.c_str(), &fresh) && fresh.key_hex == acc.key_hex) {
            acc = fresh;
        }
    }
    if (const char *key = moderation_login_refusal(acc)) {
        n_log(LOG_NOTICE, "server: %s: login to banned account '%s' refused", se->peer.c_str(), name.c_str());
        moderation_send_login_refusal(se, acc, key);
        return;
    }
    se->moderator = acc.moderator ||
                    std::find(s->cfg.moderators.begin(), s->cfg.moderators.end(), name) != s->cfg.moderators.end();
    int eid = server_alloc_eid(s);
    if (eid < 0) {
        server_send_simple(se, {MSG_LOGIN_REJECT}, {"server.login.busy"});
        return;
    }
    /* kept in the file with the rest of the account (written by the
     * writer once persist_tick sees the change), so its owner's address
     * is known after a restart too */
    account_remember_address(&acc, login_pace_home_digest(name, se->peer));
    login_pace_known(s, name, acc.addresses);
    s->online[name] = acc;
    s->online_sid[name] = se->sid;
    se->state = S_LOGGED_IN;
    admission_logged_in(se);
    se->account = name;
    se->eid = eid;
    se->player_type = acc.player_type.empty() ? "man" : acc.player_type;
    se->rolls = 0;
    se->stats_pending = acc.first_login != 0;
    n_log(LOG_INFO, "server: %s logged in as '%s' (entity %d)", se->peer.c_str(), name.c_str(), eid);
    server_send_simple(se, {MSG_LOGIN_ACK, eid, acc.first_login, se->moderator ? 1 : 0},
                       {world_state_map(s, acc.ch).c_str()});
}

/* Tick side of a password change: the new key goes into the live record
 * and its file (written whole, by rename, on the writer thread) before the
 * client hears ok; a write that fails puts the old key back. */
void change_password_done(GameServer *s, Session *se, KdfResult &r) {
    auto it = s->online.find(se->account);
    if (r.ok && (se->state != S_LOGGED_IN || it == s->online.end())) {
        r.ok = false;
        r.code = CHANGE_PW_ERROR;
    }
    if (!r.ok) {
        n_log(LOG_NOTICE, "server: %s: password change for '%s' refused (code %d)", se->peer.c_str(),
              se->account.c_str(), r.code);
        server_send_simple(se, {MSG_CHANGE_PASSWORD_ACK, 0, r.code});
        return;
    }
    Account old = it->second, neu = r.acc;
    take_key(it->second, neu);
    const uint64_t sid = se->sid;
    const std::string name = se->account;
    se->kdf_pending = true; /* no second change until this one is answered */
    auto done = [sid, name, old, neu](GameServer *srv, bool ok) {
        Session *o = server_find_session(srv, sid);
        if (o) o->kdf_pending = false;
        auto rec = srv->online.find(name);
        if (!ok && rec != srv->online.end() && rec->second.key_hex == neu.key_hex) {
            take_key(rec->second, old);
        }
        const int code = ok ? CHANGE_PW_OK : CHANGE_PW_ERROR;
        n_log(LOG_NOTICE, "server: password change for '%s' %s (code %d)", name.c_str(), ok ? "done" : "refused", code);
        if (o && o->account == name) server_send_simple(o, {MSG_CHANGE_PASSWORD_ACK, ok ? 1 : 0, code});
    };
    if (!persist_queue(s, name, "password", done)) done(s, false);
}

/* Worker side of a password change: the current password must derive the
 * live record's key; the new one gets a fresh salt. Both are wiped here. */
void change_password_job(GameServer *s, KdfJob &job, KdfResult *r) {
    if (!account_check_password(&job.acc, job.password.data(), job.password.size())) {
        r->code = CHANGE_PW_BAD_CURRENT;
    } else {
        Account acc = job.acc;
        if (account_set_password(&acc, job.new_password.data(), job.new_password.size(), s->cfg.scrypt_n)) {
            r->ok = true;
            r->acc = acc;
        } else {
            r->code = CHANGE_PW_ERROR;
        }
    }
    login_cleanse(job.password);
    login_cleanse(job.new_password);
}

/* The place in jobs of the one the worker takes next: the jobs of
 * addresses without wrong passwords lately first, then among those alike
 * the earliest of those with the fewest jobs of their address ahead of
 * them, so an address that queued many takes turns with the others.
 * Under kdf_lock; jobs not empty. */
size_t next_job(const std::deque<KdfJob> &jobs) {
    std::unordered_map<std::string, int> ahead; /* jobs of an address seen so far */
    size_t best = 0;
    std::pair<int, int> best_rank{2, 0};
    for (size_t i = 0; i < jobs.size(); i++) {
        const std::pair<int, int> rank{jobs[i].suspect ? 1 : 0, ahead[jobs[i].address]++};
        if (rank < best_rank) {
            best_rank = rank;
            best = i;
        }
    }
    return best;
}

/* Worker side of a login's check: true when pw derives the key of the
 * account read; counted as one derivation either way. */
bool password_derives(GameServer *s, const Account &acc, const std::string &pw) {
    s->key_derivations++;
    return account_check_password(&acc, pw.data(), pw.size());
}

/* The logins of the address keyed address waiting for its pace. */
size_t waiting_of(const GameServer *s, const std::string &address) {
    size_t n = 0;
    for (const HeldLogin &h : s->login_held) n += h.job.pace.address == address;
    return n;
}

/* Hands the waiting logins their address's pace lets go to the worker,
 * oldest first; those whose session went are dropped, their tries given
 * back. */
void release_held(GameServer *s) {
    bool handed = false;
    for (auto it = s->login_held.begin(); it != s->login_held.end();) {
        Session *se = server_find_session(s, it->job.sid);
        if (!se || se->closing) {
            login_pace_settle(s, it->job.pace, LOGIN_NOT_SENT);
            it = s->login_held.erase(it);
            continue;
        }
        if (!login_pace_release(s, &it->job.pace)) {
            ++it;
            continue;
        }
        if (it->job.pace.home) it->job.suspect = false;
        {
            std::lock_guard<std::mutex> g(s->kdf_lock);
            s->kdf_jobs.push_back(std::move(it->job));
        }
        handed = true;
        it = s->login_held.erase(it);
    }
    if (handed) s->kdf_cv.notify_one();
}

/* The worker's end of a job: its result queued for the tick, and the
 * waiters for an idle worker told when no job is left. */
void job_done(GameServer *s, KdfResult &&r) {
    std::lock_guard<std::mutex> g(s->kdf_lock);
    s->kdf_results.push_back(std::move(r));
    s->kdf_busy = false;
    if (s->kdf_jobs.empty()) s->kdf_idle.notify_all();
}

} // namespace

long game_server_key_jobs_open(GameServer *srv) {
    if (!srv) return 0;
    std::lock_guard<std::mutex> g(srv->kdf_lock);
    return (long)(srv->kdf_jobs.size() + srv->kdf_results.size()) + (srv->kdf_busy ? 1 : 0);
}

bool game_server_wait_key_worker(GameServer *srv, int timeout_ms) {
    if (!srv) return false;
    std::unique_lock<std::mutex> g(srv->kdf_lock);
    return srv->kdf_idle.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                  [&] { return srv->kdf_stop || (!srv->kdf_busy && srv->kdf_jobs.empty()); });
}

void login_handle_credentials(GameServer *s, Session *se, NETW_MSG *m, int type) {
    std::string name, pw;
    bool have = take_credentials(se, m, &name, &pw);
    if (se->state == S_CONNECTED) {
        n_log(LOG_ERR, "server: %s: login or account creation before the handshake ignored", se->peer.c_str());
        login_cleanse(pw);
        return;
    }
    const char *bad = nullptr;
    if (!have) bad = "server.login.bad_request";
    else if (se->kdf_pending) bad = "server.login.busy";
    else if (!account_name_valid(name.c_str()))
        bad = type == MSG_LOGIN ? "server.login.bad_credentials" : "server.account.bad_name";
    else if (type == MSG_ACCOUNT_CREATE && (pw.size() < ACCOUNT_PASSWORD_MIN || pw.size() > ACCOUNT_PASSWORD_MAX))
        bad = "server.account.bad_password";
    else if (type == MSG_LOGIN && pw.size() > ACCOUNT_PASSWORD_MAX)
        bad = "server.login.bad_credentials";
    if (bad) {
        login_cleanse(pw);
        if (type == MSG_LOGIN) refuse_login(se, name, bad);
        else server_send_simple(se, {MSG_ACCOUNT_CREATE_ACK, 0}, {bad});
        return;
    }
    /* taken before the job is queued, so attempts in flight count; a
     * creation is paced by its address, and its name is nobody's yet */
    LoginTaken pace;
    const LoginPaceVerdict verdict = type == MSG_LOGIN ? login_pace_take(s, se, name, &pace) : LOGIN_PACE_GO;
    /* as many of its address waiting already: its tries given back */
    const bool crowded = verdict == LOGIN_PACE_WAIT && waiting_of(s, pace.address) >= kLoginWaitingPerAddress;
    if (crowded) login_pace_settle(s, pace, LOGIN_NOT_SENT);
    if (verdict == LOGIN_PACE_REFUSED || crowded) {
        login_cleanse(pw);
        /* a connection that keeps trying past the pace costs the tick an
         * answer each time: a few end it */
        refuse_login(se, name, kLoginTooManyTriesKey);
        return;
    }
    se->kdf_pending = true;
    KdfJob job{se->sid, type, name, pw, std::string(), Account(), pace, peer_address_key(se->peer)};
    login_cleanse(pw);
    /* a home's login waits for nobody's wrong passwords there */
    job.suspect = se->logins_refused > 0 || (!pace.home && login_pace_suspect(s, se->peer));
    if (verdict == LOGIN_PACE_WAIT) {
        /* others' wrong passwords at this address make it wait its turn,
         * never refuse it (handed on by release_held); if this may be its
         * home, the worker reads its homes first, ahead of derivations */
        if (login_pace_homes_unread(s, name)) {
            KdfJob read{se->sid, kKdfReadHomes, name, std::string(), std::string(), Account(), LoginTaken(),
                        pace.address};
            std::lock_guard<std::mutex> g(s->kdf_lock);
            s->kdf_jobs.push_back(std::move(read));
            s->kdf_cv.notify_one();
        }
        s->login_held.emplace_back(std::move(job));
        return;
    }
    {
        std::lock_guard<std::mutex> g(s->kdf_lock);
        s->kdf_jobs.push_back(std::move(job));
    }
    s->kdf_cv.notify_one();
}

/* MSG_CHANGE_PASSWORD: strings current and new. The key derivations run on
 * the worker; a new password outside the account limits is refused here. */
void login_handle_change_password(GameServer *s, Session *se, NETW_MSG *m) {
    std::string cur, neu;
    bool have = take_credentials(se, m, &cur, &neu);
    auto it = s->online.find(se->account);
    int code = CHANGE_PW_OK;
    if (!have || se->state != S_LOGGED_IN || it == s->online.end() || se->kdf_pending) code = CHANGE_PW_ERROR;
    else if (neu.size() < ACCOUNT_PASSWORD_MIN || neu.size() > ACCOUNT_PASSWORD_MAX) code = CHANGE_PW_WEAK_NEW;
    if (code != CHANGE_PW_OK) {
        login_cleanse(cur);
        login_cleanse(neu);
        server_send_simple(se, {MSG_CHANGE_PASSWORD_ACK, 0, code});
        return;
    }
    se->kdf_pending = true;
    {
        std::lock_guard<std::mutex> g(s->kdf_lock);
        s->kdf_jobs.push_back(KdfJob{se->sid, MSG_CHANGE_PASSWORD, se->account, cur, neu, it->second, LoginTaken(),
                                     peer_address_key(se->peer), login_pace_suspect(s, se->peer)});
    }
    login_cleanse(cur);
    login_cleanse(neu);
    s->kdf_cv.notify_one();
}

void login_drain_kdf(GameServer *s) {
    std::deque<KdfResult> done;
    {
        std::lock_guard<std::mutex> g(s->kdf_lock);
        done.swap(s->kdf_results);
    }
    /* settled first: a right password's redeemed typos let waiting logins
     * of its address go in this very tick */
    for (KdfResult &r : done) {
        if (r.type == kKdfReadHomes) {
            /* a name without a file keeps nothing: made-up names fill no table */
            if (r.loaded && !s->online.count(r.acc.name)) login_pace_known(s, r.acc.name, r.addresses);
            continue;
        }
        if (r.type != MSG_LOGIN) continue;
        /* whether or not its connection is still here */
        login_pace_settle(s, r.pace, r.ok           ? LOGIN_RIGHT
                                     : r.no_account ? LOGIN_NO_ACCOUNT
                                     : r.wrong      ? LOGIN_WRONG
                                                    : LOGIN_UNCHECKED);
        /* the live record is newer than the file while it is online */
        if (r.loaded && !s->online.count(r.acc.name)) login_pace_known(s, r.acc.name, r.addresses);
    }
    release_held(s);
    for (KdfResult &r : done) {
        if (r.type == kKdfReadHomes) continue;
        Session *se = server_find_session(s, r.sid);
        if (!se || se->closing) continue;
        se->kdf_pending = false;
        if (r.type == MSG_CHANGE_PASSWORD) {
            change_password_done(s, se, r);
        } else if (r.type == MSG_ACCOUNT_CREATE) {
            if (r.ok) n_log(LOG_INFO, "server: %s created account '%s'", se->peer.c_str(), r.acc.name.c_str());
            server_send_simple(se, {MSG_ACCOUNT_CREATE_ACK, r.ok ? 1 : 0}, {r.ok ? "" : r.reason.c_str()});
        } else {
            login_done(s, se, r);
        }
    }
}

void login_kdf_worker(GameServer *s) {
    for (;;) {
        KdfJob job;
        {
            std::unique_lock<std::mutex> g(s->kdf_lock);
            s->kdf_cv.wait(g, [&] { return s->kdf_stop || !s->kdf_jobs.empty(); });
            if (s->kdf_stop) {
                for (KdfJob &j : s->kdf_jobs) {
                    login_cleanse(j.password);
                    login_cleanse(j.new_password);
                }
                return;
            }
            auto next = s->kdf_jobs.begin() + (long)next_job(s->kdf_jobs);
            job = std::move(*next);
            s->kdf_jobs.erase(next);
            s->kdf_busy = true;
        }
        KdfResult r{job.sid, job.type, false, "", Account()};
        r.acc.name = job.name;
        r.pace = job.pace;
        r.address = job.address;
        if (job.type == MSG_CHANGE_PASSWORD) {
            s->key_derivations++;
            change_password_job(s, job, &r);
            job_done(s, std::move(r));
            continue;
        }
        Account acc;
        const bool loaded = account_load(s->cfg.data.c_str(), job.name.c_str(), &acc);
        if (job.type == kKdfReadHomes) {
            /* nothing derived: the homes only (none when it has no file) */
            r.loaded = loaded;
            if (loaded) r.addresses = acc.addresses;
            job_done(s, std::move(r));
            continue;
        }
        if (loaded && job.type == MSG_LOGIN) {
            r.loaded = true;
            r.addresses = acc.addresses;
        }
        /* a file that is present but cannot be read is an account all the
         * same: never created over, and its owner is not told the password
         * was wrong */
        const bool unreadable = !loaded && account_exists(s->cfg.data.c_str(), job.name.c_str());
        if (job.type == MSG_ACCOUNT_CREATE) {
            if (loaded || unreadable) {
                r.reason = "server.account.name_taken";
            } else {
                s->key_derivations++;
                acc = Account();
                acc.name = job.name;
                if (account_set_password(&acc, job.password.data(), job.password.size(), s->cfg.scrypt_n) &&
                    account_save(s->cfg.data.c_str(), &acc)) {
                    r.ok = true;
                    r.acc = acc;
                } else {
                    r.reason = "server.login.busy";
                }
            }
        } else if (loaded && password_derives(s, acc, job.password)) {
            r.ok = true;
            r.acc = acc;
        } else if (unreadable) {
            r.reason = "server.login.account_unreadable";
        } else {
            r.reason = "server.login.bad_credentials";
            r.no_account = !loaded;
            r.wrong = loaded;
        }
        login_cleanse(job.password);
        job_done(s, std::move(r));
    }
}
