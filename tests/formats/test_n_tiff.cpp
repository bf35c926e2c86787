/* TIFF directory reader: directories assembled here in both byte orders for
 * each field type and each refusal, and TIFFs written by Debian's tools
 * (ImageMagick, then tiffcp -B and -L) whose every entry tiffdump lists is
 * found, with values libtiff's TIFFGetField agrees with. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "tool_run.h"
#include "vaskoro/n_tiff.h"

namespace {

/* One entry as the test writes it: values are given as raw bytes in the
 * file's order; offset, when set, replaces where they are said to lie. */
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string values;
    // Signed and 64 bits wide so that every 32-bit file offset, 0 and 0xFFFFFFFC included, stays
    // distinct from -1, which lets bytes() choose the place.
    int64_t offset = -1;
};

// Builds a classic TIFF in memory. Nothing is validated or sorted: tags, types, counts and offsets
// go out as given, which is how the refusal tests get their broken input. Multi-byte values must
// come from s16 or s32 of an object with the same be, or they disagree with the header.
struct Tiff {
    bool be;
    std::vector<Entry> entries;
    int64_t entry_count = -1; /* declared entry count; -1: the true one */

    void put16(std::string &s, unsigned v) const {
        if (be) {
            s += static_cast<char>(v >> 8);
            s += static_cast<char>(v & 0xFF);
        } else {
            s += static_cast<char>(v & 0xFF);
            s += static_cast<char>(v >> 8);
        }
    }
    // Splits into halves and lets put16 order the bytes within each: 0x01020304 becomes 01 02 03
    // 04 for MM and 04 03 02 01 for II.
    void put32(std::string &s, uint32_t v) const {
        if (be) {
            put16(s, v >> 16);
            put16(s, v & 0xFFFF);
        } else {
            put16(s, v & 0xFFFF);
            put16(s, v >> 16);
        }
    }
    std::string s16(std::initializer_list<unsigned> v) const {
        std::string out;
        for (unsigned x : v) put16(out, x);
        return out;
    }
    std::string s32(std::initializer_list<uint32_t> v) const {
        std::string out;
        for (uint32_t x : v) put32(out, x);
        return out;
    }
    /* Header, the directory at 8, then the values that do not fit inline. */
    std::string bytes() const {
        std::string out = be ? "MM" : "II";
        put16(out, 42);
        put32(out, 8);
        const size_t n = entries.size();
        // Header 8, entry count 2, 12 per entry, next-directory offset 4: one entry gives 26. It
        // uses the true number of entries, so a false entry_count does not move the values.
        const size_t extra_at = 8 + 2 + 12 * n + 4;
        std::string dir, extra;
        put16(dir, entry_count >= 0 ? static_cast<unsigned>(entry_count) : static_cast<unsigned>(n));
        for (const Entry &e : entries) {
            put16(dir, e.tag);
            put16(dir, e.type);
            put32(dir, e.count);
            // Tested first, so an explicit offset wins even over values that would fit inline, and
            // nothing is appended to extra for that entry.
            if (e.offset >= 0) {
                put32(dir, static_cast<uint32_t>(e.offset));
            } else if (e.values.size() <= 4) {
                // Short values sit at the start of the 4-byte field in both byte orders, with
                // zeros after them: the SHORT 7 is 00 07 00 00 in MM and 07 00 00 00 in II.
                dir += e.values + std::string(4 - e.values.size(), '\0');
            } else {
                // The offset is taken before the append, while extra.size() still marks where
                // these values will start. With ten entries extra_at is 134, so a first 8-byte
                // value lies at 134 and the next at 142.
                put32(dir, static_cast<uint32_t>(extra_at + extra.size()));
                extra += e.values;
            }
        }
        // A next-directory offset of 0 ends the chain.
        put32(dir, 0);
        return out + dir + extra;
    }
};

