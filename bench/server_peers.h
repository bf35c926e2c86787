/* What the load runs against real servers share: finding a program (PATH,
 * then the sbin directories, where Debian puts nginx), a port free on
 * 127.0.0.1, and waiting until a server accepts there. Header-only. */
#ifndef VASKORO_BENCH_SERVER_PEERS_H
#define VASKORO_BENCH_SERVER_PEERS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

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

} // namespace bench

#endif
