/* Avro object container files: a JSON array of records in, the magic, the
 * metadata map (schema and codec), a sync marker and one block out; and any
 * number of blocks read back into a JSON array with the caller's schema.
 * Only uncompressed files are read: the codec entry is looked at so that a
 * compressed file fails instead of decoding into garbage. */
#include <cstring>
#include <string>

#include "n_avro_private.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_random.h"

static const unsigned char AVRO_MAGIC[4] = {'O', 'b', 'j', 1};
static const size_t AVRO_SYNC_SIZE = 16;
/* Magic, an empty metadata map and the sync marker: nothing shorter is a
 * container. */
static const size_t AVRO_MIN_CONTAINER = 20;
static const char AVRO_KEY_SCHEMA[] = "avro.schema";
static const char AVRO_KEY_CODEC[] = "avro.codec";
static const char AVRO_CODEC_NULL[] = "null";
/* Most bytes of a refused codec's name shown in the log line. */
static const size_t AVRO_CODEC_SHOWN = 64;

/* Appends a length-prefixed byte run. */
static int put_bytes(N_STR **out, const void *bytes, size_t len) {
    return avro_encode_long(out, static_cast<int64_t>(len)) && _avro_put(out, bytes, len);
}

/* The header up to and including the sync marker, as the format's
 * reference layout has it: one metadata block of two entries. */
static int put_header(N_STR **out, const char *schema_text, const unsigned char *sync) {
    return _avro_put(out, AVRO_MAGIC, sizeof(AVRO_MAGIC)) && avro_encode_long(out, 2) &&
           put_bytes(out, AVRO_KEY_SCHEMA, strlen(AVRO_KEY_SCHEMA)) &&
           put_bytes(out, schema_text, strlen(schema_text)) &&
           put_bytes(out, AVRO_KEY_CODEC, strlen(AVRO_KEY_CODEC)) &&
           put_bytes(out, AVRO_CODEC_NULL, strlen(AVRO_CODEC_NULL)) && avro_encode_long(out, 0) &&
           _avro_put(out, sync, AVRO_SYNC_SIZE);
}

N_STR *avro_encode_container(const AVRO_SCHEMA *schema, const cJSON *records) {
    __n_assert(schema, return NULL);
    __n_assert(records, return NULL);
    if (!cJSON_IsArray(records)) {
        n_log(LOG_ERR, "records must be a JSON array");
        return NULL;
    }
    /* The marker comes from the kernel's generator: seeding rand() from the
     * clock would reset the game's dice and give two files of one second the
     * same marker. */
    unsigned char sync[AVRO_SYNC_SIZE];
    if (n_random_bytes(sync, sizeof(sync)) != 0) return NULL;

    N_STR *block = NULL;
    int64_t count = 0;
    for (const cJSON *r = records->child; r; r = r->next, count++) {
        if (!avro_encode_datum(&block, schema, r)) {
            n_log(LOG_ERR, "failed to encode record %d", static_cast<int>(count));
            free_nstr_nolog(&block);
            return NULL;
        }
    }
    char *schema_text = avro_schema_to_json(schema);
    N_STR *out = NULL;
    const size_t block_len = block ? block->written : 0;
    const bool ok = schema_text && put_header(&out, schema_text, sync) && avro_encode_long(&out, count) &&
                    avro_encode_long(&out, static_cast<int64_t>(block_len)) &&
                    (block_len == 0 || _avro_put(&out, block->data, block_len)) &&
                    _avro_put(&out, sync, AVRO_SYNC_SIZE);
    free(schema_text);
    free_nstr_nolog(&block);
    if (!ok) {
        n_log(LOG_ERR, "could not write the Avro container");
        free_nstr_nolog(&out);
    }
    return out;
}

/* The codec value, checked: absent or "null" passes. */
static int check_codec(const unsigned char *value, size_t len) {
    if (len == strlen(AVRO_CODEC_NULL) && !memcmp(value, AVRO_CODEC_NULL, len)) return TRUE;
    /* the name is the file's: shown cut and with control bytes masked */
    std::string shown;
    for (size_t i = 0; i < len && i < AVRO_CODEC_SHOWN && value[i]; i++)
        shown += (value[i] < 0x20 || value[i] == 0x7F) ? '?' : static_cast<char>(value[i]);
    n_log(LOG_ERR, "unsupported Avro codec %s", shown.c_str());
    return FALSE;
}

/* A length-prefixed byte run: *p and *len, moved past; FALSE (logged) when
 * the length is negative or beyond the data. */
static int read_run(AVRO_READER *r, const unsigned char **p, size_t *len) {
    int64_t n = 0;
    if (!avro_decode_long(r, &n)) return FALSE;
    if (n < 0 || static_cast<uint64_t>(n) > r->size - r->pos) {
        n_log(LOG_ERR, "invalid metadata entry length %ld", static_cast<long>(n));
        return FALSE;
    }
    *p = r->data + r->pos;
    *len = static_cast<size_t>(n);
    r->pos += *len;
    return TRUE;
}

