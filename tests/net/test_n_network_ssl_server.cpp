/* TLS on the server's side: context builders and their defaults (ciphers
 * with forward secrecy only, no session tickets), certificates per requested
 * name, ALPN (also to openssl s_client), the library's error queue, and TLS
 * accepts with their time-outs. Certificates are made per run
 * (test_certs.h); nothing trusts the system's store. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "log_capture.h"
#include "net_fixtures.h"
#include "ssl_pair.h"
#include "test_certs.h"
#include "tool_run.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"

namespace {

// The result belongs to the caller: tests that keep it release it with free_nstr, while pick_cert
// hands it on to the handshake code. The text goes through c_str(), so it must hold no NUL byte.
N_STR *nstr_of(const std::string &s) { return char_to_nstr(s.c_str()); }

// Parses the first certificate in pem, or gives NULL when there is none. The BIO only reads pem's
// own bytes and is freed here; the certificate doesn't depend on either, and the caller releases
// it with X509_free.
X509 *x509_of(const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *x = PEM_read_bio_X509(bio, NULL, NULL, NULL);
    BIO_free(bio);
    return x;
}

/* A raw TCP client socket connected to 127.0.0.1:port. */
int raw_connect(const std::string &port) {
    // Sends no TLS bytes by itself, so callers can play a silent client or one that talks
    // nonsense. A failed connect is only recorded as a test failure; the descriptor is returned
    // all the same and the caller closes it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)atoi(port.c_str()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, (struct sockaddr *)&sa, sizeof(sa)));
    return fd;
}

/* ------------------------------------------------------------------ */
/* Server side                                                          */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, ServerContextRefusesMismatchedPair) {
    const TestCert &mm = certs().mismatched();
    LogCapture cap;
    EXPECT_EQ(nullptr, netw_ssl_server_ctx_new(mm.key_file.c_str(), mm.cert_file.c_str()));
    EXPECT_TRUE(logged_at(cap, "ERR",
                          "netw_ssl_server_ctx_new: cannot load " + mm.key_file + " / " + mm.cert_file +
                              ", or they do not match"));
    // An unreadable key file and a NULL name must both give NULL, even though the certificate file
    // exists.
    EXPECT_EQ(nullptr, netw_ssl_server_ctx_new("/nonexistent.key", mm.cert_file.c_str()));
    EXPECT_EQ(nullptr, netw_ssl_server_ctx_new(NULL, mm.cert_file.c_str()));

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *n = adopt_fd(sv[0]);
    EXPECT_FALSE(netw_set_crypto(n, (char *)mm.key_file.c_str(), (char *)mm.cert_file.c_str()));
    /* a failed builder leaves a plain connection behind */
    EXPECT_EQ(nullptr, n->ctx);
    EXPECT_EQ(NETW_ENCRYPT_NONE, n->crypto_algo);
    // The send hook must still be the plain one: with no context there is no TLS layer to carry
    // the data.
    EXPECT_EQ(&send_data, n->send_data);
    EXPECT_FALSE(netw_set_crypto_pem(n, mm.key_pem.c_str(), mm.cert_pem.c_str()));
    EXPECT_TRUE(logged_at(cap, "ERR", "Private key does not match the certificate"));
    // From here each call spoils just one half of a valid pair, so the logged line shows which
    // half was blamed.
    EXPECT_FALSE(netw_set_crypto_pem(n, "junk", certs().server().cert_pem.c_str()));
    EXPECT_TRUE(logged_at(cap, "ERR", "Failed to parse private key PEM"));
    EXPECT_FALSE(netw_set_crypto_pem(n, certs().server().key_pem.c_str(), "junk"));
    EXPECT_TRUE(logged_at(cap, "ERR", "Failed to parse certificate PEM"));
    EXPECT_EQ(nullptr, n->ctx);
    netw_close(&n);
    close(sv[1]);
}

