/* The stand-in's chat-log page (the answer to a moderator's 278): 50 lines
 * at the first, middle and last page of a generated 200 000-line day log,
 * against GNU sed printing the same lines (`sed -n 'A,Bp' FILE`, run through
 * posix_spawnp, no shell, output to /dev/null); warm page cache. Ratios
 * printed after one run. */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "server_internal.h"

// POSIX leaves it to the program to declare this. It is passed to posix_spawnp so that sed gets
// our environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 200000;
constexpr int kPage = 50;
const char *const kDay = "2026_03_05.log";
// Offsets count from 0: 0, 100000 and 199950. The last page ends exactly on the final line, so all
// three are full pages.
const std::vector<long> kOffsets = {0, kLines / 2, kLines - kPage};

std::string g_dir;

bool make_log() {
    FILE *f = std::fopen((g_dir + "/" + kDay).c_str(), "w");
    if (!f) return false;
    for (int i = 0; i < kLines; i++)
        std::fprintf(f, "%02d:%02d:%02d [%d] player_%d: line %d of the day, something said in the square\n",
                     i / 3600 % 24, i / 60 % 60, i % 60, i % 4, i % 97, i);
    return std::fclose(f) == 0;
}

// Takes the strings by value, so the char pointers in argv refer to storage that lives until the
// child has been waited for.
bool run_tool(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Returns an error number directly instead of -1 with errno, hence the comparison with 0.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Waiting makes the measured time cover the tool's whole run and reaps the child.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_chat_log_page(benchmark::State &state) {
    const int offset = (int)state.range(0);
    std::vector<std::string> lines;
    for (auto _ : state) {
        // The return value must be the line count of the whole log, not of the page, so both the
        // total and the page size are checked.
        if (chat_log_read(g_dir, kDay, offset, kPage, &lines) != kLines || lines.size() != (size_t)kPage)
            state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(lines.data());
    }
}

void BM_sed_page(benchmark::State &state) {
    // sed numbers lines from 1: offset 100000 becomes the range 100001,100050p. The script does
    // not quit after the page, so sed reads on to the end of the file.
    const long first = state.range(0) + 1;
    const std::string range = std::to_string(first) + "," + std::to_string(first + kPage - 1) + "p";
    for (auto _ : state)
        if (!run_tool({"sed", "-n", range, g_dir + "/" + kDay})) state.SkipWithError("sed failed");
}

// Real time is needed because sed works in a child process, whose CPU time would not appear in
// this process's own figure.
BENCHMARK(BM_chat_log_page)->ArgsProduct({kOffsets})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sed_page)->ArgsProduct({kOffsets})->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/vaskoro_bench_chat_log_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    if (!make_log()) {
        std::fprintf(stderr, "bench_chat_log: cannot write the day log under %s\n", tmpl);
        fs::remove_all(g_dir);
        return 1;
    }
    bench::RatioReporter reporter;
    const bool ran = bench::run_selected(&argc, argv, &reporter);
    // Removed before the result is checked, so the log does not stay behind when the run is
    // refused.
    fs::remove_all(g_dir);
    if (!ran) return 1;
    std::printf("\nTime ratios, ours / theirs (below 1: ours faster):\n");
    const char *const names[] = {"first", "middle", "last"};
    for (size_t i = 0; i < kOffsets.size(); i++) {
        // Rebuilds the name the library reports: the argument, then the suffix that UseRealTime
        // adds, as in BM_sed_page/100000/real_time.
        const std::string arg = "/" + std::to_string(kOffsets[i]) + "/real_time";
        bench::print_ratio(std::string("chat-log page vs sed -n, ") + names[i] + " page",
                           reporter.seconds("BM_chat_log_page" + arg), reporter.seconds("BM_sed_page" + arg), bench::MS,
                           40);
    }
    benchmark::Shutdown();
    return 0;
}
