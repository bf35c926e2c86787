/* ISOM map files and the random fill: the byte layout of a save, the round
 * trip, every refusal of the reader (sizes checked before allocating), a
 * save that fails part-way keeping the old file, and the rand() order. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_iso_engine.h"

namespace {

// Reads the whole file byte for byte; a file that can't be opened comes back as an empty string,
// so a missing save shows up as a size or content mismatch.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the loader
    // called next sees all the bytes. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Least significant byte first, whatever the host's order: 258 gives 02 01 00 00. The cast to
// unsigned lets negative values such as -1 shift cleanly into FF FF FF FF.
std::string le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(((uint32_t)v >> (8 * i)) & 0xFF);
    return s;
}

// Builds the 20 bytes in front of the layers: the magic, then four 32-bit values.
std::string header(int w, int h, int terrains = 4, int max_height = 9) {
    return "ISOM" + le32(w) + le32(h) + le32(terrains) + le32(max_height);
}

struct IsoFile : ::testing::Test {
    TempWorkdir wd;
    // Gives each layer its own pattern, so swapped or shifted layers can't compare equal. The
    // caller frees the map.
    ISO_MAP *sample() {
        ISO_MAP *m = iso_map_new(3, 2, 5, 7);
        for (int i = 0; i < 6; i++) {
            m->terrain[i] = i;
            m->heightmap[i] = 10 + i; /* above max_height: stored as is */
            m->ability[i] = i % 3;
            m->overlay[i] = 9;
        }
        return m;
    }
};

