/* Avro container files: the exact layout of what is written, records back
 * through the reader, blocks bent to show each refusal with its log line,
 * the sync marker's source, counts that a few bytes announce refused without
 * allocating, and the converters between files and in memory. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_avro.h"

/* The sanitizers' allocation hooks, present when the tests run under ASan or
 * TSan; weak, so the file links without them. */
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

namespace {

// One record with a field for each kind of type the round trips should cover, among them a union
// with null. The rows built below must supply these fields by name.
const char *const RECORD_SCHEMA = R"({"type":"record","name":"Row","fields":[
    {"name":"id","type":"long"},{"name":"name","type":"string"},{"name":"score","type":"double"},
    {"name":"tags","type":{"type":"array","items":"int"}},{"name":"meta","type":{"type":"map","values":"string"}},
    {"name":"kind","type":{"type":"enum","name":"Kind","symbols":["A","B","C"]}},
    {"name":"note","type":["null","string"]},{"name":"code","type":{"type":"fixed","name":"Code","size":3}}]})";

// Owns the parsed schema for the length of a test. Pass it by reference: a copy would hold the
// same pointer, and both destructors would free it. A schema text that fails to parse leaves s
// null.
struct Schema {
    AVRO_SCHEMA *s;
    explicit Schema(const char *json) : s(avro_schema_parse(json)) {}
    ~Schema() { avro_schema_free(&s); }
};

// A null string gives an empty result; otherwise the count is used, so zero bytes inside the
// container survive.
std::string bytes_of(const N_STR *s) { return s ? std::string(s->data, s->written) : std::string(); }

/* A varint as the format writes it. */
std::string zigzag(int64_t v) {
    // Zigzag folds the sign into the lowest bit: 0, -1, 1 become 0, 1, 2, and 7 becomes 14. The
    // left shift is done unsigned so that large values cannot overflow, and the right shift by 63
    // spreads the sign over all bits.
    uint64_t n = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    std::string out;
    // Seven bits go out at a time, lowest first, with the top bit set while more follow. 500
    // becomes 1000 and is written as E8 07; INT64_MIN becomes all ones and takes ten bytes.
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
    return out;
}

/* The records of n rows of the record schema. */
cJSON *rows(int n) {
    std::string text = "[";
    for (int i = 0; i < n; i++) {
        if (i) text += ",";
        // The ids start at -500 and grow by 1000003, so the varints cover a negative value and
        // several lengths. Scores end in .5, which a double holds exactly, and note alternates
        // between both branches of its union.
        text += R"({"id":)" + std::to_string(i * 1000003LL - 500) + R"(,"name":"row )" + std::to_string(i) +
                R"(","score":)" + std::to_string(i) + R"(.5,"tags":[)" + std::to_string(i) + R"(,-1],"meta":{"k":"v)" +
                std::to_string(i % 7) + R"("},"kind":")" + "ABC"[i % 3] + R"(","note":)" +
                (i % 2 ? "null" : R"("n")") + R"(,"code":"c)" + std::to_string(i % 10) + R"("})";
    }
    // The caller owns the tree and must delete it.
    return cJSON_Parse((text + "]").c_str());
}

/* The decoded records of bytes, or NULL. */
cJSON *decode(const Schema &schema, const std::string &bytes) {
    N_STR *data = NULL;
    if (!bytes.empty()) nstrcat_ex(&data, bytes.data(), bytes.size(), 1);
    // With no bytes, data stays NULL, and the decoder gets this string of zero length in its
    // place, so the empty case tests its size check and not a null argument.
    N_STR empty = {nullptr, 0, 0};
    cJSON *out = avro_decode_container(schema.s, data ? data : &empty);
    // The input is freed before the records are looked at, so the returned tree must hold its own
    // copies of names and strings.
    free_nstr_nolog(&data);
    return out;
}

// Tests cut or extend bytes at these places instead of computing offsets from the schema's length.
struct Container {
    std::string bytes;
    size_t header = 0; /* offset of the first block */
    std::string sync;
};

