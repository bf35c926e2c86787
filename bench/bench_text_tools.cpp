/* The text tools against named alternatives, ratios in one run:
 * - n_diff_lines + n_diff_to_unified (context 3) against GNU diff -u on
 *   generated 100,000-line texts with 0.1 % and 1 % of the lines changed
 *   (diff runs as a process on files in /tmp, so its time includes start-up,
 *   reading and writing its output to /dev/null; ours works in memory);
 * - n_zip_read of a 64 MiB deflated member against libzip's zip_fopen +
 *   zip_fread and against unzip -p (a process, output to /dev/null);
 * - n_pretty_xml against libxml2's xmlReadMemory + xmlDocFormatDump of the
 *   same 10 MiB document (libxml2 must parse before it can indent);
 * - n_pretty_json_lenient against cJSON_Parse + cJSON_Print on 10 MiB of
 *   JSON. */
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_diff.h"
#include "vaskoro/n_pretty.h"
#include "vaskoro/n_zip.h"
#include "zip_builder.h"

// Groups of benchmark functions do the same job on shared input, one through the library and the
// others through an alternative, and main turns their wall times into ratios. The inputs are built
// on first use and kept in function-local statics; each benchmark fetches its input before its
// timed loop, so generation is not measured. Inputs that outside programs read are also written to
// the scratch directory. main runs the selected benchmarks through a RatioReporter, which keeps
// seconds by run name, then looks those names up as plain strings, so a renamed benchmark or
// changed registration needs the matching string in main changed too.
extern char **environ;

