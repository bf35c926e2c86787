/* Base64 and hex codecs and the ASCII case functions. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_base64.h"
#include "vaskoro/n_str.h"

namespace {

/* An N_STR holding exactly the given bytes. */
N_STR *nstr_of(const std::string &bytes) {
    N_STR *s = nullptr;
    if (char_to_nstr_ex(bytes.data(), bytes.size(), &s) != TRUE) return nullptr;
    return s;
}

std::string bytes_of(const N_STR *s) { return std::string(s->data ? s->data : "", s->written); }

}  // namespace

TEST(Base64, EncodeTable) {
    struct Case {
        std::string in, out;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""},
                 {std::string("\xff\x00\x80", 3), "/wCA"}};
    for (const Case &c : cases) {
        N_STR *in = nstr_of(c.in);
        N_STR *out = n_base64_encode(in);
        ASSERT_NE(out, nullptr) << c.in;
        EXPECT_EQ(bytes_of(out), c.out) << c.in;
        EXPECT_EQ(out->data[out->written], '\0');
        EXPECT_EQ(n_base64_encode_len(in), c.out.size() + 1);
        free_nstr(&out);
        free_nstr(&in);
    }
    /* A string without a buffer encodes to an empty one too. */
    N_STR *none = new_nstr(0);
    N_STR *out = n_base64_encode(none);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->written, 0u);
    free_nstr(&out);
    free_nstr(&none);
}

TEST(Base64, DecodeTable) {
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"YWI=", "ab"}, {"YWI", "ab"},     {"Y", ""},          {"!!!", ""},
        {"YW Jj", "a"}, {"", ""},          {"YWJjZA==", "abcd"}, {"YWJj\nZGVm", "abc"},
        {"/wCA", std::string("\xff\x00\x80", 3)},
        {"\xc3\xa9YWJj", ""}, /* a byte above 127 is not base64 */
    };
    for (const Case &c : cases) {
        N_STR *in = char_to_nstr(c.in);
        N_STR *out = n_base64_decode(in);
        ASSERT_NE(out, nullptr) << c.in;
        EXPECT_EQ(bytes_of(out), c.out) << c.in;
        EXPECT_EQ(out->data[out->written], '\0');
        free_nstr(&out);
        free_nstr(&in);
    }
    N_STR *s = char_to_nstr("YWJjZA==");
    EXPECT_EQ(n_base64_decode_len(s), 6u);
    free_nstr(&s);
}

TEST(Base64, RandomBytesRoundTrip) {
    std::mt19937 rng(7);
    for (size_t len = 0; len < 70; len++) {
        std::string bytes(len, '\0');
        for (char &c : bytes) c = static_cast<char>(rng());
        N_STR *in = nstr_of(bytes);
        N_STR *enc = n_base64_encode(in);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->written, (len + 2) / 3 * 4);
        EXPECT_GE(n_base64_decode_len(enc), len);
        N_STR *dec = n_base64_decode(enc);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(bytes_of(dec), bytes) << "length " << len;
        free_nstr(&dec);
        free_nstr(&enc);
        free_nstr(&in);
    }
}

/* The scan looks at the used bytes and the terminator, never further: a run
 * of base64 characters still going there is refused. */
TEST(Base64, RunWithoutEndIsRefusedWithoutReadingFurther) {
    LogCapture cap;
    /* written 2, but the "terminator" is a base64 character. */
    N_STR *s = new_nstr(8);
    memcpy(s->data, "YWJjYWJj", 8);
    s->written = 2;
    EXPECT_EQ(n_base64_decode(s), nullptr);
    EXPECT_TRUE(cap.contains("could not detect end of bufcoded string for N_STR"));
    EXPECT_EQ(n_base64_decode_len(s), 0u);
    EXPECT_TRUE(cap.contains("could not detect end of encoded string for N_STR"));
    free_nstr(&s);

    /* A malformed string whose buffer is exactly its used bytes: ASan would
     * flag a read at data[4]. */
    N_STR *exact = static_cast<N_STR *>(calloc(1, sizeof(N_STR)));
    exact->data = static_cast<char *>(malloc(4));
    memcpy(exact->data, "YWJj", 4);
    exact->length = 4;
    exact->written = 4;
    EXPECT_EQ(n_base64_decode(exact), nullptr);
    EXPECT_EQ(n_base64_decode_len(exact), 0u);
    free_nstr(&exact);
}

TEST(Base64, NullArguments) {
    LogCapture cap;
    EXPECT_EQ(n_base64_encode(nullptr), nullptr);
    EXPECT_EQ(n_base64_decode(nullptr), nullptr);
    EXPECT_EQ(n_base64_encode_len(nullptr), 0u);
    EXPECT_EQ(n_base64_decode_len(nullptr), 0u);
    /* A string with no buffer has no characters: empty, not NULL. */
    N_STR *none = new_nstr(0);
    N_STR *out = n_base64_decode(none);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->written, 0u);
    free_nstr(&out);
    free_nstr(&none);
}

