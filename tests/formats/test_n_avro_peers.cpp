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

const std::string PEER_SCRIPT = std::string(VASKORO_SOURCE_DIR) + "/tests/formats/avro_peer.py";

ToolResult peer(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/python3", PEER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

/* Two JSON texts hold the same values. */
::testing::AssertionResult same_json(const std::string &a, const std::string &b) {
    cJSON *ja = cJSON_Parse(a.c_str()), *jb = cJSON_Parse(b.c_str());
    const bool same = ja && jb && cJSON_Compare(ja, jb, 1);
    const int na = cJSON_GetArraySize(ja), nb = cJSON_GetArraySize(jb);
    cJSON_Delete(ja);
    cJSON_Delete(jb);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "JSON differs (" << na << " and " << nb << " records)";
}

size_t occurrences(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

struct AvroPeers : ::testing::Test {
    TempWorkdir wd;
    void SetUp() override {
        TempWorkdir::write("peer.avsc", PEER_SCHEMA);
        const ToolResult r = peer({"records", "peer.avsc", std::to_string(PEER_RECORDS), "expected.json"});
        ASSERT_EQ(r.status, 0) << "python3-avro (scripts/install-deps): " << r.err;
    }
};

TEST_F(AvroPeers, PythonWritesWeRead) {
    const ToolResult w = peer({"write", "peer.avsc", std::to_string(PEER_RECORDS), "null", "py.avro"});
    ASSERT_EQ(w.status, 0) << w.err;
    const std::string file = TempWorkdir::read("py.avro");
    /* the marker closes the header and every block */
    ASSERT_GE(file.size(), 16u);
    EXPECT_GE(occurrences(file, file.substr(file.size() - 16)), 4u) << "several blocks";
    ASSERT_EQ(avro_file_to_json("py.avro", "peer.avsc", "ours.json"), 1);
    EXPECT_TRUE(same_json(TempWorkdir::read("ours.json"), TempWorkdir::read("expected.json")));
}

TEST_F(AvroPeers, WeWritePythonAndAvrocatRead) {
    ASSERT_EQ(avro_json_to_file("ours.avro", "peer.avsc", "expected.json"), 1);
    const ToolResult py = peer({"read", "ours.avro"});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_TRUE(same_json(py.out, TempWorkdir::read("expected.json")));

    const ToolResult cat = run_tool({"avrocat", "ours.avro"});
    ASSERT_EQ(cat.status, 0) << "avrocat (avro-bin, scripts/install-deps): " << cat.err;
    TempWorkdir::write("avrocat.txt", cat.out);
    const ToolResult check = peer({"check-avrocat", "peer.avsc", "expected.json", "avrocat.txt"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "same " + std::to_string(PEER_RECORDS) + "\n");
}

TEST_F(AvroPeers, CompressedFileIsRefused) {
    const ToolResult w = peer({"write", "peer.avsc", "20", "deflate", "deflate.avro"});
    ASSERT_EQ(w.status, 0) << w.err;
    TempWorkdir::write("out.json", "untouched");
    LogCapture log;
    EXPECT_EQ(avro_file_to_json("deflate.avro", "peer.avsc", "out.json"), 0);
    EXPECT_TRUE(log.has("unsupported Avro codec deflate")) << log.text();
    EXPECT_EQ(TempWorkdir::read("out.json"), "untouched");
}

}  // namespace
