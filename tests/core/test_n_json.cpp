/* JSON accessors: defaults instead of type checks, clamped integers, walks
 * in document order, bounded parsing. */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "vaskoro/n_common.h"
#include "vaskoro/n_json.h"

namespace {

/* Parses text and frees the tree at the end of the scope. */
struct Doc {
    N_JSON *root;
    explicit Doc(const char *text) : root(n_json_parse(text)) {}
    // n_json_free() takes the address of the pointer and also accepts one that holds null, so a
    // Doc whose parse failed is still destroyed cleanly. Strings and nodes read through root
    // belong to the tree and must not be used after the Doc goes out of scope.
    ~Doc() { n_json_free(&root); }
};

// The process id on the end keeps two test processes that share a temporary directory from writing
// to each other's files.
std::string temp_path(const char *name) {
    return std::string(::testing::TempDir()) + name + std::to_string(getpid());
}

}  // namespace

// Conversion drops the fraction toward zero, so -3.9 gives -3 rather than -4 and -0.5 gives 0.
// Values past either end of long stop at LONG_MIN or LONG_MAX.
TEST(Json, IntTruncatesClampsAndDefaults) {
    Doc d(R"({"pos": 3.9, "neg": -3.9, "str": "3", "big": 1e300, "small": -1e300,
              "inf": 1e400, "ninf": -1e400, "max": 9223372036854775807,
              "min": -9223372036854775808, "bool": true, "zero": -0.5})");
    ASSERT_NE(d.root, nullptr);
    // The default passed below is 42, which no number in the document converts to, so a 42 shows
    // that the default was taken. "bool" must give 42 and not 1. "max" is held as a double, which
    // rounds 9223372036854775807 up to 2^63, one past LONG_MAX, so it too has to be clamped rather
    // than cast.
    struct Case {
        const char *key;
        long want;
    } cases[] = {
        {"pos", 3},          {"neg", -3},          {"str", 42},      {"big", LONG_MAX},
        {"small", LONG_MIN}, {"inf", LONG_MAX},    {"ninf", LONG_MIN}, {"max", LONG_MAX},
        {"min", LONG_MIN},   {"bool", 42},         {"absent", 42},   {"zero", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(n_json_int(d.root, c.key, 42), c.want) << c.key;
    // 1e400 overflows a double to infinity. The double accessor hands that on unchanged; only the
    // integer one clamps it.
    EXPECT_TRUE(std::isinf(n_json_number(d.root, "inf", 0)));

    /* A NaN can only come from a tree built with cJSON calls. */
    N_JSON *obj = cJSON_CreateObject();
    // The object takes ownership of the number node, so freeing obj releases both. NaN compares
    // false against any bound, so range checks alone would let it through to the cast; it has to
    // give the default instead.
    cJSON_AddItemToObject(obj, "nan", cJSON_CreateNumber(NAN));
    EXPECT_EQ(n_json_int(obj, "nan", 7), 7);
    n_json_free(&obj);
    EXPECT_EQ(obj, nullptr);
}

TEST(Json, TypedMembersGiveDefaultsOnTheWrongType) {
    Doc d(R"({"name": "ann", "Name": "Bob", "one": 1, "t": true, "f": false, "s": "true",
              "empty": "", "x": 2.5})");
    ASSERT_NE(d.root, nullptr);
    // Both spellings are in the object with "name" first, so a lookup that ignored case would
    // return "ann" for "Name" as well.
    EXPECT_STREQ(n_json_string(d.root, "name", "dflt"), "ann");
    EXPECT_STREQ(n_json_string(d.root, "Name", "dflt"), "Bob");
    EXPECT_STREQ(n_json_string(d.root, "NAME", "dflt"), "dflt") << "keys are case-sensitive";
    EXPECT_STREQ(n_json_string(d.root, "one", "dflt"), "dflt");
    // An empty string is a value of the right type, so it is returned in place of the default.
    EXPECT_STREQ(n_json_string(d.root, "empty", "dflt"), "");

    // The copy is a separate block that the caller releases with free(). There is no default
    // argument here, so a member that is not a string gives null.
    char *dup = n_json_string_dup(d.root, "name");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "ann");
    EXPECT_NE(dup, n_json_string(d.root, "name", nullptr));
    free(dup);
    EXPECT_EQ(n_json_string_dup(d.root, "one"), nullptr);

    // The default 5 is neither 0 nor 1, which tells a refused type apart from a real false or
    // true.
    EXPECT_EQ(n_json_bool(d.root, "t", 5), 1);
    EXPECT_EQ(n_json_bool(d.root, "f", 5), 0);
    EXPECT_EQ(n_json_bool(d.root, "one", 5), 5) << "a number is not a boolean";
    EXPECT_EQ(n_json_bool(d.root, "s", 5), 5) << "a string is not a boolean";

    EXPECT_EQ(n_json_number(d.root, "x", 0), 2.5);
    EXPECT_EQ(n_json_number(d.root, "name", -1), -1);

    // The starting 9 shows whether out was written: a match stores the value, a mismatch leaves it
    // alone. A null out turns the call into a plain type test.
    double out = 9;
    EXPECT_EQ(n_json_as_number(n_json_get(d.root, "x"), &out), TRUE);
    EXPECT_EQ(out, 2.5);
    EXPECT_EQ(n_json_as_number(n_json_get(d.root, "x"), nullptr), TRUE);
    out = 9;
    EXPECT_EQ(n_json_as_number(n_json_get(d.root, "t"), &out), FALSE);
    EXPECT_EQ(out, 9);

    EXPECT_STREQ(n_json_as_string(n_json_get(d.root, "name"), "d"), "ann");
    EXPECT_STREQ(n_json_as_string(n_json_get(d.root, "x"), "d"), "d");
    EXPECT_EQ(n_json_as_bool(n_json_get(d.root, "t"), 5), 1);
    EXPECT_EQ(n_json_as_bool(n_json_get(d.root, "x"), 5), 5);

    EXPECT_TRUE(n_json_is_object(d.root));
    EXPECT_TRUE(n_json_is_number(n_json_get(d.root, "one")));
    EXPECT_TRUE(n_json_is_string(n_json_get(d.root, "name")));
    EXPECT_FALSE(n_json_is_array(d.root));
    EXPECT_FALSE(n_json_is_string(n_json_get(d.root, "one")));
}

