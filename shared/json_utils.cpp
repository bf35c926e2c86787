/* One copy of the definition loaders' JSON and file helpers: every family
 * reads, parses and defaults its keys through these. */
#include "json_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content_file.h"
#include "loc.h"
#include "rules_math.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

// Carries a definition file from disk to typed values: the bounded read gives a buffer, the parse
// turns it into a tree, and the getters pull out members or fall back to a default. The getters
// look their key up through one helper, so a parent that is no object ends in the same default as
// a missing key. Texts they return point into the tree and must be copied, as json_copy_text does,
// before the tree is deleted. The item and stat parsers at the end are built from these getters.
char *file_read_buf(const char *path, size_t *out_len) {
    if (out_len) *out_len = 0;
    std::string text;
    if (!path || !content_read_file(path, DEF_FILE_MAX, &text)) return nullptr;
    char *buf = static_cast<char *>(malloc(text.size() + 1));
    if (!buf) return nullptr;
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    if (out_len) *out_len = text.size();
    return buf;
}

int file_write_str(const char *path, const char *mode, const char *s, int append_nl) {
    __n_assert(path, return 0);
    __n_assert(mode, return 0);
    __n_assert(s, return 0);
    std::string text(s);
    if (append_nl) text += '\n';
    // Only the exact mode "a" appends in place; "w" or any other text takes the atomic
    // replacement, whose result is returned directly.
    if (strcmp(mode, "a") != 0)
        return n_file_write_atomic(path, reinterpret_cast<const unsigned char *>(text.data()), text.size(), 0) ? 1 : 0;
    FILE *f = fopen(path, "a");
    if (!f) {
        n_log(LOG_ERR, "file_write_str: cannot open %s for appending", path);
        return 0;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may only reach the file here, and a full disk can first show up at
    // this point.
    ok = (fclose(f) == 0) && ok;
    if (!ok) n_log(LOG_ERR, "file_write_str: cannot write %s", path);
    return ok ? 1 : 0;
}

/* The process-wide LC_NUMERIC is never switched: the per-thread guard inside
 * json_parse_c_locale keeps other threads' number formatting untouched. */
cJSON *cjson_parse_safe(const char *buf) { return buf ? json_parse_c_locale(buf, strlen(buf)) : nullptr; }

static const cJSON *member(const cJSON *obj, const char *key) {
    // cJSON's type tests accept NULL and answer false, so callers can test the result without
    // checking it first.
    return (cJSON_IsObject(obj) && key) ? cJSON_GetObjectItemCaseSensitive(obj, key) : nullptr;
}

const char *json_get_string(const cJSON *obj, const char *key) {
    const cJSON *v = member(obj, key);
    return (cJSON_IsString(v) && v->valuestring) ? v->valuestring : nullptr;
}

const char *json_get_string_def(const cJSON *obj, const char *key, const char *fallback) {
    const char *s = json_get_string(obj, key);
    return s ? s : fallback;
}

int json_get_int(const cJSON *obj, const char *key, int def) {
    const cJSON *v = member(obj, key);
    return cJSON_IsNumber(v) ? v->valueint : def;
}

int json_get_bool(const cJSON *obj, const char *key, int def) {
    const cJSON *v = member(obj, key);
    return cJSON_IsBool(v) ? (cJSON_IsTrue(v) ? 1 : 0) : def;
}

int json_get_item_flag(const cJSON *obj, const char *key, const char *item_id) {
    const cJSON *v = member(obj, key);
    // A missing key is the normal case and stays silent. With "tradeable": 0 the warning is logged
    // and the result is 1; only a real false gives 0.
    if (v && !cJSON_IsBool(v))
        n_log(LOG_WARNING, "item '%s': \"%s\" is not true or false, so it stays true", item_id ? item_id : "?", key);
    return json_get_bool(obj, key, 1);
}

double json_get_double(const cJSON *obj, const char *key, double def) {
    const cJSON *v = member(obj, key);
    return cJSON_IsNumber(v) ? v->valuedouble : def;
}

float json_get_float(const cJSON *obj, const char *key, float def) {
    const cJSON *v = member(obj, key);
    if (!cJSON_IsNumber(v)) return def;
    return rules_clamp_float(v->valuedouble);
}

int64_t json_get_i64(const cJSON *obj, const char *key, int64_t def) {
    const cJSON *v = member(obj, key);
    if (!cJSON_IsNumber(v)) return def;
    double d = v->valuedouble;
    // NaN fails both range comparisons below and would reach the cast, where converting it is
    // undefined.
    if (d != d) return 0;
    /* 2^63 is exact as a double; everything at or past it saturates */
    if (d >= 9223372036854775808.0) return INT64_MAX;
    // -2^63 is INT64_MIN itself, so including equality changes no value. What passes both tests
    // fits the type, and the cast drops the fraction: -2.9 gives -2.
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int json_get_int_trunc(const cJSON *obj, const char *key, int def) {
    const cJSON *v = member(obj, key);
    return cJSON_IsNumber(v) ? rules_trunc_int(v->valuedouble) : def;
}

void json_copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    // The text goes through "%s" so that a percent sign in it is copied as is, not read as a
    // format.
    snprintf(dst, size, "%s", src ? src : "");
}

void def_localise(char *field, size_t size, const char *prefix, const char *id, const char *suffix) {
    char key[192];
    /* a key cut short could name another entry; ids are at most 63 bytes, so
     * this only guards against a caller's misuse */
    int n = snprintf(key, sizeof(key), "%s.%s.%s", prefix, id, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(key)) return;
    loc_apply(field, size, key);
}

void item_def_parse_common(const cJSON *json, const char *item_id, char *display_name, size_t display_name_size,
                           int *base_price, int *tradeable, int *level_required, int *droppable) {
    const char *name = json_get_string(json, "display_name");
    // An empty display_name counts as missing. The field is filled before def_localise runs,
    // because that call leaves the text alone when it finds no entry, and the file's name or the
    // id then remains.
    json_copy_text(display_name, display_name_size, (name && name[0]) ? name : item_id);
    if (item_id) def_localise(display_name, display_name_size, "item", item_id, "name");
    // Each output pointer may be NULL for a caller without that field; its key is then not read,
    // so a wrongly typed flag draws no warning either.
    if (base_price) *base_price = json_get_int(json, "base_price", 10);
    if (tradeable) *tradeable = json_get_item_flag(json, "tradeable", item_id);
    if (level_required) {
        int lvl = json_get_int(json, "level_required", 0);
        *level_required = lvl < 0 ? 0 : lvl;
    }
    if (droppable) *droppable = json_get_item_flag(json, "droppable", item_id);
}

static int stat_req_geti_(const cJSON *req, const char *key) {
    // A missing or non-number stat reads as 0, the same as no requirement; a negative one is
    // raised to 0.
    int v = json_get_int(req, key, 0);
    return v < 0 ? 0 : v;
}

void stat_requirements_parse(const cJSON *json, StatRequirements *req) {
    if (!req) return;
    *req = StatRequirements{};
    const cJSON *r = member(json, "requirements");
    // Without a "requirements" object the record stays as zeroed above, so nothing from an earlier
    // use of *req survives.
    if (!cJSON_IsObject(r)) return;
    req->str = stat_req_geti_(r, "str");
    req->dex = stat_req_geti_(r, "dex");
    req->con = stat_req_geti_(r, "con");
    // The field is called intel because int is a keyword; the JSON key stays "int".
    req->intel = stat_req_geti_(r, "int");
    req->wis = stat_req_geti_(r, "wis");
    req->cha = stat_req_geti_(r, "cha");
}
