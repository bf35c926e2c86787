/* Avro's binary encoding of one datum: a cJSON value and its schema in,
 * bytes appended to an N_STR out, and back. Zigzag varints for int, long,
 * lengths, counts and indexes; little-endian IEEE floats. The decoder trusts
 * no count: each is checked against the bytes left before anything is built
 * for it. */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "n_avro_private.h"
#include "vaskoro/n_common.h"

/* Longest zigzag varint of a 64-bit value. */
static const int AVRO_MAX_VARINT_BYTES = 10;
/* Zero bytes written per step while padding a fixed. */
static const size_t AVRO_PAD_CHUNK = 256;
/* Bounds of int64_t as doubles: -2^63 is exact, 2^63 the first double past
 * INT64_MAX. */
static const double AVRO_INT64_LOW = -9223372036854775808.0;
static const double AVRO_INT64_HIGH = 9223372036854775808.0;

/* The cap in force on zero-byte items (see _avro_set_zero_size_cap). */
static size_t g_zero_size_cap = AVRO_MAX_ZERO_SIZE_ITEMS;

void _avro_set_zero_size_cap(size_t cap) { g_zero_size_cap = cap ? cap : AVRO_MAX_ZERO_SIZE_ITEMS; }

/* ---- output ---- */

int _avro_put(N_STR **dest, const void *bytes, size_t n) {
    __n_assert(dest, return FALSE);
    if (n == 0) return TRUE;
    __n_assert(bytes, return FALSE);
    if (!*dest) {
        *dest = new_nstr(0);
        if (!*dest) return FALSE;
    }
    N_STR *s = *dest;
    if (s->written > SIZE_MAX - 2 - n) {
        n_log(LOG_ERR, "Avro output would exceed %zu bytes", SIZE_MAX);
        return FALSE;
    }
    const size_t needed = s->written + n + 1;
    if (!s->data || s->length < needed) {
        /* nstrcat_ex grows to the exact size each time; an encoder appends
         * thousands of small pieces, so the room doubles instead. */
        size_t room = s->data ? s->length : 0;
        room = room > SIZE_MAX / 2 ? SIZE_MAX : room * 2;
        if (room < needed) room = needed < 64 ? 64 : needed;
        if (!resize_nstr(s, room)) return FALSE;
    }
    /* The room is there: the append itself cannot need to grow. */
    return nstrcat_ex(dest, bytes, n, 0) ? TRUE : FALSE;
}

static int put_zeros(N_STR **dest, size_t n) {
    static const unsigned char zeros[AVRO_PAD_CHUNK] = {0};
    while (n > 0) {
        const size_t step = n < AVRO_PAD_CHUNK ? n : AVRO_PAD_CHUNK;
        if (!_avro_put(dest, zeros, step)) return FALSE;
        n -= step;
    }
    return TRUE;
}

int avro_encode_long(N_STR **dest, int64_t value) {
    __n_assert(dest, return FALSE);
    uint64_t n = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    unsigned char buf[AVRO_MAX_VARINT_BYTES];
    size_t len = 0;
    while (n >= 0x80) {
        buf[len++] = static_cast<unsigned char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    buf[len++] = static_cast<unsigned char>(n);
    return _avro_put(dest, buf, len);
}

int avro_decode_long(AVRO_READER *reader, int64_t *value) {
    __n_assert(reader, return FALSE);
    __n_assert(value, return FALSE);
    uint64_t n = 0;
    for (int i = 0; i < AVRO_MAX_VARINT_BYTES; i++) {
        if (reader->pos >= reader->size) {
            n_log(LOG_ERR, "unexpected end of data while reading varint");
            return FALSE;
        }
        const unsigned char b = reader->data[reader->pos++];
        n |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *value = static_cast<int64_t>((n >> 1) ^ (0 - (n & 1)));
            return TRUE;
        }
    }
    n_log(LOG_ERR, "varint too long");
    return FALSE;
}

/* ---- encoding ---- */

/* A JSON number as int64: truncated toward zero, saturated at the type's
 * bounds (the conversion of a larger double is undefined), NaN and
 * non-numbers 0. */
static int64_t json_int64(const cJSON *j) {
    if (!cJSON_IsNumber(j)) return 0;
    const double d = j->valuedouble;
    if (std::isnan(d)) return 0;
    if (d >= AVRO_INT64_HIGH) return INT64_MAX;
    if (d <= AVRO_INT64_LOW) return INT64_MIN;
    return static_cast<int64_t>(d);
}

