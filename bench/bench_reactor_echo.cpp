// Echo servers under a closed-loop load on 127.0.0.1: server A accepts with
// the accept pool and serves every connection from one reactor thread;
// server B runs the threaded engine, one send and one receive thread per
// connection. Both answer from one application loop over their connections
// (netw_get_msg, then netw_add_msg back). Each server runs in a child
// process; this process is the load driver: raw non-blocking sockets on one
// epoll set speaking the frame format, TCP_NODELAY, one echo outstanding per
// connection. Per step (connection count x payload size) it prints echoes/s,
// round-trip p50 and p99, the server's threads and RSS, and the
// reactor/threaded ratio. A timed tool run, not a Google Benchmark: it
// never passes or fails on time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_reactor.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kConnCounts[] = {10, 30, 100, 300, 1000};
const size_t kSizes[] = {64, 1024};
// Time each step measures, after its connections are up.
const double kStepSeconds = 2.5;
const size_t kAcceptThreads = 2;
const int kAcceptTimeoutMs = 200;

// ---------------- servers (child process) ----------------

// Connections the server holds, in memory shared with the driver, which
// waits for it to fall to 0 between steps (closing a threaded-engine
// connection takes its stop's pauses: reaping is not free).
std::atomic<long> *g_live = nullptr;

struct Server {
    n_reactor *reactor = nullptr; // NULL: threaded engine
    std::mutex lock;
    std::vector<NETWORK *> fresh; // accepted, not yet in the loop
};

void on_accept(NETWORK *n, void *arg) {
    Server *s = static_cast<Server *>(arg);
    netw_setsockopt(n, TCP_NODELAY, 1);
    n->compress_mode = NETW_COMPRESS_NONE;
    bool ok = s->reactor ? n_reactor_register(s->reactor, n) == 1 : netw_start_thr_engine(n) == TRUE;
    if (!ok) {
        netw_close(&n);
        return;
    }
    g_live->fetch_add(1);
    std::lock_guard<std::mutex> g(s->lock);
    s->fresh.push_back(n);
}

[[noreturn]] void serve(bool reactor, int port_fd) {
    NETWORK *l = nullptr;
    if (!netw_make_listening(&l, (char *)"127.0.0.1", (char *)"0", 4096, NETW_IP_V4)) _exit(2);
    struct sockaddr_in a;
    socklen_t alen = sizeof(a);
    getsockname(l->link.sock, (struct sockaddr *)&a, &alen);
    int port = ntohs(a.sin_port);
    if (write(port_fd, &port, sizeof(port)) != (ssize_t)sizeof(port)) _exit(2);
    close(port_fd);

    Server s;
    std::thread loop;
    if (reactor) {
        s.reactor = n_reactor_new(0);
        if (!s.reactor) _exit(2);
        loop = std::thread(n_reactor_run, s.reactor);
    }
    NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l, kAcceptThreads, kAcceptTimeoutMs, on_accept, &s);
    if (!pool || !netw_accept_pool_start(pool)) _exit(2);

    // the application loop: echo, and reap what ended
    std::vector<NETWORK *> conns;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(s.lock);
            conns.insert(conns.end(), s.fresh.begin(), s.fresh.end());
            s.fresh.clear();
        }
        bool busy = false;
        for (size_t i = 0; i < conns.size();) {
            NETWORK *n = conns[i];
            N_STR *m;
            while ((m = netw_get_msg(n)) != nullptr) {
                busy = true;
                if (!netw_add_msg(n, m)) free_nstr(&m);
            }
            uint32_t st = n->state.load();
            if (st == NETW_EXIT_ASKED || st == NETW_ERROR) {
                netw_close(&n);
                g_live->fetch_sub(1);
                conns[i] = conns.back();
                conns.pop_back();
                busy = true;
                continue;
            }
            i++;
        }
        if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// ---------------- load driver (this process) ----------------

struct Step {
    double echoes_per_s = 0, p50_us = 0, p99_us = 0;
    long threads = 0, rss_kb = 0;
    std::string stopped; // why the run ended at this step, if it did
};

long proc_field(pid_t pid, const char *key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t klen = strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, klen, key) == 0) return atol(line.c_str() + klen);
    return -1;
}

struct Conn {
    int fd = -1;
    size_t sent = 0, got = 0;
    Clock::time_point t0;
};

