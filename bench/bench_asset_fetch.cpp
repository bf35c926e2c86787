// Storing downloaded assets: asset_fetch_handle_data on 64 compressed files
// (1 KiB to 1 MiB, JSON text and PNG-like bytes) into a scratch cache,
// against the same bytes through raw zlib uncompress, write and OpenSSL
// EVP_Digest SHA-256. Ours adds the path check, the in-flight lookup, a
// temporary file with fsync and rename, and the state record, so a ratio
// above 1 is expected; the figure shows what that safety costs per file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/asset_fetch.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_zlib.h"

namespace {

const int FILES = 64;

struct File {
    std::string path;
    std::string plain;
    N_STR *zipped; /* zip_nstr form: 4-byte size header, then the zlib stream */
    std::string sha;
};

std::string hex_sha(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    char out[65];
    for (unsigned i = 0; i < len; i++) snprintf(out + 2 * i, 3, "%02x", md[i]);
    return std::string(out, 64);
}

/* Sizes spread evenly on a log scale from 1 KiB to 1 MiB; even files are
 * JSON text, odd ones PNG-like bytes (a header, then what a PNG's deflated
 * data looks like to zlib: hardly compressible). */
std::vector<File> make_files() {
    std::vector<File> files;
    std::mt19937 rng(7);
    for (int i = 0; i < FILES; i++) {
        const size_t size = static_cast<size_t>(1024.0 * std::pow(1024.0, i / double(FILES - 1)));
        File f;
        std::string &b = f.plain;
        if (i % 2 == 0) {
            f.path = "defs/file" + std::to_string(i) + ".json";
            while (b.size() < size)
                b += "{\"id\": " + std::to_string(b.size()) + ", \"name\": \"item\", \"weight\": 1.5},\n";
        } else {
            f.path = "sprites/file" + std::to_string(i) + ".png";
            b = "\x89PNG\r\n\x1a\n";
            while (b.size() < size) b.push_back(static_cast<char>(rng() & 0x3f));
        }
        b.resize(size);
        N_STR *src = new_nstr(b.size() + 1);
        memcpy(src->data, b.data(), b.size());
        src->written = b.size();
        f.zipped = zip_nstr(src);
        free_nstr(&src);
        f.sha = hex_sha(b);
        files.push_back(f);
    }
    return files;
}

std::vector<File> &files() {
    static std::vector<File> f = make_files();
    return f;
}

void BM_asset_fetch_handle_data(benchmark::State &state) {
    std::vector<NETW_MSG *> msgs(FILES);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < FILES; i++) {
            const File &f = files()[i];
            asset_fetch_expect(f.path.c_str(), f.sha.c_str());
            msgs[i] = nullptr;
            create_msg(&msgs[i]);
            add_strdup_to_msg(msgs[i], f.path.c_str());
            add_int_to_msg(msgs[i], 1);
            add_nstrdup_to_msg(msgs[i], f.zipped);
        }
        state.ResumeTiming();
        for (int i = 0; i < FILES; i++) {
            if (!asset_fetch_handle_data(msgs[i])) state.SkipWithError("a file was not stored");
            delete_msg(&msgs[i]);
        }
    }
}

void BM_raw_uncompress_write_sha(benchmark::State &state) {
    std::filesystem::create_directories("raw/defs");
    std::filesystem::create_directories("raw/sprites");
    std::vector<unsigned char> out;
    for (auto _ : state) {
        for (const File &f : files()) {
            out.resize(f.plain.size());
            uLongf len = out.size();
            if (uncompress(out.data(), &len, reinterpret_cast<unsigned char *>(f.zipped->data) + 4,
                           f.zipped->written - 4) != Z_OK)
                state.SkipWithError("uncompress failed");
            const std::string path = "raw/" + f.path;
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || write(fd, out.data(), len) != static_cast<ssize_t>(len)) state.SkipWithError("write failed");
            close(fd);
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int md_len = 0;
            EVP_Digest(out.data(), len, md, &md_len, EVP_sha256(), nullptr);
            benchmark::DoNotOptimize(md);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/vaskoro_bench_assets_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
    set_log_level(LOG_LEVEL_OFF);
    asset_fetch_init();
    size_t total = 0;
    for (const File &f : files()) total += f.plain.size();
    benchmark::RegisterBenchmark("asset_fetch_handle_data", BM_asset_fetch_handle_data)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("raw_uncompress_write_sha", BM_raw_uncompress_write_sha)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printf("\n64 files, %zu bytes uncompressed; ours / raw zlib + write + EVP_Digest:\n", total);
    bench::print_ratio("asset_fetch_handle_data", collector.seconds("asset_fetch_handle_data"),
                       collector.seconds("raw_uncompress_write_sha"), bench::MS);
    benchmark::Shutdown();
    asset_fetch_destroy();
    for (File &f : files()) free_nstr(&f.zipped);
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
