/* HTTP/2 frame headers, SETTINGS payloads and header compression, checked
 * against exact bytes: the request examples of RFC 7541 Appendix C (plain
 * and Huffman) decoded in sequence on one decoder, a Huffman string of every
 * byte value as an independent encoder (Debian's python3-hpack) wrote it,
 * and a table of blocks each decoder must refuse without leaking. */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vaskoro/n_http2.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns spaced hex into raw bytes. Spaces are skipped only between byte pairs, and a lone last
// digit is dropped because the loop needs two characters, so every byte must be written with both
// digits.
std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            i++;
            continue;
        }
        out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

/* Decodes one block; the pairs, or nullopt-like failure flagged by ok. */
Pairs decode(N_H2_HPACK *d, const std::string &block, bool *ok, size_t max_out = 128) {
    // One slot more than the decoder is told about, and all of them start out null. A header
    // written past max_out on a refused block therefore shows up in the null check below.
    std::vector<N_H2_HEADER> out(max_out + 1);
    // A value no test block can produce, so a count touched on failure is told apart from one left
    // alone.
    size_t count = 999;
    int rc = n_http2_hpack_decode(d, (const unsigned char *)block.data(), block.size(), out.data(), max_out, &count);
    *ok = rc == 0;
    Pairs pairs;
    if (rc != 0) {
        EXPECT_EQ(count, 999u) << "count is set only on success";
        // After a refusal the caller has nothing to free, so no name or value decoded before the
        // bad byte may remain in the array.
        for (const N_H2_HEADER &h : out) EXPECT_TRUE(h.name == nullptr && h.value == nullptr);
        return pairs;
    }
    // The pairs copy the C strings, which must happen before the headers are freed below. A zero
    // byte inside a value would cut the copy short.
    for (size_t i = 0; i < count; i++) pairs.emplace_back(out[i].name, out[i].value);
    n_http2_hpack_headers_free(out.data(), count);
    return pairs;
}

const Pairs REQ1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const Pairs REQ2 = {{":method", "GET"},
                    {":scheme", "http"},
                    {":path", "/"},
                    {":authority", "www.example.com"},
                    {"cache-control", "no-cache"}};
const Pairs REQ3 = {{":method", "GET"},
                    {":scheme", "https"},
                    {":path", "/index.html"},
                    {":authority", "www.example.com"},
                    {"custom-key", "custom-value"}};
// Newest entry first: a new dynamic entry takes index 62, just after the 61 static ones, and
// pushes the older ones up by one.
const Pairs AFTER = {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}};

/* RFC 7541 C.3 (plain strings) and C.4 (Huffman strings). */
const char *const C3[] = {"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", "8286 84be 5808 6e6f 2d63 6163 6865",
                          "8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 6c75 65"};
// Codes the same three requests as C3, so one list of expected headers and table sizes serves
// both.
const char *const C4[] = {"8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff", "8286 84be 5886 a8eb 1064 9cbf",
                          "8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf"};

