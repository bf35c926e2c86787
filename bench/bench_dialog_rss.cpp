// Resident memory of a full dialog table: 1,200 two-node dialogs loaded
// from a generated tree, the process's peak resident size (VmHWM) before
// and after the load, against the fixed layout's table (1,200 records of
// 32 nodes x 16 responses, 350,532 bytes each: 401 MiB, all of it
// resident once zeroed). A timed tool run, not a pass/fail check.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dialog_def.h"
#include "vaskoro/n_log.h"

namespace {

/* VmHWM or VmRSS of this process in KiB, 0 when /proc cannot say. */
long status_kib(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
    return 0;
}

} // namespace

int main() {
    set_log_level(LOG_ERR);
    char tmpl[] = "/tmp/vaskoro_bench_dialogs_XXXXXX";
    std::string root = mkdtemp(tmpl);
    for (int i = 0; i < DIALOG_DEFS_MAX; i++) {
        std::filesystem::path p = std::filesystem::path(root) / ("npc" + std::to_string(i % 40)) / ("d" + std::to_string(i) + ".json");
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << R"({"id": "d)" << i << R"(", "npc": "npc)" << i % 40 << R"(", "nodes": [
  {"id": "start", "text": "Hello, traveller. The wolves have been restless since the thaw.", "responses": [
    {"keyword": "quest", "text": "I can help with that.", "goto_node": "accept", "condition": "!quest_active:wolves"},
    {"text": "Farewell."}]},
  {"id": "accept", "text": "Bring me five pelts and I will pay you well.", "action": "give_quest:wolves"}]})";
    }
    long hwm_before = status_kib("VmHWM:");
    long rss_before = status_kib("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    int n = dialog_defs_load(root.c_str());
    auto t1 = std::chrono::steady_clock::now();
    long hwm_after = status_kib("VmHWM:");
    long rss_after = status_kib("VmRSS:");
    const double fixed_mib = 1200.0 * 350532.0 / (1024.0 * 1024.0);
    const double grown_mib = (rss_after - rss_before) / 1024.0;
    printf("dialogs loaded: %d in %.2f ms\n", n, std::chrono::duration<double, std::milli>(t1 - t0).count());
    printf("peak resident size: %.1f MiB before the load, %.1f MiB after\n", hwm_before / 1024.0, hwm_after / 1024.0);
    printf("resident growth of the load: %.2f MiB (fixed layout table: %.1f MiB, ratio 1 : %.0f)\n", grown_mib,
           fixed_mib, grown_mib > 0 ? fixed_mib / grown_mib : 0.0);
    printf("peak resident size after the load vs the fixed table alone: %.1f MiB vs %.1f MiB\n", hwm_after / 1024.0,
           fixed_mib);
    dialog_defs_clear();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
