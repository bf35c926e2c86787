/* The asset manifest: a tree walk (or the cache file's fast path) in, a list
 * of AssetEntry out; that list to and from message 16; and the client's two
 * file operations on it, hashing a local copy and saving a download. */
#include "asset_manifest.h"

#include <ftw.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dir_id.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_msg.h"

/* Bytes per read while hashing. */
static const size_t MANIFEST_HASH_BLOCK = 8192;
/* Progress line every this many files hashed by a full scan. */
static const int MANIFEST_PROGRESS_EVERY = 10000;
/* Open directories the tree walk may hold at once. */
static const int MANIFEST_WALK_FDS = 64;
/* Full paths of files read or saved; a longer one is refused, never cut. */
static const size_t MANIFEST_FULL_PATH_MAX = 2048;
/* Longest cache file line read at once. */
static const size_t MANIFEST_CACHE_LINE = 1024;
/* Longest symbolic link target followed. */
static const size_t MANIFEST_LINK_MAX = 4096;

void free_asset_entry(void *entry) { free(entry); }

void manifest_destroy(LIST **manifest) {
    if (!manifest || !*manifest) return;
    list_destroy(manifest);
}

static bool all_digits(const char *s, const char *end) {
    if (s == end) return false;
    for (; s < end; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

int manifest_path_is_indexable(const char *rel) {
    if (!rel) return FALSE;
    if (strncmp(rel, "maps/", 5) != 0) return TRUE;
    const char *rest = rel + 5;
    const char *slash = strchr(rest, '/');
    if (!slash || strchr(slash + 1, '/')) return TRUE;
    const char *name = slash + 1;
    size_t len = strlen(name);
    if (len < 5 || strcmp(name + len - 5, ".json") != 0) return TRUE;
    const char *stem_end = name + len - 5;
    const char *underscore = static_cast<const char *>(memchr(name, '_', static_cast<size_t>(stem_end - name)));
    if (!underscore) return TRUE;
    return (all_digits(name, underscore) && all_digits(underscore + 1, stem_end)) ? FALSE : TRUE;
}

/* ------------------------------------------------------------------ */
/* hashing                                                             */

int manifest_compute_sha256(const char *filepath, char *out_hex, size_t hex_size) {
    __n_assert(filepath, return FALSE);
    __n_assert(out_hex, return FALSE);
    __n_assert(hex_size > 64, return FALSE);
    FILE *f = fopen(filepath, "rb");
    if (!f) {
        n_log(LOG_DEBUG, "manifest_compute_sha256: cannot open %s", filepath);
        return FALSE;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        n_log(LOG_ERR, "manifest_compute_sha256: cannot set up the digest for %s", filepath);
        EVP_MD_CTX_free(ctx);
        fclose(f);
        return FALSE;
    }
    unsigned char block[MANIFEST_HASH_BLOCK];
    bool ok = true;
    size_t got;
    while ((got = fread(block, 1, sizeof(block), f)) > 0) {
        if (EVP_DigestUpdate(ctx, block, got) != 1) {
            ok = false;
            break;
        }
    }
    /* A read error (a directory, a failing disk) must not pass for the digest
     * of what happened to be read. */
    if (ferror(f)) {
        n_log(LOG_ERR, "manifest_compute_sha256: read error on %s", filepath);
        ok = false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (ok && (EVP_DigestFinal_ex(ctx, digest, &digest_len) != 1 || digest_len != 32)) ok = false;
    EVP_MD_CTX_free(ctx);
    fclose(f);
    if (!ok) return FALSE;
    static const char HEX[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digest_len; i++) {
        out_hex[2 * i] = HEX[digest[i] >> 4];
        out_hex[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
    out_hex[64] = '\0';
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* entries and lists                                                   */

static AssetEntry *new_entry(const char *path) {
    AssetEntry *e = nullptr;
    Malloc(e, AssetEntry, 1);
    if (e) snprintf(e->path, sizeof(e->path), "%s", path);
    return e;
}

static bool push_entry(LIST *list, AssetEntry *e) {
    if (list_push(list, e, free_asset_entry)) return true;
    free(e);
    return false;
}

LIST *manifest_filter_prefix(LIST *manifest, const char **prefixes, int num_prefixes) {
    __n_assert(manifest, return nullptr);
    __n_assert(prefixes, return nullptr);
    LIST *out = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!out) return nullptr;
    list_foreach(node, manifest) {
        const AssetEntry *src = static_cast<const AssetEntry *>(node->ptr);
        if (!src) continue;
        for (int i = 0; i < num_prefixes; i++) {
            if (!prefixes[i] || strncmp(src->path, prefixes[i], strlen(prefixes[i])) != 0) continue;
            AssetEntry *copy = nullptr;
            Malloc(copy, AssetEntry, 1);
            if (copy) {
                *copy = *src;
                push_entry(out, copy);
            }
            break;
        }
    }
    return out;
}

/* ------------------------------------------------------------------ */
/* the manifest message                                                */

N_STR *manifest_to_netmsg(LIST *manifest) {
    __n_assert(manifest, return nullptr);
    NETW_MSG *msg = nullptr;
    if (!create_msg(&msg)) return nullptr;
    bool ok = add_int_to_msg(msg, MANIFEST_MSG_TYPE) &&
              add_int_to_msg(msg, static_cast<int>(static_cast<uint32_t>(manifest->nb_items)));
    list_foreach(node, manifest) {
        if (!ok) break;
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        if (!e) continue;
        ok = add_strdup_to_msg(msg, e->path) && add_strdup_to_msg(msg, e->sha256) &&
             add_int_to_msg(msg, static_cast<int>(e->size_bytes));
    }
    N_STR *out = ok ? make_str_from_msg(msg) : nullptr;
    delete_msg(&msg);
    return out;
}

LIST *manifest_from_netmsg(N_STR *msg) {
    __n_assert(msg, return nullptr);
    NETW_MSG *m = make_msg_from_str(msg);
    if (!m) return nullptr;
    int type = 0, count = 0;
    get_int_from_msg(m, &type);
    if (type != MANIFEST_MSG_TYPE) {
        n_log(LOG_ERR, "manifest_from_netmsg: unexpected type %d", type);
        delete_msg(&m);
        return nullptr;
    }
    get_int_from_msg(m, &count);
    LIST *list = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!list) {
        delete_msg(&m);
        return nullptr;
    }
    /* count comes from the peer: stop at the first missing string, since no
     * later entry could be complete either. */
    for (int i = 0; i < count; i++) {
        char *path = nullptr, *sha = nullptr;
        int size = 0;
        if (!get_str_from_msg(m, &path)) break;
        if (!get_str_from_msg(m, &sha)) {
            free(path);
            break;
        }
        get_int_from_msg(m, &size);
        /* The path is later joined to the cache directory: one that could
         * climb out of it (or would be cut to another name) is dropped. */
        if (!asset_path_is_safe(path)) {
            n_log(LOG_WARNING, "manifest_from_netmsg: entry %d has an unsafe path, dropped", i);
        } else if (AssetEntry *e = new_entry(path)) {
            snprintf(e->sha256, sizeof(e->sha256), "%s", sha);
            e->size_bytes = static_cast<uint32_t>(size);
            push_entry(list, e);
        }
        free(path);
        free(sha);
    }
    delete_msg(&m);
    return list;
}

/* ------------------------------------------------------------------ */
/* reading and saving single files                                     */

/* "<dir>/<rel>" into out; false (logged by the caller) when it would not fit. */
static bool join_path(char *out, size_t out_sz, const char *dir, const char *rel) {
    int n = snprintf(out, out_sz, "%s/%s", dir, rel);
    return n >= 0 && static_cast<size_t>(n) < out_sz;
}

N_STR *manifest_read_file(const char *assets_dir, const char *relative_path) {
    __n_assert(assets_dir, return nullptr);
    __n_assert(relative_path, return nullptr);
    /* A client names the file it wants: it must stay inside the tree. */
    if (!asset_path_is_safe(relative_path)) {
        n_log(LOG_ERR, "manifest_read_file: unsafe path refused");
        return nullptr;
    }
    char path[MANIFEST_FULL_PATH_MAX];
    if (!join_path(path, sizeof(path), assets_dir, relative_path)) {
        n_log(LOG_ERR, "manifest_read_file: path too long under %s", assets_dir);
        return nullptr;
    }
    FILE *f = fopen(path, "rb");
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        n_log(LOG_ERR, "manifest_read_file: cannot open %s", path);
        if (f) fclose(f);
        return nullptr;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        n_log(LOG_ERR, "manifest_read_file: cannot tell the size of %s", path);
        fclose(f);
        return nullptr;
    }
    N_STR *out = new_nstr(size > 0 ? static_cast<NSTRBYTE>(size) : 1);
    if (!out) {
        fclose(f);
        return nullptr;
    }
    size_t got = size > 0 ? fread(out->data, 1, static_cast<size_t>(size), f) : 0;
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        n_log(LOG_ERR, "manifest_read_file: read error on %s", path);
        free_nstr(&out);
        return nullptr;
    }
    out->written = got;
    out->data[got] = '\0';
    return out;
}

/* Creates every missing directory above the file named by path (0755). */
static bool make_parents(const char *path) {
    std::string copy(path);
    char *buf = copy.data();
    for (char *p = buf + 1; *p; p++) {
        if (*p != '/' && *p != '\\') continue;
        char saved = *p;
        *p = '\0';
        struct stat st;
        if (stat(buf, &st) != 0 && mkdir(buf, 0755) != 0 && errno != EEXIST) {
            n_log(LOG_ERR, "mkdirs: cannot create %s", buf);
            return false;
        }
        *p = saved;
    }
    return true;
}

int manifest_save_file(const char *cache_dir, const char *relative_path, const void *data, size_t len) {
    __n_assert(cache_dir, return FALSE);
    __n_assert(relative_path, return FALSE);
    __n_assert(data || len == 0, return FALSE);
    /* The path comes from the server's data message: nothing may be created
     * outside the cache. */
    if (!asset_path_is_safe(relative_path)) {
        n_log(LOG_ERR, "manifest_save_file: unsafe path refused");
        return FALSE;
    }
    char path[MANIFEST_FULL_PATH_MAX];
    if (!join_path(path, sizeof(path), cache_dir, relative_path) || strlen(path) >= 1024) {
        n_log(LOG_ERR, "manifest_save_file: path too long under %s", cache_dir);
        return FALSE;
    }
    if (!make_parents(path)) return FALSE;
    /* Replaced whole or not at all: a truncated asset would be preferred by
     * the resolver over the packaged copy. */
    if (!n_file_write_atomic(path, static_cast<const unsigned char *>(data), len, 0)) {
        n_log(LOG_ERR, "manifest_save_file: cannot create %s", path);
        return FALSE;
    }
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* the cache file                                                      */

/* The root less one trailing separator, as both the walk and the cache
 * join paths to it. */
static size_t trimmed_root_len(const char *root) {
    size_t len = strlen(root);
    if (len > 0 && (root[len - 1] == '/' || root[len - 1] == '\\')) len--;
    return len;
}

static bool stat_under(const char *root, const char *rel, struct stat *st) {
    char path[MANIFEST_FULL_PATH_MAX];
    int n = snprintf(path, sizeof(path), "%.*s/%s", static_cast<int>(trimmed_root_len(root)), root, rel);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) return false;
    return stat(path, st) == 0;
}

static void manifest_cache_save(const char *root, LIST *list) {
    struct stat st;
    if (stat(MANIFEST_CACHE_DIR, &st) != 0) mkdir(MANIFEST_CACHE_DIR, 0755);
    std::string text;
    size_t saved = 0;
    list_foreach(node, list) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        if (!e || !stat_under(root, e->path, &st)) continue;
        char line[MANIFEST_CACHE_LINE + 128];
        snprintf(line, sizeof(line), "%s\t%ld\t%u\t%s\n", e->path, static_cast<long>(st.st_mtime), e->size_bytes,
                 e->sha256);
        text += line;
        saved++;
    }
    /* Replaced whole: a half-written cache would make the fast path drop
     * every file it no longer lists. */
    if (!n_file_write_atomic(MANIFEST_CACHE_FILE, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                             0)) {
        unlink(MANIFEST_CACHE_FILE);
        n_log(LOG_WARNING, "manifest_cache: write failed for %s, cache discarded", MANIFEST_CACHE_FILE);
        return;
    }
    n_log(LOG_DEBUG, "manifest_cache: saved %zu entries to %s", saved, MANIFEST_CACHE_FILE);
}

/* The cache fast path: a new list, or NULL when there is no cache file or it
 * yields no entry (the caller then walks the tree). */
static LIST *build_from_cache(const char *root) {
    FILE *f = fopen(MANIFEST_CACHE_FILE, "r");
    if (!f) return nullptr;
    LIST *list = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!list) {
        fclose(f);
        return nullptr;
    }
    int valid = 0, rehashed = 0, stale = 0;
    char line[MANIFEST_CACHE_LINE];
    while (fgets(line, sizeof(line), f)) {
        char *t1 = strchr(line, '\t');
        char *t2 = t1 ? strchr(t1 + 1, '\t') : nullptr;
        char *t3 = t2 ? strchr(t2 + 1, '\t') : nullptr;
        if (!t3) continue;
        char *sha = t3 + 1;
        sha[strcspn(sha, "\n")] = '\0';
        if (strlen(sha) != 64) continue;
        *t1 = '\0';
        long long mtime = strtoll(t1 + 1, nullptr, 10);
        unsigned long long size = strtoull(t2 + 1, nullptr, 10);
        struct stat st;
        if (!stat_under(root, line, &st)) {
            stale++;
            continue;
        }
        if (strlen(line) >= ASSET_PATH_MAX || !manifest_path_is_indexable(line)) continue;
        AssetEntry *e = new_entry(line);
        if (!e) continue;
        e->size_bytes = static_cast<uint32_t>(st.st_size);
        if (static_cast<uint32_t>(st.st_mtime) == static_cast<uint32_t>(mtime) &&
            static_cast<uint32_t>(st.st_size) == static_cast<uint32_t>(size)) {
            memcpy(e->sha256, sha, 65);
            valid++;
        } else {
            char path[MANIFEST_FULL_PATH_MAX];
            snprintf(path, sizeof(path), "%.*s/%s", static_cast<int>(trimmed_root_len(root)), root, line);
            if (!manifest_compute_sha256(path, e->sha256, sizeof(e->sha256))) {
                free(e);
                continue;
            }
            rehashed++;
        }
        push_entry(list, e);
    }
    fclose(f);
    if (rehashed > 0 || stale > 0)
        n_log(LOG_INFO, "manifest_build: cache fast path — %d valid, %d rehashed, %d stale", valid, rehashed, stale);
    else
        n_log(LOG_INFO, "manifest_build: cache fast path — %d assets, all up to date", valid);
    if (list->nb_items == 0) {
        list_destroy(&list);
        return nullptr;
    }
    return list;
}