/* A container of records written by the module, with its parts located. */
Container written(const Schema &schema, const cJSON *records) {
    Container c;
    N_STR *out = avro_encode_container(schema.s, records);
    EXPECT_NE(out, nullptr);
    c.bytes = bytes_of(out);
    free_nstr(&out);
    // What the writer makes ends with the 16-byte marker, even without records. The first place
    // the same bytes occur is the header's copy, and the first block starts right after it.
    c.sync = c.bytes.substr(c.bytes.size() - 16);
    c.header = c.bytes.find(c.sync) + 16;
    return c;
}

TEST(AvroContainer, EmptyArrayLayout) {
    Schema s(R"("long")");
    cJSON *none = cJSON_CreateArray();
    Container c = written(s, none);
    cJSON_Delete(none);
    // 41 bytes of magic and metadata, 16 of marker, 2 for the empty block and 16 for its marker
    // make 75.
    ASSERT_EQ(c.bytes.size(), 75u);
    // Lengths are zigzag varints, so 0x16 stands for 11 characters and 0x0c for 6. They are
    // separate literals because a hex escape followed by the a of avro would take that letter as
    // another digit.
    const std::string head = std::string("Obj\x01", 4) + "\x04" + "\x16" + "avro.schema" + "\x0c" + "\"long\"" +
                             "\x14" + "avro.codec" + "\x08" + "null" + std::string(1, '\0');
    EXPECT_EQ(c.bytes.substr(0, head.size()), head);
    EXPECT_EQ(c.bytes.substr(head.size(), 16), c.sync);
    // An empty array is still written as a block, with count 0 and size 0.
    EXPECT_EQ(c.bytes.substr(head.size() + 16, 2), std::string(2, '\0'));
    cJSON *back = decode(s, c.bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(cJSON_IsArray(back));
    EXPECT_EQ(cJSON_GetArraySize(back), 0);
    cJSON_Delete(back);
}

TEST(AvroContainer, RecordsRoundTrip) {
    Schema s(RECORD_SCHEMA);
    ASSERT_NE(s.s, nullptr);
    cJSON *in = rows(500);
    Container c = written(s, in);
    // A block opens with its record count, so this also confirms that the header offset was found
    // correctly.
    EXPECT_EQ(c.bytes.substr(c.header, 2), zigzag(500));
    cJSON *back = decode(s, c.bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(cJSON_Compare(in, back, 1));
    cJSON_Delete(back);
    cJSON_Delete(in);
}

/* Blocks appended after the first, one with room to spare after its
 * records: each is read, the loose one with a warning. */
TEST(AvroContainer, MoreBlocksAndBlockSizeMismatch) {
    Schema s(R"("long")");
    cJSON *one = cJSON_Parse("[7]");
    Container c = written(s, one);
    cJSON_Delete(one);
    std::string more = c.bytes;
    // Two records in two bytes: 8 and 9 each take one byte, and the declared size matches.
    more += zigzag(2) + zigzag(2) + zigzag(8) + zigzag(9) + c.sync;          /* exact block */
    more += zigzag(1) + zigzag(4) + zigzag(-3) + std::string(3, 'x') + c.sync; /* 3 bytes loose */
    // Steps back over the marker and the 4 declared bytes to where the loose block's data starts.
    // The record -3 takes one byte, so reading stops at loose_at + 1 while the block ends at
    // loose_at + 4. The reader must jump to the declared end, or it would compare the padding with
    // the marker.
    const size_t loose_at = more.size() - 16 - 4;
    LogCapture log;
    cJSON *back = decode(s, more);
    ASSERT_NE(back, nullptr);
    char *text = cJSON_PrintUnformatted(back);
    EXPECT_STREQ(text, "[7,8,9,-3]");
    free(text);
    cJSON_Delete(back);
    EXPECT_TRUE(log.has("block size mismatch: expected pos " + std::to_string(loose_at + 4) + ", got " +
                        std::to_string(loose_at + 1)))
        << log.text();
    /* A count of 0 or less ends the reading; what follows is not looked at. */
    back = decode(s, c.bytes + zigzag(0) + "junk");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(back), 1);
    cJSON_Delete(back);
}

TEST(AvroContainer, DamagedFilesAreRefused) {
    Schema s(R"("long")");
    cJSON *one = cJSON_Parse("[7]");
    Container c = written(s, one);
    cJSON_Delete(one);
    const std::string magic("Obj\x01", 4);
    const std::string sync(16, 's');
    // One metadata entry: key and value, each behind its length. For avro.codec with snappy that
    // is 1 + 10 + 1 + 6 = 18 bytes, the size announced in the sized block case, where a negative
    // count means that a byte size follows.
    auto meta = [](const std::string &key, const std::string &value) {
        return zigzag(static_cast<int64_t>(key.size())) + key + zigzag(static_cast<int64_t>(value.size())) + value;
    };
    std::string changed_sync = c.bytes;
    // The fifth byte from the end lies in the block's marker, so the header's copy stays intact
    // and the two no longer agree.
    changed_sync[changed_sync.size() - 5] ^= 1;
    // The bytes are a whole file, and line is the message its refusal must log. Records are
    // numbered from 0, so a failure in the second one names record 1.
    struct Case {
        const char *what;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"empty", "", "data too small for Avro container"},
        {"19 bytes", c.bytes.substr(0, 19), "data too small for Avro container"},
        {"magic", "Obj\x02" + c.bytes.substr(4), "invalid Avro magic bytes"},
        {"sync changed", changed_sync, "sync marker mismatch"},
        {"sync cut", c.bytes.substr(0, c.bytes.size() - 1), "unexpected end of data reading block sync marker"},
        {"block past the data", c.bytes.substr(0, c.header) + zigzag(1) + zigzag(99) + zigzag(7) + c.sync,
         "invalid data block size: 99"},
        {"negative block size", c.bytes.substr(0, c.header) + zigzag(1) + zigzag(-1) + zigzag(7) + c.sync,
         "invalid data block size: -1"},
        {"record does not decode", c.bytes.substr(0, c.header) + zigzag(2) + zigzag(3) + zigzag(7) + "\x80\x80",
         "failed to decode record 1"},
        {"header sync cut", magic + zigzag(0) + std::string(15, 's'), "unexpected end of data reading sync marker"},
        {"deflate", magic + zigzag(1) + meta("avro.codec", "deflate") + zigzag(0) + sync,
         "unsupported Avro codec deflate"},
        {"codec shown masked", magic + zigzag(1) + meta("avro.codec", "x\ny") + zigzag(0) + sync,
         "unsupported Avro codec x?y"},
        {"codec in a sized block", magic + zigzag(-1) + zigzag(18) + meta("avro.codec", "snappy") + zigzag(0) + sync,
         "unsupported Avro codec snappy"},
        {"metadata block size", magic + zigzag(-1) + zigzag(100) + zigzag(0) + sync, "invalid metadata block size"},
        {"metadata count INT64_MIN", magic + std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10) + sync,
         "invalid block count -9223372036854775808"},
        {"metadata count", magic + zigzag(1000) + sync, "block count 1000 exceeds the 16 bytes left"},
    };
    // The damage comes at different depths, so the log line is what shows that the intended check
    // refused the file and not an earlier one.
    for (const Case &k : cases) {
        LogCapture log;
        EXPECT_EQ(decode(s, k.bytes), nullptr) << k.what;
        EXPECT_TRUE(log.has(k.line)) << k.what << "\n" << log.text();
    }
    /* "null" named as the codec, and other keys, pass. */
    cJSON *ok = decode(s, magic + zigzag(2) + meta("avro.codec", "null") + meta("user", "x") + zigzag(0) + sync);
    // This file carries no avro.schema entry and no block after the header, and is still accepted:
    // the records are read by the schema passed in.
    ASSERT_NE(ok, nullptr);
    cJSON_Delete(ok);
}

