#include "game_bot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/client_config.h"
#include "core/client_msg.h"
#include "core/client_net.h"
#include "msg_types.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"

GameBot::~GameBot() { close(); }

/* The client's own opening (client_net_open_with), with settings of the
 * bot's own so bots in several threads share nothing. */
static bool open_as_client(NETWORK **netw, int port, const std::string &ca_file) {
    ClientConfig cfg;
    client_config_init_defaults(&cfg);
    cfg.ssl_enabled = ca_file.empty() ? 0 : 1;
    snprintf(cfg.ssl_ca, sizeof cfg.ssl_ca, "%s", ca_file.c_str());
    std::string p = std::to_string(port);
    if (!client_net_open_with(netw, "127.0.0.1", p.c_str(), &cfg)) return false;
    if (!netw_start_thr_engine(*netw)) {
        netw_close(netw);
        return false;
    }
    client_msg_reset_seq();
    return true;
}

bool GameBot::connect(int port) {
    port_ = port;
    return open_as_client(&netw, port, "");
}

bool GameBot::connect_from(int port, const std::string &from) {
    port_ = port;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{}, to{};
    me.sin_family = to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || inet_pton(AF_INET, from.c_str(), &me.sin_addr) != 1 || bind(fd, (sockaddr *)&me, sizeof me) != 0 ||
        ::connect(fd, (sockaddr *)&to, sizeof to) != 0 ||
        !netw_adopt_client_fd(&netw, fd, "127.0.0.1", std::to_string(port).c_str())) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (!netw_start_thr_engine(netw)) {
        netw_close(&netw);
        return false;
    }
    client_msg_reset_seq();
    return true;
}

bool GameBot::connect_tls(int port, const std::string &ca_file) {
    port_ = port;
    return !ca_file.empty() && open_as_client(&netw, port, ca_file);
}

/* Bots of several threads send at once. */
static std::mutex g_sent_lock;
static std::map<int, long long> g_sent; /* server port -> frames queued */

void GameBot::count_sent() {
    std::lock_guard<std::mutex> g(g_sent_lock);
    g_sent[port_]++;
}

long long game_bot_frames_sent_to(int port) {
    std::lock_guard<std::mutex> g(g_sent_lock);
    auto it = g_sent.find(port);
    return it == g_sent.end() ? 0 : it->second;
}

/* The engine's close waits a grace of a second for the receiving thread,
 * which only the peer's next message wakes, and a server whose clock a
 * test holds sends nothing: a test of forty bots sat out forty seconds.
 * Once the queue is handed to the sending thread, the socket's reading
 * side is shut: the receiving thread reads its end at once, while what the
 * sending thread is still writing goes out whole and the close sends the
 * end of stream after it, as a close always did. */
void GameBot::close() {
    if (netw) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        size_t to_send = 0;
        while (alive() && netw_get_queue_status(netw, &to_send, nullptr) && to_send > 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (netw->link.sock != INVALID_SOCKET) shutdown(netw->link.sock, SHUT_RD);
        netw_close(&netw);
    }
    pending.clear();
}

bool GameBot::alive() const {
    if (!netw) return false;
    uint32_t st = netw->state.load();
    return !(st & (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR));
}

