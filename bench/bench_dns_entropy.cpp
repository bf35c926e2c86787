/* The DNS answer (n_dns_parse_query + n_dns_build_a_response) against ldns
 * (wire to packet, read the question, build a reply with one A record,
 * packet to wire) over 100,000 queries; the entropy statistics (Shannon,
 * chi-square, monobit) on 64 MiB of random bytes against the ent tool on
 * the same file, one timed run of each, with both tools' values printed (ent
 * also reads the file and works out its mean, Monte Carlo pi and serial
 * correlation); and the threaded Vigenere cipher on 64 MiB against the same
 * transformation as one slice in the calling thread. */
#include <ldns/ldns.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_dns.h"
#include "vaskoro/n_entropy.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_vigenere.h"

namespace {

const size_t NB_QUERIES = 100000;
// 67,108,864 bytes. It has to stay a multiple of 8, because random_bytes fills its buffer eight
// bytes at a time.
const size_t BIG = 64u << 20;
const unsigned char ADDR[4] = {192, 0, 2, 7};
// Letters only: the one-slice loop turns each key character into a shift without checking it. The
// key is 16 long, so it starts over at byte 16.
const char *const KEY = "VaskoroBenchKeys";

/* 100,000 A queries for names such as "host123.zone7.test", RD set. */
const std::vector<std::vector<unsigned char>> &queries() {
    // Built on the first call and then shared. The fixed seed gives both DNS benchmarks the same
    // queries in every run.
    static std::vector<std::vector<unsigned char>> qs = [] {
        std::vector<std::vector<unsigned char>> v;
        std::mt19937 rng(7);
        for (size_t i = 0; i < NB_QUERIES; i++) {
            // The 12-byte DNS header: the id, the flags with just RD set, a question count of 1
            // and three zero counts. The id is the low 16 bits of i, so query 65,536 starts again
            // at 0.
            std::vector<unsigned char> q = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i), 0x01, 0,
                                            0, 1, 0, 0, 0, 0, 0, 0};
            std::string labels[3] = {"host" + std::to_string(rng() % 100000), "zone" + std::to_string(rng() % 50),
                                     "test"};
            for (const std::string &l : labels) {
                // A DNS name is a row of labels, each led by its length in one byte. The longest
                // here, such as host99999, has 9 characters, well under the 63 a label may have.
                q.push_back(static_cast<unsigned char>(l.size()));
                q.insert(q.end(), l.begin(), l.end());
            }
            // The zero-length label that ends the name, then type 1 (A) and class 1 (IN), two
            // bytes each with the high byte first.
            q.insert(q.end(), {0, 0, 1, 0, 1});
            v.push_back(q);
        }
        return v;
    }();
    return qs;
}

const std::vector<unsigned char> &random_bytes() {
    static std::vector<unsigned char> b = [] {
        std::vector<unsigned char> v(BIG);
        std::mt19937_64 rng(11);
        for (size_t i = 0; i < BIG; i += 8) {
            uint64_t x = rng();
            // Copies the eight bytes without needing v[i] to be aligned for a 64-bit store.
            memcpy(&v[i], &x, 8);
        }
        return v;
    }();
    return b;
}