namespace {

constexpr size_t DIFF_LINES = 100000;
// The shift gives 67,108,864 bytes. zip_path cuts its text to exactly this size, and the
// n_zip_read and libzip benchmarks compare the length they get against it.
constexpr size_t ZIP_MEMBER_BYTES = 64u << 20;
constexpr size_t DOC_BYTES = 10u << 20;
// diff -u prints three lines of context by default, so both sides produce hunks with the same
// context.
constexpr size_t DIFF_CONTEXT = 3;

/* A scratch directory for the files the tools read, removed at exit. */
const std::string &scratch() {
    /* never destroyed: the exit handler that removes the directory runs after
     * every static's destructor registered before it, so it must not read one */
    static const std::string *dir = [] {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/vaskoro_bench_text_XXXXXX";
        const std::string *d = new std::string(mkdtemp(tmpl));
        std::atexit([] {
            // The error_code overload reports failure without throwing; an exception leaving an
            // exit handler would end in std::terminate.
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return d;
    }();
    return *dir;
}

void write_file(const std::string &path, const std::string &bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a process is started to read it.
    std::ofstream(path, std::ios::binary) << bytes;
}

/* Runs argv with stdout and stderr on /dev/null and waits; its exit code. */
int run_quiet(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    // The pointers borrow the strings in argv, which outlive the call. The cast is needed because
    // posix_spawnp takes char *const[].
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens these itself, so no pipe has to be drained and the waitpid below cannot hang
    // on a child blocked by a full pipe.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number. When that is not 0 there is no
    // child, so waitpid must not be reached.
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* ------------------------------- line diff ------------------------------- */

struct DiffPair {
    // a and b go to n_diff_lines from memory; the files at a_path and b_path hold the same bytes
    // for diff, so both sides compare identical input.
    std::string a, b, a_path, b_path;
};

/* 100,000 lines of source-like text, and the same with per_mille of them
 * (spread at random, fixed seed) rewritten. */
const DiffPair &diff_pair(int per_mille_tenths) {
    // Eleven slots allow arguments 0 to 10; a larger one needs a larger vector. A null slot means
    // not built yet, and built pairs are never deleted, so returned references stay valid.
    static std::vector<DiffPair *> pairs(11, nullptr);
    DiffPair *&p = pairs[static_cast<size_t>(per_mille_tenths)];
    if (p) return *p;
    p = new DiffPair;
    std::mt19937 rng(static_cast<unsigned>(per_mille_tenths));
    // The argument counts lines per thousand: 1 gives 100000 * 1 / 1000 = 100 changed lines (0.1
    // %), 10 gives 1000 (1 %).
    const size_t changes = DIFF_LINES * static_cast<size_t>(per_mille_tenths) / 1000;
    std::vector<bool> changed(DIFF_LINES, false);
    // c advances only when a line not yet marked is hit, so repeated draws are drawn again and
    // exactly `changes` lines differ. The loop could not end if changes exceeded DIFF_LINES.
    for (size_t c = 0; c < changes;) {
        size_t at = rng() % DIFF_LINES;
        if (!changed[at]) {
            changed[at] = true;
            c++;
        }
    }
    for (size_t i = 0; i < DIFF_LINES; i++) {
        // The index makes every line distinct, so none can match at another position. For i = 2,
        // 15838 % 10007 = 5831 gives "value_2 = compute(5831, table[2]);" after the indent.
        const std::string line = "    value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7919 % 10007) +
                                 ", table[" + std::to_string(i % 97) + "]);\n";
        p->a += line;
        // A changed line is replaced in place and keeps its newline, so both texts have the same
        // number of lines. The generator that chose the positions goes on to supply the new
        // values, which keeps b repeatable for a given argument.
        p->b += changed[i] ? "    value_" + std::to_string(i) + " = changed(" + std::to_string(rng()) + ");\n" : line;
    }
    p->a_path = scratch() + "/a_" + std::to_string(per_mille_tenths) + ".txt";
    p->b_path = scratch() + "/b_" + std::to_string(per_mille_tenths) + ".txt";
    write_file(p->a_path, p->a);
    write_file(p->b_path, p->b);
    return *p;
}

void BM_n_diff(benchmark::State &state) {
    const DiffPair &p = diff_pair(static_cast<int>(state.range(0)));
    size_t out_bytes = 0;
    for (auto _ : state) {
        N_DIFF_RESULT *r = n_diff_lines(p.a.c_str(), p.b.c_str(), N_DIFF_MAX_EDITS_CAP);
        N_STR *u = r ? n_diff_to_unified(r, DIFF_CONTEXT) : nullptr;
        // u is null whenever r is, so testing it first keeps r->truncated from being read through
        // a null pointer. A truncated result counts as a failure because its time would not be
        // that of a full diff.
        if (!u || r->truncated) state.SkipWithError("n_diff failed or gave up");
        out_bytes = u ? u->written : 0;
        free_nstr(&u);
        n_diff_result_free(&r);
    }
    state.counters["unified_bytes"] = static_cast<double>(out_bytes);
}

void BM_gnu_diff(benchmark::State &state) {
    const DiffPair &p = diff_pair(static_cast<int>(state.range(0)));
    // diff exits with 1 when the files differ, which they do here by construction; 0 would mean no
    // difference was found and 2 signals trouble.
    for (auto _ : state)
        if (run_quiet({"diff", "-u", p.a_path, p.b_path}) != 1) state.SkipWithError("diff -u failed");
}

// Arg reaches the function as state.range(0) and becomes part of the run name, as in
// "BM_n_diff/10/real_time". Wall time matters for the process-based rivals: their work is done in
// a child, which this process's own CPU time does not show.
BENCHMARK(BM_n_diff)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gnu_diff)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ------------------------------ ZIP reader ------------------------------ */

const char ZIP_MEMBER[] = "model/data.bin";

/* A one-member archive (64 MiB of log-like text, raw deflate level 6),
 * written once; its path. */
const std::string &zip_path() {
    static std::string path = [] {
        std::string data;
        data.reserve(ZIP_MEMBER_BYTES);
        std::mt19937 rng(5);
        while (data.size() < ZIP_MEMBER_BYTES)
            data += "t=" + std::to_string(rng() % 100000) + " level=INFO unit=" + std::to_string(rng() % 64) +
                    " msg=tick done in " + std::to_string(rng() % 5000) + " us\n";
        // The loop above stops only after reaching the target and may overshoot by part of a line;
        // the cut makes the length exact, even if the last line ends in the middle.
        data.resize(ZIP_MEMBER_BYTES);
        zip_test::Archive archive;
        archive.members.push_back({ZIP_MEMBER, data});
        std::string p = scratch() + "/member.zip";
        write_file(p, archive.bytes());
        return p;
    }();
    return path;
}

void BM_n_zip_read(benchmark::State &state) {
    const std::string &path = zip_path();
    for (auto _ : state) {
        unsigned char *data = nullptr;
        size_t len = 0;
        if (n_zip_read(path.c_str(), ZIP_MEMBER, SIZE_MAX, &data, &len) != 0 || len != ZIP_MEMBER_BYTES)
            state.SkipWithError("n_zip_read failed");
        // Keeps the compiler from treating the buffer as unused and dropping work whose result is
        // only freed.
        benchmark::DoNotOptimize(data);
        free(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ZIP_MEMBER_BYTES));
}

void BM_libzip_fread(benchmark::State &state) {
    const std::string &path = zip_path();
    for (auto _ : state) {
        int err = 0;
        // Opening and closing stay inside the loop because n_zip_read is given a path, not an open
        // archive.
        zip_t *za = zip_open(path.c_str(), ZIP_RDONLY, &err);
        zip_stat_t st;
        zip_file_t *zf = za ? zip_fopen(za, ZIP_MEMBER, 0) : nullptr;
        // zip_stat supplies the uncompressed size for the buffer below; it is reached only when
        // the archive and the member have both opened.
        if (!zf || zip_stat(za, ZIP_MEMBER, 0, &st) != 0) {
            state.SkipWithError("libzip cannot open the member");
            if (za) zip_close(za);
            break;
        }
        // The extra byte holds the terminating zero written after the read.
        unsigned char *data = static_cast<unsigned char *>(malloc(st.size + 1));
        zip_int64_t got = zip_fread(zf, data, st.size);
        // zip_fread returns -1 on error, so this one comparison catches both errors and short
        // reads.
        if (got != static_cast<zip_int64_t>(ZIP_MEMBER_BYTES)) state.SkipWithError("zip_fread came short");
        data[st.size] = 0;
        benchmark::DoNotOptimize(data);
        free(data);
        zip_fclose(zf);
        zip_close(za);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ZIP_MEMBER_BYTES));
}

void BM_unzip_p(benchmark::State &state) {
    const std::string &path = zip_path();
    for (auto _ : state)
        if (run_quiet({"unzip", "-p", path, ZIP_MEMBER}) != 0) state.SkipWithError("unzip -p failed");
    // Throughput counts uncompressed bytes, the same figure in all three ZIP benchmarks, so their
    // rates can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ZIP_MEMBER_BYTES));
}

BENCHMARK(BM_n_zip_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libzip_fread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unzip_p)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ---------------------------- pretty-printers ---------------------------- */

/* 10 MiB of compact XML: records with attributes, text, void elements. */
const std::string &xml_doc() {
    static std::string doc = [] {
        std::string d = "<?xml version=\"1.0\"?><catalog>";
        // The size is tested before each record is added, so the document ends slightly above
        // DOC_BYTES and always on a whole record. Rates are therefore computed from doc.size().
        for (size_t i = 0; d.size() < DOC_BYTES; i++)
            d += "<item id=\"" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 13) + "\"><name>Item number " +
                 std::to_string(i) + "</name><price currency=\"EUR\">" + std::to_string(i % 997) +
                 ".50</price><tags><tag>a</tag><tag>b" + std::to_string(i % 7) + "</tag></tags><flag/></item>";
        d += "</catalog>";
        return d;
    }();
    return doc;
}

/* 10 MiB of compact JSON: an array of small objects. */
const std::string &json_doc() {
    static std::string doc = [] {
        std::string d = "[";
        // The comma goes in front of every object but the first, so the array has no trailing
        // comma, which cJSON_Parse would reject.
        for (size_t i = 0; d.size() < DOC_BYTES; i++)
            d += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
                 "\",\"price\":" + std::to_string(i % 997) + ".5,\"tags\":[\"a\",\"b" + std::to_string(i % 7) +
                 "\"],\"meta\":{\"ok\":true,\"note\":null}}";
        d += "]";
        return d;
    }();
    return doc;
}

void BM_n_pretty_xml(benchmark::State &state) {
    const std::string &doc = xml_doc();
    for (auto _ : state) {
        N_STR *out = n_pretty_xml(doc.c_str());
        if (!out) state.SkipWithError("n_pretty_xml failed");
        free_nstr(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_libxml2_format_dump(benchmark::State &state) {
    const std::string &doc = xml_doc();
    // Opened once outside the loop, so only parsing, dumping and freeing are timed.
    FILE *sink = fopen("/dev/null", "w");
    for (auto _ : state) {
        // NOBLANKS drops whitespace-only nodes, which would otherwise hinder indentation, and HUGE
        // lifts the parser's built-in size limits. The length parameter is an int, which about 10
        // MiB fits easily.
        xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "bench.xml", nullptr,
                                         XML_PARSE_NOBLANKS | XML_PARSE_HUGE);
        if (!parsed || xmlDocFormatDump(sink, parsed, 1) < 0) state.SkipWithError("libxml2 failed");
        xmlFreeDoc(parsed);
    }
    fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_n_pretty_json_lenient(benchmark::State &state) {
    const std::string &doc = json_doc();
    for (auto _ : state) {
        N_STR *out = n_pretty_json_lenient(doc.c_str());
        if (!out) state.SkipWithError("n_pretty_json_lenient failed");
        free_nstr(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_cjson_parse_print(benchmark::State &state) {
    const std::string &doc = json_doc();
    for (auto _ : state) {
        cJSON *tree = cJSON_Parse(doc.c_str());
        char *out = tree ? cJSON_Print(tree) : nullptr;
        if (!out) state.SkipWithError("cJSON failed");
        // The printed text is an allocation separate from the tree, so each is released on its
        // own, the text through cJSON's own free function.
        cJSON_free(out);
        cJSON_Delete(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

BENCHMARK(BM_n_pretty_xml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libxml2_format_dump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_n_pretty_json_lenient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cjson_parse_print)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    // Global parser set-up is done here so that it does not fall into the first timed libxml2
    // iteration.
    xmlInitParser();
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    std::printf("\nRatios (ours / theirs, below 1 is faster):\n");
    // The argument text is spliced into the run name, so these strings must match the Arg values
    // registered above. A run left out by a filter yields 0 seconds, and print_ratio then prints
    // nothing.
    for (const char *arg : {"1", "10"}) {
        const std::string tag = std::string(arg) == "1" ? "0.1 %" : "1 %";
        bench::print_ratio("n_diff vs diff -u, " + tag + " changed", reporter.seconds(std::string("BM_n_diff/") + arg + "/real_time"),
                           reporter.seconds(std::string("BM_gnu_diff/") + arg + "/real_time"), bench::MS);
    }
    bench::print_ratio("n_zip_read vs libzip zip_fread", reporter.seconds("BM_n_zip_read/real_time"),
                       reporter.seconds("BM_libzip_fread/real_time"), bench::MS);
    bench::print_ratio("n_zip_read vs unzip -p", reporter.seconds("BM_n_zip_read/real_time"),
                       reporter.seconds("BM_unzip_p/real_time"), bench::MS);
    bench::print_ratio("n_pretty_xml vs libxml2 read+dump", reporter.seconds("BM_n_pretty_xml/real_time"),
                       reporter.seconds("BM_libxml2_format_dump/real_time"), bench::MS);
    bench::print_ratio("n_pretty_json_lenient vs cJSON", reporter.seconds("BM_n_pretty_json_lenient/real_time"),
                       reporter.seconds("BM_cjson_parse_print/real_time"), bench::MS);
    xmlCleanupParser();
    benchmark::Shutdown();
    return 0;
}
