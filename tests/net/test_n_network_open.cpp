/* Opening connections over loopback: TCP connects (blocking, time-limited with
 * the abort hook, non-blocking and polled), listeners and accepts with their
 * waits, UDP bind and connect, adopted descriptors, and all of it again with
 * descriptors above 1023. Peers that must misbehave are raw sockets. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frame_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

namespace {

using Clock = std::chrono::steady_clock;

/* How long a non-blocking connect must stay pending before a listener's
 * accept queue counts as full: a loopback connect with room completes in
 * microseconds, even on a loaded machine. */
const int k_queue_full_ms = 1000;

/* True when a line at `level` ("ERR", "INFO", "DEBUG") carries exactly
 * `message`. */
bool logged_at(const LogCapture &cap, const char *level, const std::string &message) {
    // lines() and messages() are read side by side: entry i of one is the full text, with its
    // level, of entry i of the other. The tag must begin within the first 16 characters, which
    // leaves room for a colour sequence in front and keeps a tag quoted inside a long message from
    // matching.
    std::vector<std::string> lines = cap.lines();
    std::vector<std::string> msgs = cap.messages();
    std::string tag = std::string(level) + ":";
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].find(tag) != std::string::npos && lines[i].find(tag) < 16 &&
            msgs[i] == message)
            return true;
    return false;
}

// Accepts the level at the very start of a line or right after an m, the character that ends a
// terminal colour sequence.
bool any_error_line(const LogCapture &cap) {
    for (const std::string &l : cap.lines())
        if (l.rfind("ERR:", 0) == 0 || l.find("mERR:") != std::string::npos) return true;
    return false;
}

// The newest entry is the last one, at count - 1. Without entries the result is an empty string,
// so a comparison with expected text simply fails.
std::string last_connect_error() {
    int c = n_netw_get_connect_error_count();
    return c > 0 ? n_netw_get_connect_error(c - 1) : "";
}

// Tries a real bind, because an IPv6 socket can often be created on a host where ::1 is not
// configured. The port stays 0, so the probe cannot collide with a port in use.
bool can_bind_ipv6_loopback() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, (struct sockaddr *)&a, sizeof(a)) == 0;
    close(fd);
    return ok;
}

/* The loopback form of addr (a wildcard becomes the loopback address): what
 * a connect to addr reaches. */
struct sockaddr_storage loopback_form(const struct addrinfo *ai) {
    // Zeroed first, then filled with the exact length the lookup gave, so fields such as an IPv6
    // scope survive the copy.
    struct sockaddr_storage ss = {};
    memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
    if (ss.ss_family == AF_INET) {
        auto *a = (struct sockaddr_in *)&ss;
        if (a->sin_addr.s_addr == htonl(INADDR_ANY)) a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Drops the port that came with the lookup, so a later bind lets the system pick a free
        // one.
        a->sin_port = 0;
    } else {
        auto *a = (struct sockaddr_in6 *)&ss;
        if (IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr)) a->sin6_addr = in6addr_loopback;
        a->sin6_port = 0;
    }
    return ss;
}

/* A raw listening socket on the loopback form of ai, port chosen by the
 * system; -1 when it cannot be made. */
int raw_listen_on(const struct addrinfo *ai, int backlog) {
    struct sockaddr_storage ss = loopback_form(ai);
    int fd = socket(ss.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Keeps the socket to IPv6, so that it cannot also answer for an IPv4 address on the same
    // port.
    if (ss.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    // The length must be that of the family's own address type, not of the larger storage that
    // holds it.
    socklen_t len = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // listen runs only if the bind succeeded. Either failure closes the descriptor, so the caller
    // has nothing to clean up on -1.
    if (bind(fd, (struct sockaddr *)&ss, len) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Fills just the two addrinfo fields that raw_listen_on reads. The address is a local variable,
// which is enough because it is copied during the call.
int raw_listen_v4(int backlog) {
    struct addrinfo ai = {};
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ai.ai_addr = (struct sockaddr *)&a;
    ai.ai_addrlen = sizeof(a);
    return raw_listen_on(&ai, backlog);
}

/* A loopback port that refuses connections: bound, never listening. Keeps
 * the port taken while alive. */
struct RefusingPort {
    int fd = -1;
    // Remains empty when the socket could not be made or bound, so a test can check it before
    // relying on the refusal.
    std::string port;
    RefusingPort() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The bind reserves the port, and without a listen the system answers a connect with a
        // refusal.
        if (fd >= 0 && bind(fd, (struct sockaddr *)&a, sizeof(a)) == 0) port = local_port(fd);
    }
    ~RefusingPort() {
        if (fd >= 0) close(fd);
    }
};

/* A listener whose accept queue is full, so a further connect stays in
 * progress (its SYN is dropped) until drain() makes room. */
struct FullListener {
    int fd = -1;
    std::string port;
    // Holds the connecting sockets and also those that drain() accepts, so that the destructor
    // closes both ends.
    std::vector<int> clients;
    // Stays false when no connect was left pending; the tests then skip, since they would have
    // nothing to wait for.
    bool ready = false;
    FullListener() {
        // A backlog of 0 still lets the system queue a connection or so, which is why the loop
        // below fills the queue by trial.
        fd = raw_listen_v4(0);
        if (fd < 0) return;
        port = local_port(fd);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)std::stoi(port));
        // Each connect that completes takes up a place, and the first one that stays pending ends
        // the loop. The limit of 32 stops the search on a system that keeps accepting.
        for (int i = 0; i < 32 && !ready; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            clients.push_back(c);
            // The result is not needed: a non-blocking connect normally reports that it is in
            // progress, and the poll below tells how it went.
            connect(c, (struct sockaddr *)&a, sizeof(a));
            // POLLOUT is signalled once the connect has finished, whether it worked or failed, so
            // a poll that returns 0 means it is still pending.
            struct pollfd p = {c, POLLOUT, 0};
            /* a connect still pending after a second proves the queue is full */
            if (poll(&p, 1, k_queue_full_ms) == 0) ready = true;
        }
    }
    /* Accepts whatever is queued (without waiting). */
    void drain() {
        // Without this the accept that finds the queue empty would block, and the loop would not
        // end.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (;;) {
            int s = accept(fd, nullptr, nullptr);
            if (s < 0) break;
            // Kept open, so that the peers do not see their connections closed in the middle of a
            // test.
            clients.push_back(s);
        }
    }
    ~FullListener() {
        for (int c : clients) close(c);
        if (fd >= 0) close(fd);
    }
};

