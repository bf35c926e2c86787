/* The shared UTF-8 steps: what one character is, which characters are
 * well formed, the U+FFFD repair (valid text untouched and not copied) and
 * whole-character cuts. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vaskoro/n_utf8.h"

namespace {

const std::string FFFD = N_UTF8_REPLACEMENT;

}  // namespace

TEST(Utf8Steps, CharacterLengthAndWellFormedness) {
    struct Case {
        const char *name;
        std::string bytes;
        size_t len;
        bool ok;
    };
    const Case cases[] = {
        {"ascii", "a", 1, true},
        {"two bytes e-acute", "\xC3\xA9", 2, true},
        {"three bytes omega sign", "\xE2\x84\xA6", 3, true},
        {"four bytes U+10FFFF", "\xF4\x8F\xBF\xBF", 4, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4, false},
        {"overlong slash", "\xC0\xAF", 2, false},
        {"overlong three bytes", "\xE0\x80\xAF", 3, false},
        {"surrogate", "\xED\xA0\x80", 3, false},
        {"stray continuation", "\x80", 1, false},
        {"lead without its continuation", "\xC3" "a", 2, false},
        {"invalid lead F8", "\xF8", 1, false},
    };
    for (const Case &c : cases) {
        const size_t n = _utf8_char_len(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(n, c.len) << c.name;
        EXPECT_EQ(_utf8_char_ok(c.bytes.data(), n), c.ok) << c.name;
    }
    /* A character cut by the end of the text counts only what is there. */
    EXPECT_EQ(_utf8_char_len("\xE2\x84", 2), 2u);
    EXPECT_FALSE(_utf8_char_ok("\xE2\x84", 2));
    EXPECT_EQ(_utf8_char_len("a", 0), 0u);
    EXPECT_FALSE(_utf8_char_ok("a", 0));
}

TEST(Utf8Steps, SanitizeRepairsOnlyMalformedCharacters) {
    struct Case {
        const char *name;
        std::string in;
        bool changed;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "hello", false, ""},
        {"valid multibyte", "caf\xC3\xA9 \xCE\xA9", false, ""},
        {"above U+10FFFF", "a\xF4\x90\x80\x80" "b", true, "a" + FFFD + "b"},
        {"surrogate keeps the rest", "\xC3\xA9\xED\xA0\x80z", true, "\xC3\xA9" + FFFD + "z"},
        {"cut at the end", "ab\xE2\x84", true, "ab" + FFFD},
        {"lone continuations", "\x80\x80", true, FFFD + FFFD},
    };
    for (const Case &c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(_utf8_sanitize(c.in.data(), c.in.size(), &out), c.changed) << c.name;
        EXPECT_EQ(out, c.changed ? c.out : "untouched") << c.name;
    }
}

TEST(Utf8Steps, WholePrefixNeverCutsACharacter) {
    const std::string s = "ab\xC3\xA9" "c\xE2\x84\xA6";  // a b é c Ω: 1+1+2+1+3 bytes
    struct Case {
        size_t max;
        size_t kept;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {6, 5}, {7, 5}, {8, 8}, {100, 8}};
    for (const Case &c : cases) EXPECT_EQ(_utf8_whole_prefix(s.data(), s.size(), c.max), c.kept) << "max " << c.max;
    /* A text longer than the buffer it was cut into: only bytes below max
     * are read, and the character crossing max is left out. */
    char buf[4];
    memcpy(buf, "ab\xC3\xA9", 4);
    EXPECT_EQ(_utf8_whole_prefix(buf, 40, 3), 2u);
    EXPECT_EQ(_utf8_whole_prefix(nullptr, 5, 5), 0u);
}