bool GameBot::wait_closed(int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (alive()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool GameBot::send(int type, std::vector<int> ints, std::vector<std::string> strs, std::vector<double> dbls) {
    if (!netw) return false;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return false;
    client_msg_begin(m, type);
    for (int i : ints) add_int_to_msg(m, i);
    for (double d : dbls) add_nb_to_msg(m, d);
    for (auto &s : strs) add_bytes_to_msg(m, s.data(), s.size());
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    if (!w) return false;
    if (!netw_add_msg(netw, w)) {
        free_nstr(&w);
        return false;
    }
    count_sent();
    return true;
}

bool GameBot::send_raw(const std::string &bytes) {
    if (!netw) return false;
    char *buf = (char *)malloc(bytes.size());
    if (!buf) return false;
    memcpy(buf, bytes.data(), bytes.size());
    if (netw_add_msg_ex(netw, buf, (unsigned int)bytes.size()) == TRUE) {
        count_sent();
        return true;
    }
    free(buf);
    return false;
}

BotMsg bot_decode(const char *data, size_t len) {
    BotMsg out;
    N_STR *s = new_nstr(len + 1);
    if (!s) return out;
    memcpy(s->data, data, len);
    s->written = len;
    NETW_MSG *m = make_msg_from_str(s);
    free_nstr(&s);
    if (!m) return out;
    out.raw.assign(data, len);
    int v = 0;
    if (get_int_from_msg(m, &v)) out.type = v;
    while (get_int_from_msg(m, &v)) out.ints.push_back(v);
    double d = 0;
    while (get_nb_from_msg(m, &d)) out.dbls.push_back(d);
    N_STR *str = nullptr;
    while (get_nstr_from_msg(m, &str)) {
        out.strs.emplace_back(str->data ? str->data : "", str->data ? str->written : 0);
        free_nstr(&str);
    }
    delete_msg(&m);
    return out;
}

BotMsg GameBot::next(int timeout_ms) {
    if (!pending.empty()) {
        BotMsg m = pending.front();
        pending.erase(pending.begin());
        return m;
    }
    return next_from_wire(timeout_ms);
}

BotMsg GameBot::next_from_wire(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (netw) {
        /* read before the look: the receive thread marks itself done after
         * its last append, so when it was done before an empty look, nothing
         * more can come */
        const bool reading_ended = netw->recv_thread_ended.load();
        N_STR *raw = netw_get_msg(netw);
        if (raw) {
            BotMsg m = bot_decode(raw->data, raw->written);
            free_nstr(&raw);
            if (m.type == MSG_HEARTBEAT && answer_heartbeats && !m.ints.empty() && !m.dbls.empty()) {
                send(MSG_HEARTBEAT_ACK, {m.ints[0]}, {}, {m.dbls[0]});
                continue;
            }
            return m;
        }
        /* the wait ends with the connection: a test goes on to say what
         * else went wrong instead of sitting out its whole wait at each step */
        if (reading_ended) break;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return BotMsg();
}

BotMsg GameBot::wait_for(int type, int timeout_ms) {
    for (size_t i = 0; i < pending.size(); i++)
        if (pending[i].type == type) {
            BotMsg m = pending[i];
            pending.erase(pending.begin() + (long)i);
            return m;
        }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<BotMsg> saved;
    pending.swap(saved);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        BotMsg m = next((int)left.count());
        if (m.type == -1) break;
        if (m.type == type) {
            pending.swap(saved);
            return m;
        }
        saved.push_back(m);
    }
    pending.swap(saved);
    return BotMsg();
}

namespace {

/* Writes which step of an account's making failed; false for the caller to return. */
bool step_failed(const std::string &name, const char *step) {
    std::fprintf(stderr, "bot: account '%s': %s\n", name.c_str(), step);
    return false;
}

/* Connects bot, says hello and creates the account; false after reporting the failed step. */
bool connect_and_create(GameBot &bot, int port, const std::string &name, const std::string &pw) {
    if (!bot.connect(port)) return step_failed(name, "no connection");
    bot.send(MSG_HELLO, {79, 0});
    if (bot.wait_for(MSG_HELLO_ACK).type != MSG_HELLO_ACK) return step_failed(name, "no hello acknowledgement");
    bot.send(MSG_ACCOUNT_CREATE, {}, {name, pw});
    if (bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints != std::vector<int>{1}) return step_failed(name, "creation refused");
    return true;
}

} // namespace

bool bot_create_account(int port, const std::string &name, const std::string &pw) {
    GameBot bot;
    return connect_and_create(bot, port, name, pw);
}

bool bot_roll_new_account(GameBot &bot, int port, const std::string &name, const std::string &pw,
                          const std::string &player_type) {
    if (!connect_and_create(bot, port, name, pw)) return false;
    bot.send(MSG_LOGIN, {}, {name, pw});
    if (bot.wait_for(MSG_LOGIN_ACK).type != MSG_LOGIN_ACK) return step_failed(name, "no login acknowledgement");
    bot.send(MSG_STAT_ROLL_REQUEST);
    if (bot.wait_for(MSG_STAT_ROLL_RESULT).type != MSG_STAT_ROLL_RESULT) return step_failed(name, "no stat roll");
    bot.send(MSG_STAT_CONFIRM, {}, {player_type});
    if (bot.wait_for(MSG_STAT_CONFIRM_ACK).ints != std::vector<int>{1}) return step_failed(name, "stats not kept");
    return true;
}

bool bot_create_rolled_account(int port, const std::string &name, const std::string &pw,
                               const std::string &player_type) {
    GameBot bot;
    if (!bot_roll_new_account(bot, port, name, pw, player_type)) return false;
    bot.send(MSG_DISCONNECT);
    return true;
}

int bot_enter_world(GameBot &bot, int port, const std::string &name, const std::string &pw, bool roll) {
    if (!bot.connect(port)) return -1;
    bot.send(MSG_HELLO, {79, 0});
    if (bot.wait_for(MSG_ASSET_MANIFEST).type < 0) return -1;
    bot.send(MSG_LOGIN, {}, {name, pw});
    const BotMsg ack = bot.wait_for(MSG_LOGIN_ACK);
    if (ack.ints.empty()) return -1;
    if (roll) {
        bot.send(MSG_STAT_ROLL_REQUEST);
        if (bot.wait_for(MSG_STAT_ROLL_RESULT).type < 0) return -1;
        bot.send(MSG_STAT_CONFIRM, {}, {"man"});
        if (bot.wait_for(MSG_STAT_CONFIRM_ACK).ints != std::vector<int>{1}) return -1;
    }
    /* the world opens on the first clock sync after login */
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
    if (bot.wait_for(MSG_FULL_STATE).type < 0) return -1;
    /* its answer came before the world and was set aside: left there, a
     * caller's next round trip would take it at once, having read nothing,
     * and every barrier after would end one trip early */
    std::erase_if(bot.pending, [](const BotMsg &m) { return m.type == MSG_CLOCK_SYNC_RESP; });
    return ack.ints[0];
}
