/* Proxy tunnels: the proxy setting by table, the exact CONNECT and SOCKS5
 * bytes against scripted peers, tunnels to our mock server through Debian's
 * tinyproxy (Basic authentication), socat's TLS listener in front of it and
 * microsocks (with and without a login), and a log free of credentials. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "test_certs.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_proxy.h"
#include "web_client_peers.h"

namespace {

/* Bytes from fd until n arrived or the peer closed. */
std::string read_n(int fd, size_t n) {
    std::string s;
    char buf[256];
    while (s.size() < n) {
        ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - s.size()), 0);
        if (r <= 0) break;
        s.append(buf, (size_t)r);
    }
    return s;
}

/* A parsed setting, freed with the object. */
struct Cfg {
    explicit Cfg(const std::string &url) : c(n_proxy_cfg_parse(url.c_str())) {}
    ~Cfg() { n_proxy_cfg_free(&c); }
    N_PROXY_CFG *c;
};

/* The mock server answering "via <path>" with 200. */
MockFn via_body() {
    return [](N_HTTP_REQUEST *req, N_HTTP_RESPONSE *resp) {
        resp->status_code = 200;
        resp->body = body_of(std::string("via ") + req->path);
    };
}

const std::string k_get = "GET /through HTTP/1.1\r\nHost: target\r\n\r\n";

/* A request through a plain tunnel socket; the whole answer. */
std::string ask_over(int fd) {
    EXPECT_TRUE(send_all(fd, k_get));
    std::string reply = read_to_end(fd);
    close(fd);
    return reply;
}

bool answered(const std::string &reply) {
    return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && reply.size() > 12 &&
           reply.compare(reply.size() - 12, 12, "via /through") == 0;
}

/* tinyproxy in the foreground on a port of its own with "BasicAuth u p". */
class Tinyproxy {
  public:
    explicit Tinyproxy(TempWorkdir &wd) {
        const std::string conf = (wd.path() / "tinyproxy.conf").string();
        run_ = start_listening([&conf](int port) {
            std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                                << "BasicAuth u p\nLogLevel Info\n";
            return std::vector<std::string>{"tinyproxy", "-d", "-c", conf};
        });
    }
    ::testing::AssertionResult ok() const { return run_.ready; }
    int port() const { return run_.port; }

  private:
    ListeningTool run_;
};

/* ------------------------------------------------------------------ */
/* The setting                                                          */
/* ------------------------------------------------------------------ */

