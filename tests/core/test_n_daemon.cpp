/* Daemon mode and process facts: the helper program becomes a daemon in a
 * child and reports what it then is; path extensions, hidden strings, the
 * host name, the environment dump with its secrets hidden, n_abort. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_daemon.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_spawn.h"

namespace {

/* key=value lines of the daemon's report. */
std::map<std::string, std::string> parse_report(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace

TEST(Daemon, TheDaemonIsDetachedAtRootWithNothingButDevNull) {
    TempWorkdir dir;
    const std::string report = (dir.path() / "report").string();
    const char *args[] = {"ASAN_OPTIONS=detect_leaks=0", VASKORO_PROCESS_HELPER, "daemon", report.c_str(), nullptr};
    int code = -99;
    /* the helper's own process leaves as soon as it has forked */
    ASSERT_TRUE(n_spawn_wait("env", args, &code));
    EXPECT_EQ(code, 0);
    /* the daemon writes its report whole (a rename) when it is done */
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(report));
    auto facts = parse_report(TempWorkdir::read(report));
    ASSERT_FALSE(facts["helper_pid"].empty());
    EXPECT_NE(facts["ppid"], facts["helper_pid"]);
    EXPECT_EQ(facts["session_leader"], "0");  // forked twice: it can never take a terminal again
    EXPECT_EQ(facts["cwd"], "/");
    EXPECT_EQ(facts["umask"], "0");
    for (const char *fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(facts[fd], "/dev/null") << fd;
    EXPECT_EQ(facts["open_from_3"], "");
    EXPECT_EQ(facts["sigchld_kept"], "1");
    EXPECT_EQ(facts["prog_name"], std::filesystem::path(VASKORO_PROCESS_HELPER).filename().string());
}

TEST(ProcessFacts, FileExtension) {
    const struct {
        const char *path;
        const char *extension;
    } cases[] = {
        {"a/b.tar.gz", ".gz"}, {"a/.bashrc", ""}, {"file.", ""},  {"noext", ""},
        {"a.b/c", ""},         {".hidden", ""},  {"a\\b.txt", ".txt"}, {"x.y", ".y"}, {"", ""},
    };
    for (const auto &c : cases) {
        std::string path = c.path;
        char *ext = n_get_file_extension(path.data());
        EXPECT_STREQ(ext, c.extension) << c.path;
        if (!*c.extension) {
            EXPECT_EQ(ext, path.data() + path.size()) << c.path;  // the terminator itself
        }
    }
    EXPECT_STREQ(n_get_file_extension(nullptr), "");
}

TEST(ProcessFacts, HiddenStringAndProgramDirectory) {
    char buf[16];
    N_HIDE_STR(buf, 'v', 'a', 's', 'k', 0);
    EXPECT_STREQ(buf, "vask");

    char *dir = get_prog_dir();
    char *name = get_prog_name();
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(name, nullptr);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(dir) + "/" + name, std::string(exe, (size_t)n));
    free(dir);
    free(name);
}

TEST(ProcessFacts, ComputerNameAndItsFallback) {
    char name[256];
    ASSERT_TRUE(get_computer_name(name, sizeof name));
    char expected[256] = {};
    gethostname(expected, sizeof expected);
    EXPECT_STREQ(name, expected);

    /* no host name fits two bytes: the fallback, cut to fit */
    LogCapture cap(LOG_ERR);
    char small[2] = {'z', 'z'};
    EXPECT_FALSE(get_computer_name(small, sizeof small));
    EXPECT_STREQ(small, "U");
    EXPECT_TRUE(cap.has("File name too long on gethostname !")) << cap.text();
    EXPECT_FALSE(get_computer_name(nullptr, 8));
    EXPECT_FALSE(get_computer_name(name, 0));
}

TEST(ProcessFacts, FileExist) {
    TempWorkdir dir;
    TempWorkdir::write("here", "x");
    EXPECT_TRUE(file_exist("here"));
    EXPECT_FALSE(file_exist("not-here"));
    EXPECT_FALSE(file_exist(nullptr));
}

TEST(ProcessFacts, EnvironmentDumpHidesSecrets) {
    const struct {
        const char *name;
        const char *value;
        const char *line;
    } cases[] = {
        {"VASKORO_T_PLAIN", "visible", "env: VASKORO_T_PLAIN=visible"},
        {"VASKORO_T_DB_PASSWORD", "hunter2", "env: VASKORO_T_DB_PASSWORD=<hidden>"},
        {"vaskoro_t_api_token", "tok123", "env: vaskoro_t_api_token=<hidden>"},
        {"VASKORO_T_SECRET_X", "s3", "env: VASKORO_T_SECRET_X=<hidden>"},
        {"VASKORO_T_SSH_KEY", "k", "env: VASKORO_T_SSH_KEY=<hidden>"},
        {"VASKORO_T_AUTHORIZATION", "Bearer b", "env: VASKORO_T_AUTHORIZATION=<hidden>"},
        {"VASKORO_T_COOKIE", "c=1", "env: VASKORO_T_COOKIE=<hidden>"},
        {"VASKORO_T_CREDENTIALS", "cr", "env: VASKORO_T_CREDENTIALS=<hidden>"},
        {"VASKORO_T_SESSION_ID", "sid", "env: VASKORO_T_SESSION_ID=<hidden>"},
        {"VASKORO_T_DB_PWD", "pw", "env: VASKORO_T_DB_PWD=<hidden>"},
        {"VASKORO_T_OLDPWD", "/home", "env: VASKORO_T_OLDPWD=/home"},
        {"VASKORO_T_PROXY", "http://user:pa55@proxy.example:8080/x",
         "env: VASKORO_T_PROXY=http://<hidden>@proxy.example:8080/x"},
        {"VASKORO_T_MIRRORS", "https://a:b@one/ https://two/ ftp://c@three",
         "env: VASKORO_T_MIRRORS=https://<hidden>@one/ https://two/ ftp://<hidden>@three"},
        {"VASKORO_T_MAIL", "mailto:someone@example.org", "env: VASKORO_T_MAIL=mailto:someone@example.org"},
        // unescaped passwords holding what ends an authority
        {"VASKORO_T_SLASH", "http://bob:pa/ss@proxy:3128", "env: VASKORO_T_SLASH=http://<hidden>@proxy:3128"},
        {"VASKORO_T_HASH", "http://bob:p#w?d@proxy:3128/", "env: VASKORO_T_HASH=http://<hidden>@proxy:3128/"},
        {"VASKORO_T_LIST", "http://h1/,http://u:x/y@h2", "env: VASKORO_T_LIST=http://h1/,http://<hidden>@h2"},
    };
    for (const auto &c : cases) setenv(c.name, c.value, 1);
    LogCapture cap(LOG_INFO);
    log_environment(LOG_INFO);
    for (const auto &c : cases) {
        EXPECT_TRUE(cap.has(c.line)) << c.line;
        unsetenv(c.name);
    }
    for (const char *secret : {"hunter2", "tok123", "pa55", "Bearer", "pa/ss", "p#w?d", "u:x/y"})
        EXPECT_FALSE(cap.contains(secret)) << secret;
    cap.clear();
    log_environment(LOG_DEBUG);  // below the level: nothing
    EXPECT_EQ(cap.text(), "");
}

TEST(ProcessFacts, AbortWritesItsMessageAndExitsWithOne) {
    EXPECT_EXIT(n_abort("fatal: %s %d", "code", 7), ::testing::ExitedWithCode(1), "fatal: code 7");
}
