/* The player-type scan of the "players" asset directory. */
#include "player_type.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asset_root.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

namespace {

// Turns the sub-directories of the "players" asset folder into one array sorted by folder name and
// closed by an empty entry. player_type_scan opens each candidate, keeps it when holds_type_files
// finds a matching file, fills both names from the folder and then lets read_type_json replace the
// display name. Records gather in a vector first, because the size of the calloc'd result is known
// only after the walk. player_type_count depends on the empty closing entry, and
// player_type_scan_free releases the block.
bool ends_with(const char *name, const char *tail) {
    size_t n = strlen(name), t = strlen(tail);
    // The strict comparison refuses a file called just ".png". For "run.png", n is 7 and t is 4,
    // so the compare starts at offset 3.
    return n > t && strcmp(name + n - t, tail) == 0;
}

/* 1 when dir holds a sprite strip or a type.json: then it is a type. */
bool holds_type_files(DIR *d) {
    // Leaves the stream wherever the first match stopped it; closing it stays with the caller.
    struct dirent *e;
    while ((e = readdir(d)) != nullptr)
        if (ends_with(e->d_name, ".png") || strcmp(e->d_name, "type.json") == 0) return true;
    return false;
}

/* type.json's non-empty "display_name", when the file is there and sound. */
void read_type_json(const char *dir, PlayerTypeDef *t) {
    char path[1024];
    snprintf(path, sizeof(path), "%.500s/type.json", dir);
    size_t len = 0;
    char *buf = file_read_buf(path, &len);
    if (!buf) return;
    cJSON *root = cjson_parse_safe(buf);
    free(buf);
    const char *name = json_get_string(root, "display_name");
    if (name && name[0]) json_copy_text(t->display_name, sizeof(t->display_name), name);
    cJSON_Delete(root);
}

} // namespace

PlayerTypeDef *player_type_scan(void) {
    char base[512];
    const char *dir = asset_root_resolve("players", base, sizeof(base));
    DIR *d = dir ? opendir(dir) : nullptr;
    std::vector<PlayerTypeDef> found;
    if (!d) {
        n_log(LOG_WARNING, "player_type_scan: no player-type directory (%s)", dir ? dir : "unresolved");
    } else {
        struct dirent *e;
        // The size is tested before readdir, so the walk ends at 32 types. The sort comes later,
        // so in a fuller directory the read order decides which ones are kept.
        while (found.size() < PLAYER_TYPES_MAX && (e = readdir(d)) != nullptr) {
            if (e->d_name[0] == '.') continue;
            char sub[1024];
            snprintf(sub, sizeof(sub), "%.500s/%.255s", dir, e->d_name);
            // opendir doubles as the directory test: it fails on a plain file, which is then
            // skipped.
            DIR *sd = opendir(sub);
            if (!sd) continue;
            bool is_type = holds_type_files(sd);
            closedir(sd);
            if (!is_type) continue;
            PlayerTypeDef t{};
            snprintf(t.dir_name, sizeof(t.dir_name), "%.63s", e->d_name);
            /* without a type.json the folder's name stands for the type, as
             * a name is written: "man" reads "Man" in the chooser */
            snprintf(t.display_name, sizeof(t.display_name), "%.63s", e->d_name);
            // Must run before read_type_json, so that a name from type.json keeps its own
            // capitals.
            if (t.display_name[0] >= 'a' && t.display_name[0] <= 'z') t.display_name[0] = (char)(t.display_name[0] - 'a' + 'A');
            read_type_json(sub, &t);
            found.push_back(t);
        }
        closedir(d);
        std::sort(found.begin(), found.end(), [](const PlayerTypeDef &a, const PlayerTypeDef &b) {
            return strcmp(a.dir_name, b.dir_name) < 0;
        });
    }
    // The extra zeroed element is the terminator; with nothing found it is the whole array.
    PlayerTypeDef *list = static_cast<PlayerTypeDef *>(calloc(found.size() + 1, sizeof(PlayerTypeDef)));
    if (!list) {
        n_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "list", found.size() + 1,
              "PlayerTypeDef", strerror(errno), __LINE__, __FILE__);
        return nullptr;
    }
    if (!found.empty()) memcpy(list, found.data(), found.size() * sizeof(PlayerTypeDef));
    if (d) n_log(LOG_INFO, "player_type_scan: found %d player types", static_cast<int>(found.size()));
    return list;
}

void player_type_scan_free(PlayerTypeDef *list) {
    if (!list) {
        n_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", "list", __LINE__, __FILE__);
        return;
    }
    free(list);
}

int player_type_count(const PlayerTypeDef *list) {
    if (!list) return 0;
    int n = 0;
    while (n < PLAYER_TYPES_MAX && list[n].dir_name[0]) n++;
    return n;
}
