/* Fuzz target: the first byte picks one of a fixed set of schemas (zero-byte
 * items, every primitive, nested records, maps of unions, fixed, named types
 * used again); the rest is an Avro container file decoded with it, and then
 * the same bytes as one datum. What decodes encodes again under the same
 * schema. */
#include <cstdint>
#include <cstdlib>

#include "vaskoro/n_avro.h"

namespace {

const char *const SCHEMAS[] = {
    R"("long")",
    R"("null")",
    R"("string")",
    R"(["null","boolean","int","long","float","double","bytes","string"])",
    R"({"type":"array","items":"null"})",
    R"({"type":"array","items":{"type":"array","items":"null"}})",
    R"({"type":"map","values":["null","int",{"type":"array","items":"string"}]})",
    R"({"type":"fixed","name":"F","size":0})",
    R"({"type":"fixed","name":"F","size":16})",
    R"({"type":"record","name":"E","fields":[]})",
    R"({"type":"enum","name":"C","symbols":["A","B","C"]})",
    R"({"type":"record","name":"Row","fields":[
        {"name":"id","type":"long"},{"name":"name","type":"string"},{"name":"score","type":"double"},
        {"name":"tags","type":{"type":"array","items":"int"}},{"name":"meta","type":{"type":"map","values":"string"}},
        {"name":"kind","type":{"type":"enum","name":"Kind","symbols":["A","B","C"]}},
        {"name":"note","type":["null","string"]},{"name":"code","type":{"type":"fixed","name":"Code","size":3}},
        {"name":"sub","type":{"type":"record","name":"S","fields":[{"name":"f","type":"float"},
            {"name":"more","type":{"type":"array","items":{"type":"record","name":"T","fields":[]}}}]}}]})",
    /* the schema of the python3-avro peer files */
    R"({"type":"record","name":"Sample","namespace":"vaskoro.test","fields":[
        {"name":"id","type":"long"},{"name":"small","type":"int"},{"name":"ratio","type":"double"},
        {"name":"half","type":"float"},{"name":"name","type":"string"},{"name":"flag","type":"boolean"},
        {"name":"opt","type":["null","string"]},
        {"name":"color","type":{"type":"enum","name":"Color","symbols":["RED","GREEN","BLUE"]}},
        {"name":"nums","type":{"type":"array","items":"long"}},
        {"name":"attrs","type":{"type":"map","values":"string"}},
        {"name":"code","type":{"type":"fixed","name":"Code","size":4}},
        {"name":"inner","type":{"type":"record","name":"Inner","fields":[
            {"name":"x","type":"double"},{"name":"when","type":"long"}]}}]})",
    /* named types used again: a fixed, an enum, and a record inside itself */
    R"({"type":"record","name":"Node","namespace":"n","fields":[
        {"name":"a","type":{"type":"fixed","name":"F","size":2}},{"name":"b","type":"F"},
        {"name":"c","type":{"type":"enum","name":"C","symbols":["X","Y"]}},{"name":"d","type":["null","n.C"]},
        {"name":"kids","type":{"type":"array","items":"Node"}},{"name":"next","type":["null","Node"]}]})",
};
const size_t NB_SCHEMAS = sizeof(SCHEMAS) / sizeof(SCHEMAS[0]);

/* Items of zero bytes an input may produce: the module's cap of millions
 * would make the inputs that reach it take seconds each. */
const size_t FUZZ_ZERO_SIZE_CAP = 10000;

AVRO_SCHEMA *schema(size_t i) {
    static AVRO_SCHEMA *parsed[NB_SCHEMAS] = {};
    if (!parsed[i] && !(parsed[i] = avro_schema_parse(SCHEMAS[i]))) abort();
    return parsed[i];
}

/* A tree that decoded encodes again. */
void reencode(const AVRO_SCHEMA *s, const cJSON *value, bool container) {
    if (container) {
        N_STR *out = avro_encode_container(s, value);
        if (!out) __builtin_trap();
        free_nstr(&out);
    } else {
        N_STR *out = NULL;
        if (!avro_encode_datum(&out, s, value)) __builtin_trap();
        free_nstr(&out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    _avro_set_zero_size_cap(FUZZ_ZERO_SIZE_CAP);
    if (size < 1) return 0;
    const AVRO_SCHEMA *s = schema(data[0] % NB_SCHEMAS);
    N_STR file = {const_cast<char *>(reinterpret_cast<const char *>(data + 1)), size, size - 1};
    if (cJSON *records = avro_decode_container(s, &file)) {
        reencode(s, records, true);
        cJSON_Delete(records);
    }
    AVRO_READER r = {data + 1, size - 1, 0};
    if (cJSON *value = avro_decode_datum(&r, s)) {
        if (r.pos > r.size) __builtin_trap();
        reencode(s, value, false);
        cJSON_Delete(value);
    }
    return 0;
}
