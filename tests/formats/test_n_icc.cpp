/* ICC profile extraction: minimal JPEG, PNG, WebP and TIFF buffers built
 * here around small "acsp" profiles for each walk's order, truncation and
 * refusal; files laid out to need the TIFF seek or the growing head; and the
 * profiles Debian ships, embedded by Debian's tools into images they made,
 * which must come back byte for byte, agree with exiftool and open in lcms2. */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "largest_alloc.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "tool_run.h"
#include "vaskoro/n_icc.h"

namespace {

// The pointer borrows the string's own bytes, so it is good only while that string lives and is
// not changed.
const unsigned char *u8(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Each cast keeps the low 8 bits of the shifted value, so 300 becomes 00 00 01 2C. PNG lengths and
// CRCs, the profile's size word and the big-endian TIFF below are all written with it.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The same bytes lowest first, for RIFF sizes and for TIFFs that begin with "II": 300 becomes 2C
// 01 00 00.
std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

/* A profile of size bytes: its size word, "acsp", and bytes that differ
 * from place to place, so a wrong join or cut shows. */
std::string profile(size_t size, bool acsp = true) {
    std::string p(size, '\0');
    // 7 shares no factor with 256, so the pattern runs through all 256 byte values before it
    // repeats and no two neighbours are equal. It also lets large profiles compress to very
    // little.
    for (size_t k = 0; k < size; k++) p[k] = static_cast<char>((k * 7 + 3) & 0xFF);
    // Both fixed fields are written over the pattern, so they must come after the fill. The
    // signature ends at byte 40, so size has to be at least that.
    p.replace(0, 4, be32(static_cast<uint32_t>(size)));
    p.replace(36, 4, acsp ? "acsp" : "nope");
    return p;
}

// The length word counts its own two bytes but not the two marker bytes: a body of "xx" is written
// with length 00 04. A body may hold at most 65533 bytes before the word overflows.
std::string jpeg_segment(unsigned marker, const std::string &body) {
    std::string s = "\xFF";
    s += static_cast<char>(marker);
    s += static_cast<char>((body.size() + 2) >> 8);
    s += static_cast<char>((body.size() + 2) & 0xFF);
    return s + body;
}
// The length 12 is given outright so that the NUL after the label stays in. Label, sequence and
// count take 14 bytes, which leaves 65519 bytes of profile for one segment.
std::string app2(int seq, int count, const std::string &bytes) {
    return jpeg_segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(seq) + static_cast<char>(count) +
                                  bytes);
}
// Segments are appended as they are, without a check, so a case can also pass bare bytes such as
// restart markers, fill bytes or a segment with an impossible length.
std::string jpeg(const std::vector<std::string> &segments, bool eoi = true) {
    std::string s = "\xFF\xD8";
    s += jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    for (const std::string &seg : segments) s += seg;
    return eoi ? s + "\xFF\xD9" : s;
}

const std::string PNG_SIG("\x89PNG\r\n\x1A\n", 8);
std::string png_chunk(const std::string &type, const std::string &data) {
    std::string td = type + data;
    // A PNG chunk's CRC covers its type and data but not its length word, which is why the two are
    // joined first.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, u8(td), static_cast<uInt>(td.size())));
    return be32(static_cast<uint32_t>(data.size())) + td + be32(crc);
}
std::string zlib_of(const std::string &data) {
    // n goes in as the room available and comes back as the bytes written, so the string is cut to
    // it afterwards. Without the cut, zeros would trail the stream.
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &n, u8(data), static_cast<uLong>(data.size()), 9);
    out.resize(n);
    return out;
}
// The data is the name, a NUL, the compression method byte and then the zlib stream. Method and
// name are parameters so that a case can break just one part of that header and leave the rest
// sound.
std::string iccp(const std::string &prof, char method = 0, const std::string &name = "icc") {
    return png_chunk("iCCP", name + std::string(1, '\0') + method + zlib_of(prof));
}
std::string png(const std::vector<std::string> &chunks) {
    // A 1x1 RGB image at 8 bits. No IDAT or IEND is added here, because the order of chunks after
    // IHDR is what the cases vary.
    std::string s = PNG_SIG + png_chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));
    for (const std::string &c : chunks) s += c;
    return s;
}
// Four bytes are one row of the 1x1 RGB image: a filter byte and three samples.
const std::string IDAT = png_chunk("IDAT", zlib_of(std::string(4, '\0')));
const std::string IEND = png_chunk("IEND", "");

