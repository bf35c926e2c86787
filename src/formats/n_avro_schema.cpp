/* Avro schemas: JSON (text or a cJSON tree) in, an AVRO_SCHEMA tree out, and
 * back to unformatted JSON text. The walks recurse once per nesting level,
 * bounded by AVRO_SCHEMA_MAX_DEPTH since schemas come from files. */
#include <charconv>
#include <cmath>
#include <cstring>

#include "n_avro_private.h"
#include "vaskoro/n_common.h"

/* Primitive type names, indexed by their AVRO_TYPE. */
static const char *const AVRO_PRIMITIVE_NAMES[] = {"null", "boolean", "int", "long", "float", "double", "bytes", "string"};
static const int AVRO_NB_PRIMITIVES = 8;
/* 2^64 as a double: fixed sizes must lie below it to be a size at all. */
static const double AVRO_TWO_POW_64 = 18446744073709551616.0;

void _avro_log_too_deep(void) {
    n_log(LOG_ERR, "Avro schema nested deeper than %d levels", AVRO_SCHEMA_MAX_DEPTH);
}

static void schema_free(AVRO_SCHEMA *s) {
    if (!s) return;
    free(s->name);
    free(s->namespace_);
    for (size_t i = 0; i < s->nb_fields; i++) {
        free(s->fields[i].name);
        schema_free(s->fields[i].schema);
    }
    free(s->fields);
    schema_free(s->items);
    schema_free(s->values);
    for (size_t i = 0; i < s->nb_branches; i++) schema_free(s->union_branches[i]);
    free(s->union_branches);
    for (size_t i = 0; i < s->nb_symbols; i++) free(s->symbols[i]);
    free(s->symbols);
    free(s);
}

void avro_schema_free(AVRO_SCHEMA **schema_ptr) {
    if (!schema_ptr) return;
    schema_free(*schema_ptr);
    *schema_ptr = NULL;
}

static AVRO_SCHEMA *new_schema(AVRO_TYPE type) {
    AVRO_SCHEMA *s = NULL;
    Malloc(s, AVRO_SCHEMA, 1);
    if (s) s->type = type;
    return s;
}

/* A copy of member key's text when it is a string; *ok false only when the
 * copy could not be made. */
static char *string_member(const cJSON *obj, const char *key, bool *ok) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsString(v) || !v->valuestring) return NULL;
    char *copy = strdup(v->valuestring);
    if (!copy) {
        n_log(LOG_ERR, "could not copy the Avro schema's %s", key);
        *ok = false;
    }
    return copy;
}

static AVRO_TYPE primitive_of(const char *name) {
    for (int i = 0; i < AVRO_NB_PRIMITIVES; i++)
        if (!strcmp(name, AVRO_PRIMITIVE_NAMES[i])) return static_cast<AVRO_TYPE>(i);
    /* Named-type references are not resolved: they read as null. */
    return AVRO_NULL;
}

static AVRO_SCHEMA *from_json(const cJSON *json, int depth);

/* Element count of a JSON array, walked once. */
static size_t array_count(const cJSON *arr) {
    size_t n = 0;
    for (const cJSON *c = arr ? arr->child : NULL; c; c = c->next) n++;
    return n;
}

static bool parse_record(AVRO_SCHEMA *s, const cJSON *json, int depth) {
    bool ok = true;
    s->name = string_member(json, "name", &ok);
    s->namespace_ = string_member(json, "namespace", &ok);
    const cJSON *fields = cJSON_GetObjectItemCaseSensitive(json, "fields");
    if (!ok || !cJSON_IsArray(fields)) return ok;
    const size_t n = array_count(fields);
    if (n == 0) return true;
    Malloc(s->fields, AVRO_FIELD, n);
    if (!s->fields) return false;
    for (const cJSON *f = fields->child; f; f = f->next) {
        AVRO_FIELD *field = &s->fields[s->nb_fields++];
        field->name = string_member(f, "name", &ok);
        if (!ok) return false;
        field->schema = from_json(cJSON_GetObjectItemCaseSensitive(f, "type"), depth + 1);
        if (!field->schema) return false;
    }
    return true;
}

