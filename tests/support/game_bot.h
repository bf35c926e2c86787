/* A headless game client for the server tests: connects over TCP, sends
 * messages with the client header (type, sequence), and reads the server's
 * messages in order, answering heartbeats itself. */
#ifndef VASKORO_TEST_GAME_BOT_H
#define VASKORO_TEST_GAME_BOT_H

#include <string>
#include <vector>

#include "vaskoro/n_network.h"

/* How long a wait for a message lasts unless the caller says otherwise: far
 * above any normal answer, so that only a message that never comes ends it,
 * even on a machine loaded three times over its cores by sanitizers, other
 * work and a whole client drawing in software beside the bot. */
const int kBotWaitMs = 120000;

/* One decoded server message; raw keeps the wire bytes. */
struct BotMsg {
    int type = -1;
    std::vector<int> ints;       /* after the type */
    std::vector<double> dbls;
    std::vector<std::string> strs;
    std::string raw;
};

class GameBot {
  public:
    GameBot() = default;
    ~GameBot();
    GameBot(const GameBot &) = delete;
    GameBot &operator=(const GameBot &) = delete;

    /* Connects to 127.0.0.1:port and starts the engine; false on failure. */
    bool connect(int port);
    /* The same from the loopback address `from` (127.0.0.x), so the
     * server sees a peer of an address of its own. */
    bool connect_from(int port, const std::string &from);
    /* The same over TLS, verifying the server against ca_file only. */
    bool connect_tls(int port, const std::string &ca_file);
    /* Sends a client message: header, then ints, doubles and strings. */
    bool send(int type, std::vector<int> ints = {}, std::vector<std::string> strs = {},
              std::vector<double> dbls = {});
    /* Sends raw wire bytes as one frame. */
    bool send_raw(const std::string &bytes);
    /* The next server message within timeout_ms (heartbeats are answered and
     * skipped when answer_heartbeats is set); type -1 when none came. */
    BotMsg next(int timeout_ms = kBotWaitMs);
    /* The next message off the wire within timeout_ms, whatever is pending
     * (heartbeats answered and skipped as by next): a caller keeping what it
     * reads in `pending` still reads the wire, and so still answers. */
    BotMsg next_from_wire(int timeout_ms);
    /* The next message of type, setting the others aside in order; type -1
     * when none came in time. */
    BotMsg wait_for(int type, int timeout_ms = kBotWaitMs);
    /* Messages set aside by wait_for, oldest first (taken by next too). */
    std::vector<BotMsg> pending;
    /* True while the connection is up as far as the engine knows. */
    bool alive() const;
    /* True once the connection went down (the server closed it) within
     * timeout_ms. */
    bool wait_closed(int timeout_ms = kBotWaitMs) const;
    /* Sends what is queued, then hangs up at once (the destructor too). */
    void close();

    bool answer_heartbeats = true;
    NETWORK *netw = nullptr;

  private:
    void count_sent();
    int port_ = 0; /* the server's, for game_bot_frames_sent_to */
};

/* Frames every bot of this process has queued for the server listening at
 * port (heartbeat answers included). The server counts what it received
 * from all its connections, so a test that drives the server's clock waits
 * until that count reaches this one: then its own request is there, and not
 * merely some other bot's heartbeat answer that was still on its way. */
long long game_bot_frames_sent_to(int port);

/* A new account on the server at port: hello, then the creation, each
 * answered as expected. False, with the step that failed written to
 * standard error, when an answer is missing or wrong (the benches use it
 * too: no test framework here). */
bool bot_create_account(int port, const std::string &name, const std::string &pw);
/* On a bot not yet connected: the account made, logged in and one roll of its
 * stats kept with player_type; the bot stays logged in. False with the
 * failed step on standard error. */
bool bot_roll_new_account(GameBot &bot, int port, const std::string &name, const std::string &pw,
                          const std::string &player_type = "man");
/* The same on a bot of its own, which then logs out, so that a client logs
 * in straight to the world. False with the failed step on standard error. */
bool bot_create_rolled_account(int port, const std::string &name, const std::string &pw,
                               const std::string &player_type = "man");
/* Logs name in on bot (connected to port), rolls and confirms a new
 * character's stats when roll is set, and walks it into the world: its
 * entity id, or -1 when a step was not answered. What came before the
 * player's full state stays in bot.pending; the rest of the world entry
 * follows. */
int bot_enter_world(GameBot &bot, int port, const std::string &name, const std::string &pw, bool roll);
/* Decodes one serialised message; type -1 when it does not decode. */
BotMsg bot_decode(const char *data, size_t len);

#endif
