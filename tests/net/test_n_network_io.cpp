/* Raw I/O members and socket options on real sockets: result codes of the
 * plain and UDP members, retry storms, a departing peer, option codes and the
 * blocking switch. Each test wraps one end of a socket pair in a record. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_network.h"

namespace {

// Checks what the I/O members and option calls of a connection record return, log and store when
// run on real sockets. A test opens a socket pair or TCP connection, wraps our end in a record,
// drives the other end with plain system calls, and compares the result code with the captured log
// and the record's error ring. Real errors give -1 and reach the ring, while a departed peer gives
// -2 and a single call that would block gives -10 or -11, without an error entry. The fixture's
// TearDown frees the TLS objects, descriptors and record.
bool logged_error(const LogCapture &cap) {
    for (const std::string &l : cap.lines())
        if (l.find("ERR:") != std::string::npos) return true;
    return false;
}

// The ring is indexed oldest first, so the newest entry sits at count - 1. The count test comes
// first because an empty ring would otherwise be asked for index -1, and a std::string cannot be
// compared with a null text.
bool last_error_is(NETWORK *n, const std::string &text) {
    int c = n_netw_get_error_count(n);
    return c > 0 && text == n_netw_get_error(n, c - 1);
}

/* Two connected descriptors of the given kind; ours wrapped in `netw`. */
class SocketPair : public ::testing::Test {
  protected:
    // The argument is passed as the socket type, SOCK_STREAM or SOCK_DGRAM; the domain is fixed to
    // AF_UNIX. Only fds_[0] gets a record, fds_[1] stays a raw descriptor for the test to act as
    // the peer.
    void open_pair(int domain_type) {
        ASSERT_EQ(socketpair(AF_UNIX, domain_type, 0, fds_), 0);
        netw_ = wrap_fd(fds_[0]);
        ASSERT_NE(netw_, nullptr);
    }
    /* A TCP loopback connection, for the TCP-level options. */
    /* Without TCP_NODELAY: the options tests set it themselves. */
    void open_tcp() {
        // A fatal assertion inside a helper returns only from that helper, so the wrapper is
        // needed to stop here before a bad descriptor is wrapped.
        ASSERT_NO_FATAL_FAILURE(tcp_pair(fds_, false));
        netw_ = wrap_fd(fds_[0]);
        ASSERT_NE(netw_, nullptr);
    }
    // The slot is set to -1 so that TearDown does not close the same number again, which by then
    // could belong to another open file.
    void close_peer() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }
    /* A client TLS object on our end, its handshake not yet run, held by
     * the record until TearDown. */
    void attach_client_tls() {
        tls_ctx_ = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(tls_ctx_, nullptr);
        SSL *ssl = SSL_new(tls_ctx_);
        ASSERT_NE(ssl, nullptr);
        // SSL_set_fd does not hand over ownership of the descriptor, so TearDown still has to
        // close fds_[0] after SSL_free. With the connect state set, the first TLS read or write
        // runs the handshake.
        SSL_set_fd(ssl, fds_[0]);
        SSL_set_connect_state(ssl);
        netw_->ssl = ssl;
    }
    // Takes things down from the user to the used: TLS object, its context, descriptors, then the
    // record. The ssl pointer is cleared so that the record does not refer to a freed object when
    // it is released. The null and -1 checks let this run after a partly failed setup, but fds_
    // and tls_ctx_ are treated differently: only the latter is reset here.
    void TearDown() override {
        if (netw_ && netw_->ssl) {
            SSL_free(netw_->ssl);
            netw_->ssl = nullptr;
        }
        if (tls_ctx_) SSL_CTX_free(tls_ctx_);
        tls_ctx_ = nullptr;
        for (int fd : fds_)
            if (fd >= 0) close(fd);
        if (netw_) _netw_release_record(&netw_);
    }
    /* Fills our send direction until the kernel refuses more. */
    void fill_nonblocking() {
        ASSERT_EQ(netw_set_blocking(netw_, 0), TRUE);
        std::vector<char> chunk(65536, 'f');
        // The bound keeps a socket that never refuses from looping forever: 10000 chunks of 65536
        // bytes are about 655 MB, far beyond ordinary socket buffers. Sending with send() directly
        // keeps the filling out of the members under test.
        for (int i = 0; i < 10000; i++) {
            if (send(fds_[0], chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
                return;
            }
        }
        FAIL() << "socket never filled";
    }
    int fds_[2] = {-1, -1};
    NETWORK *netw_ = nullptr;
    SSL_CTX *tls_ctx_ = nullptr;
};

