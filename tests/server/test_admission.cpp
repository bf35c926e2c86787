// The stand-in's door: what a connection may hold and send before its
// login (the hello and login deadlines, the bound per address and in total
// under the descriptor limit, the requests answered before a login), a
// peer's frames that end only its own connection, and the bound on the
// answers a peer leaves unread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "frame_peer.h"
#include "game_bot.h"
#include "game_server.h"
#include "game_server_fixture.h"
#include "log_capture.h"
#include "login_pace.h"
#include "msg_types.h"
#include "server_clock.h"
#include "tool_run.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

namespace {

TEST_F(GameServerTest, HostileFramesEndOnlyTheirConnection) {
    GameBot huge;
    ASSERT_TRUE(huge.connect(port));
    // a frame header announcing 0x7FFFFFFF bytes
    std::string frame("\x00\x00\x00\x00\x7f\xff\xff\xff", 8);
    ASSERT_EQ(send(huge.netw->link.sock, frame.data(), frame.size(), MSG_NOSIGNAL), 8);
    GameBot counts;
    ASSERT_TRUE(counts.connect(port));
    // a message whose counts promise 0x7FFFFFFF ints
    std::string msg("\x7f\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    counts.send_raw(msg);
    EXPECT_TRUE(counts.wait_closed());
    EXPECT_TRUE(huge.wait_closed());
    GameBot bot;
    hello(bot);
}

/* A connection has ten seconds to say hello (a client says it at once):
 * one that says nothing, or trickles its first message, is ended then. A
 * client says hello once per connection: a second one ends it, however
 * fast the hellos come, logged once. */
TEST_F(GameServerTest, AConnectionWithoutAHelloIsEndedAndARepeatedHelloEndsIt) {
    LogCapture log(LOG_NOTICE);
    GameBot silent, trickle, greeted, repeater;
    ASSERT_TRUE(silent.connect(port));
    ASSERT_TRUE(trickle.connect(port));
    /* a frame's word and the first byte of its length, and no more */
    const std::string head("\x00\x00\x00\x40\x00", 5);
    ASSERT_EQ(send(trickle.netw->link.sock, head.data(), head.size(), MSG_NOSIGNAL), 5);
    hello(greeted);
    hello(repeater);
    for (int i = 0; i < 100; i++) repeater.send(MSG_HELLO, {79, 0});
    EXPECT_TRUE(closed_by_server(repeater));
    const std::string text = log.text();
    size_t told = 0;
    for (size_t at = text.find("repeated hello; connection ended"); at != std::string::npos;
         at = text.find("repeated hello; connection ended", at + 1))
        told++;
    EXPECT_EQ(told, 1u) << text;

    skew = 11.0;
    EXPECT_TRUE(closed_by_server(silent));
    EXPECT_TRUE(closed_by_server(trickle));
    EXPECT_TRUE(log.contains("said no hello within 10 s")) << log.text();
    greeted.send(MSG_LOGIN, {}, {"nobody", "pass-nobody"});
    EXPECT_EQ(greeted.wait_for(MSG_LOGIN_REJECT).type, MSG_LOGIN_REJECT) << "the greeted connection still served";
}

/* After its hello a connection has a minute to log in. The client's asset
 * download at the login screen moves the deadline on, but only what is
 * served: an asset the server refuses does not, nor does a refused login;
 * a logged-in session has none. */
TEST_F(GameServerTest, AHelloWithoutALoginIsEndedAtItsDeadline) {
    LogCapture log(LOG_NOTICE);
    {
        /* closed without a last message, so everything it sent was read */
        GameBot maker;
        ASSERT_TRUE(bot_roll_new_account(maker, port, "stayer", "pass-stayer"));
    }
    GameBot idle, fetching, refused, unknown, player;
    hello(idle);
    hello(fetching);
    hello(refused);
    hello(unknown);
    hello(player);
    player.send(MSG_LOGIN, {}, {"stayer", "pass-stayer"});
    ASSERT_EQ(player.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    /* each deadline counts from a time at or before this one */
    hold_clock(clock_now());
    /* a clock request moves no deadline; an asset request keeps the
     * logged-in player out of the world (no heartbeats to answer) */
    const auto clock_trip = [&](GameBot &bot) {
        send_then_tick([&] { bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5}); });
        return bot.wait_for(MSG_CLOCK_SYNC_RESP).type == MSG_CLOCK_SYNC_RESP;
    };
    const auto asset_trip = [&](GameBot &bot) {
        send_then_tick([&] { bot.send(MSG_ASSET_REQUEST, {}, {"maps/world_valdor/map.json"}); });
        return bot.wait_for(MSG_ASSET_DATA).type == MSG_ASSET_DATA;
    };
    advance_clock(30.0);
    EXPECT_TRUE(asset_trip(fetching));
    send_then_tick([&] { unknown.send(MSG_ASSET_REQUEST, {}, {"maps/world_valdor/nowhere.json"}); });
    EXPECT_TRUE(clock_trip(unknown)) << "a refused asset ended the connection";
    send_then_tick([&] { refused.send(MSG_LOGIN, {}, {"stayer", "wrong"}); });
    EXPECT_EQ(tick_until(refused, MSG_LOGIN_REJECT).type, MSG_LOGIN_REJECT);
    advance_clock(25.0);
    EXPECT_TRUE(clock_trip(idle)) << "ended before its deadline";

    advance_clock(5.0);
    EXPECT_TRUE(closed_by_server(idle));
    EXPECT_TRUE(closed_by_server(refused));
    EXPECT_TRUE(closed_by_server(unknown)) << "a refused asset moved the deadline";
    EXPECT_TRUE(log.contains("did not log in within 60 s of its hello")) << log.text();
    EXPECT_TRUE(clock_trip(fetching)) << "its download moved the deadline";
    EXPECT_TRUE(asset_trip(player));

    advance_clock(30.0);
    EXPECT_TRUE(closed_by_server(fetching));
    EXPECT_TRUE(asset_trip(player)) << "a logged-in session has no login deadline";
}

/* Before the login the server answers what a login needs and no more: at
 * most 40 clock requests a second, and nothing of the world; a peer that goes
 * on asking for what a login does not need is ended. */
TEST_F(GameServerTest, BeforeTheLoginOnlyWhatALoginNeedsIsAnswered) {
    LogCapture log(LOG_NOTICE);
    GameBot bot;
    hello(bot);
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    /* more than is read ahead of the tick before a login: the ticks take
     * them as they come */
    for (int i = 0; i < 50; i++) bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {(double)i});
    bot.send(MSG_CHUNK_REQUEST, {}, {"world_valdor"});
    bot.send(MSG_CHAT_SEND, {0}, {"hello before the login"});
    bot.send(MSG_LOGIN, {}, {"nobody", "pass-nobody"});
    ASSERT_EQ(tick_until(bot, MSG_LOGIN_REJECT).type, MSG_LOGIN_REJECT);
    int clock_answers = 0;
    for (const BotMsg &m : bot.pending) {
        EXPECT_EQ(m.type, MSG_CLOCK_SYNC_RESP) << "answered before the login";
        clock_answers += m.type == MSG_CLOCK_SYNC_RESP;
    }
    /* a burst of 40, then 40 a second: a tick the held clock moves on while
     * a busy server is still reading earns two more, but never all 50 */
    EXPECT_GE(clock_answers, 40);
    EXPECT_LT(clock_answers, 50) << "every clock request answered before the login";
    EXPECT_TRUE(log.contains("before the login ignored")) << log.text();

