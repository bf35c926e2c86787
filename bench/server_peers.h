/* What the load runs against real servers share: finding a program (PATH,
 * then the sbin directories, where Debian puts nginx), a port free on
 * 127.0.0.1, waiting until a server accepts there, and the CPUs the servers
 * and the load clients are pinned to. Header-only. */
#ifndef VASKORO_BENCH_SERVER_PEERS_H
#define VASKORO_BENCH_SERVER_PEERS_H

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

/* How often a wait for a listener tries to connect. */
inline constexpr std::chrono::milliseconds LISTEN_POLL{20};

/* The full path of the program name, found in PATH or the sbin
 * directories; "" when it is not installed. */
inline std::string which(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    for (const char *d : {"/usr/sbin/", "/sbin/"}) {
        std::string p = d + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

/* A port free on 127.0.0.1 right now (bound to 0, then let go); -1 when no
 * socket could be bound. */
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = -1;
    if (bind(fd, (struct sockaddr *)&a, sizeof(a)) == 0 && getsockname(fd, (struct sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

/* Whether something accepts a connection on 127.0.0.1:port now. */
inline bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (struct sockaddr *)&a, sizeof(a)) == 0;
    close(fd);
    return ok;
}

/* Waits until something accepts on 127.0.0.1:port; false once timeout_s
 * has passed without. */
inline bool wait_listening(int port, double timeout_s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (listening(port)) return true;
        std::this_thread::sleep_for(LISTEN_POLL);
    }
    return false;
}

/* The CPUs of a load run: the servers compared (ours in this process,
 * the other as its child) share `server`, the load clients run on
 * `client`, so both servers get the same cores and neither competes with
 * its load. From BENCH_SERVER_CPUS and BENCH_CLIENT_CPUS (taskset lists)
 * or, by default, the last four CPUs split in two pairs; empty when the
 * machine has fewer than four (nothing is pinned then). */
struct CpuSplit {
    std::string server, client;
};

inline CpuSplit cpu_split() {
    CpuSplit s;
    const char *sv = getenv("BENCH_SERVER_CPUS"), *cl = getenv("BENCH_CLIENT_CPUS");
    if (sv && *sv && cl && *cl) return {sv, cl};
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 4) return s;
    s.server = std::to_string(n - 4) + "," + std::to_string(n - 3);
    s.client = std::to_string(n - 2) + "," + std::to_string(n - 1);
    return s;
}

/* Pins this process (and so the threads and children it starts later) to
 * the CPUs of a taskset list like "4,5" or "4-5": false when the list is
 * empty or refused. */
inline bool pin_self(const std::string &list) {
    if (list.empty()) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        int lo = atoi(part.c_str()), hi = lo;
        size_t dash = part.find('-');
        if (dash != std::string::npos) hi = atoi(part.c_str() + dash + 1);
        for (int c = lo; c <= hi && c < CPU_SETSIZE; c++)
            if (c >= 0) CPU_SET(c, &set);
    }
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

/* argv run under taskset on the CPUs of list (argv unchanged when the list
 * is empty or taskset is missing). */
inline std::vector<std::string> pinned(const std::string &list, std::vector<std::string> argv) {
    std::string ts = which("taskset");
    if (list.empty() || ts.empty()) return argv;
    argv.insert(argv.begin(), {ts, "-c", list});
    return argv;
}

} // namespace bench

#endif
