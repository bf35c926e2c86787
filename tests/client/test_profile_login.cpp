/* The capture mode's own login against the stand-in server run as a
 * process, with accounts a bot made beforehand: a rolled account goes on,
 * a wrong password exits 1, a first-login account exits 2. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/client_config.h"
#include "core/client_net.h"
#include "game_bot.h"
#include "log_capture.h"
#include "msg_types.h"
#include "capture/profile.h"
#include "capture/profile_login.h"
#include "server_process.h"
#include "temp_workdir.h"
#include "vaskoro/n_network_engine.h"

namespace {

// Checks the automatic login over a real connection, from the arguments to the exit status. A bot
// first creates the accounts on a server started for the test; each case then parses its
// arguments, connects, logs in and compares status and log lines, and closes both before the next
// one. A last login meets a paused server and has to end by its time limit.
const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";

/* A bot makes the account; rolled, it also picks its stats and type. */
void make_account(int port, const std::string &name, const std::string &pass, bool rolled) {
    GameBot bot;
    // Each request waits for its answer before the next is sent, so the account exists on the
    // server when the function returns.
    ASSERT_TRUE(bot.connect(port));
    bot.send(MSG_HELLO, {79, 0});
    ASSERT_EQ(bot.wait_for(MSG_HELLO_ACK).type, MSG_HELLO_ACK);
    bot.send(MSG_ACCOUNT_CREATE, {}, {name, pass});
    ASSERT_EQ(bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
    // Stopping here leaves an account with a password but no confirmed stats or type, which is
    // what the server treats as a first login.
    if (!rolled) return;
    bot.send(MSG_LOGIN, {}, {name, pass});
    ASSERT_EQ(bot.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    bot.send(MSG_STAT_ROLL_REQUEST);
    ASSERT_EQ(bot.wait_for(MSG_STAT_ROLL_RESULT).type, MSG_STAT_ROLL_RESULT);
    bot.send(MSG_STAT_CONFIRM, {}, {"man"});
    ASSERT_EQ(bot.wait_for(MSG_STAT_CONFIRM_ACK).ints, std::vector<int>{1});
    bot.send(MSG_DISCONNECT);
}

TEST(ProfileLogin, OutcomesGiveTheExitStatus) {
    TempWorkdir wd;
    client_config_init_defaults(&g_client_config);
    ServerProcess srv;
    ASSERT_TRUE(srv.start(0, kAssets, (wd.path() / "srv-data").string()));
    make_account(srv.port(), "capturer", "right-pass", true);
    make_account(srv.port(), "newcomer", "fresh-pass", false);
    const std::string port = std::to_string(srv.port());

    struct Case {
        const char *user, *pass;
        int status;
        const char *line;
    };
    const Case cases[] = {
        {"capturer", "right-pass", 0, "profile: login ok eid="},
        {"capturer", "wrong-pass", PROFILE_EXIT_LOGIN_FAILED, "profile: login rejected: server.login.bad_credentials"},
        {"newcomer", "fresh-pass", PROFILE_EXIT_FIRST_LOGIN,
         "profile: account 'newcomer' is first-login; log in once interactively to pick a player type first"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user + std::string("/") + c.pass);
        // The password option takes only a variable or a file, so each case hands its password
        // over through the environment.
        setenv("VASKORO_TEST_CAPTURE_PASS", c.pass, 1);
        const char *argv[] = {"client", "127.0.0.1", "--profile", "--profile-user", c.user, "--profile-pass",
                              "env:VASKORO_TEST_CAPTURE_PASS"};
        ASSERT_EQ(profile_parse_args(7, argv), 1);
        NETWORK *netw = try_connect_to_server("127.0.0.1", port.c_str(), nullptr);
        ASSERT_NE(netw, nullptr);
        // Capturing starts after the connection is made, so the checks see the login's own lines.
        LogCapture log;
        ProfileLogin login;
        EXPECT_EQ(profile_auto_login(netw, PROFILE_LOGIN_TIMEOUT_S, &login), c.status);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_TRUE(log.has("profile: MSG_LOGIN sent for user=" + std::string(c.user)));
        // The closing failure line goes with each non-zero status, the first-login one included,
        // in addition to the line that names the cause.
        EXPECT_EQ(log.contains("profile: auto-login failed or timed out"), c.status != 0);
        EXPECT_FALSE(log.contains(c.pass)) << "the password reached the log";
        // login is declared without values and is read only after a success.
        if (c.status == 0) {
            EXPECT_GE(login.entity_id, 0);
            EXPECT_STREQ(login.map_id, "world_valdor");
            EXPECT_TRUE(log.has("profile: login ok eid=" + std::to_string(login.entity_id) + " map=world_valdor"));
        }
        netw_close(&netw);
        profile_destroy();
    }

    // a server that never answers: the wait ends at the time-out
    srv.pause();
    // The variable still holds the last case's password, which does not belong to this user. That
    // has no effect, as no answer comes.
    const char *argv[] = {"client", "--profile", "--profile-user", "capturer", "--profile-pass",
                          "env:VASKORO_TEST_CAPTURE_PASS"};
    ASSERT_EQ(profile_parse_args(6, argv), 1);
    // The server has to run while the connection is made, and is paused again before the login so
    // that the request meets silence.
    srv.resume();
    NETWORK *netw = try_connect_to_server("127.0.0.1", port.c_str(), nullptr);
    ASSERT_NE(netw, nullptr);
    srv.pause();
    LogCapture log;
    // A time-out gives the same status as a rejected password. The null shows that a caller may
    // leave out the login result.
    EXPECT_EQ(profile_auto_login(netw, 0.3, nullptr), PROFILE_EXIT_LOGIN_FAILED);
    EXPECT_TRUE(log.has("profile: auto-login failed or timed out — exiting"));
    srv.resume();
    netw_close(&netw);
    profile_destroy();
    unsetenv("VASKORO_TEST_CAPTURE_PASS");
}

} // namespace
