/* Child processes: capture with its time-out and cap, arguments passed as
 * they are, waits with a cancel flag, detached starts, pipes both ways,
 * system_nb, and a SIGCHLD reaper turning waits into reported failures.
 * Children are real programs (sh, cat, printf, sleep); tests wait for their
 * exit or their files, never for a guessed time. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "scoped_env.h"
#include "temp_workdir.h"
#include "vaskoro/n_daemon.h"
#include "vaskoro/n_spawn.h"
#include "vaskoro/n_str.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(20);

/* One capture's results. */
struct Captured {
    int ok = -99;
    int code = -99;
    int flags = -99;
    std::string out;
    double seconds = 0;
};

Captured capture(const char *program, std::vector<const char *> args, int timeout_ms = 0, size_t max_output = 0) {
    args.push_back(nullptr);
    Captured c;
    void *out = nullptr;
    const auto t0 = Clock::now();
    c.ok = n_spawn_capture(program, args.data(), timeout_ms, max_output, &out, &c.code, &c.flags);
    c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    N_STR *s = static_cast<N_STR *>(out);
    if (s) c.out.assign(s->data, s->written);
    free_nstr_nolog(&s);
    return c;
}

/* Waits until pid is gone or a zombie nobody here can reap (its parent
 * died): either way it runs no more. */
bool wait_until_not_running(pid_t pid) {
    const auto until = Clock::now() + DEADLINE;
    while (Clock::now() < until) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::string stat = TempWorkdir::read("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool wait_for_file(const std::string &path) {
    const auto until = Clock::now() + DEADLINE;
    while (Clock::now() < until) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(SpawnCapture, ArgumentsReachTheProgramAsTheyAre) {
    TempWorkdir dir;
    Captured c = capture("printf", {"%s|", "a b", "$(touch x)", "; touch y", "'q'"});
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.flags, 0);
    EXPECT_EQ(c.out, "a b|$(touch x)|; touch y|'q'|");
    EXPECT_FALSE(std::filesystem::exists("x"));
    EXPECT_FALSE(std::filesystem::exists("y"));
}

TEST(SpawnCapture, TimeOutStopsTheWholeGroupKeepingEarlierOutput) {
    /* the shell ignores SIGTERM and so does its sleeping child: only the
     * SIGKILL to the group two seconds later ends them. The shell says it
     * has set its trap ("before", and its child's pid): a machine so busy
     * that the time-out came first ran another case (SIGTERM was enough),
     * so that run is repeated with a longer time-out */
    Captured c;
    int timeout_ms = 500;
    for (; timeout_ms <= 64000; timeout_ms *= 2) {
        LogCapture cap(LOG_NOTICE);
        c = capture("sh", {"-c", "trap '' TERM; echo before; sleep 60 & echo $!; wait"}, timeout_ms);
        if (c.out.find('\n', 7) == std::string::npos) continue;
        EXPECT_TRUE(cap.has("n_spawn_capture: sh stopped after " + std::to_string(timeout_ms) + " msecs"))
            << cap.text();
        break;
    }
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.code, -1);
    EXPECT_EQ(c.flags & CAPTURE_TIMED_OUT, CAPTURE_TIMED_OUT);
    /* the two seconds' grace after SIGTERM are a floor; load only adds */
    EXPECT_GE(c.seconds, 2.0);
    ASSERT_EQ(c.out.rfind("before\n", 0), 0u) << c.out;
    const pid_t grandchild = (pid_t)std::stol(c.out.substr(7));
    EXPECT_TRUE(wait_until_not_running(grandchild));
}

TEST(SpawnCapture, OutputCapKeepsTheFirstBytesAndDrainsTheRest) {
    Captured c = capture("sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' a; exit 3"}, 60000, 10);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.code, 3);
    EXPECT_EQ(c.flags, CAPTURE_TRUNCATED);
    EXPECT_EQ(c.out, "aaaaaaaaaa");
}

TEST(SpawnCapture, LargeOutputsArriveByteForByte) {
    /* whatever is still in the pipe when the child is reaped belongs to the
     * output too; bytes of every value, so a lost or doubled block shows */
    TempWorkdir dir;
    for (size_t size : {(size_t)2 << 20, (size_t)8 << 20, (size_t)30 << 20}) {
        std::string content(size, '\0');
        uint32_t x = 2463534242u;
        for (char &c : content) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = (char)(x >> 24);
        }
        TempWorkdir::write("big.bin", content);
        Captured c = capture("cat", {"big.bin"});
        EXPECT_TRUE(c.ok) << size;
        EXPECT_EQ(c.flags, 0) << size;
        EXPECT_EQ(c.out.size(), size);
        EXPECT_TRUE(c.out == content) << size << " bytes differ";
    }
}