TEST(NetwSsl, SetCryptoStoresNamesAndBuildsContext) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *n = adopt_fd(sv[0]);
    // One name without the other is accepted and stored, but no context is built from it: ctx
    // stays NULL and the algorithm stays NONE until both names are given.
    EXPECT_TRUE(netw_set_crypto(n, (char *)"only.key", NULL));
    EXPECT_STREQ("only.key", n->key);
    EXPECT_EQ(nullptr, n->certificate);
    EXPECT_EQ(nullptr, n->ctx);
    EXPECT_EQ(NETW_ENCRYPT_NONE, n->crypto_algo);
    const TestCert &s = certs().server();
    EXPECT_TRUE(netw_set_crypto(n, (char *)s.key_file.c_str(), (char *)s.cert_file.c_str()));
    EXPECT_EQ(s.key_file, n->key);
    EXPECT_EQ(s.cert_file, n->certificate);
    ASSERT_NE(nullptr, n->ctx);
    EXPECT_EQ(NETW_ENCRYPT_OPENSSL, n->crypto_algo);
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(n->ctx));
    EXPECT_TRUE(SSL_CTX_get_options(n->ctx) & SSL_OP_NO_TICKET);
    EXPECT_TRUE(SSL_CTX_get_options(n->ctx) & SSL_OP_NO_RENEGOTIATION);
    // Both settings are needed. SSL_OP_NO_TICKET alone stops tickets in TLS 1.2, but under TLS 1.3
    // OpenSSL would still send stateful ones unless their number is zero.
    EXPECT_EQ(0u, SSL_CTX_get_num_tickets(n->ctx));
    /* a second build replaces the context (the first is released: LSan) */
    EXPECT_TRUE(netw_set_crypto_pem(n, s.key_pem.c_str(), s.cert_pem.c_str()));
    EXPECT_TRUE(netw_set_crypto_chain(n, (char *)s.key_file.c_str(), (char *)s.cert_file.c_str(),
                                      (char *)certs().ca().cert_file.c_str()));
    // The connection holds a good context from the call before. A failed rebuild must drop it, so
    // the connection can't go on with settings the caller meant to replace.
    EXPECT_FALSE(netw_set_crypto_chain(n, (char *)s.key_file.c_str(), (char *)s.cert_file.c_str(),
                                       (char *)"/nonexistent/ca.pem"));
    EXPECT_EQ(nullptr, n->ctx);
    // The CA is given twice, behind the leaf and again as the CA argument. The count of 1 below
    // shows that it ends up in the chain once.
    std::string chain = s.cert_pem + certs().ca().cert_pem;
    EXPECT_TRUE(netw_set_crypto_chain_pem(n, s.key_pem.c_str(), chain.c_str(), certs().ca().cert_pem.c_str()));
    STACK_OF(X509) *extra = NULL;
    // get0 lends the context's own stack, so extra is not freed here and is only valid while this
    // context lives.
    ASSERT_EQ(1, SSL_CTX_get0_chain_certs(n->ctx, &extra));
    EXPECT_EQ(1, sk_X509_num(extra));
    LogCapture cap;
    EXPECT_FALSE(netw_set_crypto_chain_pem(n, s.key_pem.c_str(), s.cert_pem.c_str(), "no certificate here"));
    EXPECT_TRUE(logged_at(cap, "ERR", "No CA certificates were loaded from PEM string"));
    EXPECT_EQ(nullptr, n->ctx);
    netw_close(&n);
    close(sv[1]);
}

/* Server defaults, through both server context builders. */
SSL_CTX *rsa_ctx_from(bool standalone, NETWORK **holder) {
    // Who frees the result depends on the builder. A standalone context belongs to the caller;
    // otherwise it belongs to *holder and goes with netw_close, so freeing it directly would
    // release it twice. An RSA certificate is needed because both suites tried with it,
    // AES256-GCM-SHA384 and ECDHE-RSA-AES128-GCM-SHA256, authenticate with RSA.
    const TestCert &r = certs().rsa_server();
    if (standalone) return netw_ssl_server_ctx_new(r.key_file.c_str(), r.cert_file.c_str());
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // The holder never carries traffic; only its context is used, so its peer can go at once.
    close(sv[1]);
    *holder = adopt_fd(sv[0]);
    EXPECT_TRUE(netw_set_crypto(*holder, (char *)r.key_file.c_str(), (char *)r.cert_file.c_str()));
    return (*holder)->ctx;
}