/* The bytes 1..255 Huffman-coded by python3-hpack. */
const char HUFF_ALL[] =
    "\xff\xff\xb1\xff\xff\xfc\x5f\xff\xff\xc7\xff\xff\xfc\x9f\xff\xff\xcb\xff\xff\xfc\xdf\xff\xff\xcf\xff\xff\xfd\x1f\xff\xfd\x5f\xff"
    "\xff\xfe\x7f\xff\xff\x4f\xff\xff\xf5\x7f\xff\xff\xfb\xff\xff\xfd\x7f\xff\xff\xd9\xff\xff\xfd\xbf\xff\xff\xdd\xff\xff\xfd\xff\xff"
    "\xff\xe1\xff\xff\xfe\x3f\xff\xff\xe5\xff\xff\xff\xf7\xff\xff\xf9\xff\xff\xff\xa7\xff\xff\xfa\xff\xff\xff\xb7\xff\xff\xfb\xff\xff"
    "\xff\xc7\xff\xff\xfc\xff\xff\xff\xd7\xff\xff\xfd\xa9\xfc\x7f\x3f\xf5\xff\x95\x7e\x3f\xd7\xf5\xfd\xfc\xff\xbf\xa5\x97\x60\x01\x13"
    "\x2d\x36\xe3\xaf\x3f\x73\xef\xff\xe4\x1f\xf7\xfe\x7f\xea\x1b\xb7\xaf\xe0\xc3\x8b\x1e\x4c\xb9\xb3\xe8\xd3\xab\x5e\xcd\xbb\xb7\xf0"
    "\xe3\xcb\xf3\x9f\xef\xfe\xff\xff\x87\xff\x3f\xfc\x8b\xff\xe8\xe3\x24\x85\x96\x69\xcd\xd3\xad\x14\xd4\x7a\xfb\x58\x84\xdb\xdf\xc7"
    "\x9f\x5e\xff\xff\x7f\xcf\xff\x7f\xfb\xff\xff\xff\x9f\xff\xcd\xff\xfe\x97\xff\xf3\xff\xff\x47\xff\xfa\x7f\xff\xea\x7f\xff\xab\xff"
    "\xff\x67\xff\xfd\x6f\xff\xfb\x5f\xff\xf6\xff\xff\xee\x7f\xff\xdd\xff\xff\xbd\xff\xff\xd7\xff\xff\x7f\xff\xff\xb3\xff\xff\xb7\xff"
    "\xfd\x7f\xff\xfc\x1f\xff\xfd\xdf\xff\xf8\x7f\xff\xf1\x7f\xff\xe3\xff\xff\xc9\xff\xfd\xcf\xff\xf6\x3f\xff\xf2\xff\xff\xb3\xff\xff"
    "\x9b\xff\xff\x3f\xff\xff\x7f\xff\xfb\x5f\xff\xdd\xff\xfe\x9f\xff\xf6\xff\xff\xdc\xff\xff\xd1\xff\xff\xa7\xff\xfb\xdf\xff\xfa\xbf"
    "\xff\xdd\xff\xff\x7b\xff\xff\xc3\xff\xfb\xff\xff\xef\xff\xff\xeb\xff\xff\xd9\xff\xfe\x0f\xff\xf0\xff\xff\xc1\xff\xfe\x2f\xff\xfd"
    "\xbf\xff\xf0\xff\xff\xee\xff\xff\xdf\xff\xfd\x5f\xff\xf1\x7f\xff\xc7\xff\xff\x27\xff\xff\x0f\xff\xf9\x7f\xff\xe6\xff\xff\xe3\xff"
    "\xff\xf0\x7f\xff\xfc\x3f\xff\xd7\xff\xfc\x7f\xff\xe7\xff\xff\xe5\xff\xff\x47\xff\xff\xb3\xff\xff\xe2\xff\xff\xf8\xff\xff\xfe\x4f"
    "\xff\xff\xbd\xff\xff\xf7\xff\xff\xfe\x5f\xff\xff\x1f\xff\xff\x6f\xff\xf2\xff\xff\x1f\xff\xff\xcd\xff\xff\xf8\x3f\xff\xff\x0f\xff"
    "\xff\xcf\xff\xff\xf8\xbf\xff\xfc\xbf\xff\xc9\xff\xfe\x5f\xff\xff\xa3\xff\xff\xe9\xff\xff\xff\xdf\xff\xff\xc7\xff\xff\xf9\x3f\xff"
    "\xff\x2f\xff\xf6\x7f\xff\xf9\xff\xff\x6f\xff\xf9\xbf\xff\xe9\xff\xff\x3f\xff\xfa\x3f\xff\xf9\xff\xff\xd5\xff\xff\x5f\xff\xff\xbb"
    "\xff\xff\xdf\xff\xff\xe9\xff\xff\xeb\xff\xff\xf5\x7f\xff\xf4\xff\xff\xfa\xff\xff\xff\x37\xff\xff\xd9\xff\xff\xf6\xff\xff\xfe\x7f"
    "\xff\xff\xd1\xff\xff\xfa\x7f\xff\xff\x57\xff\xff\xeb\xff\xff\xff\xef\xff\xff\xd9\xff\xff\xfb\x7f\xff\xff\x77\xff\xff\xef\xff\xff"
    "\xfe\x1f\xff\xff\x77"
    ;