std::string riff_chunk(const std::string &code, const std::string &data) {
    // The size field holds the true length even when a pad byte follows: 301 bytes of data are
    // written as size 301 and occupy 302. A walk that forgets the pad loses its place at the next
    // chunk.
    std::string s = code + le32(static_cast<uint32_t>(data.size())) + data;
    return data.size() % 2 ? s + '\0' : s;
}
std::string webp(const std::vector<std::string> &chunks) {
    std::string body = "WEBP";
    for (const std::string &c : chunks) body += c;
    // The RIFF size counts "WEBP" and the chunks, not the eight bytes of "RIFF" and the size
    // itself.
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}
const std::string VP8X = riff_chunk("VP8X", std::string("\x20\0\0\0\0\0\0\0\0\0", 10));
// The payload is filler and no real frame, so the WebP cases rest on chunk order alone.
const std::string VP8 = riff_chunk("VP8 ", std::string(12, '\x01'));

const std::string II("II*\0", 4);

/* A little-endian TIFF whose one directory holds tag 34675 of type and
 * count, its bytes placed after `gap` bytes of other data. */
std::string tiff_with(uint16_t type, const std::string &bytes, size_t gap = 0, uint32_t count = 0) {
    // The directory follows the 8-byte header and the gap, so a gap of 20 MiB pushes both it and
    // the profile behind that much data.
    const uint32_t ifd = static_cast<uint32_t>(8 + gap);
    std::string s = II + le32(ifd) + std::string(gap, 'x');
    s += le16(2);
    // An ordinary width entry comes first, as TIFF sorts entries by tag. It makes the reader step
    // over one entry to reach the profile's.
    s += le16(256) + le16(3) + le32(1) + le32(16);
    // The bytes start after the entry count (2), two entries of 12 bytes (24) and the
    // next-directory word (4): with no gap that is 8 + 30 = 38. A count of 0 stands for the real
    // number of bytes; another value lets a case declare more than is there, or count in units of
    // several bytes.
    s += le16(34675) + le16(type) + le32(count ? count : static_cast<uint32_t>(bytes.size())) +
         le32(ifd + 2 + 24 + 4);
    s += le32(0);
    return s + bytes;
}

/* What n_icc_from_buffer gave: on every result but 1 nothing is handed over. */
struct Found {
    // As the cases below use it: 1 is a profile found, 0 is none found, and -1 is a profile that
    // is there but refused, or a call that failed.
    int rc;
    std::string icc;
};
/* Calls find with outputs that hold junk first, so a result that forgets
 * to clear them shows. */
template <typename Find>
Found found(Find find) {
    // The address 1 is only a mark. It is read or freed only after a result of 1, when the callee
    // must have replaced it.
    unsigned char *icc = reinterpret_cast<unsigned char *>(1);
    size_t len = 99;
    Found f{find(&icc, &len), ""};
    // On success the caller owns the buffer and releases it with free, so the bytes are copied out
    // first.
    if (f.rc == 1) {
        f.icc.assign(reinterpret_cast<char *>(icc), len);
        free(icc);
    } else {
        EXPECT_EQ(icc, nullptr);
        EXPECT_EQ(len, 0u);
    }
    return f;
}
Found from_buffer(const std::string &bytes) {
    return found([&](unsigned char **icc, size_t *len) { return n_icc_from_buffer(u8(bytes), bytes.size(), icc, len); });
}
Found from_file(const std::string &path) {
    return found([&](unsigned char **icc, size_t *len) { return n_icc_from_file(path.c_str(), icc, len); });
}