/* A name that resolves (with the given lookup flags, either family) to two
 * addresses, and a raw listener on the second only, so the first refuses.
 * "localhost" when it has two addresses, else the wildcard lookup (host
 * NULL), which gives one address per family. */
struct TwoAddressTarget {
    const char *host = nullptr;
    std::string port;
    std::string second_text;
    int listen_fd = -1;
    std::string why_not;
    // ai_flags should match the lookup of the connect under test, because they decide the
    // addresses for a null host: AI_PASSIVE yields the wildcard addresses, 0 the loopback ones.
    explicit TwoAddressTarget(int ai_flags) {
        const char *candidates[] = {"localhost", nullptr};
        for (const char *cand : candidates) {
            struct addrinfo hints = {};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            hints.ai_flags = ai_flags;
            struct addrinfo *res = nullptr;
            // getaddrinfo needs a host or a service. The numeric "9" satisfies it when the host is
            // null, and the port is replaced later anyway.
            if (getaddrinfo(cand, "9", &hints, &res) != 0) continue;
            // With two different families, a listener on the second address does not answer for
            // the first, even though both are tried on the same port.
            if (res && res->ai_next && res->ai_family != res->ai_next->ai_family) {
                listen_fd = raw_listen_on(res->ai_next, 8);
                if (listen_fd >= 0) {
                    host = cand;
                    port = local_port(listen_fd);
                    char buf[64] = "";
                    // Text of the address as the lookup gave it, which is what the connected
                    // record is expected to show. For a wildcard it is not the loopback form that
                    // the listener is bound to.
                    inet_ntop(res->ai_next->ai_family, get_in_addr(res->ai_next->ai_addr), buf,
                              sizeof(buf));
                    second_text = buf;
                }
            }
            // Freed on every pass, before the return. host points to a string literal and the
            // other results are copies, so nothing refers to the list afterwards.
            freeaddrinfo(res);
            if (listen_fd >= 0) return;
        }
        why_not = "no name resolves to two addresses of different families that can be bound";
    }
    ~TwoAddressTarget() {
        if (listen_fd >= 0) close(listen_fd);
    }
};

// Reads the state through the accessor; the second out is not wanted here. The initial 0 is what a
// caller sees if nothing is stored.
uint32_t state_of(NETWORK *n) {
    uint32_t st = 0;
    netw_get_state(n, &st, nullptr);
    return st;
}

/* A listener record on 127.0.0.1 with a system-chosen port. */
struct Listener {
    NETWORK *netw = nullptr;
    std::string port;
    // Asks for port "0" and then reads the chosen port from the socket, because link.port keeps
    // the text that was passed in. On failure netw stays null, which the tests check before using
    // port.
    Listener() {
        if (netw_make_listening(&netw, (char *)"127.0.0.1", (char *)"0", 16, NETW_IP_V4))
            port = local_port(netw->link.sock);
    }
    ~Listener() {
        if (netw) netw_close(&netw);
    }
};

// Globals, so that a test can read the count and choose the answer around a connect; the hook
// itself is installed with a null context.
int g_hook_calls = 0;
int g_hook_result = 0;
// Returning 0 lets the connect go on waiting, and returning 1 makes it give up.
int counting_hook(void *ctx) {
    g_hook_calls++;
    (void)ctx;
    return g_hook_result;
}

