/* JSON accessors: thin, NULL-tolerant reads of a cJSON tree with defaults
 * in place of type checks. Missing results are the only signal; no logging. */
#include "vaskoro/n_json.h"
#include "vaskoro/n_json_locale.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_str.h"

namespace {

/* A string node's text, or NULL. */
const char *text_of(const N_JSON *v) {
    return (v && cJSON_IsString(v) && v->valuestring) ? v->valuestring : NULL;
}

}  // namespace

/* Every parse runs under the thread's "C" numeric locale: JSON numbers use
 * '.', whatever locale the process was started in. */
N_JSON *n_json_parse(const char *text) {
    if (!text) return NULL;
    return json_parse_c_locale(text, strlen(text));
}

N_JSON *n_json_parse_len(const char *text, size_t len) {
    if (!text || len == 0) return NULL;
    return json_parse_c_locale(text, len);
}

N_JSON *n_json_parse_file(const char *path) {
    if (!path) return NULL;
    N_STR *buf = file_to_nstr(path);
    if (!buf) return NULL;
    N_JSON *root = NULL;
    if (buf->data && buf->written > 0) root = json_parse_c_locale(buf->data, buf->written);
    free_nstr(&buf);
    return root;
}

void n_json_free(N_JSON **root) {
    if (!root || !*root) return;
    cJSON_Delete(*root);
    *root = NULL;
}

N_JSON *n_json_get(const N_JSON *obj, const char *key) {
    if (!obj || !key) return NULL;
    return cJSON_GetObjectItemCaseSensitive(obj, key);
}

const char *n_json_string(const N_JSON *obj, const char *key, const char *dflt) {
    const char *s = text_of(n_json_get(obj, key));
    return s ? s : dflt;
}

char *n_json_string_dup(const N_JSON *obj, const char *key) {
    const char *s = text_of(n_json_get(obj, key));
    return s ? strdup(s) : NULL;
}

long n_json_int(const N_JSON *obj, const char *key, long dflt) {
    const N_JSON *v = n_json_get(obj, key);
    if (!v || !cJSON_IsNumber(v)) return dflt;
    double d = v->valuedouble;
    /* Converting a double outside long's range (or an infinity, which the
     * parser gives for 1e400) is undefined: clamp. NaN has no integer. */
    if (std::isnan(d)) return dflt;
    if (d >= static_cast<double>(LONG_MAX)) return LONG_MAX; /* 2^63 exactly */
    if (d <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(d);
}

double n_json_number(const N_JSON *obj, const char *key, double dflt) {
    const N_JSON *v = n_json_get(obj, key);
    return (v && cJSON_IsNumber(v)) ? v->valuedouble : dflt;
}

int n_json_bool(const N_JSON *obj, const char *key, int dflt) {
    return n_json_as_bool(n_json_get(obj, key), dflt);
}

int n_json_is_array(const N_JSON *v) { return (v && cJSON_IsArray(v)) ? TRUE : FALSE; }

int n_json_is_object(const N_JSON *v) { return (v && cJSON_IsObject(v)) ? TRUE : FALSE; }

int n_json_is_number(const N_JSON *v) { return (v && cJSON_IsNumber(v)) ? TRUE : FALSE; }

int n_json_is_string(const N_JSON *v) { return (v && cJSON_IsString(v)) ? TRUE : FALSE; }

size_t n_json_array_size(const N_JSON *arr) {
    if (!n_json_is_array(arr)) return 0;
    size_t n = 0;
    for (const N_JSON *e = arr->child; e; e = e->next) n++;
    return n;
}

N_JSON *n_json_array_at(const N_JSON *arr, size_t i) {
    /* Walked here with a size_t: cJSON's int index would turn 2^32 into 0. */
    if (!n_json_is_array(arr)) return NULL;
    N_JSON *e = arr->child;
    while (e && i > 0) {
        e = e->next;
        i--;
    }
    return e;
}

N_JSON *n_json_first(const N_JSON *v) {
    if (!v || !(cJSON_IsArray(v) || cJSON_IsObject(v))) return NULL;
    return v->child;
}

N_JSON *n_json_next(const N_JSON *v) { return v ? v->next : NULL; }

const char *n_json_key(const N_JSON *v) { return v ? v->string : NULL; }

const char *n_json_as_string(const N_JSON *v, const char *dflt) {
    const char *s = text_of(v);
    return s ? s : dflt;
}

int n_json_as_number(const N_JSON *v, double *out) {
    if (!v || !cJSON_IsNumber(v)) return FALSE;
    if (out) *out = v->valuedouble;
    return TRUE;
}

int n_json_as_bool(const N_JSON *v, int dflt) {
    if (!v) return dflt;
    if (cJSON_IsTrue(v)) return 1;
    if (cJSON_IsFalse(v)) return 0;
    return dflt;
}