TEST(SpawnCapture, WhatTheChildLeftRunningDoesNotHoldTheCapture) {
    TempWorkdir dir;
    /* a quiet leftover holding the pipe: the output is complete, nothing cut */
    Captured quiet = capture("sh", {"-c", "echo hi; sleep 60 & echo $! > sleeper.pid"});
    EXPECT_TRUE(quiet.ok);
    EXPECT_EQ(quiet.flags, 0);
    EXPECT_EQ(quiet.out, "hi\n");
    const pid_t sleeper = (pid_t)std::stol(TempWorkdir::read("sleeper.pid"));
    kill(sleeper, SIGKILL);
    EXPECT_TRUE(wait_until_not_running(sleeper));

    /* a leftover that keeps writing: the capture ends, and says it cut. The
     * child ends only once the writer has written more than a pipe holds
     * and said so in a file: one not yet writing when the child ended (a
     * slow start on a loaded machine) would look like a quiet one */
    Captured chatty = capture("sh", {"-c", "awk 'BEGIN { for (i = 0; ; i++) { print \"y\"; "
                                           "if (i == 100000) { print \"\" > \"writing\"; close(\"writing\") } } }' & "
                                           "echo $! > writer.pid; until [ -e writing ]; do sleep 0.01; done"});
    EXPECT_TRUE(chatty.ok);
    EXPECT_EQ(chatty.code, 0);
    EXPECT_EQ(chatty.flags, CAPTURE_TRUNCATED);
    EXPECT_GT(chatty.out.size(), 0u);
    EXPECT_EQ(chatty.out.find_first_not_of("y\n"), std::string::npos);
    /* the closed pipe ends it at its next write */
    const pid_t writer = (pid_t)std::stol(TempWorkdir::read("writer.pid"));
    EXPECT_TRUE(wait_until_not_running(writer));
}

TEST(SpawnCapture, ShellCaptureRunsACommandLine) {
    void *out = nullptr;
    int code = -99, flags = -99;
    EXPECT_FALSE(n_shell_capture("echo hi; exit 4", 0, 0, &out, &code, &flags));
    N_STR *s = static_cast<N_STR *>(out);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->data, "hi\n");
    EXPECT_EQ(code, 4);
    EXPECT_EQ(flags, 0);
    free_nstr(&s);
}

TEST(SpawnCapture, MissingProgramExitsWith127) {
    LogCapture cap(LOG_ERR);
    Captured c = capture("vaskoro-no-such-program", {});
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.code, 127);
    EXPECT_TRUE(cap.has("n_spawn_capture: vaskoro-no-such-program could not be found or started")) << cap.text();

    int code = -99;
    EXPECT_FALSE(n_spawn_wait("vaskoro-no-such-program", nullptr, &code));
    EXPECT_EQ(code, 127);
    EXPECT_TRUE(cap.has("n_spawn_wait: vaskoro-no-such-program could not be found or started"));
    /* the failure happens in the grandchild, which nobody waits for */
    EXPECT_TRUE(n_spawn_detached("vaskoro-no-such-program", nullptr));
}

TEST(Spawn, SixtyTwoArgumentsPassAndSixtyThreeAreRefusedBeforeAnyFork) {
    std::vector<const char *> args(62, "x");
    args.push_back(nullptr);
    void *out = nullptr;
    int code = -99, flags = 0;
    EXPECT_TRUE(n_spawn_capture("true", args.data(), 0, 0, &out, &code, &flags));
    EXPECT_EQ(code, 0);
    N_STR *s = static_cast<N_STR *>(out);
    free_nstr(&s);

    args.back() = "x";
    args.push_back(nullptr);
    LogCapture cap(LOG_ERR);
    struct Row {
        const char *line;
        bool (*call)(const char **args);
    } rows[] = {
        {"n_spawn_capture: more than 62 arguments",
         [](const char **a) { return n_spawn_capture("true", a, 0, 0, nullptr, nullptr, nullptr) != 0; }},
        {"n_spawn_wait: more than 62 arguments",
         [](const char **a) {
             int c = 0;
             return n_spawn_wait("true", a, &c) != 0;
         }},
        {"n_spawn_detached: more than 62 arguments", [](const char **a) { return n_spawn_detached("true", a) != 0; }},
        {"n_spawn_pipe_open: more than 62 arguments",
         [](const char **a) { return n_spawn_pipe_open("true", a, nullptr) != nullptr; }},
        {"n_spawn_pipe_open_read: more than 62 arguments",
         [](const char **a) { return n_spawn_pipe_open_read("true", a, nullptr) != nullptr; }},
    };
    for (const Row &row : rows) {
        cap.clear();
        EXPECT_FALSE(row.call(args.data())) << row.line;
        EXPECT_TRUE(cap.has(row.line)) << cap.text();
    }
    /* no child was made: nothing is left to reap */
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, PopenJoinsLinesWithoutNewlines) {
    void *out = nullptr;
    int ret = -1;
    char cmd[] = "printf 'a\\nb\\n'; exit 2";
    EXPECT_TRUE(n_popen(cmd, 64, &out, &ret));
    N_STR *s = static_cast<N_STR *>(out);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->data, "ab");
    EXPECT_EQ(ret, 2);
    free_nstr(&s);

    LogCapture cap(LOG_ERR);
    EXPECT_FALSE(n_popen(cmd, 65537, &out, &ret));
    EXPECT_TRUE(cap.has("read_buf_size 65537 exceeds safe stack limit"));
    EXPECT_FALSE(n_popen(cmd, (size_t)INT32_MAX + 1, &out, &ret));
    EXPECT_TRUE(cap.has("read_buf_size buffer size is too large for fgets (2147483648>2147483647)"));
    EXPECT_FALSE(n_popen(cmd, 1, &out, &ret));  // fgets could never finish
}