TEST(Http2Frame, ParseWaitsForWholeFramesAndRefusesOversizeAtOnce) {
    // Length 0x4001 is 16385, one byte above the 16384 limit on a frame's payload.
    std::string big = unhex("004001 00 00 00000001") + std::string(16385, 'x');
    N_H2_FRAME f{};
    size_t used = 0;
    EXPECT_EQ(n_http2_frame_parse((const unsigned char *)big.data(), big.size(), &f, &used), -1);
    // Only the 9 header bytes are offered here. The answer has to be -1 and not 0, or a caller
    // would go on buffering a payload that can never be accepted.
    EXPECT_EQ(n_http2_frame_parse((const unsigned char *)big.data(), 9, &f, &used), -1) << "known from the header";

    std::string ping = unhex("000008 06 01 80000003 0102030405060708");
    // Returning 0 asks for more bytes: 8 is one short of the frame header, and 16 is one short of
    // the whole frame, 9 + 8 = 17.
    EXPECT_EQ(n_http2_frame_parse((const unsigned char *)ping.data(), 8, &f, &used), 0);
    EXPECT_EQ(n_http2_frame_parse((const unsigned char *)ping.data(), 16, &f, &used), 0);
    ASSERT_EQ(n_http2_frame_parse((const unsigned char *)ping.data(), ping.size(), &f, &used), 1);
    EXPECT_EQ(used, 17u);
    EXPECT_EQ(f.length, 8u);
    EXPECT_EQ(f.type, N_H2_PING);
    EXPECT_EQ(f.flags, N_H2_FLAG_ACK);
    EXPECT_EQ(f.stream_id, 3u) << "the reserved bit is cleared";
    // The payload is not copied but points into the input, so the caller's buffer must outlive the
    // parsed frame.
    EXPECT_EQ(f.payload, (const unsigned char *)ping.data() + 9);

    std::string empty = unhex("000000 04 01 00000000");
    ASSERT_EQ(n_http2_frame_parse((const unsigned char *)empty.data(), empty.size(), &f, &used), 1);
    // A frame without payload is complete at 9 bytes and gives a null pointer, so callers must
    // look at the length before they read.
    EXPECT_EQ(f.payload, nullptr);
    EXPECT_EQ(n_http2_frame_parse(nullptr, 9, &f, &used), -1);
}

TEST(Http2Frame, BuildHeaderWritesTheWireForm) {
    unsigned char out[16];
    // A capacity of exactly 9 is enough. The top bit of the stream id is reserved and is written
    // as 0, so 0x80000001 goes out as 1.
    ASSERT_EQ(n_http2_frame_build_header(out, 9, 5, 0, 1, 0x80000001u), 9);
    EXPECT_EQ(std::string((char *)out, 9), unhex("000005 00 01 00000001"));
    // 16777215 is the largest value the 24-bit length field can hold. The builder applies only
    // this bound, not the 16384 limit that the parser enforces.
    EXPECT_EQ(n_http2_frame_build_header(out, 16, 16777215u, 1, 0, 1), 9);
    EXPECT_EQ(std::string((char *)out, 3), unhex("ffffff"));
    // One more would need a 25th bit. Failure is a return of 0, the number of bytes written,
    // unlike the parser's -1.
    EXPECT_EQ(n_http2_frame_build_header(out, 16, 16777216u, 0, 0, 1), 0);
    EXPECT_EQ(n_http2_frame_build_header(out, 8, 5, 0, 0, 1), 0);
    EXPECT_EQ(n_http2_frame_build_header(nullptr, 9, 5, 0, 0, 1), 0);
}