static bool parse_enum(AVRO_SCHEMA *s, const cJSON *json) {
    bool ok = true;
    s->name = string_member(json, "name", &ok);
    s->namespace_ = string_member(json, "namespace", &ok);
    const cJSON *symbols = cJSON_GetObjectItemCaseSensitive(json, "symbols");
    if (!ok || !cJSON_IsArray(symbols)) return ok;
    const size_t n = array_count(symbols);
    if (n == 0) return true;
    Malloc(s->symbols, char *, n);
    if (!s->symbols) return false;
    for (const cJSON *c = symbols->child; c; c = c->next) {
        char *sym = NULL;
        if (cJSON_IsString(c) && c->valuestring) {
            sym = strdup(c->valuestring);
            if (!sym) {
                n_log(LOG_ERR, "could not copy an Avro enum symbol");
                return false;
            }
        }
        s->symbols[s->nb_symbols++] = sym;
    }
    return true;
}

static bool parse_fixed(AVRO_SCHEMA *s, const cJSON *json) {
    bool ok = true;
    s->name = string_member(json, "name", &ok);
    if (!ok) return false;
    const cJSON *size = cJSON_GetObjectItemCaseSensitive(json, "size");
    if (!cJSON_IsNumber(size)) return true;
    const double d = size->valuedouble;
    /* A size below 0, not a number, or past what a size can hold has no
     * meaning, and converting it would be undefined. */
    if (!(d >= 0.0 && d < AVRO_TWO_POW_64)) {
        n_log(LOG_ERR, "invalid Avro fixed size %g", d);
        return false;
    }
    s->fixed_size = static_cast<size_t>(d);
    return true;
}

static AVRO_SCHEMA *from_object(const cJSON *json, int depth) {
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(json, "type");
    if (!type) {
        n_log(LOG_ERR, "Avro schema object without a \"type\"");
        return NULL;
    }
    if (!cJSON_IsString(type) || !type->valuestring) {
        /* {"type": <schema>, "name": ...}: the inner schema taken whole,
         * renamed by the outer object. */
        AVRO_SCHEMA *s = from_json(type, depth + 1);
        if (!s) return NULL;
        bool ok = true;
        char *name = string_member(json, "name", &ok);
        if (!ok) {
            schema_free(s);
            return NULL;
        }
        if (name) {
            free(s->name);
            s->name = name;
        }
        return s;
    }
    const char *t = type->valuestring;
    AVRO_SCHEMA *s = NULL;
    bool ok = true;
    if (!strcmp(t, "record")) {
        s = new_schema(AVRO_RECORD);
        ok = s && parse_record(s, json, depth);
    } else if (!strcmp(t, "array")) {
        s = new_schema(AVRO_ARRAY);
        ok = s && (s->items = from_json(cJSON_GetObjectItemCaseSensitive(json, "items"), depth + 1)) != NULL;
    } else if (!strcmp(t, "map")) {
        s = new_schema(AVRO_MAP);
        ok = s && (s->values = from_json(cJSON_GetObjectItemCaseSensitive(json, "values"), depth + 1)) != NULL;
    } else if (!strcmp(t, "enum")) {
        s = new_schema(AVRO_ENUM);
        ok = s && parse_enum(s, json);
    } else if (!strcmp(t, "fixed")) {
        s = new_schema(AVRO_FIXED);
        ok = s && parse_fixed(s, json);
    } else {
        s = new_schema(primitive_of(t));
        ok = s != NULL;
    }
    if (!ok) {
        schema_free(s);
        return NULL;
    }
    return s;
}