// The pointer is good while the string lives unchanged, so callers keep the bytes in a named
// variable until the parsed result is freed.
const unsigned char *u8(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

double first_double(const N_TIFF *t, uint16_t tag) {
    // A value no test expects: if the call writes nothing, the caller's comparison fails as well.
    // The check below is EXPECT because ASSERT macros cannot be used in a function that returns a
    // value.
    double v = -12345;
    EXPECT_EQ(n_tiff_get_doubles(t, tag, &v, 1), 1u) << tag;
    return v;
}

TEST(TiffDir, ByteOrderDecidesTheValue) {
    for (bool be : {true, false}) {
        Tiff t{be, {}};
        // The bytes are spelled out rather than made with s16, so both files hold the same 01 02:
        // 0x0102 is 258 in MM, 0x0201 is 513 in II.
        t.entries.push_back({256, N_TIFF_SHORT, 1, std::string("\x01\x02", 2)});
        const std::string bytes = t.bytes();
        N_TIFF *tiff = n_tiff_parse(u8(bytes), bytes.size());
        ASSERT_NE(tiff, nullptr);
        EXPECT_EQ(tiff->big_endian, be ? 1 : 0);
        EXPECT_EQ(tiff->magic, 42);
        EXPECT_EQ(first_double(tiff, 256), be ? 258.0 : 513.0);
        n_tiff_free(&tiff);
        EXPECT_EQ(tiff, nullptr);
    }
}

TEST(TiffDir, EveryTypeConverts) {
    for (bool be : {true, false}) {
        SCOPED_TRACE(be ? "MM" : "II");
        Tiff t{be, {}};
        // Both numbers are exact in binary, so the comparisons below can demand equality instead
        // of a tolerance.
        float f = -1.25f;
        double d = 3.5e10;
        uint32_t fbits;
        uint64_t dbits;
        memcpy(&fbits, &f, 4);
        memcpy(&dbits, &d, 8);
        struct Row {
            uint16_t type;
            uint32_t count;
            std::string values;
            std::vector<double> expect;
        };
        // Most integer rows start with the top bit set, so signed and unsigned readings differ:
        // FFFF is 65535 as SHORT and -1 as SSHORT. A rational with denominator 0 reads as 0.0, not
        // infinity. s32 orders bytes within a word but not the two words of a double, so that row
        // puts the high word first for MM and the low word first for II.
        const std::vector<Row> rows = {
            {N_TIFF_BYTE, 2, "\xFF\x01", {255, 1}},
            {N_TIFF_SBYTE, 2, "\xFF\x01", {-1, 1}},
            {N_TIFF_SHORT, 2, t.s16({65535, 7}), {65535, 7}},
            {N_TIFF_SSHORT, 2, t.s16({65535, 7}), {-1, 7}},
            {N_TIFF_LONG, 2, t.s32({0xFFFFFFFFu, 9}), {4294967295.0, 9}},
            {N_TIFF_SLONG, 2, t.s32({0xFFFFFFFEu, 9}), {-2, 9}},
            {N_TIFF_RATIONAL, 2, t.s32({1, 0, 3, 4}), {0.0, 0.75}},
            {N_TIFF_SRATIONAL, 2, t.s32({0xFFFFFFFFu, 2, 5, 0}), {-0.5, 0.0}},
            {N_TIFF_FLOAT, 1, t.s32({fbits}), {-1.25}},
            {N_TIFF_DOUBLE, 1, t.s32(be ? std::initializer_list<uint32_t>{uint32_t(dbits >> 32), uint32_t(dbits)}
                                        : std::initializer_list<uint32_t>{uint32_t(dbits), uint32_t(dbits >> 32)}),
             {3.5e10}},
        };
        for (size_t k = 0; k < rows.size(); k++)
            t.entries.push_back({static_cast<uint16_t>(1000 + k), rows[k].type, rows[k].count, rows[k].values});
        const std::string bytes = t.bytes();
        N_TIFF *tiff = n_tiff_parse(u8(bytes), bytes.size());
        ASSERT_NE(tiff, nullptr);
        ASSERT_EQ(tiff->count, rows.size());
        for (size_t k = 0; k < rows.size(); k++) {
            // Larger than any row, so the returned number is limited by the entry's own count and
            // not by max.
            double out[4] = {};
            const uint16_t tag = static_cast<uint16_t>(1000 + k);
            ASSERT_EQ(n_tiff_get_doubles(tiff, tag, out, 4), rows[k].expect.size()) << rows[k].type;
            for (size_t i = 0; i < rows[k].expect.size(); i++) EXPECT_EQ(out[i], rows[k].expect[i]) << rows[k].type;
            // A rational counts as one value although it takes two 32-bit words.
            EXPECT_EQ(n_tiff_count(tiff, tag), rows[k].count);
            /* max cuts the values written */
            EXPECT_EQ(n_tiff_get_doubles(tiff, tag, out, 1), 1u);
            EXPECT_EQ(n_tiff_get_doubles(tiff, tag, out, 0), 0u);
        }
        n_tiff_free(&tiff);
    }
}

TEST(TiffDir, BadEntriesAreDroppedAndTheRestKept) {
    // The values all fit inline or have a forced offset, so the file is 8 + 2 + 7 * 12 + 4 = 98
    // bytes. The valid entries come first and last, which shows that reading goes on past each bad
    // one.
    Tiff t{false, {}};
    t.entries.push_back({1, N_TIFF_SHORT, 1, t.s16({5})});
    t.entries.push_back({2, N_TIFF_LONG, 4, "", 4000});         /* values past the end */
    t.entries.push_back({3, 13, 1, t.s16({5})});                /* type 13 */
    t.entries.push_back({4, N_TIFF_SHORT, 0, ""});              /* count 0 */
    // 0x40000001 * 4 is 0x100000004, which cut to 32 bits is 4 and would appear to fit.
    t.entries.push_back({5, N_TIFF_LONG, 0x40000001u, "", 8});  /* count x size wraps a 32-bit product */
    // 0xFFFFFFFC + 8 is 0x100000004, so an end computed in 32 bits would be 4 and look as if it
    // were inside the file.
    t.entries.push_back({6, N_TIFF_DOUBLE, 1, "", 0xFFFFFFFCu}); /* offset near 2^32 */
    t.entries.push_back({7, N_TIFF_SHORT, 1, t.s16({9})});
    const std::string bytes = t.bytes();
    N_TIFF *tiff = n_tiff_parse(u8(bytes), bytes.size());
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(tiff->count, 2u);
    EXPECT_NE(n_tiff_find(tiff, 1), nullptr);
    EXPECT_NE(n_tiff_find(tiff, 7), nullptr);
    for (uint16_t gone : {2, 3, 4, 5, 6}) EXPECT_EQ(n_tiff_find(tiff, gone), nullptr) << gone;
    // A dropped entry answers just like a tag that was never there: count 0 and no values.
    EXPECT_EQ(n_tiff_count(tiff, 2), 0u);
    double v;
    EXPECT_EQ(n_tiff_get_doubles(tiff, 2, &v, 1), 0u);
    n_tiff_free(&tiff);
}

TEST(TiffDir, BrokenHeadersAndDirectoriesGiveNull) {
    Tiff t{true, {}};
    t.entries.push_back({1, N_TIFF_SHORT, 1, t.s16({5})});
    const std::string good = t.bytes();
    // Copies the good file and replaces the directory offset in bytes 4 to 7, high byte first
    // because t is big-endian.
    auto with_ifd = [&](uint32_t ifd) {
        std::string b = good;
        b[4] = static_cast<char>(ifd >> 24);
        b[5] = static_cast<char>(ifd >> 16);
        b[6] = static_cast<char>(ifd >> 8);
        b[7] = static_cast<char>(ifd);
        return b;
    };
    Tiff none = t, many = t;
    none.entry_count = 0;
    many.entry_count = 4097;
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The good file is 26 bytes. Offset 7 falls inside the 8-byte header, offset 25 leaves one
    // byte for the 2-byte count, and the last case ends at 21 bytes, one short of a whole entry.
    const std::vector<Case> cases = {
        {"7 bytes", good.substr(0, 7)},
        {"neither II nor MM", "IM" + good.substr(2)},
        {"entry count 0", none.bytes()},
        {"entry count 4,097", many.bytes()},
        {"IFD offset 7", with_ifd(7)},
        {"IFD offset len - 1", with_ifd(static_cast<uint32_t>(good.size() - 1))},
        {"IFD offset 2^32 - 1", with_ifd(0xFFFFFFFFu)},
        {"entries cut short", good.substr(0, 8 + 2 + 11)},
    };
    for (const Case &c : cases) {
        N_TIFF *tiff = n_tiff_parse(u8(c.bytes), c.bytes.size());
        EXPECT_EQ(tiff, nullptr) << c.name;
        // tiff is NULL here when the check above holds, so n_tiff_free has to accept a pointer to
        // NULL.
        n_tiff_free(&tiff);
    }
    EXPECT_EQ(n_tiff_parse(NULL, 100), nullptr);
    /* the offset at the limit, len - 2, still holds the 2-byte count */
    std::string edge = good + std::string("\x00\x00", 2);
    EXPECT_EQ(n_tiff_parse_ifd(u8(edge), edge.size(), edge.size() - 2), nullptr); /* count 0 there */
}

/* A BigTIFF in the file's byte order: the header (version 43, offset size
 * 8), one directory at 16 with a single 20-byte entry, then `tail` bytes of
 * image data. */
std::string big_tiff(bool be, const std::string &tail) {
    // Writes the low `bytes` bytes of v. For 43 in two bytes the shifts are 8 then 0 in MM, giving
    // 00 2B, and 0 then 8 in II, giving 2B 00.
    auto put = [be](std::string &s, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            const int shift = 8 * (be ? bytes - 1 - i : i);
            s += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    std::string s = be ? "MM" : "II";
    put(s, 43, 2);
    put(s, 8, 2);
    put(s, 0, 2);
    put(s, 16, 8); /* first directory */
    put(s, 1, 8);  /* entry count */
    put(s, 256, 2);
    put(s, N_TIFF_SHORT, 2);
    put(s, 1, 8);
    put(s, 24, 8); /* the value, inline */
    put(s, 0, 8);  /* no next directory */
    return s + tail;
}

/* Version 43 lays out 8-byte offsets and 20-byte entries: read as classic
 * TIFF, the little-endian header's offset-size word (8) became a directory
 * offset and 16 entries were invented from the bytes lying there. Every
 * other version word is still read as it always was. */
TEST(TiffDir, BigTiffIsRefusedAndEveryOtherVersionRead) {
    for (bool be : {true, false}) {
        SCOPED_TRACE(be ? "MM" : "II");
        // The tail leaves room for the misreading: 16 classic entries at offset 8 reach byte 202,
        // beyond the 52 bytes of header and directory. Without it a NULL could come from the
        // length alone.
        const std::string big = big_tiff(be, std::string(256, '\x11'));
        LogCapture log;
        N_TIFF *tiff = n_tiff_parse(u8(big), big.size());
        EXPECT_EQ(tiff, nullptr);
        n_tiff_free(&tiff);
        // A directory offset given by the caller does not get round the version check.
        tiff = n_tiff_parse_ifd(u8(big), big.size(), 8);
        EXPECT_EQ(tiff, nullptr);
        n_tiff_free(&tiff);
        EXPECT_TRUE(log.has("tiff: a BigTIFF (version 43) is not read")) << log.text();
        EXPECT_EQ(n_tiff_byte_order(u8(big), big.size()), -1);

        Tiff t{be, {}};
        t.entries.push_back({256, N_TIFF_SHORT, 1, t.s16({7})});
        // 41, 42 and 44 are near neighbours of 43, and 0x2B00 is 43 with its bytes swapped, so the
        // version has to be compared as a whole word in the file's own order.
        for (unsigned version : {0u, 1u, 41u, 42u, 44u, 0x2B00u, 0xFFFFu}) {
            std::string bytes = t.bytes();
            // The high byte of the version is at index 2 in MM and 3 in II. The rest of the file
            // stays valid, so the entry must still read as 7.
            bytes[be ? 2 : 3] = static_cast<char>(version >> 8);
            bytes[be ? 3 : 2] = static_cast<char>(version & 0xFF);
            tiff = n_tiff_parse(u8(bytes), bytes.size());
            ASSERT_NE(tiff, nullptr) << version;
            EXPECT_EQ(tiff->magic, version);
            EXPECT_EQ(first_double(tiff, 256), 7.0);
            n_tiff_free(&tiff);
            EXPECT_EQ(n_tiff_byte_order(u8(bytes), bytes.size()), be ? 1 : 0);
        }
    }
}

TEST(TiffDir, AsciiTextIsCutAndTerminated) {
    Tiff t{false, {}};
    // The explicit length keeps the embedded NUL and the text after it; the result must stop at
    // the first NUL.
    t.entries.push_back({270, N_TIFF_ASCII, 12, std::string("hello\0world\0", 12)});
    t.entries.push_back({271, N_TIFF_ASCII, 3, "abc"}); /* no NUL of its own */
    t.entries.push_back({256, N_TIFF_SHORT, 1, t.s16({1})});
    const std::string bytes = t.bytes();
    N_TIFF *tiff = n_tiff_parse(u8(bytes), bytes.size());
    ASSERT_NE(tiff, nullptr);
    char out[16];
    EXPECT_EQ(n_tiff_get_ascii(tiff, 270, out, sizeof out), 0);
    EXPECT_STREQ(out, "hello");
    // Four bytes hold three characters and the terminator. Cutting the text still counts as
    // success.
    EXPECT_EQ(n_tiff_get_ascii(tiff, 270, out, 4), 0);
    EXPECT_STREQ(out, "hel");
    EXPECT_EQ(n_tiff_get_ascii(tiff, 271, out, sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    // Filled before each failing call, so an empty string afterwards shows that the failure itself
    // cleared the buffer.
    strcpy(out, "junk");
    EXPECT_EQ(n_tiff_get_ascii(tiff, 256, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    EXPECT_EQ(n_tiff_get_ascii(tiff, 999, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(n_tiff_get_ascii(tiff, 270, out, 0), -1);
    EXPECT_STREQ(out, "junk");
    EXPECT_EQ(n_tiff_get_ascii(tiff, 270, NULL, 8), -1);
    double d;
    EXPECT_EQ(n_tiff_get_doubles(tiff, 270, &d, 1), 0u); /* ASCII is not a number */
    n_tiff_free(&tiff);
}

TEST(TiffDir, ASecondDirectoryIsReadAtItsOffset) {
    Tiff t{true, {}};
    t.entries.push_back({256, N_TIFF_SHORT, 1, t.s16({10})});
    std::string bytes = t.bytes();
    // Taken before the append, so it is the offset at which the second directory will start, here
    // 26.
    const size_t second = bytes.size();
    Tiff t2{true, {}};
    t2.entries.push_back({256, N_TIFF_LONG, 1, t2.s32({20})});
    t2.entries.push_back({257, N_TIFF_LONG, 1, t2.s32({30})});
    // Drops t2's header and keeps its count, two entries and next offset. This works because both
    // are big-endian and t2's values are inline; an out-of-line offset would still be relative to
    // t2's own file. The first directory's next offset remains 0, so the second is reached through
    // n_tiff_parse_ifd alone.
    bytes += t2.bytes().substr(8, 2 + 2 * 12 + 4);
    N_TIFF *first = n_tiff_parse(u8(bytes), bytes.size());
    N_TIFF *next = n_tiff_parse_ifd(u8(bytes), bytes.size(), second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(first_double(first, 256), 10.0);
    EXPECT_EQ(next->count, 2u);
    EXPECT_EQ(first_double(next, 256), 20.0);
    EXPECT_EQ(first_double(next, 257), 30.0);
    n_tiff_free(&first);
    n_tiff_free(&next);
}

/* --- TIFFs written by Debian's tools ----------------------------------- */

std::string slurp(const std::string &path) {
    // A file that cannot be opened gives an empty string, which the callers' ASSERTs then catch.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TiffTools, EveryEntryTiffdumpListsIsFoundAndLibtiffAgrees) {
    TempWorkdir dir;
    // The two densities differ, so taking the vertical resolution for the horizontal one would
    // give 150 instead of 72. The profile adds an entry whose values are too long to be inline.
    ASSERT_EQ(run_tool({"convert", "-size", "24x10", "xc:#336699", "-depth", "8", "-density", "72x150", "-units",
                        "PixelsPerInch", "-profile", "/usr/share/color/icc/sRGB.icc", "made.tif"})
                  .status,
              0);
    for (const char *order : {"-B", "-L"}) {
        SCOPED_TRACE(order);
        const std::string path = std::string("copy") + order + ".tif";
        ASSERT_EQ(run_tool({"tiffcp", order, "made.tif", path}).status, 0);
        const std::string bytes = slurp(path);
        N_TIFF *tiff = n_tiff_parse(u8(bytes), bytes.size());
        ASSERT_NE(tiff, nullptr);
        EXPECT_EQ(tiff->big_endian, order[1] == 'B' ? 1 : 0);

        /* "Name (tag) TYPE (type) count<values>", first directory only */
        ToolResult dump = run_tool({"tiffdump", path});
        ASSERT_EQ(dump.status, 0);
        // Later directories are cut off because tiff holds just the first one. If there is no
        // "Directory 1", find returns npos and the whole output is kept.
        const std::string first = dump.out.substr(0, dump.out.find("Directory 1"));
        // Captures tag, type and count: "ImageWidth (256) SHORT (3) 1<24>" gives 256, 3 and 1.
        const std::regex line(R"(\((\d+)\) \w+ \((\d+)\) (\d+)<)");
        size_t listed = 0;
        for (auto it = std::sregex_iterator(first.begin(), first.end(), line); it != std::sregex_iterator(); ++it) {
            const uint16_t tag = static_cast<uint16_t>(std::stoul((*it)[1]));
            const N_TIFF_ENTRY *entry = n_tiff_find(tiff, tag);
            ASSERT_NE(entry, nullptr) << tag;
            EXPECT_EQ(entry->type, std::stoul((*it)[2])) << tag;
            EXPECT_EQ(entry->count, std::stoul((*it)[3])) << tag;
            listed++;
        }
        // If the pattern stopped matching tiffdump's output the loop would never run; this floor
        // makes that fail. The equality below also rules out entries that tiffdump does not list.
        EXPECT_GE(listed, 10u);
        EXPECT_EQ(tiff->count, listed);

        TIFF *lib = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(lib, nullptr);
        // TIFFGetField writes through untyped variadic pointers, so these widths must match what
        // libtiff stores for each tag: 32 bits, float and 16 bits. The compiler cannot check it.
        uint32_t width = 0;
        float xres = 0;
        uint16_t bits = 0;
        ASSERT_EQ(TIFFGetField(lib, TIFFTAG_IMAGEWIDTH, &width), 1);
        ASSERT_EQ(TIFFGetField(lib, TIFFTAG_XRESOLUTION, &xres), 1);
        ASSERT_EQ(TIFFGetField(lib, TIFFTAG_BITSPERSAMPLE, &bits), 1);
        TIFFClose(lib);
        EXPECT_EQ(first_double(tiff, TIFFTAG_IMAGEWIDTH), width);
        // Narrowed to float because libtiff hands the resolution back as a float, while
        // first_double gives a double.
        EXPECT_EQ(static_cast<float>(first_double(tiff, TIFFTAG_XRESOLUTION)), xres);
        // first_double asks for one value, matching the single number libtiff returns even when
        // the entry has one per sample.
        EXPECT_EQ(first_double(tiff, TIFFTAG_BITSPERSAMPLE), bits);
        // Fixed numbers tie both readers to the image made above, so they cannot pass by agreeing
        // on the same wrong value.
        EXPECT_EQ(width, 24u);
        EXPECT_EQ(xres, 72.0f);
        EXPECT_EQ(bits, 8u);
        n_tiff_free(&tiff);
    }
}

/* tiffcp -8 writes the same image as a BigTIFF, in either byte order. */
TEST(TiffTools, BigTiffFromTiffcpIsRefused) {
    TempWorkdir dir;
    ASSERT_EQ(run_tool({"convert", "-size", "24x10", "xc:#336699", "-depth", "8", "made.tif"}).status, 0);
    for (const char *order : {"-B", "-L"}) {
        SCOPED_TRACE(order);
        const std::string path = std::string("big") + order + ".tif";
        ASSERT_EQ(run_tool({"tiffcp", "-8", order, "made.tif", path}).status, 0);
        const std::string bytes = slurp(path);
        // Guards the indexing on the next line, which picks the low byte of the version word:
        // index 3 in MM, 2 in II.
        ASSERT_GE(bytes.size(), 8u);
        ASSERT_EQ(bytes[order[1] == 'B' ? 3 : 2], 43); /* what libtiff wrote is a BigTIFF */
        LogCapture log;
        N_TIFF *tiff = n_tiff_parse(u8(bytes), bytes.size());
        EXPECT_EQ(tiff, nullptr);
        n_tiff_free(&tiff);
        EXPECT_TRUE(log.has("tiff: a BigTIFF (version 43) is not read"));
    }
}

}  // namespace
