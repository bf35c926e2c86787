/* Avro schemas: the printed text of each kind of schema, stable across a
 * print and parse, named types used again by name (in and across
 * namespaces, a record inside itself), the documented limits (undefined
 * names read as null, other attributes dropped) and the refusals with their
 * log lines. */
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "vaskoro/n_avro.h"

namespace {

/* The printed form of a schema text, or "<FAIL>". */
std::string printed(const std::string &json) {
    // Parses, prints and frees, so each table row also passes through the cleanup. A refused
    // schema and a failed print give different texts, which keeps the two apart in a failure
    // message.
    AVRO_SCHEMA *s = avro_schema_parse(json.c_str());
    if (!s) return "<FAIL>";
    char *text = avro_schema_to_json(s);
    std::string out = text ? text : "<NULL>";
    free(text);
    avro_schema_free(&s);
    // The free function takes the address of the pointer and has to clear it, which guards a
    // caller against using the tree afterwards.
    EXPECT_EQ(s, nullptr);
    return out;
}

TEST(AvroSchema, PrintThenParseKeepsTheText) {
    // Members stand in mixed order here, along with a doc, a default and aliases that must vanish.
    // Record S has no namespace of its own and is printed without one, though it sits inside n.
    const std::string in = R"({"doc":"d","fields":[
        {"type":{"values":"long","type":"map"},"name":"m","default":{}},
        {"name":"a","type":{"type":"array","items":"string"}},
        {"name":"e","type":{"symbols":["A","B"],"type":"enum","name":"E","namespace":"n2","aliases":["x"]}},
        {"name":"f","type":{"size":16,"name":"F","type":"fixed","namespace":"ignored"}},
        {"name":"u","type":["null","int",{"type":"record","name":"S","fields":[]}]}],
        "namespace":"n","name":"R","type":"record"})";
    // The printer has one fixed order: type, name and namespace first, then what belongs to the
    // kind, such as symbols, size or fields.
    const std::string expected =
        R"({"type":"record","name":"R","namespace":"n","fields":[)"
        R"({"name":"m","type":{"type":"map","values":"long"}},)"
        R"({"name":"a","type":{"type":"array","items":"string"}},)"
        R"({"name":"e","type":{"type":"enum","name":"E","namespace":"n2","symbols":["A","B"]}},)"
        R"({"name":"f","type":{"type":"fixed","name":"F","namespace":"ignored","size":16}},)"
        R"({"name":"u","type":["null","int",{"type":"record","name":"S","fields":[]}]}]})";
    EXPECT_EQ(printed(in), expected);
    // Printing the printed text must change nothing, so a schema can go through a file any number
    // of times and keep its spelling.
    EXPECT_EQ(printed(expected), expected);
}

