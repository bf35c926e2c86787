/* Compressed strings: size headers, exact round trips of both flavours, and
 * the readers' refusals of short, absurd and lying inputs. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>

#include "log_capture.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_zlib.h"

namespace {

/* A string of capacity `length` holding `bytes`. */
N_STR *make_nstr(const std::string &bytes, size_t length) {
    // The length must be at least bytes.size(), because the copy below has no bounds check of its
    // own. No terminator is written here, and written counts the payload bytes alone.
    N_STR *s = new_nstr(length);
    if (!s) return nullptr;
    memcpy(s->data, bytes.data(), bytes.size());
    s->written = bytes.size();
    return s;
}

// The explicit count of 4 keeps zero bytes, which a C-string constructor would stop at; small
// sizes begin with them.
std::string header_of(const N_STR *s) { return std::string(s->data, 4); }

// Most significant byte first, so 0x10000001 becomes the bytes 10 00 00 01. The casts to char keep
// the low eight bits of each shifted value.
std::string be32(uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    return std::string(b, 4);
}

// The seed fixes the sequence, so a failing size fails again with the same bytes on the next run.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

/* Chunk-like JSON text: repetitive, as the network mostly carries. */
std::string compressible_bytes(size_t n) {
    std::string s;
    // Whole objects are appended until n is reached or passed, then resize cuts to exactly n. For
    // n = 40 three objects of 17 characters make 51, and the last 11 are dropped, so the text may
    // end inside an object.
    for (unsigned i = 0; s.size() < n; i++)
        s += "{\"x\":" + std::to_string(i % 32) + ",\"tile\":" + std::to_string(i % 7) + "},";
    s.resize(n);
    return s;
}

using Zipper = N_STR *(*)(N_STR *);

// Pairs each writer with the reader of its own header and stream format; the two formats are not
// interchangeable. Both functions take a source they leave alone and return a new string the
// caller frees, or null on failure.
struct Flavour {
    const char *name;
    Zipper zip;
    Zipper unzip;
};

const Flavour FLAVOURS[] = {{"zlib", zip_nstr, unzip_nstr}, {"lz4", zip4_nstr, unzip4_nstr}};

}  // namespace

TEST(CompressedString, HeaderHoldsCapacityForZlibAndWrittenForLz4) {
    const std::string ten = "0123456789";
    N_STR *src = make_nstr(ten, 100);
    ASSERT_NE(src, nullptr);

    N_STR *z = zip_nstr(src);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(header_of(z), std::string("\x00\x00\x00\x64", 4));
    // For L = 100 this is 100 + 5 + 10 = 115. The 10 is the 6 fixed bytes seen in
    // GetMaxCompressedLen plus the 4 of the size header.
    EXPECT_EQ(z->length, 100u + 5 + 10) << "capacity L + 5*ceil(L/16384) + 10";
    N_STR *back = unzip_nstr(z);
    ASSERT_NE(back, nullptr);
    EXPECT_LE(back->length, 100u) << "the header bounds the output; it is not reserved ahead";
    EXPECT_EQ(back->written, 10u);
    EXPECT_EQ(std::string(back->data, 10), ten);
    EXPECT_EQ(back->data[10], 0);

    N_STR *z4 = zip4_nstr(src);
    ASSERT_NE(z4, nullptr);
    // The same source gives 10 here and 100 above: the lz4 header records the bytes in use, not
    // the room around them.
    EXPECT_EQ(header_of(z4), std::string("\x00\x00\x00\x0A", 4));
    EXPECT_EQ(z4->length, static_cast<size_t>(LZ4_compressBound(10)) + 4);
    N_STR *back4 = unzip4_nstr(z4);
    ASSERT_NE(back4, nullptr);
    EXPECT_EQ(back4->length, 10u);
    EXPECT_EQ(back4->written, 10u);
    EXPECT_EQ(std::string(back4->data, 10), ten);
    // The length is 10, so this terminator sits one past the recorded capacity, and the reader has
    // to allocate a byte more than it reports.
    EXPECT_EQ(back4->data[10], 0);

    for (N_STR **p : {&src, &z, &back, &z4, &back4}) free_nstr(p);
}

