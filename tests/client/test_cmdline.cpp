/* The command line before Allegro starts: what the scan decides for each
 * argument order, the version line, and the cache clearing. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "temp_workdir.h"

namespace {

// Puts the program name in front, because the scan looks for arguments from index 1 on. The vector
// is taken by value, so the insert does not touch the caller's table.
ClientCommandLine scan(std::vector<const char *> args) {
    args.insert(args.begin(), "vaskoro-client");
    ClientCommandLine cmd;
    client_cmdline_scan((int)args.size(), args.data(), &cmd);
    return cmd;
}

/* What act printed, and its status. */
std::pair<int, std::string> act(const ClientCommandLine &cmd) {
    char *buf = nullptr;
    size_t len = 0;
    // A memory stream stands in for stdout. Its buffer and length can be relied on once the stream
    // is flushed or closed, hence fclose before the string is built; the buffer is then the
    // caller's to free.
    FILE *out = open_memstream(&buf, &len);
    const int status = client_cmdline_act(&cmd, out);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return {status, text};
}

// The first argument that decides wins: "--version" before "--measure-cold-start" prints the
// version, the other way round the client runs and measures. A host is taken from the first
// argument alone and does not end the scan, so "example.org --help" still prints the help.
TEST(ClientCmdline, ScanDecidesByArgumentOrder) {
    struct Case {
        const char *name;
        std::vector<const char *> args;
        ClientCommand command;
        int measure;
        const char *host; /* nullptr: none */
    } cases[] = {
        {"nothing", {}, CLIENT_CMD_RUN, 0, nullptr},
        {"version", {"--version"}, CLIENT_CMD_PRINT_VERSION, 0, nullptr},
        {"version before measure", {"--version", "--measure-cold-start"}, CLIENT_CMD_PRINT_VERSION, 0, nullptr},
        {"measure hides a later version", {"--measure-cold-start", "--version"}, CLIENT_CMD_RUN, 1, nullptr},
        {"measure hides a later clear", {"--measure-cold-start", "--clear-cache"}, CLIENT_CMD_RUN, 1, nullptr},
        {"clear", {"--clear-cache"}, CLIENT_CMD_CLEAR_CACHE, 0, nullptr},
        {"help", {"--help"}, CLIENT_CMD_PRINT_HELP, 0, nullptr},
        {"short help", {"-h"}, CLIENT_CMD_PRINT_HELP, 0, nullptr},
        {"help after a host", {"example.org", "--help"}, CLIENT_CMD_PRINT_HELP, 0, nullptr},
        {"measure hides a later help", {"--measure-cold-start", "--help"}, CLIENT_CMD_RUN, 1, nullptr},
        {"bare host", {"example.org"}, CLIENT_CMD_RUN, 0, "example.org"},
        {"host then measure", {"example.org", "--measure-cold-start"}, CLIENT_CMD_RUN, 1, "example.org"},
        {"dash is never a host", {"-x"}, CLIENT_CMD_RUN, 0, nullptr},
        {"only the first argument", {"--profile", "example.org"}, CLIENT_CMD_RUN, 0, nullptr},
        {"empty first argument", {""}, CLIENT_CMD_RUN, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ClientCommandLine cmd = scan(c.args);
        EXPECT_EQ(cmd.command, c.command);
        EXPECT_EQ(cmd.measure_cold_start, c.measure);
        EXPECT_EQ(cmd.has_host, c.host ? 1 : 0);
        // Without a host the field must hold an empty string, not leftover bytes, as the struct is
        // not initialised before the scan.
        EXPECT_STREQ(cmd.host, c.host ? c.host : "");
    }
}

TEST(ClientCmdline, LongHostIsCutAndMissingArgvIsRun) {
    const std::string longhost(400, 'h');
    const ClientCommandLine cmd = scan({longhost.c_str()});
    EXPECT_EQ(std::string(cmd.host), longhost.substr(0, CLIENT_HOST_MAX));

    ClientCommandLine none;
    // The count says three but there is no array, so the scan has to test the pointer before it
    // trusts the count.
    client_cmdline_scan(3, nullptr, &none);
    EXPECT_EQ(none.command, CLIENT_CMD_RUN);
    // A null entry is passed over: it gives no host, and the "--version" behind it is still found.
    const char *holes[] = {"vaskoro-client", nullptr, "--version"};
    client_cmdline_scan(3, holes, &none);
    EXPECT_EQ(none.command, CLIENT_CMD_PRINT_VERSION);
    EXPECT_EQ(none.has_host, 0);
}

// Status 0 means the work is done and the program ends, while -1 means nothing was asked for here
// and the client should start. The line is compared whole, so a new version or protocol number has
// to be entered here too.
TEST(ClientCmdline, VersionPrintsTheLineAndStops) {
    const auto [status, text] = act(scan({"--version"}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "Vaskoro RPG client 1.0.0 (protocol v79)\n");

    const auto [go_on, nothing] = act(scan({"--measure-cold-start"}));
    EXPECT_EQ(go_on, -1);
    EXPECT_EQ(nothing, "");
}

TEST(ClientCmdline, HelpPrintsEveryOptionAndStops) {
    const auto [status, text] = act(scan({"--help"}));
    EXPECT_EQ(status, 0);
    // The space after "--profile " matters: without it the search would be satisfied by
    // "--profile-user" even if the plain option were not listed.
    for (const char *opt : {"--help", "--version", "--clear-cache", "--measure-cold-start", "--profile ",
                            "--profile-user", "--profile-pass", "--profile-move", "--profile-clickto",
                            "--profile-seed"})
        EXPECT_NE(text.find(opt), std::string::npos) << opt;
    // rfind with position 0 can match at the very start alone, which makes this a prefix test.
    EXPECT_EQ(text.rfind("Vaskoro RPG 1.0.0\nUsage: vaskoro-client", 0), 0u);
}

TEST(ClientCmdline, ClearCacheEmptiesTheCache) {
    // The paths in this test are relative, so the temporary directory has to stay in scope until
    // the last check.
    TempWorkdir wd;
    TempWorkdir::write("cache/players/man/walk.png", "png");
    TempWorkdir::write("cache/.asset_state", "state");
    TempWorkdir::write("assets/keep.txt", "packaged");
    const auto [status, text] = act(scan({"--clear-cache"}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "asset cache cleared\n");
    EXPECT_FALSE(std::filesystem::exists("cache/players/man/walk.png"));
    // The subdirectories go along with their files, while the packaged file outside cache/ has to
    // survive.
    EXPECT_FALSE(std::filesystem::exists("cache/players"));
    EXPECT_EQ(TempWorkdir::read("assets/keep.txt"), "packaged");
}

} // namespace