TEST(AvroSchema, KindsOfSchemaText) {
    // Odd input is mostly read leniently. A symbol that isn't a string prints as null but keeps
    // its place, so "C" stays at index 2 and data written with that index still means "C". A name
    // that isn't a string is dropped, fields that aren't an array give an empty list, and a size
    // of 4.7 is cut to 4. A name used before its definition reads as null, since definitions count
    // from where they stand.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {R"("double")", R"("double")"},
        {R"({"type":"bytes","logicalType":"decimal"})", R"("bytes")"},
        {R"(["null","string"])", R"(["null","string"])"},
        {R"([])", R"([])"},
        /* a named type used again is printed as its full name */
        {R"({"type":"record","name":"R","fields":[{"name":"a","type":{"type":"fixed","name":"F","size":4}},{"name":"b","type":"F"}]})",
         R"({"type":"record","name":"R","fields":[{"name":"a","type":{"type":"fixed","name":"F","size":4}},{"name":"b","type":"F"}]})"},
        /* a name never defined reads as null */
        {R"("com.example.Thing")", R"("null")"},
        {R"({"type":"record","name":"R","fields":[{"name":"b","type":"F"},{"name":"a","type":{"type":"fixed","name":"F","size":4}}]})",
         R"({"type":"record","name":"R","fields":[{"name":"b","type":"null"},{"name":"a","type":{"type":"fixed","name":"F","size":4}}]})"},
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

/* Each use of a named type after its definition is a reference to it,
 * printed as its full name, which reads back to the same tree. */
TEST(AvroSchema, NamedTypesUsedAgain) {
    // The rows pin down which definition a name finds. A bare name is completed with the namespace
    // around it, so "F" inside a.b is printed as a.b.F. When an outer object renames a type, the
    // new name counts and the old one finds nothing.
    struct Case {
        const char *name;
        const char *in;
        const char *out;
    } cases[] = {
        {"enum and record, by name and as {\"type\": name}",
         R"({"type":"record","name":"R","fields":[{"name":"c","type":{"type":"enum","name":"C","symbols":["X"]}},)"
         R"({"name":"p","type":{"type":"record","name":"P","fields":[{"name":"x","type":"int"}]}},)"
         R"({"name":"d","type":{"type":"C"}},{"name":"q","type":{"type":"array","items":"P"}}]})",
         R"({"type":"record","name":"R","fields":[{"name":"c","type":{"type":"enum","name":"C","symbols":["X"]}},)"
         R"({"name":"p","type":{"type":"record","name":"P","fields":[{"name":"x","type":"int"}]}},)"
         R"({"name":"d","type":"C"},{"name":"q","type":{"type":"array","items":"P"}}]})"},
        {"inherited namespace, bare and full name",
         R"({"type":"record","name":"R","namespace":"a.b","fields":[{"name":"f","type":{"type":"fixed","name":"F","size":2}},)"
         R"({"name":"g","type":"F"},{"name":"h","type":"a.b.F"}]})",
         R"({"type":"record","name":"R","namespace":"a.b","fields":[{"name":"f","type":{"type":"fixed","name":"F","size":2}},)"
         R"({"name":"g","type":"a.b.F"},{"name":"h","type":"a.b.F"}]})"},
        {"a record inside itself through a union",
         R"({"type":"record","name":"Node","fields":[{"name":"next","type":["null","Node"]}]})",
         R"({"type":"record","name":"Node","fields":[{"name":"next","type":["null","Node"]}]})"},
        {"a type renamed by its outer object is used by the new name",
         R"(["null",{"type":{"type":"fixed","name":"A","size":2},"name":"B"},{"type":"array","items":"B"}])",
         R"(["null",{"type":"fixed","name":"B","size":2},{"type":"array","items":"B"}])"},
        /* its old name was never printed, so it names nothing; and the new
         * one, taken by the record already, stays the record's */
        {"a renamed type's old name names nothing",
         R"({"type":"record","name":"B","fields":[{"name":"x","type":{"type":{"type":"fixed","name":"A","size":1},"name":"B"}},)"
         R"({"name":"y","type":"A"},{"name":"z","type":["null","B"]}]})",
         R"({"type":"record","name":"B","fields":[{"name":"x","type":{"type":"fixed","name":"B","size":1}},)"
         R"({"name":"y","type":"null"},{"name":"z","type":["null","B"]}]})"},
        {"a fixed's own namespace names it and is printed",
         R"({"type":"record","name":"R","namespace":"n","fields":[)"
         R"({"name":"f","type":{"type":"fixed","name":"F","namespace":"m","size":1}},{"name":"g","type":"m.F"}]})",
         R"({"type":"record","name":"R","namespace":"n","fields":[)"
         R"({"name":"f","type":{"type":"fixed","name":"F","namespace":"m","size":1}},{"name":"g","type":"m.F"}]})"},
        /* two types of one full name: the first keeps it, here and when the
         * printed text is read back */
        {"a full name defined twice",
         R"({"type":"record","name":"F","namespace":"n","fields":[)"
         R"({"name":"f","type":{"type":"fixed","name":"F","size":1}},{"name":"g","type":["null","F"]}]})",
         R"({"type":"record","name":"F","namespace":"n","fields":[)"
         R"({"name":"f","type":{"type":"fixed","name":"F","size":1}},{"name":"g","type":["null","n.F"]}]})"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.in), c.out) << c.name;
        // The output is parsed again and must print the same. That matters most for the rows with
        // a doubled or renamed type, where a name could resolve to another definition on the
        // second reading.
        EXPECT_EQ(printed(c.out), c.out) << c.name;
    }

    AVRO_SCHEMA *s = avro_schema_parse(R"({"type":"record","name":"Node","fields":[
        {"name":"v","type":"long"},{"name":"next","type":["null","Node"]}]})");
    ASSERT_NE(s, nullptr);
    // The second field's union has null at index 0 and the use of Node at index 1.
    const AVRO_SCHEMA *use = s->fields[1].schema->union_branches[1];
    EXPECT_EQ(use->type, AVRO_RECORD);
    // The reference points at the root itself and not at a copy, so the tree has a cycle. Code
    // that walks it, the free below included, must not follow ref as if it were a child, or it
    // would come back to the root without end.
    EXPECT_EQ(use->ref, s);
    EXPECT_STREQ(use->name, "Node");
    avro_schema_free(&s);
}

