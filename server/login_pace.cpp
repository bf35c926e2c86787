/* The pace of login attempts (login_pace.h): the buckets of a name from
 * an address, of a name over the addresses its account never logged in
 * from, of a name's tries for new addresses, and of an address's wrong
 * passwords; given back by a login that succeeds and by a name with no
 * account, held by an end for flooding, and forgotten once full again.
 * Tick thread only. */
#include "login_pace.h"

#include <algorithm>

#include "address_key.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* How often the buckets full again are looked for. */
constexpr double kLoginSweepSeconds = 5.0;

/* The buckets share one table under keys no two kinds can share: a name
 * holds no control character, so "name\naddress" is a name from an
 * address, "name" the name over all addresses, "\naddress" an address's
 * wrong passwords and "\tname" the name's tries for new addresses. */
constexpr char kKeyJoin = '\n';
constexpr char kNewcomerMark = '\t';
enum Kind { KIND_OWN, KIND_SHARED, KIND_ADDRESS, KIND_NEWCOMER };

std::string own_key(const std::string &name, const std::string &address) { return name + kKeyJoin + address; }
std::string address_key(const std::string &address) { return kKeyJoin + address; }
std::string newcomer_key(const std::string &name) { return kNewcomerMark + name; }

Kind kind_of(const std::string &key) {
    if (!key.empty() && key[0] == kKeyJoin) return KIND_ADDRESS;
    if (!key.empty() && key[0] == kNewcomerMark) return KIND_NEWCOMER;
    return key.find(kKeyJoin) == std::string::npos ? KIND_SHARED : KIND_OWN;
}

double burst_of(Kind k) {
    switch (k) {
    case KIND_OWN: return kLoginTriesBurst;
    case KIND_SHARED: return kLoginNameTriesBurst;
    case KIND_NEWCOMER: return kLoginNewcomerBurst;
    default: return kLoginAddressWrongBurst;
    }
}
double seconds_of(Kind k) {
    switch (k) {
    case KIND_OWN: return kLoginTrySeconds;
    case KIND_SHARED: return kLoginNameTrySeconds;
    case KIND_NEWCOMER: return kLoginNewcomerSeconds;
    default: return kLoginAddressWrongSeconds;
    }
}

/* What p of kind holds at now, refilled since it was last counted. */
double tries_at(const LoginPace &p, Kind k, double now) {
    return std::min(burst_of(k), p.tokens + std::max(0.0, now - p.at) / seconds_of(k));
}

/* The wrong passwords p (a name's from an address) still remembers. */
int wrongs_at(const LoginPace &p, double now) { return now - p.wrong_at < kLoginWrongMemorySeconds ? p.wrongs : 0; }

using Table = std::unordered_map<std::string, LoginPace>;

/* True when the bucket at it may be forgotten at now: full, held no
 * longer, and (a name's from an address) no wrong password remembered. */
bool at_rest(const Table::const_iterator &it, double now) {
    const Kind k = kind_of(it->first);
    return tries_at(it->second, k, now) >= burst_of(k) && now >= it->second.held_until &&
           (k != KIND_OWN || wrongs_at(it->second, now) == 0);
}

