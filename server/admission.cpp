/* What connections without a login may hold. Every connection costs a
 * descriptor, and the same descriptors open the account, ground and log
 * files: the server holds at most the limit less those open at start and a
 * reserve, so the writer never fails for want of one. Before the login a
 * connection has deadlines (hello, then login) and counts against its
 * address, whose new connections have a pace; near the bound in total the
 * address waiting with the most gives way first. It is answered only what
 * a login needs. */
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "address_key.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_reactor.h"

namespace {

/* Descriptors kept out of the connections' reach: the writer's temporary
 * and target files and its directory, the key-derivation worker's account
 * reads, the chat log, the map views, the accept threads' descriptor in
 * hand, with plenty to spare. */
const long kFdReserve = 64;
/* The fewest connections any limit leaves, so a tiny one still serves. */
const int kMinConnections = 8;
/* Clock requests before the login: a burst and the pace after it (a test
 * or a tool may use them as round trips, one a tick; a flood asks for
 * thousands). */
const double kPreloginClockBurst = 40.0;
const double kPreloginClockPerSecond = 40.0;
/* Requests outside what a login needs, or refused, that end the
 * connection before it. */
const int kPreloginIgnoredMax = 64;
/* Seconds a new connection has before it may give way to its address's
 * bound: clients behind one address that connect together send their
 * hello and login at once, and under load those are read a tick or more
 * after the connection is taken. */
const double kSettleSeconds = 2.0;
/* Seconds a client's word that it waits for its player holds: it says it
 * again every few seconds while its login screen is up. */
const double kSaidWaitingSeconds = 15.0;
/* Seconds without a request after which a waiting connection is idle:
 * past its address's bound the idle ones give way before those still
 * asking, since a new account's login comes after its creation is
 * answered, under load ticks later. */
const double kIdleSeconds = 2.0;
/* What the reactor reads of a connection before its login, ahead of the
 * tick: a login needs a hello, the login and a few asset or clock
 * requests in flight, and a flooder's thousands of frames wait in its own
 * socket instead of this process, to be dropped unread when it is ended.
 * The login raises it to the reactor's own. */
const size_t kPreloginHoldFrames = 32;
const size_t kPreloginHoldBytes = 2048;
/* Seconds between the log lines saying waiting connections gave way. */
const double kRoomLogSeconds = 10.0;
/* Addresses whose pace of new connections is kept at once; past it a
 * newcomer's address goes unpaced (the bound in total still holds what
 * it costs), so a flood from a whole range cannot grow the table. */
const size_t kPacedAddressesMax = 65536;
/* How often the tick forgets the addresses whose pace has recovered. */
const double kPaceSweepSeconds = 1.0;

/* Descriptors this process holds open now; -1 when it cannot tell. */
long open_descriptors() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    long n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1; /* the directory's own */
}

bool waiting_for_login(const Session *se) { return se->state != S_LOGGED_IN && !se->closing; }

/* Waiting sessions that may give way: not one whose login is being checked. */
bool may_give_way(const Session *se) { return waiting_for_login(se) && !se->kdf_pending; }

/* The last time a waiting session was heard from: its last request, or
 * its opening. */
double last_heard(const Session *se) { return std::max(se->opened_at, se->last_request_at); }

/* Sessions waiting for a login, by address (an IPv6 one by its /64:
 * peer_address_key), oldest first (by session id). */
std::unordered_map<std::string, std::vector<Session *>> waiting_by_address(GameServer *s) {
    std::unordered_map<std::string, std::vector<Session *>> by_peer;
    for (auto &kv : s->sessions)
        if (waiting_for_login(kv.second.get()))
            by_peer[peer_address_key(kv.second->peer)].push_back(kv.second.get());
    return by_peer;
}

/* A client that said it waits for its player at its login screen, its
 * download done (no asset asked for since), and said so lately. */
bool at_login_screen(const Session *se, double now) {
    return se->said_waiting_at >= 0 && se->said_waiting_at >= se->asked_asset_at &&
           now - se->said_waiting_at <= kSaidWaitingSeconds;
}

/* The excess of waiting over bound gives way: the idle ones first, then
 * those still asking, oldest first each, none of them in its first
 * seconds. How many were ended. */
