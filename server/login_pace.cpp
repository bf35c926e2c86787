/* The pace of login attempts (login_pace.h): the buckets of a name from
 * an address, of a name over the addresses its account never logged in
 * from, and of an address's wrong passwords; given back by a login that
 * succeeds and by a name with no account, held by an end for flooding, and
 * forgotten once full again. Tick thread only. */
#include "login_pace.h"

#include <algorithm>

#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* How often the buckets full again are looked for. */
constexpr double kSweepSeconds = 5.0;

/* The buckets share one table under keys no two kinds can share: a name
 * holds no '\n', so "name\naddress" is a name from an address, "name" the
 * name over all addresses and "\naddress" an address's wrong passwords. */
constexpr char kKeyJoin = '\n';
enum Kind { KIND_OWN, KIND_SHARED, KIND_ADDRESS };

std::string own_key(const std::string &name, const std::string &address) { return name + kKeyJoin + address; }
std::string address_key(const std::string &address) { return kKeyJoin + address; }

Kind kind_of(const std::string &key) {
    if (!key.empty() && key[0] == kKeyJoin) return KIND_ADDRESS;
    return key.find(kKeyJoin) == std::string::npos ? KIND_SHARED : KIND_OWN;
}

double burst_of(Kind k) {
    return k == KIND_OWN ? kLoginTriesBurst : k == KIND_SHARED ? kLoginNameTriesBurst : kLoginAddressWrongBurst;
}
double seconds_of(Kind k) {
    return k == KIND_OWN ? kLoginTrySeconds : k == KIND_SHARED ? kLoginNameTrySeconds : kLoginAddressWrongSeconds;
}

/* What p of kind holds at now, refilled since it was last counted. */
double tries_at(const LoginPace &p, Kind k, double now) {
    return std::min(burst_of(k), p.tokens + std::max(0.0, now - p.at) / seconds_of(k));
}

using Table = std::unordered_map<std::string, LoginPace>;

/* The name or address a key is of, for the log. */
std::string subject_of(const std::string &key) {
    switch (kind_of(key)) {
    case KIND_ADDRESS: return key.substr(1);
    case KIND_OWN: return key.substr(0, key.find(kKeyJoin));
    default: return key;
    }
}

/* Forgets the bucket at it, saying with its count that a stretch of
 * refusals is over. */
Table::iterator forget(GameServer *s, Table::iterator it) {
    const Kind k = kind_of(it->first);
    if (it->second.refused > 0) {
        if (k == KIND_ADDRESS)
            n_log(LOG_NOTICE, "server: %s slowed down: %ld of its logins were refused for its wrong passwords",
                  subject_of(it->first).c_str(), it->second.refused);
        else
            n_log(LOG_NOTICE, "server: login attempts for account '%s'%s slowed down: %ld were refused for their pace",
                  subject_of(it->first).c_str(), k == KIND_SHARED ? " from addresses it never logged in from" : "",
                  it->second.refused);
    }
    if (k == KIND_OWN) s->login_paced--;
    return s->login_paces.erase(it);
}

/* The bucket under key, counted at now: made whole when new; NULL past
 * the table's bound (that bucket goes unpaced, logged once). */
LoginPace *bucket(GameServer *s, const std::string &key, double now) {
    const Kind k = kind_of(key);
    auto it = s->login_paces.find(key);
    if (it == s->login_paces.end()) {
        if (s->login_paces.size() >= kLoginPacedNamesMax) {
            if (!s->login_paces_full_told) {
                s->login_paces_full_told = true;
                n_log(LOG_WARNING, "server: login attempts of %zu account names and addresses are paced, as many "
                                   "as kept: newer ones go unpaced until some slow down",
                      s->login_paces.size());
            }
            return nullptr;
        }
        it = s->login_paces.emplace(key, LoginPace{burst_of(k), now, 0, 0}).first;
        if (k == KIND_OWN) s->login_paced++;
    }
    LoginPace &p = it->second;
    p.tokens = tries_at(p, k, now);
    p.at = now;
    return &p;
}

/* The bucket under key when it is kept, counted at now; NULL otherwise. */
LoginPace *kept(GameServer *s, const std::string &key, double now) {
    auto it = s->login_paces.find(key);
    if (it == s->login_paces.end()) return nullptr;
    it->second.tokens = tries_at(it->second, kind_of(it->first), now);
    it->second.at = now;
    return &it->second;
}

bool known_from(const GameServer *s, const std::string &name, const std::string &address) {
    auto it = s->login_known.find(name);
    if (it == s->login_known.end() || it->second.empty()) return false;
    const std::string digest = account_address_digest(name, address);
    return std::find(it->second.begin(), it->second.end(), digest) != it->second.end();
}