TEST(ProxyCfg, ParsesProxyUrlsByTable) {
    struct Case {
        const char *url;
        const char *scheme, *host;
        int port;
        const char *user, *pass;
    };
    const std::vector<Case> cases = {
        {"socks5://proxy", "socks5", "proxy", 1080, nullptr, nullptr},
        {"http://u:p@[::1]:8080", "http", "::1", 8080, "u", "p"},
        {"http://u@h:0", "http", "h", 3128, "u", nullptr},
        {"https://h:70000", "https", "h", 3128, nullptr, nullptr},
        {"https://h:443", "https", "h", 443, nullptr, nullptr},
        {"socks5://u:@h:9", "socks5", "h", 9, "u", ""},
        /* the authority ends at the path: its port and user part stay its own */
        {"http://proxy:8080/", "http", "proxy", 8080, nullptr, nullptr},
        {"http://[::1]:8080/", "http", "::1", 8080, nullptr, nullptr},
        {"http://u:p@[::1]:8080/x", "http", "::1", 8080, "u", "p"},
        {"socks5://h/", "socks5", "h", 1080, nullptr, nullptr},
        {"http://h:3129/a@b:1", "http", "h", 3129, nullptr, nullptr},
        {"http://h:3130?x", "http", "h", 3130, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Cfg cfg(c.url);
        ASSERT_NE(nullptr, cfg.c);
        EXPECT_STREQ(c.scheme, cfg.c->scheme);
        EXPECT_STREQ(c.host, cfg.c->host);
        EXPECT_EQ(c.port, cfg.c->port);
        EXPECT_EQ(c.user == nullptr, cfg.c->username == nullptr);
        if (c.user) {
            EXPECT_STREQ(c.user, cfg.c->username);
        }
        EXPECT_EQ(c.pass == nullptr, cfg.c->password == nullptr);
        if (c.pass) {
            EXPECT_STREQ(c.pass, cfg.c->password);
        }
    }
    LogCapture log;
    for (const char *bad : {"HTTP://h:1", "ftp://h:1", "h:1", "http://", "http://:5", "https://[::1",
                            "averyveryverylongscheme://h"})
        EXPECT_EQ(nullptr, n_proxy_cfg_parse(bad)) << bad;
    EXPECT_TRUE(log.has("n_proxy_cfg_parse: unsupported scheme 'HTTP'"));
    EXPECT_TRUE(log.has("n_proxy_cfg_parse: unsupported scheme 'ftp'"));
    EXPECT_TRUE(log.has("n_proxy_cfg_parse: no scheme in 'h:1'"));
}

/* ------------------------------------------------------------------ */
/* Scripted peers                                                       */
/* ------------------------------------------------------------------ */

TEST(ProxyScripted, ConnectSendsExactlyTheRequestAndKeepsTheTargetsFirstBytes) {
    PortPeer peer(scripted("connect-ok"));
    ASSERT_TRUE(peer.ok()) << peer.err();
    Cfg cfg("http://u:p@127.0.0.1:" + peer.port());
    int fd = n_proxy_connect_tunnel(cfg.c, "t.test", 443);
    ASSERT_GE(fd, 0);
    EXPECT_EQ("CONNECT t.test:443 HTTP/1.1\r\nHost: t.test:443\r\nProxy-Authorization: Basic dTpw\r\n\r\n",
              peer.got());
    /* "HELLO" came in the reply's segment: it is the tunnel's first read */
    EXPECT_EQ("HELLO", read_n(fd, 5));
    close(fd);
}

TEST(ProxyScripted, AnIpv6TargetGoesInBrackets) {
    for (const char *target : {"::1", "[::1]"}) {
        SCOPED_TRACE(target);
        PortPeer peer(scripted("connect-ok"));
        ASSERT_TRUE(peer.ok()) << peer.err();
        Cfg cfg("http://127.0.0.1:" + peer.port() + "/");
        int fd = n_proxy_connect_tunnel(cfg.c, target, 443);
        ASSERT_GE(fd, 0);
        EXPECT_EQ("CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n", peer.got());
        close(fd);
    }
}

TEST(ProxyScripted, AnyStatusButTwoHundredFailsWhateverTheHeadersSay) {
    PortPeer peer(scripted("connect-403"));
    ASSERT_TRUE(peer.ok()) << peer.err();
    Cfg cfg("http://127.0.0.1:" + peer.port());
    LogCapture log;
    EXPECT_EQ(-1, n_proxy_connect_tunnel(cfg.c, "t.test", 443));
    EXPECT_TRUE(log.has("n_proxy_connect_tunnel: proxy rejected CONNECT: HTTP/1.1 403 Forbidden"));
    EXPECT_EQ("CONNECT t.test:443 HTTP/1.1\r\nHost: t.test:443\r\n\r\n", peer.got());
}

TEST(ProxyScripted, TargetsAndSettingsThatMustNotReachTheProxy) {
    LogCapture log;
    Cfg http("http://127.0.0.1:1");
    EXPECT_EQ(-1, n_proxy_connect_tunnel(http.c, "t.test\r\nX-Evil: 1", 443));
    EXPECT_EQ(-1, n_proxy_connect_tunnel(http.c, "t test", 443));
    EXPECT_EQ(2u, log.count("n_proxy_connect_tunnel: target host empty or holding a space or control byte, refused"));
    Cfg https("https://u:p@127.0.0.1:1");
    EXPECT_EQ(-1, n_proxy_connect_tunnel(https.c, "t.test", 443));
    EXPECT_TRUE(log.has("n_proxy_connect_tunnel: refusing to send credentials in clear text to an https proxy; use "
                        "n_proxy_connect_tunnel_ssl_ex"));
    EXPECT_EQ(-1, n_proxy_connect_tunnel(nullptr, "t.test", 443));
    EXPECT_FALSE(log.contains("Trying to connect"));
}

TEST(ProxyScripted, Socks5GreetingsAuthAndEveryBoundAddressType) {
    for (int atyp : {1, 3, 4}) {
        for (bool user : {false, true}) {
            SCOPED_TRACE(std::to_string(atyp) + (user ? " with user" : " without user"));
            PortPeer peer(scripted("socks5-" + std::to_string(atyp)));
            ASSERT_TRUE(peer.ok()) << peer.err();
            Cfg cfg(std::string("socks5://") + (user ? "us:pw@" : "") + "127.0.0.1:" + peer.port());
            int fd = n_proxy_connect_socks5(cfg.c, "target.test", 8080);
            ASSERT_GE(fd, 0);
            EXPECT_EQ("HELLO", read_n(fd, 5));
            close(fd);
            EXPECT_EQ(user ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3), peer.got(0));
            if (user) {
                EXPECT_EQ(std::string("\x01\x02us\x02pw", 7), peer.got(1));
            }
            EXPECT_EQ(std::string("\x05\x01\x00\x03\x0btarget.test\x1f\x90", 18), peer.got(user ? 2 : 1));
        }
    }
    PortPeer reject(scripted("socks5-1", "reject"));
    ASSERT_TRUE(reject.ok());
    Cfg cfg("socks5://u:bad@127.0.0.1:" + reject.port());
    LogCapture log;
    EXPECT_EQ(-1, n_proxy_connect_socks5(cfg.c, "t.test", 80));
    EXPECT_TRUE(log.has("n_proxy_connect_socks5: auth rejected"));
}