/* The name or address a key is of, for the log. */
std::string subject_of(const std::string &key) {
    switch (kind_of(key)) {
    case KIND_ADDRESS:
    case KIND_NEWCOMER: return key.substr(1);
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
            n_log(LOG_NOTICE, "server: %s slowed down: %ld of its logins waited or were refused for its wrong passwords",
                  subject_of(it->first).c_str(), it->second.refused);
        else if (k != KIND_NEWCOMER)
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
        it = s->login_paces.emplace(key, LoginPace{burst_of(k), now, 0, 0, 0, 0, 0}).first;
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

/* True when account name logged in from the address keyed address (its
 * digest in the name's homes), or from peer itself (an IPv6 home kept
 * before homes were kept by their /64; empty when not known). */
bool known_from(const GameServer *s, const std::string &name, const std::string &address, const std::string &peer) {
    auto it = s->login_known.find(name);
    if (it == s->login_known.end() || it->second.empty()) return false;
    const auto has = [&](const std::string &digest) {
        return !digest.empty() && std::find(it->second.begin(), it->second.end(), digest) != it->second.end();
    };
    return has(account_address_digest(name, address)) ||
           (!peer.empty() && peer != address && has(account_address_digest(name, peer)));
}

/* The wrong passwords of name from the address keyed address still
 * remembered. */
int wrongs_of(const GameServer *s, const std::string &name, const std::string &address, double now) {
    auto it = s->login_paces.find(own_key(name, address));
    return it == s->login_paces.end() ? 0 : wrongs_at(it->second, now);
}

/* One refusal (or wait, of an address's bucket) more of p; the first of a
 * stretch logged. */
void refuse(LoginPace &p, const Session *se, const std::string &name, Kind k) {
    if (p.refused++ > 0) return;
    if (k == KIND_ADDRESS)
        n_log(LOG_NOTICE, "server: %s: wrong passwords from this address come faster than %.0f at once and one in "
                          "%.0f s: its logins wait their turn until they slow",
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

/* Takes one of the address's tries for an attempt about to go while the
 * address has sent wrong passwords: true when it may go (the bucket whole
 * again, nothing taken, or one taken into *taken), false when it must
 * wait. */
bool reserve(GameServer *s, LoginTaken *taken, double now) {
    LoginPace *w = kept(s, address_key(taken->address), now);
    if (!w || w->tokens >= kLoginAddressWrongBurst) return true;
    if (w->tokens < 1.0) return false;
    w->tokens -= 1.0;
    taken->reserved = true;
    return true;
}

/* Gives one try back to the bucket under key, at most its burst,
 * forgetting it when at rest. */
void give(GameServer *s, const std::string &key, double tries, double now) {
    auto it = s->login_paces.find(key);
    if (it == s->login_paces.end()) return;
    const Kind k = kind_of(it->first);
    it->second.tokens = std::min(burst_of(k), tries_at(it->second, k, now) + tries);
    it->second.at = now;
    if (at_rest(it, now)) forget(s, it);
}

} // namespace

std::string login_pace_home_digest(const std::string &name, const std::string &peer) {
    return account_address_digest(name, peer_address_key(peer));
}

LoginPaceVerdict login_pace_take(GameServer *s, Session *se, const std::string &name, LoginTaken *taken) {
    *taken = LoginTaken();
    taken->name = name;
    taken->address = peer_address_key(se->peer);
    /* an offline server's payloads are a tool's, on a clock that stands */
    if (s->offline) return LOGIN_PACE_GO;
    const double now = server_now(s);
    if (LoginPace *held = kept(s, name, now); held && now < held->held_until) {
        if (held->refused++ == 0)
            n_log(LOG_NOTICE, "server: %s: login for account '%s' refused: it was ended for its flood %.0f s ago",
                  se->peer.c_str(), name.c_str(), now - (held->held_until - kLoginTrySeconds));
        return LOGIN_PACE_REFUSED;
    }
    const std::string own = own_key(name, taken->address);
    LoginPace *mine = bucket(s, own, now);
    if (mine && mine->tokens < 1.0) {
        refuse(*mine, se, name, KIND_OWN);
        return LOGIN_PACE_REFUSED;
    }
    const int wrongs = mine ? wrongs_at(*mine, now) : 0;
    const bool home = known_from(s, name, taken->address, se->peer);
    LoginPace *all = nullptr, *newcomer = nullptr;
    if (!home) {
        all = bucket(s, name, now);
        if (all && all->tokens < 1.0) {
            /* guessers at many addresses emptied it: an address that has
             * hardly guessed this name gets a try of its own */
            if (wrongs < kLoginNewcomerWrongMax && (wrongs == 0 || mine->newcomer_wrongs == wrongs))
                newcomer = bucket(s, newcomer_key(name), now);
            if (!newcomer || newcomer->tokens < 1.0) {
                refuse(*all, se, name, KIND_SHARED);
                return LOGIN_PACE_REFUSED;
            }
            all = nullptr;
        }
    }
    if (mine) {
        mine->tokens -= 1.0;
        taken->own = true;
    }
    if (all) {
        all->tokens -= 1.0;
        taken->shared = true;
    }
    if (newcomer) {
        newcomer->tokens -= 1.0;
        taken->newcomer = true;
    }
    /* others' wrong passwords at this address never refuse it: at most it
     * waits for the address's next try; a home whose owner sent no wrong
     * password from it does not wait */
    taken->home = home && wrongs == 0;
    if (taken->home) return LOGIN_PACE_GO;
    if (reserve(s, taken, now)) return LOGIN_PACE_GO;
    if (LoginPace *w = kept(s, address_key(taken->address), now)) refuse(*w, se, name, KIND_ADDRESS);
    return LOGIN_PACE_WAIT;
}

bool login_pace_release(GameServer *s, LoginTaken *taken) {
    const double now = server_now(s);
    /* its homes read from its file since it began to wait */
    if (known_from(s, taken->name, taken->address, "") && wrongs_of(s, taken->name, taken->address, now) == 0) {
        taken->home = true;
        return true;
    }
    return reserve(s, taken, now);
}

bool login_pace_homes_unread(const GameServer *s, const std::string &name) {
    return !s->offline && !s->login_known.count(name) && s->login_known.size() < kLoginPacedNamesMax;
}

void login_pace_settle(GameServer *s, const LoginTaken &taken, LoginOutcome outcome) {
    if (s->offline || taken.name.empty()) return;
    const double now = server_now(s);
    const std::string own = own_key(taken.name, taken.address), wrong_key = address_key(taken.address);
    if (outcome == LOGIN_WRONG) {
        /* the try it held is the cost; without one, one is taken now */
        if (!taken.reserved)
            if (LoginPace *w = bucket(s, wrong_key, now)) w->tokens = std::max(0.0, w->tokens - 1.0);
        if (LoginPace *mine = bucket(s, own, now)) {
            if (wrongs_at(*mine, now) == 0) mine->newcomer_wrongs = 0;
            mine->wrongs = wrongs_at(*mine, now) + 1;
            mine->newcomer_wrongs += taken.newcomer ? 1 : 0;
            mine->wrong_at = now;
        }
        return;
    }
    double back = taken.reserved ? 1.0 : 0.0;
    if (outcome == LOGIN_RIGHT) {
        /* the wrong passwords of this name from here were its owner's
         * typos: what they cost the address is given back */
        if (auto it = s->login_paces.find(own); it != s->login_paces.end()) {
            back += wrongs_at(it->second, now);
            it->second.wrongs = it->second.newcomer_wrongs = 0;
        }
    }
    if (back > 0) give(s, wrong_key, back, now);
    if (outcome == LOGIN_UNCHECKED) return; /* tries in flight stay spent, as a wrong one's */
    if (taken.own) give(s, own, 1.0, now);
    if (taken.shared) give(s, taken.name, 1.0, now);
    if (taken.newcomer) give(s, newcomer_key(taken.name), 1.0, now);
}

bool login_pace_suspect(const GameServer *s, const std::string &peer) {
    auto it = s->login_paces.find(address_key(peer_address_key(peer)));
    return it != s->login_paces.end() && tries_at(it->second, KIND_ADDRESS, server_now(s)) < kLoginAddressWrongBurst;
}

void login_pace_known(GameServer *s, const std::string &name, const std::vector<std::string> &digests) {
    if (s->offline) return;
    auto it = s->login_known.find(name);
    if (it == s->login_known.end()) {
        /* kept even when empty: its file was read */
        if (s->login_known.size() >= kLoginPacedNamesMax) return;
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
    if (all == s->login_paces.end())
        all = s->login_paces.emplace(name, LoginPace{kLoginNameTriesBurst, now, 0, 0, 0, 0, 0}).first;
    all->second.held_until = now + kLoginTrySeconds;
}

void login_pace_tick(GameServer *s, double now) {
    if (now < s->login_paces_swept_at + kLoginSweepSeconds) return;
    s->login_paces_swept_at = now;
    for (auto it = s->login_paces.begin(); it != s->login_paces.end();) {
        if (at_rest(it, now)) {
            it = forget(s, it);
            continue;
        }
        /* full again but its wrong passwords still remembered: the
         * stretch of refusals is over all the same */
        LoginPace &p = it->second;
        const Kind k = kind_of(it->first);
        if (k == KIND_OWN && p.refused > 0 && tries_at(p, k, now) >= burst_of(k) && now >= p.held_until) {
            n_log(LOG_NOTICE, "server: login attempts for account '%s' slowed down: %ld were refused for their pace",
                  subject_of(it->first).c_str(), p.refused);
            p.refused = 0;
        }
        ++it;
    }
    if (s->login_paces.size() < kLoginPacedNamesMax) s->login_paces_full_told = false;
}