int give_way(const std::vector<Session *> &waiting, int bound, double now) {
    int excess = (int)waiting.size() - bound, ended = 0;
    for (int idle_only = 1; idle_only >= 0 && excess > 0; idle_only--)
        for (Session *se : waiting) {
            if (excess <= 0) break;
            if (!may_give_way(se) || now - se->opened_at < kSettleSeconds) continue;
            if (idle_only && now - last_heard(se) <= kIdleSeconds) continue;
            server_close_session(se, "past its address's bound");
            excess--;
            ended++;
        }
    return ended;
}

/* The bounds per address: the clients at their login screens count
 * against a bound of their own, every other waiting connection (those
 * still downloading, those that said nothing) against the address's
 * bound. How many were ended. */
int bound_per_address(GameServer *s, double now) {
    const int bound = std::max(1, s->cfg.prelogin_per_address);
    const int screens = std::max(0, s->cfg.prelogin_screens_per_address);
    int ended = 0;
    for (auto &kv : waiting_by_address(s)) {
        std::vector<Session *> others, at_screen;
        for (Session *se : kv.second) (at_login_screen(se, now) ? at_screen : others).push_back(se);
        ended += give_way(others, bound, now) + give_way(at_screen, screens, now);
    }
    return ended;
}

/* The room in total: accepts go on between ticks, so the tick keeps an
 * eighth of the bound free for them. The address waiting with the most
 * connections gives way first, its newest one, so one address opening
 * connections without end takes the room from nobody else; between
 * addresses waiting with as many, the one waiting longest. Connections
 * already ending are not counted: a closer thread that lags behind must
 * not have the tick end more for them. How many were ended. */
int keep_room(GameServer *s) {
    const int room = std::max(2, s->max_connections / 8);
    int live = (int)s->handshaking.size();
    for (auto &kv : s->sessions) live += !kv.second->closing;
    int excess = live - (s->max_connections - room);
    if (excess <= 0) return 0;
    auto by_peer = waiting_by_address(s);
    struct Holder {
        std::vector<Session *> *waiting; /* oldest first */
        int count;                       /* still waiting, those that may not give way too */
        int next;                        /* where the search for its newest that may give way goes on */
    };
    std::vector<Holder> holders;
    for (auto &kv : by_peer) holders.push_back({&kv.second, (int)kv.second.size(), (int)kv.second.size() - 1});
    /* the most waiting first; between as many, the longest waiting */
    const auto before = [&](size_t a, size_t b) {
        const Holder &x = holders[a], &y = holders[b];
        return std::make_tuple(x.count, -(long long)x.waiting->front()->sid) <
               std::make_tuple(y.count, -(long long)y.waiting->front()->sid);
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(before)> order(before);
    for (size_t i = 0; i < holders.size(); i++) order.push(i);
    int ended = 0;
    while (excess > 0 && !order.empty()) {
        Holder &h = holders[order.top()];
        const size_t at = order.top();
        order.pop();
        while (h.next >= 0 && !may_give_way((*h.waiting)[h.next])) h.next--;
        if (h.next < 0) continue; /* all of it has its login in hand */
        server_close_session((*h.waiting)[h.next--], "room for newer connections");
        h.count--;
        excess--;
        ended++;
        order.push(at);
    }
    return ended;
}

void deadlines(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (se->closing || se->state == S_LOGGED_IN) continue;
        if (se->state == S_CONNECTED && now > se->hello_due) {
            n_log(LOG_NOTICE, "server: %s said no hello within %.0f s", se->peer.c_str(), s->cfg.hello_seconds);
            server_close_session(se, "no hello");
        } else if (se->state == S_HELLO && !se->kdf_pending && now > se->login_due) {
            n_log(LOG_NOTICE, "server: %s did not log in within %.0f s of its hello", se->peer.c_str(),
                  s->cfg.login_seconds);
            server_close_session(se, "no login");
        }
    }
}

/* A clock request before the login: true while the pace allows one. */
bool take_clock_token(GameServer *s, Session *se) {
    const double now = server_now(s);
    const double earned = se->clock_tokens_at < 0 ? kPreloginClockBurst : (now - se->clock_tokens_at) * kPreloginClockPerSecond;
    se->clock_tokens = std::min(kPreloginClockBurst, se->clock_tokens + earned);
    se->clock_tokens_at = now;
    if (se->clock_tokens < 1.0) return false;
    se->clock_tokens -= 1.0;
    return true;
}

