/* Avro containers against peers nobody here wrote: Debian's python3-avro
 * writes files (several blocks) that this module reads record for record,
 * reads the files this module writes, and so does avrocat from avro-bin (the
 * C library); a file it compresses is refused. The peer script is
 * tests/formats/avro_peer.py; its files live in the test's directory. */
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "temp_workdir.h"
#include "tool_run.h"
#include "vaskoro/n_avro.h"

namespace {

// Uses a named type or a container of each kind along with the plain types, apart from bytes. The
// same text goes to the peer and to this module, so both sides work from one schema.
const char *const PEER_SCHEMA = R"({"type":"record","name":"Sample","namespace":"vaskoro.test","fields":[
  {"name":"id","type":"long"},{"name":"small","type":"int"},{"name":"ratio","type":"double"},
  {"name":"half","type":"float"},{"name":"name","type":"string"},{"name":"flag","type":"boolean"},
  {"name":"opt","type":["null","string"]},
  {"name":"color","type":{"type":"enum","name":"Color","symbols":["RED","GREEN","BLUE"]}},
  {"name":"nums","type":{"type":"array","items":"long"}},
  {"name":"attrs","type":{"type":"map","values":"string"}},
  {"name":"code","type":{"type":"fixed","name":"Code","size":4}},
  {"name":"inner","type":{"type":"record","name":"Inner","fields":[
    {"name":"x","type":"double"},{"name":"when","type":"long"}]}}]})";

/* Enough records for python3-avro to write several blocks. */
const int PEER_RECORDS = 3000;

// Built from the source directory because the tests use relative names for their own files, and
// the script isn't among those.
const std::string PEER_SCRIPT = std::string(VASKORO_SOURCE_DIR) + "/tests/formats/avro_peer.py";

// Puts the interpreter and the script in front of args. The first argument picks the script's
// action, and the caller has to check the returned status itself.
ToolResult peer(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/python3", PEER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

/* Two JSON texts hold the same values. */
::testing::AssertionResult same_json(const std::string &a, const std::string &b) {
    cJSON *ja = cJSON_Parse(a.c_str()), *jb = cJSON_Parse(b.c_str());
    // Both parses must succeed first; two broken texts are not the same JSON.
    const bool same = ja && jb && cJSON_Compare(ja, jb, 1);
    // Counted before the trees are deleted, as the failure message needs the numbers. A text that
    // didn't parse counts as 0, which tells a broken file apart from one with a differing record.
    const int na = cJSON_GetArraySize(ja), nb = cJSON_GetArraySize(jb);
    cJSON_Delete(ja);
    cJSON_Delete(jb);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "JSON differs (" << na << " and " << nb << " records)";
}

size_t occurrences(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice
    // in "aaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

// The directory is a member, so it exists before SetUp runs and lasts until the test body is over.
// SetUp leaves two files in it for the tests: the schema, and the expected records as JSON.
struct AvroPeers : ::testing::Test {
    TempWorkdir wd;
    void SetUp() override {
        TempWorkdir::write("peer.avsc", PEER_SCHEMA);
        const ToolResult r = peer({"records", "peer.avsc", std::to_string(PEER_RECORDS), "expected.json"});
        // A fatal failure in SetUp keeps gtest from running the test body, so a machine without
        // the peer reports this message and not a chain of missing files.
        ASSERT_EQ(r.status, 0) << "python3-avro (scripts/install-deps): " << r.err;
    }
};

TEST_F(AvroPeers, PythonWritesWeRead) {
    // The peer writes with the codec "null", meaning no compression.
    const ToolResult w = peer({"write", "peer.avsc", std::to_string(PEER_RECORDS), "null", "py.avro"});
    ASSERT_EQ(w.status, 0) << w.err;
    const std::string file = TempWorkdir::read("py.avro");
    /* the marker closes the header and every block */
    ASSERT_GE(file.size(), 16u);
    // An Avro container repeats a 16-byte marker, and the file ends with one, so the last 16 bytes
    // show what to search for. One occurrence belongs to the header, so four or more mean at least
    // three blocks. With a single block the test would not exercise the step from one block to the
    // next.
    EXPECT_GE(occurrences(file, file.substr(file.size() - 16)), 4u) << "several blocks";
    ASSERT_EQ(avro_file_to_json("py.avro", "peer.avsc", "ours.json"), 1);
    EXPECT_TRUE(same_json(TempWorkdir::read("ours.json"), TempWorkdir::read("expected.json")));
}

TEST_F(AvroPeers, WeWritePythonAndAvrocatRead) {
    // The input is the peer's own JSON, so whatever a reader gives back can be held against the
    // same file.
    ASSERT_EQ(avro_json_to_file("ours.avro", "peer.avsc", "expected.json"), 1);
    const ToolResult py = peer({"read", "ours.avro"});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_TRUE(same_json(py.out, TempWorkdir::read("expected.json")));

    const ToolResult cat = run_tool({"avrocat", "ours.avro"});
    ASSERT_EQ(cat.status, 0) << "avrocat (avro-bin, scripts/install-deps): " << cat.err;
    TempWorkdir::write("avrocat.txt", cat.out);
    // The script does the comparing for avrocat's output, which is first saved to a file for it.
    const ToolResult check = peer({"check-avrocat", "peer.avsc", "expected.json", "avrocat.txt"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The status alone would also be met by a check that looked at no records, so the count in the
    // message is compared too.
    EXPECT_EQ(check.out, "same " + std::to_string(PEER_RECORDS) + "\n");
}

TEST_F(AvroPeers, CompressedFileIsRefused) {
    const ToolResult w = peer({"write", "peer.avsc", "20", "deflate", "deflate.avro"});
    ASSERT_EQ(w.status, 0) << w.err;
    // Filled beforehand so that a refusal which had already opened or emptied the output would
    // show up at the end of the test.
    TempWorkdir::write("out.json", "untouched");
    LogCapture log;
    EXPECT_EQ(avro_file_to_json("deflate.avro", "peer.avsc", "out.json"), 0);
    EXPECT_TRUE(log.has("unsupported Avro codec deflate")) << log.text();
    EXPECT_EQ(TempWorkdir::read("out.json"), "untouched");
}

/* A schema that uses its fixed, enum and record types again by name, a
 * record holding itself through a union included. python3-avro writes a
 * file this module reads record for record, and reads the file this module
 * writes, whose schema names the types it reuses. */
const char *const NAMED_SCHEMA = R"({"type":"record","name":"Pair","namespace":"vaskoro.test","fields":[
  {"name":"a","type":{"type":"fixed","name":"F","size":4}},{"name":"b","type":"F"},
  {"name":"c","type":{"type":"enum","name":"Color","symbols":["RED","GREEN"]}},{"name":"d","type":["null","Color"]},
  {"name":"p","type":{"type":"record","name":"Point","fields":[{"name":"x","type":"int"},{"name":"y","type":"int"}]}},
  {"name":"q","type":{"type":"array","items":"Point"}},
  {"name":"e","type":{"type":"record","name":"Other","namespace":"elsewhere","fields":[
    {"name":"pt","type":"vaskoro.test.Point"},{"name":"f","type":"vaskoro.test.F"}]}},
  {"name":"next","type":["null","Pair"]},{"name":"n","type":"long"}]})";

// The second record holds another Pair in next, which ends with null, so the self-reference is
// followed one step. The arrays q have zero, two and one items, and d takes both of its branches.
const char *const NAMED_RECORDS = R"([
  {"a":"abcd","b":"efgh","c":"GREEN","d":null,"p":{"x":1,"y":-2},"q":[],"e":{"pt":{"x":5,"y":6},"f":"wxyz"},
   "next":null,"n":1},
  {"a":"ijkl","b":"mnop","c":"RED","d":"GREEN","p":{"x":3,"y":4},"q":[{"x":7,"y":8},{"x":-9,"y":10}],
   "e":{"pt":{"x":0,"y":0},"f":"0123"},
   "next":{"a":"qrst","b":"uvwx","c":"RED","d":"RED","p":{"x":0,"y":1},"q":[{"x":2,"y":3}],
           "e":{"pt":{"x":4,"y":5},"f":"6789"},"next":null,"n":-7},"n":2}])";