/* Removes the abort hook whatever the test's outcome. */
struct HookGuard {
    // The count and the answer are set before the hook is installed, so its first call already
    // sees them.
    HookGuard(int result) {
        g_hook_calls = 0;
        g_hook_result = result;
        netw_set_connect_abort_cb(counting_hook, nullptr);
    }
    // The hook is a process-wide setting. Left in place it would also be consulted by the
    // time-limited connects of later tests.
    ~HookGuard() { netw_set_connect_abort_cb(nullptr, nullptr); }
};

}  // namespace

/* ---------------- TCP connects and accepts ---------------- */

TEST(NetwOpen, ConnectAcceptAndExchangeBytes) {
    Listener l;
    ASSERT_NE(l.netw, nullptr);
    EXPECT_EQ(l.netw->mode, NETW_SERVER);
    EXPECT_EQ(state_of(l.netw), (uint32_t)NETW_RUN);
    EXPECT_STREQ(l.netw->link.ip, "127.0.0.1");
    EXPECT_EQ(l.netw->nb_pending, 16);

    NETWORK *c = nullptr;
    // Connecting and accepting in one thread works because the system completes the handshake for
    // a listening socket before accept is called.
    ASSERT_TRUE(netw_connect(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mode, NETW_CLIENT);
    EXPECT_EQ(state_of(c), (uint32_t)NETW_RUN);
    EXPECT_EQ(c->threaded_engine_status, NETW_THR_ENGINE_STOPPED);
    EXPECT_STREQ(c->link.ip, "127.0.0.1");
    EXPECT_EQ(std::string(c->link.port), l.port);
    EXPECT_EQ(c->addr_infos_loaded, 1);
    EXPECT_GE(c->connect_dns_usec, 0);
    EXPECT_GE(c->connect_tcp_usec, 0);

    // Preset to a value that is not a result, so the 0 below shows that a successful accept stores
    // it.
    int err = -5;
    NETWORK *a = netw_accept_from_ex(l.netw, 0, 0, k_event_deadline_ms, &err);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(a->mode, NETW_SERVER);
    EXPECT_EQ(state_of(a), (uint32_t)NETW_RUN);
    EXPECT_STREQ(a->link.ip, "127.0.0.1");
    // On the accepting side the record holds the peer's address, so its port is the one the
    // client's socket was given, not the listener's.
    EXPECT_EQ(std::string(a->link.port), local_port(c->link.sock));
    EXPECT_EQ(a->so_reuseaddr, 1);
    EXPECT_EQ(a->so_keepalive, 1);
    // A blocking socket lets the recv_data below wait for the bytes instead of returning early.
    EXPECT_EQ(fcntl(a->link.sock, F_GETFL) & O_NONBLOCK, 0);

    char out[] = "ping";
    char in[8] = {};
    EXPECT_EQ(c->send_data(c, out, 4), 4);
    EXPECT_EQ(a->recv_data(a, in, 4), 4);
    EXPECT_STREQ(in, "ping");

    EXPECT_TRUE(netw_close(&a));
    EXPECT_TRUE(netw_close(&c));
}

/* The three ways into the TCP connect agree: netw_connect_to with a time-out
 * of 0 is netw_connect, and a time-limited connect reaches the same ends. */
TEST(NetwOpen, ConnectVariantsAgree) {
    Listener l;
    ASSERT_NE(l.netw, nullptr);
    RefusingPort refusing;
    ASSERT_FALSE(refusing.port.empty());
    struct Variant {
        const char *name;
        int timeout; /* -1: netw_connect */
    } variants[] = {{"netw_connect", -1}, {"netw_connect_to 0", 0},
                    {"netw_connect_to with a time-out", k_event_deadline_ms}};
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // Maps the table's time-outs to the two entry points: -1 stands for the call without a
        // time-out, and 0 or more is passed on to netw_connect_to.
        auto connect = [&](const std::string &port, NETWORK **out) {
            if (v.timeout < 0)
                return netw_connect(out, (char *)"127.0.0.1", (char *)port.c_str(), NETW_IP_V4);
            return netw_connect_to(out, (char *)"127.0.0.1", (char *)port.c_str(), NETW_IP_V4,
                                   v.timeout);
        };
        NETWORK *c = nullptr;
        ASSERT_TRUE(connect(l.port, &c));
        EXPECT_EQ(state_of(c), (uint32_t)NETW_RUN);
        EXPECT_EQ(fcntl(c->link.sock, F_GETFL) & O_NONBLOCK, 0) << "back in blocking mode";
        // Takes the connection off the queue, so the next variant's accept cannot pick up an old
        // one.
        NETWORK *a = netw_accept_from(l.netw);
        ASSERT_NE(a, nullptr);
        netw_close(&a);
        netw_close(&c);

        LogCapture cap;
        // Removes entries left by earlier connects, so the last one read below belongs to this
        // attempt.
        n_netw_clear_connect_errors();
        c = nullptr;
        EXPECT_FALSE(connect(refusing.port, &c));
        EXPECT_EQ(c, nullptr);
        // A refused connect leaves three traces: an INFO line with the system's reason for the
        // address, an ERR line for the whole attempt, and an entry in the connect error list.
        EXPECT_TRUE(logged_at(
            cap, "INFO", "connecting to 127.0.0.1:" + refusing.port + " : Connection refused"));
        EXPECT_TRUE(logged_at(
            cap, "ERR",
            "Couldn't connect to 127.0.0.1:" + refusing.port + " : no address succeeded"));
        EXPECT_EQ(last_connect_error(),
                  "TCP connect failed for 127.0.0.1:" + refusing.port + ": no address succeeded");
    }
}

