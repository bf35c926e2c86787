/* The helpers every definition loader reads its files with: a bounded whole
 * file read, the locale-safe parse, typed member getters that treat a value
 * of the wrong JSON type as absent, and the two record parts several
 * families share (the common item keys and the stat requirements). */
#ifndef VASKORO_SHARED_JSON_UTILS_H
#define VASKORO_SHARED_JSON_UTILS_H

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "stat_requirements.h"

/* Largest definition file read, in bytes. */
#define DEF_FILE_MAX 65536

/* Reads the whole regular file path: 1 .. DEF_FILE_MAX bytes. Returns a
 * malloc'ed, NUL-terminated copy (the caller frees it) with its length in
 * *out_len, or NULL (nothing allocated) when it cannot be opened or read or
 * its size is out of range. Logs nothing: the loader words the line. */
char *file_read_buf(const char *path, size_t *out_len);

/* Writes s (and a newline when append_nl) to path. Mode "a" appends;
 * any other mode writes the whole file through "<path>.tmp" and one rename,
 * so a reader never sees half of it. 1 on success; 0 (logged) for a NULL
 * argument or a failed write, the target then keeping what it held. */
int file_write_str(const char *path, const char *mode, const char *s, int append_nl);

/* Parses NUL-terminated text with "C" numbers on this thread only (other
 * threads keep formatting in their locale). The tree, which the caller frees
 * with cJSON_Delete, or NULL for NULL text or invalid JSON. Logs nothing. */
cJSON *cjson_parse_safe(const char *buf);

/* The member's text when it is a string, else NULL. */
const char *json_get_string(const cJSON *obj, const char *key);
/* The member's text when it is a string, else fallback. */
const char *json_get_string_def(const cJSON *obj, const char *key, const char *fallback);
/* cJSON's valueint (truncated, saturated to int) when a number, else def. */
int json_get_int(const cJSON *obj, const char *key, int def);
/* 1 or 0 when the member is a boolean, else def (a number is not one). */
int json_get_bool(const cJSON *obj, const char *key, int def);
/* The member's value when a number, else def. */
double json_get_double(const cJSON *obj, const char *key, double def);
/* As json_get_double, narrowed to float with values past the float range
 * clamped to its largest finite value (NaN cannot come from JSON text). */
float json_get_float(const cJSON *obj, const char *key, float def);
/* The number truncated toward zero and clamped to the int64 range, else
 * def: a synced file holding 1e300 must not make the conversion undefined. */
int64_t json_get_i64(const cJSON *obj, const char *key, int64_t def);
/* The same, clamped to the int range. */
int json_get_int_trunc(const cJSON *obj, const char *key, int def);

/* Copies src into a fixed field of size bytes, cut and NUL-terminated. */
void json_copy_text(char *dst, size_t size, const char *src);

/* An item's yes-or-no key ("tradeable", "droppable"): its boolean, else
 * 1. A value that is there but no boolean (a 0 written for false) is
 * logged as a warning naming the item, since it leaves the item tradeable
 * or droppable unlike what its author meant. Cannot fail. */
int json_get_item_flag(const cJSON *obj, const char *key, const char *item_id);

/* The item keys weapons, clothes and potions share, from the file's root:
 * "display_name" (else the id; then localised with "item.<id>.name"),
 * "base_price" (10), "tradeable" (1, booleans only), "level_required"
 * (negative gives 0; else 0) and "droppable" (1). Cannot fail. */
void item_def_parse_common(const cJSON *json, const char *item_id, char *display_name, size_t display_name_size,
                           int *base_price, int *tradeable, int *level_required, int *droppable);

/* Localises a field in place with the key "<prefix>.<id>.<suffix>"; the text
 * stays when the locale tables hold no such key. */
void def_localise(char *field, size_t size, const char *prefix, const char *id, const char *suffix);

/* Fills *req from the root's "requirements" object: all six 0 first, then
 * each of "str", "dex", "con", "int" (intel), "wis", "cha" that is a number,
 * negative values giving 0. Cannot fail (NULL req: nothing happens). */
void stat_requirements_parse(const cJSON *json, StatRequirements *req);

#endif
