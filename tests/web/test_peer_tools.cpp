/* The peers' own support: the ports handed to tools come from outside the
 * range the kernel gives connections, a wait for a tool to listen ends as
 * soon as the tool has ended (saying how and what it wrote), and a tool
 * that could not listen on its port is started again on another. The
 * tools are Debian's sh and socat. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web_client_peers.h"

namespace {

TEST(PeerTools, FreePortsLieOutsideTheEphemeralRangeAndBind) {
    int lo = 0, hi = 0;
    ephemeral_range(&lo, &hi);
    for (int i = 0; i < 20; i++) {
        const int port = free_port();
        ASSERT_GT(port, 1023);
        EXPECT_TRUE(port < lo || port > hi) << port << " in " << lo << ".." << hi;
        EXPECT_TRUE(port_binds(port)) << port;
    }
}

/* A tool that ends before listening: the wait fails with its end and its
 * stderr, not with the 60 s deadline's words. */
TEST(PeerTools, AToolThatEndsIsReportedAtOnceWithItsStderr) {
    BackgroundTool quitter({"sh", "-c", "echo 'cannot bind: address in use' >&2; exit 3"});
    ASSERT_TRUE(quitter.started());
    const ::testing::AssertionResult r = wait_listening(free_port(), quitter);
    EXPECT_FALSE(r);
    const std::string why = r.message();
    EXPECT_NE(why.find("ended (exit code 3)"), std::string::npos) << why;
    EXPECT_NE(why.find("cannot bind: address in use"), std::string::npos) << why;
    EXPECT_EQ(why.find("within 60 s"), std::string::npos) << why;
    EXPECT_FALSE(quitter.running());
    EXPECT_EQ(quitter.status(), 3);
}

TEST(PeerTools, AToolThatCouldNotListenIsStartedAgainOnAnotherPort) {
    std::vector<int> given;
    const ListeningTool t = start_listening([&given](int port) {
        given.push_back(port);
        if (given.size() == 1) return std::vector<std::string>{"sh", "-c", "echo 'port taken' >&2; exit 1"};
        return std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork",
                                        "SYSTEM:echo hi"};
    });
    ASSERT_TRUE(t.ready);
    EXPECT_EQ(t.starts, 2);
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(t.port, given[1]);
    const int fd = connect_loopback(t.port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_to_end(fd), "hi\n");
    close(fd);
}

/* Every start ends at once: the last one's stderr says why, after three. */
TEST(PeerTools, AToolThatNeverListensFailsWithItsLastWords) {
    int calls = 0;
    const ListeningTool t = start_listening([&calls](int) {
        calls++;
        return std::vector<std::string>{"sh", "-c", "echo \"start $0 refused\" >&2; exit 2",
                                        std::to_string(calls)};
    });
    EXPECT_FALSE(t.ready);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(t.starts, 3);
    EXPECT_NE(std::string(t.ready.message()).find("start 3 refused"), std::string::npos) << t.ready.message();
}

} // namespace