/* ------------------------------------------------------------------ */
/* the full scan                                                       */

namespace {

/* nftw's callback takes no user data, hence one process-wide walk state.
 * Each walk (the tree, and every followed link inside it) keeps the
 * directories from its top down to the entry being visited, so a link back
 * into any of them is recognised. */
struct WalkState {
    std::string root;   /* the walked root as nftw reports it */
    size_t root_len;    /* less one trailing separator (nested: never below 1) */
    std::string prefix; /* relative path of the followed link, empty at the top */
    std::vector<DirId> dirs;
};

struct Walk {
    LIST *list = nullptr;
    int hashed = 0;
    WalkState cur;
    std::vector<WalkState> outer; /* enclosing walks, their dirs cut to the link's parents */
};

Walk g_walk;

} // namespace

/* The relative path of a walked entry; false when it is 512 characters or
 * more (not indexed). */
static bool walk_rel(const char *fpath, std::string &rel) {
    const WalkState &w = g_walk.cur;
    const char *rest = fpath;
    if (strncmp(fpath, w.root.c_str(), w.root_len) == 0) {
        rest = fpath + w.root_len;
        if (*rest == '/') rest++;
    }
    rel = w.prefix;
    if (!w.prefix.empty() && *rest) rel += "/";
    rel += rest;
    return rel.size() < ASSET_PATH_MAX;
}

