/* X.509 material read and served by real tools: the authority and host
 * certificates as `openssl x509` shows them and `openssl verify` judges
 * them, a minted leaf served by `openssl s_server` to our TLS client and by
 * our TLS listener to curl and `openssl s_client`, the host-name rule that
 * keeps caller text out of the certificate's names, and the failure table
 * (outputs stay NULL, nothing leaks). RSA keys are slow under the
 * sanitizers: each test process makes its CA and leaves once, on first use. */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "net_fixtures.h"
#include "tool_run.h"
#include "vaskoro/n_crypto.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_x509.h"

namespace {

std::string text_of(const N_STR *s) { return s ? std::string(s->data, s->written) : ""; }

/* A certificate and key minted here, as PEM and as files for the tools. */
struct Minted {
    std::string cert_pem, key_pem, cert_file, key_file;
};

/* The CA and the leaves of this test process, made on first use, in a
 * scratch directory removed at exit. */
class Material {
  public:
    static Material &get() {
        static Material m;
        return m;
    }
    const Minted &ca() { return ca_; }
    /* The leaf for host with days (0: the default validity). */
    const Minted &leaf(const std::string &host, int days = 0) {
        std::string key = host + "/" + std::to_string(days);
        auto it = leaves_.find(key);
        if (it != leaves_.end()) return it->second;
        N_STR *cert = nullptr, *pkey = nullptr;
        N_STR *ca_cert = char_to_nstr(ca_.cert_pem.c_str()), *ca_key = char_to_nstr(ca_.key_pem.c_str());
        EXPECT_EQ(0, n_x509_mint_host_cert(host.c_str(), ca_cert, ca_key, days, &cert, &pkey)) << host;
        Minted m = keep("leaf" + std::to_string(leaves_.size()), cert, pkey);
        free_nstr(&ca_cert);
        n_crypto_free_secret(&ca_key);
        return leaves_[key] = m;
    }
    std::string file(const std::string &name, const std::string &text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::string &dir() const { return dir_; }

  private:
    Material() {
        char tmpl[] = "/tmp/vaskoro_x509_XXXXXX";
        dir_ = mkdtemp(tmpl);
        N_STR *cert = nullptr, *key = nullptr;
        EXPECT_EQ(0, n_x509_generate_ca("Test CA", 0, &cert, &key));
        ca_ = keep("ca", cert, key);
    }
    ~Material() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Minted keep(const std::string &name, N_STR *cert, N_STR *key) {
        Minted m{text_of(cert), text_of(key), "", ""};
        m.cert_file = file(name + ".pem", m.cert_pem);
        m.key_file = file(name + ".key", m.key_pem);
        free_nstr(&cert);
        n_crypto_free_secret(&key);
        return m;
    }
    std::string dir_;
    Minted ca_;
    std::map<std::string, Minted> leaves_;
};

/* `openssl x509 -noout <args>` on a certificate file; its output. */
std::string x509_tool(const std::string &file, std::vector<std::string> args) {
    std::vector<std::string> argv = {"openssl", "x509", "-in", file, "-noout"};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = run_tool(argv);
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
}

/* The text after "name=" in the tool's "-startdate -enddate" output, as a
 * time. */
time_t tool_date(const std::string &out, const std::string &name) {
    size_t at = out.find(name + "=");
    if (at == std::string::npos) return 0;
    struct tm tm = {};
    if (!strptime(out.c_str() + at + name.size() + 1, "%b %d %H:%M:%S %Y GMT", &tm)) return 0;
    return timegm(&tm);
}

long validity_days(const std::string &file) {
    std::string out = x509_tool(file, {"-startdate", "-enddate"});
    time_t from = tool_date(out, "notBefore"), to = tool_date(out, "notAfter");
    EXPECT_EQ(0, (to - from) % 86400) << out;
    return (long)((to - from) / 86400);
}

/* The block of `-text` output that follows the extension's name line. */
std::string extension(const std::string &text, const std::string &name) {
    size_t at = text.find(name);
    if (at == std::string::npos) return "(missing)";
    size_t line_end = text.find('\n', at);
    std::string head = text.substr(at + name.size(), line_end - at - name.size());
    head.erase(head.find_last_not_of(' ') + 1);
    size_t value_end = text.find('\n', line_end + 1);
    std::string value = text.substr(line_end + 1, value_end - line_end - 1);
    value.erase(0, value.find_first_not_of(' '));
    return head + "|" + value;
}

X509 *parse_cert(const std::string &pem) {
    BIO *b = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return x;
}

std::string serial_of(const std::string &pem) {
    X509 *x = parse_cert(pem);
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(x), nullptr);
    char *hex = BN_bn2hex(bn);
    std::string s = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    X509_free(x);
    return s;
}

const char *PKCS8_HEAD = "-----BEGIN PRIVATE KEY-----";

}  // namespace