TEST(AvroSchema, Refusals) {
    // Both start from a plain int and are wrapped from the outside, one in arrays and the other in
    // unions, so the limit is seen to count both kinds.
    std::string deep_ok = R"("int")", deep_bad = R"("int")";
    // Exactly 128 levels around the int, the deepest nesting still accepted.
    for (int i = 0; i < AVRO_SCHEMA_MAX_DEPTH; i++) deep_ok = R"({"type":"array","items":)" + deep_ok + "}";
    // The comparison with <= gives one wrapper more, 129 levels.
    for (int i = 0; i <= AVRO_SCHEMA_MAX_DEPTH; i++) deep_bad = "[" + deep_bad + "]";
    /* T1 holds T0 twice, T2 holds T1 twice, ...: T20 is a million nulls */
    std::string expanding = R"({"type":"record","name":"T0","fields":[{"name":"z","type":"null"}]})";
    // The definition of the previous type is placed in field a and its name in field b, so the
    // text grows by a fixed amount per step while the number of types it stands for doubles: 2^20
    // is 1048576 nulls after 20 steps. The nesting stays well within 128, so the depth limit would
    // not catch it.
    for (int i = 1; i <= 20; i++)
        expanding = R"({"type":"record","name":"T)" + std::to_string(i) + R"(","fields":[{"name":"a","type":)" +
                    expanding + R"(},{"name":"b","type":"T)" + std::to_string(i - 1) + R"("}]})";
    // The refusals also apply below the top level, as the rows with a field without a type and a
    // bad union branch show. The size 1e20 is refused because it doesn't fit in 64 bits. The
    // record R holding itself directly is refused because each datum would need another one inside
    // it; a union, array or map offers a way to stop.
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
        {R"({"type":"record","name":"R","fields":[{"name":"a","type":"int"},{"name":"me","type":"R"}]})",
         "Avro type R holds itself with no union, array or map between: no datum of it ends"},
        {expanding, "Avro schema expands to more than 100000 types through its named references"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(printed(c.in), "<FAIL>") << c.in;
        EXPECT_TRUE(log.has(c.line)) << c.in << "\n" << log.text();
    }
    // The accepted depth is checked beside the refused one, so a limit that moved by one would
    // fail one of the two.
    EXPECT_NE(printed(deep_ok), "<FAIL>");
    // Started after the refusals, whose lines would otherwise spoil the count. Null arguments must
    // give null, or do nothing in the case of free, and log no error.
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
    // The JSON tree is deleted before the schema is looked at, so the checks below hold only if
    // the schema keeps its own copies of the name, namespace and symbols.
    cJSON_Delete(tree);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, AVRO_ENUM);
    EXPECT_STREQ(s->name, "E");
    EXPECT_STREQ(s->namespace_, "ns");
    // Fatal on a wrong count, because the next line reads the first symbol.
    ASSERT_EQ(s->nb_symbols, 1u);
    EXPECT_STREQ(s->symbols[0], "X");
    avro_schema_free(&s);
}

}  // namespace
