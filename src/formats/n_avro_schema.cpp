/* Avro schemas: JSON (text or a cJSON tree) in, an AVRO_SCHEMA tree out, and
 * back to unformatted JSON text. The walks recurse once per nesting level,
 * bounded by AVRO_SCHEMA_MAX_DEPTH since schemas come from files. A named
 * record, enum or fixed enters a table of full names as it is parsed, and a
 * later use of the name becomes a reference node pointing at it, printed
 * back as the full name. */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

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

/* The primitive type of a name; false when it names none. */
static bool primitive_of(const char *name, AVRO_TYPE *type) {
    for (int i = 0; i < AVRO_NB_PRIMITIVES; i++)
        if (!strcmp(name, AVRO_PRIMITIVE_NAMES[i])) {
            *type = static_cast<AVRO_TYPE>(i);
            return true;
        }
    return false;
}

/* One parse: the named types defined so far by full name, and the namespace
 * the schema being parsed sits in. */
struct SchemaParse {
    std::unordered_map<std::string, AVRO_SCHEMA *> names;
    std::string ns;
};

/* Full name of `name` given its own namespace attribute (NULL when absent)
 * and the enclosing one: a dotted name is full already. */
static std::string full_name(const char *name, const char *own_ns, const std::string &enclosing) {
    if (strchr(name, '.')) return name;
    const std::string ns = own_ns ? own_ns : enclosing;
    return ns.empty() ? std::string(name) : ns + "." + name;
}

/* The namespace a full name gives the types defined inside it. */
static std::string namespace_of(const std::string &full) {
    const size_t dot = full.rfind('.');
    return dot == std::string::npos ? std::string() : full.substr(0, dot);
}

/* Enters s under its full name and returns the namespace its inner types
 * inherit. A name defined twice keeps its first definition: such schemas
 * parsed before names were looked up, and still do. */
static std::string define_name(SchemaParse *p, AVRO_SCHEMA *s) {
    if (!s->name) return p->ns;
    const std::string full = full_name(s->name, s->namespace_, p->ns);
    p->names.emplace(full, s);
    return namespace_of(full);
}

/* The schema a type name stands for: a primitive, a reference to a named
 * type defined earlier (in the enclosing namespace first, then as written),
 * or, for a name never defined, the null type as before (logged). */
static AVRO_SCHEMA *named_type(SchemaParse *p, const char *name) {
    AVRO_TYPE type = AVRO_NULL;
    if (primitive_of(name, &type)) return new_schema(type);
    auto found = p->names.end();
    if (!strchr(name, '.') && !p->ns.empty()) found = p->names.find(p->ns + "." + name);
    if (found == p->names.end()) found = p->names.find(name);
    if (found == p->names.end()) {
        n_log(LOG_WARNING, "Avro type %s is not defined before its use: read as null", name);
        return new_schema(AVRO_NULL);
    }
    AVRO_SCHEMA *ref = new_schema(found->second->type);
    if (!ref) return NULL;
    ref->ref = found->second;
    ref->name = strdup(found->first.c_str());
    if (!ref->name) {
        n_log(LOG_ERR, "could not copy the Avro type name %s", name);
        free(ref);
        return NULL;
    }
    return ref;
}

static AVRO_SCHEMA *from_json(SchemaParse *p, const cJSON *json, int depth);

/* A named type's inner schemas are parsed, and printed, in the namespace its
 * name gives; the enclosing one comes back when they are done. */
struct InNamespace {
    std::string *slot;
    std::string saved;
    InNamespace(std::string *ns_slot, std::string ns) : slot(ns_slot), saved(std::move(*ns_slot)) {
        *slot = std::move(ns);
    }
    ~InNamespace() { *slot = std::move(saved); }
};

/* Element count of a JSON array, walked once. */
static size_t array_count(const cJSON *arr) {
    size_t n = 0;
    for (const cJSON *c = arr ? arr->child : NULL; c; c = c->next) n++;
    return n;
}

static bool parse_record(SchemaParse *p, AVRO_SCHEMA *s, const cJSON *json, int depth) {
    bool ok = true;
    s->name = string_member(json, "name", &ok);
    s->namespace_ = string_member(json, "namespace", &ok);
    if (!ok) return false;
    /* defined before its fields, so a field may hold the record itself
     * (through a union, an array or a map) */
    InNamespace inner(&p->ns, define_name(p, s));
    const cJSON *fields = cJSON_GetObjectItemCaseSensitive(json, "fields");
    if (!cJSON_IsArray(fields)) return true;
    const size_t n = array_count(fields);
    if (n == 0) return true;
    Malloc(s->fields, AVRO_FIELD, n);
    if (!s->fields) return false;
    for (const cJSON *f = fields->child; f; f = f->next) {
        AVRO_FIELD *field = &s->fields[s->nb_fields++];
        field->name = string_member(f, "name", &ok);
        if (!ok) return false;
        field->schema = from_json(p, cJSON_GetObjectItemCaseSensitive(f, "type"), depth + 1);
        if (!field->schema) return false;
    }
    return true;
}

