/* Avro converters: a schema and JSON records to a container and back, file
 * to file (read whole, written atomically so a failure leaves the old file)
 * and in memory. */
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "n_avro_private.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"

/* Bytes of JSON shown from where the parser stopped. */
static const size_t AVRO_JSON_ERROR_SHOWN = 40;
/* Mode of the files written: the owner's alone, as nstr_to_file gives. */
static const int AVRO_FILE_MODE = 0600;

/* Where a JSON parse stopped, cut to one short line, or "NULL". */
static std::string parse_error_at(const char *at) {
    if (!at) return "NULL";
    std::string shown;
    for (size_t i = 0; i < AVRO_JSON_ERROR_SHOWN && at[i] && at[i] != '\n' && at[i] != '\r'; i++) shown += at[i];
    return shown;
}

/* The records of a JSON text: an object becomes a one-element array, any
 * other value stays as it is (the encoder refuses what is not an array).
 * NULL when the text does not parse, with *error_at where it stopped. */
static cJSON *parse_records(const N_STR *json, const char **error_at) {
    *error_at = NULL;
    cJSON *root = cJSON_ParseWithLengthOpts(json->data, json->written, error_at, 0);
    if (!root || !cJSON_IsObject(root)) return root;
    cJSON *arr = cJSON_CreateArray();
    if (!arr || !cJSON_AddItemToArray(arr, root)) {
        cJSON_Delete(arr);
        cJSON_Delete(root);
        *error_at = NULL;
        return NULL;
    }
    return arr;
}

/* The container of JSON text with a parsed schema; json_file names the
 * file in the parse error, NULL for text in memory. */
static N_STR *json_to_avro(const AVRO_SCHEMA *schema, const N_STR *json, const char *json_file) {
    const char *error_at = NULL;
    cJSON *records = parse_records(json, &error_at);
    if (!records) {
        const std::string at = parse_error_at(error_at);
        if (json_file)
            n_log(LOG_ERR, "failed to parse JSON file %s: %s", json_file, at.c_str());
        else
            n_log(LOG_ERR, "failed to parse JSON: %s", at.c_str());
        return NULL;
    }
    N_STR *avro = avro_encode_container(schema, records);
    cJSON_Delete(records);
    if (!avro) n_log(LOG_ERR, "failed to encode Avro container");
    return avro;
}

/* Gives every finite number of the tree its shortest exact text. cJSON
 * prints 15 significant digits, which loses longs past 10^15 (microsecond
 * timestamps) and many doubles; std::to_chars is exact and never reads the
 * locale. NaN and infinities stay numbers (printed as null). */
static bool exact_numbers(cJSON *root) {
    std::vector<cJSON *> todo{root};
    while (!todo.empty()) {
        cJSON *node = todo.back();
        todo.pop_back();
        for (cJSON *c = node->child, *next = NULL; c; c = next) {
            next = c->next;
            if (c->child) todo.push_back(c);
            if (!cJSON_IsNumber(c) || !std::isfinite(c->valuedouble)) continue;
            char text[64];
            const std::to_chars_result r = std::to_chars(text, text + sizeof(text) - 1, c->valuedouble);
            if (r.ec != std::errc()) continue;
            *r.ptr = '\0';
            cJSON *raw = cJSON_CreateRaw(text);
            if (!raw) return false;
            /* the replacement does not carry the member's key over */
            raw->string = c->string;
            raw->type |= c->type & cJSON_StringIsConst;
            c->string = NULL;
            cJSON_ReplaceItemViaPointer(node, c, raw);
        }
    }
    return true;
}

/* Formatted JSON text of a container's records, or NULL; avro_file names
 * the file in the decode error, NULL for data in memory. */
