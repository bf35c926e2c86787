/* The library-free SHA-256 (n_sha256) against OpenSSL's SHA256() and
 * EVP_Digest on 64 bytes, 4 KiB and 1 MiB, and the wrapper n_digest_sha256
 * against a direct EVP_Digest (what the wrapper costs). OpenSSL picks its
 * SHA-256 by the CPU (OPENSSL_ia32cap left as it is), so the CPU's SHA
 * extension flag is printed beside the ratios. */
#define OPENSSL_SUPPRESS_DEPRECATED /* SHA256() is the named comparison */
#include <cpuid.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_crypto.h"
#include "vaskoro/n_sha256.h"

namespace {

// Each run hashes a prefix of the one buffer from input(), so no size here may exceed its 1 << 20
// bytes. main walks the same list to find the results again, so a size added here is also
// reported.
const std::vector<long> SIZES = {64, 4096, 1 << 20};

// Filled on the first call from a fixed seed, so each run of the program hashes the same bytes.
const std::vector<unsigned char> &input() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(1 << 20);
        std::mt19937 rng(1);
        for (unsigned char &c : b) c = static_cast<unsigned char>(rng());
        return b;
    }();
    return bytes;
}

template <typename F> void run(benchmark::State &state, F hash) {
    // Fetched ahead of the loop, which keeps the filling of the buffer out of the timed part.
    const unsigned char *data = input().data();
    size_t len = static_cast<size_t>(state.range(0));
    // EVP_MAX_MD_SIZE is the largest digest EVP writes, so the 32 bytes of a SHA-256 fit.
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        hash(data, len, out);
        // Without these two barriers the compiler could drop a hash whose digest nobody reads.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

void BM_n_sha256(benchmark::State &s) {
    run(s, [](const unsigned char *d, size_t n, unsigned char *o) { n_sha256(d, n, o); });
}
void BM_SHA256(benchmark::State &s) {
    run(s, [](const unsigned char *d, size_t n, unsigned char *o) { SHA256(d, n, o); });
}
void BM_EVP_Digest(benchmark::State &s) {
    run(s, [](const unsigned char *d, size_t n, unsigned char *o) {
        unsigned int len = 0;
        // The EVP_sha256() call is timed too, as part of what a direct caller pays.
        EVP_Digest(d, n, o, &len, EVP_sha256(), nullptr);
    });
}
void BM_n_digest_sha256(benchmark::State &s) {
    run(s, [](const unsigned char *d, size_t n, unsigned char *o) { n_digest_sha256(d, n, o); });
}

BENCHMARK(BM_n_sha256)->ArgsProduct({SIZES});
BENCHMARK(BM_SHA256)->ArgsProduct({SIZES});
BENCHMARK(BM_EVP_Digest)->ArgsProduct({SIZES});
BENCHMARK(BM_n_digest_sha256)->ArgsProduct({SIZES});

/* The CPU's SHA extensions: CPUID leaf 7, EBX bit 29. */
bool cpu_has_sha_extensions() {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // The query returns 0 on a CPU that has no leaf 7, and that counts as no extension.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 29) & 1;
}

}  // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    const char *cap = getenv("OPENSSL_ia32cap");
    bool sha_ni = cpu_has_sha_extensions();
    // The variable is printed but not parsed, so when it is set on a CPU with the extension the
    // text stays conditional.
    std::printf("\nCPU SHA extensions: %s; OPENSSL_ia32cap: %s; OpenSSL's SHA-256 %s\n", sha_ni ? "yes" : "no",
                cap ? cap : "unset",
                !sha_ni ? "runs without them" : cap ? "uses them unless the variable masks them" : "uses them");
    std::printf("n_sha256 / SHA256(), n_sha256 / EVP_Digest, n_digest_sha256 / EVP_Digest (time ratios):\n");
    for (long size : SIZES) {
        // Google Benchmark appends the argument to the function's name: size 4096 is stored as
        // "BM_n_sha256/4096".
        std::string arg = "/" + std::to_string(size);
        std::string bytes = std::to_string(size) + " B";
        double ours = reporter.seconds("BM_n_sha256" + arg), sha = reporter.seconds("BM_SHA256" + arg);
        // evp is the divisor twice, once for the library-free hash and once for the wrapper.
        double evp = reporter.seconds("BM_EVP_Digest" + arg), wrap = reporter.seconds("BM_n_digest_sha256" + arg);
        bench::print_ratio("n_sha256 vs SHA256() " + bytes, ours, sha, bench::US, 40);
        bench::print_ratio("n_sha256 vs EVP_Digest " + bytes, ours, evp, bench::US, 40);
        bench::print_ratio("n_digest_sha256 vs EVP_Digest " + bytes, wrap, evp, bench::US, 40);
    }
    benchmark::Shutdown();
    return 0;
}
