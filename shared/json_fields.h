/* Reading one member of a content JSON object into a fixed field, on top of
 * the typed getters of json_utils.h (a value of the wrong JSON type counts
 * as absent and takes the default). Header-only, nothing logs. */
#ifndef VASKORO_SHARED_JSON_FIELDS_H
#define VASKORO_SHARED_JSON_FIELDS_H

#include <cjson/cJSON.h>

#include "json_utils.h"

/* The member key of obj, or NULL when obj is not an object or lacks it; for
 * the type tests (cJSON_IsNumber, cJSON_IsArray) of required members. */
static inline const cJSON *jget(const cJSON *obj, const char *key) {
    return cJSON_IsObject(obj) ? cJSON_GetObjectItemCaseSensitive(obj, key) : nullptr;
}

/* JTEXT(obj, key, field[, default]): copies the member's text into the
 * fixed array field, cut to its size; the default (else "") when absent or
 * not a string. */
#define JTEXT_DEFAULT_(obj, key, field, def, ...) json_copy_text((field), sizeof(field), json_get_string_def((obj), (key), (def)))
#define JTEXT(obj, key, field, ...) JTEXT_DEFAULT_(obj, key, field __VA_OPT__(, ) __VA_ARGS__, "")

#endif
