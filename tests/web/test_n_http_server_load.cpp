/* The HTTP/1.x server under hostile load: a burst of 10,000 connections
 * that must all end (a full 200, the 503 or a close) with every descriptor
 * given back; an accept starved of descriptors that pauses instead of
 * spinning and recovers; a client streaming a megabyte of header lines. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_server_fixture.h"
#include "log_capture.h"
#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_http_server.h"

namespace {

const char BUSY_503[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
const char REQUEST[] = "GET /burst HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
/* Source addresses the burst spreads its connections over. */
const int SOURCE_ADDRS = 4;
/* Descriptors kept free for the server while the burst runs. */
const rlim_t SERVER_FD_ROOM = 512;

/* Raises the soft descriptor limit towards want (never above the hard
 * one); the limit in force. */
rlim_t raise_fd_limit(rlim_t want) {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < want) {
        rl.rlim_cur = std::min(want, rl.rlim_max);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    getrlimit(RLIMIT_NOFILE, &rl);
    return rl.rlim_cur;
}

/* The kernel's count of connections it dropped because a listening
 * socket's accept queue was full (TcpExt ListenOverflows of this network
 * namespace); -1 when it cannot be read. */
long long listen_overflows() {
    FILE *f = std::fopen("/proc/net/netstat", "r");
    if (!f) return -1;
    char head[8192], vals[8192];
    long long out = -1;
    while (out < 0 && std::fgets(head, sizeof head, f) && std::fgets(vals, sizeof vals, f)) {
        if (std::strncmp(head, "TcpExt:", 7) != 0) continue;
        char *hs = nullptr, *vs = nullptr;
        for (char *h = strtok_r(head, " \n", &hs), *v = strtok_r(vals, " \n", &vs); h && v;
             h = strtok_r(nullptr, " \n", &hs), v = strtok_r(nullptr, " \n", &vs))
            if (std::strcmp(h, "ListenOverflows") == 0) out = std::atoll(v);
    }
    std::fclose(f);
    return out;
}

/* One connection of the burst, from connect to the end of its stream. */
struct BurstConn {
    int fd = -1;
    bool connected = false;
    std::string in;
};

enum class Outcome { Ok200, Busy503, Closed, ConnectFailed, Garbled, Hung };

Outcome classify(const std::string &in) {
    if (in.empty()) return Outcome::Closed;
    if (in == BUSY_503) return Outcome::Busy503;
    Reply r = parse_reply(in, true);
    if (r.complete && r.status == 200 && r.body == "ok" && r.size == in.size()) return Outcome::Ok200;
    return Outcome::Garbled;
}

/* A connection of the burst is hung once no connection has been answered
 * or closed for this long while it waits. The burst as a whole may take
 * minutes under ThreadSanitizer on a loaded machine, so only a standstill
 * decides, and it outlasts the kernel's own retries: a connection whose
 * handshake's end a full accept queue dropped waits for the SYN-ACK's
 * retransmissions (1 + 2 + 4 + 8 + 16 + 32 s) and the client's, then is
 * taken and answered, or reset. The server's deadlines end a silent one
 * far sooner. */
const int kBurstStandstillMs = 180000;