TEST(IccCheck, ProfileHeaderRules) {
    const std::string p = profile(132);
    EXPECT_EQ(n_icc_is_profile(u8(p), p.size()), 1);
    // The size word still says 132, so a buffer cut by one byte must not pass.
    EXPECT_EQ(n_icc_is_profile(u8(p), 131), 0);
    // Here the size word agrees with the buffer, so only the minimum of 132 bytes (a 128-byte
    // header and a 4-byte tag count) can refuse it.
    std::string small = profile(131);
    EXPECT_EQ(n_icc_is_profile(u8(small), small.size()), 0);
    std::string longer = p;
    longer.replace(0, 4, be32(133)); /* says more than the buffer holds */
    EXPECT_EQ(n_icc_is_profile(u8(longer), longer.size()), 0);
    // The buffer is long enough this time, but the profile declares itself shorter than the
    // minimum.
    longer.replace(0, 4, be32(131));
    EXPECT_EQ(n_icc_is_profile(u8(longer), longer.size()), 0);
    const std::string no = profile(200, false);
    EXPECT_EQ(n_icc_is_profile(u8(no), no.size()), 0);
    EXPECT_EQ(n_icc_is_profile(NULL, 500), 0);
}

TEST(IccBuffer, EachWalkDecidesAsItShould) {
    const std::string p = profile(300);
    // Three different pieces of 100 bytes: joined in file order instead of sequence order, chunks
    // 2, 1, 3 would give other bytes than p.
    const std::string a = p.substr(0, 100), b = p.substr(100, 100), c = p.substr(200);
    std::string cut_jpeg = jpeg({app2(1, 3, a), app2(2, 3, b), app2(3, 3, c)});
    // The third segment takes 118 bytes and the end marker 2, so cutting 60 removes the marker and
    // 58 bytes of profile. The segment's length then reaches past the buffer, and the expected
    // answer is 0 even though two chunks were already met.
    cut_jpeg.resize(cut_jpeg.size() - 60); /* inside the third chunk */
    // The stream itself is small; the profile passes 64 KiB only once it is inflated, so this
    // exercises an output buffer that has to grow.
    const std::string big_png = png({png_chunk("tEXt", std::string(100, 't')), iccp(profile(70000)), IDAT, IEND});
    struct Case {
        const char *name;
        std::string bytes;
        int rc;
        std::string profile;
        std::string message;
    };
    // A result of 0 covers both no profile and a walk that cannot go on; -1 is kept for profile
    // chunks that were reached but are wrong. The huge lengths are there for 32-bit sums: a PNG
    // length of 2^32 - 1 plus its 12 bytes of framing would wrap to 11 and seem to fit. The TIFF
    // tag of type LONG has all its 1200 bytes present, so only its type keeps it from being taken.
    const std::vector<Case> cases = {
        {"131 bytes", profile(131), 0, "", ""},
        {"3 bytes", "\xFF\xD8\xFF", 0, "", ""},
        {"JPEG chunks 2, 1, 3", jpeg({app2(2, 3, b), app2(1, 3, a), app2(3, 3, c)}), 1, p, ""},
        {"JPEG one chunk after restart and fill bytes",
         jpeg({std::string("\xFF\xD0\xFF\xFF", 4), app2(1, 1, p)}), 1, p, ""},
        {"JPEG chunk 2 of 3 missing", jpeg({app2(1, 3, a), app2(3, 3, c)}), -1, "",
         "icc: JPEG profile has 2 of 3 chunks"},
        {"JPEG chunk repeated", jpeg({app2(1, 2, a), app2(1, 2, a)}), -1, "", "icc: JPEG profile chunks do not agree"},
        {"JPEG sequence 0", jpeg({app2(0, 2, a)}), -1, "", "icc: JPEG profile chunks do not agree"},
        {"JPEG sequence past the count", jpeg({app2(3, 2, a)}), -1, "", "icc: JPEG profile chunks do not agree"},
        {"JPEG counts differ", jpeg({app2(1, 2, a), app2(2, 3, b)}), -1, "", "icc: JPEG profile chunks do not agree"},
        {"JPEG chunks that are no profile", jpeg({app2(1, 1, profile(300, false))}), -1, "",
         "icc: the JPEG's profile chunks do not make a profile"},
        {"JPEG cut inside the walk", cut_jpeg, 0, "", ""},
        {"JPEG chunk after the scan", jpeg({jpeg_segment(0xDA, "xx"), app2(1, 1, p)}), 0, "", ""},
        {"JPEG length of 1 ends the walk", jpeg({std::string("\xFF\xE1\x00\x01", 4), app2(1, 1, p)}), 0, "", ""},
        {"JPEG with no chunk", jpeg({}), 0, "", ""},
        {"PNG iCCP", png({iccp(p), IDAT, IEND}), 1, p, ""},
        {"PNG iCCP past 64 KiB", big_png, 1, profile(70000), ""},
        {"PNG iCCP after IDAT", png({IDAT, iccp(p), IEND}), 0, "", ""},
        {"PNG iCCP of compression method 1", png({iccp(p, 1), IDAT}), -1, "",
         "icc: a PNG iCCP chunk with a broken header"},
        {"PNG iCCP of an empty name", png({iccp(p, 0, ""), IDAT}), -1, "", "icc: a PNG iCCP chunk with a broken header"},
        {"PNG iCCP of an 80-byte name", png({iccp(p, 0, std::string(80, 'n')), IDAT}), -1, "",
         "icc: a PNG iCCP chunk with a broken header"},
        {"PNG iCCP of a 79-byte name", png({iccp(p, 0, std::string(79, 'n')), IDAT}), 1, p, ""},
        {"PNG iCCP that is no zlib stream", png({png_chunk("iCCP", std::string("icc\0\0garbage", 12)), IDAT}), -1,
         "", "icc: a PNG iCCP chunk that does not inflate to a profile"},
        {"PNG iCCP cut inside its stream",
         png({png_chunk("iCCP", std::string("icc\0\0", 5) + zlib_of(p).substr(0, 20)), IDAT}), -1, "",
         "icc: a PNG iCCP chunk that does not inflate to a profile"},
        {"PNG chunk length past 2^31", png({be32(0x80000010u) + "tEXtabcd", iccp(p)}), 0, "", ""},
        {"PNG chunk length 2^32 - 1", png({be32(0xFFFFFFFFu) + "tEXtabcd", iccp(p)}), 0, "", ""},
        {"WebP ICCP before VP8", webp({VP8X, riff_chunk("ICCP", p), VP8}), 1, p, ""},
        {"WebP ICCP of odd size", webp({VP8X, riff_chunk("ICCP", profile(301)), VP8}), 1, profile(301), ""},
        {"WebP ICCP after VP8", webp({VP8X, VP8, riff_chunk("ICCP", p)}), 0, "", ""},
        {"WebP ICCP that is no profile", webp({riff_chunk("ICCP", std::string(200, 'x'))}), -1, "",
         "icc: an embedded profile of 200 bytes is not a valid profile"},
        {"WebP size near 2^32", webp({"ICCP" + le32(0xFFFFFFF0u) + p}), 0, "", ""},
        {"TIFF tag of type UNDEFINED", tiff_with(7, p), 1, p, ""},
        {"TIFF tag of type BYTE", tiff_with(1, p), 1, p, ""},
        {"TIFF tag of type LONG", tiff_with(4, p + p + p + p, 0, 300), 0, "", ""},
        {"TIFF tag that is no profile", tiff_with(7, std::string(200, 'x')), -1, "",
         "icc: an embedded profile of 200 bytes is not a valid profile"},
        {"GIF", "GIF89a" + p, 0, "", ""},
    };
    for (const Case &c : cases) {
        LogCapture log;
        const Found f = from_buffer(c.bytes);
        EXPECT_EQ(f.rc, c.rc) << c.name << "\n" << log.text();
        // Compared inside EXPECT_TRUE so that a failure does not print hundreds of binary bytes;
        // the case's name is enough to find it.
        EXPECT_TRUE(f.icc == c.profile) << c.name;
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.text();
        }
    }
}