static N_STR *avro_to_json(const AVRO_SCHEMA *schema, const N_STR *avro, const char *avro_file) {
    cJSON *records = avro_decode_container(schema, avro);
    if (!records) {
        if (avro_file)
            n_log(LOG_ERR, "failed to decode Avro file %s", avro_file);
        else
            n_log(LOG_ERR, "failed to decode Avro container");
        return NULL;
    }
    char *text = exact_numbers(records) ? cJSON_Print(records) : NULL;
    cJSON_Delete(records);
    /* cJSON allocates with malloc here: the N_STR takes the text as it is */
    N_STR *out = text ? char_to_nstr_nocopy(text) : NULL;
    if (!out) {
        free(text);
        n_log(LOG_ERR, "failed to serialize JSON");
    }
    return out;
}

static AVRO_SCHEMA *schema_of_file(const char *schema_filename) {
    N_STR *text = file_to_nstr(schema_filename);
    if (!text) return NULL;
    AVRO_SCHEMA *schema = avro_schema_parse_nstr(text);
    free_nstr(&text);
    return schema;
}

int avro_json_to_file(const char *avro_filename, const char *schema_filename, const char *json_filename) {
    __n_assert(avro_filename, return FALSE);
    __n_assert(schema_filename, return FALSE);
    __n_assert(json_filename, return FALSE);
    AVRO_SCHEMA *schema = schema_of_file(schema_filename);
    if (!schema) return FALSE;
    N_STR *json = file_to_nstr(json_filename);
    N_STR *avro = json ? json_to_avro(schema, json, json_filename) : NULL;
    int ok = FALSE;
    if (avro) {
        ok = n_file_write_atomic(avro_filename, reinterpret_cast<const unsigned char *>(avro->data), avro->written,
                                 AVRO_FILE_MODE);
        if (ok)
            n_log(LOG_INFO, "wrote Avro file %s", avro_filename);
        else
            n_log(LOG_ERR, "failed to write Avro file %s", avro_filename);
    }
    free_nstr_nolog(&avro);
    free_nstr_nolog(&json);
    avro_schema_free(&schema);
    return ok;
}

int avro_file_to_json(const char *avro_filename, const char *schema_filename, const char *json_filename) {
    __n_assert(avro_filename, return FALSE);
    __n_assert(schema_filename, return FALSE);
    __n_assert(json_filename, return FALSE);
    AVRO_SCHEMA *schema = schema_of_file(schema_filename);
    if (!schema) return FALSE;
    N_STR *avro = file_to_nstr(avro_filename);
    N_STR *json = avro ? avro_to_json(schema, avro, avro_filename) : NULL;
    int ok = FALSE;
    if (json) {
        ok = n_file_write_atomic(json_filename, reinterpret_cast<const unsigned char *>(json->data), json->written,
                                 AVRO_FILE_MODE);
        if (ok)
            n_log(LOG_INFO, "wrote JSON file %s", json_filename);
        else
            n_log(LOG_ERR, "failed to write JSON file %s", json_filename);
    }
    free_nstr_nolog(&json);
    free_nstr_nolog(&avro);
    avro_schema_free(&schema);
    return ok;
}

N_STR *avro_nstr_json_to_avro(const N_STR *schema_nstr, const N_STR *json_nstr) {
    __n_assert(schema_nstr, return NULL);
    __n_assert(json_nstr, return NULL);
    __n_assert(json_nstr->data, return NULL);
    AVRO_SCHEMA *schema = avro_schema_parse_nstr(schema_nstr);
    if (!schema) return NULL;
    N_STR *avro = json_to_avro(schema, json_nstr, NULL);
    avro_schema_free(&schema);
    return avro;
}

N_STR *avro_nstr_avro_to_json(const N_STR *schema_nstr, const N_STR *avro_nstr) {
    __n_assert(schema_nstr, return NULL);
    __n_assert(avro_nstr, return NULL);
    AVRO_SCHEMA *schema = avro_schema_parse_nstr(schema_nstr);
    if (!schema) return NULL;
    N_STR *json = avro_to_json(schema, avro_nstr, NULL);
    avro_schema_free(&schema);
    return json;
}