TEST(NetwSsl, ServerRefusesCiphersWithoutForwardSecrecy) {
    for (bool standalone : {true, false}) {
        SCOPED_TRACE(standalone ? "netw_ssl_server_ctx_new" : "netw_set_crypto");
        NETWORK *holder = nullptr;
        SSL_CTX *ctx = rsa_ctx_from(standalone, &holder);
        ASSERT_NE(nullptr, ctx);
        for (const char *cipher : {"AES256-GCM-SHA384", "ECDHE-RSA-AES128-GCM-SHA256"}) {
            SCOPED_TRACE(cipher);
            // rfind with position 0 tests for a prefix: "ECDHE-RSA-AES128-GCM-SHA256" is found at
            // 0 and must connect, while "AES256-GCM-SHA384" gives npos and must be refused.
            bool expect_ok = std::string(cipher).rfind("ECDHE", 0) == 0;
            PairServer srv(serve_with(ctx));
            trusting_client(srv.client);
            // Pinned to TLS 1.2 because key exchange by plain RSA exists only up to that version.
            // With TLS 1.3 allowed, the handshake could succeed with a suite that this list
            // doesn't govern.
            ASSERT_TRUE(netw_ssl_set_versions(srv.client, TLS1_2_VERSION, TLS1_2_VERSION));
            ASSERT_TRUE(netw_ssl_set_ciphers(srv.client, cipher, NULL));
            LogCapture cap;
            EXPECT_EQ(expect_ok, netw_ssl_do_handshake(srv.client, "localhost") == TRUE);
            if (expect_ok) {
                EXPECT_STREQ(cipher, SSL_get_cipher_name(srv.client->ssl));
            }
            // The server has to agree with the client about the outcome, so a refusal can't pass
            // as a success on one side.
            EXPECT_EQ(expect_ok ? 1 : 0, srv.finish());
        }
        if (standalone)
            SSL_CTX_free(ctx);
        else
            netw_close(&holder);
    }
}

/* Whether the client's session holds a ticket after reading one byte the
 * server sent (TLS 1.3 tickets arrive after the handshake). */
bool client_gets_ticket(SSL_CTX *server, int version) {
    // The byte is there to make the client read: TLS 1.3 tickets are sent ahead of it, and OpenSSL
    // takes them in while looking for application data. Without that read the check could miss a
    // ticket that was on its way.
    PairServer srv(serve_with(server, [](NETWORK *s) {
        char b = 'x';
        send_ssl_data(s, &b, 1);
    }));
    trusting_client(srv.client);
    EXPECT_TRUE(netw_ssl_set_versions(srv.client, version, version));
    EXPECT_TRUE(netw_ssl_do_handshake(srv.client, "localhost"));
    char b = 0;
    EXPECT_EQ(1, recv_ssl_data(srv.client, &b, 1));
    // The session is borrowed from the TLS object, so it is examined before the pair is finished
    // and is not freed.
    SSL_SESSION *sess = SSL_get_session(srv.client->ssl);
    bool has = sess && SSL_SESSION_has_ticket(sess);
    srv.finish();
    return has;
}

TEST(NetwSsl, ServerIssuesNoSessionTickets) {
    /* the same pair without our defaults does issue tickets: the check
     * would see one */
    SSL_CTX *plain = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(1, SSL_CTX_use_certificate_file(plain, certs().server().cert_file.c_str(), SSL_FILETYPE_PEM));
    ASSERT_EQ(1, SSL_CTX_use_PrivateKey_file(plain, certs().server().key_file.c_str(), SSL_FILETYPE_PEM));
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    close(sv[1]);
    NETWORK *holder = adopt_fd(sv[0]);
    const TestCert &s = certs().server();
    ASSERT_TRUE(netw_set_crypto(holder, (char *)s.key_file.c_str(), (char *)s.cert_file.c_str()));
    SSL_CTX *standalone = server_ctx(s);
    // Both versions are tried because tickets travel differently: TLS 1.2 sends one inside the
    // handshake, TLS 1.3 after it. A default that stops one kind need not stop the other.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        EXPECT_TRUE(client_gets_ticket(plain, version));
        EXPECT_FALSE(client_gets_ticket(standalone, version));
        EXPECT_FALSE(client_gets_ticket(holder->ctx, version));
    }
    SSL_CTX_free(plain);
    SSL_CTX_free(standalone);
    netw_close(&holder);
}

/* SNI pick: a certificate per requested name. */
struct PickLog {
    // One entry for each call of pick_cert, in order, so tests can check both what was asked and
    // how often.
    std::vector<std::string> names;
    int refuse = 0;      /* result to give */
    // When set, pick_cert leaves *key as it found it and still returns refuse.
    bool only_cert = false;
};

// Answers "other.test" with the other certificate, and any other name, or none, with the server's.
// The strings are filled in even when refuse is non-zero, so a refused handshake also has
// something to free. 0 means the pick is accepted.
int pick_cert(const char *name, N_STR **cert, N_STR **key, void *user) {
    PickLog *log = (PickLog *)user;
    log->names.push_back(name ? name : "(none)");
    const TestCert &c = (name && std::string(name) == "other.test") ? certs().other() : certs().server();
    *cert = nstr_of(c.cert_pem);
    if (!log->only_cert) *key = nstr_of(c.key_pem);
    return log->refuse;
}