    EXPECT_TRUE(bot.alive());
    for (int i = 0; i < 80; i++) bot.send(MSG_CHAT_SEND, {0}, {"again"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    do advance_clock(1.0 / kTickHz);
    while (!bot.wait_closed(20) && std::chrono::steady_clock::now() < end);
    EXPECT_FALSE(bot.alive());
    EXPECT_TRUE(log.contains("requests before the login that a login does not need; connection ended"))
        << log.text();
}

/* Clients behind one address (a household, a LAN) that connect together
 * send their login right behind their hello, as the client does once its
 * player has typed it: twice the bound per address at once, every one of
 * them logs in, and none gives way while its login is in hand. The
 * server's clock stands while the clients connect and send (a busy test
 * machine slow to send must not make them look silent), then one tick
 * reads them all, and the next comes after their first seconds, while
 * their logins are still being checked. */
TEST_F(GameServerTest, ClientsBehindOneAddressLoggingInTogetherAllGetIn) {
    LogCapture log(LOG_NOTICE);
    const int n = 2 * server_cfg.prelogin_per_address;
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(bot_create_account(port, "house" + std::to_string(i), "pass-house" + std::to_string(i)));
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    std::vector<GameBot> bots(n);
    for (int i = 0; i < n; i++) ASSERT_TRUE(bots[i].connect(port));
    for (int i = 0; i < n; i++) {
        bots[i].send(MSG_HELLO, {79, 0});
        bots[i].send(MSG_LOGIN, {}, {"house" + std::to_string(i), "pass-house" + std::to_string(i)});
    }
    ASSERT_NO_FATAL_FAILURE(server_test::wait_received(srv, sent_before));
    ASSERT_NO_FATAL_FAILURE(settle());
    long ran = 0;
    game_server_take_tick_stats(srv, nullptr, nullptr);
    advance_clock(3.0);
    ASSERT_NO_FATAL_FAILURE(server_test::wait_ticks(srv, &ran, 1));
    release_clock();
    for (int i = 0; i < n; i++)
        EXPECT_EQ(bots[i].wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK) << "client " << i << " of " << n << "\n"
                                                                        << log.text();
}

/* Forty clients behind one address (a school, a LAN party) at their login
 * screens, each saying every few seconds that it waits for its player,
 * keep their connections while their players type, and then all log in;
 * twenty connections from another address that say hello and nothing
 * more are held to its bound. */
TEST_F(GameServerTest, ClientsAtTheirLoginScreensBehindOneAddressKeepThem) {
    LogCapture log(LOG_NOTICE);
    const int screens = 40, silent = 20;
    for (int i = 0; i < screens; i++)
        ASSERT_TRUE(bot_create_account(port, "pupil" + std::to_string(i), "pass-pupil"));
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    std::vector<std::unique_ptr<GameBot>> pupils, quiet;
    for (int i = 0; i < screens; i++) {
        pupils.push_back(std::make_unique<GameBot>());
        ASSERT_TRUE(pupils.back()->connect_from(port, "127.0.0.51"));
    }
    for (int i = 0; i < silent; i++) {
        quiet.push_back(std::make_unique<GameBot>());
        ASSERT_TRUE(quiet.back()->connect_from(port, "127.0.0.52"));
    }
    send_then_tick([&] {
        for (auto &b : pupils) b->send(MSG_HELLO, {79, 0});
        for (auto &b : quiet) b->send(MSG_HELLO, {79, 0});
    });
    for (auto &b : pupils) ASSERT_EQ(b->wait_for(MSG_ASSET_MANIFEST).type, MSG_ASSET_MANIFEST);
    /* half a minute of typing, each client saying it waits every 5 s */
    for (int round = 0; round < 6; round++) {
        send_then_tick([&] {
            for (auto &b : pupils) b->send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
        });
        for (size_t i = 0; i < pupils.size(); i++)
            ASSERT_EQ(pupils[i]->wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP)
                << "client " << i << " at round " << round << "\n"
                << log.text();
        advance_clock(5.0);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(game_server_waiting_for_login(srv), screens + server_cfg.prelogin_per_address);
    int ended = 0;
    EXPECT_TRUE(wait_until([&] {
        ended = 0;
        for (auto &b : quiet) ended += !b->alive();
        return ended >= silent - server_cfg.prelogin_per_address;
    }, kBotWaitMs));
    EXPECT_EQ(ended, silent - server_cfg.prelogin_per_address);
    send_then_tick([&] {
        for (int i = 0; i < screens; i++) pupils[i]->send(MSG_LOGIN, {}, {"pupil" + std::to_string(i), "pass-pupil"});
    });
    for (int i = 0; i < screens; i++)
        EXPECT_EQ(tick_until(*pupils[i], MSG_LOGIN_ACK).type, MSG_LOGIN_ACK) << "client " << i << "\n" << log.text();
}

/* A client message as the wire carries it: its frame around the header
 * (type, sequence) and the fields. */
Bytes client_frame(int type, int seq, const std::vector<int> &ints, const std::vector<std::string> &strs = {},
                   const std::vector<double> &dbls = {}) {
    NETW_MSG *m = nullptr;
    EXPECT_TRUE(create_msg(&m));
    if (!m) return {};
    add_int_to_msg(m, type);
    add_int_to_msg(m, seq);
    for (int i : ints) add_int_to_msg(m, i);
    for (double d : dbls) add_nb_to_msg(m, d);
    for (const std::string &s : strs) add_strdup_to_msg(m, s.c_str());
    N_STR *wire = make_str_from_msg(m);
    delete_msg(&m);
    Bytes out = wire ? frame(NETW_RUN, bytes_of(wire)) : Bytes();
    free_nstr(&wire);
    return out;
}

/* A raw connection to the server at port whose receive buffer is as small
 * as the kernel allows: what the peer does not read stays with the server.
 * -1 when it cannot connect. */
int small_window_peer(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
        connect(fd, (sockaddr *)&to, sizeof to) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

/* True once the peer's end of fd is read: every byte before it taken. */
bool drained_to_end(int fd) {
    return wait_until([&] {
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }, kBotWaitMs);
}

/* The most the kernel lets one TCP socket's send buffer grow to (the last
 * of tcp_wmem's three figures); 4 MiB when that cannot be read. */
long tcp_send_buffer_ceiling() {
    long low = 0, start = 0, most = 0;
    FILE *f = fopen("/proc/sys/net/ipv4/tcp_wmem", "r");
    const bool read = f && fscanf(f, "%ld %ld %ld", &low, &start, &most) == 3;
    if (f) fclose(f);
    return read && most > 0 ? most : 4L * 1024 * 1024;
}

/* A peer that reads none of its answers is ended once what waits for it
 * passes its bound, and the server goes on serving the others. */
TEST_F(GameServerTest, ASessionThatReadsNothingIsEndedPastItsAnswerBound) {
    LogCapture log(LOG_INFO);
    /* a new character: its stats wait for the roll, so the clock requests
     * are answered without the world's messages */
    ASSERT_TRUE(bot_create_account(port, "deaf", "pass-deaf"));
    /* above the asset manifest (about 120 KB), which a hello is answered
     * with at once: the bystander's hello at the end must fit under it */
    server_cfg.answer_queue_bytes = 256 * 1024;
    ASSERT_NO_FATAL_FAILURE(start());
    const int fd = small_window_peer(port);
    ASSERT_GE(fd, 0);
    int seq = 0;
    Bytes login = client_frame(MSG_HELLO, ++seq, {79, 0});
    const Bytes creds = client_frame(MSG_LOGIN, ++seq, {}, {"deaf", "pass-deaf"});
    login.insert(login.end(), creds.begin(), creds.end());
    write_all(fd, login);
    ASSERT_TRUE(wait_until([&] { return log.contains("logged in as 'deaf'"); }, kBotWaitMs)) << log.text();

    hold_clock(clock_now());
    long ran = 0;
    game_server_take_tick_stats(srv, nullptr, nullptr);
    long long received = game_server_frames_received(srv);
    const auto ended = [&] { return log.contains("bytes of answers unread; connection ended"); };
    /* The kernel's send buffer on the server's end grows up to the
     * system's tcp_wmem ceiling before anything waits in the server's own
     * queue, so how many rounds fill the bound depends on the machine: the
     * rounds stop at the bound's end, and the ceiling here only keeps a
     * server that never ends the peer from holding the test forever. Each
     * clock answer is well over 16 bytes. */
    const long long to_fill = (long long)tcp_send_buffer_ceiling() + server_cfg.answer_queue_bytes;
    const int max_rounds = (int)(2 * to_fill / (256 * 16)) + 1;
    for (int round = 0; round < max_rounds && !ended(); round++) {
        Bytes burst;
        for (int i = 0; i < 256; i++) {
            const Bytes one = client_frame(MSG_CLOCK_SYNC_REQ, ++seq, {}, {}, {(double)i});
            burst.insert(burst.end(), one.begin(), one.end());
        }
        write_all(fd, burst);
        received += 256;
        /* the clock's lead adds up to a second tick due now and then, which
         * may read half a burst and end the peer before the rest is read */
        ASSERT_TRUE(wait_until([&] { return game_server_frames_received(srv) >= received || ended(); }, kBotWaitMs));
        advance_clock(1.0 / kTickHz + server_test::kClockLead);
        ASSERT_NO_FATAL_FAILURE(server_test::wait_ticks(srv, &ran, round + 1));
    }
    EXPECT_TRUE(ended()) << log.text();
    EXPECT_TRUE(drained_to_end(fd)) << "the connection was not ended";
    close(fd);
    release_clock();
    GameBot other;
    hello(other);
}

/* A hello is answered with its acknowledgement and the manifest, in that
 * order, before anything asked behind it; a peer that repeats its hello
 * among the same reads is ended before the manifest is made for it. */
TEST_F(GameServerTest, TheManifestFollowsTheHelloAndARepeatedHelloEndsBeforeIt) {
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    GameBot client, repeater;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(repeater.connect(port));
    send_then_tick([&] {
        client.send(MSG_HELLO, {79, 0});
        client.send(MSG_CLOCK_SYNC_REQ, {}, {}, {2.5});
        repeater.send(MSG_HELLO, {79, 0});
        repeater.send(MSG_HELLO, {79, 0});
    });
    EXPECT_EQ(client.next().type, MSG_HELLO_ACK);
    EXPECT_EQ(client.next().type, MSG_ASSET_MANIFEST);
    const BotMsg clock = client.next();
    EXPECT_EQ(clock.type, MSG_CLOCK_SYNC_RESP);
    EXPECT_EQ(clock.dbls.empty() ? 0.0 : clock.dbls[0], 2.5);
    EXPECT_EQ(repeater.next().type, MSG_HELLO_ACK);
    EXPECT_TRUE(closed_by_server(repeater));
    /* what came before the end, each read waiting until the reader has
     * handed all of it over */
    for (BotMsg m = repeater.next(); m.type != -1; m = repeater.next())
        EXPECT_NE(m.type, MSG_ASSET_MANIFEST) << "a manifest for a repeated hello";
    release_clock();
}

/* Before its login a connection is read only as far as a login needs: a
 * peer that says hello and floods clock requests until its socket takes no
 * more has a few dozen of them read while no tick takes any, the rest
 * waiting in its own socket, and it is ended by the ticks after. A player
 * that has logged in is read as far as it sends. */
TEST_F(GameServerTest, AFloodBeforeTheLoginWaitsInItsOwnSocketNotInTheServer) {
    LogCapture log(LOG_NOTICE);
    ASSERT_TRUE(bot_create_account(port, "steady", "pass-steady"));
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    const long long before = game_server_frames_received(srv);
    const int fd = small_window_peer(port);
    ASSERT_GE(fd, 0);
    int seq = 0;
    write_all(fd, client_frame(MSG_HELLO, ++seq, {79, 0}));
    Bytes burst;
    const Bytes one = client_frame(MSG_CLOCK_SYNC_REQ, 0, {}, {}, {0.0});
    while (burst.size() < 64 * 1024) burst.insert(burst.end(), one.begin(), one.end());
    /* until the socket takes no more: the server has stopped reading it
     * (a ceiling only for a server that never does) */
    size_t sent = 0;
    const size_t ceiling = 2 * (size_t)tcp_send_buffer_ceiling() + (64u << 20);
    while (sent < ceiling) {
        const ssize_t n = send(fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << strerror(errno);
        /* full for now; full for good once the kernel's buffers are */
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 200) == 0) break;
    }
    ASSERT_LT(sent, ceiling) << "the server read the whole flood";
    const long long read = game_server_frames_received(srv) - before;
    EXPECT_LE(read, 64) << "frames read ahead of the tick before the login, of " << sent / one.size() << " sent";
    release_clock();
    EXPECT_TRUE(drained_to_end(fd)) << "the flood was not ended";
    close(fd);
    EXPECT_TRUE(log.contains("requests before the login that a login does not need; connection ended"))
        << log.text();

    GameBot player;
    ASSERT_TRUE(player.connect(port));
    player.send(MSG_HELLO, {79, 0});
    player.send(MSG_LOGIN, {}, {"steady", "pass-steady"});
    ASSERT_EQ(player.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    /* every one read while no tick runs: the login raised the hold */
    const long long logged_in = game_server_frames_received(srv);
    for (int i = 0; i < 300; i++) player.send(MSG_CLOCK_SYNC_REQ, {}, {}, {(double)i});
    EXPECT_TRUE(wait_until([&] { return game_server_frames_received(srv) >= logged_in + 300; }, kBotWaitMs))
        << game_server_frames_received(srv) - logged_in << " of 300 read";
    release_clock();
    EXPECT_TRUE(player.alive());
}

/* The process's soft descriptor limit for one test, given back after it. */
struct ScopedFdLimit {
    explicit ScopedFdLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved);
        struct rlimit low = saved;
        low.rlim_cur = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    }
    ~ScopedFdLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    struct rlimit saved {};
};

/* Bytes as hello_flood.py takes them on its command line. */
std::string hex_of(const Bytes &bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

/* Descriptors this process holds open now. */
long open_descriptors_now() {
    long n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) n += !entry.path().empty();
    return n;
}

/* The last "ended N" a hello_flood.py peer printed; -1 before any. */
int flood_ended(const BackgroundTool &peer) {
    const std::string out = peer.out();
    const size_t at = out.rfind("ended ");
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + 6);
}

/* Under a low descriptor limit, connections that say hello and wait, from
 * one address and from more addresses than the descriptors allow, take no
 * more than their share: past the bound per address and near the bound in
 * total the oldest give way, a player still logs in and its saves land, and
 * at the login deadline every waiting one is ended. The flood runs in a
 * process of its own, as it would. */
TEST_F(GameServerTest, HelloedConnectionsUpToTheDescriptorLimitLeaveLoginsAndSaves) {
    LogCapture log(LOG_NOTICE);
    ASSERT_TRUE(bot_create_rolled_account(port, "regular", "pass-regular"));
    ScopedFdLimit limit(256);
    ASSERT_NO_FATAL_FAILURE(start());
    const int bound = game_server_max_connections(srv);
    ASSERT_GT(bound, 0);
    ASSERT_LT(bound, 256);
    const std::string hello_hex = hex_of(client_frame(MSG_HELLO, 1, {79, 0}));
    const std::string script = std::string(VASKORO_SOURCE_DIR) + "/tests/server/peers/hello_flood.py";
    const std::string port_text = std::to_string(port);

    BackgroundTool one({"python3", script, port_text, "20", "1", "127.0.0.77", hello_hex});
    ASSERT_NE(one.wait_for_output("sent 20"), "") << one.err();
    EXPECT_TRUE(wait_until([&] { return flood_ended(one) >= 20 - server_cfg.prelogin_per_address; }, kBotWaitMs))
        << "ended " << flood_ended(one) << " of 20 from one address";

    const int many = bound + 100;
    BackgroundTool flood({"python3", script, port_text, std::to_string(many), std::to_string(many), "127.1.0.1", hello_hex});
    ASSERT_NE(flood.wait_for_output("sent " + std::to_string(many)), "") << flood.err();
    /* A peer's connect returns once the kernel has the connection, before
     * the server accepts it: behind a full backlog the flood goes on
     * arriving after "sent", and a player connecting then would queue
     * behind it and find the room taken. Every connection is either held
     * by the server or seen ended by its peer once none waits there. */
    EXPECT_TRUE(wait_until([&] {
        return flood_ended(one) + flood_ended(flood) + game_server_connections(srv) >= 20 + many;
    }, kBotWaitMs)) << "held " << game_server_connections(srv) << ", ended " << flood_ended(flood) << " of " << many;
    EXPECT_LE(game_server_connections(srv), bound);
    /* the tick makes room for newcomers: the oldest waiting ones give way */
    EXPECT_TRUE(wait_until([&] { return game_server_connections(srv) < bound; }, kBotWaitMs));

    {
        GameBot player, newcomer;
        EXPECT_GT(bot_enter_world(player, port, "regular", "pass-regular", false), 0);
        ASSERT_TRUE(bot_roll_new_account(newcomer, port, "newcomer", "pass-newcomer"));
        ASSERT_NO_FATAL_FAILURE(server_test::wait_writes_landed(srv));
    }
    std::ifstream saved(data_dir + "/accounts/newcomer.json");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"man\""), std::string::npos) << "the rolled character was not saved: " << text;
    EXPECT_FALSE(log.contains("Too many open files")) << log.text();
    EXPECT_LE(game_server_connections(srv), bound);

    /* At the login deadline every connection still waiting is ended. Which
     * rule ends each one (the room's, its address's bound, the deadline)
     * depends on how the machine's load spaced the ticks, so the test
     * waits for the flood's end whoever ended it, and looks for the
     * deadline's line when the tick before the deadline still held some. */
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    const int waiting = game_server_waiting_for_login(srv);
    advance_clock(server_cfg.login_seconds + 1.0);
    EXPECT_TRUE(wait_until([&] { return flood_ended(flood) == many && flood_ended(one) == 20; }, kBotWaitMs))
        << "ended " << flood_ended(flood) << " of " << many << " and " << flood_ended(one) << " of 20";
    if (waiting > 0) {
        EXPECT_TRUE(log.contains("did not log in within 60 s of its hello")) << waiting << log.text();
    }
}

