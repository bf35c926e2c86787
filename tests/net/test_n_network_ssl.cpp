/* TLS on connections: host and IP checks, client verification by default,
 * server defaults (ciphers, tickets), certificates per requested name, ALPN,
 * TLS accepts with time-outs, the TLS I/O members, the engine over TLS and
 * closing. Certificates are made per run (test_certs.h); nothing trusts
 * the system's store. */
#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "frame_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "scoped_env.h"
#include "test_certs.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"

namespace {

using Clock = std::chrono::steady_clock;

/* netw_wait_msg's time-out where a payload is sure to come: only a safety
 * net, far above the time it takes on a loaded machine. */
const size_t k_wait_usec = (size_t)k_event_deadline_ms * 1000;

/* The certificates of this test process, made once. */
TestCerts &certs() {
    // Made on first use and deliberately kept until the process ends, so no destruction order can
    // take the files away from a test. The static pointer keeps the object reachable, which stops
    // LeakSanitizer from reporting it. A function-local static is also initialised once even when
    // several threads arrive together.
    static TestCerts *c = new TestCerts();
    return *c;
}

/* The newest text of the connection's error ring, "" when empty. */
std::string last_error(NETWORK *n) {
    // Errors are indexed from the oldest at 0, so with two held the newest is at index 1. The text
    // is copied into the returned string, so later errors cannot change what a test compares.
    int c = n_netw_get_error_count(n);
    return c > 0 ? n_netw_get_error(n, c - 1) : "";
}

/* True when a line at the given level name ("ERR", "WARNING", "DEBUG")
 * carries message exactly. */
bool logged_at(const LogCapture &cap, const std::string &level, const std::string &message) {
    for (const std::string &line : cap.lines()) {
        // rfind with position 0 can match at the very start alone, which makes this a prefix test
        // on the level name.
        if (line.rfind(level + ":", 0) != 0) continue;
        // The message is what follows the first blank after the arrow. In a line "ERR:x->f text
        // here" the blank after f is found and "text here" is compared as a whole, so a longer
        // message with the same beginning does not count. A line without an arrow, or without a
        // blank after it, is passed over.
        size_t arrow = line.find("->");
        size_t blank = arrow == std::string::npos ? std::string::npos : line.find(' ', arrow);
        if (blank != std::string::npos && line.substr(blank + 1) == message) return true;
    }
    return false;
}

bool any_error_line(const LogCapture &cap) {
    for (const std::string &line : cap.lines())
        if (line.rfind("ERR:", 0) == 0) return true;
    return false;
}

/* Steps a non-blocking handshake, waiting with poll on -10 / -11. */
int drive(std::function<int()> step, SOCKET s) {
    // The number of steps is bounded, and poll's own result is ignored: when its 2000 ms run out,
    // the next step simply tries again. Running out of steps gives 0, the same result as a failed
    // handshake, so callers have a single failure value to check.
    for (int i = 0; i < 10000; i++) {
        int r = step();
        if (r == 1 || r == 0) return r;
        // The handshake itself says which direction it waits for. Polling for the wrong one could
        // spin, since a socket with free send space is writable at once, or sleep through data
        // that has already come.
        struct pollfd p = {s, (short)(r == NETW_RETRY_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, 2000);
    }
    return 0;
}

/* Waits, on a TLS connection, until the peer ends the session; the TLS
 * layer answers a close_notify on the peer's close. */
void hold_until_peer_leaves(NETWORK *n) {
    char c;
    // Incoming bytes are thrown away one at a time. Any result of 0 or below ends the loop, so a
    // broken connection releases the server thread just as an orderly close does.
    while (recv_ssl_data(n, &c, 1) > 0) {
    }
}

/* The server half of a socket pair, run on its own thread. */
class PairServer {
  public:
    /* body runs on the server's thread with the server's record and returns
     * its result; the record is closed afterwards. */
    explicit PairServer(std::function<int(NETWORK *)> body) {
        // A TLS handshake needs both ends to make progress, so the server end runs on its own
        // thread while the test drives the client end from the test's thread. The mode is set
        // before the thread starts, so body already finds the record marked as a server.
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        client = adopt_fd(sv[0]);
        server_ = adopt_fd(sv[1]);
        server_->mode = NETW_SERVER;
        thread_ = std::thread([this, body]() {
            // The result is stored before the record is closed and is read by finish() after the
            // join, so it is final by then. The initial -1 stands for a body that has not
            // returned.
            result_ = body(server_);
            netw_close(&server_);
        });
    }
    // The client must be closed before the join: a server body usually sits in
    // hold_until_peer_leaves, and joining first would wait for a departure that never comes. After
    // finish() both conditions are false and nothing is left to do. A test that wants to close the
    // client itself takes the pointer and sets this member to null.
    ~PairServer() {
        if (client) netw_close(&client);
        if (thread_.joinable()) thread_.join();
    }
    /* Closes the client (when still open) and returns the server's result. */
    int finish() {
        if (client) netw_close(&client);
        // There is no joinable check here, so finish() may be called once per object; joining the
        // same std::thread a second time throws.
        thread_.join();
        return result_;
    }
    NETWORK *client = nullptr;

  private:
    NETWORK *server_ = nullptr;
    std::thread thread_;
    std::atomic<int> result_{-1};
};

/* A server body: stepwise handshake with ctx, then serving until the peer
 * leaves. 1 when the handshake completed. Takes a reference on ctx. */
std::function<int(NETWORK *)> serve_with(SSL_CTX *ctx, std::function<void(NETWORK *)> after = nullptr) {
    // The reference is taken when the body is made and not when it runs, so the caller may free
    // its own ctx right after building the PairServer, even if the thread has not started yet. The
    // body drops this one reference after the handshake, when the TLS object holds its own. A
    // returned body must therefore run exactly once: twice would free too much, and not at all
    // would leak.
    SSL_CTX_up_ref(ctx);
    return [ctx, after](NETWORK *n) {
        int r = drive([&]() { return netw_ssl_server_handshake_once(n, ctx); }, n->link.sock);
        SSL_CTX_free(ctx);
        if (r == 1) {
            // The handshake was driven step by step with poll; from here on the reads and writes
            // of the session are meant to wait inside the call, so the socket is made blocking
            // before after() and the final wait use it.
            netw_set_blocking(n, 1);
            if (after) after(n);
            hold_until_peer_leaves(n);
        }
        return r;
    };
}

SSL_CTX *server_ctx(const TestCert &c) {
    // The builder takes the key file first and the certificate file second. The caller owns the
    // result and frees it with SSL_CTX_free; bodies that need it longer take their own reference.
    SSL_CTX *ctx = netw_ssl_server_ctx_new(c.key_file.c_str(), c.cert_file.c_str());
    EXPECT_NE(nullptr, ctx);
    return ctx;
}

/* A client context trusting the test CA. */
void trusting_client(NETWORK *c) {
    // The context has to exist before a CA can be added to it, hence this order. An ASSERT inside
    // a helper returns from the helper and not from the test, so after a failure here the test
    // goes on and its handshake fails as well.
    ASSERT_TRUE(netw_ssl_start_client(c));
    ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
}

/* Scoped SSL_CERT_FILE: what the default verify paths trust. */
struct CertFileEnv : ScopedEnv {
    // The object must be alive while the code under test loads the default paths, because OpenSSL
    // looks the variable up at that moment.
    explicit CertFileEnv(const std::string &file) : ScopedEnv("SSL_CERT_FILE", file) {}
};

N_STR *nstr_of(const std::string &s) { return char_to_nstr(s.c_str()); }

X509 *x509_of(const std::string &pem) {
    // The memory BIO reads the string in place without copying it, which is fine here since the
    // BIO is freed before the string can go away. The caller owns the certificate and frees it
    // with X509_free; text without a certificate gives null.
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *x = PEM_read_bio_X509(bio, NULL, NULL, NULL);
    BIO_free(bio);
    return x;
}

/* A listener on 127.0.0.1 (an ephemeral port), with TLS from cert when
 * given and a handshake time-out in milliseconds (0: blocking handshake). */
struct TlsListener {
    explicit TlsListener(const TestCert *cert, int handshake_timeout_ms = 0) {
        // Port "0" lets the kernel pick a free port, which is read back from the socket below.
        // Tests running side by side therefore never compete for a fixed number. If listening
        // fails, port stays empty and l stays null.
        EXPECT_TRUE(netw_make_listening(&l, (char *)"127.0.0.1", (char *)"0", 8, NETW_IP_V4));
        if (!l) return;
        port = local_port(l->link.sock);
        if (cert) {
            EXPECT_TRUE(netw_set_crypto(l, (char *)cert->key_file.c_str(), (char *)cert->cert_file.c_str()));
        }
        if (handshake_timeout_ms > 0) {
            EXPECT_TRUE(netw_setsockopt(l, NETW_SOCKOPT_HANDSHAKE_TIMEOUT, handshake_timeout_ms));
        }
    }
    ~TlsListener() {
        // A test may close the listener itself through l; the pointer is null afterwards and
        // nothing is closed twice.
        if (l) netw_close(&l);
    }
    NETWORK *l = nullptr;
    std::string port;
};

/* Accepts one connection on its own thread (waiting for it at most the
 * tests' event deadline),
 * runs body on it, then closes it. join() tells whether one was accepted. */
class AcceptThread {
  public:
    AcceptThread(TlsListener &l, std::function<void(NETWORK *)> body,
                 std::function<NETWORK *(NETWORK *)> accept = nullptr) {
        // The listener is captured by reference, so it must outlive this object. The tests declare
        // it first, and since locals are destroyed in reverse order, the join in the destructor
        // runs before the listener closes. A custom accept function replaces the default call
        // completely: the wait limit does not apply to it and err keeps its -1.
        thread_ = std::thread([this, &l, body, accept]() {
            NETWORK *n = accept ? accept(l.l)
                                : netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, k_event_deadline_ms, &err);
            // With a TLS listener the accept call includes the server's handshake, so a client
            // that rejects the certificate leaves n null. That is why join() can stand for "the
            // handshake succeeded" in the tests and not merely for "a client connected".
            accepted_ = n != nullptr;
            if (n) {
                if (body) body(n);
                netw_close(&n);
            }
        });
    }
    ~AcceptThread() {
        if (thread_.joinable()) thread_.join();
    }
    bool join() {
        thread_.join();
        return accepted_;
    }
    int err = -1;

  private:
    std::thread thread_;
    std::atomic<bool> accepted_{false};
};

/* A raw TCP client socket connected to 127.0.0.1:port. */
int raw_connect(const std::string &port) {
    // connect completes once the kernel has put the connection in the listener's backlog, so no
    // accept has to be running yet. Tests use this to connect first and then accept on the same
    // thread. The caller closes the returned descriptor.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)atoi(port.c_str()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, (struct sockaddr *)&sa, sizeof(sa)));
    return fd;
}

/* ------------------------------------------------------------------ */
/* Host and IP checks, verification on                                  */
/* ------------------------------------------------------------------ */

struct HostCase {
    const char *what;
    const char *sni;  /* nullptr: no name */
    const char *cert; /* "server", "ip_as_dns", "untrusted" */
    bool ok;
};

const TestCert &cert_named(const std::string &n) {
    // A name that matches none of these lines, a mistyped one included, falls through to the
    // server certificate.
    if (n == "ip_as_dns") return certs().ip_as_dns();
    if (n == "untrusted") return certs().untrusted();
    if (n == "other") return certs().other();
    return certs().server();
}

TEST(NetwSsl, HandshakeChecksHostAndAddress) {
    const HostCase cases[] = {
        {"host name in the certificate", "localhost", "server", true},
        {"another host name", "other.test", "server", false},
        {"IPv4 literal against the IP entry", "127.0.0.1", "server", true},
        {"IPv4 literal only present as a DNS name", "127.0.0.1", "ip_as_dns", false},
        {"IPv6 literal is an address, not a name", "::1", "server", false},
        {"partial wildcard never matches", "foo.example.test", "server", false},
        {"whole-label wildcard matches one label", "a.wild.example.test", "server", true},
        {"whole-label wildcard does not span labels", "a.b.wild.example.test", "server", false},
        {"no name: chain still verified, good chain", nullptr, "server", true},
        {"no name: chain still verified, untrusted chain", nullptr, "untrusted", false},
    };
    for (const HostCase &tc : cases) {
        // Each row gets a new context, socket pair and server thread, so no TLS session or
        // recorded error carries over from one row to the next.
        SCOPED_TRACE(tc.what);
        SSL_CTX *ctx = server_ctx(cert_named(tc.cert));
        std::string seen_sni = "(unset)";
        // The callback writes seen_sni on the server's thread. The test reads it after finish()
        // has joined that thread, so no lock is needed; the string is declared before srv so that
        // it also outlives the thread when the scope is left early.
        PairServer srv(serve_with(ctx, [&](NETWORK *s) {
            const char *sni = netw_ssl_get_sni(s);
            seen_sni = sni ? sni : "(none)";
        }));
        SSL_CTX_free(ctx);
        trusting_client(srv.client);
        LogCapture cap;
        int ok = netw_ssl_do_handshake(srv.client, tc.sni);
        EXPECT_EQ(tc.ok, ok == TRUE);
        if (!tc.ok) {
            EXPECT_TRUE(logged_at(cap, "ERR", "SSL handshake failed"));
            // Position 0 from rfind means the text begins with this message; what follows the
            // reason may vary. NULL:NULL stands where host and port would be, as an adopted end of
            // a socket pair has neither.
            EXPECT_EQ(0u, last_error(srv.client).rfind("SSL handshake failed for NULL:NULL: certificate verify failed", 0))
                << last_error(srv.client);
        } else {
            EXPECT_TRUE(cap.has("SSL handshake completed with NULL:NULL"));
        }
        int server_result = srv.finish();
        // The server fails together with the client because the client checks the certificate
        // before it sends its Finished message, and the server's handshake cannot complete without
        // that message.
        EXPECT_EQ(tc.ok ? 1 : 0, server_result);
        if (tc.ok) {
            /* the server saw what the client sent: the name, or none */
            EXPECT_EQ(tc.sni ? tc.sni : "(none)", seen_sni);
        }
    }
}

TEST(NetwSsl, EmptyNameIsRefusedBeforeAnyHandshake) {
    SSL_CTX *ctx = server_ctx(certs().server());
    PairServer srv(serve_with(ctx));
    SSL_CTX_free(ctx);
    trusting_client(srv.client);
    LogCapture cap;
    EXPECT_FALSE(netw_ssl_do_handshake(srv.client, ""));
    // A null TLS object shows that the name was refused before anything was built or sent. The
    // stepwise call below must behave the same way, and the two refusals together account for the
    // error count of 2.
    EXPECT_EQ(nullptr, srv.client->ssl);
    EXPECT_NE(std::string::npos, last_error(srv.client).find("empty server name refused"));
    EXPECT_EQ(0, netw_ssl_handshake_once(srv.client, ""));
    EXPECT_EQ(nullptr, srv.client->ssl);
    EXPECT_EQ(2, n_netw_get_error_count(srv.client));
    EXPECT_TRUE(any_error_line(cap));
    // The server thread is still waiting for a first message. Closing the client ends that wait,
    // and the result is not checked because no handshake ever took place.
    srv.finish();
}

TEST(NetwSsl, HandshakeWithoutContextIsRefused) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *c = adopt_fd(sv[0]);
    LogCapture cap;
    // The record was adopted but netw_ssl_start_client was not called, so it has no context. Each
    // call below has to notice this by itself and name it in the log; the exact texts are compared
    // because they tell the user which call is missing. The file name "x" is a dummy: what is
    // reported is the absent context and not a failed load.
    EXPECT_FALSE(netw_ssl_do_handshake(c, "localhost"));
    EXPECT_TRUE(logged_at(cap, "ERR", "netw_ssl_do_handshake: no SSL context"));
    EXPECT_EQ(0, netw_ssl_handshake_once(c, "localhost"));
    EXPECT_TRUE(logged_at(cap, "ERR", "netw_ssl_handshake_once: no SSL context"));
    EXPECT_FALSE(netw_ssl_set_verify(c, 1));
    EXPECT_TRUE(logged_at(cap, "ERR", "SSL context not initialized, call netw_set_crypto first"));
    EXPECT_FALSE(netw_ssl_set_client_cert(c, "x", NULL));
    EXPECT_TRUE(logged_at(cap, "ERR", "SSL context not initialized"));
    const char *protos[] = {"h2"};
    EXPECT_FALSE(netw_ssl_set_alpn(c, protos, 1));
    EXPECT_TRUE(logged_at(cap, "ERR", "SSL context not initialized, call netw_ssl_start_client first"));
    EXPECT_EQ(0, netw_ssl_server_handshake_once(c, NULL));
    EXPECT_TRUE(logged_at(cap, "ERR", "netw_ssl_server_handshake_once: no SSL context"));
    netw_close(&c);
    close(sv[1]);
}