/* The server's half of a pick-based handshake on s (with ALPN when
 * server_alpn is not empty): on success notes the requested name and the
 * chosen protocol ("(none)" for neither) and holds the connection until the
 * peer leaves. The handshake's result. */
int serve_pick(NETWORK *s, PickLog &log, std::vector<const char *> &server_alpn, std::string &sni,
               std::string &alpn) {
    // An empty list takes the entry point without ALPN, so run_pick and its callers exercise both
    // forms of the handshake.
    int ok = server_alpn.empty()
                 ? netw_ssl_server_handshake(s, pick_cert, &log)
                 : netw_ssl_server_handshake_ex(s, pick_cert, &log, server_alpn.data(), server_alpn.size());
    if (ok) {
        // The name and protocol are copied into the caller's strings before the wait, because the
        // connection may be gone by the time the test compares them.
        const char *n = netw_ssl_get_sni(s);
        sni = n ? n : "(none)";
        char buf[64];
        alpn = netw_ssl_get_alpn(s, buf, sizeof(buf)) ? buf : "(none)";
        // Keeping the connection open lets the client finish its own checks before the server's
        // end closes.
        hold_until_peer_leaves(s);
    }
    return ok;
}

/* Runs a pick-based server handshake against a client asking for name;
 * fills the server's SNI and ALPN, returns the server's result. */
struct PickRun {
    // -1 means that the side never reported; a finished handshake overwrites it with its result.
    int server_ok = -1;
    int client_ok = -1;
    std::string server_sni;
    std::string server_alpn;
    std::string client_alpn;
    bool client_alpn_ok = false;
    // Owned by whoever receives the PickRun, who must call X509_free. It stays NULL when the
    // client's handshake failed, which X509_free accepts.
    X509 *leaf = nullptr;
};

// The server's half writes to locals captured by reference, so finish() has to come before sni and
// alpn are read and before this function returns.
PickRun run_pick(PickLog &log, const char *name, std::vector<const char *> server_alpn = {},
                 std::vector<const char *> client_alpn = {}) {
    PickRun out;
    std::string sni, alpn;
    PairServer srv([&](NETWORK *s) { return serve_pick(s, log, server_alpn, sni, alpn); });
    trusting_client(srv.client);
    if (!client_alpn.empty()) {
        EXPECT_TRUE(netw_ssl_set_alpn(srv.client, client_alpn.data(), client_alpn.size()));
    }
    out.client_ok = netw_ssl_do_handshake(srv.client, name);
    if (out.client_ok) {
        // get1 takes a reference of its own, so the leaf outlives the client's TLS object, which
        // goes away with srv.
        out.leaf = SSL_get1_peer_certificate(srv.client->ssl);
        char buf[64];
        out.client_alpn_ok = netw_ssl_get_alpn(srv.client, buf, sizeof(buf));
        // buf is read even if the getter returned false. That relies on the getter writing an
        // empty string when no protocol was agreed, so client_alpn is then "".
        out.client_alpn = buf;
    }
    out.server_ok = srv.finish();
    out.server_sni = sni;
    out.server_alpn = alpn;
    return out;
}

TEST(NetwSsl, SniPickServesACertificatePerName) {
    for (const char *name : {"localhost", "other.test"}) {
        SCOPED_TRACE(name);
        PickLog log;
        PickRun r = run_pick(log, name);
        EXPECT_TRUE(r.client_ok);
        EXPECT_TRUE(r.server_ok);
        EXPECT_EQ(name, r.server_sni);
        // The pick must run exactly once per handshake; a second call would show here as a second
        // name.
        ASSERT_EQ(1u, log.names.size());
        EXPECT_EQ(name, log.names[0]);
        const TestCert &want = std::string(name) == "other.test" ? certs().other() : certs().server();
        X509 *expected = x509_of(want.cert_pem);
        ASSERT_NE(nullptr, r.leaf);
        // X509_cmp gives 0 for the same certificate, so this proves which one was sent and not
        // merely that some certificate verified.
        EXPECT_EQ(0, X509_cmp(expected, r.leaf));
        X509_free(expected);
        X509_free(r.leaf);
    }
    {
        /* no name requested: the pick is asked with NULL */
        PickLog log;
        PickRun r = run_pick(log, NULL);
        EXPECT_TRUE(r.client_ok);
        ASSERT_EQ(1u, log.names.size());
        EXPECT_EQ("(none)", log.names[0]);
        EXPECT_EQ("(none)", r.server_sni);
        X509_free(r.leaf);
    }
}

