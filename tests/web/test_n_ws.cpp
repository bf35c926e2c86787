/* The WebSocket client: frame layout and parsing by table, masking on the
 * wire of a socket pair, sessions against Debian's python3-websockets echo
 * server (which refuses unmasked frames) over TCP and TLS, certificate
 * refusals, and scripted peers for the answers no real server gives. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "test_certs.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_ws.h"
#include "web_client_peers.h"

namespace {

// Text repeats the alphabet and so stays valid UTF-8, as a text frame must. For binary, i * 131
// alone would repeat every 256 bytes; the i >> 9 term shifts it each 512 bytes, so byte 0 is 0 and
// byte 512 is 1, and misplaced blocks show up in a comparison.
std::string pattern(size_t n, bool text) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; i++) s[i] = text ? (char)('a' + i % 26) : (char)((i * 131u + (i >> 9)) & 0xff);
    return s;
}

/* ------------------------------------------------------------------ */
/* Frames in memory                                                     */
/* ------------------------------------------------------------------ */

TEST(WsFrame, BuildWritesTheShortestLengthForm) {
    struct Case {
        size_t len;
        size_t header;
    };
    const unsigned char key[4] = {1, 2, 3, 4};
    // The lengths sit on both sides of each change of form: up to 125 fits the second byte, 126 to
    // 65535 takes two more bytes, and from 65536 eight more, which gives headers of 2, 4 and 10.
    for (const Case &c : {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10}}) {
        SCOPED_TRACE(c.len);
        std::string payload = pattern(c.len, true);
        std::vector<unsigned char> out(c.len + N_WS_FRAME_HEADER_MAX);
        EXPECT_EQ(c.header + c.len, n_ws_frame_build(1, 1, 0, payload.data(), c.len, nullptr, out.data(), out.size()));
        EXPECT_EQ(0x81, out[0]);
        // A masked frame carries its four key bytes between header and payload, so it is four
        // bytes longer. At 65536 this needs 14 bytes of room beyond the payload.
        EXPECT_EQ(c.header + 4 + c.len, n_ws_frame_build(1, 1, 1, payload.data(), c.len, key, out.data(), out.size()));
        EXPECT_EQ(0x80, out[1] & 0x80);
        /* one byte short of the frame does not fit */
        EXPECT_EQ(0u, n_ws_frame_build(1, 1, 1, payload.data(), c.len, key, out.data(), c.header + 4 + c.len - 1));
    }
    unsigned char out[64];
    // A return of 0 means no frame was built: here for masking without a key, then for no output
    // buffer, then for a capacity below the two-byte header.
    EXPECT_EQ(0u, n_ws_frame_build(1, 2, 1, "x", 1, nullptr, out, sizeof(out)));
    EXPECT_EQ(0u, n_ws_frame_build(1, 2, 0, "x", 1, nullptr, nullptr, sizeof(out)));
    EXPECT_EQ(0u, n_ws_frame_build(1, 2, 0, "", 0, nullptr, out, 1));
    /* a non-final continuation frame keeps FIN clear and the opcode's low bits */
    EXPECT_EQ(3u, n_ws_frame_build(0, 0x10, 0, "z", 1, nullptr, out, sizeof(out)));
    EXPECT_EQ(0x00, out[0]);
}

