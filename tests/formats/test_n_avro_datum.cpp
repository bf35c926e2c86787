/* Avro's binary encoding of one datum: exact bytes for each type by tables,
 * the decoder's refusals with their exact log lines, and the counts a few
 * hostile bytes can announce, refused before anything is built. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_avro.h"

namespace {

/* "7E 80 01" -> bytes. */
std::string hex(const std::string &text) {
    // Spaces are skipped wherever they stand, and a byte is emitted after its second digit, so a
    // lone last digit adds nothing. An empty text gives an empty string, which the tables use for
    // a datum of no bytes.
    std::string out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ') continue;
        // Setting bit 0x20 folds A-F onto a-f, so both cases of a digit work. For "7E" the value
        // goes 7, then 7 * 16 + 14 = 126. A character that is no hex digit isn't refused, so the
        // tables must hold digits and spaces alone.
        v = v * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++digits == 2) {
            out += static_cast<char>(v);
            v = 0;
            digits = 0;
        }
    }
    return out;
}

// Gives the exact spelling the tables use: upper case, one space between bytes and none at either
// end, so results can be compared as plain strings. The loop variable is unsigned because a byte
// such as 0x80 held in a signed char would make c >> 4 a negative index into the digits.
std::string to_hex(const std::string &bytes) {
    static const char *d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Takes the length from written and not from a terminator, so the zero bytes that Avro data is
// full of stay in the result. A null string becomes a visible text, which makes a comparison fail
// with a readable message instead of crashing the test.
std::string bytes_of(const N_STR *s) { return s ? std::string(s->data, s->written) : std::string("<NULL>"); }

// Ties a parsed schema to a scope, so a test that leaves early through an ASSERT still frees it.
// The pointer is null when the parser refuses the text, and it is up to the test to check that.
// Don't copy one: both copies would hold the same tree, and both destructors would free it.
struct Schema {
    AVRO_SCHEMA *s;
    explicit Schema(const char *json) : s(avro_schema_parse(json)) {}
    ~Schema() { avro_schema_free(&s); }
};

/* The bytes of json encoded by schema, or "<FAIL>". */
std::string encode(const char *schema, const char *json) {
    // A string comes back for failure too, so one EXPECT_EQ covers both outcomes. The marker can't
    // be mistaken for encoded bytes, which consist of hex digits and spaces.
    Schema s(schema);
    cJSON *j = cJSON_Parse(json);
    // This has to be an EXPECT: gtest's ASSERT macros return without a value and so compile only
    // in functions returning void. A typing error in a table is reported here with the offending
    // texts, and the call below still runs.
    EXPECT_TRUE(s.s && j) << schema << " / " << json;
    N_STR *out = NULL;
    const int ok = avro_encode_datum(&out, s.s, j);
    std::string r = ok ? to_hex(bytes_of(out)) : "<FAIL>";
    if (!ok) {
        EXPECT_EQ(out, nullptr) << "a failed datum leaves no string behind";
    }
    free_nstr(&out);
    cJSON_Delete(j);
    return r;
}

/* The unformatted JSON decoded from hex bytes, or "<FAIL>". */
std::string decode(const char *schema, const std::string &hex_bytes, size_t *pos = nullptr) {
    // Runs the decoder over a buffer of exactly the given bytes and returns compact JSON text. A
    // decoded string is printed with its quotes, so the failure marker can't be confused with a
    // value.
    Schema s(schema);
    // The reader holds a bare pointer into this string, so the bytes need a named variable that
    // lives until decoding is over; a temporary would be gone by the next line.
    const std::string data = hex(hex_bytes);
    AVRO_READER r = {reinterpret_cast<const unsigned char *>(data.data()), data.size(), 0};
    cJSON *j = avro_decode_datum(&r, s.s);
    // Stored before the null check, so a caller can see how far the reader got even when decoding
    // failed.
    if (pos) *pos = r.pos;
    if (!j) return "<FAIL>";
    char *text = cJSON_PrintUnformatted(j);
    // Copied into the string before the printed text is freed, since cJSON hands that buffer over
    // to its caller.
    std::string out = text;
    free(text);
    cJSON_Delete(j);
    return out;
}

TEST(AvroLong, ZigzagVarints) {
    // Zigzag maps n >= 0 to 2n and n < 0 to -2n - 1, then the result is cut into groups of 7 bits,
    // lowest first, with the high bit set on all but the last. So 64 becomes 128 and is written 80
    // 01, while -65 becomes 129 and is written 81 01. The pairs 63/64 and -64/-65 sit on both
    // sides of the step from one byte to two. The 64-bit extremes need ten bytes, since nine
    // groups carry just 63 bits.
    struct Case {
        int64_t v;
        const char *bytes;
    } cases[] = {
        {0, "00"},          {-1, "01"},       {1, "02"},          {63, "7E"},
        {-64, "7F"},        {64, "80 01"},    {-65, "81 01"},     {8191, "FE 7F"},
        {INT64_MAX, "FE FF FF FF FF FF FF FF FF 01"},
        {INT64_MIN, "FF FF FF FF FF FF FF FF FF 01"},
    };
    for (const Case &c : cases) {
        N_STR *out = NULL;
        // Fatal on failure, because the lines after it read through out.
        ASSERT_EQ(avro_encode_long(&out, c.v), 1);
        EXPECT_EQ(to_hex(bytes_of(out)), c.bytes) << c.v;
        AVRO_READER r = {reinterpret_cast<const unsigned char *>(out->data), out->written, 0};
        int64_t back = 0;
        ASSERT_EQ(avro_decode_long(&r, &back), 1);
        EXPECT_EQ(back, c.v);
        // The value alone would not show a reader that stopped early or ran on; the position must
        // land right behind the last byte written.
        EXPECT_EQ(r.pos, out->written);
        free_nstr(&out);
    }
    LogCapture log;
    EXPECT_EQ(avro_encode_long(nullptr, 1), 0);
    EXPECT_TRUE(log.contains("if( !(dest) ) assert"));
}

TEST(AvroLong, BadVarints) {
    // Two ways for a varint to have no end. Ten bytes are the most a 64-bit value can take, so a
    // tenth byte that still has its high bit set is refused, even when an eleventh would close the
    // number. With fewer bytes the data runs out first, and empty data counts as that case.
    struct Case {
        const char *bytes;
        const char *line;
    } cases[] = {
        {"80 80 80 80 80 80 80 80 80 80", "varint too long"},
        {"80 80 80 80 80 80 80 80 80 80 01", "varint too long"},
        {"80 80", "unexpected end of data while reading varint"},
        {"", "unexpected end of data while reading varint"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        const std::string data = hex(c.bytes);
        AVRO_READER r = {reinterpret_cast<const unsigned char *>(data.data()), data.size(), 0};
        int64_t v = 0;
        EXPECT_EQ(avro_decode_long(&r, &v), 0) << c.bytes;
        EXPECT_TRUE(log.has(c.line)) << c.bytes << "\n" << log.text();
    }
}

TEST(AvroEncode, BytesPerType) {
    // The rows fix how JSON values that don't fit are converted. For an int, -3.9 is cut to -3,
    // which is 05 in zigzag, and 4294967298 is 2^32 + 2, whose low 32 bits give 2 and so 04. A
    // JSON value of the wrong kind becomes zero, false or an empty string and is no error here. A
    // fixed is padded with zero bytes or cut to its size.
    struct Case {
        const char *schema;
        const char *json;
        // Bytes in the order they are written. The map {"a":1} reads: 02 for one entry, 02 for a
        // key of one byte, 61 for the key, 02 for the value 1, and 00 for the block count that
        // ends the map. Lengths count UTF-8 bytes and not characters, so a single accented letter
        // has length 2, written 04.
        const char *bytes;
    } cases[] = {
        {R"(["null","string"])", "null", "00"},
        {R"(["null","string"])", R"("abc")", "02 06 61 62 63"},
        {R"("boolean")", "true", "01"},
        {R"("boolean")", "1", "00"},
        {R"("int")", "-3.9", "05"},
        {R"("int")", R"("7")", "00"},
        {R"("long")", "1e300", "FE FF FF FF FF FF FF FF FF 01"},
        {R"("long")", "-1e300", "FF FF FF FF FF FF FF FF FF 01"},
        /* saturated to INT64_MAX, then its low 32 bits: -1 */
        {R"("int")", "1e300", "01"},
        {R"("int")", "4294967298", "04"},
        {R"("float")", "1.5", "00 00 C0 3F"},
        {R"("float")", "1e300", "00 00 80 7F"},
        {R"("double")", "-2", "00 00 00 00 00 00 00 C0"},
        {R"("double")", "null", "00 00 00 00 00 00 00 00"},
        {R"("string")", "12", "00"},
        {R"("bytes")", R"("\u00e9")", "04 C3 A9"},
        {R"({"type":"fixed","name":"F","size":4})", R"("ab")", "61 62 00 00"},
        {R"({"type":"fixed","name":"F","size":2})", R"("abcd")", "61 62"},
        {R"(["int","long"])", "5", "00 0A"},
        {R"(["string","int","null"])", "5", "02 0A"},
        {R"({"type":"enum","name":"E","symbols":["A","B","C"]})", R"("C")", "04"},
        {R"({"type":"array","items":"int"})", "[]", "00"},
        {R"({"type":"array","items":"int"})", "[1,2]", "04 02 04 00"},
        {R"({"type":"map","values":"long"})", R"({"a":1})", "02 02 61 02 00"},
        {R"({"type":"map","values":"long"})", "{}", "00"},
        /* absent members encode as null: 0 for an int, the null branch of a union */
        {R"({"type":"record","name":"R","fields":[{"name":"a","type":"int"},{"name":"b","type":["null","int"]}]})",
         R"({})", "00 00"},
        {R"({"type":"record","name":"R","fields":[{"name":"a","type":"int"},{"name":"b","type":["null","int"]}]})",
         R"({"b":3,"a":-1})", "01 02 06"},
    };
    // Two rules show up only when rows are compared. A union takes the first branch that matches,
    // so 5 against int and long is written with index 0. Record fields follow the schema's order
    // and not the JSON's: {"b":3,"a":-1} gives 01 for a, then 02 06 for branch 1 and the value 3.
    for (const Case &c : cases) EXPECT_EQ(encode(c.schema, c.json), c.bytes) << c.schema << " / " << c.json;
}

TEST(AvroEncode, FailuresLogAndLeaveTheString) {
    // Where a plain int or string quietly takes a default, these kinds refuse a JSON value of the
    // wrong shape. Inside a union a mismatch is refused as well, and a JSON string doesn't select
    // a fixed branch, though a fixed on its own accepts it. The array row fails at its third item,
    // after two good ones have been encoded.
    struct Case {
        const char *schema;
        const char *json;
        const char *line;
    } cases[] = {
        {R"({"type":"record","name":"R","fields":[]})", "[]", "expected JSON object for record type"},
        {R"({"type":"enum","name":"E","symbols":["A"]})", "1", "expected string for enum type"},
        {R"({"type":"enum","name":"E","symbols":["A"]})", R"("B")", "unknown enum symbol: B"},
        {R"({"type":"array","items":"int"})", "{}", "expected JSON array for array type"},
        {R"({"type":"map","values":"int"})", "[]", "expected JSON object for map type"},
        {R"(["null","int"])", R"("x")", "no matching union branch for JSON value"},
        {R"([{"type":"fixed","name":"F","size":1}])", R"("x")", "no matching union branch for JSON value"},
        {R"({"type":"fixed","name":"F","size":1})", "1", "expected string for fixed type"},
        {R"({"type":"array","items":{"type":"enum","name":"E","symbols":["A"]}})", R"(["A","A","Z"])",
         "unknown enum symbol: Z"},
    };
    for (const Case &c : cases) {
        // Built anew for each row, so the expected line has to come from that row's own call.
        LogCapture log;
        EXPECT_EQ(encode(c.schema, c.json), "<FAIL>") << c.schema;
        EXPECT_TRUE(log.has(c.line)) << c.schema << "\n" << log.text();
    }
    /* Appending to a caller's string: a failure leaves its bytes as they were. */
    Schema s(R"({"type":"array","items":{"type":"enum","name":"E","symbols":["A"]}})");
    // The encoder appends to a string that already exists. Here "A" encodes and "Z" fails, so
    // whatever was added for the block count and the first item has to be taken back.
    N_STR *out = char_to_nstr("keep");
    cJSON *bad = cJSON_Parse(R"(["A","Z"])");
    EXPECT_EQ(avro_encode_datum(&out, s.s, bad), 0);
    EXPECT_EQ(bytes_of(out), "keep");
    // The length alone isn't enough: code that treats data as a C string would run into leftover
    // bytes if the terminator were not put back at the old end.
    EXPECT_EQ(out->data[out->written], '\0');
    cJSON_Delete(bad);
    free_nstr(&out);
}

/* NaN and infinities reach the encoder through trees built in code. */
TEST(AvroEncode, NumbersOutOfRangeConvertSafely) {
    // NaN becomes 0, and the infinities saturate to the ends of the 64-bit range. An int then
    // keeps the low 32 bits, and for INT64_MIN these are all zero, hence 00 and not the smallest
    // int. The value -1e39 is beyond the largest float, about 3.4e38, and is written as minus
    // infinity, FF800000 with its low byte first.
    struct Case {
        const char *schema;
        double v;
        const char *bytes;
    } cases[] = {
        {R"("long")", NAN, "00"},
        {R"("long")", INFINITY, "FE FF FF FF FF FF FF FF FF 01"},
        {R"("long")", -INFINITY, "FF FF FF FF FF FF FF FF FF 01"},
        {R"("int")", -INFINITY, "00"},
        {R"("float")", -1e39, "00 00 80 FF"},
    };
    for (const Case &c : cases) {
        Schema s(c.schema);
        // JSON has no spelling for NaN or infinity, so the node is made directly and doesn't pass
        // through the encode helper, which parses text.
        cJSON *j = cJSON_CreateNumber(c.v);
        N_STR *out = NULL;
        ASSERT_EQ(avro_encode_datum(&out, s.s, j), 1);
        EXPECT_EQ(to_hex(bytes_of(out)), c.bytes) << c.schema << " " << c.v;
        free_nstr(&out);
        cJSON_Delete(j);
    }
}

TEST(AvroDecode, ValuesPerType) {
    // Some rows accept bytes that the encoder tests don't produce. A boolean byte of 02 reads as
    // true. An array may come in several blocks: 04 02 04 holds 1 and 2, 02 06 holds 3, and 00
    // ends it. In 03 04 02 04 00 the count is -2, followed by a block size of 2 bytes, then the
    // items.
    struct Case {
        const char *schema;
        const char *bytes;
        const char *json;
    } cases[] = {
        {R"("null")", "", "null"},
        {R"("boolean")", "02", "true"},
        {R"("int")", "FE FF FF FF 1F", "-1"}, /* 2^32 - 1 as a long, kept to 32 bits */
        {R"("long")", "80 01", "64"},
        {R"("float")", "00 00 C0 3F", "1.5"},
        {R"("double")", "00 00 00 00 00 00 00 C0", "-2"},
        {R"("string")", "06 61 00 62", R"("a")"},
        {R"({"type":"fixed","name":"F","size":4})", "61 62 00 00", R"("ab")"},
        {R"({"type":"enum","name":"E","symbols":["A","B"]})", "02", R"("B")"},
        {R"({"type":"array","items":"int"})", "04 02 04 02 06 00", "[1,2,3]"},
        /* a negative count: its absolute value, after the block's byte size */
        {R"({"type":"array","items":"int"})", "03 04 02 04 00", "[1,2]"},
        {R"({"type":"map","values":"int"})", "02 02 6B 02 00", R"({"k":1})"},
        {R"(["null","string"])", "02 02 7A", R"("z")"},
        {R"({"type":"record","name":"R","fields":[{"name":"a","type":"long"},{"name":"b","type":"string"}]})",
         "02 02 78", R"({"a":1,"b":"x"})"},
    };
    for (const Case &c : cases) {
        size_t pos = 0;
        EXPECT_EQ(decode(c.schema, c.bytes, &pos), c.json) << c.schema << " / " << c.bytes;
        // The string row announces 3 bytes but shows just "a", because the JSON text stops at the
        // zero byte. The reader must still move past all 3, or the next datum would start in the
        // middle of this one.
        EXPECT_EQ(pos, hex(c.bytes).size()) << c.schema;
    }
}

TEST(AvroDecode, ErrorsFromTheData) {
    // The varints are zigzag, so 01 is -1 and 04 is 2, which is one past the end for two symbols
    // or two branches. In the last row two items are announced with two bytes left, so the count
    // itself passes; the first item reads as 1 and the second breaks off in its varint.
    struct Case {
        const char *schema;
        const char *bytes;
        const char *line;
    } cases[] = {
        {R"("boolean")", "", "unexpected end of data reading boolean"},
        {R"("float")", "00 00 00", "unexpected end of data reading float"},
        {R"("double")", "00 00 00 00 00 00 00", "unexpected end of data reading double"},
        {R"("string")", "01", "negative byte length: -1"},
        {R"("bytes")", "08 61 62", "not enough data for bytes: need 4, have 2"},
        {R"({"type":"enum","name":"E","symbols":["A","B"]})", "04", "enum index 2 out of range (0-1)"},
        {R"({"type":"enum","name":"E","symbols":["A","B"]})", "01", "enum index -1 out of range (0-1)"},
        {R"(["null","int"])", "04", "union branch index 2 out of range (0-1)"},
        {R"({"type":"fixed","name":"F","size":4})", "61 62", "unexpected end of data reading fixed(4)"},
        {R"("long")", "FF FF FF FF FF FF FF FF FF FF", "varint too long"},
        {R"({"type":"map","values":"int"})", "02 04 6B", "not enough data for bytes: need 2, have 1"},
        {R"({"type":"array","items":"int"})", "04 02 80", "unexpected end of data while reading varint"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(decode(c.schema, c.bytes), "<FAIL>") << c.schema << " / " << c.bytes;
        EXPECT_TRUE(log.has(c.line)) << c.schema << "\n" << log.text();
    }
}

/* A few bytes announcing billions of items: refused at once, before any
 * item is built (the counts would otherwise take hours and all memory). */
TEST(AvroDecode, HostileCountsAreRefused) {
    // A count is checked against the fewest bytes its items can take. Two doubles need 16 bytes
    // and 9 are left; three map entries need a length byte per key even when the values are null,
    // and 2 are left. Items of zero bytes give no such bound, so nulls, empty records and fixed(0)
    // are held by a cap instead. INT64_MIN is refused by itself, as it has no positive counterpart
    // in 64 bits.
    struct Case {
        const char *what;
        const char *schema;
        std::string bytes;
        const char *line;
    } cases[] = {
        {"2^40 nulls", R"({"type":"array","items":"null"})", "80 80 80 80 80 40",
         "more than 4000000 items of zero bytes in one datum or file"},
        {"count INT64_MIN", R"({"type":"array","items":"int"})", "FF FF FF FF FF FF FF FF FF 01",
         "invalid block count -9223372036854775808"},
        {"2^40 ints in 6 bytes", R"({"type":"array","items":"int"})", "80 80 80 80 80 40",
         "block count 1099511627776 exceeds the 0 bytes left"},
        {"more doubles than bytes", R"({"type":"array","items":"double"})", "04 00 00 00 00 00 00 00 00 00",
         "block count 2 exceeds the 9 bytes left"},
        {"map entries need their key", R"({"type":"map","values":"null"})", "06 00 00",
         "block count 3 exceeds the 2 bytes left"},
        {"empty records", R"({"type":"array","items":{"type":"record","name":"R","fields":[]}})",
         "80 80 80 80 80 80 80 01", "more than 4000000 items of zero bytes in one datum or file"},
        {"fixed(0)", R"({"type":"array","items":{"type":"fixed","name":"F","size":0}})", "80 80 80 80 80 80 80 01",
         "more than 4000000 items of zero bytes in one datum or file"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(decode(c.schema, c.bytes), "<FAIL>") << c.what;
        EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
    }
    /* The cap counts every block of one datum together (shown with the
     * test seam's cap of 10): after blocks of 4 and 6 nulls, one more item
     * is refused. */
    _avro_set_zero_size_cap(10);
    // 08 and 0C are counts of 4 and 6, so the total is exactly 10: reaching the cap is allowed,
    // and passing it is not.
    EXPECT_EQ(decode(R"({"type":"array","items":"null"})", "08 0C 00"), "[null,null,null,null,null,null,null,null,null,null]");
    LogCapture log;
    EXPECT_EQ(decode(R"({"type":"array","items":"null"})", "08 0C 02 00"), "<FAIL>");
    EXPECT_TRUE(log.has("more than 10 items of zero bytes in one datum or file"));
    // The total also runs across inner arrays. Two are announced, holding 5 and 6 nulls; neither
    // passes 10 alone, but together they make 11.
    EXPECT_EQ(decode(R"({"type":"array","items":{"type":"array","items":"null"}})", "04 0A 00 0C 00 00"), "<FAIL>");
    // The cap belongs to the module and not to a reader, so the small value must not be left in
    // place for decodes that follow in the same process.
    _avro_set_zero_size_cap(0);
}

TEST(AvroDecode, RoundTripsOfNestedData) {
    const char *schema = R"({"type":"record","name":"R","namespace":"t","fields":[
        {"name":"id","type":"long"},{"name":"score","type":"double"},{"name":"name","type":"string"},
        {"name":"tags","type":{"type":"array","items":"int"}},
        {"name":"attrs","type":{"type":"map","values":"string"}},
        {"name":"kind","type":{"type":"enum","name":"K","symbols":["A","B"]}},
        {"name":"opt","type":["null","long","string"]},
        {"name":"sub","type":{"type":"record","name":"S","fields":[{"name":"ok","type":"boolean"}]}}]})";
    // Between them the three records take each branch of opt: null, string and long. They also
    // cover empty and filled containers, both ends of the int range, and 2^53, up to which a
    // double holds every whole number.
    const char *values[] = {
        R"({"id":-123456789012,"score":0.25,"name":"\u00e9t\u00e9","tags":[1,-2,3],"attrs":{"x":"1","y":""},"kind":"B","opt":null,"sub":{"ok":true}})",
        R"({"id":0,"score":-1e-300,"name":"","tags":[],"attrs":{},"kind":"A","opt":"s","sub":{"ok":false}})",
        R"({"id":9007199254740992,"score":1e300,"name":"x","tags":[2147483647,-2147483648],"attrs":{"k":"v"},"kind":"A","opt":42,"sub":{"ok":true}})",
    };
    Schema s(schema);
    ASSERT_NE(s.s, nullptr);
    for (const char *v : values) {
        cJSON *in = cJSON_Parse(v);
        N_STR *out = NULL;
        ASSERT_EQ(avro_encode_datum(&out, s.s, in), 1) << v;
        AVRO_READER r = {reinterpret_cast<const unsigned char *>(out->data), out->written, 0};
        cJSON *back = avro_decode_datum(&r, s.s);
        ASSERT_NE(back, nullptr);
        // Trees are compared rather than texts, so the spelling of a number or an escape doesn't
        // matter. The last argument makes member names case-sensitive.
        EXPECT_TRUE(cJSON_Compare(in, back, 1)) << v << "\n" << cJSON_PrintUnformatted(back);
        EXPECT_EQ(r.pos, r.size);
        cJSON_Delete(back);
        cJSON_Delete(in);
        free_nstr(&out);
    }
}

/* A field that uses a fixed, enum or record defined earlier reads and
 * writes that type: "b" used to read as null, so "efgh" was left for the
 * next field and every record after it was shifted. */
TEST(AvroDecode, NamedTypesUsedAgainReadAndWriteTheirType) {
    const char *fixed = R"({"type":"record","name":"R","fields":[
        {"name":"a","type":{"type":"fixed","name":"F","size":4}},{"name":"b","type":"F"},{"name":"n","type":"int"}]})";
    EXPECT_EQ(encode(fixed, R"({"a":"abcd","b":"efgh","n":3})"), "61 62 63 64 65 66 67 68 06");
    EXPECT_EQ(decode(fixed, "61 62 63 64 65 66 67 68 06"), R"({"a":"abcd","b":"efgh","n":3})");
    size_t pos = 0;
    EXPECT_EQ(decode(fixed, "61 62 63 64 65 66 67", &pos), "<FAIL>"); /* b needs its 4 bytes */

    // The enum is used again by its full name t.C and the record by the bare name P, which picks
    // up the namespace t from the record around it. The bytes read: 02 for Y, 02 00 for branch 1
    // with X, 02 for p.x, then 04 01 04 00 for an array of -1 and 2.
    const char *enum_record = R"({"type":"record","name":"R","namespace":"t","fields":[
        {"name":"c","type":{"type":"enum","name":"C","symbols":["X","Y"]}},{"name":"d","type":["null","t.C"]},
        {"name":"p","type":{"type":"record","name":"P","fields":[{"name":"x","type":"int"}]}},
        {"name":"q","type":{"type":"array","items":"P"}}]})";
    EXPECT_EQ(encode(enum_record, R"({"c":"Y","d":"X","p":{"x":1},"q":[{"x":-1},{"x":2}]})"),
              "02 02 00 02 04 01 04 00");
    EXPECT_EQ(decode(enum_record, "02 02 00 02 04 01 04 00"), R"({"c":"Y","d":"X","p":{"x":1},"q":[{"x":-1},{"x":2}]})");

    /* a list: each further node costs its union index byte */
    const char *list = R"({"type":"record","name":"Node","fields":[{"name":"v","type":"int"},{"name":"next","type":["null","Node"]}]})";
    EXPECT_EQ(encode(list, R"({"v":1,"next":{"v":2,"next":{"v":3,"next":null}}})"), "02 02 04 02 06 00");
    EXPECT_EQ(decode(list, "02 02 04 02 06 00"), R"({"v":1,"next":{"v":2,"next":{"v":3,"next":null}}})");
    std::string long_list;
    // Each turn adds a node with v = 0 and branch 1, so with the closing 00 00 the list has one
    // node more than the limit. The schema itself is shallow; here the data drives the nesting,
    // and the decoder has to apply the limit while it follows the references.
    for (int i = 0; i < AVRO_SCHEMA_MAX_DEPTH; i++) long_list += "00 02 ";
    LogCapture log;
    EXPECT_EQ(decode(list, long_list + "00 00"), "<FAIL>");
    EXPECT_TRUE(log.has("Avro schema nested deeper than 128 levels")) << log.text();
}

