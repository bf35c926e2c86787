/* The decimal text framing on socket pairs: exact header bytes, the refusals
 * of malformed or oversized headers, codes and sizes that do not fit, and
 * the ownership of the receive buffer, which grows only with the bytes that
 * arrive. */
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "frame_peer.h"
#include "log_capture.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_frame.h"
#include "vaskoro/n_network_php.h"

namespace {

// Each test gets a fresh connected stream pair. By convention fds_[0] is the end under test and
// fds_[1] the peer; the round-trip test sends from fds_[1] so that it can receive on fds_[0].
class PhpPair : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    // The descriptors start at -1, so a SetUp that failed to create the pair leaves nothing to
    // close here.
    void TearDown() override {
        for (int &fd : fds_)
            if (fd >= 0) close(fd);
    }
    /* The peer writes text and shuts its sending side. */
    void peer_sends(const std::string &text) {
        write_all(fds_[1], Bytes(text.begin(), text.end()));
        // Bytes already written stay readable after the shutdown; the receiver then meets end of
        // stream instead of blocking for more.
        shutdown(fds_[1], SHUT_WR);
    }
    std::string peer_reads_all() {
        // The read asks for 1 MiB, far more than the tests send, so it can finish only at end of
        // stream, which this shutdown supplies.
        shutdown(fds_[0], SHUT_WR);
        Bytes b = read_exact(fds_[1], 1 << 20);
        return std::string(b.begin(), b.end());
    }
    int fds_[2] = {-1, -1};
};

TEST_F(PhpPair, SendWritesTheHeaderThenThePayload) {
    char buf[] = "hello";
    EXPECT_EQ(send_php(fds_[0], 7, buf, 5), 5);
    EXPECT_EQ(send_php(fds_[0], -99, NULL, 0), 0);
    // A header is 13 characters: a ten-digit zero-padded size, then a three-character code. Size 5
    // with code 7 gives 0000000005 and 007; the empty frame gives 0000000000 and -99, the sign
    // taking one code character.
    EXPECT_EQ(peer_reads_all(), "0000000005007hello0000000000-99");
}

TEST_F(PhpPair, SendRefusesWhatDoesNotFitTheHeader) {
    struct Case {
        int code, n;
        const char *line;
    } cases[] = {
        {1000, 1, "Socket %d: code 1000 does not fit the 3-character code field"},
        {-100, 1, "Socket %d: code -100 does not fit the 3-character code field"},
        {7, -1, "Socket %d: refusing to send a negative size -1"},
    };
    char buf[] = "x";
    for (const Case &c : cases) {
        LogCapture cap;
        EXPECT_EQ(send_php(fds_[0], c.code, buf, c.n), -1) << c.code << " " << c.n;
        char line[128];
        snprintf(line, sizeof(line), c.line, fds_[0]);
        EXPECT_TRUE(cap.has(line)) << cap.text();
    }
    // Refusal has to come before any byte is written, since a stray partial header would shift
    // every later frame on the stream.
    EXPECT_EQ(peer_reads_all(), "");
}

TEST_F(PhpPair, ReceiveRoundTripFreesTheEarlierBuffer) {
    // The embedded zero byte shows that the length 7, not a terminator, delimits the payload.
    char payload[] = "abc\0def";
    ASSERT_EQ(send_php(fds_[1], 42, payload, 7), 7);
    ASSERT_EQ(send_php(fds_[1], 0, NULL, 0), 0);
    int code = -1;
    char *buf = static_cast<char *>(malloc(16)); /* freed by the call (leak check) */
    ASSERT_EQ(recv_php_ex(fds_[0], &code, &buf, 64), 7);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(std::string(buf, 7), std::string(payload, 7));
    // The terminator lies beyond the 7 counted bytes, so the buffer holds at least 8.
    EXPECT_EQ(buf[7], '\0');
    // This call takes over the first payload's buffer and frees it. An empty payload still yields
    // a non-null, terminated buffer that the caller must free.
    ASSERT_EQ(recv_php(fds_[0], &code, &buf), 0);
    EXPECT_EQ(code, 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf[0], '\0');
    free(buf);
}

