// Opening the connection and the handshake, against the stand-in server run
// as a process: plain and TLS, refusals, silence, an old protocol.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "asset_manifest.h"
#include "core/asset_fetch.h"
#include "core/client_config.h"
#include "core/client_msg.h"
#include "core/client_net.h"
#include "frame_peer.h"
#include "log_capture.h"
#include "server_process.h"
#include "temp_workdir.h"
#include "test_certs.h"
#include "vaskoro/n_network_engine.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaps = std::string(VASKORO_SOURCE_DIR) + "/assets/maps";

class ClientNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        assets = (wd.path() / "srv-assets").string();
        data = (wd.path() / "srv-data").string();
        TempWorkdir::write("srv-assets/tiles/grass.txt", "grass");
        TempWorkdir::write("srv-assets/sounds/default_x.wav", "wav");
        fs::create_directory_symlink(kMaps, wd.path() / "srv-assets" / "maps");
    }
    void TearDown() override {
        asset_fetch_destroy();
        client_config_init_defaults(&g_client_config);
    }
    std::string port() const { return std::to_string(srv.port()); }

    TempWorkdir wd;
    std::string assets, data;
    ServerProcess srv;
};

TEST_F(ClientNetTest, HandshakeGivesTheRunningConnectionAndTheServersManifest) {
    ASSERT_TRUE(srv.start(0, assets, data));
    LIST *manifest = nullptr;
    NETWORK *netw = try_connect_to_server("127.0.0.1", port().c_str(), &manifest);
    ASSERT_NE(netw, nullptr);
    EXPECT_FALSE(client_net_lost(netw));
    EXPECT_EQ(g_client_send_seq, 1) << "the hello carried sequence 1";
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    client_msg_begin(m, MSG_HEARTBEAT_ACK);
    delete_msg(&m);
    EXPECT_EQ(g_client_send_seq, 2) << "the next request carries 2";

    ASSERT_NE(manifest, nullptr);
    LIST *expected = manifest_build(assets.c_str());
    ASSERT_NE(expected, nullptr);
    ASSERT_EQ(manifest->nb_items, expected->nb_items);
    for (LIST_NODE *a = manifest->start, *b = expected->start; a && b; a = a->next, b = b->next) {
        const AssetEntry *x = static_cast<const AssetEntry *>(a->ptr), *y = static_cast<const AssetEntry *>(b->ptr);
        EXPECT_STREQ(x->path, y->path);
        EXPECT_STREQ(x->sha256, y->sha256);
        EXPECT_EQ(x->size_bytes, y->size_bytes);
    }
    manifest_destroy(&expected);
    manifest_destroy(&manifest);
    netw_close(&netw);
}

TEST_F(ClientNetTest, RefusalsGiveNullWithTheirReason) {
    // a closed port: take one the system handed out, then free it
    ASSERT_TRUE(srv.start(0, assets, data));
    std::string closed = port();
    srv.kill_now();
    {
        LogCapture log;
        LIST *manifest = reinterpret_cast<LIST *>(1);
        EXPECT_EQ(try_connect_to_server("127.0.0.1", closed.c_str(), &manifest), nullptr);
        EXPECT_EQ(manifest, nullptr);
        EXPECT_TRUE(log.has("Could not connect to server 127.0.0.1:" + closed + " — using local assets"));
    }
    // a server of another protocol version
    ASSERT_TRUE(srv.start(0, assets, data, {"--protocol-version", "80"}));
    {
        LogCapture log;
        EXPECT_EQ(try_connect_to_server("127.0.0.1", port().c_str(), nullptr), nullptr);
        EXPECT_TRUE(log.has("Server rejected connection: protocol v80 (we have v79)"));
    }
}