TEST(AvroContainer, WriterRefusals) {
    Schema s(R"({"type":"enum","name":"E","symbols":["A"]})");
    LogCapture log;
    cJSON *obj = cJSON_Parse(R"({"a":1})");
    // The encoder itself takes arrays only; wrapping a single object is left to the file converter
    // tested further down.
    EXPECT_EQ(avro_encode_container(s.s, obj), nullptr);
    EXPECT_TRUE(log.has("records must be a JSON array"));
    cJSON_Delete(obj);
    cJSON *bad = cJSON_Parse(R"(["A","A","B"])");
    EXPECT_EQ(avro_encode_container(s.s, bad), nullptr);
    EXPECT_TRUE(log.has("unknown enum symbol: B"));
    // Counting from 0, the third record is number 2. The two good ones before it do not yield a
    // partial container.
    EXPECT_TRUE(log.has("failed to encode record 2"));
    cJSON_Delete(bad);
}

/* The marker is drawn from the kernel's generator: two files of the same
 * second differ, and the process's rand() sequence is not reseeded. */
TEST(AvroContainer, SyncMarkersAreFreshAndRandIsUntouched) {
    Schema s(R"("long")");
    cJSON *none = cJSON_CreateArray();
    // The first value after the seed is noted, then the same seed is set again. If the encoder
    // called srand() or rand(), the next value after the two containers would no longer be that
    // one.
    srand(1234);
    const int first = rand();
    srand(1234);
    Container a = written(s, none);
    Container b = written(s, none);
    EXPECT_EQ(rand(), first);
    EXPECT_NE(a.sync, b.sync);
    cJSON_Delete(none);
}