/* ------------------------------------------------------------------ */
/* What the tools see                                                   */
/* ------------------------------------------------------------------ */

TEST(X509Ca, OpensslShowsASelfSignedAuthority) {
    const Minted &ca = Material::get().ca();
    ASSERT_FALSE(ca.cert_pem.empty());
    EXPECT_EQ(0u, ca.key_pem.rfind(PKCS8_HEAD, 0));
    EXPECT_EQ(0u, ca.cert_pem.rfind("-----BEGIN CERTIFICATE-----", 0));
    std::string text = x509_tool(ca.cert_file, {"-text"});
    EXPECT_NE(std::string::npos, text.find("Version: 3 (0x2)"));
    EXPECT_NE(std::string::npos, text.find("Subject: CN = Test CA\n"));
    EXPECT_NE(std::string::npos, text.find("Issuer: CN = Test CA\n"));
    EXPECT_NE(std::string::npos, text.find("Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_NE(std::string::npos, text.find("Public-Key: (2048 bit)"));
    EXPECT_EQ(" critical|CA:TRUE", extension(text, "X509v3 Basic Constraints:"));
    EXPECT_EQ(" critical|Certificate Sign, CRL Sign", extension(text, "X509v3 Key Usage:"));
    EXPECT_NE("(missing)", extension(text, "X509v3 Subject Key Identifier:"));
    EXPECT_EQ(3650, validity_days(ca.cert_file));
    ToolResult v = run_tool({"openssl", "verify", "-CAfile", ca.cert_file, ca.cert_file});
    EXPECT_EQ(0, v.status) << v.out << v.err;
}

TEST(X509Host, OpensslShowsOneNameAndVerifiesEachLeaf) {
    struct Case {
        const char *host;
        int days;
        const char *san;
        const char *check; /* the verify option naming the host */
        long want_days;
    } cases[] = {
        {"127.0.0.1", 0, "IP Address:127.0.0.1", "-verify_ip", 825},
        {"shop.test", 0, "DNS:shop.test", "-verify_hostname", 825},
        {"::1", 0, "IP Address:0:0:0:0:0:0:0:1", "-verify_ip", 825},
        {"xn--bcher-kva.test", 30, "DNS:xn--bcher-kva.test", "-verify_hostname", 30},
    };
    const Minted &ca = Material::get().ca();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        const Minted &leaf = Material::get().leaf(c.host, c.days);
        ASSERT_FALSE(leaf.cert_pem.empty());
        EXPECT_EQ(0u, leaf.key_pem.rfind(PKCS8_HEAD, 0));
        std::string text = x509_tool(leaf.cert_file, {"-text"});
        EXPECT_NE(std::string::npos, text.find(std::string("Subject: CN = ") + c.host + "\n"));
        EXPECT_NE(std::string::npos, text.find("Issuer: CN = Test CA\n"));
        EXPECT_EQ(std::string("|") + c.san, extension(text, "X509v3 Subject Alternative Name:"));
        EXPECT_EQ(" critical|CA:FALSE", extension(text, "X509v3 Basic Constraints:"));
        EXPECT_EQ(" critical|Digital Signature, Key Encipherment", extension(text, "X509v3 Key Usage:"));
        EXPECT_EQ("|TLS Web Server Authentication", extension(text, "X509v3 Extended Key Usage:"));
        EXPECT_EQ(c.want_days, validity_days(leaf.cert_file));
        ToolResult v = run_tool({"openssl", "verify", "-CAfile", ca.cert_file, c.check, c.host, leaf.cert_file});
        EXPECT_EQ(0, v.status) << v.out << v.err;
        EXPECT_EQ(leaf.cert_file + ": OK\n", v.out);
        ToolResult other = run_tool({"openssl", "verify", "-CAfile", ca.cert_file, "-verify_hostname", "bank.test",
                                     leaf.cert_file});
        EXPECT_NE(0, other.status) << "the leaf names nothing else";
        /* the key is the certificate's */
        X509 *x = parse_cert(leaf.cert_pem);
        BIO *b = BIO_new_mem_buf(leaf.key_pem.data(), (int)leaf.key_pem.size());
        EVP_PKEY *k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
        EXPECT_EQ(1, X509_check_private_key(x, k));
        EVP_PKEY_free(k);
        BIO_free(b);
        X509_free(x);
    }
    std::string a = serial_of(Material::get().leaf("127.0.0.1").cert_pem);
    std::string b = serial_of(Material::get().leaf("shop.test").cert_pem);
    EXPECT_NE(a, b);
    EXPECT_NE(a, serial_of(ca.cert_pem));
}

TEST(X509Key, RsaKeyPemDefaultsTo2048Bits) {
    N_STR *key = nullptr;
    ASSERT_EQ(0, n_x509_keypair_pem(0, &key));
    std::string pem = text_of(key);
    EXPECT_EQ(0u, pem.rfind(PKCS8_HEAD, 0));
    ToolResult r = run_tool({"openssl", "pkey", "-noout", "-text"}, pem);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Private-Key: (2048 bit, 2 primes)")) << r.out.substr(0, 80);
    n_crypto_free_secret(&key);
    LogCapture log;
    EXPECT_EQ(-1, n_x509_keypair_pem(100, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_TRUE(log.has("n_x509: RSA key generation failed (100 bits)"));
    EXPECT_EQ(0ul, ERR_peek_error());
}

/* ------------------------------------------------------------------ */
/* Served by real peers                                                 */
/* ------------------------------------------------------------------ */

TEST(X509Tls, OpensslServerLeafIsTrustedOnlyThroughTheCa) {
    const Minted &leaf = Material::get().leaf("localhost");
    for (bool trust : {true, false}) {
        SCOPED_TRACE(trust ? "CA trusted" : "CA not trusted");
        BackgroundTool server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", leaf.cert_file, "-key",
                               leaf.key_file, "-naccept", "1", "-www"});
        ASSERT_TRUE(server.started());
        std::string out = server.wait_for_output("ACCEPT 127.0.0.1:");
        ASSERT_FALSE(out.empty()) << server.err();
        std::string port = out.substr(out.find("ACCEPT 127.0.0.1:") + 17);
        port = port.substr(0, port.find('\n'));
        NETWORK *c = nullptr;
        ASSERT_TRUE(netw_ssl_connect_client(&c, (char *)"127.0.0.1", (char *)port.c_str(), NETW_IP_V4));
        if (trust) {
            ASSERT_TRUE(netw_ssl_set_ca(c, Material::get().ca().cert_file.c_str(), nullptr));
        }
        EXPECT_EQ(trust, netw_ssl_do_handshake(c, "localhost") == TRUE);
        netw_close(&c);
        server.stop();
    }
}

namespace {

/* Our listener with TLS from the minted pair (PEM), on 127.0.0.1. */
struct MintedListener {
    MintedListener() {
        const Minted &leaf = Material::get().leaf("localhost");
        EXPECT_TRUE(netw_make_listening(&l, (char *)"127.0.0.1", (char *)"0", 8, NETW_IP_V4));
        if (!l) return;
        port = local_port(l->link.sock);
        EXPECT_TRUE(netw_set_crypto_pem(l, leaf.key_pem.c_str(), leaf.cert_pem.c_str()));
    }
    ~MintedListener() {
        if (l) netw_close(&l);
    }
    /* Accepts one client (TLS handshake included; 60 s at most); NULL when
     * none came or its handshake failed. */
    NETWORK *accept() {
        int err = 0;
        return netw_accept_from_ex(l, SIZE_MAX, SIZE_MAX, 60000, &err);
    }
    NETWORK *l = nullptr;
    std::string port;
};

/* Reads an HTTP request head and answers it with "minted". */
void answer_http(NETWORK *n) {
    std::string head;
    char buf[512];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = recv_ssl_data_once(n, buf, sizeof(buf));
        if (got <= 0) return;
        head.append(buf, (size_t)got);
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nminted";
    send_ssl_data(n, reply.data(), (uint32_t)reply.size());
}

/* Waits until the peer ends the session. */
void until_peer_leaves(NETWORK *n) {
    char c;
    while (recv_ssl_data(n, &c, 1) > 0) {
    }
}

}  // namespace

TEST(X509Tls, CurlTrustsOurListenerThroughTheCa) {
    for (bool cacert : {true, false}) {
        SCOPED_TRACE(cacert ? "--cacert" : "system store only");
        MintedListener l;
        ASSERT_NE(nullptr, l.l);
        std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60"};
        if (cacert) argv.insert(argv.end(), {"--cacert", Material::get().ca().cert_file});
        argv.push_back("https://localhost:" + l.port + "/");
        BackgroundTool curl(argv);
        ASSERT_TRUE(curl.started());
        NETWORK *n = l.accept();
        EXPECT_EQ(cacert, n != nullptr);
        if (n) {
            answer_http(n);
            netw_close(&n);
        }
        int status = curl.wait();
        if (cacert) {
            EXPECT_EQ(0, status) << curl.err();
            EXPECT_EQ("minted", curl.out());
        } else {
            EXPECT_EQ(60, status) << "curl: peer certificate cannot be authenticated; " << curl.err();
        }
    }
}

TEST(X509Tls, OpensslClientVerifiesOurListener) {
    MintedListener l;
    ASSERT_NE(nullptr, l.l);
    BackgroundTool client({"openssl", "s_client", "-connect", "127.0.0.1:" + l.port, "-CAfile",
                           Material::get().ca().cert_file, "-verify_return_error", "-servername", "localhost",
                           "-verify_hostname", "localhost"});
    ASSERT_TRUE(client.started());
    NETWORK *n = l.accept();
    ASSERT_NE(nullptr, n) << client.err();
    /* the client reads end of input on its stdin and leaves */
    until_peer_leaves(n);
    netw_close(&n);
    EXPECT_EQ(0, client.wait()) << client.err();
    EXPECT_NE(std::string::npos, client.out().find("Verify return code: 0 (ok)")) << client.out();
}

/* ------------------------------------------------------------------ */
/* Host names                                                           */
/* ------------------------------------------------------------------ */

TEST(X509HostName, GrammarTable) {
    const std::string label63(63, 'a');
    /* 253 bytes: three labels of 63 and one of 61 */
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(253u, longest.size());
    struct Case {
        std::string host;
        int kind;
        size_t addr_len;
    } cases[] = {
        {"127.0.0.1", N_X509_HOST_IP, 4},
        {"::1", N_X509_HOST_IP, 16},
        {"::ffff:10.0.0.1", N_X509_HOST_IP, 16},
        {"shop.test", N_X509_HOST_DNS, 0},
        {"xn--bcher-kva.test", N_X509_HOST_DNS, 0},
        {"LocalHost", N_X509_HOST_DNS, 0},
        {"a", N_X509_HOST_DNS, 0},
        {"1.2.3", N_X509_HOST_DNS, 0}, /* not an address: an all-digit name */
        {label63 + ".test", N_X509_HOST_DNS, 0},
        {longest, N_X509_HOST_DNS, 0},
        {"a.test,DNS:bank.test", N_X509_HOST_INVALID, 0},
        {"a b", N_X509_HOST_INVALID, 0},
        {"a\r\nb", N_X509_HOST_INVALID, 0},
        {"", N_X509_HOST_INVALID, 0},
        {std::string(300, 'a'), N_X509_HOST_INVALID, 0},
        {longest + "b", N_X509_HOST_INVALID, 0},
        {std::string(64, 'a') + ".test", N_X509_HOST_INVALID, 0},
        {"-a.test", N_X509_HOST_INVALID, 0},
        {"a-.test", N_X509_HOST_INVALID, 0},
        {"a..test", N_X509_HOST_INVALID, 0},
        {".a.test", N_X509_HOST_INVALID, 0},
        {"a.test.", N_X509_HOST_INVALID, 0},
        {"*.test", N_X509_HOST_INVALID, 0},
        {"under_score.test", N_X509_HOST_INVALID, 0},
        {"b\xc3\xbc" "cher.test", N_X509_HOST_INVALID, 0},
        {"fe80::1%eth0", N_X509_HOST_INVALID, 0},
        {"IP:1.2.3.4", N_X509_HOST_INVALID, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host.size() > 40 ? c.host.substr(0, 40) + "..." : c.host);
        unsigned char addr[16];
        size_t addr_len = 0;
        EXPECT_EQ(c.kind, _n_x509_host_kind(c.host.c_str(), addr, &addr_len));
        if (c.kind == N_X509_HOST_IP) {
            EXPECT_EQ(c.addr_len, addr_len);
        }
    }
    EXPECT_EQ(N_X509_HOST_INVALID, _n_x509_host_kind(nullptr, nullptr, nullptr));
    EXPECT_EQ(N_X509_HOST_IP, _n_x509_host_kind("10.0.0.1", nullptr, nullptr));
}

TEST(X509HostName, RefusedNamesMakeNoCertificate) {
    const Minted &ca = Material::get().ca();
    N_STR *ca_cert = char_to_nstr(ca.cert_pem.c_str()), *ca_key = char_to_nstr(ca.key_pem.c_str());
    for (const std::string &host : {std::string("a.test,DNS:bank.test"), std::string("a b"), std::string("a\r\nb"),
                                    std::string(""), std::string(300, 'a')}) {
        SCOPED_TRACE(host.substr(0, 30));
        N_STR *cert = nullptr, *key = nullptr;
        LogCapture log;
        EXPECT_EQ(-1, n_x509_mint_host_cert(host.c_str(), ca_cert, ca_key, 0, &cert, &key));
        EXPECT_EQ(nullptr, cert);
        EXPECT_EQ(nullptr, key);
        ASSERT_EQ(1u, log.lines().size()) << log.text();
        EXPECT_EQ(0u, log.lines()[0].rfind("ERR:", 0));
        EXPECT_TRUE(log.has("n_x509: invalid host name"));
    }
    free_nstr(&ca_cert);
    n_crypto_free_secret(&ca_key);
}

TEST(X509HostName, ValidNameTooLongForACommonNameFailsCleanly) {
    /* a good DNS name of 70 bytes: longer than the 64 a CN may hold */
    const std::string host = std::string(40, 'a') + "." + std::string(24, 'b') + ".test";
    ASSERT_EQ(N_X509_HOST_DNS, _n_x509_host_kind(host.c_str(), nullptr, nullptr));
    const Minted &ca = Material::get().ca();
    N_STR *ca_cert = char_to_nstr(ca.cert_pem.c_str()), *ca_key = char_to_nstr(ca.key_pem.c_str());
    N_STR *cert = nullptr, *key = nullptr;
    LogCapture log;
    EXPECT_EQ(-1, n_x509_mint_host_cert(host.c_str(), ca_cert, ca_key, 0, &cert, &key));
    EXPECT_EQ(nullptr, cert);
    EXPECT_EQ(nullptr, key);
    EXPECT_TRUE(log.has("n_x509: could not set the subject name")) << log.text();
    EXPECT_EQ(0ul, ERR_peek_error());
    free_nstr(&ca_cert);
    n_crypto_free_secret(&ca_key);
}

/* ------------------------------------------------------------------ */
/* Failures                                                             */
/* ------------------------------------------------------------------ */

TEST(X509Failures, EveryFailureLeavesTheOutputsNull) {
    const Minted &ca = Material::get().ca();
    N_STR *good_cert = char_to_nstr(ca.cert_pem.c_str()), *good_key = char_to_nstr(ca.key_pem.c_str());
    N_STR *garbage = char_to_nstr("-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n");
    N_STR *other_key = nullptr;
    ASSERT_EQ(0, n_x509_keypair_pem(0, &other_key));
    N_STR *empty = new_nstr(0);
    /* a key PEM of which only the first half is in use */
    N_STR *half_key = char_to_nstr(ca.key_pem.c_str());
    half_key->written /= 2;
    struct Case {
        const char *what;
        const char *host;
        N_STR *ca_cert, *ca_key;
        bool outputs;
        const char *logged; /* an exact ERR message, or the DEBUG check's text */
    } cases[] = {
        {"CA key PEM that does not parse", "shop.test", good_cert, garbage, true,
         "n_x509: could not parse CA certificate/key"},
        {"CA certificate that does not parse", "shop.test", garbage, good_key, true,
         "n_x509: could not parse CA certificate/key"},
        {"only the used bytes are read", "shop.test", good_cert, half_key, true,
         "n_x509: could not parse CA certificate/key"},
        {"CA key of another pair", "shop.test", good_cert, other_key, true,
         "n_x509: CA key does not match the CA certificate"},
        {"no host", nullptr, good_cert, good_key, true, "if( !(host) ) assert"},
        {"no CA certificate", "shop.test", nullptr, good_key, true, "if( !(ca_cert_pem && ca_cert_pem->data) ) assert"},
        {"CA certificate without bytes", "shop.test", empty, good_key, true,
         "if( !(ca_cert_pem && ca_cert_pem->data) ) assert"},
        {"no CA key", "shop.test", good_cert, nullptr, true, "if( !(ca_key_pem && ca_key_pem->data) ) assert"},
        {"no outputs", "shop.test", good_cert, good_key, false, "if( !(leaf_cert_pem) ) assert"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        N_STR *cert = nullptr, *key = nullptr;
        LogCapture log;
        EXPECT_EQ(-1, n_x509_mint_host_cert(c.host, c.ca_cert, c.ca_key, 0, c.outputs ? &cert : nullptr,
                                            c.outputs ? &key : nullptr));
        EXPECT_EQ(nullptr, cert);
        EXPECT_EQ(nullptr, key);
        EXPECT_TRUE(log.has(c.logged) || log.contains(c.logged)) << log.text();
        EXPECT_EQ(0ul, ERR_peek_error());
    }
    N_STR *cert = nullptr, *key = nullptr;
    LogCapture log;
    EXPECT_EQ(-1, n_x509_mint_host_cert("shop.test", good_cert, good_key, 0, &cert, nullptr));
    EXPECT_TRUE(log.contains("if( !(leaf_key_pem) ) assert"));
    EXPECT_EQ(-1, n_x509_generate_ca(nullptr, 0, &cert, &key));
    EXPECT_TRUE(log.contains("if( !(cn) ) assert"));
    EXPECT_EQ(-1, n_x509_generate_ca("CA", 0, nullptr, &key));
    EXPECT_TRUE(log.contains("if( !(ca_cert_pem) ) assert"));
    /* a validity past the year 9999 cannot be written */
    EXPECT_EQ(-1, n_x509_generate_ca("CA", INT_MAX, &cert, &key));
    EXPECT_TRUE(log.has("n_x509: could not set the validity"));
    EXPECT_EQ(nullptr, cert);
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(0ul, ERR_peek_error());
    free_nstr(&good_cert);
    n_crypto_free_secret(&good_key);
    n_crypto_free_secret(&half_key);
    n_crypto_free_secret(&other_key);
    free_nstr(&garbage);
    free_nstr(&empty);
}