TEST_F(ClientNetTest, SilentServerIsGivenUpAfterFiveSeconds) {
    ASSERT_TRUE(srv.start(0, assets, data));
    srv.pause();
    LogCapture log;
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    NETWORK *got = reinterpret_cast<NETWORK *>(1);
    std::thread caller([&] { got = try_connect_to_server("127.0.0.1", port().c_str(), nullptr); });
    /* judged by the events and their order: the wait begins (its line names
     * the configured five seconds), then the give-up, once; a loaded machine
     * can only make the wait longer, so the five seconds are a floor, and
     * "one wait, not two" is the count of waits begun, not a ceiling on time */
    const bool sent = log.wait_for("waiting up to 5000 ms for the answer");
    const bool gave_up = log.wait_for("Server did not respond to handshake — using local assets");
    const auto t2 = Clock::now();
    caller.join();
    srv.resume();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(gave_up);
    EXPECT_EQ(got, nullptr);
    EXPECT_GE(std::chrono::duration<double>(t2 - t0).count(), 4.9);
    size_t waits = 0;
    for (const std::string &line : log.lines()) waits += line.find("waiting up to 5000 ms for the answer") != std::string::npos;
    EXPECT_EQ(waits, 1u) << "one wait, not two";
    EXPECT_EQ(log.count("Server did not respond to handshake — using local assets"), 1u);
}

int nodelay_of(NETWORK *netw) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(netw->link.sock, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    return v;
}

TEST_F(ClientNetTest, NodelaySettingReachesTheSocket) {
    ASSERT_TRUE(srv.start(0, assets, data));
    for (int setting : {1, 0, -1}) {
        g_client_config.socket_tcp_nodelay = setting;
        NETWORK *netw = nullptr;
        ASSERT_EQ(client_net_open(&netw, "127.0.0.1", port().c_str()), 1);
        EXPECT_EQ(nodelay_of(netw) != 0, setting == 1) << "setting " << setting;
        netw_close(&netw);
    }
}

TEST_F(ClientNetTest, TlsVerifiesAndNeverFallsBack) {
    TestCerts certs, strangers;
    /* the client builds its TLS context (the system's trust store, the CA)
     * once connected, which a loaded machine can stretch past the stand-in's
     * usual five seconds for a handshake: a wait only a hang outlasts */
    ASSERT_TRUE(srv.start(0, assets, data,
                          {"--cert", certs.server().cert_file, "--key", certs.server().key_file,
                           "--tls-handshake-seconds", "240"}));
    g_client_config.ssl_enabled = 1;

    strcpy(g_client_config.ssl_ca, certs.ca().cert_file.c_str());
    {
        LogCapture log;
        LIST *manifest = nullptr;
        NETWORK *netw = try_connect_to_server("127.0.0.1", port().c_str(), &manifest);
        ASSERT_NE(netw, nullptr) << log.text();
        EXPECT_NE(manifest, nullptr);
        EXPECT_TRUE(log.has("TLS: verifying server against pinned CA '" + certs.ca().cert_file + "'"));
        manifest_destroy(&manifest);
        netw_close(&netw);
    }
    std::string missing = certs.dir() + "/absent.pem";
    strcpy(g_client_config.ssl_ca, missing.c_str());
    {
        LogCapture log;
        EXPECT_EQ(try_connect_to_server("127.0.0.1", port().c_str(), nullptr), nullptr);
        EXPECT_TRUE(log.has("TLS: cannot enable verification against pinned CA '" + missing +
                            "' — refusing to connect"));
    }
    // a CA that did not sign the server: refused, also with verification "off"
    strcpy(g_client_config.ssl_ca, strangers.ca().cert_file.c_str());
    for (int verify : {1, 0}) {
        g_client_config.ssl_verify_peer = verify;
        LogCapture log;
        NETWORK *netw = nullptr;
        EXPECT_EQ(client_net_open(&netw, "127.0.0.1", port().c_str()), 0);
        EXPECT_EQ(netw, nullptr);
        EXPECT_TRUE(log.contains("TLS: handshake with 127.0.0.1:" + port() + " failed")) << "verify " << verify;
    }
    // TLS asked of a plain server: refused, no plain connection instead
    ServerProcess plain;
    ASSERT_TRUE(plain.start(0, assets, (wd.path() / "plain-data").string()));
    strcpy(g_client_config.ssl_ca, certs.ca().cert_file.c_str());
    g_client_config.ssl_verify_peer = 1;
    NETWORK *netw = nullptr;
    EXPECT_EQ(client_net_open(&netw, "127.0.0.1", std::to_string(plain.port()).c_str()), 0);
    EXPECT_EQ(netw, nullptr);
}