TEST_F(SocketPair, LoopingMembersMoveExactlyNBytes) {
    open_pair(SOCK_STREAM);
    // TearDown releases only netw_, so the test must release this second record itself.
    NETWORK *peer = wrap_fd(fds_[1]);
    ASSERT_NE(peer, nullptr);
    /* larger than the socket buffers, so both sides loop */
    std::vector<char> out(4 << 20), in(out.size());
    // The factor 31 is odd, so the byte values run through all 256 before repeating: 7, 38, 69 and
    // so on. A lost or shifted piece shows in the final comparison unless the shift is a multiple
    // of 256.
    for (size_t i = 0; i < out.size(); i++) out[i] = (char)(i * 31 + 7);
    ssize_t got = 0;
    // The receiver needs its own thread: the blocking send of 4 MiB cannot finish until someone
    // drains the buffers. The join also makes got and in readable here.
    std::thread reader([&] { got = netw_->recv_data(netw_, in.data(), (uint32_t)in.size()); });
    EXPECT_EQ(peer->send_data(peer, out.data(), (uint32_t)out.size()), (ssize_t)out.size());
    reader.join();
    EXPECT_EQ(got, (ssize_t)in.size());
    EXPECT_EQ(out, in);
    _netw_release_record(&peer);
}

TEST_F(SocketPair, ZeroCounts) {
    open_pair(SOCK_STREAM);
    LogCapture cap;
    char b[4] = {0};
    /* no system call: even an invalid descriptor gives 0 and no line */
    netw_->link.sock = -1;
    EXPECT_EQ(recv_data(netw_, b, 0), 0);
    EXPECT_TRUE(cap.lines().empty());
    // The real descriptor is put back, both for the calls below and so that the record matches
    // fds_[0] again.
    netw_->link.sock = fds_[0];

    // Unlike recv_data, these three treat a count of 0 as an error: -1, a log line and a ring
    // entry with the same text.
    struct Row {
        netw_func fn;
        const char *msg;
    } rows[] = {{send_data, "Send of 0 is unsupported."},
                {send_data_once, "Send of 0 is unsupported."},
                {recv_data_once, "Recv of 0 is unsupported."}};
    for (const Row &r : rows) {
        // Without clearing, the second row would be satisfied by the line of the first, since both
        // expect the same text.
        cap.clear();
        EXPECT_EQ(r.fn(netw_, b, 0), -1);
        EXPECT_TRUE(cap.has(r.msg)) << r.msg;
        EXPECT_TRUE(last_error_is(netw_, r.msg)) << r.msg;
    }
    EXPECT_EQ(send_data(nullptr, b, 1), -1);
    EXPECT_EQ(recv_data(netw_, nullptr, 1), -1);
}

TEST_F(SocketPair, PeerClosingWhileReceivingIsADeparture) {
    open_pair(SOCK_STREAM);
    LogCapture cap;
    char b[16];
    ASSERT_EQ(send(fds_[1], "abc", 3, 0), 3);
    ssize_t r = 0;
    /* 3 bytes arrive, then the end of stream while 16 are awaited */
    std::thread t([&] { r = recv_data(netw_, b, sizeof(b)); });
    // Closing may come before or after the thread enters its receive. Both orders give the same
    // result, because the 3 queued bytes stay readable before the end of stream.
    close_peer();
    t.join();
    EXPECT_EQ(r, -2);
    EXPECT_TRUE(cap.has("socket " + std::to_string(fds_[0]) + " : peer closed connection"));
    EXPECT_FALSE(logged_error(cap));
    EXPECT_EQ(n_netw_get_error_count(netw_), 0);
    /* the single call says the same */
    EXPECT_EQ(recv_data_once(netw_, b, sizeof(b)), -2);
}