/* ------------------------------------------------------------------ */
/* Client paths verify by default                                       */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, ClientContextVerifiesUntilTurnedOff) {
    struct Case {
        const char *what;
        bool trust_ca;
        bool verify_off;
        const char *cert;
        bool ok;
    };
    // The first and the last row present the same untrusted certificate and differ in verify_off
    // alone, so they show that the refusal is the default and that switching it off is what lets
    // the handshake through. The second and third rows do the same for trusting the CA.
    const Case cases[] = {
        {"untrusted self-signed, no verify call", false, false, "untrusted", false},
        {"test CA trusted", true, false, "server", true},
        {"CA-signed but CA not trusted", false, false, "server", false},
        {"verification explicitly off", false, true, "untrusted", true},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        TlsListener l(&cert_named(tc.cert), k_event_deadline_ms);
        AcceptThread srv(l, hold_until_peer_leaves);
        NETWORK *c = nullptr;
        // This call connects over TCP and prepares the context but leaves the handshake to the
        // caller. The gap is where the CA and the verification mode are set; once the handshake
        // has run they would come too late to affect its outcome.
        ASSERT_TRUE(netw_ssl_connect_client(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4));
        if (tc.trust_ca) {
            ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
        }
        LogCapture cap;
        if (tc.verify_off) {
            ASSERT_TRUE(netw_ssl_set_verify(c, 0));
            EXPECT_TRUE(logged_at(cap, "WARNING",
                                  "socket " + std::to_string(c->link.sock) +
                                      ": TLS peer verification is OFF: the peer's certificate and name are not "
                                      "checked"));
        }
        // The name checked against the certificate is the one given here and not the address used
        // to connect, so "localhost" can be verified over a connection made to 127.0.0.1.
        EXPECT_EQ(tc.ok, netw_ssl_do_handshake(c, "localhost") == TRUE);
        // Close before join: after a good handshake the accept thread waits for the client to
        // leave. After a refused one no connection was accepted, and join() gives false.
        netw_close(&c);
        EXPECT_EQ(tc.ok, srv.join());
    }
}