TEST(WsFrame, ParseNeedsTheWholeFrameAndRefusesOversizedLengths) {
    // The parser answers 1 for a whole frame, 0 when more bytes are needed, and -1 for input it
    // refuses.
    N_WS_FRAME f;
    size_t used = 0;
    const unsigned char first[] = {0x81};
    EXPECT_EQ(0, n_ws_frame_parse(first, 1, &f, &used));
    const unsigned char ext16[] = {0x82, 126, 0x01};
    EXPECT_EQ(0, n_ws_frame_parse(ext16, 3, &f, &used));
    // The eight length bytes read 0x01000001, that is 16777217. The refusal comes from the header
    // alone: no payload byte is present, yet the answer is -1 and not 0.
    std::vector<unsigned char> big = {0x82, 127, 0, 0, 0, 0, 0x01, 0, 0, 0x01};
    EXPECT_EQ(-1, n_ws_frame_parse(big.data(), big.size(), &f, &used)); /* 16 MiB + 1 */
    EXPECT_EQ(-1, n_ws_frame_parse(nullptr, 4, &f, &used));

    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    for (size_t len : {0u, 5u, 125u}) {
        std::string x = pattern(len, false);
        std::vector<unsigned char> buf(len + N_WS_FRAME_HEADER_MAX);
        size_t n = n_ws_frame_build(1, 2, 1, x.data(), len, key, buf.data(), buf.size());
        ASSERT_EQ(1, n_ws_frame_parse(buf.data(), n, &f, &used));
        EXPECT_EQ(6 + len, used);
        EXPECT_EQ(1, f.masked);
        EXPECT_EQ(0, memcmp(f.mask, key, 4));
        /* one byte less is not yet a frame */
        EXPECT_EQ(0, n_ws_frame_parse(buf.data(), n - 1, &f, &used));
    }
    for (size_t len : {0u, 126u, 65536u}) {
        SCOPED_TRACE(len);
        std::string x = pattern(len, false);
        std::vector<unsigned char> buf(len + N_WS_FRAME_HEADER_MAX);
        size_t n = n_ws_frame_build(1, 2, 0, x.data(), len, nullptr, buf.data(), buf.size());
        ASSERT_EQ(1, n_ws_frame_parse(buf.data(), n, &f, &used));
        EXPECT_EQ(n, used);
        std::string back((const char *)f.payload, f.payload_len);
        n_ws_unmask(&back[0], back.data(), back.size(), f.mask); /* a zero mask changes nothing */
        EXPECT_TRUE(back == x);
        EXPECT_EQ(1, f.fin);
        EXPECT_EQ(2, f.opcode);
        EXPECT_EQ(0, f.rsv);
    }
}

TEST(WsFrame, HandshakeCheckTakesTheProtocolsOwnExample) {
    /* the key and accept value of RFC 6455's opening handshake example */
    const std::string ok =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    EXPECT_TRUE(_n_ws_check_handshake(ok.c_str(), ok.size(), "dGhlIHNhbXBsZSBub25jZQ==", nullptr));
    std::string http10 = ok;
    // Offset 7 is the minor version in "HTTP/1.1"; the status stays 101, so the version alone
    // causes the refusal.
    http10[7] = '0';
    LogCapture log;
    EXPECT_FALSE(_n_ws_check_handshake(http10.c_str(), http10.size(), "dGhlIHNhbXBsZSBub25jZQ==", nullptr));
    EXPECT_TRUE(log.has("n_ws_connect: server did not return 101: HTTP/1.0 101 Switching Protocols"));
}

/* ------------------------------------------------------------------ */
/* Frames on a socket pair                                              */
/* ------------------------------------------------------------------ */

/* A connected client whose far end is a raw socket of the test. */
struct WirePair {
    // calloc leaves every field not set here at zero, out_of_step among them. connected is set by
    // hand because no handshake takes place. The client side takes over sv[0]; the test itself
    // closes only far.
    WirePair() {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        far = sv[1];
        conn = (N_WS_CONN *)calloc(1, sizeof(N_WS_CONN));
        EXPECT_TRUE(netw_adopt_client_fd(&conn->netw, sv[0], "pair", "0"));
        conn->connected = 1;
    }
    ~WirePair() {
        /* gone first, so the closing exchange meets a departed peer */
        close(far);
        n_ws_conn_free(&conn);
    }
    // Blocks until n bytes are in, since a stream may deliver them in pieces. On end of stream or
    // an error it returns what it has so far, so a short string is the sign of failure.
    std::string read_n(size_t n) {
        std::string s(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(far, &s[got], n - got, 0);
            if (r <= 0) break;
            got += (size_t)r;
        }
        s.resize(got);
        return s;
    }
    int far = -1;
    N_WS_CONN *conn = nullptr;
};

TEST(WsWire, EverySendCarriesAFreshMaskKey) {
    WirePair w;
    const std::string payload = "same payload";
    ASSERT_EQ(0, n_ws_send(w.conn, payload.data(), payload.size(), N_WS_OPCODE_TEXT));
    ASSERT_EQ(0, n_ws_send(w.conn, payload.data(), payload.size(), N_WS_OPCODE_TEXT));
    // Each frame is two header bytes, four key bytes and the 12 payload bytes; the first read must
    // take exactly that much, or the second starts in the wrong place.
    std::string a = w.read_n(6 + payload.size()), b = w.read_n(6 + payload.size());
    ASSERT_EQ(6 + payload.size(), a.size());
    ASSERT_EQ(6 + payload.size(), b.size());
    EXPECT_EQ((char)0x81, a[0]);
    // The mask bit and a length of 12 give 0x8c. The casts to char keep both sides the same type,
    // as char may be signed.
    EXPECT_EQ((char)(0x80 | payload.size()), a[1]);
    EXPECT_NE(a.substr(2, 4), b.substr(2, 4));
    for (std::string *f : {&a, &b}) {
        std::string p = f->substr(6);
        n_ws_unmask(&p[0], p.data(), p.size(), (const unsigned char *)f->data() + 2);
        EXPECT_EQ(payload, p);
    }
    /* a null payload of length 0 is the header and key alone */
    ASSERT_EQ(0, n_ws_send(w.conn, nullptr, 0, N_WS_OPCODE_PING));
    std::string ping = w.read_n(6);
    // 0x89 is FIN with opcode 9, ping; the 0x80 after it is the mask bit with length zero.
    EXPECT_EQ((char)0x89, ping[0]);
    EXPECT_EQ((char)0x80, ping[1]);
}