TEST(Hex, Encode) {
    LogCapture cap;
    const unsigned char dead[] = {0xDE, 0xAD};
    N_STR *s = n_hex_encode(dead, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(bytes_of(s), "dead");
    EXPECT_EQ(s->written, 4u);
    free_nstr(&s);

    s = n_hex_encode(nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->written, 0u);
    free_nstr(&s);

    EXPECT_EQ(n_hex_encode(nullptr, 3), nullptr);
    EXPECT_TRUE(cap.has("n_hex_encode: NULL data with len 3"));
    EXPECT_EQ(n_hex_encode(dead, SIZE_MAX / 2 + 1), nullptr);
    EXPECT_TRUE(cap.has("n_hex_encode: input length 9223372036854775808 too large"));
}

TEST(Hex, DecodeTable) {
    struct Case {
        const char *in;
        bool ok;
        std::string bytes;
        const char *log;
    } cases[] = {
        {"DEad", true, "\xde\xad", nullptr},
        {"0a 1B\n2c", true, "\x0a\x1b\x2c", nullptr},
        {" \t\r\v\f00\n", true, std::string(1, '\0'), nullptr},
        {"", true, "", nullptr},
        {"abc", false, "", "n_hex_decode: odd hex digit count 3"},
        {"0g", false, "", "n_hex_decode: invalid hex character 0x67 at offset 1"},
        {"00\xe9", false, "", "n_hex_decode: invalid hex character 0xe9 at offset 2"},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        size_t len = 99;
        unsigned char *out = n_hex_decode(c.in, &len);
        if (c.ok) {
            ASSERT_NE(out, nullptr) << c.in;
            EXPECT_EQ(len, c.bytes.size()) << c.in;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), c.bytes) << c.in;
            EXPECT_EQ(out[len], 0) << "terminating byte after " << c.in;
        } else {
            EXPECT_EQ(out, nullptr) << c.in;
            EXPECT_EQ(len, 0u) << c.in;
            EXPECT_TRUE(cap.has(c.log)) << c.in;
        }
        free(out);
    }
    size_t len = 99;
    EXPECT_EQ(n_hex_decode(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);
    unsigned char *out = n_hex_decode("ff", nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0xff);
    free(out);
}

TEST(Hex, EncodeToCallerBuffer) {
    LogCapture cap;
    const unsigned char dead[] = {0xDE, 0xAD};
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(n_hex_encode_to(out, 4, dead, 2), 0u);
    EXPECT_TRUE(cap.has("n_hex_encode_to: buffer 4 too small for 2 bytes"));
    EXPECT_EQ(std::string(out, 8), "xxxxxxxx");

    EXPECT_EQ(n_hex_encode_to(out, 5, dead, 2), 4u);
    EXPECT_STREQ(out, "dead");

    EXPECT_EQ(n_hex_encode_to(nullptr, 5, dead, 2), 0u);
    EXPECT_EQ(n_hex_encode_to(out, 5, nullptr, 2), 0u);
    EXPECT_TRUE(cap.has("n_hex_encode_to: NULL data with len 2"));
    EXPECT_EQ(n_hex_encode_to(out, 5, dead, SIZE_MAX / 2 + 1), 0u);
    EXPECT_TRUE(cap.has("n_hex_encode_to: input length 9223372036854775808 too large"));
}

TEST(Hex, DecodeToCallerBuffer) {
    LogCapture cap;
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    /* Fails on the terminator at position 3 after writing the first byte. */
    EXPECT_EQ(n_hex_decode_to(out, 2, "0a1", 2), FALSE);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xEE);

    /* An exact-size heap copy: nothing past its NUL may be read. */
    char *exact = static_cast<char *>(malloc(3));
    memcpy(exact, "0a", 3);
    EXPECT_EQ(n_hex_decode_to(out, 2, exact, 2), FALSE);
    free(exact);

    EXPECT_EQ(n_hex_decode_to(out, 2, "0A1b", 2), TRUE);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);
    EXPECT_EQ(n_hex_decode_to(out, 2, "0a 1b", 2), FALSE) << "no whitespace allowed";

    cap.clear();
    EXPECT_EQ(n_hex_decode_to(out, 1, "0a1b", 2), FALSE);
    EXPECT_TRUE(cap.has("n_hex_decode_to: buffer 1 too small for 2 bytes"));
    EXPECT_EQ(n_hex_decode_to(nullptr, 2, "0a1b", 2), FALSE);
    EXPECT_EQ(n_hex_decode_to(out, 2, nullptr, 2), FALSE);
    EXPECT_EQ(n_hex_decode_to(out, 0, "", 0), TRUE);
}

/* Every byte, the ones above 127 (negative as char) included. */
TEST(AsciiCase, AllBytes) {
    for (int b = 0; b < 256; b++) {
        char c = static_cast<char>(b);
        bool upper = b >= 'A' && b <= 'Z';
        bool lower = b >= 'a' && b <= 'z';
        EXPECT_EQ(n_isupper(c), upper) << b;
        EXPECT_EQ(n_islower(c), lower) << b;
        EXPECT_EQ(n_isalpha(c), upper || lower) << b;
        EXPECT_EQ(n_toupper(c), lower ? static_cast<char>(b - 32) : c) << b;
        EXPECT_EQ(n_tolower(c), upper ? static_cast<char>(b + 32) : c) << b;
    }
}