TEST(Http2Frame, SettingsPayloads) {
    std::string two = unhex("0003 00000080 0004 7fffffff");
    const unsigned char *p = (const unsigned char *)two.data();
    N_H2_SETTING s[4];
    size_t count = 0;
    // A setting takes 6 bytes, a 16-bit id and a 32-bit value, so a payload of 7 bytes cannot be
    // whole settings.
    EXPECT_EQ(n_http2_settings_parse(p, 7, s, 4, &count), -1);
    ASSERT_EQ(n_http2_settings_parse(p, 12, s, 4, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(s[0].id, 3);
    EXPECT_EQ(s[0].value, 128u);
    EXPECT_EQ(s[1].id, 4);
    EXPECT_EQ(s[1].value, 0x7fffffffu);
    N_H2_SETTING one[1] = {};
    // With room for one setting the second is dropped without an error, and count gives the number
    // stored, not the number in the payload.
    ASSERT_EQ(n_http2_settings_parse(p, 12, one, 1, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(one[0].id, 3);
    // Without an output array the call only counts, so here it reports both settings.
    ASSERT_EQ(n_http2_settings_parse(p, 12, nullptr, 4, &count), 0);
    EXPECT_EQ(count, 2u);
    // An empty payload is valid even as a null pointer; null with a length of 6 is refused below.
    ASSERT_EQ(n_http2_settings_parse(nullptr, 0, s, 4, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(n_http2_settings_parse(nullptr, 6, s, 4, &count), -1);
}

/* C.3 then C.4 on fresh decoders: the listed headers and table sizes, then
 * the three dynamic entries by index, and one index past them refused. */
TEST(Hpack, RfcRequestExamplesInSequence) {
    for (const char *const *seq : {C3, C4}) {
        // A size of 0 selects the default of 4096 bytes. Each sequence needs its own decoder
        // because later blocks refer to entries that earlier ones added.
        N_H2_HPACK *d = n_http2_hpack_new(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->max_size, 4096u);
        const Pairs *want[] = {&REQ1, &REQ2, &REQ3};
        // An entry costs its name, its value and 32 bytes. :authority takes 10 + 15 + 32 = 57,
        // cache-control 13 + 8 + 32 = 53 and custom-key 10 + 12 + 32 = 54, which add up to 57, 110
        // and 164.
        const size_t sizes[] = {57, 110, 164};
        for (int i = 0; i < 3; i++) {
            bool ok = false;
            EXPECT_EQ(decode(d, unhex(seq[i]), &ok), *want[i]) << seq[i];
            EXPECT_TRUE(ok);
            EXPECT_EQ(d->cur_size, sizes[i]);
        }
        bool ok = false;
        // An indexed field is 0x80 plus the index, so be, bf and c0 name 62, 63 and 64; c1 below
        // names 65, which does not exist.
        EXPECT_EQ(decode(d, unhex("bebfc0"), &ok), AFTER);
        EXPECT_TRUE(ok);
        decode(d, unhex("c1"), &ok);
        EXPECT_FALSE(ok);
        n_http2_hpack_free(&d);
        EXPECT_EQ(d, nullptr);
    }
}

TEST(Hpack, HuffmanOfEveryByteFromAnotherEncoder) {
    std::string blob(HUFF_ALL, sizeof(HUFF_ALL) - 1);
    ASSERT_EQ(blob.size(), 581u);
    /* literal without indexing, name "x", Huffman value of 581 bytes */
    std::string block = unhex("00 01 78 ff c6 03") + blob;
    N_H2_HPACK *d = n_http2_hpack_new(0);
    bool ok = false;
    Pairs got = decode(d, block, &ok);
    ASSERT_TRUE(ok);
    std::string all;
    // Starts at 1 because the decoded value is read back as a C string, which a zero byte would
    // end.
    for (int c = 1; c < 256; c++) all.push_back((char)c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, all);
    n_http2_hpack_free(&d);
}

/* Each block fails whole on a decoder holding C.3.1's one entry. */
TEST(Hpack, RefusedBlocks) {
    // Some blocks start with a good 82, so a header is already decoded when the bad field is met.
    // Index bf is 63, one past the single entry at 62; 3f e2 1f is 31 + 98 + 31 * 128 = 4097, one
    // above the limit; 0f 30 is 15 + 48 = 63 in a 4-bit prefix.
    struct Case {
        const char *name;
        std::string block;
    } cases[] = {
        {"index 0", unhex("80")},
        {"index past the dynamic table", unhex("82 bf")},
        {"Huffman padding of 8 bits", unhex("82 00 81 1f 81 ff")},
        {"Huffman padding not all ones", unhex("00 81 18 00")},
        {"Huffman 31 bits without a match", unhex("00 84 ff ff ff fe 00")},
        {"string length past the block", unhex("00 05 61 00")},
        {"value missing", unhex("00 01 61")},
        {"integer continuing to a 63-bit shift", unhex("ff 80 80 80 80 80 80 80 80 80 00")},
        {"integer cut short", unhex("ff 80")},
        {"size update above the limit", unhex("3f e2 1f")},
        {"literal name index past the table", unhex("0f 30 00")},
        {"129 headers", std::string(129, '\x82')},
    };
    // A new decoder for each case keeps a refused block from affecting the next one.
    for (const Case &c : cases) {
        N_H2_HPACK *d = n_http2_hpack_new(0);
        bool ok = true;
        decode(d, unhex(C3[0]), &ok);
        ASSERT_TRUE(ok);
        decode(d, c.block, &ok);
        EXPECT_FALSE(ok) << c.name;
        n_http2_hpack_free(&d);
    }
    /* the limits themselves pass */
    N_H2_HPACK *d = n_http2_hpack_new(0);
    bool ok = false;
    // 128 matches the default max_out of the helper, so the 129 headers above fail by one.
    EXPECT_EQ(decode(d, std::string(128, '\x82'), &ok).size(), 128u);
    EXPECT_TRUE(ok);
    // 31 + 97 + 31 * 128 = 4096.
    decode(d, unhex("3f e1 1f"), &ok);
    EXPECT_TRUE(ok) << "a size update to exactly the limit";
    // The Huffman code of "a" is 00011, so 1f is that code followed by 111. The refused 18 above
    // is the same code followed by zeros.
    EXPECT_EQ(decode(d, unhex("00 81 1f 81 1f"), &ok), (Pairs{{"a", "a"}})) << "padding of 3 ones";
    n_http2_hpack_free(&d);
}

TEST(Hpack, TableSizeUpdatesAndEviction) {
    N_H2_HPACK *d = n_http2_hpack_new(0);
    bool ok = false;
    decode(d, unhex(C3[0]), &ok);
    EXPECT_EQ(d->nents, 1u);
    // 20 is a table size update to 0. It must evict the one entry and lower max_size, without
    // yielding a header.
    decode(d, unhex("20"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(d->nents, 0u);
    EXPECT_EQ(d->cur_size, 0u);
    EXPECT_EQ(d->max_size, 0u);
    decode(d, unhex("be"), &ok);
    EXPECT_FALSE(ok) << "62 is gone with the table";
    n_http2_hpack_free(&d);

    /* a literal larger than the table empties it and is still delivered */
    d = n_http2_hpack_new(64);
    // The entry takes 1 + 1 + 32 = 34 of the 64 bytes.
    decode(d, unhex("40 01 61 01 62"), &ok);
    EXPECT_EQ(d->cur_size, 34u);
    // 40 + 0 + 32 = 72 is above 64, so this header can never be stored, though its block is valid.
    std::string name(40, 'n');
    Pairs got = decode(d, unhex("40 28") + name + unhex("00"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, (Pairs{{name, ""}}));
    EXPECT_EQ(d->nents, 0u);
    EXPECT_EQ(d->cur_size, 0u);
    n_http2_hpack_free(&d);

    /* lowering the size evicts oldest first */
    d = n_http2_hpack_new(0);
    for (const char *b : C3) decode(d, unhex(b), &ok);
    ASSERT_EQ(d->cur_size, 164u);
    // Dropping the oldest entry, 57 bytes, leaves 164 - 57 = 107, which fits in 110, so eviction
    // stops there and the two newer entries keep indexes 62 and 63.
    n_http2_hpack_set_max_size(d, 110);
    EXPECT_EQ(d->limit, 110u);
    EXPECT_EQ(d->max_size, 110u);
    EXPECT_EQ(d->cur_size, 107u);
    EXPECT_EQ(decode(d, unhex("bebf"), &ok), (Pairs{{"custom-key", "custom-value"}, {"cache-control", "no-cache"}}));
    decode(d, unhex("c0"), &ok);
    EXPECT_FALSE(ok);
    // 31 + 80 = 111. Lowering the size also lowers the limit, so the peer cannot raise its table
    // again past 110.
    decode(d, unhex("3f 50"), &ok);
    EXPECT_FALSE(ok) << "111 passes the new limit";
    n_http2_hpack_free(&d);
}

TEST(Hpack, EncoderWireFormAndRoundTrip) {
    std::string v200(200, 'v'), v127(127, 'w');
    N_H2_HEADER h = {(char *)"x", v200.data()};
    unsigned char out[512];
    size_t n = n_http2_hpack_encode(&h, 1, out, sizeof(out));
    // One byte for the field type, 2 for the name, 2 for the length and 200 for the value make
    // 205. The length is 7f 49, or 127 + 73, and strings are written plain, without the Huffman
    // bit.
    ASSERT_EQ(n, 205u);
    EXPECT_EQ(std::string((char *)out, 205), unhex("00 01 78 7f 49") + v200);
    // When the output does not fit, the result is 0 and not a partial size, so a caller must not
    // send what is in the buffer.
    EXPECT_EQ(n_http2_hpack_encode(&h, 1, out, 204), 0u) << "one byte short";

    N_H2_HEADER h127 = {(char *)"x", v127.data()};
    // 127 fills the 7-bit prefix exactly, so a 00 byte must still follow. Without it a decoder
    // would take the first byte of the value as part of the length.
    ASSERT_EQ(n_http2_hpack_encode(&h127, 1, out, sizeof(out)), 132u);
    EXPECT_EQ(std::string((char *)out, 5), unhex("00 01 78 7f 00"));

    N_H2_HEADER none = {nullptr, (char *)"v"};
    // A null name fails the whole call, while a null value, as in x-empty below, is encoded as an
    // empty string.
    EXPECT_EQ(n_http2_hpack_encode(&none, 1, out, sizeof(out)), 0u);

    N_H2_HEADER list[] = {{(char *)":status", (char *)"200"},
                          {(char *)"content-type", (char *)"text/plain"},
                          {(char *)"x-empty", nullptr},
                          {(char *)"x-long", v200.data()}};
    n = n_http2_hpack_encode(list, 4, out, sizeof(out));
    ASSERT_GT(n, 0u);
    N_H2_HPACK *d = n_http2_hpack_new(0);
    bool ok = false;
    EXPECT_EQ(decode(d, std::string((char *)out, n), &ok),
              (Pairs{{":status", "200"}, {"content-type", "text/plain"}, {"x-empty", ""}, {"x-long", v200}}));
    // The encoder writes literals that are not indexed, so it keeps no table of its own that would
    // have to stay in step with the decoder's.
    EXPECT_EQ(d->nents, 0u) << "nothing is indexed";
    n_http2_hpack_free(&d);
}

}  // namespace