TEST(HttpServerLoad, BurstOfTenThousandConnectionsEndsCleanly) {
    const int total = 10000;
    const rlim_t limit = raise_fd_limit((rlim_t)total + 2 * SERVER_FD_ROOM);
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *) { return text_reply(200, "ok"); };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 64;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    const int fds_before = open_fds();
    const size_t cap = (size_t)std::min<rlim_t>((rlim_t)total, limit - (rlim_t)fds_before - SERVER_FD_ROOM);
    ASSERT_GT(cap, 1000u) << "too few descriptors for a burst";

    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)atoi(s.port().c_str()));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

    const long long overflows_before = listen_overflows();
    int counts[6] = {};
    std::string garbled_sample;
    std::vector<BurstConn> live;
    int started = 0;
    auto t0 = Clock::now(), last_end = t0;
    auto finish = [&](BurstConn &c, Outcome o) {
        if (o == Outcome::Garbled && garbled_sample.empty()) garbled_sample = c.in;
        counts[(int)o]++;
        close(c.fd);
        c.fd = -1;
        last_end = Clock::now();
    };
    while (started < total || !live.empty()) {
        if (ms_since(last_end) > kBurstStandstillMs) {
            for (BurstConn &c : live) finish(c, Outcome::Hung);
            live.clear();
            break;
        }
        while (started < total && live.size() < cap) {
            BurstConn c;
            c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ASSERT_GE(c.fd, 0) << strerror(errno);
            struct sockaddr_in from = {};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + (uint32_t)(started % SOURCE_ADDRS));
            bind(c.fd, (struct sockaddr *)&from, sizeof(from));
            started++;
            if (connect(c.fd, (struct sockaddr *)&to, sizeof(to)) != 0 && errno != EINPROGRESS) {
                finish(c, Outcome::ConnectFailed);
                continue;
            }
            live.push_back(c);
        }
        std::vector<struct pollfd> pfds(live.size());
        for (size_t i = 0; i < live.size(); i++)
            pfds[i] = {live[i].fd, (short)(live[i].connected ? POLLIN : POLLOUT), 0};
        int n = poll(pfds.data(), pfds.size(), 100);
        if (n <= 0) continue;
        for (size_t i = 0; i < live.size(); i++) {
            BurstConn &c = live[i];
            short ev = pfds[i].revents;
            if (!ev) continue;
            if (!c.connected) {
                int err = 0;
                socklen_t len = sizeof(err);
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) {
                    finish(c, Outcome::ConnectFailed);
                    continue;
                }
                c.connected = true;
                /* small enough for one send into an empty socket buffer */
                if (send(c.fd, REQUEST, sizeof(REQUEST) - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof(REQUEST) - 1)) {
                    /* refused and reset before the request left: a close */
                    finish(c, Outcome::Closed);
                }
                continue;
            }
            char buf[4096];
            for (;;) {
                ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
                if (r > 0) {
                    c.in.append(buf, (size_t)r);
                    continue;
                }
                if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                /* end of stream, or a reset (a refused connection whose
                 * request was never read may end so) */
                finish(c, r == 0 ? classify(c.in) : (c.in.empty() ? Outcome::Closed : classify(c.in)));
                break;
            }
        }
        live.erase(std::remove_if(live.begin(), live.end(), [](const BurstConn &c) { return c.fd < 0; }), live.end());
    }
    const double burst_s = seconds_since(t0);
    const int ok = counts[(int)Outcome::Ok200], busy = counts[(int)Outcome::Busy503],
              closed = counts[(int)Outcome::Closed], failed = counts[(int)Outcome::ConnectFailed];
    printf("burst: %d connections in %.2f s (at most %zu at once): %d x 200, %d x 503, %d closed, %d connects failed\n",
           total, burst_s, cap, ok, busy, closed, failed);
    EXPECT_EQ(counts[(int)Outcome::Hung], 0);
    EXPECT_EQ(counts[(int)Outcome::Garbled], 0) << garbled_sample;
    EXPECT_EQ(ok + busy + closed + failed, total);
    EXPECT_GT(ok, 0);

    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0; }));
    N_HTTP_SERVER_STATS st = s.stats();
    printf("server: accepted %llu, refused %llu, requests %llu, timeouts %llu\n", (unsigned long long)st.accepted,
           (unsigned long long)st.refused, (unsigned long long)st.requests, (unsigned long long)st.timeouts);
    /* Every connection made was taken, unless the kernel dropped it from a
     * full accept queue (a machine too busy to run the accept thread in
     * time): those end as closes the server never saw, and the kernel
     * counts them. */
    const uint64_t made = (uint64_t)(total - failed);
    EXPECT_LE(st.accepted, made);
    EXPECT_GE(st.accepted, (uint64_t)(ok + busy)) << "every answered connection was taken";
    if (st.accepted < made) {
        const long long dropped = listen_overflows() - overflows_before;
        printf("kernel: %lld accept-queue overflows during the burst\n", dropped);
        EXPECT_GT(dropped, 0) << made - st.accepted << " connections made were never taken, and the kernel dropped none";
    }
    /* A connection whose request the kernel held back (an overflow drops
     * the segment and the client's retransmission comes seconds later) can
     * reach the server silent and stay so past the head deadline: it is
     * closed as a time-out, neither refused nor answered. Only with drops. */
    if (st.timeouts > 0) {
        EXPECT_GT(listen_overflows() - overflows_before, 0) << "time-outs without any kernel drop";
        EXPECT_LE(st.timeouts, (uint64_t)closed);
    }
    EXPECT_EQ(st.refused + st.requests + st.timeouts, st.accepted);
    EXPECT_EQ(st.requests, (uint64_t)ok);
    EXPECT_LE(st.refused, (uint64_t)(busy + closed));
    EXPECT_EQ(open_fds(), fds_before) << "a descriptor was not given back";

    Client fresh(s.port());
    ASSERT_TRUE(fresh.send(REQUEST));
    EXPECT_EQ(fresh.next_reply().body, "ok");
}

