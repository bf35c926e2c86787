/* Avro schemas: the printed text of each kind of schema, stable across a
 * print and parse, the documented limits (references read as null, other
 * attributes dropped) and the refusals with their log lines. */
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "vaskoro/n_avro.h"

namespace {

/* The printed form of a schema text, or "<FAIL>". */
std::string printed(const std::string &json) {
    AVRO_SCHEMA *s = avro_schema_parse(json.c_str());
    if (!s) return "<FAIL>";
    char *text = avro_schema_to_json(s);
    std::string out = text ? text : "<NULL>";
    free(text);
    avro_schema_free(&s);
    EXPECT_EQ(s, nullptr);
    return out;
}

TEST(AvroSchema, PrintThenParseKeepsTheText) {
    const std::string in = R"({"doc":"d","fields":[
        {"type":{"values":"long","type":"map"},"name":"m","default":{}},
        {"name":"a","type":{"type":"array","items":"string"}},
        {"name":"e","type":{"symbols":["A","B"],"type":"enum","name":"E","namespace":"n2","aliases":["x"]}},
        {"name":"f","type":{"size":16,"name":"F","type":"fixed","namespace":"ignored"}},
        {"name":"u","type":["null","int",{"type":"record","name":"S","fields":[]}]}],
        "namespace":"n","name":"R","type":"record"})";
    const std::string expected =
        R"({"type":"record","name":"R","namespace":"n","fields":[)"
        R"({"name":"m","type":{"type":"map","values":"long"}},)"
        R"({"name":"a","type":{"type":"array","items":"string"}},)"
        R"({"name":"e","type":{"type":"enum","name":"E","namespace":"n2","symbols":["A","B"]}},)"
        R"({"name":"f","type":{"type":"fixed","name":"F","size":16}},)"
        R"({"name":"u","type":["null","int",{"type":"record","name":"S","fields":[]}]}]})";
    EXPECT_EQ(printed(in), expected);
    EXPECT_EQ(printed(expected), expected);
}

TEST(AvroSchema, KindsOfSchemaText) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {R"("double")", R"("double")"},
        {R"({"type":"bytes","logicalType":"decimal"})", R"("bytes")"},
        {R"(["null","string"])", R"(["null","string"])"},
        {R"([])", R"([])"},
        /* a reference to a named type is not resolved: it reads as null */
        {R"({"type":"record","name":"R","fields":[{"name":"a","type":{"type":"fixed","name":"F","size":4}},{"name":"b","type":"F"}]})",
         R"({"type":"record","name":"R","fields":[{"name":"a","type":{"type":"fixed","name":"F","size":4}},{"name":"b","type":"null"}]})"},
        {R"("com.example.Thing")", R"("null")"},
        {R"(5)", R"("null")"},
        /* a type that is itself a schema, renamed by the outer object */
        {R"({"type":{"type":"fixed","name":"A","size":2},"name":"B"})", R"({"type":"fixed","name":"B","size":2})"},
        {R"({"type":["int"],"name":"U"})", R"(["int"])"},
        {R"({"type":"enum","name":"E","symbols":["A",3,"C"]})", R"({"type":"enum","name":"E","symbols":["A",null,"C"]})"},
        {R"({"type":"record","fields":[{"type":"int"}]})", R"({"type":"record","fields":[{"type":"int"}]})"},
        {R"({"type":"record","name":7,"fields":"none"})", R"({"type":"record","fields":[]})"},
        {R"({"type":"fixed","name":"F","size":4.7})", R"({"type":"fixed","name":"F","size":4})"},
        {R"({"type":"fixed","name":"F","size":9223372036854775808})",
         R"({"type":"fixed","name":"F","size":9223372036854775808})"},
    };
    for (const Case &c : cases) EXPECT_EQ(printed(c.in), c.out) << c.in;
}

TEST(AvroSchema, Refusals) {
    std::string deep_ok = R"("int")", deep_bad = R"("int")";
    for (int i = 0; i < AVRO_SCHEMA_MAX_DEPTH; i++) deep_ok = R"({"type":"array","items":)" + deep_ok + "}";
    for (int i = 0; i <= AVRO_SCHEMA_MAX_DEPTH; i++) deep_bad = "[" + deep_bad + "]";
    struct Case {
        std::string in;
        const char *line;
    } cases[] = {
        {"{not json", "Avro schema is not JSON"},
        {R"({"name":"x"})", "Avro schema object without a \"type\""},
        {R"({"type":"record","name":"R","fields":[{"name":"a"}]})", "Avro schema missing where a type is expected"},
        {R"({"type":"array"})", "Avro schema missing where a type is expected"},
        {R"(["int",{"name":"x"}])", "Avro schema object without a \"type\""},
        {R"({"type":"fixed","name":"F","size":-1})", "invalid Avro fixed size -1"},
        {R"({"type":"fixed","name":"F","size":1e20})", "invalid Avro fixed size 1e+20"},
        {deep_bad, "Avro schema nested deeper than 128 levels"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(printed(c.in), "<FAIL>") << c.in;
        EXPECT_TRUE(log.has(c.line)) << c.in << "\n" << log.text();
    }
    EXPECT_NE(printed(deep_ok), "<FAIL>");
    LogCapture log;
    EXPECT_EQ(avro_schema_parse(nullptr), nullptr);
    EXPECT_EQ(avro_schema_parse_nstr(nullptr), nullptr);
    EXPECT_EQ(avro_schema_from_cjson(nullptr), nullptr);
    EXPECT_EQ(avro_schema_to_json(nullptr), nullptr);
    avro_schema_free(nullptr);
    EXPECT_EQ(log.errors().size(), 0u);
}

TEST(AvroSchema, FromNstrAndTree) {
    /* no terminator needed after the used bytes */
    N_STR *text = char_to_nstr(R"({"type":"map","values":"int"}garbage)");
    text->written = 30;
    AVRO_SCHEMA *s = avro_schema_parse_nstr(text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, AVRO_MAP);
    EXPECT_EQ(s->values->type, AVRO_INT);
    avro_schema_free(&s);
    free_nstr(&text);
    cJSON *tree = cJSON_Parse(R"({"type":"enum","name":"E","namespace":"ns","symbols":["X"]})");
    s = avro_schema_from_cjson(tree);
    cJSON_Delete(tree);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, AVRO_ENUM);
    EXPECT_STREQ(s->name, "E");
    EXPECT_STREQ(s->namespace_, "ns");
    ASSERT_EQ(s->nb_symbols, 1u);
    EXPECT_STREQ(s->symbols[0], "X");
    avro_schema_free(&s);
}

}  // namespace