TEST(NetwSsl, SniPickRefusalEndsHandshakeWithAlert) {
    // Two ways to refuse: the first round returns 1 with both strings filled in, the second
    // returns 0 but leaves the key out. The server must treat both alike.
    for (bool only_cert : {false, true}) {
        SCOPED_TRACE(only_cert ? "pick gave no key" : "pick returned 1");
        PickLog log;
        log.refuse = only_cert ? 0 : 1;
        log.only_cert = only_cert;
        LogCapture cap;
        PickRun r = run_pick(log, "localhost");
        EXPECT_FALSE(r.client_ok);
        EXPECT_FALSE(r.server_ok);
        /* the client was told why: a fatal alert, not a dropped socket */
        EXPECT_TRUE(cap.contains("unrecognized name")) << cap.text();
        /* the picked strings were freed on this path too (LSan) */
    }
}

TEST(NetwSsl, SniPickWithBrokenPemIsRefused) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *n = adopt_fd(sv[0]);
    N_STR *bad = nstr_of("junk");
    N_STR *key = nstr_of(certs().server().key_pem);
    N_STR *cert = nstr_of(certs().server().cert_pem);
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, key, cert)); /* no TLS object yet */
    SSL_CTX *ctx = server_ctx(certs().server());
    // A TLS object without any handshake is enough here, since the function under test only loads
    // a key and certificate into it.
    n->ssl = SSL_new(ctx);
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, bad, cert));
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, key, bad));
    N_STR *other_cert = nstr_of(certs().other().cert_pem);
    // Both strings are valid PEM, but the key belongs to the other certificate, so parsing alone
    // can't catch this one.
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, key, other_cert));
    // After three refusals the same TLS object must still take a proper pair.
    EXPECT_TRUE(netw_set_crypto_pem_ctx(n, key, cert));
    free_nstr(&bad);
    free_nstr(&key);
    free_nstr(&cert);
    free_nstr(&other_cert);
    // The test made this TLS object and frees it itself. The pointer is cleared before netw_close
    // so that the close doesn't meet a freed object.
    SSL_free(n->ssl);
    n->ssl = NULL;
    SSL_CTX_free(ctx);
    netw_close(&n);
    close(sv[1]);
}

/* The blocking server handshake ends by its deadline: a peer that sends
 * nothing, and one that trickles a byte of its hello every 50 ms, each
 * free the caller after the connection's handshake_timeout (300 ms here),
 * with the reason captured; the socket is blocking again afterwards. */