TEST(ProxyScripted, Socks5HostOfTwoHundredFiftySixBytesIsNeverSent) {
    PortPeer peer(scripted("socks5-1"));
    ASSERT_TRUE(peer.ok());
    Cfg cfg("socks5://127.0.0.1:" + peer.port());
    LogCapture log;
    EXPECT_EQ(-1, n_proxy_connect_socks5(cfg.c, std::string(256, 'h').c_str(), 80));
    EXPECT_TRUE(log.has("n_proxy_connect_socks5: handshake failed"));
    EXPECT_FALSE(log.contains("Trying to connect"));
    /* 255 bytes fit the length byte and go */
    int fd = n_proxy_connect_socks5(cfg.c, std::string(255, 'h').c_str(), 80);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(7u + 255u, peer.got(1).size());
}

/* ------------------------------------------------------------------ */
/* Real proxies                                                         */
/* ------------------------------------------------------------------ */

TEST(ProxyHttp, TunnelThroughTinyproxyWithAndWithoutCredentials) {
    TempWorkdir wd;
    MockRun target(via_body());
    ASSERT_TRUE(target.ok());
    Tinyproxy proxy(wd);
    ASSERT_TRUE(proxy.ok());
    Cfg good("http://u:p@127.0.0.1:" + std::to_string(proxy.port()));
    int fd = n_proxy_connect_tunnel(good.c, "127.0.0.1", target.port_number());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(answered(ask_over(fd)));
    Cfg none("http://127.0.0.1:" + std::to_string(proxy.port()));
    LogCapture log;
    EXPECT_EQ(-1, n_proxy_connect_tunnel(none.c, "127.0.0.1", target.port_number()));
    EXPECT_TRUE(log.has("n_proxy_connect_tunnel: proxy rejected CONNECT: HTTP/1.0 407 Proxy Authentication Required"));
}

/* tinyproxy reads "CONNECT [::1]:port" and reaches the target over IPv6
 * loopback; the proxy URL ends with a "/" that must not cost its port. */
TEST(ProxyHttp, TunnelToAnIpv6TargetThroughTinyproxy) {
    TempWorkdir wd;
    PortPeer target(scripted("hello-v6"));
    ASSERT_TRUE(target.ok()) << target.err();
    Tinyproxy proxy(wd);
    ASSERT_TRUE(proxy.ok());
    Cfg cfg("http://u:p@127.0.0.1:" + std::to_string(proxy.port()) + "/");
    ASSERT_EQ(proxy.port(), cfg.c->port);
    LogCapture log;
    int fd = n_proxy_connect_tunnel(cfg.c, "::1", target.port_number());
    ASSERT_GE(fd, 0) << log.text();
    EXPECT_EQ("HELLO", read_n(fd, 5));
    close(fd);
}

