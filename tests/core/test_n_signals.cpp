/* The crash handler, seen from outside: the helper program installs it and
 * faults in a child (under the sanitizers' runtime, told to leave those
 * signals alone), and the test reads its report and exit status. Also the
 * public addr2line, which runs the tool with an argument vector. */
#include <gtest/gtest.h>

#include <link.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_signals.h"
#include "vaskoro/n_spawn.h"
#include "vaskoro/n_str.h"

namespace {

/* The sanitizer runtime must not take the signals the handler owns. */
const char *const SANITIZER_OPTIONS =
    "ASAN_OPTIONS=handle_segv=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";

struct Report {
    int code = -99;
    std::vector<std::string> messages;  // each line less its log prefix
    double seconds = 0;
};

/* Runs `helper crash kind` with the given extra environment. */
Report crash(const std::string &kind, std::vector<std::string> env = {},
             const std::string &helper = VASKORO_PROCESS_HELPER) {
    std::vector<const char *> args = {SANITIZER_OPTIONS};
    for (const std::string &e : env) args.push_back(e.c_str());
    args.push_back(helper.c_str());
    args.push_back("crash");
    args.push_back(kind.c_str());
    args.push_back(nullptr);
    Report r;
    void *out = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    n_spawn_capture("env", args.data(), 60000, 0, &out, &r.code, nullptr);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    N_STR *text = static_cast<N_STR *>(out);
    std::string all = text ? std::string(text->data, text->written) : std::string();
    free_nstr_nolog(&text);
    size_t start = 0;
    while (start < all.size()) {
        size_t nl = all.find('\n', start);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(start, nl - start);
        size_t arrow = line.find("->");
        size_t blank = arrow == std::string::npos ? std::string::npos : line.find(' ', arrow);
        r.messages.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        start = nl + 1;
    }
    return r;
}

std::string dump(const Report &r) {
    std::string s = "exit " + std::to_string(r.code) + "\n";
    for (const std::string &m : r.messages) s += m + "\n";
    return s;
}

}  // namespace

TEST(CrashHandler, FaultsAreNamedAndTracedFromTheFaultingFunction) {
    const struct {
        const char *kind;
        const char *cause;
        const char *frame0_function;  // named by addr2line in frame #0; NULL: any
        const char *caller;           // a later frame naming it
    } cases[] = {
        {"fpe", "Caught SIGFPE: (integer divide by zero)", "crash_divide", "main"},
        {"segv", "Caught SIGSEGV: Segmentation Fault", "crash_null_write", "main"},
        /* the overflow is still reported: the handler runs on its own stack */
        {"recursion", "Caught SIGSEGV: Segmentation Fault", "crash_recurse", "crash_recurse"},
        {"abort", "Caught SIGABRT: usually caused by an abort() or assert()", nullptr, "main"},
    };
    const std::regex frame_line(R"(#(\d+) core_process_helper\+0x[0-9a-f]+ : (\S+) at \S+:\d+.*)");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        Report r = crash(c.kind);
        EXPECT_EQ(r.code, 1) << dump(r);  // an exit, not a death by the signal
        ASSERT_GE(r.messages.size(), 3u) << dump(r);
        EXPECT_EQ(r.messages[0], c.cause);
        for (size_t i = 1; i < r.messages.size(); i++)
            EXPECT_EQ(r.messages[i].rfind("#" + std::to_string(i - 1) + " ", 0), 0u) << dump(r);
        std::smatch m;
        if (c.frame0_function) {
            ASSERT_TRUE(std::regex_match(r.messages[1], m, frame_line)) << dump(r);
            EXPECT_EQ(m[2].str(), c.frame0_function);
        }
        bool caller_seen = false;
        for (size_t i = 2; i < r.messages.size(); i++)
            if (std::regex_match(r.messages[i], m, frame_line) && m[2].str() == c.caller) caller_seen = true;
        EXPECT_TRUE(caller_seen) << dump(r);
    }
}