TEST_F(SocketPair, SendingToAClosedPeerGivesMinus2WithoutSigpipe) {
    open_pair(SOCK_STREAM);
    // The default action of SIGPIPE ends the process, so with it installed a send that raised the
    // signal would kill the test run. The previous action is restored at the end.
    struct sigaction dfl = {}, old = {};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
    close_peer();
    LogCapture cap;
    char b[8] = "payload";
    EXPECT_EQ(send_data(netw_, b, sizeof(b)), -2);
    EXPECT_EQ(send_data_once(netw_, b, sizeof(b)), -2);
    EXPECT_TRUE(cap.has("socket " + std::to_string(fds_[0]) + " disconnected !"));
    /* so does the TLS member, whose sends take the same care */
    ASSERT_NO_FATAL_FAILURE(attach_client_tls());
    // No handshake has run yet, so this call's first write to the socket is already handshake
    // data, and it meets the closed peer.
    EXPECT_EQ(send_ssl_data(netw_, b, sizeof(b)), -2);
    EXPECT_TRUE(cap.has("socket " + std::to_string(fds_[0]) + " disconnected during SSL_write !"));
    EXPECT_FALSE(logged_error(cap));
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(SocketPair, SingleCallsAskForRetryOnFullOrEmpty) {
    open_pair(SOCK_STREAM);
    fill_nonblocking();
    LogCapture cap;
    char b[64] = {0};
    // Only our send direction is full; nothing was sent towards us, so the receive finds an empty
    // queue. The two directions have distinct retry codes, -11 for sending and -10 for receiving,
    // and neither is logged or recorded.
    EXPECT_EQ(send_data_once(netw_, b, sizeof(b)), -11);
    EXPECT_EQ(recv_data_once(netw_, b, sizeof(b)), -10);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(n_netw_get_error_count(netw_), 0);
    /* data present: the single receive takes what is there */
    ASSERT_EQ(send(fds_[1], "xyz", 3, 0), 3);
    // The single receive does not wait for all 64 bytes but returns the 3 available, where the
    // looping member would keep asking for the rest.
    EXPECT_EQ(recv_data_once(netw_, b, sizeof(b)), 3);
}

TEST_F(SocketPair, LoopingSendOnAFullNonBlockingSocketIsARetryStorm) {
    open_pair(SOCK_STREAM);
    fill_nonblocking();
    LogCapture cap;
    char b[64] = {0};
    std::string msg = "Socket " + std::to_string(fds_[0]) + " : retry storm on send (8 retries)";
    // The same full socket that gave -11 from the single call ends the looping send with -1, since
    // nobody drains the peer and each retry is refused.
    EXPECT_EQ(send_data(netw_, b, sizeof(b)), -1);
    EXPECT_TRUE(cap.has(msg));
    EXPECT_TRUE(last_error_is(netw_, msg));
}

/* A receive time-out makes each wait an EAGAIN: eight in a row end the read. */
TEST_F(SocketPair, LoopingRecvEndsAfterEightTimeouts) {
    open_pair(SOCK_STREAM);
    // Code 20 sets SO_RCVTIMEO in milliseconds. The socket stays blocking, so eight waits of 5 ms
    // bring the read to its end after roughly 40 ms instead of blocking forever.
    ASSERT_EQ(netw_setsockopt(netw_, 20, 5), TRUE);
    LogCapture cap;
    char b[4];
    EXPECT_EQ(recv_data(netw_, b, sizeof(b)), -1);
    EXPECT_TRUE(cap.has("Socket " + std::to_string(fds_[0]) +
                        " : retry storm on recv (8 retries)"));
}

TEST_F(SocketPair, UdpMembers) {
    open_pair(SOCK_DGRAM);
    LogCapture cap;
    char b[8] = {0};
    // On a datagram socket an empty message is legitimate and does not mean that the peer has
    // left, so the member answers 0 and not -2.
    ASSERT_EQ(send(fds_[1], "", 0, 0), 0);
    EXPECT_EQ(recv_udp_data(netw_, b, sizeof(b)), 0);
    EXPECT_TRUE(cap.has("UDP socket " + std::to_string(fds_[0]) + ": zero-length recv"));

    char hello[] = "hello";
    EXPECT_EQ(send_udp_data(netw_, hello, 5), 5);
    char in[16] = {0};
    EXPECT_EQ(recv(fds_[1], in, sizeof(in), 0), 5);
    EXPECT_STREQ(in, "hello");
    /* a longer datagram is cut to the buffer */
    ASSERT_EQ(send(fds_[1], "0123456789", 10, 0), 10);
    // The remaining 6 bytes of the datagram are discarded by the kernel, so a later receive would
    // not find them.
    EXPECT_EQ(recv_udp_data(netw_, b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "0123");

    EXPECT_EQ(send_udp_data(netw_, b, 0), -1);
    EXPECT_TRUE(cap.has("Send of 0 is unsupported."));
    EXPECT_EQ(recv_udp_data(netw_, b, 0), -1);
    EXPECT_TRUE(cap.has("Recv of 0 is unsupported."));
}

TEST(NetwUdp, SendtoAndRecvfromExplicitAddresses) {
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(addr);
    // Port 0 lets the kernel choose a free port. getsockname then writes the chosen one into addr,
    // which the sends below use as their destination.
    ASSERT_EQ(bind(b, (struct sockaddr *)&addr, sizeof(addr)), 0);
    ASSERT_EQ(getsockname(b, (struct sockaddr *)&addr, &alen), 0);
    NETWORK *na = wrap_fd(a), *nb = wrap_fd(b);
    ASSERT_TRUE(na && nb);
    char msg[] = "datagram";
    EXPECT_EQ(netw_udp_sendto(na, msg, 8, (struct sockaddr *)&addr, sizeof(addr)), 8);
    char in[32] = {0};
    struct sockaddr_in from = {};
    socklen_t flen = sizeof(from);
    EXPECT_EQ(netw_udp_recvfrom(nb, in, sizeof(in), (struct sockaddr *)&from, &flen), 8);
    EXPECT_STREQ(in, "datagram");
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    LogCapture cap;
    EXPECT_EQ(netw_udp_sendto(na, msg, 0, (struct sockaddr *)&addr, sizeof(addr)), -1);
    EXPECT_TRUE(cap.has("Sendto of 0 is unsupported."));
    EXPECT_EQ(netw_udp_recvfrom(nb, in, 0, nullptr, nullptr), -1);
    EXPECT_TRUE(cap.has("Recvfrom of 0 is unsupported."));
    // The sending socket was never connected, so without an address the datagram has no
    // destination.
    EXPECT_EQ(netw_udp_sendto(na, msg, 8, nullptr, 0), -1);
    close(a);
    close(b);
    _netw_release_record(&na);
    _netw_release_record(&nb);
}

/* The TLS members without certificates: a client whose peer reads the
 * ClientHello and hangs up sees a departure on receive, an error on send. */
TEST_F(SocketPair, TlsMembersOnAPeerThatHangsUp) {
    struct Row {
        netw_func fn;
        ssize_t expect;
    } rows[] = {{recv_ssl_data, -2}, {recv_ssl_data_once, -2}, {send_ssl_data, -1}};
    /* as in a TLS process, where the TLS initialisation ignores SIGPIPE */
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ign, &old), 0);
    for (const Row &r : rows) {
        open_pair(SOCK_STREAM);
        ASSERT_NO_FATAL_FAILURE(attach_client_tls());
        // The descriptor is copied for the thread, which then does not touch fds_. It calls
        // shutdown and not close, leaving the closing to TearDown.
        int peer = fds_[1];
        std::thread t([peer] {
            char hello[4096];
            (void)recv(peer, hello, sizeof(hello), 0);
            shutdown(peer, SHUT_RDWR);
        });
        LogCapture cap;
        char b[16] = "0123456789abcde";
        EXPECT_EQ(r.fn(netw_, b, sizeof(b)), r.expect);
        t.join();
        // A receive that meets the hang-up counts as a departure and must log no error, while the
        // failed send must leave exactly one entry in the ring of this row's new record.
        if (r.expect == -2) EXPECT_FALSE(logged_error(cap));
        else EXPECT_EQ(n_netw_get_error_count(netw_), 1);
        // Each row needs a new pair, so the teardown is run by hand. The framework calls it once
        // more after the test; the resets below keep that call from closing descriptors or
        // releasing a record twice.
        TearDown();
        netw_ = nullptr;
        fds_[0] = fds_[1] = -1;
    }
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(SocketPair, TlsMembersNeedATlsObject) {
    open_pair(SOCK_STREAM);
    char b[4] = {0};
    // open_pair attaches no TLS object, so all four members must refuse before using one.
    for (netw_func fn : {send_ssl_data, recv_ssl_data, send_ssl_data_once, recv_ssl_data_once})
        EXPECT_EQ(fn(netw_, b, sizeof(b)), -1);
}

// The odd start value survives a failed getsockopt, so a failure shows up as a mismatch in the
// caller's comparison. The two helpers below use -1 in the same way.
int int_opt(int fd, int level, int opt) {
    int v = -12345;
    socklen_t l = sizeof(v);
    getsockopt(fd, level, opt, &v, &l);
    return v;
}

struct timeval tv_opt(int fd, int opt) {
    struct timeval tv = {-1, -1};
    socklen_t l = sizeof(tv);
    getsockopt(fd, SOL_SOCKET, opt, &tv, &l);
    return tv;
}

struct linger linger_opt(int fd) {
    struct linger lg = {-1, -1};
    socklen_t l = sizeof(lg);
    getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &l);
    return lg;
}