TEST(WsWire, ReceivesUnmaskedAndMaskedFramesWhole) {
    WirePair w;
    std::string big = pattern(200000, false);
    std::vector<unsigned char> buf(big.size() + 2 * N_WS_FRAME_HEADER_MAX + 2);
    size_t n = n_ws_frame_build(1, 2, 0, big.data(), big.size(), nullptr, buf.data(), buf.size());
    const unsigned char key[4] = {9, 8, 7, 6};
    size_t second = n_ws_frame_build(1, 1, 1, "hi", 2, key, buf.data() + n, buf.size() - n);
    ASSERT_EQ(8u, second);
    n += second;
    // 200000 bytes can overfill the socket buffer, and then the send waits until the client reads;
    // on one thread the test would hang. The lambda holds buf and n by reference, so neither may
    // change before the join.
    std::thread writer([&] { send_all(w.far, std::string((const char *)buf.data(), n)); });
    N_WS_MESSAGE m;
    ASSERT_EQ(0, n_ws_recv(w.conn, &m));
    EXPECT_EQ(2, m.opcode);
    EXPECT_EQ(0, m.masked);
    ASSERT_EQ(big.size(), m.payload->written);
    EXPECT_TRUE(std::string(m.payload->data, m.payload->written) == big);
    free_nstr(&m.payload);
    ASSERT_EQ(0, n_ws_recv(w.conn, &m));
    EXPECT_EQ(1, m.masked);
    // EXPECT_STREQ needs a zero byte after the payload, so this also checks that a received
    // message is terminated. The text arrives already unmasked.
    EXPECT_STREQ("hi", m.payload->data);
    free_nstr(&m.payload);
    writer.join();
    /* the peer leaving in the middle of a frame fails the receive */
    send_all(w.far, std::string("\x82\x05" "ab", 4));
    shutdown(w.far, SHUT_WR);
    LogCapture log;
    EXPECT_EQ(-1, n_ws_recv(w.conn, &m));
    EXPECT_EQ(nullptr, m.payload);
    EXPECT_TRUE(log.contains("n_ws_recv: failed reading payload (0 of 5 bytes)"));
}

/* ------------------------------------------------------------------ */
/* Sessions against python3-websockets                                  */
/* ------------------------------------------------------------------ */

void echo_round_trips(N_WS_CONN *c, const std::vector<size_t> &sizes) {
    // Each echo is read in full before the next send, so one message at a time is under way and
    // replies cannot be mixed up. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    for (size_t n : sizes) {
        for (int op : {N_WS_OPCODE_TEXT, N_WS_OPCODE_BINARY}) {
            SCOPED_TRACE(std::to_string(n) + (op == 1 ? " text" : " binary"));
            std::string p = pattern(n, op == N_WS_OPCODE_TEXT);
            ASSERT_EQ(0, n_ws_send(c, p.data(), p.size(), op));
            N_WS_MESSAGE m;
            ASSERT_EQ(0, n_ws_recv(c, &m));
            EXPECT_EQ(op, m.opcode);
            EXPECT_EQ(0, m.masked);
            EXPECT_EQ(1, m.fin);
            ASSERT_EQ(n, m.payload->written);
            EXPECT_TRUE(std::string(m.payload->data, m.payload->written) == p);
            free_nstr(&m.payload);
        }
    }
}

const std::vector<size_t> k_echo_sizes = {0, 125, 126, 65536, 4u << 20};