/* One address opening connections in a loop, each saying hello, under a
 * descriptor limit its burst alone would fill: the room the tick keeps is
 * made from the address waiting with the most, so a player from another
 * address that said hello 5 s before is still there to log in. */
TEST_F(GameServerTest, OneAddressReopeningConnectionsLeavesAnotherAddressItsLogin) {
    LogCapture log(LOG_INFO);
    ASSERT_TRUE(bot_create_account(port, "patient", "pass-patient"));
    /* room for some 48 connections, below the burst of an address */
    ScopedFdLimit limit((rlim_t)open_descriptors_now() + 64 + 48);
    ASSERT_NO_FATAL_FAILURE(start());
    const int bound = game_server_max_connections(srv);
    ASSERT_GE(bound, 16);
    ASSERT_LT(bound, server_cfg.connects_per_address_burst);
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    GameBot patient;
    ASSERT_TRUE(patient.connect(port));
    send_then_tick([&] { patient.send(MSG_HELLO, {79, 0}); });
    ASSERT_EQ(patient.next().type, MSG_HELLO_ACK);
    ASSERT_EQ(patient.next().type, MSG_ASSET_MANIFEST);

    const std::string script = std::string(VASKORO_SOURCE_DIR) + "/tests/server/peers/hello_flood.py";
    BackgroundTool flood({"python3", script, std::to_string(port), std::to_string(bound + 16), "1", "127.0.0.78",
                          hex_of(client_frame(MSG_HELLO, 1, {79, 0})), "--again"});
    ASSERT_NE(flood.wait_for_output("sent"), "") << flood.err();
    /* the burst has taken every descriptor the server may give */
    ASSERT_TRUE(wait_until([&] { return game_server_connections(srv) >= bound; }, kBotWaitMs))
        << game_server_connections(srv) << " of " << bound;
    long ran = 0;
    game_server_take_tick_stats(srv, nullptr, nullptr);
    for (int tick = 1; tick <= 5 * kTickHz; tick++) {
        advance_clock(1.0 / kTickHz + server_test::kClockLead);
        ASSERT_NO_FATAL_FAILURE(server_test::wait_ticks(srv, &ran, tick));
    }
    EXPECT_TRUE(log.contains("peer 127.0.0.78, reason: room for newer connections")) << "the room was never short";
    EXPECT_FALSE(log.contains("peer 127.0.0.1, reason: room for newer connections"));
    EXPECT_GT(flood_ended(flood), bound) << "the flood did not go on";
    send_then_tick([&] { patient.send(MSG_LOGIN, {}, {"patient", "pass-patient"}); });
    EXPECT_EQ(tick_until(patient, MSG_LOGIN_ACK).type, MSG_LOGIN_ACK) << "the player waiting 5 s was ended";
    release_clock();
}