static double json_double(const cJSON *j) { return cJSON_IsNumber(j) ? j->valuedouble : 0.0; }

static int put_le(N_STR **dest, uint64_t bits, size_t n) {
    unsigned char buf[8];
    for (size_t i = 0; i < n; i++) buf[i] = static_cast<unsigned char>(bits >> (8 * i));
    return _avro_put(dest, buf, n);
}

static int put_bytes(N_STR **dest, const char *text, size_t len) {
    return avro_encode_long(dest, static_cast<int64_t>(len)) && _avro_put(dest, text, len);
}

/* Whether a union branch of this schema takes the JSON value (NULL is an
 * absent value, taken as null). */
static bool branch_accepts(const AVRO_SCHEMA *s, const cJSON *j) {
    switch (s->type) {
        case AVRO_NULL:
            return !j || cJSON_IsNull(j);
        case AVRO_BOOLEAN:
            return cJSON_IsBool(j);
        case AVRO_INT:
        case AVRO_LONG:
        case AVRO_FLOAT:
        case AVRO_DOUBLE:
            return cJSON_IsNumber(j);
        case AVRO_BYTES:
        case AVRO_STRING:
        case AVRO_ENUM:
            return cJSON_IsString(j);
        case AVRO_RECORD:
        case AVRO_MAP:
            return cJSON_IsObject(j);
        case AVRO_ARRAY:
            return cJSON_IsArray(j);
        default: /* union and fixed branches take nothing */
            return false;
    }
}

static int encode_value(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j, int depth);

static int encode_record(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j, int depth) {
    if (!cJSON_IsObject(j)) {
        n_log(LOG_ERR, "expected JSON object for record type");
        return FALSE;
    }
    for (size_t i = 0; i < s->nb_fields; i++) {
        const char *name = s->fields[i].name;
        const cJSON *member = name ? cJSON_GetObjectItemCaseSensitive(j, name) : NULL;
        if (!encode_value(dest, s->fields[i].schema, member, depth + 1)) return FALSE;
    }
    return TRUE;
}

static int encode_enum(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j) {
    if (!cJSON_IsString(j) || !j->valuestring) {
        n_log(LOG_ERR, "expected string for enum type");
        return FALSE;
    }
    for (size_t i = 0; i < s->nb_symbols; i++)
        if (s->symbols[i] && !strcmp(s->symbols[i], j->valuestring))
            return avro_encode_long(dest, static_cast<int64_t>(i));
    n_log(LOG_ERR, "unknown enum symbol: %s", j->valuestring);
    return FALSE;
}

static int encode_array(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j, int depth) {
    if (!cJSON_IsArray(j)) {
        n_log(LOG_ERR, "expected JSON array for array type");
        return FALSE;
    }
    const int64_t n = cJSON_GetArraySize(j);
    if (n > 0) {
        if (!avro_encode_long(dest, n)) return FALSE;
        for (const cJSON *c = j->child; c; c = c->next)
            if (!encode_value(dest, s->items, c, depth + 1)) return FALSE;
    }
    return avro_encode_long(dest, 0);
}

static int encode_map(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j, int depth) {
    if (!cJSON_IsObject(j)) {
        n_log(LOG_ERR, "expected JSON object for map type");
        return FALSE;
    }
    const int64_t n = cJSON_GetArraySize(j);
    if (n > 0) {
        if (!avro_encode_long(dest, n)) return FALSE;
        for (const cJSON *c = j->child; c; c = c->next) {
            const char *key = c->string ? c->string : "";
            if (!put_bytes(dest, key, strlen(key)) || !encode_value(dest, s->values, c, depth + 1)) return FALSE;
        }
    }
    return avro_encode_long(dest, 0);
}

static int encode_union(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j, int depth) {
    for (size_t i = 0; i < s->nb_branches; i++)
        if (branch_accepts(s->union_branches[i], j))
            return avro_encode_long(dest, static_cast<int64_t>(i)) &&
                   encode_value(dest, s->union_branches[i], j, depth + 1);
    n_log(LOG_ERR, "no matching union branch for JSON value");
    return FALSE;
}

static int encode_fixed(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j) {
    if (!cJSON_IsString(j) || !j->valuestring) {
        n_log(LOG_ERR, "expected string for fixed type");
        return FALSE;
    }
    size_t len = strlen(j->valuestring);
    if (len > s->fixed_size) len = s->fixed_size;
    return _avro_put(dest, j->valuestring, len) && put_zeros(dest, s->fixed_size - len);
}