static AVRO_SCHEMA *from_json(const cJSON *json, int depth) {
    if (!json) {
        n_log(LOG_ERR, "Avro schema missing where a type is expected");
        return NULL;
    }
    if (depth > AVRO_SCHEMA_MAX_DEPTH) {
        _avro_log_too_deep();
        return NULL;
    }
    if (cJSON_IsString(json) && json->valuestring) return new_schema(primitive_of(json->valuestring));
    if (cJSON_IsArray(json)) {
        AVRO_SCHEMA *s = new_schema(AVRO_UNION);
        if (!s) return NULL;
        const size_t n = array_count(json);
        if (n > 0) {
            Malloc(s->union_branches, AVRO_SCHEMA *, n);
            if (!s->union_branches) {
                schema_free(s);
                return NULL;
            }
        }
        for (const cJSON *c = json->child; c; c = c->next) {
            AVRO_SCHEMA *branch = from_json(c, depth + 1);
            if (!branch) {
                schema_free(s);
                return NULL;
            }
            s->union_branches[s->nb_branches++] = branch;
        }
        return s;
    }
    if (cJSON_IsObject(json)) return from_object(json, depth);
    return new_schema(AVRO_NULL);
}

AVRO_SCHEMA *avro_schema_from_cjson(const cJSON *json) {
    __n_assert(json, return NULL);
    return from_json(json, 0);
}

AVRO_SCHEMA *avro_schema_parse(const char *json_str) {
    __n_assert(json_str, return NULL);
    cJSON *json = cJSON_Parse(json_str);
    if (!json) {
        n_log(LOG_ERR, "Avro schema is not JSON");
        return NULL;
    }
    AVRO_SCHEMA *s = from_json(json, 0);
    cJSON_Delete(json);
    return s;
}

AVRO_SCHEMA *avro_schema_parse_nstr(const N_STR *schema_nstr) {
    __n_assert(schema_nstr, return NULL);
    __n_assert(schema_nstr->data, return NULL);
    cJSON *json = cJSON_ParseWithLength(schema_nstr->data, schema_nstr->written);
    if (!json) {
        n_log(LOG_ERR, "Avro schema is not JSON");
        return NULL;
    }
    AVRO_SCHEMA *s = from_json(json, 0);
    cJSON_Delete(json);
    return s;
}

/* ---- printing ---- */

static cJSON *to_json(const AVRO_SCHEMA *s, int depth);

/* Adds key: text (when text is set); false when memory ran out. */
static bool add_string(cJSON *obj, const char *key, const char *text) {
    return !text || cJSON_AddStringToObject(obj, key, text) != NULL;
}

static cJSON *named_object(const char *type, const AVRO_SCHEMA *s, bool with_namespace) {
    cJSON *o = cJSON_CreateObject();
    if (!o || !add_string(o, "type", type) || !add_string(o, "name", s->name) ||
        (with_namespace && !add_string(o, "namespace", s->namespace_))) {
        cJSON_Delete(o);
        return NULL;
    }
    return o;
}

/* Adds key: the printed sub-schema; false on failure. */
static bool add_schema(cJSON *obj, const char *key, const AVRO_SCHEMA *sub, int depth) {
    cJSON *j = to_json(sub, depth + 1);
    if (!j) return false;
    if (!cJSON_AddItemToObject(obj, key, j)) {
        cJSON_Delete(j);
        return false;
    }
    return true;
}

