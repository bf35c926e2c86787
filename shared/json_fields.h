/* Reading one member of a content JSON object into a fixed field, the way
 * every file of the world model reads them: a value of the wrong JSON type
 * counts as absent and takes the default. Header-only, nothing logs. */
#ifndef VASKORO_SHARED_JSON_FIELDS_H
#define VASKORO_SHARED_JSON_FIELDS_H

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdio>

/* The member key of obj, or NULL when obj is not an object or lacks it. */
static inline const cJSON *jget(const cJSON *obj, const char *key) {
    return cJSON_IsObject(obj) ? cJSON_GetObjectItemCaseSensitive(obj, key) : nullptr;
}

/* Integers through valueint: cJSON saturates it, where casting valuedouble
 * of a value like 1e300 would be undefined. */
static inline int jint(const cJSON *obj, const char *key, int def) {
    const cJSON *v = jget(obj, key);
    return cJSON_IsNumber(v) ? v->valueint : def;
}

static inline double jdouble(const cJSON *obj, const char *key, double def) {
    const cJSON *v = jget(obj, key);
    return cJSON_IsNumber(v) ? v->valuedouble : def;
}

/* Copies a string value into a fixed field, cut to size - 1 bytes. */
static inline void jtext(const cJSON *obj, const char *key, char *dst, size_t size, const char *def = "") {
    const cJSON *v = jget(obj, key);
    const char *src = (cJSON_IsString(v) && v->valuestring) ? v->valuestring : def;
    snprintf(dst, size, "%s", src);
}
#define JTEXT(obj, key, field, ...) jtext((obj), (key), (field), sizeof(field) __VA_OPT__(, ) __VA_ARGS__)

#endif