/* count key/value entries of the metadata map; only the codec is kept. */
static int read_entries(AVRO_READER *r, int64_t count) {
    /* each entry takes two length bytes at least */
    if (static_cast<uint64_t>(count) > (r->size - r->pos) / 2) {
        n_log(LOG_ERR, "block count %ld exceeds the %zu bytes left", static_cast<long>(count), r->size - r->pos);
        return FALSE;
    }
    for (int64_t i = 0; i < count; i++) {
        const unsigned char *key = NULL, *value = NULL;
        size_t key_len = 0, value_len = 0;
        if (!read_run(r, &key, &key_len) || !read_run(r, &value, &value_len)) return FALSE;
        if (key_len == strlen(AVRO_KEY_CODEC) && !memcmp(key, AVRO_KEY_CODEC, key_len) &&
            !check_codec(value, value_len))
            return FALSE;
    }
    return TRUE;
}

/* Walks the metadata map. The schema stored there is not used (the caller's
 * decodes the file); the codec is checked. */
static int read_metadata(AVRO_READER *r) {
    for (;;) {
        int64_t count = 0;
        if (!avro_decode_long(r, &count)) return FALSE;
        if (count == 0) return TRUE;
        if (count == INT64_MIN) {
            n_log(LOG_ERR, "invalid block count %ld", static_cast<long>(count));
            return FALSE;
        }
        if (count > 0) {
            if (!read_entries(r, count)) return FALSE;
            continue;
        }
        /* a negative count: the block's byte size follows */
        int64_t size = 0;
        if (!avro_decode_long(r, &size)) return FALSE;
        if (size < 0 || static_cast<uint64_t>(size) > r->size - r->pos) {
            n_log(LOG_ERR, "invalid metadata block size");
            return FALSE;
        }
        AVRO_READER block = {r->data, r->pos + static_cast<size_t>(size), r->pos};
        if (!read_entries(&block, -count)) return FALSE;
        r->pos += static_cast<size_t>(size);
    }
}

/* One data block's records into out; *index counts records across the
 * file for the log line. */
static int read_block(AVRO_DECODE_CTX *ctx, const AVRO_SCHEMA *schema, const unsigned char *sync, int64_t count,
                      cJSON *out, int64_t *index) {
    AVRO_READER *r = ctx->reader;
    int64_t size = 0;
    if (!avro_decode_long(r, &size)) return FALSE;
    if (size < 0 || static_cast<uint64_t>(size) > r->size - r->pos) {
        n_log(LOG_ERR, "invalid data block size: %ld", static_cast<long>(size));
        return FALSE;
    }
    const size_t end = r->pos + static_cast<size_t>(size);
    if (!_avro_check_count(ctx, count, schema, 0)) return FALSE;
    for (int64_t i = 0; i < count; i++, (*index)++) {
        cJSON *rec = _avro_decode_value(ctx, schema, 0);
        if (!rec) {
            n_log(LOG_ERR, "failed to decode record %ld", static_cast<long>(*index));
            return FALSE;
        }
        if (!cJSON_AddItemToArray(out, rec)) {
            cJSON_Delete(rec);
            n_log(LOG_ERR, "could not make a JSON value for an Avro datum");
            return FALSE;
        }
    }
    if (r->pos != end) {
        n_log(LOG_WARNING, "block size mismatch: expected pos %zu, got %zu", end, r->pos);
        r->pos = end;
    }
    if (r->size - r->pos < AVRO_SYNC_SIZE) {
        n_log(LOG_ERR, "unexpected end of data reading block sync marker");
        return FALSE;
    }
    if (memcmp(r->data + r->pos, sync, AVRO_SYNC_SIZE) != 0) {
        n_log(LOG_ERR, "sync marker mismatch");
        return FALSE;
    }
    r->pos += AVRO_SYNC_SIZE;
    return TRUE;
}

cJSON *avro_decode_container(const AVRO_SCHEMA *schema, const N_STR *avro_data) {
    __n_assert(schema, return NULL);
    __n_assert(avro_data, return NULL);
    if (!avro_data->data || avro_data->written < AVRO_MIN_CONTAINER) {
        n_log(LOG_ERR, "data too small for Avro container");
        return NULL;
    }
    AVRO_READER r = {reinterpret_cast<const unsigned char *>(avro_data->data), avro_data->written, 0};
    if (memcmp(r.data, AVRO_MAGIC, sizeof(AVRO_MAGIC)) != 0) {
        n_log(LOG_ERR, "invalid Avro magic bytes");
        return NULL;
    }
    r.pos = sizeof(AVRO_MAGIC);
    if (!read_metadata(&r)) return NULL;
    if (r.size - r.pos < AVRO_SYNC_SIZE) {
        n_log(LOG_ERR, "unexpected end of data reading sync marker");
        return NULL;
    }
    const unsigned char *sync = r.data + r.pos;
    r.pos += AVRO_SYNC_SIZE;

    cJSON *out = cJSON_CreateArray();
    if (!out) {
        n_log(LOG_ERR, "could not make a JSON value for an Avro datum");
        return NULL;
    }
    /* one context for the whole file: its zero-byte items share one cap */
    AVRO_DECODE_CTX ctx;
    ctx.reader = &r;
    ctx.zero_items = 0;
    int64_t index = 0;
    while (r.pos < r.size) {
        int64_t count = 0;
        if (!avro_decode_long(&r, &count)) {
            cJSON_Delete(out);
            return NULL;
        }
        if (count <= 0) break;
        if (!read_block(&ctx, schema, sync, count, out, &index)) {
            cJSON_Delete(out);
            return NULL;
        }
    }
    return out;
}