static void walk_index_file(const char *fpath, const char *rel, const struct stat *st) {
    if (!manifest_path_is_indexable(rel)) return;
    AssetEntry *e = new_entry(rel);
    if (!e) return;
    e->size_bytes = static_cast<uint32_t>(st->st_size);
    if (!manifest_compute_sha256(fpath, e->sha256, sizeof(e->sha256))) {
        free(e);
        return;
    }
    if (!push_entry(g_walk.list, e)) return;
    if (++g_walk.hashed % MANIFEST_PROGRESS_EVERY == 0)
        n_log(LOG_INFO, "manifest_build: hashed %d files ...", g_walk.hashed);
}

static bool dir_is_walked(const struct stat *st, int level) {
    if (level > 0 && dir_id_seen(g_walk.cur.dirs, *st, static_cast<size_t>(level))) return true;
    for (const WalkState &w : g_walk.outer)
        if (dir_id_seen(w.dirs, *st)) return true;
    return false;
}

static int walk_entry(const char *fpath, const struct stat *sb, int typeflag, struct FTW *ftwbuf);

static void walk_link(const char *fpath, int level) {
    char target[MANIFEST_LINK_MAX];
    ssize_t n = readlink(fpath, target, sizeof(target) - 1);
    if (n <= 0) return;
    target[n] = '\0';
    /* Only absolute links are mounts of another tree; relative ones stay
     * inside and would be indexed twice. */
    if (target[0] != '/') return;
    struct stat st;
    if (stat(fpath, &st) != 0) return;
    std::string rel;
    if (!walk_rel(fpath, rel)) return;
    if (S_ISREG(st.st_mode)) {
        walk_index_file(fpath, rel.c_str(), &st);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    /* A link back into a directory being walked would nest level after
     * level, re-hashing the tree each time. */
    if (dir_is_walked(&st, level)) {
        n_log(LOG_WARNING, "manifest_build: link %s -> %s leads back into the walk, not followed", fpath, target);
        return;
    }
    WalkState saved = g_walk.cur;
    saved.dirs.resize(std::min(saved.dirs.size(), static_cast<size_t>(level)));
    g_walk.outer.push_back(saved);
    size_t len = strlen(target);
    while (len > 1 && target[len - 1] == '/') len--;
    g_walk.cur = WalkState{target, len, rel, {}};
    if (nftw(target, walk_entry, MANIFEST_WALK_FDS, FTW_PHYS) != 0)
        n_log(LOG_ERR, "manifest_build: nftw failed for mount %s -> %s", fpath, target);
    g_walk.cur = g_walk.outer.back();
    g_walk.outer.pop_back();
}

static int walk_entry(const char *fpath, const struct stat *sb, int typeflag, struct FTW *ftwbuf) {
    switch (typeflag) {
    case FTW_D:
    case FTW_DNR:
        g_walk.cur.dirs.resize(static_cast<size_t>(ftwbuf->level));
        g_walk.cur.dirs.push_back(dir_id_of(*sb));
        break;
    case FTW_F:
        if (S_ISREG(sb->st_mode)) {
            std::string rel;
            if (walk_rel(fpath, rel)) walk_index_file(fpath, rel.c_str(), sb);
        }
        break;
    case FTW_SL:
        walk_link(fpath, ftwbuf->level);
        break;
    default:
        break;
    }
    return 0;
}

static LIST *build_full_scan(const char *assets_dir) {
    n_log(LOG_INFO, "manifest_build: no cache — full scan of %s (first run, may take a while) ...", assets_dir);
    char resolved[PATH_MAX];
    const char *root = realpath(assets_dir, resolved) ? resolved : assets_dir;
    LIST *list = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!list) return nullptr;
    g_walk = Walk{};
    g_walk.list = list;
    g_walk.cur = WalkState{root, trimmed_root_len(root), std::string(), {}};
    int rc = nftw(root, walk_entry, MANIFEST_WALK_FDS, FTW_PHYS);
    std::string walked_root = g_walk.cur.root;
    g_walk = Walk{};
    if (rc != 0) {
        n_log(LOG_ERR, "manifest_build: nftw failed for %s", assets_dir);
        list_destroy(&list);
        return nullptr;
    }
    manifest_cache_save(walked_root.c_str(), list);
    n_log(LOG_INFO, "manifest_build: %zu assets indexed (full scan)", list->nb_items);
    return list;
}

LIST *manifest_build(const char *assets_dir) {
    __n_assert(assets_dir, return nullptr);
    LIST *list = build_from_cache(assets_dir);
    if (list) {
        manifest_cache_save(assets_dir, list);
        return list;
    }
    return build_full_scan(assets_dir);
}
