/* Timed tool run: manifest_build's full scan of a generated asset tree
 * (about 2,000 files of 1 KiB to 1 MiB) against sha256sum over the same
 * files in one invocation, both on a warm page cache; then the cache
 * fast-path rebuild against the full scan. Prints times and ratios; never
 * judges them. */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "asset_manifest.h"
#include "bench_util.h"

// POSIX leaves this declaration to the program; run_sha256sum hands it to posix_spawnp so that the
// child inherits the environment.
extern char **environ;

namespace fs = std::filesystem;

static const int BENCH_FILES = 2000;
static const size_t BENCH_MIN_SIZE = 1024, BENCH_MAX_SIZE = 1024 * 1024;
static const int BENCH_RUNS = 3; /* best of */

/* Sizes spread evenly on a log scale, so small and large files both count. */
static std::vector<std::string> make_tree(const fs::path &root) {
    // The fixed seed repeats the same sizes and contents on each run.
    std::mt19937_64 rng(12);
    // The exponent runs from 10 to 20, so half the files are expected to fall below 2^15 = 32 KiB.
    std::uniform_real_distribution<double> exponent(std::log2(BENCH_MIN_SIZE), std::log2(BENCH_MAX_SIZE));
    std::vector<std::string> files;
    std::string block;
    for (int i = 0; i < BENCH_FILES; i++) {
        // 20 and 7 share no factor, so the files spread over 140 directories: file 27 goes to
        // family7/sub6, and file 140 is the first to return to family0/sub0.
        fs::path dir = root / ("family" + std::to_string(i % 20)) / ("sub" + std::to_string(i % 7));
        fs::create_directories(dir);
        size_t size = static_cast<size_t>(std::exp2(exponent(rng)));
        block.resize(size);
        for (size_t j = 0; j < size; j += 8) {
            uint64_t v = rng();
            // The last copy may be short: with size 1029 it starts at 1024 and takes 5 bytes,
            // staying inside the block.
            std::memcpy(&block[j], &v, std::min<size_t>(8, size - j));
        }
        fs::path file = dir / ("asset" + std::to_string(i) + ".bin");
        // The temporary stream closes at the end of the statement, so the data is flushed before
        // main asks for file sizes.
        std::ofstream(file, std::ios::binary).write(block.data(), static_cast<std::streamsize>(size));
        files.push_back(file.string());
    }
    return files;
}

/* Reads every file once so both contenders start from the page cache. */
static void warm(const std::vector<std::string> &files) {
    std::vector<char> buf(1 << 20);
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        // A short read sets the stream's fail state but still delivers bytes, so gcount keeps the
        // loop going for that last piece; the next read yields 0 and ends it.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
}

// Takes the fastest of BENCH_RUNS rounds, which drops rounds slowed by other load. Whatever run
// does, cleanup included, is timed.
template <typename F> static double best_seconds(F run) {
    double best = 1e300;
    for (int i = 0; i < BENCH_RUNS; i++) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

static bool run_sha256sum(const std::vector<std::string> &files) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("sha256sum"));
    // The pointers borrow the strings in files, which must stay unchanged until the spawn returns.
    for (const std::string &f : files) argv.push_back(const_cast<char *>(f.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the digests on stdout, so printing them to a terminal neither costs time nor
    // clutters the report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Waiting here makes the measured time cover the child's whole life, process start included.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main() {
    char tmpl[] = "/tmp/vaskoro_bench_manifest_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path work = tmpl;
    // From here on the relative names, "assets" and those in files, resolve inside the temporary
    // directory.
    fs::current_path(work);
    std::vector<std::string> files = make_tree("assets");
    uintmax_t total = 0;
    for (const std::string &f : files) total += fs::file_size(f);
    std::printf("manifest_build: %d files, %.1f MiB, best of %d\n", BENCH_FILES, total / 1048576.0, BENCH_RUNS);
    warm(files);

    // Shared by the timed lambdas and sticky: after one failure it stays false, later sha256sum
    // rounds are skipped, and the closing message voids the figures.
    bool ok = true;
    double full = best_seconds([&] {
        // Without this, rounds after the first could reuse the cache and would no longer be full
        // scans.
        fs::remove(MANIFEST_CACHE_FILE);
        LIST *m = manifest_build("assets");
        ok = ok && m && m->nb_items == static_cast<size_t>(BENCH_FILES);
        manifest_destroy(&m);
    });
    double theirs = best_seconds([&] { ok = ok && run_sha256sum(files); });
    // Must follow the full scans: the cache file is left in place here, so the build can use what
    // the last of them stored.
    double fast = best_seconds([&] {
        LIST *m = manifest_build("assets");
        ok = ok && m && m->nb_items == static_cast<size_t>(BENCH_FILES);
        manifest_destroy(&m);
    });
    bench::print_ratio("full scan vs sha256sum", full, theirs, bench::MS);
    bench::print_ratio("cache fast path vs full scan", fast, full, bench::MS);
    // Steps out of the directory before it is deleted.
    fs::current_path("/");
    fs::remove_all(work);
    if (!ok) std::printf("  (a run failed: figures not comparable)\n");
    return ok ? 0 : 1;
}
