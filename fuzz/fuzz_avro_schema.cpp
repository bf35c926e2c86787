/* Fuzz target: arbitrary bytes as an Avro schema's JSON text. A schema that
 * parses prints, and its printed text parses again into a schema that
 * prints the same text. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_avro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_STR text = {const_cast<char *>(reinterpret_cast<const char *>(data)), size + 1, size};
    /* the reader takes the used bytes only; no terminator is looked at */
    AVRO_SCHEMA *s = size ? avro_schema_parse_nstr(&text) : NULL;
    if (!s) return 0;
    char *first = avro_schema_to_json(s);
    avro_schema_free(&s);
    if (!first) __builtin_trap();
    AVRO_SCHEMA *again = avro_schema_parse(first);
    if (!again) __builtin_trap();
    char *second = avro_schema_to_json(again);
    if (!second || strcmp(first, second) != 0) __builtin_trap();
    free(first);
    free(second);
    avro_schema_free(&again);
    return 0;
}
