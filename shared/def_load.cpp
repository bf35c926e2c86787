/* Directory walks and the read-and-parse step of every definition family:
 * names in, one load_file call per definition file, counts out. */
#include "def_load.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dir_id.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

namespace {

struct Walker {
    const DefFamily *fam;
    std::vector<DirId> open; /* the directories from the top down to the current one */
    bool stop = false;       /* the family's loader asked to end the walk */
};

/* "dir/name" into out when it fits in limit bytes (terminator included);
 * otherwise the family's "cannot open" warning names the whole path. */
bool join(const DefFamily *fam, const char *dir, const char *name, size_t limit, std::string &out) {
    out.assign(dir);
    out += '/';
    out += name;
    if (out.size() < limit) return true;
    n_log(LOG_WARNING, "%s: cannot open %s", fam->prefix, out.c_str());
    return false;
}

int walk_dir(Walker &w, DIR *d, const char *path, int depth);

/* Enters sub-directory path when it opens and is not already on the walk. */
int enter(Walker &w, const char *path, int depth) {
    DIR *d = opendir(path);
    if (!d) return 0;
    struct stat st;
    /* a link or bind mount back into a directory being walked: entering it
     * would recurse until the stack runs out */
    if (fstat(dirfd(d), &st) == 0 && dir_id_seen(w.open, st)) {
        n_log(LOG_WARNING, "%s: %s leads back into a directory being walked, not entered", w.fam->prefix, path);
        closedir(d);
        return 0;
    }
    return walk_dir(w, d, path, depth);
}

int walk_dir(Walker &w, DIR *d, const char *path, int depth) {
    const DefFamily *fam = w.fam;
    struct stat st;
    if (fstat(dirfd(d), &st) == 0) w.open.push_back(dir_id_of(st));
    size_t pushed = w.open.size();
    size_t limit = depth == 0 ? DEF_PATH_MAX : DEF_SUBPATH_MAX;
    bool subdirs = fam->walk != DEF_WALK_FLAT;
    bool files_here = !(fam->walk == DEF_WALK_SUBDIRS && depth == 0);
    bool deeper = fam->walk == DEF_WALK_RECURSIVE ||
                  (fam->walk != DEF_WALK_FLAT && fam->walk != DEF_WALK_RECURSIVE && depth == 0);
    /* the clothing walk reads its slot directories' files by name alone */
    bool skip_dots = subdirs && !(fam->walk == DEF_WALK_SUBDIRS && depth > 0);
    int loaded = 0;
    std::string child;
    struct dirent *e;
    while (!w.stop && (e = readdir(d)) != nullptr) {
        const char *name = e->d_name;
        if (skip_dots && name[0] == '.') continue;
        if (files_here && def_is_json_name(name)) {
            if (!join(fam, path, name, limit, child)) continue;
            int r = fam->load_file(child.c_str());
            if (r < 0)
                w.stop = true;
            else
                loaded += r;
            continue;
        }
        if (!deeper || name[0] == '.') continue;
        if (!join(fam, path, name, limit, child)) continue;
        if (depth + 1 > DEF_WALK_MAX_DEPTH) {
            struct stat cst;
            if (stat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode))
                n_log(LOG_WARNING, "%s: %s is more than %d directories deep, not entered", fam->prefix, child.c_str(),
                      DEF_WALK_MAX_DEPTH);
            continue;
        }
        loaded += enter(w, child.c_str(), depth + 1);
        w.open.resize(pushed);
    }
    closedir(d);
    return loaded;
}

} // namespace

int def_is_json_name(const char *name) {
    if (!name) return 0;
    size_t n = strlen(name);
    return (n > 5 && strcmp(name + n - 5, ".json") == 0) ? 1 : 0;
}

int def_load_dir(const DefFamily *fam, const char *dir) {
    if (!fam || !fam->load_file || !dir) return 0;
    DIR *d = opendir(dir);
    if (!d) {
        if (fam->open_dir_head)
            n_log(fam->open_dir_level, "%s'%s'%s", fam->open_dir_head, dir, fam->open_dir_tail ? fam->open_dir_tail : "");
        return 0;
    }
    Walker w{fam, {}};
    int loaded = walk_dir(w, d, dir, 0);
    if (fam->summary)
        n_log(LOG_INFO, fam->summary, loaded, dir);
    else if (fam->noun)
        n_log(LOG_INFO, "%s: loaded %d %s definitions from '%s'", fam->prefix, loaded, fam->noun, dir);
    return loaded;
}

cJSON *def_load_json(const char *prefix, const char *path) {
    size_t len = 0;
    char *buf = file_read_buf(path, &len);
    if (!buf) {
        n_log(LOG_WARNING, "%s: cannot open %s", prefix, path ? path : "(null)");
        return nullptr;
    }
    cJSON *root = cjson_parse_safe(buf);
    free(buf);
    if (!root) n_log(LOG_WARNING, "%s: failed to parse %s", prefix, path);
    return root;
}

void def_log_full(const char *prefix, int limit) {
    n_log(LOG_WARNING, "%s: max definitions reached (%d)", prefix, limit);
}

int def_type_passes(const DefFileRules *rules, const char *type) {
    if (!type) return rules->untyped_passes ? 1 : 0;
    for (int i = 0; i < DEF_TYPES_MAX && rules->types[i]; i++)
        if (strcmp(type, rules->types[i]) == 0) return 1;
    return 0;
}

int def_reload_dir(const DefFamily *fam, const char *dir, void (*clear)(void), int (*count)(void), const char *noun) {
    if (!dir) return 0;
    clear();
    def_load_dir(fam, dir);
    int n = count();
    n_log(LOG_INFO, "%s: loaded %d %s definitions from '%s' (recursive)", fam->prefix, n, noun, dir);
    return n;
}

void def_log_no_id(const char *prefix, const char *path) { n_log(LOG_WARNING, "%s: no 'id' in %s", prefix, path); }

void def_log_duplicate(const char *prefix, const char *id) {
    n_log(LOG_DEBUG, "%s: duplicate id '%s', skipping", prefix, id);
}
