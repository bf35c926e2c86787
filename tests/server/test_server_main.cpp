// The vaskoro-server executable: started from the project root with a port
// alone it serves the sample world, logs the connections it opens and
// closes, and stops cleanly on SIGTERM; an ordinary bot session on it logs
// no error on either side; a stop that cannot write what it holds exits
// with a failure. The tests' starter of it allocates nothing between
// its fork and the program's start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "game_bot.h"
#include "log_capture.h"
#include "map_chunk.h"
#include "map_load.h"
#include "msg_types.h"
#include "server_process.h"
#include "temp_workdir.h"

namespace {

/* The executable beside the test binaries' directory: <build>/vaskoro-server. */
std::filesystem::path server_exe() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "vaskoro-server";
}

/* Reads the child's stdout until the "listening on" line; its port or 0. */
int read_port(int fd) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) return 0;
        out.append(buf, (size_t)n);
        size_t at = out.find("listening on 127.0.0.1:");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos)
            return atoi(out.c_str() + at + strlen("listening on 127.0.0.1:"));
    }
    return 0;
}

TEST(ServerExecutable, ServesTheSampleWorldFromTheProjectRootAndStopsOnSigterm) {
    TempWorkdir wd;
    std::string data = (wd.path() / "server-data").string();
    std::string log = (wd.path() / "server.log").string();
    std::string exe = server_exe().string();
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || chdir(VASKORO_SOURCE_DIR) != 0) _exit(99);
        dup2(out[1], 1);
        dup2(err, 2);
        close(out[0]);
        execl(exe.c_str(), "vaskoro-server", "--port", "0", "--data", data.c_str(), (char *)nullptr);
        _exit(98);
    }
    close(out[1]);
    int port = read_port(out[0]);
    EXPECT_GT(port, 0);
    if (port > 0) {
        GameBot bot;
        ASSERT_TRUE(bot.connect(port));
        bot.send(MSG_HELLO, {79, 0});
        EXPECT_EQ(bot.next().type, MSG_HELLO_ACK);
        EXPECT_EQ(bot.next().type, MSG_ASSET_MANIFEST);
    }
    kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; i++) /* 60 s at most */
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text = TempWorkdir::read(log);
    EXPECT_NE(text.find("connection opened, peer 127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("connection closed, peer 127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("stopping on a signal; saving"), std::string::npos) << text;
}

/* The lines of text at ERR or worse, as the log writes them. */
std::string error_lines(const std::string &text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        for (const char *level : {"EMERG:", "ALERT:", "CRITICAL:", "ERR:"})
            if (line.find(level) != std::string::npos && line.find(level) < 8) out += line + "\n";
        at = nl + 1;
    }
    return out;
}

/* A new player's session on the stand-in with the sample world: account,
 * roll, login, a walk, goodbye. Neither the server's log nor the bot's side
 * holds an error. */