TEST(CompressedString, BothFlavoursRoundTripExactly) {
    /* Sizes around deflate's 16 KiB stored blocks, where the worst-case room
     * is tight, up to 1 MiB; random data is the incompressible worst case. */
    const size_t sizes[] = {1, 2, 100, 16383, 16384, 16385, 65543, 300000, 1 << 20};
    for (const Flavour &f : FLAVOURS) {
        for (size_t n : sizes) {
            for (int random = 0; random < 2; random++) {
                // Seeding with n gives both flavours the same random input at a given size.
                const std::string bytes = random ? random_bytes(n, static_cast<unsigned>(n))
                                                 : compressible_bytes(n);
                const std::string label =
                    std::string(f.name) + " n=" + std::to_string(n) + (random ? " random" : " text");
                // The capacity is one more than the content, so the zlib header says n + 1 while
                // the lz4 header says n. The written count checked below must therefore come from
                // the decoder, not from the header.
                N_STR *src = make_nstr(bytes, n + 1);
                ASSERT_NE(src, nullptr) << label;
                N_STR *packed = f.zip(src);
                ASSERT_NE(packed, nullptr) << label;
                EXPECT_EQ(std::string(src->data, src->written), bytes) << label << ": src changed";
                N_STR *back = f.unzip(packed);
                ASSERT_NE(back, nullptr) << label;
                // This one is an ASSERT because the memcmp and the terminator check below read up
                // to data[n], which a shorter result might not hold.
                ASSERT_EQ(back->written, n) << label;
                EXPECT_TRUE(memcmp(back->data, bytes.data(), n) == 0) << label;
                EXPECT_EQ(back->data[n], 0) << label;
                free_nstr(&back);
                free_nstr(&packed);
                free_nstr(&src);
            }
        }
    }
}

TEST(CompressedString, AHeadersSizeBoundsTheOutputButReservesNothing) {
    /* a few bytes that claim 256 MiB: the reader holds what they decode to
     * (plus its first step), never the claim */
    const std::string text = "a small payload that claims far more than it holds";
    N_STR *src = make_nstr(text, text.size() + 1);
    ASSERT_NE(src, nullptr);
    for (const Flavour &f : FLAVOURS) {
        N_STR *packed = f.zip(src);
        ASSERT_NE(packed, nullptr) << f.name;
        // Only the header is overwritten; the stream behind it stays valid. 0x10000000 is
        // 268435456, the largest size the readers accept, as the refusal cases below show with one
        // more.
        n_put_be32(reinterpret_cast<unsigned char *>(packed->data), 0x10000000u);
        N_STR *back = f.unzip(packed);
        ASSERT_NE(back, nullptr) << f.name;
        EXPECT_EQ(std::string(back->data, back->written), text) << f.name;
        // The output must start small and grow with the decoded data, so 64 KiB is ample for this
        // short text.
        EXPECT_LE(back->length, 65536u) << f.name << ": the claimed 256 MiB was reserved";
        free_nstr(&back);
        free_nstr(&packed);
    }
    free_nstr(&src);
}