// Writes what the socket takes of the request; false on a failed send.
bool push(Conn &c, const std::vector<char> &req) {
    while (c.sent < req.size()) {
        ssize_t r = send(c.fd, req.data() + c.sent, req.size() - c.sent, MSG_NOSIGNAL);
        if (r > 0) {
            c.sent += (size_t)r;
            continue;
        }
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

Step run_step(int port, int nconns, size_t size, pid_t server) {
    Step out;
    std::vector<char> req(8 + size, 'e');
    uint32_t word = htonl(NETW_RUN), len = htonl((uint32_t)size);
    memcpy(req.data(), &word, 4);
    memcpy(req.data() + 4, &len, 4);
    const size_t resp = req.size();

    int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Conn> conns(nconns);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < nconns && out.stopped.empty(); i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof(a)) != 0) {
            out.stopped = std::string("connection ") + std::to_string(i) + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            break;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
        ev.data.u32 = (uint32_t)i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        conns[i].fd = fd;
    }
    std::vector<double> rtts;
    long long echoes = 0;
    if (out.stopped.empty()) {
        auto start = Clock::now();
        auto end = start + std::chrono::duration<double>(kStepSeconds);
        for (Conn &c : conns) {
            c.t0 = Clock::now();
            push(c, req);
        }
        std::vector<struct epoll_event> evs(1024);
        std::vector<char> sink(65536);
        while (Clock::now() < end && out.stopped.empty()) {
            int n = epoll_wait(ep, evs.data(), (int)evs.size(), 10);
            for (int k = 0; k < n; k++) {
                Conn &c = conns[evs[k].data.u32];
                if (evs[k].events & (EPOLLERR | EPOLLHUP)) {
                    out.stopped = "the server closed a connection";
                    break;
                }
                if ((evs[k].events & EPOLLOUT) && !push(c, req)) out.stopped = "send failed";
                if (!(evs[k].events & EPOLLIN)) continue;
                for (;;) {
                    ssize_t r = recv(c.fd, sink.data(), sink.size(), 0);
                    if (r == 0) {
                        out.stopped = "the server closed a connection";
                        break;
                    }
                    if (r < 0) break;
                    c.got += (size_t)r;
                }
                if (c.got >= resp && c.sent == req.size()) {
                    auto now = Clock::now();
                    rtts.push_back(std::chrono::duration<double, std::micro>(now - c.t0).count());
                    echoes++;
                    c.got -= resp;
                    c.sent = 0;
                    c.t0 = now;
                    if (!push(c, req)) out.stopped = "send failed";
                }
            }
        }
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        out.echoes_per_s = (double)echoes / secs;
        out.threads = proc_field(server, "Threads:");
        out.rss_kb = proc_field(server, "VmRSS:");
        if (!rtts.empty()) {
            std::sort(rtts.begin(), rtts.end());
            out.p50_us = rtts[rtts.size() / 2];
            out.p99_us = rtts[rtts.size() * 99 / 100];
        }
    }
    for (Conn &c : conns)
        if (c.fd >= 0) close(c.fd);
    close(ep);
    return out;
}

// Starts a server process; its pid, and its port in *port (0 on failure).
pid_t start_server(bool reactor, int *port) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        serve(reactor, p[1]);
    }
    close(p[1]);
    *port = 0;
    if (read(p[0], port, sizeof(*port)) != (ssize_t)sizeof(*port)) *port = 0;
    close(p[0]);
    return pid;
}

// Waits until the server has reaped the step's connections, at most 60 s;
// false when it has not.
bool settle() {
    auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end && g_live->load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return g_live->load() == 0;
}

}  // namespace

int main() {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    printf("reactor_echo: closed-loop echoes on 127.0.0.1, %.1f s per step, descriptor limit %llu\n",
           kStepSeconds, (unsigned long long)rl.rlim_cur);
    printf("%-9s %6s %6s %12s %10s %10s %8s %9s\n", "server", "conns", "bytes", "echoes/s",
           "p50 us", "p99 us", "threads", "RSS MiB");

    void *shared = mmap(NULL, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    g_live = new (shared) std::atomic<long>(0);

    const char *names[2] = {"reactor", "threaded"};
    std::vector<Step> results[2];
    for (int kind = 0; kind < 2; kind++) {
        int port = 0;
        g_live->store(0);
        pid_t pid = start_server(kind == 0, &port);
        if (pid <= 0 || port == 0) {
            printf("%s: the server did not start\n", names[kind]);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool ended = false;
        for (int conns : kConnCounts) {
            for (size_t size : kSizes) {
                if (ended) break;
                Step s = run_step(port, conns, size, pid);
                results[kind].push_back(s);
                if (!s.stopped.empty()) {
                    printf("%-9s %6d %6zu  run ended at this step: %s\n", names[kind], conns, size,
                           s.stopped.c_str());
                    ended = true;
                    break;
                }
                printf("%-9s %6d %6zu %12.0f %10.0f %10.0f %8ld %9.1f\n", names[kind], conns, size,
                       s.echoes_per_s, s.p50_us, s.p99_us, s.threads, (double)s.rss_kb / 1024.0);
                fflush(stdout);
                if (!settle()) {
                    printf("%-9s  run ended: %ld connections still held 60 s after the step\n",
                           names[kind], g_live->load());
                    ended = true;
                }
            }
        }
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }

    printf("\nreactor/threaded echoes/s (p99 threaded/reactor):\n");
    size_t i = 0;
    for (int conns : kConnCounts)
        for (size_t size : kSizes) {
            if (i < results[0].size() && i < results[1].size() && results[1][i].echoes_per_s > 0 &&
                results[0][i].p99_us > 0)
                printf("  %5d conns %5zu B: %.2fx  (p99 %.2fx)\n", conns, size,
                       results[0][i].echoes_per_s / results[1][i].echoes_per_s,
                       results[1][i].p99_us / results[0][i].p99_us);
            i++;
        }
    return 0;
}
