// The tests' stalling proxy against raw sockets: bytes pass both ways; what
// is sent during a stall is held and arrives, in order, only once the stall
// has ended; then the link flows again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "stall_proxy.h"

namespace {

/* A listening loopback socket on an ephemeral port. */
int listen_any(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) return -1;
    return fd;
}

/* Exactly n bytes from fd within 10 s, or what came until then. */
std::string read_n(int fd, size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.append(buf, (size_t)r);
    }
    return out;
}

TEST(StallProxy, HoldsBothDirectionsThroughAStallAndDeliversInOrder) {
    int target_port = 0;
    const int target = listen_any(&target_port);
    ASSERT_GE(target, 0);
    StallProxy proxy;
    ASSERT_TRUE(proxy.start(target_port));
    const int client = connect_to(proxy.port());
    ASSERT_GE(client, 0);
    const int server = accept(target, nullptr, nullptr);
    ASSERT_GE(server, 0);

    ASSERT_EQ(write(client, "ping", 4), 4);
    EXPECT_EQ(read_n(server, 4), "ping");
    ASSERT_EQ(write(server, "pong", 4), 4);
    EXPECT_EQ(read_n(client, 4), "pong");

    /* a stall from now: what is sent meanwhile arrives after its end */
    proxy.stall_every(0, 300, 600000);
    ASSERT_EQ(write(client, "up-1 ", 5), 5);
    ASSERT_EQ(write(server, "down", 4), 4);
    ASSERT_EQ(write(client, "up-2", 4), 4);
    EXPECT_EQ(read_n(server, 9), "up-1 up-2");
    EXPECT_EQ(proxy.stalls_done(), 1) << "bytes came through during the stall";
    EXPECT_EQ(read_n(client, 4), "down");

    ASSERT_EQ(write(client, "after", 5), 5);
    EXPECT_EQ(read_n(server, 5), "after");

    close(client);
    close(server);
    close(target);
    proxy.stop();
}

} // namespace