/* A server that ends a client while it is still sending resets the
 * connection: the client's send fails at once, and the reason the server
 * sent before it went may still be on its way to the receive list. The
 * connection is not given up until it is there. The reader is held inside
 * the reason, its payload cut, until after the send failed. */
TEST(ClientNetLost, ASendThatMetTheServersEndWaitsForTheReasonItSent) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NETWORK *netw = adopt_fd(fds[0]);
    ASSERT_NE(netw, nullptr);
    ASSERT_TRUE(netw_start_thr_engine(netw));
    EXPECT_FALSE(client_net_lost(netw));
    const Bytes why = frame(0x40, {'w', 'h', 'y'});
    write_all(fds[1], Bytes(why.begin(), why.end() - 2));
    ASSERT_EQ(shutdown(fds[1], SHUT_RD), 0);
    ASSERT_TRUE(netw_add_msg(netw, nstr_of({'x'})));
    ASSERT_TRUE(wait_until([&] { return (netw->state.load() & (NETW_EXIT_ASKED | NETW_ERROR)) != 0; }))
        << "the send never failed";
    EXPECT_FALSE(client_net_lost(netw)) << "lost before the reader had what came";

    write_all(fds[1], Bytes(why.end() - 2, why.end()));
    close(fds[1]);
    ASSERT_TRUE(wait_until([&] { return client_net_lost(netw) != 0; }));
    N_STR *got = netw_get_msg(netw);
    ASSERT_NE(got, nullptr) << "the reason never reached the receive list";
    EXPECT_EQ(bytes_of(got), (Bytes{'w', 'h', 'y'}));
    free_nstr(&got);
    netw_close(&netw);
}

TEST(ClientHandshakeReply, ReadsEachKindOfAnswer) {
    struct Case {
        std::vector<int> ints;
        int rc;
        int version;
        const char *log;
    } cases[] = {
        {{MSG_HELLO_ACK, 79}, CLIENT_HANDSHAKE_OK, 79, "Server handshake OK (protocol v79)"},
        {{MSG_REJECT, 80}, CLIENT_HANDSHAKE_REJECTED, 80, "Server rejected connection: protocol v80 (we have v79)"},
        {{MSG_REJECT}, CLIENT_HANDSHAKE_REJECTED, -1, "Server rejected connection: protocol v-1 (we have v79)"},
        {{MSG_ASSET_DATA, 1}, CLIENT_HANDSHAKE_UNEXPECTED, 1, "Unexpected reply type 0x0012 from server"},
    };
    for (const Case &c : cases) {
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        for (int i : c.ints) add_int_to_msg(m, i);
        N_STR *wire = make_str_from_msg(m);
        delete_msg(&m);
        LogCapture log;
        int version = 0;
        EXPECT_EQ(client_handshake_read_reply(wire, &version), c.rc);
        EXPECT_EQ(version, c.version);
        EXPECT_TRUE(log.has(c.log)) << c.log;
        free_nstr(&wire);
    }
    LogCapture log;
    N_STR *junk = char_to_nstr("\x01\x02");
    EXPECT_EQ(client_handshake_read_reply(junk, nullptr), CLIENT_HANDSHAKE_UNREADABLE);
    EXPECT_EQ(client_handshake_read_reply(nullptr, nullptr), CLIENT_HANDSHAKE_UNREADABLE);
    EXPECT_TRUE(log.has("Failed to deserialize server reply"));
    free_nstr(&junk);
}

} // namespace