TEST(IccBuffer, InflationStopsAtSixteenMebibytes) {
    if (!largest_alloc::available()) GTEST_SKIP() << "needs the sanitizers' allocation hooks";
    /* a "profile" of 17 MiB compresses to a few KiB */
    const std::string bytes = png({iccp(profile(17u << 20)), IDAT});
    LogCapture log;
    // The reset comes after the test has built its own 17 MiB string, which would otherwise count
    // as the largest allocation.
    largest_alloc::reset();
    EXPECT_EQ(from_buffer(bytes).rc, -1);
    // The bound is inclusive: the output buffer may reach 16 MiB, which the full-size profile
    // below needs, but may not grow beyond it to see whether more follows.
    EXPECT_LE(largest_alloc::largest(), size_t(16) << 20);
    EXPECT_TRUE(log.has("icc: a PNG iCCP chunk that does not inflate to a profile"));
    /* a profile of exactly 16 MiB still comes out */
    const std::string full = profile(16u << 20);
    EXPECT_EQ(from_buffer(png({iccp(full), IDAT})).icc, full);
}

TEST(IccBuffer, MissingArgumentsFail) {
    unsigned char *icc = NULL;
    size_t len = 0;
    const std::string p = profile(132);
    // Each call leaves out one argument and keeps the others good. The answer is -1 and not 0, so
    // a caller's mistake is not taken for an image without a profile.
    EXPECT_EQ(n_icc_from_buffer(NULL, 10, &icc, &len), -1);
    EXPECT_EQ(n_icc_from_buffer(u8(p), p.size(), NULL, &len), -1);
    EXPECT_EQ(n_icc_from_buffer(u8(p), p.size(), &icc, NULL), -1);
    EXPECT_EQ(n_icc_from_file(NULL, &icc, &len), -1);
}