TEST(ProxyHttp, TlsTunnelThroughSocatInFrontOfTinyproxy) {
    TempWorkdir wd;
    TestCerts certs;
    TrustCa trust(certs.ca().cert_file);
    MockRun target(via_body());
    ASSERT_TRUE(target.ok());
    Tinyproxy proxy(wd);
    ASSERT_TRUE(proxy.ok());
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "test CA" : "untrusted certificate");
        const TestCert &leaf = trusted ? certs.server() : certs.untrusted();
        const ListeningTool socat = start_listening([&](int port) {
            return std::vector<std::string>{"socat",
                                            "OPENSSL-LISTEN:" + std::to_string(port) +
                                                ",bind=127.0.0.1,reuseaddr,fork,cert=" + leaf.cert_file +
                                                ",key=" + leaf.key_file + ",verify=0",
                                            "TCP:127.0.0.1:" + std::to_string(proxy.port())};
        });
        ASSERT_TRUE(socat.ready);
        const int port = socat.port;
        Cfg cfg("https://u:p@127.0.0.1:" + std::to_string(port));
        NETWORK *tunnel = nullptr;
        LogCapture log;
        int ok = n_proxy_connect_tunnel_ssl_ex(cfg.c, "127.0.0.1", target.port_number(), &tunnel);
        if (!trusted) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(nullptr, tunnel);
            EXPECT_TRUE(log.has("n_proxy_connect_tunnel_ssl: TLS handshake to proxy 127.0.0.1:" +
                                std::to_string(port) + " failed"));
            continue;
        }
        ASSERT_TRUE(ok) << log.text();
        ASSERT_NE(nullptr, tunnel);
        EXPECT_EQ(NETW_ENCRYPT_OPENSSL, tunnel->crypto_algo);
        ASSERT_EQ((ssize_t)k_get.size(), tunnel->send_data(tunnel, (char *)k_get.data(), (uint32_t)k_get.size()));
        std::string reply;
        char c;
        while (tunnel->recv_data(tunnel, &c, 1) == 1) reply += c;
        EXPECT_TRUE(answered(reply)) << reply;
        netw_close(&tunnel);
        /* the int form cannot hand back a TLS tunnel */
        log.clear();
        EXPECT_EQ(-1, n_proxy_connect_tunnel_ssl(cfg.c, "127.0.0.1", target.port_number()));
        EXPECT_TRUE(log.has("n_proxy_connect_tunnel_ssl: a TLS tunnel cannot be handed back as a bare socket; use "
                            "n_proxy_connect_tunnel_ssl_ex"));
    }
}

TEST(ProxySocks, TunnelsThroughMicrosocksWithAndWithoutALogin) {
    MockRun target(via_body());
    ASSERT_TRUE(target.ok());
    for (bool login : {false, true}) {
        SCOPED_TRACE(login ? "with -u u -P p" : "open");
        const ListeningTool socks = start_listening([login](int port) {
            std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
            if (login) argv.insert(argv.end(), {"-u", "u", "-P", "p"});
            return argv;
        });
        ASSERT_TRUE(socks.ready);
        const int port = socks.port;
        const std::string at = "127.0.0.1:" + std::to_string(port);
        Cfg cfg(login ? "socks5://u:p@" + at : "socks5://" + at);
        int fd = n_proxy_connect_socks5(cfg.c, "127.0.0.1", target.port_number());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(answered(ask_over(fd)));
        LogCapture log;
        /* a closed loopback port: the proxy's connect is refused */
        EXPECT_EQ(-1, n_proxy_connect_socks5(cfg.c, "127.0.0.1", free_port()));
        EXPECT_TRUE(log.has("n_proxy_connect_socks5: connect failed, reply=05"));
        if (!login) continue;
        Cfg anonymous("socks5://" + at);
        EXPECT_EQ(-1, n_proxy_connect_socks5(anonymous.c, "127.0.0.1", target.port_number()));
        EXPECT_TRUE(log.has("n_proxy_connect_socks5: no acceptable method"));
        Cfg wrong("socks5://u:wrong@" + at);
        EXPECT_EQ(-1, n_proxy_connect_socks5(wrong.c, "127.0.0.1", target.port_number()));
        EXPECT_TRUE(log.has("n_proxy_connect_socks5: auth rejected"));
    }
}

/* ------------------------------------------------------------------ */
/* Credentials                                                          */
/* ------------------------------------------------------------------ */

TEST(ProxyLog, NoCredentialReachesTheLog) {
    LogCapture log;
    EXPECT_EQ(nullptr, n_proxy_cfg_parse("u:secret@h"));
    EXPECT_TRUE(log.has("n_proxy_cfg_parse: no scheme in '***@h'"));
    EXPECT_EQ(nullptr, n_proxy_cfg_parse("gopher://u:secret@h"));
    {
        Cfg ok("http://u:secret@h:1");
        ASSERT_NE(nullptr, ok.c);
    }
    PortPeer connect_peer(scripted("connect-ok"));
    ASSERT_TRUE(connect_peer.ok());
    Cfg http("http://u:secret@127.0.0.1:" + connect_peer.port());
    int fd = n_proxy_connect_tunnel(http.c, "t.test", 443);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_NE(std::string::npos, connect_peer.got().find("Basic dTpzZWNyZXQ="));
    PortPeer socks_peer(scripted("socks5-1"));
    ASSERT_TRUE(socks_peer.ok());
    Cfg socks("socks5://u:secret@127.0.0.1:" + socks_peer.port());
    fd = n_proxy_connect_socks5(socks.c, "t.test", 443);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(log.text().empty());
    EXPECT_EQ(std::string::npos, log.text().find("secret"));
    EXPECT_EQ(std::string::npos, log.text().find("dTpzZWNyZXQ"));
    EXPECT_EQ(std::string::npos, log.text().find("Basic"));
}

}  // namespace
