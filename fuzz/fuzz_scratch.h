/* A scratch working directory for fuzz targets whose code reads and writes
 * files relative to the working directory ("cache/...", "config/...").
 * Made once per process and removed at exit. Header-only. */
#ifndef VASKORO_FUZZ_SCRATCH_H
#define VASKORO_FUZZ_SCRATCH_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

/* Makes a fresh directory, enters it and returns its path ("" on failure,
 * which ends the fuzzer: the target must never write into the tree). */
inline std::string fuzz_enter_scratch(void) {
    static std::string dir;
    if (!dir.empty()) return dir;
    char tmpl[] = "/tmp/vaskoro_fuzz_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) abort();
    dir = tmpl;
    atexit([] {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    });
    return dir;
}

/* Writes size bytes as the whole file rel (parents made). */
inline void fuzz_write_file(const char *rel, const uint8_t *data, size_t size) {
    std::filesystem::path p(rel);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    FILE *f = fopen(rel, "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

#endif
