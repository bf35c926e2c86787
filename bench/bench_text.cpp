/* The text toolkit against the usual alternatives, in one run: loading a
 * generated 10,000-line configuration file against libinih's ini_parse,
 * wildmat against glibc fnmatch on 100,000 path/pattern pairs, the UTF-8
 * check against GLib's g_utf8_validate on 16 MiB of mixed scripts, trie
 * completion against a std::map prefix walk over 100,000 words, and
 * npcre_match against pcre2_match with reused match data (the price of the
 * per-call match data that makes npcre_match lock-free). Prints our time
 * over theirs. */
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <glib.h>
#include <ini.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_config_file.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_pcre.h"
#include "vaskoro/n_str.h"

namespace {

constexpr int CONFIG_LINES = 10000;
constexpr int CONFIG_SECTION_EVERY = 50; /* one header per this many lines */
constexpr int GLOB_PAIRS = 100000;
// 16,777,216 bytes; the text made from it runs over by less than one piece.
constexpr size_t UTF8_BYTES = 16u << 20;
constexpr int TRIE_WORDS = 100000;
// prefixes() takes every 97th word, so 100,000 words allow at most 1,031 queries before the index
// runs past the end.
constexpr int TRIE_QUERIES = 1000;
constexpr int REGEX_LINES = 10000;

/* Deterministic pseudo-random numbers, so every run sees the same data. */
struct Lcg {
    uint64_t s;
    uint32_t next() {
        // The unsigned product wraps modulo 2^64, which is the generator's modulus. The low bits
        // of such a generator repeat after short periods, so the shift keeps the upper 31 and
        // results lie in 0 to 2^31 - 1.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33);
    }
};

/* ---- configuration files ---- */

const std::string &config_path() {
    // The first call writes the file and later calls return the same path, so both loaders read
    // identical lines. The process id in the name keeps two runs at once from sharing a file.
    static const std::string path = [] {
        std::string p = "/tmp/vaskoro_bench_text_" + std::to_string(getpid()) + ".cfg";
        FILE *f = fopen(p.c_str(), "w");
        Lcg r{7};
        for (int i = 0; i < CONFIG_LINES; i++) {
            if (i % CONFIG_SECTION_EVERY == 0)
                fprintf(f, "[section%d]\n", i / CONFIG_SECTION_EVERY);
            else if (i % 17 == 0)
                fprintf(f, "# comment %d\n", i);
            else if (i % 5 == 0)
                fprintf(f, "quoted%d = 'value # %u' ; note\n", i % 40, r.next());
            else
                fprintf(f, "key%d = %u\n", i % 40, r.next());
        }
        fclose(f);
        atexit([] { unlink(config_path().c_str()); });
        return p;
    }();
    return path;
}

void BM_config_load(benchmark::State &state) {
    for (auto _ : state) {
        int errors = 0;
        CONFIG_FILE *cfg = load_config_file(const_cast<char *>(config_path().c_str()), &errors);
        benchmark::DoNotOptimize(cfg);
        // Destroyed inside the loop, so the time covers building and freeing the configuration,
        // and memory does not grow with the iterations.
        destroy_config_file(&cfg);
    }
}

// Counts an entry and stores nothing, so the inih side is timed for parsing and callbacks alone.
// inih takes a return of 0 as an error, hence the 1.
int ini_count(void *user, const char *, const char *, const char *) {
    ++*static_cast<long *>(user);
    return 1;
}

void BM_config_inih(benchmark::State &state) {
    for (auto _ : state) {
        long entries = 0;
        ini_parse(config_path().c_str(), ini_count, &entries);
        benchmark::DoNotOptimize(entries);
    }
}

/* ---- glob matching ---- */

struct GlobPair {
    std::string path, pattern;
};

// Patterns are dealt out in turn, 12,500 pairs for each of the eight, while the paths come from a
// fixed seed. Both matchers walk this same list.
const std::vector<GlobPair> &glob_pairs() {
    static const std::vector<GlobPair> pairs = [] {
        const char *patterns[] = {"*.txt", "dir?/*", "*/sub1*/file[0-4]*.t?t", "dir[1-3]/*.png",
                                  "*", "*/*/*.dat", "dir1/sub2/file*", "*file9[5-9].*"};
        const char *exts[] = {"txt", "png", "dat", "json"};
        std::vector<GlobPair> v;
        Lcg r{11};
        for (int i = 0; i < GLOB_PAIRS; i++) {
            std::string path = "dir" + std::to_string(r.next() % 6) + "/sub" + std::to_string(r.next() % 30) +
                               "/file" + std::to_string(r.next() % 100) + "." + exts[r.next() % 4];
            v.push_back({path, patterns[i % 8]});
        }
        return v;
    }();
    return pairs;
}

void BM_glob_wildmat(benchmark::State &state) {
    for (auto _ : state) {
        long hits = 0;
        for (const GlobPair &p : glob_pairs()) hits += wildmat(p.path.c_str(), p.pattern.c_str()) == TRUE;
        // Set anew on each iteration from a count that starts at 0, so it shows the matches of one
        // pass, and the two matchers' figures can be compared.
        state.counters["matches"] = static_cast<double>(hits);
    }
}

void BM_glob_fnmatch(benchmark::State &state) {
    for (auto _ : state) {
        long hits = 0;
        // fnmatch takes the pattern first and returns 0 for a match, the reverse of the wildmat
        // call on both points. With flags 0 a * also crosses slashes, so "*.txt" matches
        // "dir2/sub4/file7.txt".
        for (const GlobPair &p : glob_pairs()) hits += fnmatch(p.pattern.c_str(), p.path.c_str(), 0) == 0;
        state.counters["matches"] = static_cast<double>(hits);
    }
}

/* ---- UTF-8 ---- */

const std::string &utf8_text() {
    static const std::string text = [] {
        // Each piece holds whole characters, from one to four bytes long, and is appended whole.
        // The text is therefore valid to its last byte, and a validator cannot stop early on an
        // error.
        const char *pieces[] = {"plain ascii words, ", "caf\xc3\xa9 cr\xc3\xa8me ", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ",
                                "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ", "\xf0\x9f\x98\x80 ", "\xce\xb1\xce\xb2\xce\xb3 "};
        std::string t;
        // The longest piece is 19 bytes, so the spare 64 cover the last append without a
        // reallocation.
        t.reserve(UTF8_BYTES + 64);
        Lcg r{3};
        while (t.size() < UTF8_BYTES) t += pieces[r.next() % 6];
        return t;
    }();
    return text;
}

void BM_utf8_ours(benchmark::State &state) {
    // Taken before the loop, so making the text is not timed.
    const std::string &t = utf8_text();
    for (auto _ : state) benchmark::DoNotOptimize(n_str_utf8_valid(t.data(), t.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_utf8_glib(benchmark::State &state) {
    const std::string &t = utf8_text();
    for (auto _ : state) benchmark::DoNotOptimize(g_utf8_validate(t.data(), static_cast<gssize>(t.size()), NULL));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

/* ---- completion ---- */

const std::vector<std::string> &words() {
    static const std::vector<std::string> w = [] {
        std::vector<std::string> v;
        Lcg r{5};
        std::map<std::string, bool> seen;
        while (v.size() < TRIE_WORDS) {
            std::string word;
            // Lengths run from 4 to 8, so each word is longer than the three letters prefixes()
            // cuts from it.
            size_t len = 4 + r.next() % 5;
            for (size_t i = 0; i < len; i++) word += static_cast<char>('a' + r.next() % 26);
            // A repeated word is drawn again and not counted, so the trie and the map both hold
            // 100,000 distinct keys.
            if (!seen.emplace(word, true).second) continue;
            v.push_back(word);
        }
        return v;
    }();
    return w;
}

const std::vector<std::string> &prefixes() {
    static const std::vector<std::string> p = [] {
        std::vector<std::string> v;
        // The last index is 999 * 97 = 96,903, inside the list. Each prefix comes from a stored
        // word, so each query has at least one completion.
        for (int i = 0; i < TRIE_QUERIES; i++) v.push_back(words()[static_cast<size_t>(i) * 97].substr(0, 3));
        return v;
    }();
    return p;
}

void BM_complete_trie(benchmark::State &state) {
    // 26 symbols from 'a' are just the letters words() draws from. The trie is filled before the
    // loop, so only the lookups are timed.
    HASH_TABLE *t = new_ht_trie(26, 'a');
    for (const std::string &w : words()) ht_put_int(t, w.c_str(), 1);
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string &p : prefixes()) {
            LIST *l = ht_get_completion_list(t, p.c_str(), 0);
            if (l) {
                found += l->nb_items;
                // Freeing the list belongs to the timed cost, as does freeing the vector on the
                // map side.
                list_destroy(&l);
            }
        }
        state.counters["results"] = static_cast<double>(found);
    }
    destroy_ht(&t);
}

void BM_complete_map(benchmark::State &state) {
    std::map<std::string, int64_t> m;
    for (const std::string &w : words()) m.emplace(w, 1);
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string &p : prefixes()) {
            std::vector<std::string> out;
            // The keys are sorted, so the words sharing a prefix are neighbours: for "abc" the
            // walk starts at the first key not below "abc" and ends at the first one that begins
            // otherwise, such as "abd...".
            for (auto it = m.lower_bound(p); it != m.end() && it->first.compare(0, p.size(), p) == 0; ++it)
                out.push_back(it->first);
            found += out.size();
        }
        state.counters["results"] = static_cast<double>(found);
    }
}

/* ---- regular expressions ---- */

const char *const REGEX_PATTERN = "^(\\w+)\\s*=\\s*(\\d+)$";

// Every third line, from 0 on, starts with '#', which \w refuses, so 3,334 lines fail at once and
// 6,666 match with both groups filled.
const std::vector<std::string> &regex_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        Lcg r{9};
        for (int i = 0; i < REGEX_LINES; i++)
            v.push_back(i % 3 ? "key" + std::to_string(i) + " = " + std::to_string(r.next())
                              : "# not an entry " + std::to_string(i));
        return v;
    }();
    return lines;
}

