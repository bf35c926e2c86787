/* TLS on the client's side: host and IP checks, verification on by default
 * on every client path, the client setters' refusals, and connecting with a
 * key and certificate file. Certificates are made per run (test_certs.h);
 * nothing trusts the system's store. */
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "log_capture.h"
#include "net_fixtures.h"
#include "scoped_env.h"
#include "ssl_pair.h"
#include "test_certs.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"

namespace {

/* Scoped SSL_CERT_FILE: what the default verify paths trust. */
struct CertFileEnv : ScopedEnv {
    // OpenSSL looks SSL_CERT_FILE up when the default verify paths are loaded, so an object of
    // this type has to exist before the call that loads them and stay alive across it.
    explicit CertFileEnv(const std::string &file) : ScopedEnv("SSL_CERT_FILE", file) {}
};

/* ------------------------------------------------------------------ */
/* Host and IP checks, verification on                                  */
/* ------------------------------------------------------------------ */

struct HostCase {
    const char *what;
    const char *sni;  /* nullptr: no name */
    const char *cert; /* "server", "ip_as_dns", "untrusted" */
    // The expected outcome for both ends: true wants TRUE from the client's handshake and 1 from
    // the server, false wants 0 from the server as well.
    bool ok;
};

// "server" has no branch of its own: an unlisted name ends at the final return. A new certificate
// therefore needs a branch here before a case table can name it, or its rows would run against the
// server certificate.
const TestCert &cert_named(const std::string &n) {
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
        SCOPED_TRACE(tc.what);
        SSL_CTX *ctx = server_ctx(cert_named(tc.cert));
        // "(unset)" stays if the server's callback did not run, which keeps that apart from
        // "(none)", a callback that ran and found no name.
        std::string seen_sni = "(unset)";
        PairServer srv(serve_with(ctx, [&](NETWORK *s) {
            const char *sni = netw_ssl_get_sni(s);
            seen_sni = sni ? sni : "(none)";
        }));
        SSL_CTX_free(ctx);
        trusting_client(srv.client);
        LogCapture cap;
        // The one argument is both the name offered to the server and the name or address the
        // certificate is checked against. With nullptr the name check falls away, but the chain
        // check does not.
        int ok = netw_ssl_do_handshake(srv.client, tc.sni);
        EXPECT_EQ(tc.ok, ok == TRUE);
        if (!tc.ok) {
            EXPECT_TRUE(logged_at(cap, "ERR", "SSL handshake failed"));
            // rfind with position 0 can match at the start alone, so this is a starts-with test.
            // The rest of the message is left open because the reason differs by row: a name, an
            // address or the chain.
            EXPECT_EQ(0u, last_error(srv.client).rfind("SSL handshake failed for NULL:NULL: certificate verify failed", 0))
                << last_error(srv.client);
        } else {
            EXPECT_TRUE(cap.has("SSL handshake completed with NULL:NULL"));
        }
        // Finish comes before seen_sni is read, since the server's callback writes that string
        // through a reference. Where the client rejects the certificate it breaks off before its
        // own Finished message, so the server's handshake cannot complete either and gives 0.
        int server_result = srv.finish();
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
    // A null ssl shows that the refusal came before a TLS object was made. It is checked after
    // both the looping and the single-step call, as each has its own entry to guard.
    EXPECT_EQ(nullptr, srv.client->ssl);
    EXPECT_NE(std::string::npos, last_error(srv.client).find("empty server name refused"));
    EXPECT_EQ(0, netw_ssl_handshake_once(srv.client, ""));
    EXPECT_EQ(nullptr, srv.client->ssl);
    // One error per refused call: the first from netw_ssl_do_handshake, the second from
    // netw_ssl_handshake_once.
    EXPECT_EQ(2, n_netw_get_error_count(srv.client));
    EXPECT_TRUE(any_error_line(cap));
    // The result is not compared, because the client sent no handshake message for the server to
    // answer.
    srv.finish();
}

TEST(NetwSsl, HandshakeWithoutContextIsRefused) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // The connection takes over sv[0], which goes with netw_close at the end; sv[1] stays with the
    // test and is closed by hand. No start or crypto call follows, so the calls below find no
    // context.
    NETWORK *c = adopt_fd(sv[0]);
    LogCapture cap;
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
    // Rows one and four use the same certificate and differ in verify_off alone, rows two and
    // three in trust_ca alone. A changed outcome within a pair can thus be put down to that one
    // setting.
    const Case cases[] = {
        {"untrusted self-signed, no verify call", false, false, "untrusted", false},
        {"test CA trusted", true, false, "server", true},
        {"CA-signed but CA not trusted", false, false, "server", false},
        {"verification explicitly off", false, true, "untrusted", true},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        // Declared before srv so that it is already listening when the client connects, and so
        // that it outlives the thread accepting on it.
        TlsListener l(&cert_named(tc.cert), k_event_deadline_ms);
        AcceptThread srv(l, hold_until_peer_leaves);
        NETWORK *c = nullptr;
        ASSERT_TRUE(netw_ssl_connect_client(&c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4));
        if (tc.trust_ca) {
            // This has to sit between connecting, which creates the context that takes the CA, and
            // the handshake, which uses it.
            ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
        }
        // The capture starts ahead of netw_ssl_set_verify because the warning is logged by that
        // call, not by the later handshake.
        LogCapture cap;
        if (tc.verify_off) {
            ASSERT_TRUE(netw_ssl_set_verify(c, 0));
            EXPECT_TRUE(logged_at(cap, "WARNING",
                                  "socket " + std::to_string(c->link.sock) +
                                      ": TLS peer verification is OFF: the peer's certificate and name are not "
                                      "checked"));
        }
        EXPECT_EQ(tc.ok, netw_ssl_do_handshake(c, "localhost") == TRUE);
        // Close before join: the server's body holds its end until the client leaves, so joining
        // first would wait on a client that is still connected.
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
    // The algorithm is already set once the connect returns, before any handshake has run.
    EXPECT_EQ(NETW_ENCRYPT_OPENSSL, c->crypto_algo);
    ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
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
        // One call may stop because the socket is not ready, so drive repeats the step on this
        // socket until it yields a final 1 or 0.
        int r = drive([&]() { return netw_ssl_handshake_once(c, name); }, c->link.sock);
        bool good = std::string(name) == "localhost";
        EXPECT_EQ(good ? 1 : 0, r);
        // The stepwise path leaves the socket non-blocking whether the handshake succeeded or
        // failed. A caller that wants blocking I/O afterwards has to switch it back.
        EXPECT_EQ(0ul, c->link.is_blocking);
        if (!good) {
            EXPECT_EQ("TLS handshake failed for NULL:NULL: certificate verify failed: hostname mismatch",
                      last_error(c));
            // SSL_get_error 1 is SSL_ERROR_SSL, a failure inside TLS, as opposed to the codes that
            // ask the caller to wait for the socket.
            EXPECT_TRUE(cap.contains("non-blocking TLS handshake failed (SSL_get_error 1, certificate verify failed"));
        } else {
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
    ASSERT_TRUE(netw_ssl_do_handshake(srv.client, "localhost"));
    char buf[256];
    {
        /* the system's default trust store, here pointed at the test CA */
        CertFileEnv env(certs().ca().cert_file);
        // The check is made afresh on each call, against the default store of that moment and the
        // name passed in, not the name used in the handshake. The same connection can therefore
        // give 1 here and 0 in the next block.
        EXPECT_EQ(1, netw_ssl_get_verify_result(srv.client, "localhost", buf, sizeof(buf)));
        EXPECT_STREQ("", buf);
        EXPECT_EQ(1, netw_ssl_get_verify_result(srv.client, "127.0.0.1", buf, sizeof(buf)));
        // NULL leaves out the name check, so this result speaks for the chain alone.
        EXPECT_EQ(1, netw_ssl_get_verify_result(srv.client, NULL, buf, sizeof(buf)));
        EXPECT_EQ(0, netw_ssl_get_verify_result(srv.client, "other.example", buf, sizeof(buf)));
        EXPECT_STREQ("hostname mismatch for other.example", buf);
        EXPECT_EQ(0, netw_ssl_get_verify_result(srv.client, "foo.example.test", buf, sizeof(buf)));
        EXPECT_STREQ("hostname mismatch for foo.example.test", buf);
    }
    {
        /* a store without the test CA: the chain itself fails first */
        CertFileEnv env(certs().untrusted().cert_file);
        EXPECT_EQ(0, netw_ssl_get_verify_result(srv.client, "other.example", buf, sizeof(buf)));
        EXPECT_STREQ("unable to get local issuer certificate", buf);
    }
    srv.finish();

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    NETWORK *bare = adopt_fd(sv[0]);
    // This connection had no handshake, so there is no certificate to judge, and the result is 0
    // with a reason rather than 1.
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
    // The I/O members are switched to TLS here although ssl is still null. The TLS object comes
    // with the handshake, which has to run before data is sent or received.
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
    // Valid bounds are accepted right after a refused one, so a failed setter leaves the context
    // usable.
    EXPECT_TRUE(netw_ssl_set_versions(c, TLS1_2_VERSION, TLS1_3_VERSION));
    // The two arguments are separate lists, the first for TLS 1.2 and below, the second for TLS
    // 1.3 suites. NULL skips one, so each refusal can be provoked alone.
    EXPECT_FALSE(netw_ssl_set_ciphers(c, "NO-SUCH-CIPHER", NULL));
    EXPECT_TRUE(cap.has("SSL_CTX_set_cipher_list(NO-SUCH-CIPHER) failed: no cipher matched"));
    EXPECT_FALSE(netw_ssl_set_ciphers(c, NULL, "NO_SUCH_SUITE"));
    EXPECT_TRUE(cap.has("SSL_CTX_set_ciphersuites(NO_SUCH_SUITE) failed"));
    EXPECT_TRUE(netw_ssl_set_ciphers(c, "", NULL));
    EXPECT_FALSE(netw_ssl_set_client_cert(c, "/nonexistent.crt", NULL));
    EXPECT_EQ("Failed to load client certificate from /nonexistent.crt", last_error(c));
    const TestCert &mm = certs().mismatched();
    // Both files load here; the refusal comes from comparing the key with the certificate, hence a
    // different message from the load failure above.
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
    // Each failing row breaks one thing: the certificate's chain, the host name, or the store. Row
    // two, for example, has a trusted chain but a certificate for another host.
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
        // netw_ssl_connect connects and handshakes in one call, leaving no point at which to call
        // netw_ssl_set_ca, so trust has to come from the environment. It is set before the
        // accepting thread starts.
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
        // The key file comes before the certificate file, the reverse of netw_ssl_set_client_cert.
        // Both are char pointers, so a swap would still compile.
        int ok = netw_ssl_connect(&c, (char *)tc.host, (char *)l.port.c_str(), NETW_IP_V4,
                                  (char *)cl.key_file.c_str(), (char *)cl.cert_file.c_str());
        EXPECT_EQ(tc.ok, ok == TRUE);
        if (ok) {
            EXPECT_EQ(NETW_ENCRYPT_OPENSSL, c->crypto_algo);
            EXPECT_STREQ(cl.key_file.c_str(), c->key);
            netw_close(&c);
        } else {
            // A failed connect leaves the pointer null, so there is nothing for the caller to
            // close.
            EXPECT_EQ(nullptr, c);
            EXPECT_TRUE(cap.contains("certificate verify failed")) << cap.text();
        }
        EXPECT_EQ(tc.ok, srv.join());
        // On failing rows the server's callback need not have run, so seen may still be
        // "(unaccepted)" and is not compared.
        if (tc.ok) {
            EXPECT_EQ(tc.server_sees, seen);
        }
    }
}

}  // namespace