/* The highest descriptor number in use. */
int highest_fd() {
    int top = -1;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') top = std::max(top, atoi(e->d_name));
        closedir(d);
    }
    return top;
}

TEST(HttpServerLoad, AcceptStarvedOfDescriptorsPausesAndRecovers) {
    LogCapture log;
    Gate gate;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *) {
        gate.pass();
        return text_reply(200, "ok");
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 8;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    const int clients = 6, room = 2;
    std::vector<int> fds;
    for (int i = 0; i < clients; i++) fds.push_back(socket(AF_INET, SOCK_STREAM, 0));
    /* fill the holes below the top, so exactly `room` descriptors remain
     * once the limit is lowered */
    std::vector<int> fillers;
    const int top = highest_fd();
    for (;;) {
        int f = open("/dev/null", O_RDONLY);
        if (f < 0 || f > top) {
            if (f >= 0) close(f);
            break;
        }
        fillers.push_back(f);
    }
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit tight = saved;
    tight.rlim_cur = (rlim_t)(top + 1 + room);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)atoi(s.port().c_str()));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    for (int fd : fds) {
        ASSERT_EQ(connect(fd, (struct sockaddr *)&to, sizeof(to)), 0);
        ASSERT_EQ(send(fd, REQUEST, sizeof(REQUEST) - 1, MSG_NOSIGNAL), (ssize_t)(sizeof(REQUEST) - 1));
    }
    /* two held in their handlers, the rest waiting in the backlog */
    ASSERT_TRUE(gate.wait_entered(room));
    ASSERT_TRUE(log.wait_for("http server: accept failed: Too many open files"));
    auto t0 = Clock::now();
    /* each further try comes after a pause, not at once */
    const std::string tried = "error accepting on";
    size_t before = 0;
    for (const std::string &l : log.messages())
        if (l.find(tried) == 0) before++;
    ASSERT_TRUE(log.wait_for(tried, before + 5));
    EXPECT_GE(ms_since(t0) * 1000, 4LL * NETW_ACCEPT_POOL_ERROR_PAUSE_USEC) << "the accept loop spun";
    EXPECT_EQ(log.count("http server: accept failed: Too many open files"), 1u) << "one warning per episode";

    gate.release();
    std::vector<std::string> replies;
    for (int fd : fds) {
        std::string in;
        char buf[1024];
        struct pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, k_event_deadline_ms) == 1) {
            ssize_t r = recv(fd, buf, sizeof(buf), 0);
            if (r <= 0) break;
            in.append(buf, (size_t)r);
        }
        replies.push_back(in);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : fds) close(fd);
    for (int f : fillers) close(f);
    for (const std::string &in : replies) EXPECT_EQ(parse_reply(in, true).body, "ok") << in;
    EXPECT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.requests == (uint64_t)clients; }));
}

TEST(HttpServerLoad, MegabyteOfHeaderLinesGets431) {
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *) { return text_reply(200, "ok"); };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    std::string flood = "GET / HTTP/1.1\r\nHost: t\r\n";
    for (int i = 0; flood.size() < (1u << 20); i++) {
        char line[64];
        snprintf(line, sizeof(line), "X-Line-%06d: %s\r\n", i, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
        flood += line;
    }
    /* the flood goes out on its own thread while this one reads: the
     * server answers long before the last line */
    std::thread sender([&] { c.send(flood); });
    std::string bytes = c.rest();
    sender.join();
    c.close(); /* ends the server's linger on the flood's remains */
    Reply r = parse_reply(bytes, true);
    EXPECT_EQ(r.status, 431) << bytes.substr(0, 200);
    EXPECT_EQ(r.body, "431 Request Header Fields Too Large\n");
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.bad_requests == 1 && st.active == 0; }));
}

}  // namespace