TEST(AvroNamedPeers, PythonAndWeReadEachOthersFiles) {
    // These tests stand outside the fixture, and this one asks for the Python module itself:
    // without it the test is skipped, where the fixture's tests fail.
    if (run_tool({"/usr/bin/python3", "-c", "import avro.datafile"}).status != 0)
        GTEST_SKIP() << "python3-avro is not installed (scripts/install-deps installs it)";
    TempWorkdir wd;
    TempWorkdir::write("named.avsc", NAMED_SCHEMA);
    TempWorkdir::write("named.json", NAMED_RECORDS);

    const ToolResult w = peer({"write-json", "named.avsc", "named.json", "py.avro"});
    ASSERT_EQ(w.status, 0) << w.err;
    LogCapture log;
    ASSERT_EQ(avro_file_to_json("py.avro", "named.avsc", "ours.json"), 1) << log.text();
    EXPECT_TRUE(same_json(TempWorkdir::read("ours.json"), NAMED_RECORDS)) << TempWorkdir::read("ours.json");
    // A name that could not be resolved should not pass unnoticed, so the read must match and also
    // log no error.
    EXPECT_EQ(log.errors().size(), 0u) << log.text();

    ASSERT_EQ(avro_json_to_file("ours.avro", "named.avsc", "named.json"), 1);
    // The schema file says just "F" here. The written container carries its schema as text, and in
    // it the second use must be a reference by full name, not a second definition of the type.
    EXPECT_NE(TempWorkdir::read("ours.avro").find(R"({"name":"b","type":"vaskoro.test.F"})"), std::string::npos);
    const ToolResult py = peer({"read", "ours.avro"});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_TRUE(same_json(py.out, NAMED_RECORDS)) << py.out;
}

/* The same records through a container in memory and back. */
TEST(AvroNamedPeers, InProcessRoundTrip) {
    // Needs no peer, so the named types are still covered where the Python module is absent. The
    // same schema string serves both directions, and the four strings are freed by the test.
    N_STR *schema = char_to_nstr(NAMED_SCHEMA);
    N_STR *json = char_to_nstr(NAMED_RECORDS);
    N_STR *avro = avro_nstr_json_to_avro(schema, json);
    ASSERT_NE(avro, nullptr);
    N_STR *back = avro_nstr_avro_to_json(schema, avro);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same_json(std::string(back->data, back->written), NAMED_RECORDS));
    free_nstr(&back);
    free_nstr(&avro);
    free_nstr(&json);
    free_nstr(&schema);
}

}  // namespace