TEST(NetwOpen, RefusedArgumentsAndLookupFailure) {
    LogCapture cap;
    // Any non-null record will do here; the refusals depend on the pointer being set, not on what
    // it points to.
    NETWORK *dummy = netw_new(SIZE_MAX, SIZE_MAX);
    ASSERT_NE(dummy, nullptr);
    // Compared after the call, because a connect that overwrote the pointer would lose the
    // existing record.
    NETWORK *kept = dummy;
    EXPECT_FALSE(netw_connect(&dummy, (char *)"127.0.0.1", (char *)"1", NETW_IP_V4));
    EXPECT_EQ(dummy, kept) << "a non-empty pointer is left alone";
    EXPECT_TRUE(logged_at(
        cap, "ERR",
        "Unable to allocate (*netw), already existing. You must use empty NETWORK *structs."));
    EXPECT_FALSE(netw_connect_nonblock(&dummy, (char *)"127.0.0.1", (char *)"1", NETW_IP_V4));
    EXPECT_TRUE(logged_at(cap, "ERR",
                          "netw_connect_nonblock: pass an empty NETWORK* (got a non-NULL one)"));
    EXPECT_FALSE(netw_make_listening(&dummy, nullptr, (char *)"0", 1, NETW_IP_V4));
    EXPECT_TRUE(logged_at(cap, "ERR",
                          "Cannot use an allocated network. Please pass a NULL network to modify"));
    EXPECT_FALSE(netw_connect_udp(&dummy, (char *)"127.0.0.1", (char *)"1", NETW_IP_V4));
    netw_close(&dummy);

    /* an unknown service fails in the lookup, without any name server */
    n_netw_clear_connect_errors();
    NETWORK *c = nullptr;
    EXPECT_FALSE(netw_connect(&c, (char *)"127.0.0.1", (char *)"no-such-service", NETW_IP_V4));
    EXPECT_EQ(c, nullptr);
    std::string ring = last_connect_error();
    // rfind with position 0 tests for a prefix. The rest of the text is the resolver's own
    // message, which differs between systems.
    EXPECT_EQ(ring.rfind("DNS resolution failed for 127.0.0.1:no-such-service: ", 0), 0u) << ring;
    EXPECT_TRUE(cap.contains("Error when resolving 127.0.0.1:no-such-service getaddrinfo: "));
    EXPECT_FALSE(netw_make_listening(&c, nullptr, nullptr, 1, NETW_IP_V4)) << "port is required";
    EXPECT_EQ(c, nullptr);
}

TEST(NetwOpen, SecondAddressAfterFirstRefuses) {
    // AI_PASSIVE makes the fixture's lookup give the addresses that a blocking netw_connect tries,
    // in the same order.
    TwoAddressTarget t(AI_PASSIVE);
    if (t.listen_fd < 0) GTEST_SKIP() << t.why_not;
    LogCapture cap;
    NETWORK *c = nullptr;
    // NETW_IP_ANY is needed here: the two addresses are of different families, and a fixed family
    // would leave one of them out.
    ASSERT_TRUE(netw_connect(&c, (char *)t.host, (char *)t.port.c_str(), NETW_IP_ANY));
    // The log line shows a null host as the word NULL.
    std::string host = t.host ? t.host : "NULL";
    EXPECT_TRUE(
        logged_at(cap, "INFO", "connecting to " + host + ":" + t.port + " : Connection refused"));
    // The record must name the address that worked, not the first one tried.
    EXPECT_EQ(std::string(c->link.ip), t.second_text);
    EXPECT_EQ(state_of(c), (uint32_t)NETW_RUN);
    netw_close(&c);
}

/* ---------------- time-limited connect and the abort hook ---------------- */