// Atomic because the allocation hook runs on whichever thread allocates.
std::atomic<size_t> g_largest_alloc{0};
// Keeps the maximum. A failed exchange reloads seen, so the loop ends once the size is stored or
// another thread has stored one at least as large. It runs inside the allocator and must not
// allocate.
void note_alloc(const volatile void *, size_t size) {
    size_t seen = g_largest_alloc.load();
    while (size > seen && !g_largest_alloc.compare_exchange_weak(seen, size)) {
    }
}
void note_free(const volatile void *) {}

/* Counts a few bytes announce: 2^62 records in a file of 50 bytes, 2^40
 * nulls in one array, a block count of INT64_MIN. Each is refused at once,
 * with nothing reserved for the items. */
TEST(AvroContainer, AnnouncedCountsReserveNothing) {
    // The weak symbol is null when no sanitizer runtime provides it, so it has to be tested before
    // the call.
    if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "needs the sanitizers' allocation hooks";
    // Static, so that repeated runs in one process install the hooks once; they stay active
    // afterwards, which is why the maximum is reset for each case.
    static bool installed = __sanitizer_install_malloc_and_free_hooks(note_alloc, note_free) != 0;
    ASSERT_TRUE(installed);
    const std::string magic("Obj\x01", 4);
    const std::string sync(16, 's');
    // 4 bytes of magic, 1 of empty metadata, 16 of marker, 10 for the count, 1 for the size, 2 of
    // data and 16 of marker make 50. After the size 18 bytes are left, the number in the expected
    // message.
    const std::string hostile = magic + zigzag(0) + sync + zigzag(int64_t(1) << 62) + zigzag(2) + "\x02\x04" + sync;
    Schema longs(R"("long")");
    Schema nulls(R"("null")");
    Schema null_array(R"({"type":"array","items":"null"})");
    Schema int_array(R"({"type":"array","items":"int"})");
    // Longs take at least a byte each, so the bytes left limit their count. Nulls take none, so a
    // separate cap on items without bytes must stop them. INT64_MIN is refused outright because
    // its negation does not fit in 64 bits.
    struct Case {
        const char *what;
        // A reference, because Schema must not be copied.
        const Schema &schema;
        bool container;
        std::string bytes;
        const char *line;
    } cases[] = {
        {"2^62 longs", longs, true, hostile, "block count 4611686018427387904 exceeds the 18 bytes left"},
        {"2^62 nulls", nulls, true, hostile, "more than 4000000 items of zero bytes in one datum or file"},
        {"2^40 nulls in an array", null_array, false, zigzag(int64_t(1) << 40),
         "more than 4000000 items of zero bytes in one datum or file"},
        {"count INT64_MIN", int_array, false, zigzag(INT64_MIN), "invalid block count -9223372036854775808"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // Reset once the capture exists and right before decoding, so that setup does not count.
        g_largest_alloc = 0;
        if (c.container) {
            EXPECT_EQ(decode(c.schema, c.bytes), nullptr) << c.what;
        } else {
            // A bare datum has no container around it, so the reader starts at position 0 of the
            // bytes.
            AVRO_READER r = {reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), 0};
            EXPECT_EQ(avro_decode_datum(&r, c.schema.s), nullptr) << c.what;
        }
        EXPECT_LT(g_largest_alloc.load(), 64u << 10) << c.what;
        EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
    }
}