/* One value; j NULL stands for an absent record member, encoded as null. */
static int encode_value(N_STR **dest, const AVRO_SCHEMA *s, const cJSON *j, int depth) {
    if (!s) {
        n_log(LOG_ERR, "Avro schema missing where a type is expected");
        return FALSE;
    }
    if (depth > AVRO_SCHEMA_MAX_DEPTH) {
        _avro_log_too_deep();
        return FALSE;
    }
    s = _avro_resolved(s);
    switch (s->type) {
        case AVRO_NULL:
            return TRUE;
        case AVRO_BOOLEAN: {
            const unsigned char b = cJSON_IsTrue(j) ? 1 : 0;
            return _avro_put(dest, &b, 1);
        }
        case AVRO_INT:
            /* the low 32 bits of the saturated value, sign-extended */
            return avro_encode_long(dest, static_cast<int32_t>(static_cast<uint32_t>(json_int64(j))));
        case AVRO_LONG:
            return avro_encode_long(dest, json_int64(j));
        case AVRO_FLOAT: {
            const double d = json_double(j);
            /* a finite double beyond float's range has no float value: it
             * becomes the infinity IEEE rounding gives */
            const float f = (std::isfinite(d) && std::fabs(d) > FLT_MAX) ? static_cast<float>(std::copysign(INFINITY, d))
                                                                           : static_cast<float>(d);
            uint32_t bits;
            memcpy(&bits, &f, 4);
            return put_le(dest, bits, 4);
        }
        case AVRO_DOUBLE: {
            const double d = json_double(j);
            uint64_t bits;
            memcpy(&bits, &d, 8);
            return put_le(dest, bits, 8);
        }
        case AVRO_BYTES:
        case AVRO_STRING:
            if (cJSON_IsString(j) && j->valuestring) return put_bytes(dest, j->valuestring, strlen(j->valuestring));
            return avro_encode_long(dest, 0);
        case AVRO_RECORD:
            return encode_record(dest, s, j, depth);
        case AVRO_ENUM:
            return encode_enum(dest, s, j);
        case AVRO_ARRAY:
            return encode_array(dest, s, j, depth);
        case AVRO_MAP:
            return encode_map(dest, s, j, depth);
        case AVRO_UNION:
            return encode_union(dest, s, j, depth);
        case AVRO_FIXED:
            return encode_fixed(dest, s, j);
    }
    n_log(LOG_ERR, "unknown Avro type %d", static_cast<int>(s->type));
    return FALSE;
}

int avro_encode_datum(N_STR **dest, const AVRO_SCHEMA *schema, const cJSON *json) {
    __n_assert(dest, return FALSE);
    __n_assert(schema, return FALSE);
    __n_assert(json, return FALSE);
    const bool created = *dest == NULL;
    const size_t before = created ? 0 : (*dest)->written;
    if (encode_value(dest, schema, json, 0)) return TRUE;
    /* A datum is all or nothing: the caller's bytes come back as they were. */
    if (created) {
        free_nstr_nolog(dest);
    } else if (*dest && (*dest)->data) {
        (*dest)->written = before;
        (*dest)->data[before] = '\0';
    }
    return FALSE;
}

/* ---- decoding ---- */

static size_t left(const AVRO_READER *r) { return r->size - r->pos; }

int _avro_check_count(AVRO_DECODE_CTX *ctx, int64_t count, const AVRO_SCHEMA *item, size_t extra) {
    if (count < 0) {
        n_log(LOG_ERR, "invalid block count %ld", static_cast<long>(count));
        return FALSE;
    }
    const size_t n = static_cast<size_t>(count);
    const size_t per_item = _avro_min_size(item, 0) + extra;
    if (per_item > 0) {
        /* the count is the data's word: the items must fit in what is left */
        if (n > left(ctx->reader) / per_item) {
            n_log(LOG_ERR, "block count %ld exceeds the %zu bytes left", static_cast<long>(count),
                  left(ctx->reader));
            return FALSE;
        }
        return TRUE;
    }
    if (ctx->zero_items > g_zero_size_cap || n > g_zero_size_cap - ctx->zero_items) {
        n_log(LOG_ERR, "more than %zu items of zero bytes in one datum or file", g_zero_size_cap);
        return FALSE;
    }
    ctx->zero_items += n;
    return TRUE;
}

/* The next block's item count of an array or map: a negative count is
 * followed by the block's byte size, which is read and not needed. */