TEST(IccFile, TiffIsReadBySeekingAndPngByGrowingTheHead) {
    TempWorkdir dir;
    const std::string p = profile(5000);
    /* the first directory and the profile lie past 20 MiB: the head would
     * stop at 17 MiB, the seek does not */
    TempWorkdir::write("far.tif", tiff_with(7, p, 20u << 20));
    EXPECT_EQ(from_file("far.tif").icc, p);
    // Written by hand because tiff_with makes only little-endian files. The single entry holds tag
    // 0x8773, which is 34675, with type 7; its value offset is 8 + 2 + 12 + 4 = 26, just behind
    // the directory.
    TempWorkdir::write("far_be.tif", std::string("MM\0*", 4) + be32(8) + std::string("\0\1\x87\x73\0\7", 6) +
                                         be32(5000) + be32(26) + be32(0) + p);
    EXPECT_EQ(from_file("far_be.tif").icc, p);

    struct Case {
        const char *name;
        std::string bytes;
        int rc;
        const char *message;
    };
    // The seek is stricter than the walk over a buffer: a profile tag of type LONG gives -1 here,
    // while from_buffer passes over it with 0. A missing tag, or a directory that cannot be read,
    // is still a plain 0 without a message to look for.
    const std::vector<Case> cases = {
        {"tag of 100 bytes", tiff_with(7, profile(100)), -1, "icc: the TIFF's profile tag does not hold a profile"},
        {"tag of 200 bytes without acsp", tiff_with(7, profile(200, false)), -1,
         "icc: the TIFF's profile tag does not hold a profile"},
        {"tag of type LONG", tiff_with(4, p), -1, "icc: the TIFF's profile tag does not hold a profile"},
        {"tag past the end of the file", tiff_with(7, p.substr(0, 1000), 0, 5000), -1,
         "icc: the TIFF's profile tag does not hold a profile"},
        {"no profile tag", II + le32(8) + le16(1) + le16(256) + le16(3) + le32(1) + le32(16) + le32(0), 0, ""},
        {"directory past the end", II + le32(1000) + "xxxx", 0, ""},
        {"entry count 0", II + le32(8) + le16(0) + le32(0), 0, ""},
    };
    for (const Case &c : cases) {
        TempWorkdir::write("case.tif", c.bytes);
        LogCapture log;
        EXPECT_EQ(from_file("case.tif").rc, c.rc) << c.name;
        if (*c.message) {
            EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.text();
        }
    }

    /* 300 KiB of ancillary chunks before the iCCP: the first head of 256 KiB
     * runs out, the next one (fourfold) holds it */
    std::vector<std::string> chunks;
    for (int k = 0; k < 30; k++) chunks.push_back(png_chunk("tEXt", std::string(10 << 10, 't')));
    chunks.push_back(iccp(p));
    chunks.push_back(IDAT);
    TempWorkdir::write("late.png", png(chunks));
    // The chunks add up to a little over 300 KiB, so the result must come from the second head of
    // 1 MiB.
    EXPECT_EQ(from_file("late.png").icc, p);
    /* past 17 MiB the head stops growing */
    chunks.assign(18, png_chunk("tEXt", std::string(1 << 20, 't')));
    chunks.push_back(iccp(p));
    TempWorkdir::write("too_late.png", png(chunks));
    // 18 chunks of 1 MiB put the iCCP beyond the last head. The answer is 0 and not -1, so to the
    // caller such a file looks like one without a profile.
    EXPECT_EQ(from_file("too_late.png").rc, 0);
    /* a JPEG and a WebP smaller than the head are read whole */
    TempWorkdir::write("small.jpg", jpeg({app2(1, 1, p)}));
    EXPECT_EQ(from_file("small.jpg").icc, p);
    TempWorkdir::write("small.webp", webp({VP8X, riff_chunk("ICCP", p), VP8}));
    EXPECT_EQ(from_file("small.webp").icc, p);

    LogCapture log;
    EXPECT_EQ(from_file("missing.png").rc, -1);
    EXPECT_TRUE(log.contains("icc: cannot open missing.png")) << log.text();
}