TEST_F(SocketPair, SocketOptionsByCode) {
    open_tcp();
    NETWORK *n = netw_;
    int fd = fds_[0];

    // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500000 us. The
    // record keeps the undivided value.
    EXPECT_EQ(netw_setsockopt(n, 20, 1500), TRUE);
    EXPECT_EQ(tv_opt(fd, SO_RCVTIMEO).tv_sec, 1);
    EXPECT_EQ(tv_opt(fd, SO_RCVTIMEO).tv_usec, 500000);
    EXPECT_EQ(n->so_rcvtimeo, 1500);
    EXPECT_EQ(netw_setsockopt(n, 20, -1), TRUE); /* only recorded */
    EXPECT_EQ(tv_opt(fd, SO_RCVTIMEO).tv_usec, 500000);
    EXPECT_EQ(n->so_rcvtimeo, -1);
    EXPECT_EQ(netw_setsockopt(n, 21, 2200), TRUE);
    EXPECT_EQ(tv_opt(fd, SO_SNDTIMEO).tv_sec, 2);
    EXPECT_EQ(tv_opt(fd, SO_SNDTIMEO).tv_usec, 200000); /* the kernel keeps whole ticks */
    EXPECT_EQ(n->so_sndtimeo, 2200);

    EXPECT_EQ(netw_setsockopt(n, 13, 5), TRUE);
    EXPECT_EQ(linger_opt(fd).l_onoff, 1);
    EXPECT_EQ(linger_opt(fd).l_linger, 5);
    EXPECT_EQ(n->so_linger, 5);
    // For linger, -1 is applied to the socket and switches the option off, unlike the time-out and
    // TCP_NODELAY, where -1 leaves the kernel's setting alone.
    EXPECT_EQ(netw_setsockopt(n, 13, -1), TRUE);
    EXPECT_EQ(linger_opt(fd).l_onoff, 0);
    EXPECT_EQ(n->so_linger, -1);

    EXPECT_EQ(netw_setsockopt(n, 1, 1), TRUE);
    EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(n->tcpnodelay, 1);
    EXPECT_EQ(netw_setsockopt(n, 1, -1), TRUE); /* only recorded */
    EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(n->tcpnodelay, -1);
    EXPECT_EQ(netw_setsockopt(n, 2, 1), TRUE);
    EXPECT_EQ(int_opt(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(n->so_reuseaddr, 1);
    EXPECT_EQ(netw_setsockopt(n, 9, 1), TRUE);
    EXPECT_EQ(int_opt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(n->so_keepalive, 1);
    EXPECT_EQ(netw_setsockopt(n, 7, 65536), TRUE);
    // Linux doubles the requested buffer size for its own bookkeeping, so the value read back is
    // compared as a lower bound. The record holds the size asked for.
    EXPECT_GE(int_opt(fd, SOL_SOCKET, SO_SNDBUF), 65536);
    EXPECT_EQ(n->so_sndbuf, 65536);
    EXPECT_EQ(netw_setsockopt(n, 8, -3), TRUE);
    EXPECT_EQ(n->so_rcvbuf, -3);
    EXPECT_EQ(netw_setsockopt(n, 12, 1), TRUE);

    EXPECT_EQ(netw_setsockopt(n, 18, -1), TRUE); /* nothing applied */
    EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
    EXPECT_EQ(netw_setsockopt(n, 18, 3000), TRUE);
    EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 3000);

    // These codes are checked only through fields of the record. Negative values are not handled
    // alike: 1024 stores -7 unchanged, while 8192 turns -5 into 0.
    struct EngineRow {
        int code, value;
        int *field;
        int expect;
    } rows[] = {
        {512, 250, &n->deplete_socket_timeout, 250},
        {1024, -7, &n->deplete_queues_timeout, -7},
        {2048, 100, &n->send_queue_consecutive_wait, 100},
        {4096, 3, &n->wait_close_timeout, 3},
        {8192, -5, &n->handshake_timeout, 0},
        {8192, 700, &n->handshake_timeout, 700},
    };
    for (const EngineRow &r : rows) {
        EXPECT_EQ(netw_setsockopt(n, r.code, r.value), TRUE) << r.code;
        EXPECT_EQ(*r.field, r.expect) << r.code;
    }

    LogCapture cap;
    EXPECT_EQ(netw_setsockopt(n, 3, 1), FALSE);
    EXPECT_TRUE(cap.has("3 is not a supported setsockopt"));
    EXPECT_TRUE(last_error_is(n, "3 is not a supported setsockopt"));
}

TEST_F(SocketPair, RefusedOptionIsNotRecorded) {
    open_pair(SOCK_STREAM);
    netw_->link.sock = -1; /* a closed descriptor */
    LogCapture cap;
    struct Row {
        int code;
        int *field;
        const char *name;
    } rows[] = {{20, &netw_->so_rcvtimeo, "SO_RCVTIMEO"},
                {13, &netw_->so_linger, "SO_LINGER"},
                {9, &netw_->so_keepalive, "SO_KEEPALIVE"}};
    for (const Row &r : rows) {
        // The descriptor is invalid, so setsockopt fails with EBADF and the field must still hold
        // its initial -1, not the 1500 asked for. TearDown is unaffected, as it closes the number
        // kept in fds_.
        EXPECT_EQ(netw_setsockopt(netw_, r.code, 1500), FALSE) << r.name;
        EXPECT_EQ(*r.field, -1) << r.name;
        std::string msg = std::string("Error from setsockopt(") + r.name +
                          ") on socket -1. neterrno: " + strerror(EBADF);
        EXPECT_TRUE(cap.has(msg)) << msg;
        EXPECT_TRUE(last_error_is(netw_, msg));
    }
    EXPECT_EQ(netw_setsockopt(netw_, 12, 1), FALSE);
    EXPECT_TRUE(cap.has(std::string("Error setting setsockopt(TCP_QUICKACK) to 1 on sock -1. "
                                    "neterrno: ") +
                        strerror(EBADF)));
}

TEST_F(SocketPair, BlockingSwitch) {
    open_pair(SOCK_STREAM);
    int fd = fds_[0];
    std::string s = std::to_string(fd);
    LogCapture cap;
    EXPECT_EQ(netw_set_blocking(netw_, 0), TRUE);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(netw_->link.is_blocking, 0UL);
    EXPECT_TRUE(cap.lines().empty());

    // Asking for the mode already in force succeeds, but leaves a log line, which the first switch
    // did not.
    EXPECT_EQ(netw_set_blocking(netw_, 0), TRUE);
    EXPECT_TRUE(cap.has("socket " + s + " was already in non-blocking mode"));

    EXPECT_EQ(netw_set_blocking(netw_, 1), TRUE);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(netw_->link.is_blocking, 1UL);

    /* flags already blocking while the record said otherwise: reported and
     * recorded */
    netw_->link.is_blocking = 0;
    cap.clear();
    EXPECT_EQ(netw_set_blocking(netw_, 1), TRUE);
    EXPECT_TRUE(cap.has("socket " + s + " was already in blocking mode"));
    EXPECT_EQ(netw_->link.is_blocking, 1UL);

    netw_->link.sock = -1;
    cap.clear();
    // A failed switch must leave the recorded mode as it was, so is_blocking still reads 1 from
    // the step before.
    EXPECT_EQ(netw_set_blocking(netw_, 0), FALSE);
    EXPECT_TRUE(cap.has(std::string("couldn't set blocking mode 0 on -1: ") + strerror(EBADF)));
    EXPECT_EQ(netw_->link.is_blocking, 1UL);
}

}  // namespace