/* One refusal more of p; the first of a stretch logged. */
void refuse(LoginPace &p, const Session *se, const std::string &name, Kind k) {
    if (p.refused++ > 0) return;
    if (k == KIND_ADDRESS)
        n_log(LOG_NOTICE, "server: %s: wrong passwords from this address come faster than %.0f at once and one in "
                          "%.0f s: its logins are refused until they slow",
              se->peer.c_str(), kLoginAddressWrongBurst, kLoginAddressWrongSeconds);
    else if (k == KIND_SHARED)
        n_log(LOG_NOTICE, "server: %s: login attempts for account '%s' from addresses it never logged in from come "
                          "faster than %.0f at once and one in %.0f s: refused until they slow",
              se->peer.c_str(), name.c_str(), kLoginNameTriesBurst, kLoginNameTrySeconds);
    else
        n_log(LOG_NOTICE, "server: %s: login attempts for account '%s' come faster than %.0f at once and one in "
                          "%.0f s: refused until they slow",
              se->peer.c_str(), name.c_str(), kLoginTriesBurst, kLoginTrySeconds);
}

} // namespace

bool login_pace_take(GameServer *s, Session *se, const std::string &name, LoginTaken *taken) {
    *taken = LoginTaken();
    /* an offline server's payloads are a tool's, on a clock that stands */
    if (s->offline) return true;
    const double now = server_now(s);
    if (LoginPace *held = kept(s, name, now); held && now < held->held_until) {
        if (held->refused++ == 0)
            n_log(LOG_NOTICE, "server: %s: login for account '%s' refused: it was ended for its flood %.0f s ago",
                  se->peer.c_str(), name.c_str(), now - (held->held_until - kLoginTrySeconds));
        return false;
    }
    /* checked, not taken: only a password that proves wrong costs it */
    if (LoginPace *addr = kept(s, address_key(se->peer), now); addr && addr->tokens < 1.0) {
        refuse(*addr, se, name, KIND_ADDRESS);
        return false;
    }
    const std::string own = own_key(name, se->peer);
    LoginPace *mine = bucket(s, own, now);
    if (mine && mine->tokens < 1.0) {
        refuse(*mine, se, name, KIND_OWN);
        return false;
    }
    LoginPace *all = nullptr;
    if (!known_from(s, name, se->peer)) {
        all = bucket(s, name, now);
        if (all && all->tokens < 1.0) {
            refuse(*all, se, name, KIND_SHARED);
            return false;
        }
    }
    if (mine) {
        mine->tokens -= 1.0;
        taken->own = own;
    }
    if (all) {
        all->tokens -= 1.0;
        taken->shared = name;
    }
    return true;
}

void login_pace_give_back(GameServer *s, const LoginTaken &taken) {
    const double now = server_now(s);
    for (const std::string *key : {&taken.own, &taken.shared}) {
        if (key->empty()) continue;
        auto it = s->login_paces.find(*key);
        if (it == s->login_paces.end()) continue;
        const Kind k = kind_of(it->first);
        LoginPace &p = it->second;
        p.tokens = std::min(burst_of(k), tries_at(p, k, now) + 1.0);
        p.at = now;
        if (p.tokens >= burst_of(k) && now >= p.held_until) forget(s, it);
    }
}

void login_pace_wrong(GameServer *s, const std::string &address) {
    if (s->offline) return;
    if (LoginPace *p = bucket(s, address_key(address), server_now(s))) p->tokens = std::max(0.0, p->tokens - 1.0);
}

bool login_pace_suspect(const GameServer *s, const std::string &address) {
    auto it = s->login_paces.find(address_key(address));
    return it != s->login_paces.end() && tries_at(it->second, KIND_ADDRESS, server_now(s)) < kLoginAddressWrongBurst;
}

void login_pace_known(GameServer *s, const std::string &name, const std::vector<std::string> &digests) {
    if (s->offline) return;
    auto it = s->login_known.find(name);
    if (it == s->login_known.end()) {
        if (digests.empty() || s->login_known.size() >= kLoginPacedNamesMax) return;
        it = s->login_known.emplace(name, std::vector<std::string>()).first;
    }
    it->second = digests;
}

void login_pace_empty(GameServer *s, const std::string &name) {
    if (s->offline) return;
    const double now = server_now(s);
    /* past the table's bound the end still holds: the newest name matters
     * more than one at rest, and the sweep makes room */
    auto all = s->login_paces.find(name);
    if (all == s->login_paces.end()) all = s->login_paces.emplace(name, LoginPace{kLoginNameTriesBurst, now, 0, 0}).first;
    all->second.held_until = now + kLoginTrySeconds;
}

void login_pace_tick(GameServer *s, double now) {
    if (now < s->login_paces_swept_at + kSweepSeconds) return;
    s->login_paces_swept_at = now;
    for (auto it = s->login_paces.begin(); it != s->login_paces.end();) {
        if (tries_at(it->second, kind_of(it->first), now) >= burst_of(kind_of(it->first)) &&
            now >= it->second.held_until)
            it = forget(s, it);
        else ++it;
    }
    if (s->login_paces.size() < kLoginPacedNamesMax) s->login_paces_full_told = false;
}
