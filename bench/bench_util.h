/* What every bench binary shares: a console reporter that also keeps each
 * run's time (and counters) for the comparison printed after the run, the
 * run of the selected benchmarks into it, the ratio line itself, and the
 * inputs' plumbing (a file's bytes, a path of the source tree, bytes as an
 * N_STR). Ratios are printed, never judged. Header-only. */
#ifndef VASKORO_BENCH_UTIL_H
#define VASKORO_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "vaskoro/n_str.h"

namespace bench {

/* The usual console output; besides, each run's mean wall time per
 * iteration in seconds, and its counters, by run name less the
 * "/min_time:..." part the library appends ("BM_x/500", "load/parse"). */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.iterations <= 0) continue;
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find("/min_time"));
            seconds_[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
            counters_[name] = r.counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    /* Seconds per iteration of `name`; 0 when it did not run. */
    double seconds(const std::string &name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }
    /* The final value of counter `counter` of `name`; 0 when absent. */
    double counter(const std::string &name, const std::string &counter) const {
        auto run = counters_.find(name);
        if (run == counters_.end()) return 0.0;
        auto it = run->second.find(counter);
        return it == run->second.end() ? 0.0 : it->second.value;
    }

  private:
    std::map<std::string, double> seconds_;
    std::map<std::string, benchmark::UserCounters> counters_;
};

/* Runs the benchmarks the command line selects, reporting to reporter;
 * false, once the library has named it, on an argument it does not know
 * (main then returns 1). */
inline bool run_selected(int *argc, char **argv, RatioReporter *reporter) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(reporter);
    return true;
}

/* How a ratio line shows its two times. */
struct TimeUnit {
    const char *name;
    double per_second;
    int decimals;
};
inline constexpr TimeUnit NS{"ns", 1e9, 0};
inline constexpr TimeUnit US{"us", 1e6, 1};
inline constexpr TimeUnit MS{"ms", 1e3, 3};

/* a / b; 0 when b is not positive (a run that did not happen). */
inline double ratio_of(double a, double b) { return b > 0 ? a / b : 0.0; }

/* "  <label>  R.RRx  (ours unit vs theirs unit)" from two times in seconds;
 * nothing when either run is missing. */
inline void print_ratio(const std::string &label, double ours, double theirs, TimeUnit unit,
                        int label_width = 34) {
    if (!(ours > 0) || !(theirs > 0)) return;
    std::printf("  %-*s %6.2fx  (%.*f %s vs %.*f %s)\n", label_width, label.c_str(), ours / theirs,
                unit.decimals, ours * unit.per_second, unit.name, unit.decimals,
                theirs * unit.per_second, unit.name);
}

/* The whole file at path as bytes; "" when it cannot be read. */
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A path of the source tree: rel itself when it exists (`make bench` runs
 * from the project root), else rel beside the bench sources. */
inline std::string source_path(const std::string &rel) {
    if (FILE *f = std::fopen(rel.c_str(), "rb")) {
        std::fclose(f);
        return rel;
    }
    const std::string src = __FILE__;
    return src.substr(0, src.rfind("bench/")) + rel;
}

/* A new N_STR holding the bytes of s; the caller frees it. */
inline N_STR *nstr_of(const std::string &s) {
    N_STR *n = new_nstr(s.size() + 1);
    std::memcpy(n->data, s.data(), s.size());
    n->written = s.size();
    return n;
}

}  // namespace bench

#endif