TEST_F(IsoFile, SaveLayoutAndRoundTrip) {
    ISO_MAP *m = sample();
    // Segments, the projection set below and the overlay are not part of the file; giving them
    // non-default values here lets the checks after loading prove that they come back as defaults.
    ISO_TILE_SEGMENT seg = {0, 2, -1, -1};
    iso_map_set_segments(m, 0, 0, &seg, 1);
    m->heightmap[0] = 10; /* set_segments moved it */
    iso_map_set_projection(m, ISO_PROJ_MILITARY, 128.0f);
    ASSERT_EQ(iso_map_save(m, "m.isom"), 1);

    std::string expect = header(3, 2, 5, 7);
    for (int i = 0; i < 6; i++) expect += le32(i);
    for (int i = 0; i < 6; i++) expect += le32(10 + i);
    for (int i = 0; i < 6; i++) expect += le32(i % 3);
    // 20 header bytes plus 3 layers of 6 cells at 4 bytes each: 20 + 72 = 92.
    EXPECT_EQ(read_file("m.isom").size(), 92u);
    EXPECT_EQ(read_file("m.isom"), expect);
    struct stat st;
    ASSERT_EQ(stat("m.isom", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ISO_MAP *back = iso_map_load("m.isom");
    ASSERT_TRUE(back);
    // An untouched map of the same size supplies the default projection to compare with.
    ISO_MAP *fresh = iso_map_new(3, 2, 5, 7);
    EXPECT_EQ(back->num_terrains, 5);
    EXPECT_EQ(back->max_height, 7);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(back->terrain[i], m->terrain[i]);
        EXPECT_EQ(back->heightmap[i], m->heightmap[i]);
        EXPECT_EQ(back->ability[i], m->ability[i]);
        EXPECT_EQ(back->overlay[i], 0);
    }
    EXPECT_EQ(back->segments, nullptr);
    EXPECT_EQ(memcmp(&back->proj, &fresh->proj, sizeof(back->proj)), 0);
    iso_map_free(&m);
    iso_map_free(&back);
    iso_map_free(&fresh);
}

TEST_F(IsoFile, LoadRefusals) {
    // Three full layers for a 3 x 2 map, 18 values or 72 bytes; dropping the last 4 leaves only
    // the third layer short.
    std::string layers;
    for (int i = 0; i < 18; i++) layers += le32(1);
    struct Case {
        const char *name;
        std::string bytes;
        const char *message; /* exact message, or a fragment with contains */
        bool exact;
    };
    // The two large sizes target overflow: 65536 * 65536 wraps to 0 in 32 bits, which would pass
    // as an empty map, and INT_MAX squared times 12 bytes per cell exceeds even 64 bits.
    const Case cases[] = {
        {"3 bytes", "ISO", "iso_map_load: invalid file format", true},
        {"other magic", "MOSI" + header(3, 2).substr(4) + layers, "iso_map_load: invalid file format", true},
        {"19 bytes", header(3, 2).substr(0, 19), "iso_map_load: truncated header", true},
        {"third layer short", header(3, 2) + layers.substr(0, layers.size() - 4),
         "iso_map_load: truncated data", true},
        {"width 0", header(0, 2) + layers, "assert at line", false},
        {"height -1", header(2, -1) + layers, "assert at line", false},
        {"huge header", header(65536, 65536), "iso_map_load: truncated data", true},
        {"max header", header(INT_MAX, INT_MAX) + layers, "iso_map_load: truncated data", true},
    };
    for (const Case &c : cases) {
        write_file("bad.isom", c.bytes);
        LogCapture log;
        EXPECT_EQ(iso_map_load("bad.isom"), nullptr) << c.name;
        if (c.exact) {
            EXPECT_TRUE(log.has(c.message)) << c.name << ": " << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
        }
        /* Nothing was allocated for a size the file cannot back. */
        EXPECT_FALSE(log.contains("calloc")) << c.name;
    }
    LogCapture log;
    EXPECT_EQ(iso_map_load("missing.isom"), nullptr);
    EXPECT_TRUE(log.has("iso_map_load: could not open missing.isom for reading"));
}

TEST_F(IsoFile, FailedSavesKeepTheOldFile) {
    ISO_MAP *m = sample();
    {
        LogCapture log;
        EXPECT_EQ(iso_map_save(m, "no/such/dir/m.isom"), 0);
        EXPECT_TRUE(log.has("iso_map_save: could not open no/such/dir/m.isom for writing"));
        EXPECT_EQ(iso_map_save(nullptr, "m.isom"), 0);
        EXPECT_EQ(iso_map_save(m, nullptr), 0);
    }
    write_file("old.isom", "previous content");
    /* A file-size limit cuts the write short, as a full disk would. */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ would kill the child at the limit; ignored, it lets the write fail
        // with an error that the save has to report.
        signal(SIGXFSZ, SIG_IGN);
        // 40 bytes hold the header and five terrain values of the 92-byte save. The limit is set
        // in the child only, so the parent can still write files.
        struct rlimit rl = {40, 40};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips destructors and exit handlers, which belong to the parent's copy of the
        // test. Status 0 means the save reported failure.
        _exit(iso_map_save(m, "old.isom") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("old.isom"), "previous content");
    EXPECT_EQ(access("old.isom.tmp", F_OK), -1);
    iso_map_free(&m);
}

TEST_F(IsoFile, RandomFillOrder) {
    struct Case {
        int terrains, max_height;
    };
    // A max_height of 0 still uses up one rand() call per cell, and INT_MAX + 1 needs the 64-bit
    // sum below.
    for (const Case &c : {Case{3, 4}, Case{7, 0}, Case{2, INT_MAX}}) {
        ISO_MAP *m = iso_map_new(4, 3, c.terrains, c.max_height);
        // A value other than 1, so that the reset to 1 is visible.
        for (int i = 0; i < 12; i++) m->ability[i] = 3;
        srand(1234);
        iso_map_randomize(m);
        // The same seed replays the sequence, so the expected values depend on the call order:
        // terrain first, then height, cell by cell.
        srand(1234);
        for (int i = 0; i < 12; i++) {
            int t = rand() % c.terrains;
            int h = (int)(rand() % ((int64_t)c.max_height + 1));
            EXPECT_EQ(m->terrain[i], t);
            EXPECT_EQ(m->heightmap[i], h);
            EXPECT_EQ(m->ability[i], 1);
        }
        iso_map_free(&m);
    }
    /* Ranges that would divide by zero change nothing. */
    for (const Case &c : {Case{0, 4}, Case{3, -1}}) {
        ISO_MAP *m = iso_map_new(2, 2, c.terrains, c.max_height);
        // A marker that a partial fill would overwrite; terrains 0 and max_height + 1 = 0 are the
        // two zero divisors.
        m->terrain[0] = 42;
        LogCapture log;
        iso_map_randomize(m);
        EXPECT_TRUE(log.contains("assert at line"));
        EXPECT_EQ(m->terrain[0], 42);
        EXPECT_EQ(m->ability[1], 1);
        EXPECT_EQ(m->heightmap[1], 0);
        iso_map_free(&m);
    }
}

} // namespace
