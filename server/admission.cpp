/* What connections without a login may hold. Every connection costs a
 * descriptor, and the same descriptors open the account, ground and log
 * files: the server holds at most the limit less those open at start and a
 * reserve, so the writer never fails for want of one. Before the login a
 * connection has deadlines (hello, then login), a bound per address and a
 * share of the room: near the bound the oldest waiting ones give way to
 * newcomers. It is answered only what a login needs. */
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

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
/* Seconds without a request after which a session past its hello counts
 * against its address's bound. */
const double kIdleAfterHelloSeconds = 2.0;
/* What the reactor reads of a connection before its login, ahead of the
 * tick: a login needs a hello, the login and a few asset or clock
 * requests in flight, and a flooder's thousands of frames wait in its own
 * socket instead of this process, to be dropped unread when it is ended.
 * The login raises it to the reactor's own. */
const size_t kPreloginHoldFrames = 32;
const size_t kPreloginHoldBytes = 2048;
/* Seconds between the log lines saying waiting connections gave way. */
const double kRoomLogSeconds = 10.0;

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

/* Ends sessions of `order` (oldest first) that may give way until `excess`
 * are gone; how many were ended. */
int give_way(std::vector<Session *> &order, int excess) {
    int ended = 0;
    for (Session *se : order) {
        if (ended >= excess) break;
        if (!may_give_way(se)) continue;
        server_close_session(se, "room for newer connections");
        ended++;
    }
    return ended;
}

/* Said hello and has asked nothing for a while: a client sends its login
 * right behind its hello once its player has typed it, or right after its
 * account is made, and under load that next request may come ticks later. */
bool idle_after_hello(const Session *se, double now) {
    return se->state == S_HELLO && may_give_way(se) && now - se->last_request_at > kIdleAfterHelloSeconds;
}

/* The bound per address: the newest sessions of each address idle after
 * their hello stay. */
int bound_per_address(GameServer *s, double now) {
    std::unordered_map<std::string, std::vector<Session *>> by_peer;
    for (auto &kv : s->sessions)
        if (idle_after_hello(kv.second.get(), now)) by_peer[kv.second->peer].push_back(kv.second.get());
    int ended = 0;
    const int bound = std::max(1, s->cfg.prelogin_per_address);
    for (auto &kv : by_peer)
        if ((int)kv.second.size() > bound) ended += give_way(kv.second, (int)kv.second.size() - bound);
    return ended;
}

/* The room in total: accepts go on between ticks, so the tick keeps an
 * eighth of the bound free for them by ending the oldest waiting sessions. */
int keep_room(GameServer *s) {
    const int room = std::max(2, s->max_connections / 8);
    int closing = 0;
    for (auto &kv : s->sessions) closing += kv.second->closing;
    const int excess = s->connections.load() - closing - (s->max_connections - room);
    if (excess <= 0) return 0;
    std::vector<Session *> order;
    for (auto &kv : s->sessions) order.push_back(kv.second.get()); /* by session id: oldest first */
    return give_way(order, excess);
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
    const int held = s->connections.load();
    const bool full = held >= s->max_connections || (long)n->link.sock >= s->fd_ceiling;
    if (full) {
        if (!s->refusing.exchange(true))
            n_log(LOG_WARNING, "server: %d connections open, as many as the descriptors allow: newcomers are refused "
                               "until some end",
                  held);
        return false;
    }
    if (held < s->max_connections * 7 / 8 && s->refusing.exchange(false))
        n_log(LOG_NOTICE, "server: connections accepted again (%d open)", held);
    s->connections.fetch_add(1);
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
    const int ended = bound_per_address(s, now) + keep_room(s);
    if (ended > 0 && (s->room_told_at < 0 || now - s->room_told_at >= kRoomLogSeconds)) {
        s->room_told_at = now;
        n_log(LOG_NOTICE, "server: %d connection(s) waiting for a login ended for newer ones (%d open, at most %d)",
              ended, s->connections.load(), s->max_connections);
    }
}

bool admission_allows(GameServer *s, Session *se, int type) {
    if (se->state == S_LOGGED_IN) return true;
    se->last_request_at = server_now(s);
    switch (type) {
    case MSG_HELLO:
    case MSG_LOGIN:
    case MSG_ACCOUNT_CREATE:
    case MSG_DISCONNECT:
    /* the download the login screen runs: what is served keeps the
     * connection (admission_served), what is refused counts against it */
    case MSG_ASSET_REQUEST:
    case MSG_ASSET_REQUEST_PREFIX: return true;
    case MSG_CLOCK_SYNC_REQ:
        if (take_clock_token(s, se)) return true;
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