static int block_count(AVRO_DECODE_CTX *ctx, int64_t *count) {
    if (!avro_decode_long(ctx->reader, count)) return FALSE;
    if (*count == INT64_MIN) {
        n_log(LOG_ERR, "invalid block count %ld", static_cast<long>(*count));
        return FALSE;
    }
    if (*count < 0) {
        *count = -*count;
        int64_t size = 0;
        if (!avro_decode_long(ctx->reader, &size)) return FALSE;
    }
    return TRUE;
}

/* A length-prefixed byte run at the reader: *p and *len, moved past. */
static int read_bytes(AVRO_READER *r, const unsigned char **p, size_t *len) {
    int64_t n = 0;
    if (!avro_decode_long(r, &n)) return FALSE;
    if (n < 0) {
        n_log(LOG_ERR, "negative byte length: %ld", static_cast<long>(n));
        return FALSE;
    }
    if (static_cast<uint64_t>(n) > left(r)) {
        n_log(LOG_ERR, "not enough data for bytes: need %zu, have %zu", static_cast<size_t>(n), left(r));
        return FALSE;
    }
    *p = r->data + r->pos;
    *len = static_cast<size_t>(n);
    r->pos += *len;
    return TRUE;
}

/* The bytes as a NUL-terminated text in the context's scratch buffer: the
 * JSON string ends at the first zero byte. */
static const char *text_of(AVRO_DECODE_CTX *ctx, const unsigned char *p, size_t len) {
    const void *zero = memchr(p, 0, len);
    if (zero) len = static_cast<size_t>(static_cast<const unsigned char *>(zero) - p);
    ctx->scratch.assign(reinterpret_cast<const char *>(p), len);
    return ctx->scratch.c_str();
}

static cJSON *made(cJSON *j) {
    if (!j) n_log(LOG_ERR, "could not make a JSON value for an Avro datum");
    return j;
}

/* Adds item to an array or, with key, to an object; deletes it and fails
 * when that cannot be done. */
static bool attach(cJSON *to, const char *key, cJSON *item) {
    const cJSON_bool ok = key ? cJSON_AddItemToObject(to, key, item) : cJSON_AddItemToArray(to, item);
    if (!ok) {
        n_log(LOG_ERR, "could not make a JSON value for an Avro datum");
        cJSON_Delete(item);
    }
    return ok;
}

/* n little-endian bytes at the reader into *bits, moved past; what names
 * the type in the log line when the data ends first. */
static bool read_le(AVRO_READER *r, size_t n, const char *what, uint64_t *bits) {
    if (left(r) < n) {
        n_log(LOG_ERR, "unexpected end of data reading %s", what);
        return false;
    }
    *bits = 0;
    for (size_t i = 0; i < n; i++) *bits |= static_cast<uint64_t>(r->data[r->pos + i]) << (8 * i);
    r->pos += n;
    return true;
}

static cJSON *decode_blocks(AVRO_DECODE_CTX *ctx, const AVRO_SCHEMA *s, int depth) {
    const bool is_map = s->type == AVRO_MAP;
    const AVRO_SCHEMA *item = is_map ? s->values : s->items;
    cJSON *out = made(is_map ? cJSON_CreateObject() : cJSON_CreateArray());
    if (!out) return NULL;
    std::string key;
    for (;;) {
        int64_t count = 0;
        if (!block_count(ctx, &count)) break;
        if (count == 0) return out;
        /* a map entry's key takes at least its length byte */
        if (!_avro_check_count(ctx, count, item, is_map ? 1 : 0)) break;
        bool ok = true;
        for (int64_t i = 0; i < count && ok; i++) {
            if (is_map) {
                const unsigned char *p = NULL;
                size_t len = 0;
                if (!read_bytes(ctx->reader, &p, &len)) {
                    ok = false;
                    break;
                }
                /* kept apart from the scratch text, which the value reuses */
                key = text_of(ctx, p, len);
            }
            cJSON *v = _avro_decode_value(ctx, item, depth + 1);
            ok = v && attach(out, is_map ? key.c_str() : NULL, v);
        }
        if (!ok) break;
    }
    cJSON_Delete(out);
    return NULL;
}