TEST(NetwOpen, AbortHookGivesUpAtItsFirstCall) {
    FullListener full;
    if (!full.ready) GTEST_SKIP() << "could not fill a listener's accept queue";
    // Answers 1 from the start, so the first consultation is also the last.
    HookGuard hook(1);
    LogCapture cap;
    NETWORK *c = nullptr;
    Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(netw_connect_to(&c, (char *)"127.0.0.1", (char *)full.port.c_str(), NETW_IP_V4,
                                 k_event_deadline_ms));
    // The budget is the long event deadline. Returning early shows that the hook, and not the
    // time-out, ended the wait.
    EXPECT_LT(ms_since(t0), k_late_ms) << "long before its budget";
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(c, nullptr);
    // An abort is reported with the text of a cancelled operation, which tells it apart from the
    // time-out and the refusal in other tests.
    EXPECT_TRUE(
        logged_at(cap, "INFO", "connecting to 127.0.0.1:" + full.port + " : Operation canceled"));
}

TEST(NetwOpen, TimeLimitedConnectGivesUpAfterItsBudget) {
    FullListener full;
    if (!full.ready) GTEST_SKIP() << "could not fill a listener's accept queue";
    // The run with the hook gets 450 ms because the wait is cut into slices of at least 100 ms;
    // that leaves time for several calls.
    struct Case {
        const char *name;
        bool with_hook;
        int timeout_ms;
    } cases[] = {{"no hook", false, 250}, {"hook saying go on", true, 450}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Reset in both rounds, so that the run without a hook can show that nothing called it.
        g_hook_calls = 0;
        if (k.with_hook) {
            g_hook_result = 0;
            netw_set_connect_abort_cb(counting_hook, nullptr);
        }
        LogCapture cap;
        NETWORK *c = nullptr;
        Clock::time_point t0 = Clock::now();
        EXPECT_FALSE(netw_connect_to(&c, (char *)"127.0.0.1", (char *)full.port.c_str(), NETW_IP_V4,
                                     k.timeout_ms));
        long long took = ms_since(t0);
        // Removed before the checks. No statement between installing and removing it leaves the
        // test early, so no guard object is needed.
        netw_set_connect_abort_cb(nullptr, nullptr);
        // The 20 ms allow for clock and timer rounding; the upper bound leaves room for a slow
        // machine.
        EXPECT_GE(took, k.timeout_ms - 20);
        EXPECT_LT(took, k.timeout_ms + k_late_ms);
        if (k.with_hook) {
            /* consulted once per slice of at least 100 ms: more than once
             * over the budget, and never more often than the slices allow
             * (a loaded machine only makes the slices longer) */
            const long long step_ms = NETW_CONNECT_ABORT_STEP_USEC / 1000;
            EXPECT_GE(g_hook_calls, 2);
            // The bound follows the time really spent: with a step of 100 ms and 450 ms taken, 450
            // / 100 + 1 allows 5 calls.
            EXPECT_LE(g_hook_calls, took / step_ms + 1);
        } else {
            EXPECT_EQ(g_hook_calls, 0);
        }
        EXPECT_TRUE(logged_at(cap, "INFO",
                              "connecting to 127.0.0.1:" + full.port + " : Connection timed out"));
    }
}

/* ---------------- non-blocking connect ---------------- */