// The member is constructed before SetUp runs, so the schema file lands in the temporary
// directory, where the tests use bare file names.
struct AvroConvert : ::testing::Test {
    TempWorkdir wd;
    void SetUp() override { TempWorkdir::write("row.avsc", RECORD_SCHEMA); }
};

TEST_F(AvroConvert, FilesRoundTrip) {
    cJSON *in = rows(40);
    char *text = cJSON_Print(in);
    TempWorkdir::write("in.json", text);
    free(text);
    LogCapture log(6);
    // The converters return 1 on success and 0 on failure.
    ASSERT_EQ(avro_json_to_file("rows.avro", "row.avsc", "in.json"), 1);
    EXPECT_TRUE(log.has("wrote Avro file rows.avro"));
    struct stat st;
    ASSERT_EQ(stat("rows.avro", &st), 0);
    // Read and write for the owner alone, whatever the umask would have allowed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(avro_file_to_json("rows.avro", "row.avsc", "out.json"), 1);
    EXPECT_TRUE(log.has("wrote JSON file out.json"));
    cJSON *out = cJSON_Parse(TempWorkdir::read("out.json").c_str());
    EXPECT_TRUE(cJSON_Compare(in, out, 1));
    EXPECT_NE(TempWorkdir::read("out.json").find("\n\t"), std::string::npos) << "formatted";
    cJSON_Delete(out);
    cJSON_Delete(in);
}

TEST_F(AvroConvert, SingleObjectIsOneRecord) {
    TempWorkdir::write("one.json", R"({"id":1,"name":"x","score":0,"tags":[],"meta":{},"kind":"C","note":null,"code":"abc"})");
    ASSERT_EQ(avro_json_to_file("one.avro", "row.avsc", "one.json"), 1);
    ASSERT_EQ(avro_file_to_json("one.avro", "row.avsc", "one.out.json"), 1);
    cJSON *out = cJSON_Parse(TempWorkdir::read("one.out.json").c_str());
    // The way back does not restore the lone object; the result is an array with one element.
    ASSERT_TRUE(cJSON_IsArray(out));
    EXPECT_EQ(cJSON_GetArraySize(out), 1);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(out, 0), "kind")->valuestring, "C");
    cJSON_Delete(out);
}

/* The JSON written keeps every digit a double holds: cJSON's own printer
 * would cut microsecond timestamps and doubles to 15 digits. */
TEST_F(AvroConvert, NumbersKeepTheirDigits) {
    TempWorkdir::write("n.avsc", R"({"type":"record","name":"N","fields":[{"name":"t","type":"long"},{"name":"d","type":"double"},{"name":"f","type":"float"}]})");
    // The timestamp has 16 digits but lies below 2^53, so a double holds it exactly. The second
    // value needs 17 digits to differ from 0.3.
    TempWorkdir::write("n.json", R"([{"t":1700000000123456,"d":0.30000000000000004,"f":0.1}])");
    ASSERT_EQ(avro_json_to_file("n.avro", "n.avsc", "n.json"), 1);
    ASSERT_EQ(avro_file_to_json("n.avro", "n.avsc", "n.out.json"), 1);
    const std::string text = TempWorkdir::read("n.out.json");
    EXPECT_NE(text.find("1700000000123456"), std::string::npos) << text;
    EXPECT_NE(text.find("0.30000000000000004"), std::string::npos) << text;
    // 0.1 is rounded to the nearest 32-bit float, and widening that to a double shows the rounding
    // in the later digits.
    EXPECT_NE(text.find("0.10000000149011612"), std::string::npos) << text; /* the float's own value */
}