/* Every connection before its login counts against its address, those
 * still asking for assets too, and an address opens new ones at a pace:
 * far below the descriptor limit, one address that opens many at once and
 * keeps each asking for an asset holds no more than its bound once they
 * are past their first seconds; the refusals of its pace are logged once. */
TEST_F(GameServerTest, OneAddressHoldsAtMostItsBoundBeforeTheLogin) {
    LogCapture log(LOG_NOTICE);
    const int count = 3 * server_cfg.connects_per_address_burst;
    ASSERT_LT(count + 64, game_server_max_connections(srv)) << "the limit is not large here";
    const std::string script = std::string(VASKORO_SOURCE_DIR) + "/tests/server/peers/hello_flood.py";
    BackgroundTool flood({"python3", script, std::to_string(port), std::to_string(count), "1", "127.0.0.79",
                          hex_of(client_frame(MSG_HELLO, 1, {79, 0})), "--every", "0.5",
                          hex_of(client_frame(MSG_ASSET_REQUEST, 2, {}, {"maps/world_valdor/map.json"}))});
    ASSERT_NE(flood.wait_for_output("sent"), "") << flood.err();
    EXPECT_TRUE(wait_until([&] { return game_server_waiting_for_login(srv) <= server_cfg.prelogin_per_address &&
                                        flood_ended(flood) >= count - server_cfg.prelogin_per_address; },
                           kBotWaitMs))
        << game_server_waiting_for_login(srv) << " waiting, " << flood_ended(flood) << " of " << count << " ended";
    EXPECT_EQ(log.count("server: 127.0.0.79 opens connections faster than 64 at once and 16 a second: its newcomers "
                        "are refused until it slows"),
              1u)
        << log.text();
}

