// A cold asset synchronisation on 127.0.0.1: a generated tree of 2,000 files
// (1 to 64 KiB, 40 directories under "tiles/") served by the stand-in server
// (in this process) is synchronised into an empty cache, once with directory
// requests (prefix batching) and once file by file, and the same tree is
// copied with `rsync -a` from an `rsync --daemon` on a free local port. Prints
// the three times and the ratios. A timed tool run, not a Google Benchmark:
// it never passes or fails on time. Without rsync its figure is skipped.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "asset_manifest.h"
#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/asset_sync.h"
#include "core/client_config.h"
#include "core/client_net.h"
#include "game_server.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

namespace fs = std::filesystem;

namespace {

const int kDirs = 40;
const int kFilesPerDir = 50;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void make_tree(const fs::path &root) {
    std::mt19937 rng(20261213);
    std::uniform_int_distribution<int> size(1024, 64 * 1024);
    std::string buf;
    for (int d = 0; d < kDirs; d++) {
        fs::path dir = root / "tiles" / ("set" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerDir; f++) {
            buf.resize((size_t)size(rng));
            for (char &c : buf) c = (char)(rng() & 0xff);
            std::ofstream(dir / ("t" + std::to_string(f) + ".png"), std::ios::binary) << buf;
        }
    }
}

/* One cold synchronisation; seconds, or -1 when it did not complete. */
double client_sync(int port, int budget) {
    std::error_code ec;
    fs::remove_all("cache", ec);
    client_config_init_defaults(&g_client_config);
    g_client_config.asset_sync_prefix_max_overfetch_bytes = budget;
    asset_resolve_init("cache");
    double t0 = now_s();
    LIST *manifest = nullptr;
    NETWORK *netw = try_connect_to_server("127.0.0.1", std::to_string(port).c_str(), &manifest);
    if (!netw || !manifest) return -1;
    session_manifest_index(manifest);
    int synced = -1;
    if (asset_sync_begin(netw, nullptr, nullptr, 0, 0) == 0) synced = sync_drain_blocking(nullptr, 0, 0, nullptr, nullptr);
    double took = now_s() - t0;
    netw_close(&netw);
    session_manifest_shutdown();
    asset_fetch_destroy();
    asset_resolve_shutdown();
    return synced >= kDirs * kFilesPerDir ? took : -1;
}

double rsync_copy(const fs::path &work, const fs::path &tree) {
    if (system("command -v rsync > /dev/null 2>&1") != 0) return -1;
    int port = 20000 + (int)(getpid() % 20000);
    fs::path conf = work / "rsyncd.conf";
    std::ofstream(conf) << "use chroot = no\nnumeric ids = yes\n[tree]\npath = " << tree.string()
                        << "\nread only = yes\n";
    pid_t pid = fork();
    if (pid == 0) {
        std::string p = "--port=" + std::to_string(port), c = "--config=" + conf.string();
        execlp("rsync", "rsync", "--daemon", "--no-detach", "--address=127.0.0.1", p.c_str(), c.c_str(),
               (char *)nullptr);
        _exit(127);
    }
    std::string cmd = "rsync -a rsync://127.0.0.1:" + std::to_string(port) + "/tree/ " + (work / "rsync-out").string();
    double took = -1;
    for (int tries = 0; tries < 50 && took < 0; tries++) {
        usleep(100000);
        std::error_code ec;
        fs::remove_all(work / "rsync-out", ec);
        double t0 = now_s();
        if (system((cmd + " 2>/dev/null").c_str()) == 0) took = now_s() - t0;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return took;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/vaskoro_bench_sync_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path work = tmpl;
    fs::current_path(work);
    fs::path tree = work / "srv-assets";
    make_tree(tree);
    fs::create_directory_symlink(std::string(VASKORO_SOURCE_DIR) + "/assets/maps", tree / "maps");
    ServerConfig cfg;
    cfg.assets = tree.string();
    cfg.data = (work / "srv-data").string();
    GameServer *srv = game_server_start(&cfg);
    if (!srv) return 1;
    int port = game_server_port(srv);
    double batched = client_sync(port, 4096);
    double single = client_sync(port, -1);
    game_server_stop(&srv);
    fs::remove_all(tree / "maps");
    double rsync = rsync_copy(work, tree);
    printf("cold sync of %d files (40 directories under tiles/), 127.0.0.1\n", kDirs * kFilesPerDir);
    printf("  client, directory requests : %.3f s\n", batched);
    printf("  client, file by file       : %.3f s\n", single);
    if (rsync >= 0) printf("  rsync -a from rsync --daemon: %.3f s\n", rsync);
    else printf("  rsync -a: not available, skipped\n");
    if (batched > 0 && single > 0) printf("  file by file / directory requests: %.2f\n", single / batched);
    if (batched > 0 && rsync > 0) printf("  directory requests / rsync: %.2f\n", batched / rsync);
    if (single > 0 && rsync > 0) printf("  file by file / rsync: %.2f\n", single / rsync);
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(work, ec);
    return 0;
}
