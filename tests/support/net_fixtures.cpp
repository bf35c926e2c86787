/* Network test fixtures: loopback pairs and records around their ends. */
#include "net_fixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// Makes connected loopback sockets within one thread and puts one end into a NETWORK record
// directly. The record helpers build on each other: silent_peer_record takes a pair from tcp_pair
// and passes its first end to adopt_fd, which marks running what wrap_fd made.
void listen_loopback(int l, struct sockaddr_in *addr) {
    *addr = {};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(*addr);
    ASSERT_EQ(bind(l, (struct sockaddr *)addr, sizeof(*addr)), 0);
    ASSERT_EQ(listen(l, 1), 0);
    // The bind asked for port 0, so the address is read back for the port the kernel chose.
    ASSERT_EQ(getsockname(l, (struct sockaddr *)addr, &alen), 0);
}

void tcp_pair(int fds[2], bool nodelay) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    struct sockaddr_in a;
    listen_loopback(l, &a);
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    // Returns before accept is called: the kernel completes the connection into the listen queue,
    // so no second thread is needed.
    ASSERT_EQ(connect(fds[0], (struct sockaddr *)&a, sizeof(a)), 0);
    fds[1] = accept(l, NULL, NULL);
    close(l);
    ASSERT_GE(fds[1], 0);
    if (!nodelay) return;
    int one = 1;
    setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

NETWORK *wrap_fd(int fd, size_t send_limit, size_t recv_limit) {
    NETWORK *n = netw_new(send_limit, recv_limit);
    if (n) n->link.sock = fd;
    return n;
}

NETWORK *adopt_fd(int fd, size_t send_limit, size_t recv_limit) {
    NETWORK *n = wrap_fd(fd, send_limit, recv_limit);
    if (n) netw_set(n, NETW_RUN | NETW_CLIENT);
    return n;
}

NETWORK *silent_peer_record(int fds[2]) {
    tcp_pair(fds);
    // A fatal assertion leaves only the function it stands in, so a failed tcp_pair still returns
    // here and fds may be unset.
    if (::testing::Test::HasFatalFailure()) return NULL;
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    NETWORK *n = adopt_fd(fds[0]);
    EXPECT_NE(n, nullptr);
    // Compression could shrink repetitive test data enough to fit the small buffers, and the send
    // would not block.
    if (n) netw_set_compression_mode(n, 0);
    return n;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::string local_port(int fd) {
    struct sockaddr_storage ss = {};
    socklen_t len = sizeof(ss);
    if (getsockname(fd, (struct sockaddr *)&ss, &len) != 0) return "";
    if (ss.ss_family == AF_INET) return std::to_string(ntohs(((struct sockaddr_in *)&ss)->sin_port));
    return std::to_string(ntohs(((struct sockaddr_in6 *)&ss)->sin6_port));
}