TEST(NetwOpen, NonblockConnectInProgressThenConnected) {
    FullListener full;
    if (!full.ready) GTEST_SKIP() << "could not fill a listener's accept queue";
    NETWORK *c = nullptr;
    ASSERT_TRUE(
        netw_connect_nonblock(&c, (char *)"127.0.0.1", (char *)full.port.c_str(), NETW_IP_V4));
    ASSERT_NE(c, nullptr);
    // Asked twice, since a check on a pending connect must change nothing and give the same answer
    // again.
    EXPECT_EQ(netw_connect_check(c), NETW_RETRY_WRITE);
    EXPECT_EQ(netw_connect_check(c), NETW_RETRY_WRITE);
    EXPECT_NE(state_of(c), (uint32_t)NETW_RUN);

    /* room in the queue: the retransmitted SYN gets through */
    int r = NETW_RETRY_WRITE;
    // Draining is repeated with every check. Other pending connects of the fixture can take the
    // room that was freed, so a single drain might not let this one in.
    wait_until([&] {
        full.drain();
        return (r = netw_connect_check(c)) != NETW_RETRY_WRITE;
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(state_of(c), (uint32_t)NETW_RUN);
    EXPECT_EQ(c->mode, NETW_CLIENT);
    EXPECT_STREQ(c->link.ip, "127.0.0.1");
    EXPECT_NE(fcntl(c->link.sock, F_GETFL) & O_NONBLOCK, 0) << "stays non-blocking";
    EXPECT_EQ(netw_connect_check(c), 1) << "a second check still says connected";
    netw_close(&c);
}

TEST(NetwOpen, NonblockConnectMovesToTheNextAddressOrFails) {
    {
        SCOPED_TRACE("only address refuses");
        RefusingPort refusing;
        LogCapture cap;
        NETWORK *c = nullptr;
        // Starting succeeds although the address will refuse: the outcome of a non-blocking
        // connect is left to netw_connect_check.
        ASSERT_TRUE(netw_connect_nonblock(&c, (char *)"127.0.0.1", (char *)refusing.port.c_str(),
                                          NETW_IP_V4));
        int r = NETW_RETRY_WRITE;
        wait_until([&] { return (r = netw_connect_check(c)) != NETW_RETRY_WRITE; });
        EXPECT_EQ(r, 0);
        // After the last address has failed there is no socket any more, but the record still
        // exists and the caller has to close it.
        EXPECT_EQ(c->link.sock, -1);
        EXPECT_EQ(netw_connect_check(c), 0) << "no socket left";
        EXPECT_TRUE(logged_at(
            cap, "INFO", "netw_connect_check: connect failed on an address: Connection refused"));
        EXPECT_TRUE(netw_close(&c));
    }
    {
        SCOPED_TRACE("first of two refuses");
        // No lookup flags this time, in line with the non-blocking connect. For a null host this
        // gives loopback addresses rather than wildcards.
        TwoAddressTarget t(0);
        if (t.listen_fd < 0) GTEST_SKIP() << t.why_not;
        NETWORK *c = nullptr;
        ASSERT_TRUE(netw_connect_nonblock(&c, (char *)t.host, (char *)t.port.c_str(), NETW_IP_ANY));
        int r = NETW_RETRY_WRITE;
        wait_until([&] { return (r = netw_connect_check(c)) != NETW_RETRY_WRITE; });
        EXPECT_EQ(r, 1);
        // The check moved on to the second address by itself; the caller did nothing but ask
        // again.
        EXPECT_EQ(std::string(c->link.ip), t.second_text);
        netw_close(&c);
    }
}

/* ---------------- accept waits ---------------- */

TEST(NetwOpen, AcceptWithNothingPending) {
    // One listener serves the three blocks in order: the first leaves it non-blocking, and the
    // last needs that to show the switch back.
    Listener l;
    ASSERT_NE(l.netw, nullptr);
    {
        SCOPED_TRACE("no wait");
        LogCapture cap;
        int err = 0;
        // A wait of -1 returns at once, and a positive value is a limit in milliseconds. The empty
        // queue is reported as EAGAIN in err, not as an error line.
        EXPECT_EQ(netw_accept_from_ex(l.netw, 0, 0, -1, &err), nullptr);
        EXPECT_EQ(err, EAGAIN);
        EXPECT_FALSE(any_error_line(cap));
        EXPECT_EQ(l.netw->link.is_blocking, 0ul) << "the listener was switched to non-blocking";
    }
    {
        SCOPED_TRACE("250 ms");
        LogCapture cap;
        int err = 0;
        Clock::time_point t0 = Clock::now();
        EXPECT_EQ(netw_accept_from_ex(l.netw, 0, 0, 250, &err), nullptr);
        long long took = ms_since(t0);
        // 20 ms below the asked 250, to allow for timer rounding.
        EXPECT_GE(took, 230);
        EXPECT_LT(took, 250 + k_late_ms);
        EXPECT_TRUE(logged_at(cap, "DEBUG",
                              "No connection waiting on " + std::to_string(l.netw->link.sock)));
        EXPECT_FALSE(any_error_line(cap));
    }
    {
        SCOPED_TRACE("blocking accept after a non-blocking one");
        NETWORK *c = nullptr;
        // Connected first, so that the blocking accept below has something to take and cannot
        // hang.
        ASSERT_TRUE(netw_connect(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4));
        LogCapture cap;
        NETWORK *a = netw_accept_from(l.netw);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(logged_at(
            cap, "DEBUG",
            "(default) blocking accept call on socket " + std::to_string(l.netw->link.sock)));
        // The blocking call had to switch the listener back after the earlier calls had left it
        // non-blocking.
        EXPECT_EQ(l.netw->link.is_blocking, 1ul);
        netw_close(&a);
        netw_close(&c);
    }
    // A null listener is refused, and the error out may be null as well.
    EXPECT_EQ(netw_accept_from_ex(nullptr, 0, 0, -1, nullptr), nullptr);
}

/* ---------------- listening, UDP, IPv6 ---------------- */

TEST(NetwOpen, ListenOnEveryIpv4Address) {
    NETWORK *l = nullptr;
    ASSERT_TRUE(netw_make_listening(&l, nullptr, (char *)"0", 5, NETW_IP_V4));
    EXPECT_STREQ(l->link.ip, "0.0.0.0");
    // The record keeps the requested text, not the port the system chose.
    EXPECT_STREQ(l->link.port, "0");
    EXPECT_EQ(l->mode, NETW_SERVER);
    EXPECT_EQ(l->so_reuseaddr, 1);
    netw_close(&l);
}

TEST(NetwOpen, UdpDatagramFromConnectToBind) {
    NETWORK *b = nullptr;
    ASSERT_TRUE(netw_bind_udp(&b, (char *)"127.0.0.1", (char *)"0", NETW_IP_V4));
    EXPECT_EQ(b->transport_type, NETW_TRANSPORT_UDP);
    EXPECT_EQ(b->mode, NETW_SERVER);
    EXPECT_EQ(state_of(b), (uint32_t)NETW_RUN);
    EXPECT_STREQ(b->link.ip, "127.0.0.1");
    // Asked from the socket, as the bind was made with port 0.
    std::string port = local_port(b->link.sock);

    NETWORK *c = nullptr;
    ASSERT_TRUE(netw_connect_udp(&c, (char *)"127.0.0.1", (char *)port.c_str(), NETW_IP_V4));
    EXPECT_EQ(c->transport_type, NETW_TRANSPORT_UDP);
    EXPECT_EQ(c->mode, NETW_CLIENT);
    EXPECT_STREQ(c->link.ip, "127.0.0.1");
    EXPECT_EQ(std::string(c->link.port), port);

    char out[] = "datagram";
    char in[64] = {};
    EXPECT_EQ(c->send_data(c, out, 8), 8);
    // One receive returns one datagram, so the result is 8 although the buffer has room for 64.
    // The zeroed buffer supplies the terminator for the comparison below.
    EXPECT_EQ(b->recv_data(b, in, sizeof(in)), 8);
    EXPECT_STREQ(in, "datagram");
    netw_close(&c);
    netw_close(&b);
}

TEST(NetwOpen, Ipv6LoopbackListenConnectAccept) {
    // Skipped where ::1 is missing, since the listener could not be made for reasons outside the
    // code under test.
    if (!can_bind_ipv6_loopback()) GTEST_SKIP() << "::1 cannot be bound here";
    NETWORK *l = nullptr;
    ASSERT_TRUE(netw_make_listening(&l, (char *)"::1", (char *)"0", 4, NETW_IP_V6));
    EXPECT_STREQ(l->link.ip, "::1");
    std::string port = local_port(l->link.sock);
    NETWORK *c = nullptr;
    ASSERT_TRUE(netw_connect_to(&c, (char *)"::1", (char *)port.c_str(), NETW_IP_V6, k_event_deadline_ms));
    EXPECT_STREQ(c->link.ip, "::1");
    NETWORK *a = netw_accept_from_ex(l, 0, 0, k_event_deadline_ms, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->link.ip, "::1");
    // Like the IPv4 case, the accepted record carries the client's own port.
    EXPECT_EQ(std::string(a->link.port), local_port(c->link.sock));
    netw_close(&a);
    netw_close(&c);
    netw_close(&l);
}

/* ---------------- adopted descriptors ---------------- */

TEST(NetwOpen, AdoptKeepsTheDescriptorsBlockingMode) {
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        int fds[2];
        // A connected pair without network addresses, so the host and port in the record can come
        // only from the arguments. The SOCK_NONBLOCK flag applies to both ends.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0, fds), 0);
        LogCapture cap;
        NETWORK *n = nullptr;
        ASSERT_TRUE(netw_adopt_client_fd(&n, fds[0], "peer.example", "4242"));
        EXPECT_EQ((fcntl(fds[0], F_GETFL) & O_NONBLOCK) != 0, nonblocking);
        // is_blocking has to agree with the descriptor's real mode, whichever mode it was adopted
        // in.
        EXPECT_EQ(n->link.is_blocking, nonblocking ? 0ul : 1ul);
        EXPECT_STREQ(n->link.ip, "peer.example");
        EXPECT_STREQ(n->link.port, "4242");
        EXPECT_EQ(n->mode, NETW_CLIENT);
        EXPECT_EQ(state_of(n), (uint32_t)NETW_RUN);
        EXPECT_TRUE(logged_at(cap, "DEBUG",
                              "netw_adopt_client_fd: adopted socket " + std::to_string(fds[0]) +
                                  " for peer.example:4242"));
        char out[] = "x";
        char in[2] = {};
        EXPECT_EQ(n->send_data(n, out, 1), 1);
        EXPECT_EQ(read(fds[1], in, 1), 1);
        netw_close(&n); /* closes fds[0] */
        // The other end was not adopted and remains the test's to close.
        close(fds[1]);
    }
}

TEST(NetwOpen, AdoptRefusals) {
    LogCapture cap;
    NETWORK *n = nullptr;
    EXPECT_FALSE(netw_adopt_client_fd(&n, -1, "h", "p"));
    EXPECT_TRUE(logged_at(cap, "ERR", "netw_adopt_client_fd: invalid socket"));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Null labels are allowed and become empty strings in the record.
    ASSERT_TRUE(netw_adopt_client_fd(&n, fds[0], nullptr, nullptr));
    EXPECT_STREQ(n->link.ip, "");
    EXPECT_STREQ(n->link.port, "");
    NETWORK *kept = n;
    EXPECT_FALSE(netw_adopt_client_fd(&n, fds[1], "h", "p"));
    EXPECT_EQ(n, kept);
    EXPECT_TRUE(logged_at(cap, "ERR", "netw_adopt_client_fd: target NETWORK must be empty"));
    // F_GETFD succeeds only on an open descriptor, which shows that the refusal did not close it.
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1) << "a refused descriptor stays the caller's";
    netw_close(&n);
    close(fds[1]);
}

