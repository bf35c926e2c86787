/* The minimap's explored chunks kept across logins: each account's own
 * "config/explored_<account>.json" holds, per map id, the chunks its player
 * has stood in, as {"maps": {"<map>": [[cx, cy], ...]}}. Read when the grid
 * is bound to a map, written (whole, by a rename) while played and when
 * the map or the world is left. The file is the player's, and a hand-edited
 * or cut one only loses what it held. */
#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/client_gui.h"
#include "ui/minimap.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

/* The account's file as a tree, or NULL when it is missing; a file that
 * cannot be read or parsed is logged and read as NULL too. */
cJSON *read_store(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    unsigned char *text = nullptr;
    size_t len = 0;
    if (!n_file_read_bounded(path, MINIMAP_EXPLORED_FILE_MAX, &text, &len)) return nullptr;
    cJSON *root = json_parse_c_locale(reinterpret_cast<const char *>(text), len);
    std::free(text);
    if (!cJSON_IsObject(root)) {
        n_log(LOG_WARNING, "minimap: '%s' is not the explored chunks' file; read as nothing explored", path);
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

/* Marks each [cx, cy] pair of list that lies in the grid; anything else in
 * it is skipped (logged once). Returns the chunks marked. */
int mark_list(Minimap *mm, const cJSON *list, const char *path) {
    int marked = 0, odd = 0;
    const cJSON *pair = nullptr;
    cJSON_ArrayForEach(pair, list) {
        const cJSON *x = cJSON_GetArrayItem(pair, 0), *y = cJSON_GetArrayItem(pair, 1);
        if (!cJSON_IsArray(pair) || cJSON_GetArraySize(pair) != 2 || !cJSON_IsNumber(x) || !cJSON_IsNumber(y) ||
            !(x->valuedouble >= -1e9 && x->valuedouble <= 1e9) || !(y->valuedouble >= -1e9 && y->valuedouble <= 1e9)) {
            odd++;
            continue;
        }
        minimap_mark_explored(mm, x->valueint, y->valueint);
        marked++;
    }
    if (odd) n_log(LOG_WARNING, "minimap: %d entries of '%s' are no chunk; skipped", odd, path);
    return marked;
}

} // namespace

void minimap_bind_explored(Minimap *mm, const char *account, const char *map_id) {
    if (!mm) return;
    mm->explored_path[0] = mm->explored_map[0] = '\0';
    mm->explored_dirty = 0;
    char path[sizeof mm->explored_path];
    if (!map_id || !map_id[0] || std::strlen(map_id) >= sizeof mm->explored_map ||
        !client_gui_user_file(path, sizeof path, "explored_", account))
        return;
    cJSON *root = read_store(path);
    const cJSON *maps = cJSON_GetObjectItemCaseSensitive(root, "maps");
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(maps, map_id);
    const int marked = cJSON_IsArray(list) ? mark_list(mm, list, path) : 0;
    cJSON_Delete(root);
    /* marking the chunks read is no news to write back */
    mm->explored_dirty = 0;
    std::snprintf(mm->explored_path, sizeof mm->explored_path, "%s", path);
    std::snprintf(mm->explored_map, sizeof mm->explored_map, "%s", map_id);
    n_log(LOG_INFO, "minimap: %d chunk(s) of %s explored before, from %s", marked, map_id, path);
}

int minimap_save_explored(Minimap *mm, double now, int force) {
    if (!mm || !mm->explored_path[0] || !mm->explored_dirty || !mm->explored) return 1;
    if (!force && now - mm->explored_saved_at < MINIMAP_EXPLORED_SAVE_S) return 1;
    cJSON *root = read_store(mm->explored_path);
    if (!root) root = cJSON_CreateObject();
    cJSON *maps = cJSON_GetObjectItemCaseSensitive(root, "maps");
    if (!cJSON_IsObject(maps)) {
        cJSON_DeleteItemFromObjectCaseSensitive(root, "maps");
        maps = cJSON_AddObjectToObject(root, "maps");
    }
    cJSON *list = cJSON_CreateArray();
    for (int y = 0; list && y < mm->grid_h; y++)
        for (int x = 0; x < mm->grid_w; x++) {
            if (!mm->explored[(size_t)y * (size_t)mm->grid_w + (size_t)x]) continue;
            const int pair[2] = {mm->origin_cx + x, mm->origin_cy + y};
            cJSON_AddItemToArray(list, cJSON_CreateIntArray(pair, 2));
        }
    char *text = nullptr;
    if (maps && list) {
        cJSON_DeleteItemFromObjectCaseSensitive(maps, mm->explored_map);
        cJSON_AddItemToObject(maps, mm->explored_map, list);
        list = nullptr;
        text = json_print_c_locale(root);
    }
    cJSON_Delete(list);
    cJSON_Delete(root);
    mkdir("config", 0755); /* the first write on a fresh machine */
    const int ok = text && n_file_write_atomic(mm->explored_path, reinterpret_cast<const unsigned char *>(text),
                                               std::strlen(text), 0600);
    std::free(text);
    if (!ok) {
        n_log(LOG_WARNING, "minimap: the explored chunks of %s could not be written to %s", mm->explored_map,
              mm->explored_path);
        return 0;
    }
    mm->explored_dirty = 0;
    mm->explored_saved_at = now;
    return 1;
}