TEST(NetwSsl, BlockingServerHandshakeEndsByItsDeadline) {
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "a byte every 50 ms" : "silent");
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        NETWORK *n = adopt_fd(sv[0]);
        ASSERT_TRUE(netw_setsockopt(n, NETW_SOCKOPT_HANDSHAKE_TIMEOUT, 300));
        std::atomic<bool> done{false};
        std::thread peer([&] {
            /* the start of a ClientHello record, never finished */
            const char hello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
            // The 11 bytes take about 550 ms, longer than the 300 ms limit. A time-out that
            // started afresh with each byte would therefore overrun, and only a fixed deadline
            // passes. The silent round leaves the loop at once; done ends the trickle early.
            for (size_t k = 0; trickle && !done.load() && k < sizeof(hello) - 1; k++) {
                (void)send(sv[1], hello + k, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        PickLog log;
        LogCapture cap;
        auto t0 = Clock::now();
        EXPECT_FALSE(netw_ssl_server_handshake_ex(n, pick_cert, &log, NULL, 0));
        // Taken before the join, so the peer's last sleep doesn't count towards the handshake's
        // time.
        long long took = ms_since(t0);
        done = true;
        peer.join();
        EXPECT_GE(took, 300);
        EXPECT_LT(took, 300 + k_late_ms);
        // The reason must be on the connection itself, while the log stays free of error lines.
        EXPECT_NE(last_error(n).find("timed out after 300 ms"), std::string::npos) << last_error(n);
        EXPECT_FALSE(any_error_line(cap)) << cap.text();
        EXPECT_EQ(fcntl(sv[0], F_GETFL, 0) & O_NONBLOCK, 0) << "the socket stays non-blocking";
        netw_close(&n);
        close(sv[1]);
    }
    // Pins the constant itself, which the rounds above don't reach because they set their own 300
    // ms.
    EXPECT_EQ(NETW_SSL_SERVER_HANDSHAKE_MS, 10000);
}

/* ------------------------------------------------------------------ */
/* ALPN                                                                 */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, AlpnWireListAndLimits) {
    unsigned char wire[NETW_ALPN_WIRE_MAX];
    // Starts at a wrong value, so a success that failed to store the length would be noticed.
    size_t len = 99;
    const char *two[] = {"h2", "http/1.1"};
    ASSERT_TRUE(_netw_ssl_alpn_wire(two, 2, wire, sizeof(wire), &len));
    ASSERT_EQ(12u, len);
    // Each name follows its length in one byte: 1 + 2 for "h2" and 1 + 8 for "http/1.1" make 12.
    EXPECT_EQ(0, memcmp(wire, "\x02h2\x08http/1.1", 12));

    // The length must fit in one byte, so 255 is the longest name (256 bytes on the wire) and 256
    // is already refused.
    std::string n255(255, 'a'), n256(256, 'b'), n300(300, 'c');
    const char *ok255[] = {n255.c_str()};
    EXPECT_TRUE(_netw_ssl_alpn_wire(ok255, 1, wire, sizeof(wire), &len));
    EXPECT_EQ(256u, len);
    const char *long300[] = {n300.c_str(), n300.c_str()};
    const char *long256[] = {n256.c_str()};
    const char *empty_name[] = {"h2", ""};
    const char *null_name[] = {"h2", NULL};
    /* 255 + 255 names: 512 bytes exactly fit; a third byte more does not */
    const char *fits[] = {n255.c_str(), n255.c_str()};
    EXPECT_TRUE(_netw_ssl_alpn_wire(fits, 2, wire, sizeof(wire), &len));
    EXPECT_EQ(512u, len);
    // The two long names take 512 bytes and "x" needs 2 more, 514 in all.
    const char *over[] = {n255.c_str(), n255.c_str(), "x"};
    struct {
        const char **list;
        size_t count;
    } bad[] = {{long300, 2}, {long256, 1}, {empty_name, 2}, {null_name, 2}, {two, 0}, {nullptr, 1}, {over, 3}};
    // Besides names of bad length, this covers a valid list with count 0 and a NULL list with
    // count 1.
    for (auto &b : bad) EXPECT_FALSE(_netw_ssl_alpn_wire(b.list, b.count, wire, sizeof(wire), &len));

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *c = adopt_fd(sv[0]);
    ASSERT_TRUE(netw_ssl_start_client(c));
    LogCapture cap;
    EXPECT_FALSE(netw_ssl_set_alpn(c, long300, 2));
    EXPECT_TRUE(logged_at(cap, "ERR", "invalid ALPN protocol list"));
    EXPECT_TRUE(netw_ssl_set_alpn(c, two, 2));
    // Filled beforehand, so the empty string checked below can only come from the getter.
    char out[8] = "junk";
    EXPECT_FALSE(netw_ssl_get_alpn(c, out, sizeof(out))); /* no TLS object */
    EXPECT_STREQ("", out);
    netw_close(&c);
    close(sv[1]);
}

TEST(NetwSsl, AlpnSelectionFollowsServerOrder) {
    const char *server[] = {"b", "a"};
    // The client's offer in wire form: "a" has its text at offset 1 and "b" at offset 3.
    const unsigned char offered[] = {1, 'a', 1, 'b'};
    const unsigned char *out = nullptr;
    unsigned char out_len = 0;
    ASSERT_TRUE(_netw_ssl_alpn_select(server, 2, offered, sizeof(offered), &out, &out_len));
    EXPECT_EQ(1, out_len);
    // The server lists "b" first, so it wins although the client offers "a" first. The result
    // points into the client's offer and is not a copy, so it is valid only as long as that
    // buffer.
    EXPECT_EQ(offered + 3, out);
    /* a zero length or an entry past the end stops the scan */
    const unsigned char zero[] = {0, 1, 'b'};
    // "b" does follow the zero length, but the scan must not step over a malformed entry to reach
    // it.
    EXPECT_FALSE(_netw_ssl_alpn_select(server, 2, zero, sizeof(zero), &out, &out_len));
    const unsigned char past[] = {1, 'a', 5, 'b'};
    const char *only_b[] = {"b"};
    // The second entry claims 5 bytes where 1 is left. Comparing it would read past the end, so
    // "b" must not be found.
    EXPECT_FALSE(_netw_ssl_alpn_select(only_b, 1, past, sizeof(past), &out, &out_len));
    /* NULL and empty server names are skipped */
    const char *with_holes[] = {NULL, "", "a"};
    ASSERT_TRUE(_netw_ssl_alpn_select(with_holes, 3, offered, sizeof(offered), &out, &out_len));
    EXPECT_EQ(offered + 1, out);
    /* a prefix is not a match */
    const unsigned char h2c[] = {3, 'h', '2', 'c'};
    const char *h2[] = {"h2"};
    // The offered name has 3 bytes and the server's has 2; lengths have to agree as well as the
    // leading text.
    EXPECT_FALSE(_netw_ssl_alpn_select(h2, 1, h2c, sizeof(h2c), &out, &out_len));
}

TEST(NetwSsl, AlpnNegotiation) {
    {
        PickLog log;
        PickRun r = run_pick(log, "localhost", {"b", "a"}, {"a", "b"});
        EXPECT_TRUE(r.client_ok);
        EXPECT_TRUE(r.client_alpn_ok);
        // Both sides know both names, so "b" can only come from the server's order.
        EXPECT_EQ("b", r.client_alpn);
        EXPECT_EQ("b", r.server_alpn);
        X509_free(r.leaf);
    }
    {
        /* nothing in common: the handshake goes on without ALPN */
        PickLog log;
        PickRun r = run_pick(log, "localhost", {"x"}, {"a", "b"});
        EXPECT_TRUE(r.client_ok);
        EXPECT_TRUE(r.server_ok);
        EXPECT_FALSE(r.client_alpn_ok);
        EXPECT_EQ("", r.client_alpn);
        EXPECT_EQ("(none)", r.server_alpn);
        X509_free(r.leaf);
    }
}

TEST(NetwSsl, AlpnGetterWithTinyBuffer) {
    PickLog log;
    std::string client_short = "unset";
    PairServer srv([&](NETWORK *s) {
        const char *alpn[] = {"h2"};
        int ok = netw_ssl_server_handshake_ex(s, pick_cert, &log, alpn, 1);
        if (ok) hold_until_peer_leaves(s);
        return ok;
    });
    trusting_client(srv.client);
    const char *offer[] = {"h2"};
    ASSERT_TRUE(netw_ssl_set_alpn(srv.client, offer, 1));
    ASSERT_TRUE(netw_ssl_do_handshake(srv.client, "localhost"));
    char out[4] = "zz";
    // One byte has room for the terminator alone. A short buffer gives FALSE and an empty string,
    // never a cut-off name that could be taken for another protocol.
    EXPECT_FALSE(netw_ssl_get_alpn(srv.client, out, 1));
    EXPECT_STREQ("", out);
    strcpy(out, "zz");
    EXPECT_FALSE(netw_ssl_get_alpn(srv.client, out, 2)); /* "h2" needs 3 */
    EXPECT_STREQ("", out);
    EXPECT_TRUE(netw_ssl_get_alpn(srv.client, out, 3));
    EXPECT_STREQ("h2", out);
    EXPECT_TRUE(srv.finish());
}

/* ------------------------------------------------------------------ */
/* Library                                                              */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, ErrorQueueReporting) {
    ASSERT_TRUE(netw_init_openssl());
    // Anything left in this thread's queue by earlier tests would be reported along with the two
    // errors raised here.
    ERR_clear_error();
    ERR_raise(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING);
    ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
    {
        LogCapture cap;
        // 42 is only a label for the messages; no such socket is opened. The two errors must be
        // logged at different levels: the peer's sudden end at DEBUG, the failed verification at
        // ERR.
        netw_ssl_print_errors(42);
        EXPECT_TRUE(logged_at(cap, "DEBUG", "socket 42: unexpected eof while reading"));
        EXPECT_TRUE(logged_at(cap, "ERR", "socket 42: certificate verify failed"));
    }
    // Reporting must also empty the queue, or old errors would be blamed on a later call.
    EXPECT_EQ(0u, ERR_peek_error());
    ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
    char *text = netw_get_openssl_error_string();
    ASSERT_NE(nullptr, text);
    EXPECT_NE(nullptr, strstr(text, "certificate verify failed"));
    free(text);
    // With an empty queue the result is still an allocated string, just empty, so callers can free
    // it without a special case.
    text = netw_get_openssl_error_string();
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    free(text);
    /* unload then use again: the builders initialise on demand */
    EXPECT_TRUE(netw_unload_openssl());
    // Unloading twice in a row must succeed too.
    EXPECT_TRUE(netw_unload_openssl());
    SSL_CTX *ctx = server_ctx(certs().server());
    SSL_CTX_free(ctx);
}