/* ---------------- TLS branches without TLS files ---------------- */

TEST(NetwOpen, TlsConnectWithUnusableFilesFailsCleanly) {
    // A working listener, so that the TCP part cannot be the reason for the failure.
    Listener l;
    ASSERT_NE(l.netw, nullptr);
    LogCapture cap;
    NETWORK *c = nullptr;
    EXPECT_FALSE(netw_ssl_connect(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4,
                                  (char *)"/nonexistent/key.pem", (char *)"/nonexistent/cert.pem"));
    // The failed TLS setup must also take back the record it started, leaving the pointer null.
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(logged_at(cap, "ERR", "couldn't initialize SSL !"));
}

/* ---------------- descriptors at 1024 and above ---------------- */

/* Occupies every descriptor below `floor`, so every socket made meanwhile
 * lands above it. */
struct HighDescriptors {
    // Descriptors kept open as placeholders. They are recorded as they are made, so the destructor
    // closes them even if the constructor gives up half way.
    std::vector<int> held;
    bool ok = false;
    explicit HighDescriptors(int floor) {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
        // Leaves 256 descriptors above the floor for the sockets of the test: a floor of 1100 asks
        // for 1356.
        rlim_t want = (rlim_t)floor + 256;
        if (rl.rlim_cur < want) {
            // A process cannot lift its own hard limit without privileges, so a lower one leaves
            // ok false and the test is skipped.
            if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) return;
            rl.rlim_cur = want;
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return;
        }
        for (;;) {
            // open returns the lowest free number, so repeating it closes every gap below the
            // floor, including those left by earlier tests.
            int fd = open("/dev/null", O_RDONLY);
            if (fd < 0) return;
            if (fd >= floor) {
                // The first descriptor at or above the floor is given back, for the test's first
                // socket to use.
                close(fd);
                break;
            }
            held.push_back(fd);
        }
        ok = true;
    }
    ~HighDescriptors() {
        for (int fd : held) close(fd);
    }
};