TEST(NetwSsl, TimeLimitedClientConnectThenHandshake) {
    TlsListener l(&certs().server(), k_event_deadline_ms);
    AcceptThread srv(l, hold_until_peer_leaves);
    NETWORK *c = nullptr;
    ASSERT_TRUE(netw_ssl_connect_client_to(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4,
                                           k_event_deadline_ms));
    EXPECT_EQ(NETW_ENCRYPT_OPENSSL, c->crypto_algo);
    ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
    // The address literal is checked against the IP entry of the server's certificate, so this
    // handshake succeeds without any host name.
    EXPECT_TRUE(netw_ssl_do_handshake(c, "127.0.0.1"));
    netw_close(&c);
    EXPECT_TRUE(srv.join());
}

TEST(NetwSsl, StepwiseClientHandshakeChecksTheName) {
    for (const char *name : {"localhost", "other.test"}) {
        SCOPED_TRACE(name);
        SSL_CTX *ctx = server_ctx(certs().server());
        PairServer srv(serve_with(ctx));
        SSL_CTX_free(ctx);
        trusting_client(srv.client);
        NETWORK *c = srv.client;
        LogCapture cap;
        int r = drive([&]() { return netw_ssl_handshake_once(c, name); }, c->link.sock);
        bool good = std::string(name) == "localhost";
        EXPECT_EQ(good ? 1 : 0, r);
        // Stepping switches the socket to non-blocking and leaves it so, after a failure as well
        // as after success. A caller that wants waiting reads afterwards has to turn blocking on
        // again, as serve_with does on its side.
        EXPECT_EQ(0ul, c->link.is_blocking);
        if (!good) {
            EXPECT_EQ("TLS handshake failed for NULL:NULL: certificate verify failed: hostname mismatch",
                      last_error(c));
            EXPECT_TRUE(cap.contains("non-blocking TLS handshake failed (SSL_get_error 1, certificate verify failed"));
        } else {
            // On the client end the getter gives back the name the client asked for.
            EXPECT_STREQ("localhost", netw_ssl_get_sni(c));
        }
        EXPECT_EQ(good ? 1 : 0, srv.finish());
    }
}

TEST(NetwSsl, VerifyResultReportsChainAndHost) {
    SSL_CTX *ctx = server_ctx(certs().server());
    PairServer srv(serve_with(ctx));
    SSL_CTX_free(ctx);
    trusting_client(srv.client);
    // This handshake verifies against the CA set on the client's own context. The calls below
    // check the same certificate again, but against the default trust store, so changing the
    // environment changes their answer while the connection stays the same.
    ASSERT_TRUE(netw_ssl_do_handshake(srv.client, "localhost"));
    char buf[256];
    {
        /* the system's default trust store, here pointed at the test CA */
        CertFileEnv env(certs().ca().cert_file);
        EXPECT_EQ(1, netw_ssl_get_verify_result(srv.client, "localhost", buf, sizeof(buf)));
        EXPECT_STREQ("", buf);
        EXPECT_EQ(1, netw_ssl_get_verify_result(srv.client, "127.0.0.1", buf, sizeof(buf)));
        // A NULL host leaves the chain check in place and skips the comparison of names.
        EXPECT_EQ(1, netw_ssl_get_verify_result(srv.client, NULL, buf, sizeof(buf)));
        EXPECT_EQ(0, netw_ssl_get_verify_result(srv.client, "other.example", buf, sizeof(buf)));
        EXPECT_STREQ("hostname mismatch for other.example", buf);
        EXPECT_EQ(0, netw_ssl_get_verify_result(srv.client, "foo.example.test", buf, sizeof(buf)));
        EXPECT_STREQ("hostname mismatch for foo.example.test", buf);
    }
    {
        /* a store without the test CA: the chain itself fails first */
        CertFileEnv env(certs().untrusted().cert_file);
        // The name is wrong here as well, but the chain is judged first, so the text speaks of the
        // missing issuer and not of the host.
        EXPECT_EQ(0, netw_ssl_get_verify_result(srv.client, "other.example", buf, sizeof(buf)));
        EXPECT_STREQ("unable to get local issuer certificate", buf);
    }
    srv.finish();

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *bare = adopt_fd(sv[0]);
    // Without a TLS object there is no certificate to judge: the getter gives 0 with a text of its
    // own.
    EXPECT_EQ(0, netw_ssl_get_verify_result(bare, "x", buf, sizeof(buf)));
    EXPECT_STREQ("no peer certificate", buf);
    netw_close(&bare);
    close(sv[1]);
}

TEST(NetwSsl, ClientSettersReportRefusals) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *c = adopt_fd(sv[0]);
    ASSERT_TRUE(netw_ssl_start_client(c));
    EXPECT_EQ(NETW_ENCRYPT_OPENSSL, c->crypto_algo);
    // Starting the client mode swaps the I/O members for the TLS ones at once, although no TLS
    // object exists until the handshake. Until then the setters below work on the context, which
    // is why they can be called in any number before connecting.
    EXPECT_EQ(&send_ssl_data, c->send_data);
    EXPECT_EQ(&recv_ssl_data_once, c->recv_data_once);
    EXPECT_EQ(nullptr, c->ssl);
    LogCapture cap;
    EXPECT_FALSE(netw_ssl_set_ca(c, NULL, NULL));
    EXPECT_EQ("At least one of ca_file or ca_path must be specified", last_error(c));
    EXPECT_FALSE(netw_ssl_set_ca(c, "/nonexistent/ca.pem", NULL));
    EXPECT_EQ("Failed to load CA from file=/nonexistent/ca.pem path=NULL", last_error(c));
    EXPECT_FALSE(netw_ssl_set_versions(c, 12345, 0));
    EXPECT_TRUE(cap.has("SSL_CTX_set_min_proto_version(12345) failed"));
    // A refused range must not spoil the context: right after the failed call a valid range is
    // accepted.
    EXPECT_TRUE(netw_ssl_set_versions(c, TLS1_2_VERSION, TLS1_3_VERSION));
    EXPECT_FALSE(netw_ssl_set_ciphers(c, "NO-SUCH-CIPHER", NULL));
    EXPECT_TRUE(cap.has("SSL_CTX_set_cipher_list(NO-SUCH-CIPHER) failed: no cipher matched"));
    EXPECT_FALSE(netw_ssl_set_ciphers(c, NULL, "NO_SUCH_SUITE"));
    EXPECT_TRUE(cap.has("SSL_CTX_set_ciphersuites(NO_SUCH_SUITE) failed"));
    EXPECT_TRUE(netw_ssl_set_ciphers(c, "", NULL));
    EXPECT_FALSE(netw_ssl_set_client_cert(c, "/nonexistent.crt", NULL));
    EXPECT_EQ("Failed to load client certificate from /nonexistent.crt", last_error(c));
    const TestCert &mm = certs().mismatched();
    // Both files load without trouble on their own; the refusal comes from comparing the key with
    // the certificate. Without that comparison the mistake would surface no earlier than the
    // handshake.
    EXPECT_FALSE(netw_ssl_set_client_cert(c, mm.cert_file.c_str(), mm.key_file.c_str()));
    EXPECT_EQ("Client certificate and private key do not match", last_error(c));
    const TestCert &cl = certs().client();
    EXPECT_TRUE(netw_ssl_set_client_cert(c, cl.cert_file.c_str(), cl.key_file.c_str()));
    /* a file holding both: the key is read from the certificate file */
    std::string both = certs().write_file("client_both.pem", cl.cert_pem + cl.key_pem);
    EXPECT_TRUE(netw_ssl_set_client_cert(c, both.c_str(), NULL));
    netw_close(&c);
    close(sv[1]);
}

