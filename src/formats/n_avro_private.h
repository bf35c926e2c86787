/* Steps the Avro files share: the output buffer that grows geometrically,
 * the smallest encoded size of a schema (what a count read from the data is
 * checked against), and the decoder with its per-datum or per-file count of
 * zero-byte items. */
#ifndef VASKORO_SRC_FORMATS_N_AVRO_PRIVATE_H
#define VASKORO_SRC_FORMATS_N_AVRO_PRIVATE_H

#include <string>

#include "vaskoro/n_avro.h"

/* The named type a reference stands for; any other schema itself. */
inline const AVRO_SCHEMA *_avro_resolved(const AVRO_SCHEMA *s) { return s->ref ? s->ref : s; }

/* Appends n bytes to *dest (created when NULL), growing it by doubling so a
 * datum of many small parts costs few reallocations: 1, or 0 (logged) with
 * the string as it was. */
int _avro_put(N_STR **dest, const void *bytes, size_t n);

/* Fewest bytes a datum of schema can take (saturating at SIZE_MAX); 0 for
 * null, fixed(0) and records of such fields. */
size_t _avro_min_size(const AVRO_SCHEMA *schema, int depth);

/* One top-level decode: the reader, the zero-byte items produced so far
 * against AVRO_MAX_ZERO_SIZE_ITEMS, and a scratch buffer for texts. */
typedef struct AVRO_DECODE_CTX {
    AVRO_READER *reader;
    size_t zero_items;
    std::string scratch;
} AVRO_DECODE_CTX;

/* Checks a block count read from the data before count items of schema
 * `item` (each preceded by extra bytes, such as a map key) are decoded:
 * refuses INT64_MIN-derived and negative counts, counts the bytes left
 * cannot hold, and zero-byte items past the context's cap. 1, or 0 logged. */
int _avro_check_count(AVRO_DECODE_CTX *ctx, int64_t count, const AVRO_SCHEMA *item, size_t extra);

/* Decodes one datum within ctx; NULL, logged, on failure. */
cJSON *_avro_decode_value(AVRO_DECODE_CTX *ctx, const AVRO_SCHEMA *schema, int depth);

/* Logs the refusal of a schema nested deeper than AVRO_SCHEMA_MAX_DEPTH. */
void _avro_log_too_deep(void);

#endif
