// The record of files written together (a trade's "pair.json") as a start
// finds it, over any bytes, beside two account files: never a crash, never
// an account made from it, never a file written back to an older text, and
// the record gone (completed, removed or set aside) whenever the start may
// go on. A file the record did write is put back after the run, so every
// input meets the same two files.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounts.h"
#include "fuzz_scratch.h"
#include "server_internal.h"

namespace {

const char *const kNames[] = {"anna", "bert"};
/* The files' own text numbers: a record's text is behind, level or ahead. */
const uint64_t kWrites = 5;

struct Scene {
    std::string data;
    std::string text[2];
    GameServer srv;
};

Scene &scene() {
    static Scene *sc = [] {
        auto *s = new Scene;
        s->data = fuzz_enter_scratch() + "/server-data";
        s->srv.cfg.data = s->data;
        for (int k = 0; k < 2; k++) {
            Account acc;
            acc.name = kNames[k];
            acc.writes = kWrites;
            if (!account_set_password(&acc, "fuzz", 4, 1024)) abort();
            s->text[k] = account_text(&acc, true);
            if (!account_write(s->data.c_str(), kNames[k], s->text[k])) abort();
        }
        return s;
    }();
    return *sc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scene &sc = scene();
    namespace fs = std::filesystem;
    const std::string record = disk_writer_pair_path(&sc.srv);
    fuzz_write_file(record.c_str(), data, size);
    const bool go_on = disk_writer_finish_pair(&sc.srv);
    std::error_code ec;
    size_t accounts = 0;
    for (const auto &f : fs::directory_iterator(sc.data + "/accounts", ec)) {
        (void)f;
        accounts++;
    }
    if (accounts != 2) abort(); /* an account made from the record */
    for (int k = 0; k < 2; k++) {
        Account acc;
        if (!account_load(sc.data.c_str(), kNames[k], &acc)) abort();
        if (acc.writes < kWrites) abort(); /* a file written back to an older text */
        if (acc.writes != kWrites && !account_write(sc.data.c_str(), kNames[k], sc.text[k])) abort();
    }
    struct stat st;
    if (go_on && stat(record.c_str(), &st) == 0) abort();
    /* what was set aside goes, so the names of one second never run out */
    for (const auto &f : fs::directory_iterator(sc.data, ec))
        if (f.path().filename().string().rfind("pair.json", 0) == 0) fs::remove(f.path(), ec);
    return 0;
}