TEST(ServerExecutable, AnOrdinaryBotSessionLogsNoError) {
    TempWorkdir wd;
    const std::string assets = std::string(VASKORO_SOURCE_DIR) + "/assets";
    ServerProcess srv;
    ASSERT_TRUE(srv.start(0, assets, (wd.path() / "server-data").string()));
    MapMeta meta;
    ASSERT_TRUE(map_load_meta((assets + "/maps/world_valdor").c_str(), &meta));
    const int sx = meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x;
    const int sy = meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y;
    LogCapture bot_log(6);
    {
        GameBot bot;
        ASSERT_TRUE(bot_roll_new_account(bot, srv.port(), "wanderer", "wander-pass"));
        /* the world is entered with the first clock sync, as the client does */
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
        EXPECT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
        bot.send(MSG_MOVE_TO, {sx + 3, sy});
        EXPECT_EQ(bot.wait_for(MSG_MOVE_TO_ACK).type, MSG_MOVE_TO_ACK);
        bot.send(MSG_DISCONNECT, {});
        EXPECT_TRUE(bot.wait_closed());
    }
    /* the server has logged the session's end before its log is read */
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    std::string text;
    while ((text = TempWorkdir::read(srv.log_path())).find("connection closed") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(text.find("connection closed"), std::string::npos) << text;
    EXPECT_EQ(error_lines(text), "");
    EXPECT_EQ(bot_log.errors().size(), 0u) << bot_log.text();
}

/* A clean stop with a player still in the world: the server says goodbye,
 * saves and ends its threads without a line at error level. */
TEST(ServerExecutable, ACleanStopLogsNoError) {
    TempWorkdir wd;
    const std::string assets = std::string(VASKORO_SOURCE_DIR) + "/assets";
    ServerProcess srv;
    ASSERT_TRUE(srv.start(0, assets, (wd.path() / "server-data").string()));
    GameBot bot;
    ASSERT_TRUE(bot_roll_new_account(bot, srv.port(), "stayer", "stayer-pass"));
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
    EXPECT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
    EXPECT_EQ(srv.stop(), 0);
    const std::string text = TempWorkdir::read(srv.log_path());
    EXPECT_NE(text.find("stopping on a signal; saving"), std::string::npos) << text;
    EXPECT_NE(text.find("connection closed"), std::string::npos) << text;
    EXPECT_EQ(error_lines(text), "");
}

/* A clean stop that cannot write what it holds (the player's file has a
 * folder in its place) exits with a failure and says why at error level: a
 * service manager must not take the loss for a clean stop. */
TEST(ServerExecutable, AStopThatCannotWriteEverythingExitsWithAFailure) {
    TempWorkdir wd;
    const std::string data = (wd.path() / "server-data").string();
    ServerProcess srv;
    ASSERT_TRUE(srv.start(0, std::string(VASKORO_SOURCE_DIR) + "/assets", data));
    GameBot bot;
    ASSERT_TRUE(bot_roll_new_account(bot, srv.port(), "stayer", "stayer-pass"));
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
    EXPECT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
    /* a save landing between the two steps puts the file back: again */
    const std::filesystem::path file = std::filesystem::path(data) / "accounts" / "stayer.json";
    std::error_code ec;
    for (int i = 0; i < 100 && !std::filesystem::is_directory(file, ec); i++) {
        std::filesystem::remove(file, ec);
        std::filesystem::create_directories(file / "in-the-way", ec);
    }
    ASSERT_TRUE(std::filesystem::is_directory(file, ec));
    EXPECT_EQ(srv.stop(), 1);
    const std::string errors = error_lines(TempWorkdir::read(srv.log_path()));
    EXPECT_NE(errors.find("'stayer' could not be saved before the stop"), std::string::npos) << errors;
    EXPECT_NE(errors.find("server: stopped without writing everything"), std::string::npos) << errors;
}

/* The sanitizers' allocator hook (their runtime has it; GCC installs no
 * header for it). Weak: absent without a sanitizer. */
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

/* Allocations made by a process other than the test's since the hooks
 * went in, counted in memory the test's forked children share. */
pid_t g_test_pid = 0;
std::atomic<int> *g_child_allocations = nullptr;
void count_child_allocation(const volatile void *, size_t) {
    if (g_child_allocations && getpid() != g_test_pid) g_child_allocations->fetch_add(1);
}
void ignore_free(const volatile void *) {}

/* The client's flows start the stand-in from a process whose threads
 * (the client's, the driver's) allocate all the time. A child of such a
 * fork that allocates before its exec can find the allocator's lock held
 * by a thread that does not exist in the child, and waits forever: the
 * start then gave up after four minutes. The child must reach the exec
 * without an allocation of its own. */
TEST(ServerExecutable, TheTestStarterAllocatesNothingBetweenForkAndExec) {
    if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "no sanitizer allocator to watch";
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_child_allocations = new (shared) std::atomic<int>(0);
    g_test_pid = getpid();
    ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(count_child_allocation, ignore_free), 0);
    /* what a bare fork and exec allocates in the child (the sanitizer's own
     * bookkeeping may) */
    const pid_t bare = fork();
    ASSERT_GE(bare, 0);
    if (bare == 0) {
        execl("/bin/true", "true", (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(bare, &status, 0), bare);
    const int baseline = g_child_allocations->exchange(0);
    TempWorkdir wd;
    ServerProcess srv;
    ASSERT_TRUE(srv.start(0, std::string(VASKORO_SOURCE_DIR) + "/assets", (wd.path() / "server-data").string()));
    srv.kill_now();
    EXPECT_EQ(g_child_allocations->load(), baseline);
    g_child_allocations = nullptr;
    munmap(shared, sizeof(std::atomic<int>));
}

} // namespace
