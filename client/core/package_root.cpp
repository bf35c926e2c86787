/* Finding the packaged tree from the settings, the working directory or
 * the program's own place. */
#include "core/package_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "asset_root.h"
#include "vaskoro/n_log.h"

namespace {

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* The folder part of path: "" for a name without one, "/" for the top. */
std::string parent_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char *install(const std::string &root, const char *why) {
    const std::string tree = root == "." ? std::string(ASSET_ROOT_DIR) : root + "/" + ASSET_ROOT_DIR;
    asset_root_set_package_dir(tree.c_str());
    n_log(LOG_INFO, "packaged assets: %s (%s)", asset_root_package_dir(), why);
    return asset_root_package_dir();
}

} // namespace

int package_root_holds_tree(const char *root) {
    if (!root || !root[0]) return 0;
    return is_dir(std::string(root) + "/" + ASSET_ROOT_DIR + "/locale") ? 1 : 0;
}

const char *package_root_choose(const char *configured_root, const char *program_path) {
    if (configured_root && configured_root[0]) {
        if (package_root_holds_tree(configured_root)) return install(configured_root, "asset_root of the settings");
        n_log(LOG_WARNING, "packaged assets: the configured asset_root '%s' holds no %s/locale; looking elsewhere",
              configured_root, ASSET_ROOT_DIR);
    }
    if (package_root_holds_tree(".")) return install(".", "the working directory");
    if (program_path && program_path[0] == '/') {
        std::string dir = parent_of(program_path);
        for (int up = 0; up <= PACKAGE_ROOT_PARENTS && !dir.empty(); up++) {
            if (package_root_holds_tree(dir.c_str())) return install(dir, "beside the program");
            if (dir == "/") break;
            dir = parent_of(dir);
        }
    }
    asset_root_set_package_dir(nullptr);
    n_log(LOG_WARNING, "packaged assets: no %s/locale here, in the settings' asset_root or beside the program; "
                       "fonts, language and pictures will be missing",
          ASSET_ROOT_DIR);
    return asset_root_package_dir();
}

const char *package_root_beside(const char *name, char *buf, size_t size) {
    if (!name || !buf || size == 0) return nullptr;
    const std::string root = parent_of(asset_root_package_dir());
    const std::string path = root.empty() ? std::string(name) : root == "/" ? "/" + std::string(name) : root + "/" + name;
    if (path.size() >= size) return nullptr;
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return buf;
}

const char *package_root_program_path(char *buf, size_t size) {
    if (!buf || size < 2) return nullptr;
    const ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0 || (size_t)n >= size - 1) return nullptr;
    buf[n] = '\0';
    return buf;
}