static cJSON *decode_record(AVRO_DECODE_CTX *ctx, const AVRO_SCHEMA *s, int depth) {
    cJSON *out = made(cJSON_CreateObject());
    if (!out) return NULL;
    for (size_t i = 0; i < s->nb_fields; i++) {
        cJSON *v = _avro_decode_value(ctx, s->fields[i].schema, depth + 1);
        if (!v || !attach(out, s->fields[i].name ? s->fields[i].name : "", v)) {
            cJSON_Delete(out);
            return NULL;
        }
    }
    return out;
}

/* An index read from the data into a list of n entries (enum symbols, union
 * branches); what names the list in the log line. */
static bool read_index(AVRO_READER *r, size_t n, const char *what, size_t *index) {
    int64_t v = 0;
    if (!avro_decode_long(r, &v)) return false;
    if (v < 0 || static_cast<uint64_t>(v) >= n) {
        n_log(LOG_ERR, "%s index %ld out of range (0-%zu)", what, static_cast<long>(v), n ? n - 1 : 0);
        return false;
    }
    *index = static_cast<size_t>(v);
    return true;
}

cJSON *_avro_decode_value(AVRO_DECODE_CTX *ctx, const AVRO_SCHEMA *s, int depth) {
    if (!s) {
        n_log(LOG_ERR, "Avro schema missing where a type is expected");
        return NULL;
    }
    if (depth > AVRO_SCHEMA_MAX_DEPTH) {
        _avro_log_too_deep();
        return NULL;
    }
    s = _avro_resolved(s);
    AVRO_READER *r = ctx->reader;
    uint64_t bits = 0;
    int64_t v = 0;
    switch (s->type) {
        case AVRO_NULL:
            return made(cJSON_CreateNull());
        case AVRO_BOOLEAN:
            if (!read_le(r, 1, "boolean", &bits)) return NULL;
            return made(cJSON_CreateBool(bits != 0));
        case AVRO_INT:
            if (!avro_decode_long(r, &v)) return NULL;
            return made(cJSON_CreateNumber(static_cast<int32_t>(static_cast<uint32_t>(v))));
        case AVRO_LONG:
            if (!avro_decode_long(r, &v)) return NULL;
            return made(cJSON_CreateNumber(static_cast<double>(v)));
        case AVRO_FLOAT: {
            if (!read_le(r, 4, "float", &bits)) return NULL;
            const uint32_t b32 = static_cast<uint32_t>(bits);
            float f;
            memcpy(&f, &b32, 4);
            return made(cJSON_CreateNumber(f));
        }
        case AVRO_DOUBLE: {
            if (!read_le(r, 8, "double", &bits)) return NULL;
            double d;
            memcpy(&d, &bits, 8);
            return made(cJSON_CreateNumber(d));
        }
        case AVRO_BYTES:
        case AVRO_STRING: {
            const unsigned char *p = NULL;
            size_t len = 0;
            if (!read_bytes(r, &p, &len)) return NULL;
            return made(cJSON_CreateString(text_of(ctx, p, len)));
        }
        case AVRO_RECORD:
            return decode_record(ctx, s, depth);
        case AVRO_ENUM: {
            size_t i = 0;
            if (!read_index(r, s->nb_symbols, "enum", &i)) return NULL;
            return made(s->symbols[i] ? cJSON_CreateString(s->symbols[i]) : cJSON_CreateNull());
        }
        case AVRO_ARRAY:
        case AVRO_MAP:
            return decode_blocks(ctx, s, depth);
        case AVRO_UNION: {
            size_t i = 0;
            if (!read_index(r, s->nb_branches, "union branch", &i)) return NULL;
            return _avro_decode_value(ctx, s->union_branches[i], depth + 1);
        }
        case AVRO_FIXED: {
            if (left(r) < s->fixed_size) {
                n_log(LOG_ERR, "unexpected end of data reading fixed(%zu)", s->fixed_size);
                return NULL;
            }
            const unsigned char *p = r->data + r->pos;
            r->pos += s->fixed_size;
            return made(cJSON_CreateString(text_of(ctx, p, s->fixed_size)));
        }
    }
    n_log(LOG_ERR, "unknown Avro type %d", static_cast<int>(s->type));
    return NULL;
}

cJSON *avro_decode_datum(AVRO_READER *reader, const AVRO_SCHEMA *schema) {
    __n_assert(reader, return NULL);
    __n_assert(schema, return NULL);
    __n_assert(reader->data || reader->size == 0, return NULL);
    __n_assert(reader->pos <= reader->size, return NULL);
    AVRO_DECODE_CTX ctx;
    ctx.reader = reader;
    ctx.zero_items = 0;
    return _avro_decode_value(&ctx, schema, 0);
}
