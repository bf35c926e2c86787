/* The pace of login attempts per account name (login_pace.h): the bucket
 * each name's attempts take from, given back by a login that succeeds and
 * by a name with no account, emptied by an end for flooding, and forgotten
 * once full again. Tick thread only. */
#include "login_pace.h"

#include <algorithm>

#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* How often the names whose buckets are full again are looked for. */
constexpr double kSweepSeconds = 5.0;

constexpr double kTriesPerSecond = 1.0 / kLoginTrySeconds;

/* What p holds at now, refilled since it was last counted. */
double tries_at(const LoginPace &p, double now) {
    return std::min(kLoginTriesBurst, p.tokens + std::max(0.0, now - p.at) * kTriesPerSecond);
}

void count(GameServer *s) { s->login_paced.store((long)s->login_paces.size()); }

/* A known address's bucket for a name is kept under the name, a byte no
 * name may hold, and the address. */
constexpr char kKeyJoin = '\n';

std::string own_key(const std::string &name, const std::string &address) { return name + kKeyJoin + address; }

/* The account name a bucket's key is of. */
std::string name_of(const std::string &key) { return key.substr(0, key.find(kKeyJoin)); }

bool known_from(const GameServer *s, const std::string &name, const std::string &address) {
    auto it = s->login_known.find(name);
    return it != s->login_known.end() && std::find(it->second.begin(), it->second.end(), address) != it->second.end();
}

/* Forgets the name at it, saying with its count that a stretch of
 * refusals is over. */
std::unordered_map<std::string, LoginPace>::iterator forget(GameServer *s,
                                                            std::unordered_map<std::string, LoginPace>::iterator it) {
    if (it->second.refused > 0)
        n_log(LOG_NOTICE, "server: login attempts for account '%s' slowed down: %ld were refused for their pace",
              name_of(it->first).c_str(), it->second.refused);
    return s->login_paces.erase(it);
}

} // namespace

bool login_pace_take(GameServer *s, Session *se, const std::string &name, std::string *key) {
    *key = known_from(s, name, se->peer) ? own_key(name, se->peer) : name;
    /* an offline server's payloads are a tool's, on a clock that stands */
    if (s->offline) return true;
    const double now = server_now(s);
    auto it = s->login_paces.find(*key);
    if (it == s->login_paces.end()) {
        if (s->login_paces.size() >= kLoginPacedNamesMax) {
            if (!s->login_paces_full_told) {
                s->login_paces_full_told = true;
                n_log(LOG_WARNING, "server: login attempts of %zu account names are paced, as many as kept: "
                                   "newer names go unpaced until some slow down",
                      s->login_paces.size());
            }
            return true;
        }
        it = s->login_paces.emplace(*key, LoginPace{kLoginTriesBurst, now, 0}).first;
        count(s);
    }
    LoginPace &p = it->second;
    p.tokens = tries_at(p, now);
    p.at = now;
    if (p.tokens >= 1.0) {
        p.tokens -= 1.0;
        return true;
    }
    if (p.refused++ == 0)
        n_log(LOG_NOTICE, "server: %s: login attempts for account '%s' come faster than %.0f at once and one in "
                          "%.0f s: refused until they slow",
              se->peer.c_str(), name.c_str(), kLoginTriesBurst, kLoginTrySeconds);
    return false;
}

void login_pace_give_back(GameServer *s, const std::string &key) {
    auto it = s->login_paces.find(key);
    if (it == s->login_paces.end()) return;
    const double now = server_now(s);
    LoginPace &p = it->second;
    p.tokens = std::min(kLoginTriesBurst, tries_at(p, now) + 1.0);
    p.at = now;
    if (p.tokens >= kLoginTriesBurst) {
        forget(s, it);
        count(s);
    }
}

void login_pace_known(GameServer *s, const std::string &name, const std::string &address) {
    if (s->offline) return;
    auto it = s->login_known.find(name);
    if (it == s->login_known.end()) {
        if (s->login_known.size() >= kLoginPacedNamesMax) return;
        it = s->login_known.emplace(name, std::vector<std::string>()).first;
    }
    std::vector<std::string> &addrs = it->second;
    addrs.erase(std::remove(addrs.begin(), addrs.end(), address), addrs.end());
    if (addrs.size() >= kLoginKnownAddressesMax) addrs.erase(addrs.begin());
    addrs.push_back(address);
}

void login_pace_empty(GameServer *s, const std::string &name) {
    if (s->offline) return;
    s->login_known.erase(name);
    const double now = server_now(s);
    auto it = s->login_paces.find(name);
    if (it == s->login_paces.end()) {
        /* past the table's bound the end still holds: the newest name
         * matters more than one at rest, and the sweep makes room */
        it = s->login_paces.emplace(name, LoginPace{}).first;
        count(s);
    }
    it->second.tokens = 0.0;
    it->second.at = now;
}

void login_pace_tick(GameServer *s, double now) {
    if (now < s->login_paces_swept_at + kSweepSeconds) return;
    s->login_paces_swept_at = now;
    for (auto it = s->login_paces.begin(); it != s->login_paces.end();) {
        if (tries_at(it->second, now) >= kLoginTriesBurst) it = forget(s, it);
        else ++it;
    }
    if (s->login_paces.size() < kLoginPacedNamesMax) s->login_paces_full_told = false;
    count(s);
}
