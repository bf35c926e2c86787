/* --hostile: the probe beside silent, trickling and flooding peers from
 * 250 loopback addresses (see bench_server_load.cpp for the table). */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/client_msg.h"
#include "msg_types.h"
#include "vaskoro/n_network_msg.h"

#include "load_bots.h"

namespace server_load {

/* The resident memory of this process (the server runs in it), in MiB. */
double rss_mib() {
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, res = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &res) != 2) res = 0;
        fclose(f);
    }
    return (double)res * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

int raw_peer(int port, int k) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000000u | (uint32_t)(2 + k));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    if (bind(fd, (sockaddr *)&from, sizeof from) != 0 ||
        (connect(fd, (sockaddr *)&to, sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool raw_ended(int fd) {
    char b[4096];
    for (;;) {
        const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

/* msg framed as the wire carries it: flags word, length word, payload. */
std::string framed(N_STR *msg) {
    std::string out(8, '\0');
    const uint32_t words[2] = {htonl((uint32_t)NETW_RUN), htonl((uint32_t)msg->written)};
    memcpy(&out[0], words, 8);
    out.append(msg->data, msg->written);
    return out;
}

std::string hello_frame() {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return {};
    client_msg_begin(m, MSG_HELLO);
    add_int_to_msg(m, 79);
    add_int_to_msg(m, 0);
    N_STR *msg = make_str_from_msg(m);
    delete_msg(&m);
    const std::string out = msg ? framed(msg) : std::string();
    free_nstr(&msg);
    return out;
}

std::string asset_request_frame(const std::string &path) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return {};
    client_msg_begin(m, MSG_ASSET_REQUEST);
    add_strdup_to_msg(m, path.c_str());
    N_STR *msg = make_str_from_msg(m);
    delete_msg(&m);
    const std::string out = msg ? framed(msg) : std::string();
    free_nstr(&msg);
    return out;
}

/* One hostile case: how many raw peers, and what each does. */
struct Hostile {
    const char *what;
    int silent = 0;     /* connect, then say nothing */
    int slow = 0;       /* a frame header declaring 1 MB, then a byte every 200 ms */
    int hellos = 0;     /* raw peers sending hellos as fast as the socket takes them, reading nothing */
    bool clock_flood = false; /* a player in the world asking the clock as fast as it can */
    int clocks = 0;     /* raw peers saying hello once, then asking the clock as fast as they can */
    bool clocks_read = false; /* ... and reading what comes */
};

/* A flooding peer ended by the server connects again at once, as a flood
 * keeps coming: *fd replaced, and true when it was ended. */
bool again_when_ended(int port, int *fd, int k, const std::string &first) {
    if (*fd >= 0 && !raw_ended(*fd)) return false;
    if (*fd >= 0) close(*fd);
    *fd = raw_peer(port, k);
    if (*fd >= 0 && !first.empty()) (void)::send(*fd, first.data(), first.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return true;
}

/* The hostile table: a bystander asks the clock every 100 ms while raw
 * peers from 250 loopback addresses hold silent connections, trickle a
 * frame, or flood the first request, and a player in the world floods the
 * cheapest request of the world; halfway, a newcomer creates an account and
 * enters. Per case: the bystander's answer p50/p95/max, the tick p99, the
 * newcomer's time to the world, the hostile peers the server ended and the
 * process's memory growth. */
int hostile_main(double step_seconds) {
    const Hostile cases[] = {{"none"},
                             {"silent 2000", 2000},
                             {"slow 500", 0, 500},
                             {"hello flood 8", 0, 0, 8},
                             {"hello flood 1000", 0, 0, 1000},
                             {"clock 500 reading", 0, 0, 0, false, 500, true},
                             {"clock 500 deaf", 0, 0, 0, false, 500, false},
                             {"clock flood 1", 0, 0, 0, true},
                             {"floods at once", 0, 0, 1000, false, 500, true},
                             {"all at once", 2000, 500, 8, true}};
    Stage st;
    /* paced: each flooding peer reconnects from its own address */
    if (!stage_up(st, 1, "hostile", true)) return 1;
    const int port = game_server_port(st.srv);
    const std::string hello = hello_frame();
    std::string hellos;
    while (hellos.size() < 64 * 1024) hellos += hello;
    std::string clocks;
    {
        NETW_MSG *m = nullptr;
        N_STR *one = nullptr;
        if (create_msg(&m)) {
            client_msg_begin(m, MSG_CLOCK_SYNC_REQ);
            add_nb_to_msg(m, 0.0);
            one = make_str_from_msg(m);
            delete_msg(&m);
        }
        const std::string framed_one = one ? framed(one) : std::string();
        free_nstr(&one);
        while (!framed_one.empty() && clocks.size() < 64 * 1024) clocks += framed_one;
    }
    const uint32_t slow_head[2] = {htonl((uint32_t)NETW_RUN), htonl(1u << 20)};
    Bot &flooder = st.bots[0];
    printf("case               answer_p50_ms answer_p95_ms answer_max_ms tick_p99_ms newcomer_ms ended/peers rss_growth_mib rss_peak_growth_mib peer_pass_ms\n");
    int newcomers = 0;
    for (const Hostile &c : cases) {
        std::vector<int> silent, slow, flood, clockers;
        int k = 0;
        const double rss0 = rss_mib();
        for (int i = 0; i < c.silent; i++) silent.push_back(raw_peer(port, k++));
        for (int i = 0; i < c.slow; i++) slow.push_back(raw_peer(port, k++));
        const int flood_from = k;
        for (int i = 0; i < c.hellos; i++) flood.push_back(raw_peer(port, k++));
        const int clock_from = k;
        for (int i = 0; i < c.clocks; i++) {
            clockers.push_back(raw_peer(port, k++));
            if (clockers.back() >= 0) (void)::send(clockers.back(), hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        int endings = 0; /* floods ended by the server (each connects again) */
        double rss_peak = rss0;
        Probe probe;
        probe.bot = &st.probe;
        game_server_take_tick_stats(st.srv, nullptr, nullptr);
        const Clock::time_point begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
        const auto newcomer_at = begin + (end - begin) / 2;
        Bot newcomer;
        bool newcomer_started = false;
        double newcomer_ms = -1;
        Clock::time_point newcomer_began{};
        /* the hostile peers run on a thread of their own, as the other
         * processes they would be: a pass over a thousand flooding sockets
         * takes hundreds of milliseconds, which the probe, timed on this
         * thread, must not wait for; four of them, each with every fourth
         * peer, so a flood comes as fast as the server takes it */
        std::atomic<bool> peers_stop{false};
        std::atomic<int> peer_endings{0};
        std::atomic<long long> passes{0};
        auto drive_peers = [&](size_t first, size_t step) {
            auto trickle = begin;
            size_t slow_sent = 0; /* bytes of the header and after, per slow peer */
            while (!peers_stop.load()) {
                const auto now = Clock::now();
                if (now >= trickle) {
                    trickle = now + std::chrono::milliseconds(200);
                    for (size_t i = first; i < slow.size(); i += step) {
                        const int fd = slow[i];
                        if (fd < 0) continue;
                        const char b = slow_sent < 8 ? ((const char *)slow_head)[slow_sent] : 'x';
                        if (::send(fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) continue;
                    }
                    slow_sent++;
                }
                int ended_now = 0;
                for (size_t i = first; i < flood.size(); i += step) {
                    if (c.hellos > 8) ended_now += again_when_ended(port, &flood[i], flood_from + (int)i, "");
                    if (flood[i] >= 0)
                        while (::send(flood[i], hellos.data(), hellos.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
                        }
                }
                for (size_t i = first; i < clockers.size(); i += step) {
                    int &fd = clockers[i];
                    if (c.clocks_read) ended_now += again_when_ended(port, &fd, clock_from + (int)i, hello);
                    ssize_t r = 0;
                    if (fd >= 0)
                        while ((r = ::send(fd, clocks.data(), clocks.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) {
                        }
                    if (fd >= 0 && r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                        /* a deaf peer learns of its end when a send fails */
                        close(fd);
                        fd = -1;
                        ended_now += again_when_ended(port, &fd, clock_from + (int)i, hello);
                    }
                }
                peer_endings += ended_now;
                passes++;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        const size_t kPeerThreads = 4;
        std::vector<std::thread> peer_threads;
        for (size_t t = 0; t < kPeerThreads; t++) peer_threads.emplace_back(drive_peers, t, kPeerThreads);
        std::vector<int> ints;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            rss_peak = std::max(rss_peak, rss_mib());
            size_t to_send = 0, to_read = 0;
            /* as fast as the server takes them: what it leaves waits here */
            if (c.clock_flood && flooder.in_world && !dead(flooder.netw) &&
                netw_get_queue_status(flooder.netw, &to_send, &to_read) && to_send < 1000)
                for (int i = 0; i < 200; i++) send(flooder.netw, MSG_CLOCK_SYNC_REQ, {}, {}, {0.0});
            if (flooder.in_world && !dead(flooder.netw))
                while (take(flooder.netw, &ints) != -1) {
                }
            if (!newcomer_started && now >= newcomer_at) {
                newcomer_started = true;
                newcomer_began = now;
                if (!start(newcomer, port, "hostile_new" + std::to_string(newcomers++), true)) newcomer.failed = true;
            }
            if (newcomer_started && !newcomer.failed && !newcomer.in_world) {
                advance(newcomer);
                if (newcomer.in_world) newcomer_ms = secs(newcomer_began, Clock::now()) * 1e3;
            }
            probe.step(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        peers_stop = true;
        for (std::thread &t : peer_threads) t.join();
        endings += peer_endings.load();
        const double growth = rss_mib() - rss0;
        const ProbeFigures f = probe_figures(st.srv, probe.answers);
        int peers = 0, ended = endings;
        for (const std::vector<int> *v : {&silent, &slow, &flood, &clockers})
            for (int fd : *v) {
                if (fd < 0) continue;
                peers++;
                ended += raw_ended(fd);
                close(fd);
            }
        /* how long the hostile peers took to go round once: what each
         * flooding peer waited between its sends */
        const double pass_ms = passes.load() > 0 ? step_seconds * 1e3 * (double)kPeerThreads / (double)passes.load() : 0.0;
        printf("%-18s %13.1f %13.1f %13.1f %11.3f %11.1f %5d/%-5d %14.1f %19.1f %12.1f\n", c.what, f.p50 * 1e3,
               f.p95 * 1e3, f.max * 1e3, f.tick_p99 * 1e3, newcomer_ms, ended, peers, growth, rss_peak - rss0, pass_ms);
        fflush(stdout);
        if (newcomer.netw) netw_close(&newcomer.netw);
        /* what the case left (the flooder's queued requests, closed peers)
         * drains before the next row */
        const auto drain_end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < drain_end) {
            if (flooder.in_world && !dead(flooder.netw))
                while (take(flooder.netw, &ints) != -1) {
                }
            probe.step(Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stage_down(st);
    return 0;
}

} // namespace server_load
