/* The static object table and its loader. */
#include "static_object_def.h"

#include <cstdlib>

#include "asset_root.h"
#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Reads static object JSON files into a table that grows with each load until it is cleared. The
// directory walk calls load_static_object_json for each file; it parses the text, fills a local
// record through fill_object, appends it and frees the tree. The remaining functions pass straight
// through to the table.
static DefTable<StaticObjectDef, STATIC_OBJECT_DEFS_MAX, 0, &StaticObjectDef::object_id> g_static_objects;

static const char *const PREFIX = "static_object_defs";

// Expects a zeroed record, because footprint_count is used as the running write position.
static void fill_object(StaticObjectDef *o, const cJSON *root, const char *id) {
    json_copy_text(o->object_id, sizeof(o->object_id), id);
    json_copy_text(o->display_name, sizeof(o->display_name), json_get_string_def(root, "display_name", o->object_id));
    json_copy_text(o->sprite_path, sizeof(o->sprite_path), json_get_string_def(root, "sprite_path", ""));
    // Only a JSON true makes a wall; a number such as 1 does not.
    o->is_wall = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "is_wall")) ? 1 : 0;
    const cJSON *fp = cJSON_GetObjectItemCaseSensitive(root, "footprint");
    const cJSON *e;
    if (cJSON_IsArray(fp)) cJSON_ArrayForEach(e, fp) {
            // Tiles past the sixteenth are dropped, which keeps the writes inside the array.
            if (o->footprint_count >= STATIC_OBJECT_FOOTPRINT_MAX) break;
            o->footprint[o->footprint_count++] = FootprintTile{json_get_int(e, "dx", 0), json_get_int(e, "dy", 0)};
        }
    // A missing, empty or non-array footprint becomes the anchor cell alone, so the count is at
    // least 1.
    if (o->footprint_count == 0) o->footprint[o->footprint_count++] = FootprintTile{0, 0};
    /* a wall piece stands on one cell */
    if (o->is_wall && o->footprint_count > 1) o->footprint_count = 1;
}

int load_static_object_json(const char *filepath) {
    // Checked first so that a full table costs no file read or parse.
    if (g_static_objects.full()) return 0;
    size_t len = 0;
    char *buf = file_read_buf(filepath, &len);
    if (!buf) return 0;
    cJSON *root = cjson_parse_safe(buf);
    // The tree holds its own copies of the strings, so the text can go before the parse result is
    // even checked.
    free(buf);
    if (!root) return 0;
    int added = 0;
    const char *id = json_get_string(root, "object_id");
    if (id) {
        StaticObjectDef o{};
        fill_object(&o, root, id);
        const StaticObjectDef *s = g_static_objects.append(&o);
        if (s) {
            n_log(LOG_DEBUG, "Loaded static object def: '%s' (%s) footprint=%d%s", s->object_id, s->display_name,
                  s->footprint_count, s->is_wall ? " [wall]" : "");
            added = 1;
        }
    }
    // Freed only here because id points into the tree and fill_object reads from it.
    cJSON_Delete(root);
    return added;
}

static const DefFamily STATIC_FAMILY = {PREFIX, nullptr, DEF_WALK_SUBDIRS, LOG_DEBUG, "static_object_defs: directory ",
                                        " not found", load_static_object_json};

int static_object_defs_load(const char *dir) {
    if (!dir) return 0;
    return def_load_dir(&STATIC_FAMILY, dir);
}

int static_object_defs_load_default(void) { return asset_root_load_dir("objects/static", static_object_defs_load); }

const StaticObjectDef *static_object_def_get(const char *object_id) { return g_static_objects.get(object_id); }
int static_object_defs_count(void) { return g_static_objects.count(); }
const StaticObjectDef *static_object_def_get_by_index(int index) { return g_static_objects.get_by_index(index); }
void static_object_defs_clear(void) { g_static_objects.clear(); }