TEST(CrashHandler, WithoutAddr2lineEveryFrameCarriesTheCommandToRunLater) {
    Report r = crash("fpe", {"PATH=/nonexistent-vaskoro"});
    EXPECT_EQ(r.code, 1);
    ASSERT_GE(r.messages.size(), 3u) << dump(r);
    EXPECT_EQ(r.messages[0], "Caught SIGFPE: (integer divide by zero)");
    const std::regex command(R"(#(\d+) (\S+)\+0x([0-9a-f]+) : addr2line -f -p -e (\S+) 0x([0-9a-f]+))");
    for (size_t i = 1; i < r.messages.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.messages[i], m, command)) << r.messages[i];
        EXPECT_EQ(m[1].str(), std::to_string(i - 1));
        EXPECT_EQ(m[2].str(), m[4].str());
        /* frame #0 is the faulting instruction itself, callers are looked up
         * one byte back, inside their call */
        const unsigned long offset = std::stoul(m[3].str(), nullptr, 16);
        const unsigned long lookup = std::stoul(m[5].str(), nullptr, 16);
        EXPECT_EQ(lookup, i == 1 ? offset : offset - 1) << r.messages[i];
    }
}

TEST(CrashHandler, AnAddressOutsideEveryModuleIsSaidSo) {
    Report r = crash("nomodule");
    EXPECT_EQ(r.code, 1);
    ASSERT_GE(r.messages.size(), 2u) << dump(r);
    EXPECT_EQ(r.messages[0], "Caught SIGILL: (illegal operand)");
    EXPECT_TRUE(std::regex_match(r.messages[1], std::regex(R"(#0 0x[0-9a-f]{16} : in no module)"))) << dump(r);
}

TEST(CrashHandler, AHandlerStuckOnTheLogStillEndsTheProcess) {
    /* another thread holds the log's stream: the handler's first line waits
     * for ever, and the watchdog ends the process */
    Report r = crash("locked");
    EXPECT_EQ(r.code, 1) << dump(r);
    EXPECT_GE(r.seconds, N_CRASH_WATCHDOG_SEC - 1.0);
    EXPECT_LT(r.seconds, 40.0);
}

TEST(CrashHandler, AProgramPathWithShellCharactersIsOnlyAPath) {
    TempWorkdir dir;
    const std::filesystem::path copy = dir.path() / "crash helper; touch x";
    std::filesystem::copy_file(VASKORO_PROCESS_HELPER, copy);
    Report r = crash("fpe", {}, copy.string());
    EXPECT_EQ(r.code, 1);
    ASSERT_GE(r.messages.size(), 2u) << dump(r);
    EXPECT_EQ(r.messages[1].rfind("#0 crash helper; touch x+0x", 0), 0u) << dump(r);
    EXPECT_NE(r.messages[1].find(" : crash_divide at "), std::string::npos) << dump(r);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

TEST(CrashHandler, TraceWithoutASignalListsEveryFrame) {
    Report r = crash("trace");
    EXPECT_EQ(r.code, 0);
    bool named = false;
    for (const std::string &m : r.messages)
        if (m.find(" : trace_here at ") != std::string::npos) named = true;
    EXPECT_TRUE(named) << dump(r);
}

namespace {

__attribute__((noinline)) int probe_function(int x) { return x * 3 + 1; }

}  // namespace

TEST(Addr2line, AnswersForAnOffsetAndRunsNoShell) {
    // addr2line takes the address inside the file: the function's address
    // less the program's load bias, the first module dl_iterate_phdr lists
    // (no bias when the program is linked at a fixed address).
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            *static_cast<uintptr_t *>(data) = info->dlpi_addr;
            return 1;
        },
        &bias);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(&probe_function) - bias;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    LogCapture cap(LOG_ERR);
    EXPECT_EQ(addr2line(exe, reinterpret_cast<const void *>(offset)), 0);
    ASSERT_EQ(cap.messages().size(), 1u) << cap.text();
    EXPECT_NE(cap.messages()[0].find("probe_function"), std::string::npos) << cap.text();
    EXPECT_EQ(probe_function(1), 4);

    TempWorkdir dir;
    cap.clear();
    EXPECT_EQ(addr2line("no such file; touch y", reinterpret_cast<const void *>(offset)), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "y"));
    EXPECT_EQ(cap.text(), "");
}