void BM_n_dns(benchmark::State &state) {
    const auto &qs = queries();
    unsigned char out[512];
    char name[256];
    for (auto _ : state) {
        size_t total = 0;
        for (const auto &q : qs) {
            uint16_t id = 0, qtype = 0;
            // A failure ends the program, so a parser that gives up early cannot show up as a fast
            // one.
            if (n_dns_parse_query(q.data(), q.size(), &id, name, sizeof(name), &qtype) != 0) abort();
            // The address and the TTL of 300 are those BM_ldns puts in its record, so both sides
            // build the same kind of answer.
            int n = n_dns_build_a_response(q.data(), q.size(), ADDR, 300, out, sizeof(out));
            if (n < 0) abort();
            total += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_ldns(benchmark::State &state) {
    const auto &qs = queries();
    for (auto _ : state) {
        size_t total = 0;
        for (const auto &q : qs) {
            ldns_pkt *pkt = NULL;
            if (ldns_wire2pkt(&pkt, q.data(), q.size()) != LDNS_STATUS_OK) abort();
            // Still owned by pkt. It is not freed here, and what the reply needs from it is
            // cloned.
            ldns_rr *question = ldns_rr_list_rr(ldns_pkt_question(pkt), 0);
            // n_dns_parse_query also writes the name out as text, so ldns is made to do the same.
            // The string belongs to the caller.
            char *owner = ldns_rdf2str(ldns_rr_owner(question));
            benchmark::DoNotOptimize(ldns_rr_get_type(question));
            free(owner);
            ldns_pkt *reply = ldns_pkt_new();
            ldns_pkt_set_id(reply, ldns_pkt_id(pkt));
            ldns_pkt_set_opcode(reply, ldns_pkt_get_opcode(pkt));
            ldns_pkt_set_qr(reply, true);
            ldns_pkt_set_aa(reply, true);
            ldns_pkt_set_rd(reply, ldns_pkt_rd(pkt));
            ldns_pkt_set_ra(reply, true);
            // The reply takes ownership of what is pushed into it. Pushing the question itself
            // would have it freed twice, once with each packet.
            ldns_pkt_push_rr(reply, LDNS_SECTION_QUESTION, ldns_rr_clone(question));
            ldns_rr *a = ldns_rr_new();
            ldns_rr_set_owner(a, ldns_rdf_clone(ldns_rr_owner(question)));
            ldns_rr_set_type(a, LDNS_RR_TYPE_A);
            ldns_rr_set_class(a, LDNS_RR_CLASS_IN);
            ldns_rr_set_ttl(a, 300);
            ldns_rr_push_rdf(a, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, 4, ADDR));
            // From here the record belongs to reply and is released by ldns_pkt_free, so it has no
            // free of its own.
            ldns_pkt_push_rr(reply, LDNS_SECTION_ANSWER, a);
            uint8_t *wire = NULL;
            size_t len = 0;
            if (ldns_pkt2wire(&wire, reply, &len) != LDNS_STATUS_OK) abort();
            total += len;
            free(wire);
            ldns_pkt_free(reply);
            ldns_pkt_free(pkt);
        }
        benchmark::DoNotOptimize(total);
    }
}

/* A 64 MiB text the cipher works on (random bytes: about one in five is a
 * letter, the rest are passed over, as in binary or base64 data). */
N_STR *big_text() {
    static N_STR *s = [] {
        N_STR *t = NULL;
        char_to_nstr_ex(reinterpret_cast<const char *>(random_bytes().data()), BIG, &t);
        return t;
    }();
    return s;
}

void BM_vigenere_threaded(benchmark::State &state) {
    N_STR *key = char_to_nstr(KEY);
    for (auto _ : state) {
        if (!n_vigenere_encode_in_place(big_text(), key)) abort();
    }
    free_nstr(&key);
}

/* The same shift as one slice done in the calling thread. */
void BM_vigenere_one_slice(benchmark::State &state) {
    const size_t klen = strlen(KEY);
    for (auto _ : state) {
        char *d = big_text()->data;
        // i also counts the bytes that are passed over, so the key position follows the place in
        // the buffer and not the number of letters seen. A slice starting anywhere can work out
        // its key position from its offset alone.
        for (size_t i = 0; i < BIG; i++) {
            char c = d[i];
            // Keeps the case of the letter. A shifted letter stays a letter of the same case, so
            // later passes over the same buffer find as many letters as the first.
            int base = (c >= 'A' && c <= 'Z') ? 'A' : (c >= 'a' && c <= 'z') ? 'a' : 0;
            if (!base) continue;
            char k = KEY[i % klen];
            int s = (k >= 'a' ? k - 'a' : k - 'A');
            // At i = 0 the key letter is V, a shift of 21: 'Z' becomes (25 + 21) % 26 = 20, which
            // is 'U'.
            d[i] = static_cast<char>(base + (c - base + s) % 26);
        }
        // Makes the compiler treat the buffer as read by others, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_n_dns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ldns)->Unit(benchmark::kMillisecond);
// A fixed iteration count becomes part of the benchmark's name, which is why main asks for
// "/iterations:5". Change both together.
BENCHMARK(BM_vigenere_threaded)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_vigenere_one_slice)->Unit(benchmark::kMillisecond)->Iterations(5);

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/* One timed run of each; prints both tools' entropy and chi-square. */
void entropy_against_ent() {
    const auto &bytes = random_bytes();
    auto t0 = std::chrono::steady_clock::now();
    double h = n_entropy_shannon(bytes.data(), bytes.size());
    double chi = n_entropy_chi_square(bytes.data(), bytes.size());
    double mono = n_entropy_monobit(bytes.data(), bytes.size());
    double ours = seconds_since(t0);

    char path[] = "/tmp/vaskoro_bench_ent_XXXXXX";
    int fd = mkstemp(path);
    // Anything less than the full 64 MiB in one write counts as a failure, since ent would
    // otherwise measure different data.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::printf("  ent: cannot write the temporary file\n");
        if (fd >= 0) close(fd);
        return;
    }
    close(fd);
    std::string cmd = std::string("ent ") + path;
    // Started again after the file is written, so ent's time covers starting the process, reading
    // the file and its own statistics, but not the writing.
    t0 = std::chrono::steady_clock::now();
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof(buf), p)) out += buf;
    // pclose waits for ent to end, so the time taken next includes the whole run. The -1 stands
    // for a pipe that could not be opened.
    int rc = p ? pclose(p) : -1;
    double theirs = seconds_since(t0);
    unlink(path);
    // Stays -1 in the printout when the expected wording is not found in ent's output.
    double ent_h = -1, ent_chi = -1;
    size_t e = out.find("Entropy = "), c = out.find(" samples is ");
    // 10 is the length of "Entropy = " and 12 below that of " samples is ". atof then reads the
    // number and stops at the text after it.
    if (e != std::string::npos) ent_h = atof(out.c_str() + e + 10);
    if (c != std::string::npos) ent_chi = atof(out.c_str() + c + 12);
    std::printf("\nEntropy of 64 MiB: n_entropy %.6f bits/byte, chi-square %.2f, monobit %.6f; "
                "ent %.6f bits/byte, chi-square %.2f%s\n",
                h, chi, mono, ent_h, ent_chi, rc == 0 ? "" : " (ent failed)");
    bench::print_ratio("n_entropy (3 statistics) vs ent 64 MiB", ours, theirs, bench::MS, 44);
}

}  // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    std::printf("\nTime ratios (ours / theirs):\n");
    bench::print_ratio("n_dns parse+answer vs ldns, 100,000 queries", reporter.seconds("BM_n_dns"),
                       reporter.seconds("BM_ldns"), bench::MS, 44);
    bench::print_ratio("threaded Vigenere vs one slice, 64 MiB", reporter.seconds("BM_vigenere_threaded/iterations:5"),
                       reporter.seconds("BM_vigenere_one_slice/iterations:5"), bench::MS, 44);
    // Not a registered benchmark, so it runs once here whichever benchmarks were selected on the
    // command line.
    entropy_against_ent();
    benchmark::Shutdown();
    return 0;
}