TEST(Json, WalksInDocumentOrder) {
    Doc d(R"({"z": 1, "a": [10, 20], "m": {"k": null}})");
    ASSERT_NE(d.root, nullptr);
    std::vector<std::string> keys;
    // n_json_next() moves between siblings and does not descend, so "k" inside "m" is not listed.
    for (N_JSON *v = n_json_first(d.root); v; v = n_json_next(v)) keys.push_back(n_json_key(v));
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));

    N_JSON *arr = n_json_get(d.root, "a");
    EXPECT_EQ(n_json_array_size(arr), 2u);
    double v = 0;
    EXPECT_TRUE(n_json_as_number(n_json_array_at(arr, 1), &v));
    EXPECT_EQ(v, 20);
    EXPECT_EQ(n_json_array_at(arr, 2), nullptr);
    EXPECT_EQ(n_json_array_at(arr, static_cast<size_t>(1) << 32), nullptr)
        << "a large index must not wrap to element 0";
    // Narrowed to an int, SIZE_MAX would become -1, so the index has to be checked at its full
    // width.
    EXPECT_EQ(n_json_array_at(arr, SIZE_MAX), nullptr);
    EXPECT_EQ(n_json_key(n_json_first(arr)), nullptr) << "array elements have no key";
    EXPECT_EQ(n_json_array_size(d.root), 0u) << "an object is not an array";
    EXPECT_EQ(n_json_array_at(d.root, 0), nullptr);
    EXPECT_EQ(n_json_first(n_json_get(d.root, "z")), nullptr) << "a number has no children";
}

TEST(Json, ParseLenReadsOnlyItsBytes) {
    // Five bytes cover exactly "[1,2]", so the text after them must not affect the result.
    N_JSON *root = n_json_parse_len("[1,2]garbage", 5);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(n_json_array_size(root), 2u);
    n_json_free(&root);

    EXPECT_EQ(n_json_parse_len("{\"a\":1}", 3), nullptr);
    EXPECT_EQ(n_json_parse_len("{}", 0), nullptr);

    /* No terminator: ASan flags any read past the buffer. */
    const char text[] = "{\"key\": \"value\", \"n\": 12.5e1}";
    // sizeof counts the terminator. Leaving it out makes the heap block end right at the closing
    // brace, so reading even one byte more is out of bounds.
    size_t len = sizeof text - 1;
    char *exact = static_cast<char *>(malloc(len));
    memcpy(exact, text, len);
    root = n_json_parse_len(exact, len);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(n_json_string(root, "key", nullptr), "value");
    EXPECT_EQ(n_json_int(root, "n", 0), 125);
    n_json_free(&root);
    /* Cut inside a string, a number and a literal. */
    for (size_t cut : {3ul, 10ul, 25ul, len - 1}) EXPECT_EQ(n_json_parse_len(exact, cut), nullptr);
    free(exact);
}