/* Longs travel as JSON doubles: past 2^53 the odd values are lost, both
 * ways. */
TEST(AvroDecode, LongsPast2To53LosePrecision) {
    // The number 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. On
    // the way in, cJSON has already rounded the literal before the encoder sees it, so both texts
    // below give the same bytes.
    Schema s(R"("long")");
    const std::string data = hex("82 80 80 80 80 80 80 20"); /* 2^53 + 1 */
    AVRO_READER r = {reinterpret_cast<const unsigned char *>(data.data()), data.size(), 0};
    cJSON *j = avro_decode_datum(&r, s.s);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->valuedouble, 9007199254740992.0);
    cJSON_Delete(j);
    EXPECT_EQ(encode(R"("long")", "9007199254740993"), encode(R"("long")", "9007199254740992"));
}

TEST(AvroDecode, MissingArguments) {
    LogCapture log;
    Schema s(R"("int")");
    // A reader over no data at all, so a call that went on to read before checking its schema
    // would find nothing there.
    AVRO_READER r = {nullptr, 0, 0};
    EXPECT_EQ(avro_decode_datum(nullptr, s.s), nullptr);
    EXPECT_EQ(avro_decode_datum(&r, nullptr), nullptr);
    N_STR *out = NULL;
    cJSON *j = cJSON_CreateNumber(1);
    EXPECT_EQ(avro_encode_datum(&out, nullptr, j), 0);
    EXPECT_EQ(avro_encode_datum(&out, s.s, nullptr), 0);
    EXPECT_EQ(avro_encode_datum(nullptr, s.s, j), 0);
    cJSON_Delete(j);
    // Neither refused call that was given this string may have created one.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(log.errors().size(), 0u) << "argument checks log at DEBUG";
    EXPECT_TRUE(log.contains("if( !(schema) ) assert"));
}

}  // namespace