static bool parse_enum(SchemaParse *p, AVRO_SCHEMA *s, const cJSON *json) {
    bool ok = true;
    s->name = string_member(json, "name", &ok);
    s->namespace_ = string_member(json, "namespace", &ok);
    if (!ok) return false;
    define_name(p, s);
    const cJSON *symbols = cJSON_GetObjectItemCaseSensitive(json, "symbols");
    if (!cJSON_IsArray(symbols)) return true;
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

static bool parse_fixed(SchemaParse *p, AVRO_SCHEMA *s, const cJSON *json) {
    bool ok = true;
    s->name = string_member(json, "name", &ok);
    s->namespace_ = string_member(json, "namespace", &ok);
    if (!ok) return false;
    define_name(p, s);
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

static AVRO_SCHEMA *from_object(SchemaParse *p, const cJSON *json, int depth) {
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(json, "type");
    if (!type) {
        n_log(LOG_ERR, "Avro schema object without a \"type\"");
        return NULL;
    }
    if (!cJSON_IsString(type) || !type->valuestring) {
        /* {"type": <schema>, "name": ...}: the inner schema taken whole,
         * renamed by the outer object. An inner object is parsed with the
         * outer name already in place, as it will be printed: the name it
         * defines and the namespace of its fields are those the printed
         * text gives, so its references read back to the same types. */
        const cJSON *outer = cJSON_GetObjectItemCaseSensitive(json, "name");
        cJSON *renamed = NULL;
        if (cJSON_IsObject(type) && cJSON_IsString(outer) && outer->valuestring) {
            renamed = cJSON_Duplicate(type, 1);
            while (renamed && cJSON_GetObjectItemCaseSensitive(renamed, "name"))
                cJSON_DeleteItemFromObjectCaseSensitive(renamed, "name");
            if (!renamed || !cJSON_AddStringToObject(renamed, "name", outer->valuestring)) {
                n_log(LOG_ERR, "could not copy the Avro schema's name");
                cJSON_Delete(renamed);
                return NULL;
            }
        }
        AVRO_SCHEMA *s = from_json(p, renamed ? renamed : type, depth + 1);
        cJSON_Delete(renamed);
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
        ok = s && parse_record(p, s, json, depth);
    } else if (!strcmp(t, "array")) {
        s = new_schema(AVRO_ARRAY);
        ok = s && (s->items = from_json(p, cJSON_GetObjectItemCaseSensitive(json, "items"), depth + 1)) != NULL;
    } else if (!strcmp(t, "map")) {
        s = new_schema(AVRO_MAP);
        ok = s && (s->values = from_json(p, cJSON_GetObjectItemCaseSensitive(json, "values"), depth + 1)) != NULL;
    } else if (!strcmp(t, "enum")) {
        s = new_schema(AVRO_ENUM);
        ok = s && parse_enum(p, s, json);
    } else if (!strcmp(t, "fixed")) {
        s = new_schema(AVRO_FIXED);
        ok = s && parse_fixed(p, s, json);
    } else {
        s = named_type(p, t);
        ok = s != NULL;
    }
    if (!ok) {
        schema_free(s);
        return NULL;
    }
    return s;
}

static AVRO_SCHEMA *from_json(SchemaParse *p, const cJSON *json, int depth) {
    if (!json) {
        n_log(LOG_ERR, "Avro schema missing where a type is expected");
        return NULL;
    }
    if (depth > AVRO_SCHEMA_MAX_DEPTH) {
        _avro_log_too_deep();
        return NULL;
    }
    if (cJSON_IsString(json) && json->valuestring) return named_type(p, json->valuestring);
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
            AVRO_SCHEMA *branch = from_json(p, c, depth + 1);
            if (!branch) {
                schema_free(s);
                return NULL;
            }
            s->union_branches[s->nb_branches++] = branch;
        }
        return s;
    }
    if (cJSON_IsObject(json)) return from_object(p, json, depth);
    return new_schema(AVRO_NULL);
}

/* ---- what one datum costs ---- */