TEST(CompressedString, ReadersRefuseBadInputsAndNeverChangeTheSource) {
    /* Valid payloads to build lying headers around. */
    const std::string text = compressible_bytes(40);
    N_STR *plain = make_nstr(text, 41);
    N_STR *z = zip_nstr(plain);
    N_STR *z4 = zip4_nstr(plain);
    ASSERT_TRUE(z && z4);
    // Cutting off the 4 header bytes leaves the bare stream, which the cases put behind headers of
    // their own. The true size is 40, so 39 is one too few and 100 is too many.
    const std::string zstream(z->data + 4, z->written - 4);
    const std::string lz4block(z4->data + 4, z4->written - 4);

    // Inputs that hold zero bytes are built with explicit lengths, since a plain literal would end
    // at the first one. A header that is too large is accepted and the result is as long as the
    // data; one that is too small fails in both readers.
    const struct {
        const char *name;
        Zipper reader;
        std::string input;
        bool ok;
        const char *error;    /* fragment of the ERR line on failure */
        std::string expected; /* the decoded bytes, when accepted */
    } cases[] = {
        {"zlib 3 bytes", unzip_nstr, std::string("\0\0\1", 3), false,
         "compressed data too short", ""},
        {"lz4 3 bytes", unzip4_nstr, std::string("\0\0\1", 3), false,
         "compressed data too short (3 bytes)", ""},
        {"zlib header 0", unzip_nstr, be32(0) + zstream, false, "original_size == 0", ""},
        {"lz4 header 0", unzip4_nstr, be32(0) + lz4block, false,
         "lz4 frame declares original_size == 0", ""},
        {"zlib header 256 MiB + 1", unzip_nstr, be32(0x10000001) + zstream, false,
         "decompressed size too large: 268435457", ""},
        {"lz4 header 256 MiB + 1", unzip4_nstr, be32(0x10000001) + lz4block, false,
         "lz4 frame declares absurd original_size 268435457", ""},
        {"zlib header 256 MiB", unzip_nstr, be32(0x10000000) + zstream, true, nullptr, text},
        {"lz4 header 256 MiB", unzip4_nstr, be32(0x10000000) + lz4block, true, nullptr, text},
        /* A stream larger than its header fails whole, never truncated. */
        {"zlib inflates past header", unzip_nstr, be32(39) + zstream, false,
         "unable to unzip string", ""},
        {"lz4 decodes short of header", unzip4_nstr, be32(100) + lz4block, true, nullptr, text},
        /* Decodes to 21 of 26988 declared bytes, and the decoder's last wide
         * copy leaves debris after them that must not read as text. */
        {"lz4 short block leaves copy debris", unzip4_nstr,
         std::string("\0\0iles\":\0\0\n\2\0kv3,4\"}", 20), true, nullptr,
         std::string("s\":\0\0\n\0\n\0\n\0\n\0\n\0v3,4\"}", 21)},
        {"lz4 decodes past header", unzip4_nstr, be32(39) + lz4block, false,
         "LZ4_decompress_safe failed (compressed=", ""},
        {"zlib corrupt stream", unzip_nstr, be32(100) + std::string(20, '\x55'), false,
         "unable to unzip string", ""},
        {"zlib header only", unzip_nstr, be32(16), false, "nLenSrc == 0", ""},
        {"lz4 header only", unzip4_nstr, be32(16), false,
         "LZ4_decompress_safe failed (compressed=0, original=16)", ""},
    };
    for (const auto &c : cases) {
        // A new capture for each case keeps a message logged by an earlier row from satisfying
        // this one.
        LogCapture cap;
        N_STR *src = make_nstr(c.input, c.input.size() + 1);
        ASSERT_NE(src, nullptr) << c.name;
        N_STR *out = c.reader(src);
        if (c.ok) {
            ASSERT_NE(out, nullptr) << c.name << "\n" << cap.text();
            EXPECT_EQ(std::string(out->data, out->written), c.expected) << c.name;
            // The terminator must follow the decoded bytes, not the declared size, or leftovers of
            // the decoder would show up in C-string use.
            EXPECT_EQ(out->data[out->written], 0) << c.name;
            free_nstr(&out);
        } else {
            EXPECT_EQ(out, nullptr) << c.name;
            EXPECT_TRUE(cap.contains(c.error)) << c.name << "\n" << cap.text();
        }
        // Checked after success and failure alike, header included, so a reader may not patch or
        // terminate its input in place.
        EXPECT_EQ(std::string(src->data, src->written), c.input) << c.name << ": source changed";
        free_nstr(&src);
    }
    for (N_STR **p : {&plain, &z, &z4}) free_nstr(p);
}