TEST(Json, ParseFile) {
    std::string good = temp_path("n_json_good");
    std::string empty = temp_path("n_json_empty");
    std::string bad = temp_path("n_json_bad");
    FILE *f = fopen(good.c_str(), "wb");
    fputs("{\"level\": 3}", f);
    fclose(f);
    fclose(fopen(empty.c_str(), "wb"));
    f = fopen(bad.c_str(), "wb");
    // The text stops where the value should start, so the file reads fine but its content is not
    // complete JSON.
    fputs("{\"level\": ", f);
    fclose(f);

    N_JSON *root = n_json_parse_file(good.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(n_json_int(root, "level", 0), 3);
    n_json_free(&root);
    EXPECT_EQ(n_json_parse_file(empty.c_str()), nullptr);
    EXPECT_EQ(n_json_parse_file(bad.c_str()), nullptr);
    EXPECT_EQ(n_json_parse_file((good + ".missing").c_str()), nullptr);
    EXPECT_EQ(n_json_parse_file(nullptr), nullptr);
    unlink(good.c_str());
    unlink(empty.c_str());
    unlink(bad.c_str());
}

TEST(Json, EveryAccessorToleratesNull) {
    // A live tree lets a null key be tested apart from a null tree.
    Doc d(R"({"a": 1})");
    double out = 4;
    EXPECT_EQ(n_json_parse(nullptr), nullptr);
    EXPECT_EQ(n_json_parse_len(nullptr, 5), nullptr);
    EXPECT_EQ(n_json_parse("{"), nullptr);
    // Two different cases: no pointer at all, then a valid pointer that holds null.
    n_json_free(nullptr);
    N_JSON *none = nullptr;
    n_json_free(&none);
    EXPECT_EQ(n_json_get(nullptr, "a"), nullptr);
    EXPECT_EQ(n_json_get(d.root, nullptr), nullptr);
    EXPECT_STREQ(n_json_string(nullptr, "a", "d"), "d");
    EXPECT_STREQ(n_json_string(d.root, nullptr, "d"), "d");
    EXPECT_EQ(n_json_string_dup(nullptr, "a"), nullptr);
    EXPECT_EQ(n_json_int(nullptr, "a", 3), 3);
    EXPECT_EQ(n_json_int(d.root, nullptr, 3), 3);
    EXPECT_EQ(n_json_number(nullptr, "a", 1.5), 1.5);
    EXPECT_EQ(n_json_bool(nullptr, "a", 2), 2);
    EXPECT_FALSE(n_json_is_array(nullptr));
    EXPECT_FALSE(n_json_is_object(nullptr));
    EXPECT_FALSE(n_json_is_number(nullptr));
    EXPECT_FALSE(n_json_is_string(nullptr));
    EXPECT_EQ(n_json_array_size(nullptr), 0u);
    EXPECT_EQ(n_json_array_at(nullptr, 0), nullptr);
    EXPECT_EQ(n_json_first(nullptr), nullptr);
    EXPECT_EQ(n_json_next(nullptr), nullptr);
    EXPECT_EQ(n_json_key(nullptr), nullptr);
    EXPECT_STREQ(n_json_as_string(nullptr, "d"), "d");
    EXPECT_EQ(n_json_as_number(nullptr, &out), FALSE);
    EXPECT_EQ(out, 4);
    EXPECT_EQ(n_json_as_bool(nullptr, 6), 6);
}

// A process started under a comma-decimal locale still reads JSON numbers
// with '.', and the caller's locale is left as it was.
TEST(Json, NumbersReadTheSameUnderACommaDecimalLocale) {
    // A null locale argument only queries. The name is copied into a std::string because a later
    // setlocale() call may overwrite the returned buffer.
    std::string saved = setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 locale missing (locales-all)";
    N_JSON *root = n_json_parse("{\"speed\": 1.5}");
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(n_json_number(root, "speed", 0.0), 1.5);
    n_json_free(&root);
    char formatted[16];
    // Formatting after the parse proves the comma locale is still in force, so the 1.5 above was
    // read in spite of it.
    snprintf(formatted, sizeof formatted, "%.1f", 1.5);
    EXPECT_STREQ(formatted, "1,5");
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    setlocale(LC_NUMERIC, saved.c_str());
}