/* The connections an address may open at once, and a second after. */
double pace_burst(const GameServer *s) { return (double)s->cfg.connects_per_address_burst; }
double pace_rate(const GameServer *s) { return std::max(0.0, s->cfg.connects_per_address_per_second); }

/* The pace's connections in hand of p at now, refilled since it was last
 * counted. */
double pace_tokens(const GameServer *s, const AddressPace &p, double now) {
    return std::min(pace_burst(s), p.tokens + std::max(0.0, now - p.at) * pace_rate(s));
}

/* On an accept thread: true when peer may open one more connection now
 * (taken from its address's pace, an IPv6 one's by its /64), false past
 * its pace; the first refusal of an episode logged. */
bool pace_allows(GameServer *s, const char *peer) {
    if (s->cfg.connects_per_address_burst <= 0) return true;
    const double now = server_now(s);
    const std::string key = peer_address_key(peer);
    const char *addr = key.c_str();
    std::lock_guard<std::mutex> g(s->pace_lock);
    auto it = s->address_paces.find(key);
    if (it == s->address_paces.end()) {
        if (s->address_paces.size() >= kPacedAddressesMax) return true;
        it = s->address_paces.emplace(key, AddressPace{pace_burst(s), now, 0}).first;
    }
    AddressPace &p = it->second;
    p.tokens = pace_tokens(s, p, now);
    p.at = now;
    if (p.tokens >= 1.0) {
        p.tokens -= 1.0;
        return true;
    }
    if (p.refused++ == 0)
        n_log(LOG_NOTICE, "server: %s opens connections faster than %d at once and %.0f a second: its newcomers are "
                          "refused until it slows",
              addr, s->cfg.connects_per_address_burst, pace_rate(s));
    return false;
}

/* Forgets, once a second, the addresses whose pace has recovered whole,
 * logging how many connections each had refused. */
void sweep_paces(GameServer *s, double now) {
    if (now - s->address_paces_swept_at < kPaceSweepSeconds) return;
    s->address_paces_swept_at = now;
    std::lock_guard<std::mutex> g(s->pace_lock);
    for (auto it = s->address_paces.begin(); it != s->address_paces.end();) {
        if (pace_tokens(s, it->second, now) < pace_burst(s)) {
            ++it;
            continue;
        }
        if (it->second.refused > 0)
            n_log(LOG_NOTICE, "server: %s slowed down: %ld of its connections were refused for their pace",
                  it->first.c_str(), it->second.refused);
        it = s->address_paces.erase(it);
    }
}

/* The waiting connections ended since the last line, told at most every
 * kRoomLogSeconds. */
void tell_endings(GameServer *s, double now) {
    const int ended = s->ended_past_address + s->ended_for_room;
    if (ended == 0 || (s->room_told_at >= 0 && now - s->room_told_at < kRoomLogSeconds)) return;
    s->room_told_at = now;
    n_log(LOG_NOTICE, "server: %d connection(s) waiting for a login ended for newer ones (%d past their address's "
                      "bound, %d to keep room; %d open, at most %d)",
          ended, s->ended_past_address, s->ended_for_room, s->connections.load(), s->max_connections);
    s->ended_past_address = s->ended_for_room = 0;
}

} // namespace

long game_server_raise_fd_limit(void) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        n_log(LOG_ERR, "server: cannot read the descriptor limit");
        return -1;
    }
    if (rl.rlim_cur == rl.rlim_max) {
        n_log(LOG_INFO, "server: descriptor limit %llu (the hard limit)", (unsigned long long)rl.rlim_cur);
        return (long)rl.rlim_cur;
    }
    const rlim_t before = rl.rlim_cur;
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
        n_log(LOG_WARNING, "server: cannot raise the descriptor limit from %llu to %llu; keeping it",
              (unsigned long long)before, (unsigned long long)rl.rlim_max);
        return (long)before;
    }
    n_log(LOG_NOTICE, "server: descriptor limit raised from %llu to %llu", (unsigned long long)before,
          (unsigned long long)rl.rlim_cur);
    return (long)rl.rlim_cur;
}

