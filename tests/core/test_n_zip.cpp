/* ZIP reader: archives written here with zlib (raw deflate, crc32), bent to
 * show each refusal with its exact log line, one archive made by Debian's
 * zip tool, and the two guards against what an archive merely declares: a
 * member inflating past its size stops there, and a declared size reserves
 * no memory. */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "largest_alloc.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "tool_run.h"
#include "vaskoro/n_zip.h"
#include "zip_builder.h"


namespace {

namespace fs = std::filesystem;

using zip_test::Archive;
using zip_test::crc_of;
using zip_test::Member;
using zip_test::raw_deflate;

/* Reads name out of path with n_zip_read; "<FAIL>" when it fails. */
std::string read_member(const char *path, const char *name, size_t max_size = SIZE_MAX) {
    // On success the buffer belongs to the caller and is freed here; one zero byte follows the len
    // data bytes. On failure both outputs must be cleared, so there is nothing to free.
    unsigned char *data = nullptr;
    size_t len = 0;
    if (n_zip_read(path, name, max_size, &data, &len) != 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(len, 0u);
        return "<FAIL>";
    }
    EXPECT_EQ(data[len], 0);
    std::string s(reinterpret_cast<char *>(data), len);
    free(data);
    return s;
}

std::string text_of(size_t n, unsigned seed) {
    // Gives the same text for the same n and seed, and cuts the last row to reach exactly n bytes.
    // The rows resemble each other, which makes the text compress well.
    std::string s;
    for (size_t i = 0; s.size() < n; i++) s += "row " + std::to_string(i * seed % 977) + " of the text\n";
    s.resize(n);
    return s;
}

TEST(NZip, FindsReadsAndExtractsStoredAndDeflatedMembers) {
    TempWorkdir wd;
    // Members are given as name, content and method: 0 stores the bytes as they are, 8 deflates
    // them.
    Archive a;
    a.members.push_back({"a/b.txt", "hello", 0});
    a.members.push_back({"model/data.pkl", text_of(300000, 7), 8});
    a.members.push_back({"empty", "", 8});
    a.write("t.zip");

    N_ZIP_MEMBER m = {};
    ASSERT_EQ(n_zip_find("t.zip", "model/data.pkl", &m), 0);
    EXPECT_EQ(m.method, 8u);
    EXPECT_EQ(m.size, 300000u);
    EXPECT_EQ(m.crc, crc_of(a.members[1].data));
    EXPECT_EQ(n_zip_find("t.zip", "a/b.txt", nullptr), 0);
    // Names match whole and by case, so neither a different case nor the last path part alone
    // finds a member.
    EXPECT_EQ(n_zip_find("t.zip", "A/B.TXT", nullptr), -1);
    EXPECT_EQ(n_zip_find("t.zip", "data.pkl", nullptr), -1);

    EXPECT_EQ(read_member("t.zip", "a/b.txt"), "hello");
    EXPECT_EQ(read_member("t.zip", "model/data.pkl"), a.members[1].data);
    EXPECT_EQ(read_member("t.zip", "empty"), "");
    ASSERT_EQ(n_zip_extract("t.zip", "model/data.pkl", "out.bin"), 0);
    EXPECT_EQ(TempWorkdir::read("out.bin"), a.members[1].data);

    /* Debian's unzip agrees with the archive these tests write. */
    ToolResult r = run_tool({"unzip", "-p", "t.zip", "model/data.pkl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, a.members[1].data);
}

TEST(NZip, FindByEnding) {
    TempWorkdir wd;
    Archive a;
    a.members.push_back({"a/b.txt", "x", 0});
    a.members.push_back({"model/data.pkl", "first", 0});
    a.members.push_back({"model/data.pkl", "second", 0});
    a.members.push_back({"other/data.pkl", "third", 0});
    a.write("t.zip");

    char name[64];
    ASSERT_EQ(n_zip_find_ending("t.zip", "data.pkl", name, sizeof name), 0);
    EXPECT_STREQ(name, "model/data.pkl");
    /* Duplicate names: the first in directory order is read. */
    EXPECT_EQ(read_member("t.zip", "model/data.pkl"), "first");

    // Five characters and the terminator fit, so the name comes back cut to "model" and the call
    // still returns 0.
    char small[6];
    ASSERT_EQ(n_zip_find_ending("t.zip", "data.pkl", small, sizeof small), 0);
    EXPECT_STREQ(small, "model");
    EXPECT_EQ(n_zip_find_ending("t.zip", "nothing", name, sizeof name), -1);
    EXPECT_EQ(n_zip_find_ending("t.zip", "data.pkl", nullptr, 10), -1);
    EXPECT_EQ(n_zip_find_ending("t.zip", "data.pkl", name, 0), -1);
    EXPECT_EQ(n_zip_find_ending(nullptr, "data.pkl", name, sizeof name), -1);
}

TEST(NZip, EndRecordIsFoundOnlyWhereItCanBe) {
    TempWorkdir wd;
    LogCapture log;
    // The end record takes 22 bytes even without a comment, so 21 bytes cannot hold one.
    TempWorkdir::write("short.zip", std::string(21, 'P'));
    EXPECT_EQ(n_zip_find("short.zip", "x", nullptr), -1);

    Archive a;
    a.members.push_back({"x", "data", 0});
    // The comment length is a 16-bit field, so this is the longest one: the end record starts 22 +
    // 65535 = 65557 bytes before the end, the farthest back a search has to reach.
    a.comment = std::string(65535, 'c');
    a.write("comment.zip");
    EXPECT_EQ(read_member("comment.zip", "x"), "data");

    /* A signature inside the comment is found before the real record. */
    std::string bytes = Archive{{{"x", "data", 0}}, std::string(100, 'c'), -1}.bytes();
    // Placed 50 bytes before the end, the signature is followed by 46 comment bytes, enough to be
    // taken for a record whose fields are all 'c' and point to no real directory.
    bytes.replace(bytes.size() - 50, 4, std::string("PK\x05\x06", 4));
    TempWorkdir::write("fake.zip", bytes);
    EXPECT_EQ(n_zip_find("fake.zip", "x", nullptr), -1);

    Archive z64 = a;
    z64.comment.clear();
    // All ones is the ZIP format's marker for an offset kept in a ZIP64 record.
    z64.dir_offset = 0xFFFFFFFF;
    z64.write("z64.zip");
    log.clear();
    EXPECT_EQ(n_zip_find("z64.zip", "x", nullptr), -1);
    EXPECT_TRUE(log.has("zip: z64.zip is ZIP64 or damaged, not read"));

    Archive beyond = z64;
    // An offset past the end of this small file gets the same refusal as the ZIP64 marker.
    beyond.dir_offset = 1000;
    beyond.write("beyond.zip");
    log.clear();
    EXPECT_EQ(read_member("beyond.zip", "x"), "<FAIL>");
    EXPECT_TRUE(log.has("zip: beyond.zip is ZIP64 or damaged, not read"));

    EXPECT_EQ(n_zip_find("missing.zip", "x", nullptr), -1);
    EXPECT_TRUE(log.contains("zip: cannot open missing.zip: "));
}

TEST(NZip, RefusalsAndTheirLines) {
    TempWorkdir wd;
    LogCapture log;
    Archive a;
    a.members.push_back({"bz", "abc", 12});
    Member bent{"bent", "stored data", 0};
    // payload replaces the bytes written, while size and crc still come from the content. One
    // character differs and the length stays 11, so only the checksum can reveal it.
    bent.payload = "stored dat4";
    a.members.push_back(bent);
    a.members.push_back({"sized", "0123456789", 8});
    Member z64{"z64", "abc", 0};
    z64.size = 0xFFFFFFFF;
    a.members.push_back(z64);
    a.write("t.zip");

    EXPECT_EQ(read_member("t.zip", "bz"), "<FAIL>");
    EXPECT_TRUE(log.has("zip: bz in t.zip is compressed by method 12, not read"));

    char expected[160];
    snprintf(expected, sizeof expected, "zip: bent in t.zip came out 11 bytes, crc %08lx; 11, %08x expected",
             static_cast<unsigned long>(crc_of("stored dat4")), crc_of("stored data"));
    EXPECT_EQ(n_zip_extract("t.zip", "bent", "bent.out"), -1);
    EXPECT_TRUE(log.has(expected)) << log.text();
    // The mismatch shows only once all the data has come through, and a failed extract must still
    // leave no output file.
    EXPECT_FALSE(fs::exists("bent.out"));
    EXPECT_EQ(read_member("t.zip", "bent"), "<FAIL>");

    // The limit is inclusive: 10 bytes pass at 10 and fail at 9.
    EXPECT_EQ(read_member("t.zip", "sized", 10), "0123456789");
    EXPECT_EQ(read_member("t.zip", "sized", 9), "<FAIL>");
    EXPECT_TRUE(log.has("zip: sized in t.zip is 10 bytes, more than the 9 allowed"));

    N_ZIP_MEMBER m = {};
    EXPECT_EQ(n_zip_find("t.zip", "z64", &m), -1);
    EXPECT_EQ(m.size, 0xFFFFFFFFu); /* filled before the refusal */

    // Starting from non-null, non-zero values shows that the outputs are cleared even when the
    // arguments are refused.
    unsigned char *data = reinterpret_cast<unsigned char *>(1);
    size_t len = 5;
    EXPECT_EQ(n_zip_read("t.zip", nullptr, 10, &data, &len), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(n_zip_read("t.zip", "sized", 10, nullptr, &len), -1);
    EXPECT_EQ(n_zip_extract("t.zip", "sized", "no/such/dir/out"), -1);
    EXPECT_TRUE(log.contains("zip: cannot create no/such/dir/out: "));
}

TEST(NZip, DamagedArchivesFailCleanly) {
    TempWorkdir wd;
    LogCapture log;
    Archive a;
    a.members.push_back({"m", text_of(5000, 3), 8});
    const std::string good = a.bytes();

    std::string bad_local = good;
    // The first member starts at offset 0, so this breaks its local header signature. The
    // directory stays intact, so the member is found and then refused.
    bad_local[0] = 'X';
    TempWorkdir::write("bad_local.zip", bad_local);
    EXPECT_EQ(read_member("bad_local.zip", "m"), "<FAIL>");
    EXPECT_TRUE(log.has("zip: m in bad_local.zip has no valid local header, not read"));

    /* Deflate data replaced by bytes that do not inflate. */
    std::string garbage = good;
    // The data starts at 31: a 30-byte local header plus the one-letter name. 0xFF opens a deflate
    // block of the reserved type 3, which inflate rejects.
    for (size_t i = 31; i < 60; i++) garbage[i] = static_cast<char>(0xFF);
    TempWorkdir::write("garbage.zip", garbage);
    EXPECT_EQ(n_zip_extract("garbage.zip", "m", "g.out"), -1);
    EXPECT_FALSE(fs::exists("g.out"));

    /* A directory record whose name runs past the directory. */
    std::string bad_dir = good;
    const size_t dir_at = good.find(std::string("PK\x01\x02", 4));
    // Byte 28 of a directory record is the low byte of the name length, so the length goes from 1
    // to 255 and reaches past the directory.
    bad_dir[dir_at + 28] = static_cast<char>(0xFF);
    TempWorkdir::write("bad_dir.zip", bad_dir);
    log.clear();
    EXPECT_EQ(n_zip_find("bad_dir.zip", "m", nullptr), -1);
    EXPECT_TRUE(log.has("zip: bad_dir.zip has a damaged central directory (entry 0), not read"));
}

/* A small member that inflates far past the size it records stops at that
 * size: the output file never grows beyond it and is removed. */
TEST(NZip, InflatingPastTheRecordedSizeStops) {
    TempWorkdir wd;
    LogCapture log;
    const std::string zeros(16u << 20, '\0');
    Member bomb{"bomb", "", 8};
    bomb.payload = raw_deflate(zeros);
    // Only the size is false: the crc matches the full 16 MiB, so the refusal has to come from the
    // length.
    bomb.size = 1000;
    bomb.crc = crc_of(zeros);
    Archive a;
    a.members.push_back(bomb);
    a.write("bomb.zip");
    ASSERT_LT(fs::file_size("bomb.zip"), 100000u);

    EXPECT_EQ(n_zip_extract("bomb.zip", "bomb", "bomb.out"), -1);
    EXPECT_FALSE(fs::exists("bomb.out"));
    bool reported = false;
    for (const std::string &msg : log.messages()) {
        unsigned long long produced = 0;
        if (sscanf(msg.c_str(), "zip: bomb in bomb.zip came out %llu bytes", &produced) == 1) {
            reported = true;
            EXPECT_GT(produced, 1000u);
            // Some excess over 1000 is accepted, as inflated data may arrive in blocks; the bound
            // is 1000 + 262144 = 263144 bytes, far under the 16777216 the payload holds.
            EXPECT_LE(produced, 1000u + 262144u) << "it went on inflating";
        }
    }
    EXPECT_TRUE(reported) << log.text();
    EXPECT_EQ(read_member("bomb.zip", "bomb"), "<FAIL>");
}

/* An archive of a few hundred bytes declaring a member of almost 4 GiB: the
 * read fails on the data actually present without reserving the declared
 * size. */
TEST(NZip, DeclaredSizeReservesNoMemory) {
    // Without the hooks no allocation sizes are recorded and the check below would prove nothing.
    if (!largest_alloc::available()) GTEST_SKIP() << "needs the sanitizers' allocation hooks";
    TempWorkdir wd;
    LogCapture log;
    Member big{"big", text_of(4000, 5), 8};
    // This is 15 below 0xFFFFFFFF, so it is not taken for the ZIP64 marker and the read gets as
    // far as the data.
    big.size = 0xFFFFFFF0;
    Archive a;
    a.members.push_back(big);
    a.write("big.zip");

    // Reset after the archive is built, so that only the read is measured. read_member passes
    // SIZE_MAX as its limit here, so the declared size is not refused up front and the buffer has
    // to follow the 4000 bytes that really arrive.
    largest_alloc::reset();
    EXPECT_EQ(read_member("big.zip", "big"), "<FAIL>");
    EXPECT_LT(largest_alloc::largest(), 2u << 20);
    EXPECT_TRUE(log.contains("zip: big in big.zip came out 4000 bytes"));
}

/* An archive made by Debian's zip tool, stored and deflated members, reads
 * back byte for byte. */
TEST(NZip, ArchiveWrittenByZipTool) {
    TempWorkdir wd;
    const std::string text = text_of(200000, 11);
    std::string binary(70000, '\0');
    // Scatters byte values, the same on every run. The first byte is 0, so a reader that treated
    // the content as a C string would lose everything.
    for (size_t i = 0; i < binary.size(); i++) binary[i] = static_cast<char>((i * 2654435761u) >> 13);
    TempWorkdir::write("dir/text.txt", text);
    TempWorkdir::write("bin.dat", binary);
    ToolResult r = run_tool({"zip", "-q", "-9", "tool.zip", "dir/text.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second call adds to the existing archive: -9 deflated the text and -0 stores this
    // member, which the methods 8 and 0 below confirm.
    r = run_tool({"zip", "-q", "-0", "tool.zip", "bin.dat"});
    ASSERT_EQ(r.status, 0) << r.err;

    N_ZIP_MEMBER m = {};
    ASSERT_EQ(n_zip_find("tool.zip", "dir/text.txt", &m), 0);
    EXPECT_EQ(m.method, 8u);
    ASSERT_EQ(n_zip_find("tool.zip", "bin.dat", &m), 0);
    EXPECT_EQ(m.method, 0u);
    EXPECT_EQ(read_member("tool.zip", "dir/text.txt"), text);
    EXPECT_EQ(read_member("tool.zip", "bin.dat"), binary);
    ASSERT_EQ(n_zip_extract("tool.zip", "bin.dat", "bin.out"), 0);
    EXPECT_EQ(TempWorkdir::read("bin.out"), binary);
    char name[64];
    ASSERT_EQ(n_zip_find_ending("tool.zip", "text.txt", name, sizeof name), 0);
    EXPECT_STREQ(name, "dir/text.txt");
}

}  // namespace