TEST(NetwOpen, DescriptorsAbove1023) {
    // 1100 lies above 1024, the usual size of the descriptor set for select, so a wait built on
    // such a set could not handle these sockets.
    HighDescriptors high(1100);
    if (!high.ok) GTEST_SKIP() << "cannot raise RLIMIT_NOFILE above 1100";

    Listener l;
    ASSERT_NE(l.netw, nullptr);
    EXPECT_GE(l.netw->link.sock, 1100);

    /* time-limited connect, then a time-limited accept with a peer and the
     * 250 ms accept without one */
    NETWORK *c = nullptr;
    ASSERT_TRUE(netw_connect_to(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4, k_event_deadline_ms));
    EXPECT_GE(c->link.sock, 1100);
    int err = 0;
    // Takes the waiting connection first; the next accept then finds the queue empty and has to
    // run out its 250 ms.
    NETWORK *a = netw_accept_from_ex(l.netw, 0, 0, k_event_deadline_ms, &err);
    ASSERT_NE(a, nullptr);
    {
        LogCapture cap;
        Clock::time_point t0 = Clock::now();
        EXPECT_EQ(netw_accept_from_ex(l.netw, 0, 0, 250, &err), nullptr);
        EXPECT_GE(ms_since(t0), 230);
        EXPECT_TRUE(logged_at(cap, "DEBUG",
                              "No connection waiting on " + std::to_string(l.netw->link.sock)));
    }

    /* non-blocking connect and its check */
    NETWORK *nb = nullptr;
    ASSERT_TRUE(
        netw_connect_nonblock(&nb, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4));
    EXPECT_GE(nb->link.sock, 1100);
    int r = NETW_RETRY_WRITE;
    // A check may still say pending, even on loopback, so it is repeated until it gives a final
    // answer.
    wait_until([&] { return (r = netw_connect_check(nb)) != NETW_RETRY_WRITE; });
    EXPECT_EQ(r, 1);
    NETWORK *a2 = netw_accept_from_ex(l.netw, 0, 0, k_event_deadline_ms, &err);
    ASSERT_NE(a2, nullptr);

    /* the close's end-of-stream wait: the peer has already gone, which it
     * sees long before its half minute is out */
    netw_close(&a);
    // Lets the close wait up to 30 seconds for the peer's end of stream. That peer was closed just
    // above, so the wait should end almost at once.
    ASSERT_TRUE(netw_setsockopt(c, NETW_SOCKOPT_WAIT_CLOSE_TIMEOUT, 30));
    Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(netw_close(&c));
    // Half of the 30 seconds: a close that missed the end of stream would use up the whole limit
    // and fail here, while a slow machine still passes.
    EXPECT_LT(ms_since(t0), 15000);

    netw_close(&a2);
    netw_close(&nb);
}