void admission_start(GameServer *s) {
    struct rlimit rl;
    long limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
        limit = rl.rlim_cur == RLIM_INFINITY ? (1L << 24) : (long)std::min<rlim_t>(rl.rlim_cur, 1L << 24);
    long open = open_descriptors();
    if (open < 0) open = 32;
    s->fd_ceiling = std::max(limit - kFdReserve / 2, 1L);
    s->max_connections = (int)std::max<long>(kMinConnections, std::min<long>(limit - open - kFdReserve, 1L << 22));
    n_log(LOG_NOTICE, "server: descriptor limit %ld, %ld open: up to %d connections, %ld descriptors kept for files",
          limit, open, s->max_connections, kFdReserve);
}

bool admission_accept(GameServer *s, NETWORK *n) {
    /* the place is taken before it is judged: the accept threads judging
     * first and taking after could each take the last one */
    const int held = s->connections.fetch_add(1);
    const bool full = held >= s->max_connections || (long)n->link.sock >= s->fd_ceiling;
    if (full) {
        s->connections.fetch_sub(1);
        if (!s->refusing.exchange(true))
            n_log(LOG_WARNING, "server: %d connections open, as many as the descriptors allow: newcomers are refused "
                               "until some end",
                  held);
        return false;
    }
    if (!pace_allows(s, n->link.ip ? n->link.ip : "?")) {
        s->connections.fetch_sub(1);
        return false;
    }
    if (held < s->max_connections * 7 / 8 && s->refusing.exchange(false))
        n_log(LOG_NOTICE, "server: connections accepted again (%d open)", held);
    n_reactor_set_recv_hold(n, kPreloginHoldFrames, kPreloginHoldBytes);
    return true;
}

void admission_logged_in(Session *se) {
    if (se->netw) n_reactor_set_recv_hold(se->netw, 0, 0);
}

void admission_close(GameServer *s, NETWORK **n) {
    if (!n || !*n) return;
    netw_close(n);
    s->connections.fetch_sub(1);
}

void admission_tick(GameServer *s, double now) {
    deadlines(s, now);
    s->ended_past_address += bound_per_address(s, now);
    s->ended_for_room += keep_room(s);
    tell_endings(s, now);
    sweep_paces(s, now);
    int waiting = 0;
    for (auto &kv : s->sessions) waiting += waiting_for_login(kv.second.get());
    s->waiting = waiting;
}

bool admission_allows(GameServer *s, Session *se, int type) {
    if (se->state == S_LOGGED_IN) return true;
    se->last_request_at = server_now(s);
    switch (type) {
    case MSG_HELLO:
    case MSG_LOGIN:
    case MSG_ACCOUNT_CREATE:
    case MSG_DISCONNECT: return true;
    /* the download the login screen runs: what is served keeps the
     * connection (admission_served), what is refused counts against it */
    case MSG_ASSET_REQUEST:
    case MSG_ASSET_REQUEST_PREFIX:
        se->asked_asset_at = se->last_request_at;
        return true;
    /* the client says it so once its download is done, while its player
     * types: it waits at its login screen (at_login_screen) */
    case MSG_CLOCK_SYNC_REQ:
        if (take_clock_token(s, se)) {
            se->said_waiting_at = se->last_request_at;
            return true;
        }
        break;
    default: break;
    }
    /* a client that logs in again after a reconnect sends its world's
     * requests behind the login: those wait for nobody and end nothing */
    if (se->kdf_pending) return false;
    peer_fault(se, LOG_NOTICE, "request before the login",
               "server: %s: request %d before the login ignored (and any more like it)", se->peer.c_str(), type);
    admission_refused(se);
    return false;
}

void admission_refused(Session *se) {
    if (se->state == S_LOGGED_IN || se->kdf_pending || se->closing) return;
    if (++se->prelogin_ignored > kPreloginIgnoredMax) {
        n_log(LOG_NOTICE, "server: %s: %d requests before the login that a login does not need; connection ended",
              se->peer.c_str(), se->prelogin_ignored);
        server_close_session(se, "requests before the login");
    }
}

void admission_served(GameServer *s, Session *se) {
    if (se->state == S_HELLO) se->login_due = std::max(se->login_due, server_now(s) + s->cfg.login_seconds);
}

int game_server_connections(const GameServer *srv) { return srv ? srv->connections.load() : 0; }
int game_server_max_connections(const GameServer *srv) { return srv ? srv->max_connections : 0; }
int game_server_waiting_for_login(const GameServer *srv) { return srv ? srv->waiting.load() : 0; }