static size_t add_sat(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

/* The walk that bounds the work a datum of the schema can cause: its nodes
 * counted as a decoder visits them (each reference followed, a union's
 * dearest branch, an array's or map's item once), each named type counted
 * once and remembered. A type that reaches itself through records alone has
 * no datum that ends; through a union, an array or a map, each further level
 * costs bytes of the datum and counts 1 here. */
struct SchemaCost {
    std::unordered_map<const AVRO_SCHEMA *, size_t> named;
    /* named types being walked, with the unions, arrays and maps entered
     * when each was */
    std::vector<std::pair<const AVRO_SCHEMA *, size_t>> open;
    size_t boundaries = 0;
    const char *endless = NULL; /* the type that holds itself, once found */
};

static size_t cost_of(SchemaCost *c, const AVRO_SCHEMA *s);

static size_t cost_named(SchemaCost *c, const AVRO_SCHEMA *s) {
    for (const auto &o : c->open)
        if (o.first == s) {
            if (c->boundaries > o.second) return 1;
            c->endless = s->name;
            return SIZE_MAX;
        }
    const auto known = c->named.find(s);
    if (known != c->named.end()) return known->second;
    c->open.emplace_back(s, c->boundaries);
    size_t n = 1;
    for (size_t i = 0; i < s->nb_fields && !c->endless; i++) n = add_sat(n, cost_of(c, s->fields[i].schema));
    c->open.pop_back();
    c->named.emplace(s, n);
    return n;
}

static size_t cost_of(SchemaCost *c, const AVRO_SCHEMA *s) {
    if (!s) return 1;
    if (s->ref) s = s->ref;
    size_t n = 1;
    switch (s->type) {
        case AVRO_RECORD:
            return cost_named(c, s);
        case AVRO_ARRAY:
        case AVRO_MAP:
            c->boundaries++;
            n = add_sat(1, cost_of(c, s->type == AVRO_ARRAY ? s->items : s->values));
            c->boundaries--;
            return n;
        case AVRO_UNION:
            c->boundaries++;
            for (size_t i = 0; i < s->nb_branches && !c->endless; i++)
                n = std::max(n, add_sat(1, cost_of(c, s->union_branches[i])));
            c->boundaries--;
            return n;
        default:
            return 1;
    }
}

/* Nodes of the tree itself, references not followed. */
static size_t tree_size(const AVRO_SCHEMA *s) {
    if (!s) return 0;
    size_t n = 1;
    for (size_t i = 0; i < s->nb_fields; i++) n = add_sat(n, tree_size(s->fields[i].schema));
    n = add_sat(n, tree_size(s->items));
    n = add_sat(n, tree_size(s->values));
    for (size_t i = 0; i < s->nb_branches; i++) n = add_sat(n, tree_size(s->union_branches[i]));
    return n;
}

/* The schema of json, with its names resolved, or NULL (logged). */
static AVRO_SCHEMA *parse_root(const cJSON *json) {
    SchemaParse p;
    AVRO_SCHEMA *s = from_json(&p, json, 0);
    if (!s || p.names.empty()) return s;
    /* A few lines of types that each hold the one before twice would make
     * a datum of millions of nodes out of a handful of bytes: references may
     * not make a datum cost more than a schema written out in full would. */
    SchemaCost c;
    const size_t cost = cost_of(&c, s);
    if (c.endless) {
        n_log(LOG_ERR, "Avro type %s holds itself with no union, array or map between: no datum of it ends",
              c.endless);
        schema_free(s);
        return NULL;
    }
    if (cost > AVRO_SCHEMA_MAX_EXPANDED && cost > tree_size(s)) {
        n_log(LOG_ERR, "Avro schema expands to more than %d types through its named references",
              AVRO_SCHEMA_MAX_EXPANDED);
        schema_free(s);
        return NULL;
    }
    return s;
}

AVRO_SCHEMA *avro_schema_from_cjson(const cJSON *json) {
    __n_assert(json, return NULL);
    return parse_root(json);
}

AVRO_SCHEMA *avro_schema_parse(const char *json_str) {
    __n_assert(json_str, return NULL);
    cJSON *json = cJSON_Parse(json_str);
    if (!json) {
        n_log(LOG_ERR, "Avro schema is not JSON");
        return NULL;
    }
    AVRO_SCHEMA *s = parse_root(json);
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
    AVRO_SCHEMA *s = parse_root(json);
    cJSON_Delete(json);
    return s;
}

/* ---- printing ---- */

/* One print: the full name each named type was printed under, which its
 * references print (the printed text resolves them as this parser and
 * Avro's do), and the namespace being printed in. */
struct SchemaPrint {
    std::unordered_map<const AVRO_SCHEMA *, std::string> full;
    std::string ns;
};

static cJSON *to_json(SchemaPrint *pr, const AVRO_SCHEMA *s, int depth);

/* Adds key: text (when text is set); false when memory ran out. */
static bool add_string(cJSON *obj, const char *key, const char *text) {
    return !text || cJSON_AddStringToObject(obj, key, text) != NULL;
}

/* {"type", "name", "namespace"} of a named type, its full name noted for
 * its references. The namespace is printed whenever it is set (a fixed's
 * too): a full name the printed text no longer gave would send a reference
 * to another type when the text is read back. */
static cJSON *named_object(SchemaPrint *pr, const char *type, const AVRO_SCHEMA *s) {
    cJSON *o = cJSON_CreateObject();
    if (!o || !add_string(o, "type", type) || !add_string(o, "name", s->name) ||
        !add_string(o, "namespace", s->namespace_)) {
        cJSON_Delete(o);
        return NULL;
    }
    if (s->name) pr->full.emplace(s, full_name(s->name, s->namespace_, pr->ns));
    return o;
}

/* Adds key: the printed sub-schema; false on failure. */
static bool add_schema(SchemaPrint *pr, cJSON *obj, const char *key, const AVRO_SCHEMA *sub, int depth) {
    cJSON *j = to_json(pr, sub, depth + 1);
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

static cJSON *record_json(SchemaPrint *pr, const AVRO_SCHEMA *s, int depth) {
    cJSON *o = named_object(pr, "record", s);
    cJSON *fields = o ? cJSON_AddArrayToObject(o, "fields") : NULL;
    if (!fields) {
        cJSON_Delete(o);
        return NULL;
    }
    const auto full = pr->full.find(s);
    InNamespace inner(&pr->ns, full != pr->full.end() ? namespace_of(full->second) : pr->ns);
    for (size_t i = 0; i < s->nb_fields; i++) {
        cJSON *f = cJSON_CreateObject();
        if (!add_to_array(fields, f) || !add_string(f, "name", s->fields[i].name) ||
            !add_schema(pr, f, "type", s->fields[i].schema, depth)) {
            cJSON_Delete(o);
            return NULL;
        }
    }
    return o;
}

static cJSON *enum_json(SchemaPrint *pr, const AVRO_SCHEMA *s) {
    cJSON *o = named_object(pr, "enum", s);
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

/* A reference as the full name its type was printed under (the name it was
 * parsed as, for a tree put together by hand). */
static cJSON *reference_json(const SchemaPrint *pr, const AVRO_SCHEMA *s) {
    const auto full = pr->full.find(s->ref);
    if (full != pr->full.end()) return cJSON_CreateString(full->second.c_str());
    if (s->name) return cJSON_CreateString(s->name);
    n_log(LOG_ERR, "an Avro type reference without a name");
    return NULL;
}

static cJSON *to_json(SchemaPrint *pr, const AVRO_SCHEMA *s, int depth) {
    if (!s) return NULL;
    if (depth > AVRO_SCHEMA_MAX_DEPTH) {
        _avro_log_too_deep();
        return NULL;
    }
    if (s->ref) return reference_json(pr, s);
    cJSON *o = NULL;
    switch (s->type) {
        case AVRO_RECORD:
            return record_json(pr, s, depth);
        case AVRO_ENUM:
            return enum_json(pr, s);
        case AVRO_ARRAY:
            o = cJSON_CreateObject();
            if (o && add_string(o, "type", "array") && add_schema(pr, o, "items", s->items, depth)) return o;
            break;
        case AVRO_MAP:
            o = cJSON_CreateObject();
            if (o && add_string(o, "type", "map") && add_schema(pr, o, "values", s->values, depth)) return o;
            break;
        case AVRO_UNION:
            o = cJSON_CreateArray();
            if (!o) break;
            for (size_t i = 0; i < s->nb_branches; i++)
                if (!add_to_array(o, to_json(pr, s->union_branches[i], depth + 1))) {
                    cJSON_Delete(o);
                    return NULL;
                }
            return o;
        case AVRO_FIXED: {
            /* the size as its integer digits: cJSON would print a large one
             * with 15 significant digits, a different size */
            char digits[32];
            *std::to_chars(digits, digits + sizeof(digits) - 1, s->fixed_size).ptr = '\0';
            o = named_object(pr, "fixed", s);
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
    SchemaPrint pr;
    cJSON *j = to_json(&pr, schema, 0);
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

size_t _avro_min_size(const AVRO_SCHEMA *s, int depth) {
    if (!s || depth > AVRO_SCHEMA_MAX_DEPTH) return 1;
    s = _avro_resolved(s);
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