TEST(WsSession, PlainEchoOfEverySizeAndTheClosingExchange) {
    PortPeer server({k_python, peer_script("ws_echo.py")});
    ASSERT_TRUE(server.ok()) << server.err();
    LogCapture log;
    N_WS_CONN *c = n_ws_connect("127.0.0.1", server.port().c_str(), "/echo", 0);
    ASSERT_NE(nullptr, c) << log.text();
    EXPECT_EQ(1, c->connected);
    EXPECT_TRUE(log.has("n_ws_connect: WebSocket handshake completed with 127.0.0.1:" + server.port() + "/echo"));
    echo_round_trips(c, k_echo_sizes);
    // Closing drops the network handle but keeps the structure, which can still be inspected;
    // n_ws_conn_free then releases it and clears the pointer.
    n_ws_close(c);
    EXPECT_EQ(0, c->connected);
    EXPECT_EQ(nullptr, c->netw);
    EXPECT_TRUE(log.has("n_ws_close: server answered with opcode 8"));
    n_ws_conn_free(&c);
    EXPECT_EQ(nullptr, c);
}

/* A message sent in fragments arrives a frame at a time, and fin tells
 * which frame ends it. */
TEST(WsSession, FragmentsOfAMessageShowWhereItEnds) {
    PortPeer server({k_python, peer_script("ws_echo.py")});
    ASSERT_TRUE(server.ok()) << server.err();
    N_WS_CONN *c = n_ws_connect("127.0.0.1", server.port().c_str(), "/fragments", 0);
    ASSERT_NE(nullptr, c);
    // Only the first frame names the message type; the later ones carry opcode 0, continuation.
    // Each n_ws_recv returns one frame, so joining the pieces to "a b c" is left to the caller.
    struct Want {
        int opcode, fin;
        const char *payload;
    };
    /* python3-websockets ends a message sent from pieces with an empty
     * final frame */
    const Want wants[] = {{N_WS_OPCODE_TEXT, 0, "a "},
                          {N_WS_OPCODE_CONTINUATION, 0, "b "},
                          {N_WS_OPCODE_CONTINUATION, 0, "c"},
                          {N_WS_OPCODE_CONTINUATION, 1, ""}};
    for (const Want &w : wants) {
        SCOPED_TRACE(w.payload);
        N_WS_MESSAGE m;
        ASSERT_EQ(0, n_ws_recv(c, &m));
        EXPECT_EQ(w.opcode, m.opcode);
        EXPECT_EQ(w.fin, m.fin);
        EXPECT_EQ(std::string(w.payload), std::string(m.payload->data, m.payload->written));
        free_nstr(&m.payload);
    }
    /* the connection goes on with whole messages */
    echo_round_trips(c, {5});
    LogCapture log;
    // The connection is still open, so freeing it performs the closing exchange itself.
    n_ws_conn_free(&c);
    EXPECT_TRUE(log.has("n_ws_close: server answered with opcode 8"));
}

TEST(WsSession, TlsEchoUpToFourMebibytes) {
    TestCerts certs;
    TrustCa trust(certs.ca().cert_file);
    PortPeer server({k_python, peer_script("ws_echo.py"), certs.server().cert_file, certs.server().key_file});
    ASSERT_TRUE(server.ok()) << server.err();
    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        N_WS_CONN *c = n_ws_connect(host, server.port().c_str(), "/", 1);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(NETW_ENCRYPT_OPENSSL, c->netw->crypto_algo);
        // The full range of sizes runs once, against the address; the second host adds only
        // another name to check, and 126 bytes are enough for that.
        echo_round_trips(c, std::string(host) == "localhost" ? std::vector<size_t>{126} : k_echo_sizes);
        LogCapture log;
        n_ws_conn_free(&c);
        EXPECT_TRUE(log.has("n_ws_close: server answered with opcode 8"));
    }
}

TEST(WsTls, CertificatesNotUnderATrustedCaOrForAnotherHostAreRefused) {
    TestCerts certs;
    TrustCa trust(certs.ca().cert_file);
    struct Case {
        const char *name;
        const TestCert *cert;
    };
    // The first certificate does not come from the trusted CA, the second is issued for a
    // different host. Both end in the same log line, so the log does not tell which check failed.
    for (const Case &c : {Case{"untrusted", &certs.untrusted()}, Case{"other host", &certs.other()}}) {
        SCOPED_TRACE(c.name);
        PortPeer server({k_python, peer_script("ws_echo.py"), c.cert->cert_file, c.cert->key_file});
        ASSERT_TRUE(server.ok()) << server.err();
        LogCapture log;
        EXPECT_EQ(nullptr, n_ws_connect("127.0.0.1", server.port().c_str(), "/", 1));
        EXPECT_TRUE(log.has("n_ws_connect: SSL handshake failed for 127.0.0.1:" + server.port()));
    }
}