TEST(SpawnWait, ExitCodesAndSignals) {
    int code = -99;
    EXPECT_TRUE(n_spawn_wait("true", nullptr, &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(n_spawn_wait("false", nullptr, &code));
    EXPECT_EQ(code, 1);
    LogCapture cap(LOG_ERR);
    const char *args[] = {"-c", "kill -KILL $$", nullptr};
    EXPECT_FALSE(n_spawn_wait("sh", args, &code));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(cap.has("n_spawn_wait: sh was ended by a signal"));
}

namespace {

volatile sig_atomic_t cancel_flag = 0;
char trap_ready_path[512];
/* The flag rises at the first tick after the child said its trap is set:
 * raised before, its SIGTERM would end the child and the SIGKILL path
 * would go untested. The ticks then stop, so none shortens the wait's
 * own pauses between its checks (access and setitimer are plain system
 * calls, safe in a handler). */
void raise_cancel_once_trapped(int) {
    if (access(trap_ready_path, F_OK) != 0) return;
    cancel_flag = 1;
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

}  // namespace

TEST(SpawnWait, CancelStopsAChildThatIgnoresSigtermWithSigkill) {
    TempWorkdir dir;
    snprintf(trap_ready_path, sizeof trap_ready_path, "%s/trapped", dir.path().c_str());
    cancel_flag = 0;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = raise_cancel_once_trapped;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old);
    /* ticks from a timer: the wait must read the flag afresh */
    struct itimerval every_50ms = {{0, 50000}, {0, 50000}};
    setitimer(ITIMER_REAL, &every_50ms, nullptr);

    LogCapture cap(LOG_NOTICE);
    const std::string script = std::string("trap '' TERM; : > '") + trap_ready_path + "'; exec sleep 60";
    const char *args[] = {"-c", script.c_str(), nullptr};
    int code = -99;
    const auto t0 = Clock::now();
    EXPECT_FALSE(n_spawn_wait_cancel("sh", args, &code, &cancel_flag));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(code, -1);
    /* SIGTERM at the first check after the flag, SIGKILL 20 checks later:
     * those two seconds are a floor; load only adds */
    EXPECT_GE(seconds, 2.0);
    EXPECT_TRUE(cap.has("n_spawn_wait_cancel: sh stopped")) << cap.text();
}

TEST(SpawnDetached, OpenWithDefaultRunsXdgOpenFromPath) {
    TempWorkdir dir;
    const std::string bin = (dir.path() / "bin").string();
    TempWorkdir::write("bin/xdg-open",
                       "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/../opened.tmp\" && "
                       "mv \"$(dirname \"$0\")/../opened.tmp\" \"$(dirname \"$0\")/../opened\"\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    ScopedEnv path("PATH", bin + ":" + getenv("PATH"));
    EXPECT_TRUE(n_open_with_default("/tmp/a file; with $(stuff)"));
    ASSERT_TRUE(wait_for_file((dir.path() / "opened").string()));
    EXPECT_EQ(TempWorkdir::read("opened"), "/tmp/a file; with $(stuff)");
}

TEST(SpawnPipe, WrittenBytesReachTheChildAndItsLog) {
    TempWorkdir dir;
    const std::string log = (dir.path() / "cat.log").string();
    N_SPAWN_PIPE *sp = n_spawn_pipe_open("cat", nullptr, log.c_str());
    ASSERT_NE(sp, nullptr);
    EXPECT_TRUE(n_spawn_pipe_write(sp, "hello", 5));
    EXPECT_TRUE(n_spawn_pipe_write(sp, "", 0));
    int code = -99;
    EXPECT_TRUE(n_spawn_pipe_close(&sp, 0, &code));
    EXPECT_EQ(sp, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(TempWorkdir::read(log), "hello");
}

TEST(SpawnPipe, WritingToAChildThatExitedFailsWithoutSigpipe) {
    N_SPAWN_PIPE *sp = n_spawn_pipe_open("true", nullptr, nullptr);
    ASSERT_NE(sp, nullptr);
    /* its exit, observed without reaping it */
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, (id_t)sp->child, &info, WEXITED | WNOWAIT), 0);
    LogCapture cap(LOG_ERR);
    EXPECT_FALSE(n_spawn_pipe_write(sp, "data", 4));
    EXPECT_TRUE(cap.has("n_spawn_pipe_write: true stopped reading: Broken pipe")) << cap.text();
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    int code = -99;
    EXPECT_TRUE(n_spawn_pipe_close(&sp, 0, &code));
    EXPECT_EQ(code, 0);
}

TEST(SpawnPipe, StopEndsASleepingChild) {
    const char *args[] = {"60", nullptr};
    N_SPAWN_PIPE *sp = n_spawn_pipe_open("sleep", args, nullptr);
    ASSERT_NE(sp, nullptr);
    LogCapture cap(LOG_NOTICE);
    int code = -99;
    EXPECT_FALSE(n_spawn_pipe_close(&sp, 1, &code));
    EXPECT_EQ(sp, nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(cap.has("n_spawn_pipe_close: sleep stopped")) << cap.text();
}

TEST(SpawnPipe, ReadingPipeGivesTheOutputAndRefusesWrongDirections) {
    const char *args[] = {"abc", nullptr};
    N_SPAWN_PIPE *reader = n_spawn_pipe_open_read("printf", args, nullptr);
    ASSERT_NE(reader, nullptr);
    char buf[16] = {};
    EXPECT_EQ(n_spawn_pipe_read(reader, buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(n_spawn_pipe_read(reader, buf, sizeof buf), 0u);
    LogCapture cap(LOG_ERR);
    EXPECT_FALSE(n_spawn_pipe_write(reader, "x", 1));
    EXPECT_TRUE(cap.has("n_spawn_pipe_write: printf was started to be read from"));
    int code = -99;
    EXPECT_TRUE(n_spawn_pipe_close(&reader, 0, &code));

    N_SPAWN_PIPE *writer = n_spawn_pipe_open("cat", nullptr, "/dev/null");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(n_spawn_pipe_read(writer, buf, sizeof buf), (size_t)-1);
    EXPECT_TRUE(cap.has("n_spawn_pipe_read: cat was started to be written to"));
    EXPECT_TRUE(n_spawn_pipe_close(&writer, 0, &code));
}

TEST(SystemNb, PipesToAndFromAShellCommand) {
    int from = -1, to = -1;
    pid_t pid = system_nb("read line; echo \"got $line\"", &from, &to);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(write(to, "ping\n", 5), 5);
    close(to);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = read(from, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(from);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "got ping\n");
}

TEST(SystemNb, ShellThatCannotRunWritesOneLogLineAndExits42) {
    LogCapture cap(LOG_ERR);
    pid_t pid;
    {
        ScopedEnv path("PATH", "/nonexistent-vaskoro");
        pid = system_nb("true", nullptr, nullptr);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), N_SPAWN_SYSTEM_NB_FAILED);
    std::vector<std::string> lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u) << cap.text();
    EXPECT_NE(lines[0].find("ERR:"), std::string::npos);
    EXPECT_NE(lines[0].find("->system_nb:"), std::string::npos);
    EXPECT_NE(lines[0].find("n_spawn.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].find(": exec failed: No such file or directory"), std::string::npos) << lines[0];
}

namespace {

/* Runs in a child of its own: the reaper is process-wide. Exit 0 when the
 * capture reported the failed wait and the handler wrote its line. */
[[noreturn]] void capture_under_reaper() {
    LogCapture cap(LOG_DEBUG);
    if (!sigchld_handler_installer()) _exit(10);
    int code = 0;
    int flags = 0;
    const int ok = n_spawn_capture("true", nullptr, 0, 0, nullptr, &code, &flags);
    if (ok || code != -1) _exit(11);
    if (!cap.contains("n_spawn_capture: waiting for true failed: No child processes")) _exit(12);
    if (!cap.contains("Signal " + std::to_string(SIGCHLD))) _exit(13);
    _exit(0);
}

}  // namespace

TEST(SpawnReaper, AReaperMakesACaptureReportAFailedWait) {
    EXPECT_EXIT(capture_under_reaper(), ::testing::ExitedWithCode(0), "");
}