/* An asset request the server refuses counts as a request a login does
 * not need: a hundred of them end the connection, and the log says it
 * once when it starts and once with the count when the connection ends. */
TEST_F(GameServerTest, RefusedAssetRequestsEndTheConnectionWithOneLine) {
    LogCapture log(LOG_NOTICE);
    GameBot bot;
    hello(bot);
    for (int i = 0; i < 100; i++) bot.send(MSG_ASSET_REQUEST, {}, {"no/such/file.json"});
    EXPECT_TRUE(closed_by_server(bot));
    EXPECT_EQ(log.count("server: 127.0.0.1: asset request for a path not in the manifest refused"), 1u) << log.text();
    /* past 64 refused before its login, the 65th ended it */
    EXPECT_TRUE(log.has("server: 127.0.0.1 repeated until its connection ended: 65 x asset outside the manifest"))
        << log.text();
    EXPECT_TRUE(log.contains("requests before the login that a login does not need; connection ended"));
}

/* A fault a logged-in peer repeats (a request refused, a chat line or a
 * social request refused among them) is logged the first time, and counted:
 * one line with the counts when its connection ends. */
TEST_F(GameServerTest, APeersRepeatedFaultsAreLoggedOnceWithTheirCount) {
    struct Fault {
        const char *kind;
        std::function<void(GameBot &)> send;
        const char *first; /* the line the first one logs */
    };
    Bytes untyped;
    {
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        add_strdup_to_msg(m, "no type");
        N_STR *wire = make_str_from_msg(m);
        delete_msg(&m);
        ASSERT_NE(wire, nullptr);
        untyped = bytes_of(wire);
        free_nstr(&wire);
    }
    const std::vector<Fault> faults = {
        {"asset outside the manifest", [](GameBot &b) { b.send(MSG_ASSET_REQUEST, {}, {"nope.png"}); },
         "server: 127.0.0.1: asset request for a path not in the manifest refused"},
        {"asset prefix without its '/'", [](GameBot &b) { b.send(MSG_ASSET_REQUEST_PREFIX, {}, {"tiles"}); },
         "server: 127.0.0.1: asset prefix request without a closing '/' refused"},
        {"asset prefix matching no file", [](GameBot &b) { b.send(MSG_ASSET_REQUEST_PREFIX, {}, {"nothing/"}); },
         "server: 127.0.0.1: asset prefix request matches no file"},
        {"chunk of an unknown map", [](GameBot &b) { b.send(MSG_CHUNK_REQUEST, {0, 0}, {"elsewhere"}); },
         "server: 127.0.0.1: chunk request for an unknown map refused"},
        {"chunk outside its map", [](GameBot &b) { b.send(MSG_CHUNK_REQUEST, {3, 0}, {"world_valdor"}); },
         "server: 127.0.0.1: chunk request (3,0) outside the grid of world_valdor refused"},
        {"stat roll outside its screen", [](GameBot &b) { b.send(MSG_STAT_ROLL_REQUEST); },
         "server: 127.0.0.1: stat roll outside the stat-roll screen ignored"},
        {"stat confirm refused", [](GameBot &b) { b.send(MSG_STAT_CONFIRM, {}, {"man"}); },
         "server: 127.0.0.1: stat confirm refused (stats already set)"},
        {"clock request without a time", [](GameBot &b) { b.send(MSG_CLOCK_SYNC_REQ); },
         "server: 127.0.0.1: clock sync request without a time"},
        {"message of a type not served", [](GameBot &b) { b.send(4000); },
         "server: 127.0.0.1: message type 4000 is not served here; ignored"},
        {"moderator message without rights", [](GameBot &b) { b.send(MSG_MOD_KICK, {1}, {"faulty"}); },
         "server: moderator message 274 from 127.0.0.1 (account 'faulty') without moderator rights refused"},
        {"message without type and sequence", [&](GameBot &b) { b.send_raw(std::string(untyped.begin(), untyped.end())); },
         "server: 127.0.0.1: message without type and sequence"},
        {"chat line refused", [](GameBot &b) { b.send(MSG_CHAT_SEND, {9}, {"hello", ""}); },
         "server: 'faulty': chat line refused (channel 9, 5 bytes)"},
        {"block list change refused", [](GameBot &b) { b.send(MSG_BLOCK_ADD, {}, {"faulty"}); },
         "server: 'faulty': block list change refused (server.block.self)"},
        {"party leave", [](GameBot &b) { b.send(MSG_PARTY_LEAVE); },
         "server: 'faulty': party leave refused (server.party.not_in_party)"},
    };
    GameBot bot;
    ASSERT_GE(enter(bot, "faulty"), 0);
    LogCapture log(LOG_NOTICE);
    for (int round = 0; round < 3; round++)
        for (const Fault &f : faults) f.send(bot);
    sync(bot);
    bot.send(MSG_DISCONNECT);
    ASSERT_TRUE(closed_by_server(bot));
    ASSERT_TRUE(log.wait_for("repeated until its connection ended")) << log.text();
    const std::vector<std::string> ends = [&] {
        std::vector<std::string> out;
        for (const std::string &m : log.messages())
            if (m.find("repeated until its connection ended") != std::string::npos) out.push_back(m);
        return out;
    }();
    ASSERT_EQ(ends.size(), 1u) << log.text();
    EXPECT_EQ(ends[0].rfind("server: 127.0.0.1 (account 'faulty') repeated until its connection ended: ", 0), 0u)
        << ends[0];
    for (const Fault &f : faults) {
        EXPECT_EQ(log.count(f.first), 1u) << f.kind << "\n" << log.text();
        EXPECT_NE(ends[0].find(std::string("3 x ") + f.kind), std::string::npos) << f.kind << ": " << ends[0];
    }
}