void BM_regex_npcre(benchmark::State &state) {
    N_PCRE *p = npcre_new(const_cast<char *>(REGEX_PATTERN), 0);
    for (auto _ : state) {
        long hits = 0;
        for (const std::string &l : regex_lines()) hits += npcre_match(const_cast<char *>(l.c_str()), p);
        state.counters["matches"] = static_cast<double>(hits);
    }
    npcre_delete(&p);
}

void BM_regex_pcre2(benchmark::State &state) {
    // Compiled through npcre_new as in the other benchmark, so both sides match with the same
    // pattern and options and differ in the matching call.
    N_PCRE *p = npcre_new(const_cast<char *>(REGEX_PATTERN), 0);
    // Made once, ahead of the loop, and sized for the pattern's groups. A match then returns 3,
    // the whole and two groups, and a failure is negative, so the test > 0 adds one per matching
    // line.
    pcre2_match_data_8 *md = pcre2_match_data_create_from_pattern(p->regexp, NULL);
    for (auto _ : state) {
        long hits = 0;
        for (const std::string &l : regex_lines())
            hits += pcre2_match(p->regexp, reinterpret_cast<PCRE2_SPTR8>(l.c_str()), l.size(), 0, 0, md, NULL) > 0;
        state.counters["matches"] = static_cast<double>(hits);
    }
    // The match data was created here and does not belong to p, so it needs its own free.
    pcre2_match_data_free(md);
    npcre_delete(&p);
}