/* ------------------------------------------------------------------ */
/* Server side                                                          */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, ServerContextRefusesMismatchedPair) {
    const TestCert &mm = certs().mismatched();
    LogCapture cap;
    // The two files are readable and well formed but do not belong together. The calls after this
    // one cover a missing key file and a null key name, which must also give null and no
    // half-built context.
    EXPECT_EQ(nullptr, netw_ssl_server_ctx_new(mm.key_file.c_str(), mm.cert_file.c_str()));
    EXPECT_TRUE(logged_at(cap, "ERR",
                          "netw_ssl_server_ctx_new: cannot load " + mm.key_file + " / " + mm.cert_file +
                              ", or they do not match"));
    EXPECT_EQ(nullptr, netw_ssl_server_ctx_new("/nonexistent.key", mm.cert_file.c_str()));
    EXPECT_EQ(nullptr, netw_ssl_server_ctx_new(NULL, mm.cert_file.c_str()));

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *n = adopt_fd(sv[0]);
    EXPECT_FALSE(netw_set_crypto(n, (char *)mm.key_file.c_str(), (char *)mm.cert_file.c_str()));
    /* a failed builder leaves a plain connection behind */
    EXPECT_EQ(nullptr, n->ctx);
    EXPECT_EQ(NETW_ENCRYPT_NONE, n->crypto_algo);
    EXPECT_EQ(&send_data, n->send_data);
    // The PEM variant has a separate message for each stage that can fail: the pair not matching,
    // the key not parsing, the certificate not parsing. The valid half of the server's pair is
    // used with "junk" so that just one stage is at fault.
    EXPECT_FALSE(netw_set_crypto_pem(n, mm.key_pem.c_str(), mm.cert_pem.c_str()));
    EXPECT_TRUE(logged_at(cap, "ERR", "Private key does not match the certificate"));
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
    // One name alone is stored and counts as success, but a context needs both, so the connection
    // stays plain.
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
    // Two settings are needed to stop tickets: the option covers TLS 1.2, while TLS 1.3 would
    // still send session tickets after the handshake unless their number is set to 0.
    EXPECT_TRUE(SSL_CTX_get_options(n->ctx) & SSL_OP_NO_TICKET);
    EXPECT_TRUE(SSL_CTX_get_options(n->ctx) & SSL_OP_NO_RENEGOTIATION);
    EXPECT_EQ(0u, SSL_CTX_get_num_tickets(n->ctx));
    /* a second build replaces the context (the first is released: LSan) */
    EXPECT_TRUE(netw_set_crypto_pem(n, s.key_pem.c_str(), s.cert_pem.c_str()));
    EXPECT_TRUE(netw_set_crypto_chain(n, (char *)s.key_file.c_str(), (char *)s.cert_file.c_str(),
                                      (char *)certs().ca().cert_file.c_str()));
    // A failed rebuild does not fall back to the context that was there before. The connection
    // ends up with none, so it cannot go on serving with settings the caller meant to replace.
    EXPECT_FALSE(netw_set_crypto_chain(n, (char *)s.key_file.c_str(), (char *)s.cert_file.c_str(),
                                       (char *)"/nonexistent/ca.pem"));
    EXPECT_EQ(nullptr, n->ctx);
    std::string chain = s.cert_pem + certs().ca().cert_pem;
    EXPECT_TRUE(netw_set_crypto_chain_pem(n, s.key_pem.c_str(), chain.c_str(), certs().ca().cert_pem.c_str()));
    STACK_OF(X509) *extra = NULL;
    // The chain text holds the server's certificate followed by the CA's. The first becomes the
    // context's own certificate and is not counted here, which leaves one extra. The stack still
    // belongs to the context, so it is not freed.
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
    // Ownership depends on the path. A standalone context belongs to the caller, who frees it;
    // otherwise it belongs to the connection put in *holder and lives until that connection is
    // closed. An RSA certificate is used because the cipher suites tested with it authenticate
    // with RSA.
    const TestCert &r = certs().rsa_server();
    if (standalone) return netw_ssl_server_ctx_new(r.key_file.c_str(), r.cert_file.c_str());
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // The holder just carries a context and never talks to anyone, so its peer end can go at once.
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
        // Both suites fit the RSA certificate and differ in the key exchange: the first encrypts
        // the secret with the server's RSA key, so it has no forward secrecy, while ECDHE makes a
        // fresh key per connection. The expected result is derived from the ECDHE prefix.
        for (const char *cipher : {"AES256-GCM-SHA384", "ECDHE-RSA-AES128-GCM-SHA256"}) {
            SCOPED_TRACE(cipher);
            bool expect_ok = std::string(cipher).rfind("ECDHE", 0) == 0;
            PairServer srv(serve_with(ctx));
            trusting_client(srv.client);
            // The version is pinned to TLS 1.2 because TLS 1.3 has its own suites, separate from
            // this cipher list, and would let the handshake succeed whatever the list says.
            ASSERT_TRUE(netw_ssl_set_versions(srv.client, TLS1_2_VERSION, TLS1_2_VERSION));
            ASSERT_TRUE(netw_ssl_set_ciphers(srv.client, cipher, NULL));
            LogCapture cap;
            EXPECT_EQ(expect_ok, netw_ssl_do_handshake(srv.client, "localhost") == TRUE);
            if (expect_ok) {
                EXPECT_STREQ(cipher, SSL_get_cipher_name(srv.client->ssl));
            }
            EXPECT_EQ(expect_ok ? 1 : 0, srv.finish());
        }
        // The context is released by whoever owns it: directly when standalone, through its
        // connection otherwise. Freeing both ways would drop the same reference twice.
        if (standalone)
            SSL_CTX_free(ctx);
        else
            netw_close(&holder);
    }
}

/* Whether the client's session holds a ticket after reading one byte the
 * server sent (TLS 1.3 tickets arrive after the handshake). */
bool client_gets_ticket(SSL_CTX *server, int version) {
    PairServer srv(serve_with(server, [](NETWORK *s) {
        char b = 'x';
        send_ssl_data(s, &b, 1);
    }));
    trusting_client(srv.client);
    EXPECT_TRUE(netw_ssl_set_versions(srv.client, version, version));
    EXPECT_TRUE(netw_ssl_do_handshake(srv.client, "localhost"));
    char b = 0;
    // Reading the byte makes the client process whatever the server sent ahead of it. TLS 1.3
    // tickets would come before this byte, so once it has arrived a missing ticket is a real
    // absence and not just a late one.
    EXPECT_EQ(1, recv_ssl_data(srv.client, &b, 1));
    // The session is borrowed and no reference is taken, so the question is asked before finish()
    // closes the client and frees it.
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
    // The two versions deliver tickets differently, during the handshake in TLS 1.2 and after it
    // in TLS 1.3, and are governed by different settings, so each context is tried with both.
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
    std::vector<std::string> names;
    int refuse = 0;      /* result to give */
    bool only_cert = false;
};

int pick_cert(const char *name, N_STR **cert, N_STR **key, void *user) {
    PickLog *log = (PickLog *)user;
    log->names.push_back(name ? name : "(none)");
    // Any name other than "other.test", and also no name, is answered with the server certificate.
    // The strings are filled in even when a refusal follows, so the code that called the pick has
    // something to free on that path too.
    const TestCert &c = (name && std::string(name) == "other.test") ? certs().other() : certs().server();
    *cert = nstr_of(c.cert_pem);
    // With only_cert set, *key is left as the caller passed it. The pick then reports success
    // without a key, which is the second kind of refusal under test.
    if (!log->only_cert) *key = nstr_of(c.key_pem);
    return log->refuse;
}

/* Runs a pick-based server handshake against a client asking for name;
 * fills the server's SNI and ALPN, returns the server's result. */
struct PickRun {
    int server_ok = -1;
    int client_ok = -1;
    std::string server_sni;
    std::string server_alpn;
    std::string client_alpn;
    bool client_alpn_ok = false;
    // Owned by whoever receives the PickRun and freed with X509_free; null when the client's
    // handshake failed.
    X509 *leaf = nullptr;
};

PickRun run_pick(PickLog &log, const char *name, std::vector<const char *> server_alpn = {},
                 std::vector<const char *> client_alpn = {}) {
    PickRun out;
    // The server thread writes these two through references, and they are copied into the result
    // after finish() has joined it. They are declared before srv so that they outlive the thread.
    std::string sni, alpn;
    PairServer srv([&](NETWORK *s) {
        // An empty list selects the variant without ALPN, so the same helper exercises both server
        // entry points.
        int ok = server_alpn.empty()
                     ? netw_ssl_server_handshake(s, pick_cert, &log)
                     : netw_ssl_server_handshake_ex(s, pick_cert, &log, server_alpn.data(), server_alpn.size());
        if (ok) {
            const char *n = netw_ssl_get_sni(s);
            sni = n ? n : "(none)";
            char buf[64];
            alpn = netw_ssl_get_alpn(s, buf, sizeof(buf)) ? buf : "(none)";
            hold_until_peer_leaves(s);
        }
        return ok;
    });
    trusting_client(srv.client);
    if (!client_alpn.empty()) {
        EXPECT_TRUE(netw_ssl_set_alpn(srv.client, client_alpn.data(), client_alpn.size()));
    }
    out.client_ok = netw_ssl_do_handshake(srv.client, name);
    if (out.client_ok) {
        // get1 takes a reference of its own, so the certificate stays valid after finish() has
        // closed the client and freed its TLS object.
        out.leaf = SSL_get1_peer_certificate(srv.client->ssl);
        char buf[64];
        // The buffer has no initial value. It may be copied whatever the result, because the
        // getter writes an empty string when no protocol was agreed.
        out.client_alpn_ok = netw_ssl_get_alpn(srv.client, buf, sizeof(buf));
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
        // One handshake must ask the pick exactly once. A second question would load another
        // certificate and key for nothing and show here as a second name.
        ASSERT_EQ(1u, log.names.size());
        EXPECT_EQ(name, log.names[0]);
        const TestCert &want = std::string(name) == "other.test" ? certs().other() : certs().server();
        // Comparing the whole certificate with the expected one proves which of the two was sent;
        // a successful handshake alone would show no more than that the name was covered.
        X509 *expected = x509_of(want.cert_pem);
        ASSERT_NE(nullptr, r.leaf);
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
    for (bool only_cert : {false, true}) {
        SCOPED_TRACE(only_cert ? "pick gave no key" : "pick returned 1");
        PickLog log;
        // The two rounds refuse in different ways: the first gives both strings but returns 1, the
        // second returns 0 but gives no key. Both must end the same way for the client.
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
    // The key and certificate are installed on this TLS object and not on the connection's
    // context, so it has to exist first. It is made by hand and never connected.
    n->ssl = SSL_new(ctx);
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, bad, cert));
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, key, bad));
    N_STR *other_cert = nstr_of(certs().other().cert_pem);
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, key, other_cert));
    // The good pair is accepted after three refusals on the same object: a broken key, a broken
    // certificate and a pair that does not match. None of them may leave it unusable.
    EXPECT_TRUE(netw_set_crypto_pem_ctx(n, key, cert));
    free_nstr(&bad);
    free_nstr(&key);
    free_nstr(&cert);
    free_nstr(&other_cert);
    // The object was made by the test, so the test frees it and clears the pointer before
    // netw_close can see it.
    SSL_free(n->ssl);
    n->ssl = NULL;
    SSL_CTX_free(ctx);
    netw_close(&n);
    close(sv[1]);
}