TEST_F(AvroConvert, FailuresLeaveTheOldFile) {
    TempWorkdir::write("old.avro", "old");
    TempWorkdir::write("bad.json", "[1, }");
    TempWorkdir::write("wrong.json", R"([{"kind":"Z"}])");
    // The failures come at parsing, at encoding and at reading the input, all with the same
    // existing file as the target.
    struct Case {
        const char *json;
        const char *line;
    } cases[] = {
        {"bad.json", "failed to parse JSON file bad.json: }"},
        {"wrong.json", "failed to encode Avro container"},
        {"absent.json", "absent.json"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(avro_json_to_file("old.avro", "row.avsc", c.json), 0) << c.json;
        EXPECT_TRUE(log.contains(c.line)) << c.json << "\n" << log.text();
        EXPECT_EQ(TempWorkdir::read("old.avro"), "old");
    }
    /* A write that cannot land: the temporary file's place is taken. */
    TempWorkdir::write("ok.json", "[]");
    // A directory under that name keeps the temporary file from being opened for writing. The
    // input is a valid empty array, so nothing earlier can be the cause.
    std::filesystem::create_directory("old.avro.tmp");
    LogCapture log;
    EXPECT_EQ(avro_json_to_file("old.avro", "row.avsc", "ok.json"), 0);
    EXPECT_TRUE(log.has("failed to write Avro file old.avro"));
    EXPECT_EQ(TempWorkdir::read("old.avro"), "old");
    TempWorkdir::write("old.json", "old");
    // old.avro still holds the three bytes written at the start, which are no container, so
    // decoding fails and old.json must keep its text.
    EXPECT_EQ(avro_file_to_json("old.avro", "row.avsc", "old.json"), 0);
    EXPECT_TRUE(log.has("failed to decode Avro file old.avro"));
    EXPECT_EQ(TempWorkdir::read("old.json"), "old");
    EXPECT_EQ(avro_file_to_json("old.avro", "absent.avsc", "old.json"), 0);
}

TEST_F(AvroConvert, InMemory) {
    N_STR *schema = char_to_nstr(RECORD_SCHEMA);
    N_STR *json = char_to_nstr(R"([{"id":5,"name":"n","score":1.5,"tags":[1],"meta":{"a":"b"},"kind":"B","note":"x","code":"xyz"}])");
    N_STR *avro = avro_nstr_json_to_avro(schema, json);
    ASSERT_NE(avro, nullptr);
    N_STR *back = avro_nstr_avro_to_json(schema, avro);
    ASSERT_NE(back, nullptr);
    // cJSON_Parse reads up to a zero byte, so the converter's result has to be terminated as well
    // as counted.
    cJSON *a = cJSON_Parse(json->data), *b = cJSON_Parse(back->data);
    EXPECT_TRUE(cJSON_Compare(a, b, 1)) << back->data;
    cJSON_Delete(a);
    cJSON_Delete(b);
    LogCapture log;
    // Serves as bad JSON for one direction and as a container that is too short for the other.
    N_STR *broken = char_to_nstr("[{");
    EXPECT_EQ(avro_nstr_json_to_avro(schema, broken), nullptr);
    EXPECT_TRUE(log.has("failed to parse JSON: {")) << log.text();
    EXPECT_EQ(avro_nstr_avro_to_json(schema, broken), nullptr);
    EXPECT_TRUE(log.has("failed to decode Avro container"));
    // The converters do not take over their arguments, so the inputs are freed here along with the
    // results.
    free_nstr(&broken);
    free_nstr(&back);
    free_nstr(&avro);
    free_nstr(&json);
    free_nstr(&schema);
}

}  // namespace
