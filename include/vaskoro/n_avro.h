/* Vaskoro library: Apache Avro data as JSON. Schemas parsed from and printed
 * to JSON, one datum encoded from or decoded to a cJSON tree in Avro's binary
 * form, and object container files (one uncompressed data block written; any
 * number of blocks read), file to file and in memory.
 *
 * A named record, enum or fixed may be used again further on by its name
 * (full, or relative to the enclosing namespace): the use is a reference
 * node in the tree and is printed as the full name. Limits, each a
 * documented choice: a name not defined before its use reads as the null
 * type (logged as a warning); there is no resolution between a writer's and a reader's
 * schema (the caller's schema decodes a file, not the one inside it); only
 * the "null" codec is read; attributes other than those below (doc,
 * default, aliases, order, logicalType) are ignored. JSON numbers are
 * doubles: longs beyond 2^53 lose precision both ways. */
#ifndef VASKORO_N_AVRO_H
#define VASKORO_N_AVRO_H

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "vaskoro/n_str.h"

/* Deepest nesting of schemas (records, arrays, maps, unions) parsed, printed,
 * encoded or decoded: the walks recurse once per level, and a schema from a
 * file must not be able to exhaust the stack. */
#define AVRO_SCHEMA_MAX_DEPTH 128
/* Most items of zero bytes (null, a record of such fields, fixed(0)) that
 * one datum or one container file may produce: their count cannot be
 * checked against the bytes present. */
#define AVRO_MAX_ZERO_SIZE_ITEMS 4000000
/* Most nodes a datum's fixed part may visit (named types followed where
 * they are used, one branch of a union, one item of an array or map) when
 * references make it more than the schema's own nodes: a few lines of types
 * that each hold the one before twice would otherwise make millions of
 * nodes out of a handful of bytes. */
#define AVRO_SCHEMA_MAX_EXPANDED 100000

typedef enum AVRO_TYPE {
    AVRO_NULL = 0,
    AVRO_BOOLEAN = 1,
    AVRO_INT = 2,
    AVRO_LONG = 3,
    AVRO_FLOAT = 4,
    AVRO_DOUBLE = 5,
    AVRO_BYTES = 6,
    AVRO_STRING = 7,
    AVRO_RECORD = 8,
    AVRO_ENUM = 9,
    AVRO_ARRAY = 10,
    AVRO_MAP = 11,
    AVRO_UNION = 12,
    AVRO_FIXED = 13
} AVRO_TYPE;

struct AVRO_FIELD;

/* A schema tree; every node and string is owned by its parent. */
typedef struct AVRO_SCHEMA {
    AVRO_TYPE type;
    char *name;       /* records, enums, fixed; NULL when not given */
    char *namespace_; /* the "namespace" attribute ("namespace" is a C++ keyword) */
    struct AVRO_FIELD *fields; /* records */
    size_t nb_fields;
    struct AVRO_SCHEMA *items;  /* arrays */
    struct AVRO_SCHEMA *values; /* maps */
    struct AVRO_SCHEMA **union_branches;
    size_t nb_branches;
    char **symbols; /* enums; an entry is NULL where the schema's was not a string */
    size_t nb_symbols;
    size_t fixed_size;
    /* A use of a named type defined elsewhere in the same tree (not owned):
     * type is the named type's, name its full name, nothing else is set;
     * the walks follow it. NULL for every other node. */
    const struct AVRO_SCHEMA *ref;
} AVRO_SCHEMA;

typedef struct AVRO_FIELD {
    char *name; /* NULL when the schema's was not a string */
    AVRO_SCHEMA *schema;
} AVRO_FIELD;

/* Bytes being decoded: data[pos .. size) is what is left. */
typedef struct AVRO_READER {
    const unsigned char *data;
    size_t size;
    size_t pos;
} AVRO_READER;

/* ---- schemas ---- */

/* The schema of a JSON text (a type name, a union array or a type object):
 * a new tree freed with avro_schema_free. NULL, logged, when the text is
 * missing or not JSON, or the schema is invalid (an object without "type", a
 * fixed size that is negative, not a number below 2^64, nesting deeper than
 * AVRO_SCHEMA_MAX_DEPTH, a record that holds itself with no union, array or
 * map between, references that expand past AVRO_SCHEMA_MAX_EXPANDED). Type
 * names neither primitive nor defined before give AVRO_NULL. A name defined
 * twice keeps its first definition. */