/* ------------------------------------------------------------------ */
/* ALPN                                                                 */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, AlpnWireListAndLimits) {
    unsigned char wire[NETW_ALPN_WIRE_MAX];
    size_t len = 99;
    const char *two[] = {"h2", "http/1.1"};
    // Each name is preceded by one length byte, so "h2" takes 3 bytes and "http/1.1" takes 9, 12
    // in all. The starting value 99 in len makes sure the length was really written.
    ASSERT_TRUE(_netw_ssl_alpn_wire(two, 2, wire, sizeof(wire), &len));
    ASSERT_EQ(12u, len);
    EXPECT_EQ(0, memcmp(wire, "\x02h2\x08http/1.1", 12));

    std::string n255(255, 'a'), n256(256, 'b'), n300(300, 'c');
    const char *ok255[] = {n255.c_str()};
    // 255 is the longest name one length byte can describe: 255 plus the prefix gives 256. A name
    // of 256 would wrap to a length of 0, so it has to be refused.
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
    const char *over[] = {n255.c_str(), n255.c_str(), "x"};
    struct {
        const char **list;
        size_t count;
    } bad[] = {{long300, 2}, {long256, 1}, {empty_name, 2}, {null_name, 2}, {two, 0}, {nullptr, 1}, {over, 3}};
    // The refused lists are: names too long for the length byte, an empty and a null name after a
    // good one, a count of 0, a null list, and a total of 512 + 2 = 514 bytes for a buffer that
    // holds 512.
    for (auto &b : bad) EXPECT_FALSE(_netw_ssl_alpn_wire(b.list, b.count, wire, sizeof(wire), &len));

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *c = adopt_fd(sv[0]);
    ASSERT_TRUE(netw_ssl_start_client(c));
    LogCapture cap;
    EXPECT_FALSE(netw_ssl_set_alpn(c, long300, 2));
    EXPECT_TRUE(logged_at(cap, "ERR", "invalid ALPN protocol list"));
    EXPECT_TRUE(netw_ssl_set_alpn(c, two, 2));
    char out[8] = "junk";
    // Without a TLS object the getter fails and also clears the buffer, so a caller that overlooks
    // the result does not read old text.
    EXPECT_FALSE(netw_ssl_get_alpn(c, out, sizeof(out))); /* no TLS object */
    EXPECT_STREQ("", out);
    netw_close(&c);
    close(sv[1]);
}

TEST(NetwSsl, AlpnSelectionFollowsServerOrder) {
    const char *server[] = {"b", "a"};
    const unsigned char offered[] = {1, 'a', 1, 'b'};
    const unsigned char *out = nullptr;
    unsigned char out_len = 0;
    // The client offers a before b, but the server's list is walked first, so b wins. The result
    // points into the offered bytes, at offset 3: length, 'a', length, 'b'. It is no copy, so it
    // is valid as long as the client's list is.
    ASSERT_TRUE(_netw_ssl_alpn_select(server, 2, offered, sizeof(offered), &out, &out_len));
    EXPECT_EQ(1, out_len);
    EXPECT_EQ(offered + 3, out);
    /* a zero length or an entry past the end stops the scan */
    const unsigned char zero[] = {0, 1, 'b'};
    // The first entry claims a length of 0, so the scan stops there and the well-formed 'b' behind
    // it is never considered.
    EXPECT_FALSE(_netw_ssl_alpn_select(server, 2, zero, sizeof(zero), &out, &out_len));
    const unsigned char past[] = {1, 'a', 5, 'b'};
    const char *only_b[] = {"b"};
    // The second entry claims 5 bytes while one is left. Trusting it would read past the end of
    // the list, so it ends the scan without a match even though the first of those bytes is a 'b'.
    EXPECT_FALSE(_netw_ssl_alpn_select(only_b, 1, past, sizeof(past), &out, &out_len));
    /* NULL and empty server names are skipped */
    const char *with_holes[] = {NULL, "", "a"};
    ASSERT_TRUE(_netw_ssl_alpn_select(with_holes, 3, offered, sizeof(offered), &out, &out_len));
    EXPECT_EQ(offered + 1, out);
    /* a prefix is not a match */
    const unsigned char h2c[] = {3, 'h', '2', 'c'};
    const char *h2[] = {"h2"};
    EXPECT_FALSE(_netw_ssl_alpn_select(h2, 1, h2c, sizeof(h2c), &out, &out_len));
}

TEST(NetwSsl, AlpnNegotiation) {
    {
        PickLog log;
        // The two sides list the same protocols in opposite order. Both ends must report b, the
        // server's first choice, which shows that the choice also travelled back to the client.
        PickRun r = run_pick(log, "localhost", {"b", "a"}, {"a", "b"});
        EXPECT_TRUE(r.client_ok);
        EXPECT_TRUE(r.client_alpn_ok);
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
    // A size of 1 has room for the terminator alone. The getter reports failure and gives an empty
    // string, never a shortened name that could be taken for another protocol.
    EXPECT_FALSE(netw_ssl_get_alpn(srv.client, out, 1));
    EXPECT_STREQ("", out);
    // The buffer is filled again so that the next call has to clear it by itself.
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
    // OpenSSL keeps its error queue per thread, and earlier tests on this thread may have left
    // entries that would mix with the two raised here.
    ERR_clear_error();
    ERR_raise(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING);
    ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
    {
        LogCapture cap;
        netw_ssl_print_errors(42);
        // Two entries are queued, and each is logged at a level of its own: a peer that ended
        // without close_notify is ordinary and goes to DEBUG, a failed verification is an ERR.
        EXPECT_TRUE(logged_at(cap, "DEBUG", "socket 42: unexpected eof while reading"));
        EXPECT_TRUE(logged_at(cap, "ERR", "socket 42: certificate verify failed"));
    }
    // Printing must empty the queue, or the next TLS call on this thread could be blamed for
    // errors already reported.
    EXPECT_EQ(0u, ERR_peek_error());
    ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
    char *text = netw_get_openssl_error_string();
    ASSERT_NE(nullptr, text);
    EXPECT_NE(nullptr, strstr(text, "certificate verify failed"));
    free(text);
    // With the queue already drained the getter still allocates and gives an empty text rather
    // than null. The caller releases it with free either way.
    text = netw_get_openssl_error_string();
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    free(text);
    /* unload then use again: the builders initialise on demand */
    EXPECT_TRUE(netw_unload_openssl());
    EXPECT_TRUE(netw_unload_openssl());
    SSL_CTX *ctx = server_ctx(certs().server());
    SSL_CTX_free(ctx);
}

/* ------------------------------------------------------------------ */
/* Connecting with key and certificate files                           */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, ConnectWithClientFilesVerifiesTheServer) {
    struct Case {
        const char *what;
        const char *server_cert;
        bool ca_trusted; /* through the default verify paths */
        const char *host;
        bool ok;
        const char *server_sees; /* requested name the server saw */
    };
    const Case cases[] = {
        {"untrusted server", "untrusted", true, "localhost", false, ""},
        {"trusted chain, wrong host", "other", true, "localhost", false, ""},
        {"CA not trusted", "server", false, "localhost", false, ""},
        {"trusted, host name", "server", true, "localhost", true, "localhost"},
        {"trusted, IP literal checked as address and not sent", "server", true, "127.0.0.1", true, "(none)"},
    };
    const TestCert &cl = certs().client();
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        std::unique_ptr<CertFileEnv> env;
        // The variable is set in both cases, to the test CA or to an unrelated certificate, so the
        // machine's own trust store never decides a row. It is in place before the accept thread
        // starts and is restored at the end of the row, after that thread has been joined.
        env.reset(new CertFileEnv(tc.ca_trusted ? certs().ca().cert_file : certs().untrusted().cert_file));
        TlsListener l(&cert_named(tc.server_cert), k_event_deadline_ms);
        std::string seen = "(unaccepted)";
        AcceptThread srv(l, [&](NETWORK *s) {
            const char *sni = netw_ssl_get_sni(s);
            seen = sni ? sni : "(none)";
            hold_until_peer_leaves(s);
        });
        NETWORK *c = nullptr;
        LogCapture cap;
        // One call connects, loads the client's key and certificate, and does the handshake. The
        // host serves as the address to dial and as the name to verify. On failure nothing is
        // handed out: c must be null, and there is nothing to close.
        int ok = netw_ssl_connect(&c, (char *)tc.host, (char *)l.port.c_str(), NETW_IP_V4,
                                  (char *)cl.key_file.c_str(), (char *)cl.cert_file.c_str());
        EXPECT_EQ(tc.ok, ok == TRUE);
        if (ok) {
            EXPECT_EQ(NETW_ENCRYPT_OPENSSL, c->crypto_algo);
            EXPECT_STREQ(cl.key_file.c_str(), c->key);
            netw_close(&c);
        } else {
            EXPECT_EQ(nullptr, c);
            EXPECT_TRUE(cap.contains("certificate verify failed")) << cap.text();
        }
        EXPECT_EQ(tc.ok, srv.join());
        if (tc.ok) {
            EXPECT_EQ(tc.server_sees, seen);
        }
    }
}