/* --- profiles shipped by Debian, embedded by Debian's tools -------------- */

std::string slurp(const std::string &path) {
    // A file that cannot be opened yields an empty string, not an error, so expect_embedded checks
    // for that before it compares anything.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Shipped {
    const char *path;
    size_t size; /* 0: not checked */
};
// The order matters: the tests below take SHIPPED[1] for the BigTIFF and SHIPPED[3], the largest
// one, for the count of APP2 segments.
const std::vector<Shipped> SHIPPED = {
    {"/usr/share/color/icc/Gray.icc", 0},
    {"/usr/share/color/icc/sRGB.icc", 0},
    {"/usr/share/color/icc/LCMSLABI.ICM", 154327},
    {"/usr/share/color/icc/ITULab.icc", 431756},
    {"/usr/share/color/icc/colord/sRGB.icc", 0},
};

/* The image file holds the shipped profile: from the file and from its
 * bytes, equal to the profile file, to exiftool's extraction, and open in
 * lcms2. */
void expect_embedded(const std::string &image, const Shipped &s) {
    SCOPED_TRACE(image + " with " + s.path);
    const std::string want = slurp(s.path);
    // An ASSERT leaves only this function, so the calling test goes on to its next profile.
    ASSERT_FALSE(want.empty());
    if (s.size) {
        EXPECT_EQ(want.size(), s.size);
    }
    const Found file = from_file(image);
    ASSERT_EQ(file.rc, 1);
    EXPECT_TRUE(file.icc == want);
    const Found buffer = from_buffer(slurp(image));
    ASSERT_EQ(buffer.rc, 1);
    EXPECT_TRUE(buffer.icc == want);
    ToolResult exif = run_tool({"exiftool", "-b", "-ICC_Profile", image});
    ASSERT_EQ(exif.status, 0);
    EXPECT_TRUE(exif.out == want) << exif.out.size() << " bytes from exiftool";
    // lcms2 is given the bytes this reader extracted and not the shipped file, so it judges the
    // reader's own result.
    cmsHPROFILE h = cmsOpenProfileFromMem(file.icc.data(), static_cast<cmsUInt32Number>(file.icc.size()));
    EXPECT_NE(h, nullptr);
    if (h) cmsCloseProfile(h);
}

std::string name_of(const Shipped &s) {
    std::string n = s.path;
    // The inner rfind finds the last slash and the outer one the slash before it, so the directory
    // stays in the name. That keeps the two sRGB files apart, as icc_sRGB_icc and colord_sRGB_icc.
    n = n.substr(n.rfind('/', n.rfind('/') - 1) + 1);
    for (char &ch : n)
        if (ch == '/' || ch == '.') ch = '_';
    return n;
}