AVRO_SCHEMA *avro_schema_parse(const char *json_str);
/* The same from the used bytes of an N_STR (no terminator needed). */
AVRO_SCHEMA *avro_schema_parse_nstr(const N_STR *schema_nstr);
/* The same from a cJSON tree, which stays the caller's. */
AVRO_SCHEMA *avro_schema_from_cjson(const cJSON *json);
/* Frees the tree and sets *schema_ptr to NULL; NULL is harmless. */
void avro_schema_free(AVRO_SCHEMA **schema_ptr);
/* The schema as unformatted JSON text, keys in the order "type", "name",
 * "namespace", then "fields", "symbols", "items", "values" or "size" (name
 * and namespace only when set); the caller frees it with free(). NULL,
 * logged, for a missing schema, nesting too deep or no memory. */
char *avro_schema_to_json(const AVRO_SCHEMA *schema);

/* ---- one datum ---- */

/* Appends value as a zigzag varint (1 to 10 bytes) to *dest, creating it
 * when NULL: 1, or 0 (logged) when dest is missing or memory runs out (the
 * string then is as it was). */
int avro_encode_long(N_STR **dest, int64_t value);
/* Reads one zigzag varint at reader->pos into *value and moves past it: 1,
 * or 0 ("varint too long" past 10 bytes, "unexpected end of data while
 * reading varint") with pos and *value unspecified. */
int avro_decode_long(AVRO_READER *reader, int64_t *value);
/* Appends json encoded by schema to *dest (created when NULL). JSON of the
 * wrong kind falls back as documented per type (0 for a number that is not
 * one, length 0 for a string that is not one, an absent record member
 * encoded as null). 1, or 0 with the failure logged at ERR and *dest as it
 * was before the call (a string created by the call freed and NULL). */
int avro_encode_datum(N_STR **dest, const AVRO_SCHEMA *schema, const cJSON *json);
/* Decodes one datum at reader->pos: a new cJSON tree (the caller deletes
 * it), or NULL with the failure logged at ERR and pos unspecified. Counts
 * read from the data are checked against the bytes left before anything is
 * built for them. */
cJSON *avro_decode_datum(AVRO_READER *reader, const AVRO_SCHEMA *schema);

/* ---- container files ---- */

/* A whole container in memory: magic, the metadata (the schema's JSON and
 * the codec "null"), a random 16-byte sync marker, one block of all records,
 * the marker again. records must be a JSON array. NULL, logged, on any
 * failure ("records must be a JSON array", "failed to encode record %d").
 * The caller frees the result. */
N_STR *avro_encode_container(const AVRO_SCHEMA *schema, const cJSON *records);
/* All records of a container decoded with the caller's schema, as a new JSON
 * array (empty when the file holds no block). NULL, logged, for a bad magic,
 * a codec other than "null" ("unsupported Avro codec %s"), damaged blocks,
 * a record that does not decode or a sync marker that differs. A block whose
 * records end before or after its stated size is warned about ("block size
 * mismatch: expected pos %zu, got %zu") and reading goes on after it. */
cJSON *avro_decode_container(const AVRO_SCHEMA *schema, const N_STR *avro_data);

/* ---- converters ---- */

/* Reads the schema file and the JSON file (an array of records, or one
 * object taken as a one-record array) and writes the container to
 * avro_filename, atomically (mode 0600): 1, or 0 logged, with the file
 * untouched. */
int avro_json_to_file(const char *avro_filename, const char *schema_filename, const char *json_filename);
/* Reads the schema file and the container and writes its records as a
 * formatted JSON array to json_filename, atomically (mode 0600): 1, or 0
 * logged, with the file untouched. */
int avro_file_to_json(const char *avro_filename, const char *schema_filename, const char *json_filename);
/* In memory: JSON text to a container, or NULL (logged). The inputs stay
 * the caller's; the caller frees the result. */
N_STR *avro_nstr_json_to_avro(const N_STR *schema_nstr, const N_STR *json_nstr);
/* In memory: a container to formatted JSON text, or NULL (logged). */
N_STR *avro_nstr_avro_to_json(const N_STR *schema_nstr, const N_STR *avro_nstr);

/* Test seam: the cap on zero-byte items per datum or file; 0 restores
 * AVRO_MAX_ZERO_SIZE_ITEMS. A fuzzer lowers it so that an input reaching
 * the cap costs milliseconds, not seconds. Not safe while another thread
 * decodes. */
void _avro_set_zero_size_cap(size_t cap);

#endif