TEST(CompressedString, EmptySourcesAreRefused) {
    /* A buffer with written 0, and one whose recorded capacity is 0. */
    char buf[8] = {};
    N_STR no_bytes{buf, sizeof buf, 0};
    // Both counts are 0 here, yet three of the functions must complain about length, which pins
    // the order of their checks: length before written. unzip4_nstr reports the byte count in both
    // cases.
    N_STR no_room{buf, 0, 0};
    const struct {
        const char *name;
        Zipper fn;
        N_STR *src;
        const char *error;
    } cases[] = {
        {"zip written 0", zip_nstr, &no_bytes, "written of src == 0"},
        {"unzip written 0", unzip_nstr, &no_bytes, "written of src == 0"},
        {"zip4 written 0", zip4_nstr, &no_bytes, "written of src == 0"},
        {"unzip4 written 0", unzip4_nstr, &no_bytes, "compressed data too short (0 bytes)"},
        {"zip length 0", zip_nstr, &no_room, "length of src == 0"},
        {"unzip length 0", unzip_nstr, &no_room, "length of src == 0"},
        {"zip4 length 0", zip4_nstr, &no_room, "length of src == 0"},
        {"unzip4 length 0", unzip4_nstr, &no_room, "compressed data too short (0 bytes)"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        EXPECT_EQ(c.fn(c.src), nullptr) << c.name;
        EXPECT_TRUE(cap.has(c.error)) << c.name << "\n" << cap.text();
    }

    // The sizes are 0 as well, so the expected message shows that the data pointer is tested
    // before them.
    N_STR no_data{nullptr, 0, 0};
    for (const Flavour &f : FLAVOURS) {
        LogCapture cap;
        EXPECT_EQ(f.zip(nullptr), nullptr);
        EXPECT_EQ(f.unzip(nullptr), nullptr);
        EXPECT_EQ(f.zip(&no_data), nullptr);
        EXPECT_EQ(f.unzip(&no_data), nullptr);
        // The fragment ends before the line number, so moving code in the library does not break
        // the test.
        EXPECT_TRUE(cap.contains("if( !(src) ) assert at line")) << f.name;
        EXPECT_TRUE(cap.contains("if( !(src->data) ) assert at line")) << f.name;
    }
}

TEST(CompressedString, BlockRoutines) {
    // The bound is n + 5 * ceil(n / 16384) + 6. Zero bytes need no block and give 6, one byte
    // gives 1 + 5 + 6 = 12, and 16385 bytes start a second block and give 10 instead of 5.
    EXPECT_EQ(GetMaxCompressedLen(0), 6u);
    EXPECT_EQ(GetMaxCompressedLen(1), 12u);
    EXPECT_EQ(GetMaxCompressedLen(16384), 16384u + 5 + 6);
    EXPECT_EQ(GetMaxCompressedLen(16385), 16385u + 10 + 6);

    std::string text = compressible_bytes(2000);
    auto *in = reinterpret_cast<unsigned char *>(text.data());
    // A destination of this size cannot be too small, so a result of 0 from the next call would be
    // a real failure.
    std::vector<unsigned char> packed(GetMaxCompressedLen(text.size()));
    const size_t n = CompressData(in, text.size(), packed.data(), packed.size());
    ASSERT_GT(n, 0u);

    std::vector<unsigned char> out(text.size());
    EXPECT_EQ(UncompressData(packed.data(), n, out.data(), out.size()), text.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    LogCapture cap;
    EXPECT_EQ(UncompressData(packed.data(), n, out.data(), out.size() - 1), 0u)
        << "too little room is a failure, not a partial result";
    // Eight bytes cannot hold the result, and as with decompression the answer is 0, not the
    // number of bytes that fitted.
    EXPECT_EQ(CompressData(in, text.size(), packed.data(), 8), 0u);
    EXPECT_EQ(CompressData(in, 0, packed.data(), packed.size()), 0u);
    EXPECT_TRUE(cap.has("nLenSrc == 0"));
    EXPECT_EQ(UncompressData(packed.data(), n, out.data(), 0), 0u);
    EXPECT_TRUE(cap.has("nLenDst == 0"));
    // The claimed length is far beyond the 2000 bytes behind the pointer, so the refusal must come
    // before any byte is read. zlib counts its buffers in unsigned int, and a silent cast would
    // turn this length into 0. The sum needs a 64-bit size_t.
    EXPECT_EQ(CompressData(in, static_cast<size_t>(UINT_MAX) + 1, packed.data(), 8), 0u);
    EXPECT_TRUE(cap.has("nLenSrc is bigger than UINT_MAX"));
    EXPECT_EQ(UncompressData(packed.data(), n, out.data(), static_cast<size_t>(UINT_MAX) + 1), 0u);
    EXPECT_TRUE(cap.has("nLenDst is bigger than UINT_MAX"));
    // Null pointers come with nonzero lengths, so the length checks cannot be what refuses them.
    EXPECT_EQ(CompressData(nullptr, 1, packed.data(), 8), 0u);
    EXPECT_EQ(UncompressData(packed.data(), n, nullptr, 8), 0u);
}