TEST_F(PhpPair, ReceiveRefusesBadHeaders) {
    struct Case {
        const char *wire;
        size_t max_size;
        // A max_size of 0 sets no cap here: the 9999999999 row gets past the size check and fails
        // on its code 1a2, before any payload is awaited.
        const char *line;
    } cases[] = {
        {"00000 0012007abc", 0, "Size received is not a number on socket %d"},
        {"0000000012007abcdefghijkl", 11, "Size received ( 12 ) is over the limit of 11 on socket %d"},
        {"99999999991a2", 0, "Code received is not a valid code on socket %d"},
        {"00000000051a2hello", 0, "Code received is not a valid code on socket %d"},
        {"00000", 0, "Socket %d receive 0 when reading head size, neterrno: end of stream"},
    };
    for (const Case &c : cases) {
        // Every row needs its own pair, because the shutdown and any unread bytes would spoil the
        // next one.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::string w = c.wire;
        write_all(fds[1], Bytes(w.begin(), w.end()));
        shutdown(fds[1], SHUT_WR);
        LogCapture cap;
        int code = 0;
        char *buf = NULL;
        EXPECT_EQ(recv_php_ex(fds[0], &code, &buf, c.max_size), -1) << c.wire;
        EXPECT_EQ(buf, nullptr);
        char line[160];
        snprintf(line, sizeof(line), c.line, fds[0]);
        EXPECT_TRUE(cap.has(line)) << c.wire << "\n" << cap.text();
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(PhpPair, RecvPhpLimitsTheSizeToOneGibibyte) {
    // The size field reads 1073741825, one more than 2^30, followed by code 001.
    peer_sends("1073741825001");
    LogCapture cap;
    int code = 0;
    char *buf = NULL;
    EXPECT_EQ(recv_php(fds_[0], &code, &buf), -1);
    EXPECT_TRUE(cap.contains("Size received ( 1073741825 ) is over the limit of 1073741824"));
}

TEST_F(PhpPair, PeerClosingMidPayloadLeavesNoBuffer) {
    peer_sends("0000000010003abc");
    LogCapture cap;
    int code = 0;
    // Starting with a real buffer shows that a failed receive also frees the old one and nulls the
    // pointer, leaving the caller nothing to free.
    char *buf = static_cast<char *>(malloc(4));
    EXPECT_EQ(recv_php_ex(fds_[0], &code, &buf, 0), -1);
    EXPECT_EQ(buf, nullptr);
    // The code is stored once the header is parsed, so it is set even though only 3 of the 10
    // payload bytes came.
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(cap.contains("receive 0 when reading message"));
}

/* A size within the limit is still only the peer's word: 100 bytes of a
 * declared 1 GiB hold one read-ahead's size while the rest is awaited, and
 * the peer's end frees it. */
TEST_F(PhpPair, DeclaredSizeReservesOnlyWhatArrives) {
    // Baselines let the later checks measure only what this receive adds.
    const long long bytes0 = netw_payload_pending_bytes(), count0 = netw_payload_pending_count();
    const std::string wire = "1073741824007" + std::string(100, 'x');
    write_all(fds_[1], Bytes(wire.begin(), wire.end()));
    LogCapture cap;
    int code = 0;
    char *buf = NULL;
    ssize_t got = 0;
    // The receive blocks until the peer ends, so it runs on its own thread; its results are read
    // only after the join.
    std::thread reader([&] { got = recv_php(fds_[0], &code, &buf); });
    /* all 100 bytes taken in, into the payload's reservation */
    EXPECT_TRUE(wait_until([&] {
        int left = 1;
        // Both conditions matter: the count shows the reservation exists, and zero unread bytes
        // shows that everything sent has been taken in.
        return netw_payload_pending_count() == count0 + 1 && ioctl(fds_[0], FIONREAD, &left) == 0 && left == 0;
    }));
    EXPECT_EQ(netw_payload_pending_bytes() - bytes0, NETW_RECV_AHEAD_SIZE);
    // Without this end of stream the reader would keep waiting and the join would never return.
    shutdown(fds_[1], SHUT_WR);
    reader.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(cap.contains("receive 0 when reading message"));
    EXPECT_EQ(netw_payload_pending_bytes(), bytes0);
    EXPECT_EQ(netw_payload_pending_count(), count0);
}

}  // namespace