TEST(IccTools, JpegAndTiffFromConvert) {
    TempWorkdir dir;
    ASSERT_EQ(run_tool({"convert", "-size", "16x16", "xc:#884422", "base.jpg"}).status, 0);
    ASSERT_EQ(run_tool({"convert", "-size", "16x16", "xc:#884422", "-depth", "8", "base.tif"}).status, 0);
    for (const Shipped &s : SHIPPED) {
        const std::string n = name_of(s);
        ASSERT_EQ(run_tool({"convert", "base.jpg", "-profile", s.path, n + ".jpg"}).status, 0);
        expect_embedded(n + ".jpg", s);
        ASSERT_EQ(run_tool({"convert", "base.tif", "-profile", s.path, n + ".tif"}).status, 0);
        // tiffcp rewrites the file as big-endian with -B and as little-endian with -L, so each
        // profile is read through both byte orders.
        for (const char *order : {"-B", "-L"}) {
            const std::string copy = n + order + ".tif";
            ASSERT_EQ(run_tool({"tiffcp", order, n + ".tif", copy}).status, 0);
            expect_embedded(copy, s);
        }
    }
    /* ITULab takes seven APP2 chunks */
    const std::string itu = slurp(name_of(SHIPPED[3]) + ".jpg");
    size_t chunks = 0;
    for (size_t at = itu.find("ICC_PROFILE"); at != std::string::npos; at = itu.find("ICC_PROFILE", at + 1)) chunks++;
    EXPECT_EQ(chunks, 7u);
}

/* tiffcp -8 rewrites a profile-carrying TIFF as a BigTIFF, whose wider
 * directory this reader does not read: no profile is reported, from the
 * bytes or by seeking, rather than one taken from a misread directory. */
TEST(IccTools, BigTiffFromTiffcpReportsNoProfile) {
    TempWorkdir dir;
    ASSERT_EQ(run_tool({"convert", "-size", "16x16", "xc:#884422", "-depth", "8", "-profile", SHIPPED[1].path,
                        "base.tif"})
                  .status,
              0);
    for (const char *order : {"-B", "-L"}) {
        SCOPED_TRACE(order);
        const std::string big = std::string("big") + order + ".tif";
        ASSERT_EQ(run_tool({"tiffcp", "-8", order, "base.tif", big}).status, 0);
        LogCapture log;
        EXPECT_EQ(from_file(big).rc, 0);
        EXPECT_EQ(from_buffer(slurp(big)).rc, 0);
        // One line from the read by seeking and one from the read of the buffer: both must say why
        // they report nothing.
        EXPECT_EQ(log.count("tiff: a BigTIFF (version 43) is not read"), 2u) << log.text();
    }
}

TEST(IccTools, PngFromConvertOrExiftool) {
    TempWorkdir dir;
    ASSERT_EQ(run_tool({"convert", "-size", "16x16", "xc:#884422", "-depth", "8", "base.png"}).status, 0);
    for (const Shipped &s : SHIPPED) {
        const std::string out = name_of(s) + ".png";
        /* convert refuses a gray or Lab profile on an RGB PNG: exiftool
         * embeds those as they are */
        ToolResult made = run_tool({"convert", "base.png", "-profile", s.path, out});
        // An exit status of 0 is not enough, since convert may only complain on stderr; anything
        // written there also sends the profile to exiftool.
        if (made.status != 0 || !made.err.empty()) {
            // The output starts again from the plain base image, so nothing convert may have left
            // under that name is kept.
            TempWorkdir::write(out, slurp("base.png"));
            ASSERT_EQ(run_tool({"exiftool", "-q", "-q", "-overwrite_original", std::string("-ICC_Profile<=") + s.path,
                                out})
                          .status,
                      0);
        }
        expect_embedded(out, s);
    }
}

TEST(IccTools, WebpFromCwebpAndWebpmux) {
    TempWorkdir dir;
    ASSERT_EQ(run_tool({"convert", "-size", "16x16", "xc:#884422", "-depth", "8", "base.png"}).status, 0);
    ASSERT_EQ(run_tool({"cwebp", "-quiet", "base.png", "-o", "base.webp"}).status, 0);
    for (const Shipped &s : SHIPPED) {
        const std::string out = name_of(s) + ".webp";
        // Each profile is set into the same base image, so no output carries one over from the
        // pass before.
        ASSERT_EQ(run_tool({"webpmux", "-set", "icc", s.path, "base.webp", "-o", out}).status, 0);
        expect_embedded(out, s);
    }
}

}  // namespace