static bool add_to_array(cJSON *arr, cJSON *item) {
    if (!item) return false;
    if (!cJSON_AddItemToArray(arr, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

static cJSON *record_json(const AVRO_SCHEMA *s, int depth) {
    cJSON *o = named_object("record", s, true);
    cJSON *fields = o ? cJSON_AddArrayToObject(o, "fields") : NULL;
    if (!fields) {
        cJSON_Delete(o);
        return NULL;
    }
    for (size_t i = 0; i < s->nb_fields; i++) {
        cJSON *f = cJSON_CreateObject();
        if (!add_to_array(fields, f) || !add_string(f, "name", s->fields[i].name) ||
            !add_schema(f, "type", s->fields[i].schema, depth)) {
            cJSON_Delete(o);
            return NULL;
        }
    }
    return o;
}

static cJSON *enum_json(const AVRO_SCHEMA *s) {
    cJSON *o = named_object("enum", s, true);
    cJSON *symbols = o ? cJSON_AddArrayToObject(o, "symbols") : NULL;
    if (!symbols) {
        cJSON_Delete(o);
        return NULL;
    }
    for (size_t i = 0; i < s->nb_symbols; i++) {
        /* a symbol that was not a string prints as null and reads back so */
        cJSON *sym = s->symbols[i] ? cJSON_CreateString(s->symbols[i]) : cJSON_CreateNull();
        if (!add_to_array(symbols, sym)) {
            cJSON_Delete(o);
            return NULL;
        }
    }
    return o;
}

static cJSON *to_json(const AVRO_SCHEMA *s, int depth) {
    if (!s) return NULL;
    if (depth > AVRO_SCHEMA_MAX_DEPTH) {
        _avro_log_too_deep();
        return NULL;
    }
    cJSON *o = NULL;
    switch (s->type) {
        case AVRO_RECORD:
            return record_json(s, depth);
        case AVRO_ENUM:
            return enum_json(s);
        case AVRO_ARRAY:
            o = cJSON_CreateObject();
            if (o && add_string(o, "type", "array") && add_schema(o, "items", s->items, depth)) return o;
            break;
        case AVRO_MAP:
            o = cJSON_CreateObject();
            if (o && add_string(o, "type", "map") && add_schema(o, "values", s->values, depth)) return o;
            break;
        case AVRO_UNION:
            o = cJSON_CreateArray();
            if (!o) break;
            for (size_t i = 0; i < s->nb_branches; i++)
                if (!add_to_array(o, to_json(s->union_branches[i], depth + 1))) {
                    cJSON_Delete(o);
                    return NULL;
                }
            return o;
        case AVRO_FIXED: {
            /* the size as its integer digits: cJSON would print a large one
             * with 15 significant digits, a different size */
            char digits[32];
            *std::to_chars(digits, digits + sizeof(digits) - 1, s->fixed_size).ptr = '\0';
            o = named_object("fixed", s, false);
            if (o && cJSON_AddRawToObject(o, "size", digits)) return o;
            break;
        }
        default:
            if (s->type >= AVRO_NULL && s->type < AVRO_NB_PRIMITIVES)
                return cJSON_CreateString(AVRO_PRIMITIVE_NAMES[s->type]);
            n_log(LOG_ERR, "unknown Avro type %d", static_cast<int>(s->type));
            return NULL;
    }
    cJSON_Delete(o);
    return NULL;
}

char *avro_schema_to_json(const AVRO_SCHEMA *schema) {
    __n_assert(schema, return NULL);
    cJSON *j = to_json(schema, 0);
    if (!j) {
        n_log(LOG_ERR, "could not print the Avro schema");
        return NULL;
    }
    char *text = cJSON_PrintUnformatted(j);
    cJSON_Delete(j);
    if (!text) n_log(LOG_ERR, "could not print the Avro schema");
    return text;
}

/* ---- sizes ---- */

static size_t add_sat(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

size_t _avro_min_size(const AVRO_SCHEMA *s, int depth) {
    if (!s || depth > AVRO_SCHEMA_MAX_DEPTH) return 1;
    switch (s->type) {
        case AVRO_NULL:
            return 0;
        case AVRO_FLOAT:
            return 4;
        case AVRO_DOUBLE:
            return 8;
        case AVRO_FIXED:
            return s->fixed_size;
        case AVRO_RECORD: {
            size_t n = 0;
            for (size_t i = 0; i < s->nb_fields; i++) n = add_sat(n, _avro_min_size(s->fields[i].schema, depth + 1));
            return n;
        }
        default: /* one byte at least: a boolean, a varint, a length, a count, a branch index */
            return 1;
    }
}