/* ------------------------------------------------------------------ */
/* Accepting over TLS                                                   */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, TimeLimitedAcceptGivesUpOnSilentClient) {
    TlsListener l(&certs().server(), 500);
    // The kernel completes this connection while it waits in the listener's queue, so the accept
    // below has a client at once and the time measured is that of the handshake.
    int fd = raw_connect(l.port);
    int err = -1;
    LogCapture cap;
    auto t0 = Clock::now();
    NETWORK *n = netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, 0, &err);
    long took = ms_since(t0);
    EXPECT_EQ(nullptr, n);
    EXPECT_EQ(ETIMEDOUT, err);
    // The lower bound leaves 50 ms of slack below the 500 ms limit; the upper one allows for a
    // slow machine.
    EXPECT_GE(took, 450);
    EXPECT_LT(took, 500 + k_late_ms);
    EXPECT_TRUE(cap.contains("TLS handshake timeout (500 ms) from 127.0.0.1:"));
    close(fd);
}

TEST(NetwSsl, AcceptReportsFailedHandshakeAsProtocolError) {
    // 500 selects the time-limited handshake and 0 the blocking one; both must report the failure
    // the same way.
    for (int timeout : {500, 0}) {
        SCOPED_TRACE(timeout ? "time-limited" : "blocking");
        TlsListener l(&certs().server(), timeout);
        int fd = raw_connect(l.port);
        const char junk[] = "GET / HTTP/1.0\r\n\r\n";
        // Sent before the accept, so the bytes are already waiting when the handshake starts. They
        // are plain HTTP and no TLS record, hence EPROTO and not a time-out.
        ASSERT_EQ((ssize_t)strlen(junk), send(fd, junk, strlen(junk), MSG_NOSIGNAL));
        int err = -1;
        NETWORK *n = netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, 0, &err);
        EXPECT_EQ(nullptr, n);
        EXPECT_EQ(EPROTO, err);
        close(fd);
    }
}