/* ------------------------------------------------------------------ */
/* Accepting over TLS                                                   */
/* ------------------------------------------------------------------ */

TEST(NetwSsl, TimeLimitedAcceptGivesUpOnSilentClient) {
    TlsListener l(&certs().server(), 500);
    int fd = raw_connect(l.port);
    int err = -1;
    LogCapture cap;
    auto t0 = Clock::now();
    // The client is already in the backlog, so accepting takes no time and the measured wait is
    // the TLS handshake alone, limited to 500 ms by the listener's option.
    NETWORK *n = netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, 0, &err);
    long took = ms_since(t0);
    EXPECT_EQ(nullptr, n);
    EXPECT_EQ(ETIMEDOUT, err);
    // The lower bound shows that the accept really waited, with 50 ms of slack for timer rounding.
    // The upper bound allows for a loaded machine.
    EXPECT_GE(took, 450);
    EXPECT_LT(took, 500 + k_late_ms);
    EXPECT_TRUE(cap.contains("TLS handshake timeout (500 ms) from 127.0.0.1:"));
    close(fd);
}

TEST(NetwSsl, AcceptReportsFailedHandshakeAsProtocolError) {
    for (int timeout : {500, 0}) {
        SCOPED_TRACE(timeout ? "time-limited" : "blocking");
        TlsListener l(&certs().server(), timeout);
        int fd = raw_connect(l.port);
        // Plain HTTP where a TLS record is expected fails as soon as it is read. The bytes are
        // sent before the accept, so neither mode has to wait for them, and the answer must be a
        // protocol error and not a time-out.
        const char junk[] = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ((ssize_t)strlen(junk), send(fd, junk, strlen(junk), MSG_NOSIGNAL));
        int err = -1;
        NETWORK *n = netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, 0, &err);
        EXPECT_EQ(nullptr, n);
        EXPECT_EQ(EPROTO, err);
        close(fd);
    }
}

TEST(NetwSsl, AcceptWithSniPickServesTheRequestedName) {
    // This listener has no certificate of its own. The one served comes from the pick, once the
    // client has named the host.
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
    netw_close(&c);
    EXPECT_TRUE(srv.join());
    EXPECT_EQ("other.test", seen);
}

/* ------------------------------------------------------------------ */
/* TLS I/O members                                                      */
/* ------------------------------------------------------------------ */

/* A handshaken client over a socket pair whose server runs body. */
struct TlsSession {
    explicit TlsSession(std::function<void(NETWORK *)> body) {
        SSL_CTX *ctx = server_ctx(certs().server());
        // The context is handed over to this body, which frees it after the handshake. Unlike
        // serve_with no extra reference is taken, because the constructor does not free its own.
        srv.reset(new PairServer([ctx, body](NETWORK *n) {
            int r = drive([&]() { return netw_ssl_server_handshake_once(n, ctx); }, n->link.sock);
            SSL_CTX_free(ctx);
            if (r == 1) {
                netw_set_blocking(n, 1);
                // Nothing waits for the peer after body returns: PairServer closes the connection
                // straight away. A body that wants the session to stay open has to call
                // hold_until_peer_leaves itself, and the test of a departing peer relies on this
                // one not doing so.
                body(n);
            }
            return r;
        }));
        trusting_client(srv->client);
        EXPECT_TRUE(netw_ssl_do_handshake(srv->client, "localhost"));
    }
    NETWORK *client() { return srv->client; }
    std::unique_ptr<PairServer> srv;
};