/* Guesses of an account's password from another address empty the name's
 * tries for anyone, but not for the address its owner logged in from: the
 * player at home is not locked out by a guesser elsewhere. */
TEST_F(GameServerTest, GuessesFromElsewhereLeaveTheOwnersAddressItsLogin) {
    LogCapture log(LOG_NOTICE);
    ASSERT_TRUE(bot_create_account(port, "homeowner", "pass-homeowner"));
    hold_clock(clock_now());
    ASSERT_NO_FATAL_FAILURE(settle());
    {
        GameBot first;
        ASSERT_TRUE(first.connect(port));
        send_then_tick([&] {
            first.send(MSG_HELLO, {79, 0});
            first.send(MSG_LOGIN, {}, {"homeowner", "pass-homeowner"});
        });
        ASSERT_EQ(tick_until(first, MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
        send_then_tick([&] { first.send(MSG_DISCONNECT); });
    }
    Bytes guess = client_frame(MSG_HELLO, 1, {79, 0});
    const Bytes login = client_frame(MSG_LOGIN, 2, {}, {"homeowner", "a-wrong-guess"});
    guess.insert(guess.end(), login.begin(), login.end());
    const std::string script = std::string(VASKORO_SOURCE_DIR) + "/tests/server/peers/hello_flood.py";
    BackgroundTool guessers({"python3", script, std::to_string(port), std::to_string((int)kLoginTriesBurst + 2), "1",
                             "127.0.0.79", hex_of(guess)});
    ASSERT_NE(guessers.wait_for_output("sent"), "") << guessers.err();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (!log.contains("127.0.0.79: login attempts for account 'homeowner' come faster")) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the guesses never met the pace\n" << log.text();
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    GameBot owner;
    ASSERT_TRUE(owner.connect(port));
    send_then_tick([&] {
        owner.send(MSG_HELLO, {79, 0});
        owner.send(MSG_LOGIN, {}, {"homeowner", "pass-homeowner"});
    });
    EXPECT_EQ(tick_until(owner, MSG_LOGIN_ACK).type, MSG_LOGIN_ACK) << log.text();
    release_clock();
}

} // namespace