// One iteration is a whole pass over the file, the pairs, the text, the queries or the lines,
// hence milliseconds as the unit.
BENCHMARK(BM_config_load)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_config_inih)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_glob_wildmat)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_glob_fnmatch)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_utf8_ours)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_utf8_glib)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_complete_trie)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_complete_map)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_regex_npcre)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_regex_pcre2)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    // The ratios below need the times the reporter gathers during this call; a false return ends
    // the program with 1 before they are printed.
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    printf("\nText toolkit / alternative (ours over theirs):\n");
    const int w = 52;
    // Our time goes first and the alternative's second. The names are plain strings the compiler
    // does not check, so a renamed benchmark function has to be renamed here as well.
    bench::print_ratio("load_config_file / ini_parse (10,000 lines)", reporter.seconds("BM_config_load"),
                       reporter.seconds("BM_config_inih"), bench::MS, w);
    bench::print_ratio("wildmat / fnmatch (100,000 pairs)", reporter.seconds("BM_glob_wildmat"),
                       reporter.seconds("BM_glob_fnmatch"), bench::MS, w);
    bench::print_ratio("n_str_utf8_valid / g_utf8_validate (16 MiB)", reporter.seconds("BM_utf8_ours"),
                       reporter.seconds("BM_utf8_glib"), bench::MS, w);
    bench::print_ratio("trie completion / std::map prefix walk (1,000 x 3 letters)",
                       reporter.seconds("BM_complete_trie"), reporter.seconds("BM_complete_map"), bench::MS, w);
    bench::print_ratio("npcre_match / pcre2_match, reused match data", reporter.seconds("BM_regex_npcre"),
                       reporter.seconds("BM_regex_pcre2"), bench::MS, w);
    benchmark::Shutdown();
    return 0;
}