/* ------------------------------------------------------------------ */
/* Scripted peers                                                       */
/* ------------------------------------------------------------------ */

/* After the refusal the bytes that follow are the refused frame's payload,
 * not frames (the peer put a text frame "hi" there): receive and send fail
 * at once, and freeing the connection skips the closing exchange by itself. */
TEST(WsScripted, AFrameOverTheLimitIsRefusedBeforeItsPayload) {
    PortPeer peer(scripted("ws-huge"));
    ASSERT_TRUE(peer.ok()) << peer.err();
    N_WS_CONN *c = n_ws_connect("127.0.0.1", peer.port().c_str(), "/", 0);
    ASSERT_NE(nullptr, c);
    LogCapture log;
    N_WS_MESSAGE m;
    /* the peer sends no more than a few payload bytes: a client that read
     * on would wait here */
    EXPECT_EQ(-1, n_ws_recv(c, &m));
    EXPECT_EQ(nullptr, m.payload);
    // The limit is 64 MiB and the peer announces one byte more. It is separate from that of
    // n_ws_frame_parse, which already refuses 16 MiB + 1.
    EXPECT_TRUE(log.has("n_ws_recv: payload length 67108865 exceeds N_WS_MAX_PAYLOAD (67108864)"));
    // connected stays 1 after the refusal, so it does not tell whether the connection can still be
    // used; out_of_step does.
    EXPECT_EQ(1, c->connected);
    ASSERT_NE(nullptr, c->netw);
    EXPECT_GE(n_netw_get_error_count(c->netw), 1);
    EXPECT_EQ(1, c->out_of_step);
    EXPECT_EQ(-1, n_ws_recv(c, &m));
    EXPECT_EQ(nullptr, m.payload);
    EXPECT_EQ(-1, n_ws_send(c, "x", 1, N_WS_OPCODE_TEXT));
    EXPECT_TRUE(log.has("n_ws_recv: connection out of step after a frame left half read, not usable"));
    EXPECT_TRUE(log.has("n_ws_send: connection out of step after a frame left half read, not usable"));
    n_ws_conn_free(&c);
    EXPECT_FALSE(log.contains("n_ws_close: server answered"));
    // The peer reports that its end saw the connection go, so the socket is closed even without
    // the closing exchange.
    EXPECT_FALSE(peer.wait_for("CLOSED").empty());
}

TEST(WsScripted, HandshakeAnswersThatAreNotAnUpgradeFail) {
    struct Case {
        const char *mode;
        std::string line;
    };
    // The mode selects the peer's answer. The expected text of the mismatch stops at the bracket
    // because the right accept value depends on the key the client sent.
    const std::vector<Case> cases = {
        {"ws-200", "n_ws_connect: server did not return 101: HTTP/1.1 200 OK"},
        {"ws-no-accept", "n_ws_connect: no Sec-WebSocket-Accept header in response"},
        {"ws-bad-accept", "n_ws_connect: Sec-WebSocket-Accept mismatch (proxy?): got "
                          "[MDAwMDAwMDAwMDAwMDAwMDAwMDA=] expected ["},
        {"ws-no-upgrade", "n_ws_connect: no 'Upgrade: websocket' in response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        PortPeer peer(scripted(c.mode));
        ASSERT_TRUE(peer.ok()) << peer.err();
        LogCapture log(LOG_ERR);
        EXPECT_EQ(nullptr, n_ws_connect("127.0.0.1", peer.port().c_str(), "/", 0));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

TEST(WsScripted, InjectedRequestTextIsRefusedBeforeConnecting) {
    LogCapture log;
    // A line break would add a header of its own, a space would split the request line, and \x01
    // is a control byte.
    for (const char *path : {"/a\r\nX-Evil: 1", "/a b", "/a\x01"}) {
        // Port "1" needs no listener, as the refusal comes first; the last check confirms that
        // netw_connect logged nothing.
        EXPECT_EQ(nullptr, n_ws_connect("127.0.0.1", "1", path, 0));
    }
    EXPECT_EQ(nullptr, n_ws_connect("h\nX: 1", "1", "/", 0));
    EXPECT_EQ(nullptr, n_ws_connect("h", "1", "", 0));
    EXPECT_EQ(5u, log.count("n_ws_connect: host, port or path empty or holding a space or control byte, refused"));
    EXPECT_FALSE(log.contains("netw_connect"));
}

}  // namespace