TEST(NetwSsl, IoMembersMoveLargeBuffersBothWays) {
    // One MiB is far more than the 16 KiB a TLS record can carry, so the looping members need at
    // least 64 records per direction to move it in a single call.
    const uint32_t size = 1u << 20;
    std::vector<char> out(size), back(size);
    for (uint32_t i = 0; i < size; i++) out[i] = (char)(i * 7 + 3);
    TlsSession tls([&](NETWORK *s) {
        std::vector<char> got(size);
        // The server reads everything before it echoes and the client sends everything before it
        // reads, so the two are never both stuck in a send. A short read skips the echo and shows
        // up in the client's result.
        if (recv_ssl_data(s, got.data(), size) == (ssize_t)size) send_ssl_data(s, got.data(), size);
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    EXPECT_EQ((ssize_t)size, send_ssl_data(c, out.data(), size));
    EXPECT_EQ((ssize_t)size, recv_ssl_data(c, back.data(), size));
    EXPECT_EQ(out, back);
    LogCapture cap;
    EXPECT_EQ(-1, send_ssl_data(c, out.data(), 0));
    EXPECT_EQ(-1, recv_ssl_data(c, back.data(), 0));
    EXPECT_EQ(-1, send_ssl_data_once(c, out.data(), 0));
    EXPECT_EQ(-1, recv_ssl_data_once(c, back.data(), 0));
    // The looping and the single-call member each refuse a zero size, which gives two lines per
    // direction. A 0 must not reach the TLS library, where it could be mistaken for the result of
    // a closed session.
    EXPECT_EQ(2, cap.count("Send of 0 is unsupported."));
    EXPECT_EQ(2, cap.count("Recv of 0 is unsupported."));
    EXPECT_EQ(1, tls.srv->finish());
}

TEST(NetwSsl, SingleCallMembersReportWhatToWaitFor) {
    std::atomic<bool> release{false};
    TlsSession tls([&](NETWORK *s) {
        /* reads nothing until released, so the client's sends fill up */
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    ASSERT_TRUE(netw_set_blocking(c, 0));
    char buf[16384];
    memset(buf, 'z', sizeof(buf));
    // The server has sent nothing, so a non-blocking read can only ask to be called again when
    // data is there.
    EXPECT_EQ(NETW_RETRY_READ, recv_ssl_data_once(c, buf, sizeof(buf)));
    ssize_t r = 0;
    // Sends go on until the buffers between the two ends are full. The count of 10000 is a stop of
    // last resort: at 16384 bytes a call that would be about 160 MB, far more than the sockets are
    // expected to hold.
    for (int i = 0; i < 10000 && (r = send_ssl_data_once(c, buf, sizeof(buf))) > 0; i++) {
    }
    EXPECT_EQ(NETW_RETRY_WRITE, r);
    // The server sleeps in its loop until this flag is set, so it has to be set before finish()
    // joins the thread.
    release = true;
    EXPECT_EQ(1, tls.srv->finish());
}

/* Watches the calls into one TLS object: the TLS library calls this back
 * for every record it reads or writes, from inside SSL_read / SSL_write.
 * Two callbacks in progress at once mean two calls on the object at once;
 * `records` is plain memory touched from inside those calls, like the
 * object's own state, so a thread sanitizer sees any unserialised use. */
struct TlsCallWatch {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long records = 0;
    static void on_record(int, int, int, const void *, size_t, SSL *, void *arg) {
        TlsCallWatch *w = (TlsCallWatch *)arg;
        // fetch_add gives the value from before the call. Anything but 0 means that another
        // callback on the same object had not left yet, which is counted as an overlap.
        if (w->inside.fetch_add(1) != 0) w->overlaps++;
        w->records++;
        /* widens the window in which an overlap would show */
        std::this_thread::yield();
        w->inside.fetch_sub(1);
    }
    void attach(SSL *ssl) {
        // The argument is set before the callback, so no record can arrive with a null watch.
        // Attach before the threads that use the object start, and keep the watch alive for as
        // long as the object is in use.
        SSL_set_msg_callback_arg(ssl, this);
        SSL_set_msg_callback(ssl, &TlsCallWatch::on_record);
    }
};

/* Byte i of test stream dir. */
char stream_byte(unsigned dir, size_t i) { return (char)((i * 131 + dir * 17 + (i >> 12)) & 0xff); }

/* Sends size bytes of stream dir, one looping call per piece of random
 * size. True when every call moved its whole piece. */
bool send_stream(NETWORK *n, unsigned dir, size_t size) {
    std::mt19937 rng(dir + 7);
    std::vector<char> piece;
    for (size_t off = 0; off < size;) {
        // Pieces are 1 to 70000 bytes long, cut to what is left. The receiver seeds its generator
        // differently and stops at 50000, so the two ends cut the same stream in different places
        // and no boundary can line up by design.
        size_t len = std::min(size - off, (size_t)(1 + rng() % 70000));
        piece.resize(len);
        for (size_t k = 0; k < len; k++) piece[k] = stream_byte(dir, off + k);
        if (send_ssl_data(n, piece.data(), (uint32_t)len) != (ssize_t)len) return false;
        off += len;
    }
    return true;
}

/* Receives stream dir in pieces of other random sizes; how many bytes
 * arrived right before the first wrong or missing one. */
size_t recv_stream(NETWORK *n, unsigned dir, size_t size) {
    std::mt19937 rng(dir + 11);
    std::vector<char> piece;
    size_t off = 0;
    while (off < size) {
        size_t len = std::min(size - off, (size_t)(1 + rng() % 50000));
        piece.resize(len);
        if (recv_ssl_data(n, piece.data(), (uint32_t)len) != (ssize_t)len) break;
        // A byte depends on its offset in the stream, so any way of cutting it can be checked. The
        // pattern repeats every 256 bytes and is shifted by one every 4096, so a lost or doubled
        // block of 4096 bytes does not match either.
        for (size_t k = 0; k < len; k++)
            if (piece[k] != stream_byte(dir, off + k)) return off + k;
        off += len;
    }
    return off;
}

/* Shuts a socket down under a test that has not ended within its time, so
 * a stalled exchange fails instead of hanging. */
class Watchdog {
  public:
    Watchdog(int fd, std::chrono::seconds limit) {
        thread_ = std::thread([this, fd, limit]() {
            std::unique_lock<std::mutex> lock(mu_);
            // The predicate covers a stop() that comes before the wait begins, and wake-ups
            // without cause. The result is false in one case: the limit has passed and done_ is
            // still unset.
            if (!cv_.wait_for(lock, limit, [this]() { return done_; })) {
                fired = true;
                // shutdown wakes the calls blocked on the socket but keeps the descriptor open, so
                // its number cannot be reused under the connection that still owns it. For the
                // same reason the watchdog must be stopped before that connection is closed.
                shutdown(fd, SHUT_RDWR);
            }
        });
    }
    ~Watchdog() { stop(); }
    void stop() {
        {
            // The flag is set under the mutex; otherwise the change could fall between the
            // thread's check and its sleep, and the notification would be missed.
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        // stop() runs a second time from the destructor after an explicit call, and the joinable
        // check makes that harmless.
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> fired{false};

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

/* On both ends one thread sends while another receives, through the one TLS
 * object of the end, with both senders held up by full buffers: a sender
 * waiting for room must not keep its receiver from draining what the peer
 * sends, and both streams must arrive intact. */
TEST(NetwSsl, LoopingMembersSendAndReceiveAtOnceOnBothEnds) {
    // Six MiB each way is meant to exceed what the socket buffers hold, so both senders have to
    // wait while their own end is still receiving.
    const size_t size = 6u << 20;
    std::atomic<bool> srv_sent{false};
    std::atomic<size_t> srv_got{0};
    TlsCallWatch watch[2];
    TlsSession tls([&](NETWORK *s) {
        // The watch is attached before the sending thread exists. From then on two threads use
        // this one TLS object, one sending stream 1 and one receiving stream 0.
        watch[1].attach(s->ssl);
        std::thread out([&]() { srv_sent = send_stream(s, 1, size); });
        srv_got = recv_stream(s, 0, size);
        out.join();
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    watch[0].attach(c->ssl);
    Watchdog dog(c->link.sock, std::chrono::seconds(60));
    std::atomic<bool> sent{false};
    std::thread out([&]() { sent = send_stream(c, 0, size); });
    size_t got = recv_stream(c, 1, size);
    out.join();
    // The exchange is over, so the watchdog is stopped before the slower checks; it must not shut
    // the socket down while they run.
    dog.stop();
    EXPECT_FALSE(dog.fired);
    EXPECT_TRUE(sent);
    EXPECT_EQ(size, got);
    /* the TLS object still names its socket */
    EXPECT_EQ(c->link.sock, SSL_get_fd(c->ssl));
    EXPECT_EQ(0, n_netw_get_error_count(c)) << last_error(c);
    // finish() joins the server's thread, so the server's results and both watches are complete
    // when they are read below.
    EXPECT_EQ(1, tls.srv->finish());
    EXPECT_TRUE(srv_sent);
    EXPECT_EQ(size, srv_got.load());
    for (const TlsCallWatch &w : watch) EXPECT_EQ(0, w.overlaps.load());
}

/* On a blocking socket a single call waits as the blocking socket call
 * would: up to the socket's time-out for its direction (then -10 / -11),
 * or, without one, until the bytes come. */
TEST(NetwSsl, SingleCallMembersOnABlockingSocketWaitUpToItsTimeOut) {
    std::atomic<bool> release{false};
    TlsSession tls([&](NETWORK *s) {
        /* reads nothing until released, so the client's sends fill up */
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        char hello[] = "hello";
        send_ssl_data(s, hello, 5);
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    char buf[16384];
    // With option 20 set to 300 the receive below gives up after about 300 ms and asks for a
    // retry, though the socket is blocking. Option 21 does the same for sends further down.
    ASSERT_TRUE(netw_setsockopt(c, 20, 300));
    auto t0 = Clock::now();
    EXPECT_EQ(NETW_RETRY_READ, recv_ssl_data_once(c, buf, sizeof(buf)));
    long took = ms_since(t0);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 300 + k_late_ms);

    ASSERT_TRUE(netw_setsockopt(c, 21, 300));
    memset(buf, 'z', sizeof(buf));
    ssize_t r = 0;
    for (int i = 0; i < 10000; i++) {
        // The clock is restarted for every send, so when the loop ends took covers just the last
        // call, the one that found the buffers full. The earlier sends do not add to it.
        t0 = Clock::now();
        r = send_ssl_data_once(c, buf, sizeof(buf));
        took = ms_since(t0);
        if (r <= 0) break;
    }
    EXPECT_EQ(NETW_RETRY_WRITE, r);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 300 + k_late_ms);

    // Setting the limit back to 0 removes it. The next read then has to wait for the server, which
    // first notices the release and then sends, however long that takes.
    ASSERT_TRUE(netw_setsockopt(c, 20, 0));
    release = true;
    EXPECT_EQ(5, recv_ssl_data_once(c, buf, sizeof(buf)));
    EXPECT_EQ("hello", std::string(buf, 5));
    // Retries after a time-out are ordinary results and must leave nothing in the connection's
    // error ring.
    EXPECT_EQ(0, n_netw_get_error_count(c)) << last_error(c);
    EXPECT_EQ(1, tls.srv->finish());
}

TEST(NetwSsl, PeerDepartureIsMinusTwoWithoutErrorLines) {
    struct Case {
        const char *what;
        bool close_notify;
        bool once;
        const char *debug_line; /* %d: the client socket */
    };
    const Case cases[] = {
        {"close_notify, looping read", true, false, "socket %d : TLS session closed by peer (close_notify)"},
        {"end of stream, looping read", false, false, "socket %d : peer closed connection (TLS unexpected EOF)"},
        {"close_notify, single read", true, true, "socket %d TLS session closed by peer"},
        {"end of stream, single read", false, true, "socket %d : peer closed connection (TLS unexpected EOF)"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        TlsSession tls([&](NETWORK *s) {
            // SSL_shutdown sends a close_notify before the connection goes. Shutting the socket
            // down in both directions lets the client see a bare end of stream, and it also keeps
            // the netw_close that follows this body from sending a close_notify after all.
            if (tc.close_notify)
                SSL_shutdown(s->ssl);
            else
                shutdown(s->link.sock, SHUT_RDWR);
        });
        NETWORK *c = tls.client();
        LogCapture cap;
        char buf[64];
        if (tc.once) {
            ssize_t r;
            // A single read may come back before the peer's departure has arrived, so the retry
            // result is repeated until the call gives something final.
            while ((r = recv_ssl_data_once(c, buf, sizeof(buf))) == NETW_RETRY_READ) {
            }
            EXPECT_EQ(-2, r);
        } else {
            EXPECT_EQ(-2, recv_ssl_data(c, buf, sizeof(buf)));
        }
        char line[160];
        snprintf(line, sizeof(line), tc.debug_line, c->link.sock);
        EXPECT_TRUE(logged_at(cap, "DEBUG", line)) << cap.text();
        // A peer that leaves is normal. The log may mention it at DEBUG, but neither an ERR line
        // nor an entry in the error ring may appear.
        EXPECT_FALSE(any_error_line(cap)) << cap.text();
        EXPECT_EQ(0, n_netw_get_error_count(c));
        tls.srv->finish();
    }
}

/* ------------------------------------------------------------------ */
/* The engine over TLS, closing                                         */
/* ------------------------------------------------------------------ */

/* A client connected and handshaken over TCP to listener l, and the
 * connection l accepted for it. */
void tcp_tls_pair(TlsListener &l, NETWORK **c, NETWORK **s) {
    std::atomic<NETWORK *> accepted{nullptr};
    // Accepting includes the server's half of the handshake, so it must run while this thread does
    // the client's half. Calling the two one after the other on one thread would block for good.
    std::thread acceptor(
        [&]() { accepted = netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, k_event_deadline_ms, NULL); });
    bool connected = netw_ssl_connect_client(c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4) &&
                     netw_ssl_set_ca(*c, certs().ca().cert_file.c_str(), NULL) &&
                     netw_ssl_do_handshake(*c, "localhost");
    // The join comes before the assertions on purpose: a failed ASSERT returns from the function,
    // and destroying a thread that is still joinable ends the whole process.
    acceptor.join();
    *s = accepted;
    ASSERT_TRUE(connected);
    ASSERT_NE(nullptr, *s);
}

TEST(NetwSsl, EnginesExchangeFramesOverTls) {
    TlsListener l(&certs().server(), k_event_deadline_ms);
    NETWORK *c = nullptr, *s = nullptr;
    // An ASSERT inside the helper ends the helper alone. This wrapper passes the failure on, so
    // the test does not continue with null connections.
    ASSERT_NO_FATAL_FAILURE(tcp_tls_pair(l, &c, &s));
    ASSERT_TRUE(netw_start_thr_engine(c));
    ASSERT_TRUE(netw_start_thr_engine(s));

    // 20000 bytes do not fit in one TLS record of at most 16384, so this frame has to be put
    // together from more than one read.
    std::string big(20000, 'a');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = (char)('a' + i % 26);
    const std::string small = "hello over tls";
    for (const std::string *payload : {(const std::string *)&big, &small}) {
        ASSERT_TRUE(netw_add_msg(c, char_to_nstr(payload->c_str())));
        N_STR *got = netw_wait_msg(s, 1000, k_wait_usec);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(*payload, std::string(got->data, got->written));
        /* and back */
        ASSERT_TRUE(netw_add_msg(s, got));
        // The received string was queued again for the way back and belongs to the engine from
        // then on, so the test frees the echo and not got.
        N_STR *echo = netw_wait_msg(c, 1000, k_wait_usec);
        ASSERT_NE(nullptr, echo);
        EXPECT_EQ(*payload, std::string(echo->data, echo->written));
        free_nstr(&echo);
    }
    /* an empty frame (allocated, nothing written) arrives as an empty
     * payload: a zero-length read must not end the receiver over TLS */
    ASSERT_TRUE(netw_add_msg(c, new_nstr(10)));
    // A second frame follows directly. Its arrival proves that the receiver went on after the
    // empty one; the empty payload alone could also have been its last.
    ASSERT_TRUE(netw_add_msg(c, char_to_nstr(small.c_str())));
    N_STR *empty = netw_wait_msg(s, 1000, k_wait_usec);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->written);
    EXPECT_EQ(1u, empty->length);
    free_nstr(&empty);
    N_STR *after = netw_wait_msg(s, 1000, k_wait_usec);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(small, std::string(after->data, after->written));
    free_nstr(&after);
    /* the client's quit word ends the server's receive thread */
    EXPECT_TRUE(netw_stop_thr_engine(c));
    uint32_t state = 0;
    // The quit word travels over the connection, so the server's state changes a little later than
    // the call above returns. The test waits for either flag, as the thread may already be past
    // the first.
    EXPECT_TRUE(wait_until([&] {
        netw_get_state(s, &state, NULL);
        return (state & (NETW_EXIT_ASKED | NETW_EXITED)) != 0;
    }));
    EXPECT_TRUE(netw_stop_thr_engine(s));
    netw_close(&s);
    netw_close(&c);
}

/* The payload of frame i of one direction: sizes and bytes come from a
 * generator seeded with both, so the receiving end rebuilds what it must get.
 * Every third payload is text (it goes compressed), the rest random bytes;
 * now and then one is large enough to span many TLS records. */
std::string stress_payload(unsigned dir, int i) {
    // The multiplier keeps the seeds of the two directions apart for any frame number below
    // 1000003, so no frame of one direction can pass for one of the other.
    std::mt19937 rng(dir * 1000003u + (unsigned)i);
    // Every 40th frame, starting with the first, may be up to 70000 bytes long and the others up
    // to 3000. At least one byte is always present.
    size_t len = 1 + rng() % (i % 40 == 0 ? 70000 : 3000);
    std::string p(len, '\0');
    if (i % 3 == 0) {
        // The text is 21 characters long and starts at a place that depends on i, so neighbouring
        // text frames differ while still compressing well.
        for (size_t k = 0; k < len; k++) p[k] = "tls frames both ways "[(k + i) % 21];
    } else {
        for (char &c : p) c = (char)rng();
    }
    return p;
}

/* Both engines send and receive at the same time, so on each end the send
 * thread writes through the TLS object while the receive thread reads from
 * it, with full socket buffers on both sides. Every frame must arrive whole,
 * in order; neither end may stall or fail, and no two calls may be in one
 * TLS object at once. */
TEST(NetwSsl, EnginesCarryManyFramesBothWaysAtOnceOverTls) {
    constexpr int k_frames = 2000;
    TlsListener l(&certs().server(), k_event_deadline_ms);
    NETWORK *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(tcp_tls_pair(l, &c, &s));
    TlsCallWatch watch[2];
    watch[0].attach(c->ssl);
    watch[1].attach(s->ssl);
    ASSERT_TRUE(netw_start_thr_engine(c));
    ASSERT_TRUE(netw_start_thr_engine(s));

    // What one side sends the other expects: the client has 0 out and 1 in, the server the
    // reverse. The two counters are written by the side's receiving thread alone and read after
    // the joins, so they need no lock.
    struct Side {
        NETWORK *n;
        unsigned dir_out, dir_in;
        int received = 0;
        int wrong = 0;
    } sides[2] = {{c, 0, 1}, {s, 1, 0}};
    std::vector<std::thread> threads;
    for (Side &side : sides) {
        threads.emplace_back([&side]() {
            for (int i = 0; i < k_frames; i++) {
                std::string p = stress_payload(side.dir_out, i);
                N_STR *m = new_nstr(p.size());
                ASSERT_NE(nullptr, m);
                memcpy(m->data, p.data(), p.size());
                m->written = p.size();
                ASSERT_TRUE(netw_add_msg(side.n, m));
            }
        });
        threads.emplace_back([&side]() {
            for (int i = 0; i < k_frames; i++) {
                N_STR *got = netw_wait_msg(side.n, 200, k_wait_usec);
                // A frame that does not arrive in time ends the loop. The missing count then fails
                // the test, instead of every remaining frame waiting its full time.
                if (!got) break;
                // The payload is rebuilt from the frame's position, so this one comparison checks
                // content and order together: two swapped frames count as two wrong ones.
                if (std::string(got->data, got->written) != stress_payload(side.dir_in, i)) side.wrong++;
                side.received++;
                free_nstr(&got);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (const Side &side : sides) {
        EXPECT_EQ(k_frames, side.received);
        EXPECT_EQ(0, side.wrong);
        EXPECT_EQ(0, n_netw_get_error_count(side.n)) << last_error(side.n);
    }
    // Both engines are stopped before the watches are read. records is a plain number written from
    // the engines' threads, so it may be read once they no longer run.
    EXPECT_TRUE(netw_stop_thr_engine(c));
    EXPECT_TRUE(netw_stop_thr_engine(s));
    /* however the frames were batched, every record of both directions
     * went through each object: at least one per 16 KiB carried */
    long min_records = 0;
    for (unsigned dir : {0u, 1u}) {
        size_t bytes = 0;
        for (int i = 0; i < k_frames; i++) bytes += stress_payload(dir, i).size() + 8;
        // Rounded up to whole records: 16384 bytes need one, 16385 need two. Both directions are
        // added because each object writes one of them and reads the other.
        min_records += (long)((bytes + 16383) / 16384);
    }
    for (const TlsCallWatch &w : watch) {
        EXPECT_GE(w.records, min_records);
        EXPECT_EQ(0, w.overlaps.load());
    }
    netw_close(&s);
    netw_close(&c);
}

TEST(NetwSsl, TlsListenerClosesWithoutTlsObject) {
    TlsListener l(&certs().server());
    ASSERT_NE(nullptr, l.l->ctx);
    // The number is saved now because netw_close clears l.l. It also leaves the listener's
    // destructor nothing to close.
    int sock = l.l->link.sock;
    LogCapture cap;
    EXPECT_TRUE(netw_close(&l.l));
    // A listener holds the context for the connections it accepts but never shakes hands itself,
    // so a missing TLS object is expected at close and is worth a DEBUG line, not an error.
    EXPECT_TRUE(logged_at(cap, "DEBUG", "listening socket " + std::to_string(sock) + " has no SSL handle (expected)"));
    EXPECT_FALSE(any_error_line(cap));
    /* the context went with it: LSan */
}

TEST(NetwSsl, CloseIsBoundedWhenPeerNeverAnswers) {
    std::atomic<bool> release{false};
    TlsSession tls([&](NETWORK *s) {
        /* neither reads (so no close_notify back) nor closes */
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    NETWORK *c = tls.client();
    // The test closes the client itself, so the pointer is taken away from the PairServer;
    // otherwise finish() would close the same connection again.
    tls.srv->client = nullptr;
    auto t0 = Clock::now();
    EXPECT_TRUE(netw_close(&c));
    long took = ms_since(t0);
    // The lower bound shows that the close does give the peer time to answer, with 100 ms of
    // slack. The upper bound shows that a silent peer cannot hold it any longer than that.
    EXPECT_GE(took, NETW_TLS_CLOSE_NOTIFY_MSEC - 100);
    EXPECT_LT(took, NETW_TLS_CLOSE_NOTIFY_MSEC + k_late_ms);
    // The server thread still sleeps in its loop and would never be joined without this.
    release = true;
    tls.srv->finish();
}

}  // namespace