TEST(NetwSsl, AcceptWithSniPickServesTheRequestedName) {
    // The listener has no certificate of its own, so whatever it serves must come from the pick.
    TlsListener l(nullptr);
    PickLog log;
    std::string seen;
    AcceptThread srv(
        l,
        [&](NETWORK *s) {
            seen = netw_ssl_get_sni(s) ? netw_ssl_get_sni(s) : "(none)";
            hold_until_peer_leaves(s);
        },
        [&](NETWORK *listener) { return netw_accept_ssl_with_sni_cb(listener, pick_cert, &log); });
    NETWORK *c = nullptr;
    ASSERT_TRUE(netw_ssl_connect_client(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4));
    ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
    EXPECT_TRUE(netw_ssl_do_handshake(c, "other.test"));
    // The server's handler waits for its peer to leave, so the client must close before the join
    // or neither would end. seen is read only after the join because the handler writes it.
    netw_close(&c);
    EXPECT_TRUE(srv.join());
    EXPECT_EQ("other.test", seen);
}

/* openssl s_client, a client nobody here wrote, against the blocking server
 * handshake: it asks for other.test and offers two protocols; it must get
 * the certificate picked for that name (verified through the test CA, name
 * included) and the server's first choice among its offer. */
TEST(NetwSsl, OpensslClientGetsTheCertificatePickedForItsNameAndAlpn) {
    TlsListener l(nullptr);
    PickLog log;
    // "vaskoro/2" is not offered by the client and is passed over. Of the two shared names the
    // server lists "http/1.1" first, so it wins although the client puts "h2" first.
    std::vector<const char *> server_alpn = {"vaskoro/2", "http/1.1", "h2"};
    int server_ok = -1;
    std::string sni, alpn;
    // The handler runs the TLS handshake itself through serve_pick. Its results are written by
    // reference, so they are checked only after the join.
    AcceptThread srv(l, [&](NETWORK *s) { server_ok = serve_pick(s, log, server_alpn, sni, alpn); });
    /* its input ends at once: it closes once the handshake is done */
    ToolResult c = run_tool({"openssl", "s_client", "-connect", "127.0.0.1:" + l.port, "-servername", "other.test",
                             "-CAfile", certs().ca().cert_file, "-verify_return_error", "-verify_hostname",
                             "other.test", "-alpn", "h2,http/1.1"});
    EXPECT_TRUE(srv.join());
    // -verify_return_error makes s_client give up on a verification error instead of carrying on,
    // so the exit status counts as a check of the certificate and its name.
    EXPECT_EQ(0, c.status) << c.out << c.err;
    EXPECT_NE(std::string::npos, c.out.find("Verify return code: 0 (ok)")) << c.out;
    EXPECT_NE(std::string::npos, c.out.find("ALPN protocol: http/1.1")) << c.out;
    EXPECT_EQ(1, server_ok);
    EXPECT_EQ("other.test", sni);
    EXPECT_EQ("http/1.1", alpn);
    EXPECT_EQ(std::vector<std::string>{"other.test"}, log.names);
}

}  // namespace
