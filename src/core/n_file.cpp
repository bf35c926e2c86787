/* File helpers: whole-file replacement through a temporary file and one
 * rename, so a crash or a full disk never leaves a truncated target; directory
 * scans into a list ordered by modification time, bounded whole-file reads,
 * comparison, copies verified before they take their name, free space. */
#include "vaskoro/n_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vaskoro/n_common.h"
#include "vaskoro/n_dir_id.h"
#include "vaskoro/n_log.h"

/* Suffix of the temporary file; same directory, so the rename stays on one
 * file system and is atomic. */
static const char N_FILE_TMP_SUFFIX[] = ".tmp";

/* Creates the temporary file tmp for writing, a fresh one: whatever is left
 * at that name (a file of a dead writer, or a link planted there to have
 * the data written elsewhere) is removed first, and the open neither
 * follows a link nor takes over a file that appears meanwhile. The
 * descriptor, or -1 with errno set. */
static int create_fresh(const char *tmp, mode_t mode) {
    (void)unlink(tmp); /* usually nothing is there; a directory stays, and the open refuses it */
    return open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

/* All len bytes, retrying short writes and interrupted calls. */
static bool write_all(int fd, const unsigned char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

int n_file_write_atomic(const char *path, const unsigned char *data, size_t len, int mode) {
    __n_assert(path, return FALSE);
    if (!data && len != 0) {
        n_log(LOG_ERR, "n_file_write_atomic: NULL data with len %zu", len);
        return FALSE;
    }
    std::string tmp = std::string(path) + N_FILE_TMP_SUFFIX;
    int fd = create_fresh(tmp.c_str(), static_cast<mode_t>(mode ? mode : 0666));
    if (fd < 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_write_atomic: cannot create %s: %s", tmp.c_str(), N_ERRTEXT(err).str);
        return FALSE;
    }
    bool ok = write_all(fd, data, len) && fsync(fd) == 0;
    if (ok && mode) ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return FALSE;
    }
    /* the file is in place; the folder's entry for it reaches the disk
     * too, so two files written one after the other keep that order
     * through a power loss (a caller writing A before B relies on it) */
    n_file_sync_folder_of(path);
    return TRUE;
}

int n_file_sync_folder_of(const char *path) {
    __n_assert(path, return FALSE);
    const char *slash = strrchr(path, '/');
    const std::string dir = !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_sync_folder_of: cannot open %s: %s", dir.c_str(), N_ERRTEXT(err).str);
        return FALSE;
    }
    int ok = TRUE;
    /* some file systems cannot sync a folder (EINVAL): their renames are
     * as durable as they get */
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        int err = errno;
        n_log(LOG_ERR, "n_file_sync_folder_of: cannot sync %s: %s", dir.c_str(), N_ERRTEXT(err).str);
        ok = FALSE;
    }
    close(fd);
    return ok;
}

/* ---- paths and scans ---- */

/* Suffix of a verified copy's part file, beside its target. */
static const char N_FILE_PART_SUFFIX[] = ".part";

char *n_path_join(const char *dir, const char *name) {
    __n_assert(dir, return NULL);
    __n_assert(name, return NULL);
    size_t dl = strlen(dir);
    bool sep = dl > 0 && dir[dl - 1] != '/' && dir[dl - 1] != '\\';
    char *out = NULL;
    if (asprintf(&out, sep ? "%s/%s" : "%s%s", dir, name) < 0) {
        n_log(LOG_ERR, "n_path_join: out of memory joining %s and %s", dir, name);
        return NULL;
    }
    return out;
}

int n_comp_file_info(const void *a, const void *b) {
    if (!a) return -1;
    if (!b) return 1;
    const N_FILE_INFO *fa = static_cast<const N_FILE_INFO *>(a);
    const N_FILE_INFO *fb = static_cast<const N_FILE_INFO *>(b);
    if (fa->filetime != fb->filetime) return fa->filetime < fb->filetime ? -1 : 1;
    if (fa->filetime_nsec != fb->filetime_nsec) return fa->filetime_nsec < fb->filetime_nsec ? -1 : 1;
    return 0;
}

void n_free_file_info(void *ptr) {
    N_FILE_INFO *info = static_cast<N_FILE_INFO *>(ptr);
    if (!info) return;
    free(info->name);
    free(info);
}

void n_set_time_from_stat(N_FILE_INFO *file, const struct stat *st) {
    __n_assert(file, return);
    __n_assert(st, return);
    file->filetime = st->st_mtim.tv_sec;
    file->filetime_nsec = st->st_mtim.tv_nsec;
}

/* A new N_FILE_INFO for path at st's time, listed in time order. FALSE
 * (logged) when memory runs out or the list refuses it; nothing leaks. */
static bool list_file(LIST *result, const char *path, const struct stat &st) {
    N_FILE_INFO *info = NULL;
    Malloc(info, N_FILE_INFO, 1);
    if (!info) return false;
    info->name = strdup(path);
    if (!info->name) {
        n_log(LOG_ERR, "n_scan_dir: out of memory listing %s", path);
        free(info);
        return false;
    }
    n_set_time_from_stat(info, &st);
    if (!list_push_sorted(result, info, n_comp_file_info, n_free_file_info)) {
        n_log(LOG_ERR, "n_scan_dir: cannot add %s to the result list", path);
        n_free_file_info(info);
        return false;
    }
    return true;
}

/* One directory of a scan. walk holds the (device, inode) of every
 * directory from the scan's start down to this one: a link leading back to
 * one of them is not entered, so a link to an ancestor cannot re-list the
 * tree level after level. The entries are read and the directory closed
 * before anything below it is entered, so the depth costs no descriptors. */
static int scan_dir_walk(const char *dir, LIST *result, int recurse, std::vector<DirId> &walk) {
    DIR *d = opendir(dir);
    if (!d) {
        int err = errno;
        n_log(LOG_ERR, "cannot open directory: %s, %s", dir, N_ERRTEXT(err).str);
        return FALSE;
    }
    struct stat self;
    if (fstat(dirfd(d), &self) == 0) walk.push_back(dir_id_of(self));
    else walk.push_back(DirId{0, 0});

    std::vector<std::string> names;
    const int read_err = dir_read_names_and_close(d, names);

    int ok = TRUE;
    for (const std::string &name : names) {
        char *path = n_path_join(dir, name.c_str());
        if (!path) {
            n_log(LOG_ERR, "malloc failed building path for %s/%s", dir, name.c_str());
            ok = FALSE;
            break;
        }
        struct stat st;
        if (stat(path, &st) != 0) {
            int err = errno;
            n_log(LOG_ERR, "unable to stat %s, %s", path, N_ERRTEXT(err).str);
        } else if (S_ISDIR(st.st_mode)) {
            if (recurse) {
                if (dir_id_seen(walk, st)) {
                    n_log(LOG_WARNING, "n_scan_dir: %s leads back into a directory being scanned, not entered",
                          path);
                } else if (!scan_dir_walk(path, result, recurse, walk)) {
                    n_log(LOG_ERR, "error while recursively scanning %s", path);
                }
            }
        } else if (S_ISREG(st.st_mode)) {
            if (!list_file(result, path, st)) {
                free(path);
                ok = FALSE;
                break;
            }
        }
        free(path);
    }
    walk.pop_back();
    if (ok && read_err != 0) {
        n_log(LOG_ERR, "readdir failed for %s: %s", dir, N_ERRTEXT(read_err).str);
        ok = FALSE;
    }
    return ok;
}

int n_scan_dir(const char *dir, LIST *result, int recurse) {
    __n_assert(dir, return FALSE);
    __n_assert(result, return FALSE);
    std::vector<DirId> walk;
    return scan_dir_walk(dir, result, recurse, walk);
}

/* ---- bounded reads and comparison ---- */

/* Reads up to len bytes, retrying short reads and interrupted calls; the
 * count read (less than len only at the end of the file), or -1. */
static ssize_t read_full(int fd, unsigned char *buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int n_file_read_bounded(const char *path, size_t max_size, unsigned char **out, size_t *out_len) {
    __n_assert(out, return FALSE);
    __n_assert(out_len, return FALSE);
    *out = NULL;
    *out_len = 0;
    __n_assert(path, return FALSE);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_read_bounded: cannot open %s: %s", path, N_ERRTEXT(err).str);
        return FALSE;
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_read_bounded: cannot find the size of %s: %s", path, N_ERRTEXT(err).str);
        close(fd);
        return FALSE;
    }
    /* The size is checked before anything is reserved for it. */
    if (static_cast<uint64_t>(end) > max_size) {
        n_log(LOG_ERR, "n_file_read_bounded: %s is %ld bytes, over the %zu cap", path, static_cast<long>(end),
              max_size);
        close(fd);
        return FALSE;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_read_bounded: cannot seek back to the start of %s: %s", path, N_ERRTEXT(err).str);
        close(fd);
        return FALSE;
    }
    size_t size = static_cast<size_t>(end);
    unsigned char *buf = NULL;
    Malloc(buf, unsigned char, size + 1);
    if (!buf) {
        close(fd);
        return FALSE;
    }
    ssize_t got = read_full(fd, buf, size);
    close(fd);
    if (got < 0 || static_cast<size_t>(got) != size) {
        n_log(LOG_ERR, "n_file_read_bounded: short read on %s", path);
        free(buf);
        return FALSE;
    }
    *out = buf;
    *out_len = size;
    return TRUE;
}

/* A descriptor closed when it goes out of scope. */
struct FdCloser {
    int fd;
    explicit FdCloser(int f) : fd(f) {}
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;
};

int n_file_same_content(const char *a, const char *b) {
    __n_assert(a, return FALSE);
    __n_assert(b, return FALSE);
    FdCloser fa(open(a, O_RDONLY | O_CLOEXEC));
    FdCloser fb(open(b, O_RDONLY | O_CLOEXEC));
    if (fa.fd < 0 || fb.fd < 0) return FALSE;
    std::unique_ptr<unsigned char[]> ba(new (std::nothrow) unsigned char[N_FILE_BLOCK_SIZE]);
    std::unique_ptr<unsigned char[]> bb(new (std::nothrow) unsigned char[N_FILE_BLOCK_SIZE]);
    if (!ba || !bb) {
        n_log(LOG_ERR, "n_file_same_content: out of memory comparing %s and %s", a, b);
        return FALSE;
    }
    for (;;) {
        ssize_t na = read_full(fa.fd, ba.get(), N_FILE_BLOCK_SIZE);
        ssize_t nb = read_full(fb.fd, bb.get(), N_FILE_BLOCK_SIZE);
        if (na < 0 || nb < 0 || na != nb) return FALSE;
        if (memcmp(ba.get(), bb.get(), static_cast<size_t>(na)) != 0) return FALSE;
        if (na < N_FILE_BLOCK_SIZE) return TRUE;
    }
}

/* ---- verified copies ---- */

static std::atomic<n_file_renameat2_fn> g_renameat2{NULL};

void n_file_set_renameat2(n_file_renameat2_fn fn) { g_renameat2.store(fn); }

/* Gives part the name to unless something is there already, atomically: a
 * file created at to after the copy's first check is refused, not replaced.
 * 0, EEXIST when to exists, or another errno. */
static int name_without_replacing(const char *part, const char *to) {
    n_file_renameat2_fn fn = g_renameat2.load();
    int r = fn ? fn(AT_FDCWD, part, AT_FDCWD, to, RENAME_NOREPLACE)
               : renameat2(AT_FDCWD, part, AT_FDCWD, to, RENAME_NOREPLACE);
    if (r == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    /* A file system without the flag: link refuses an existing name just as
     * atomically; the part file's own name goes afterwards. */
    if (link(part, to) != 0) return errno;
    unlink(part);
    return 0;
}

/* Copies the open from into the open part in whole blocks; the byte count,
 * or -1 (logged). */
static ssize_t copy_blocks(int in, const char *from, int out, const char *part) {
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[N_FILE_BLOCK_SIZE]);
    if (!buf) {
        n_log(LOG_ERR, "n_file_copy_verified: out of memory copying %s", from);
        return -1;
    }
    size_t total = 0;
    for (;;) {
        ssize_t n = read_full(in, buf.get(), N_FILE_BLOCK_SIZE);
        if (n < 0) {
            int err = errno;
            n_log(LOG_ERR, "n_file_copy_verified: reading %s: %s", from, N_ERRTEXT(err).str);
            return -1;
        }
        if (n > 0 && !write_all(out, buf.get(), static_cast<size_t>(n))) {
            int err = errno;
            n_log(LOG_ERR, "n_file_copy_verified: writing %s: %s", part, N_ERRTEXT(err).str);
            return -1;
        }
        total += static_cast<size_t>(n);
        if (n < N_FILE_BLOCK_SIZE) return static_cast<ssize_t>(total);
    }
}

int n_file_copy_verified(const char *from, const char *to, size_t *copied) {
    if (copied) *copied = 0;
    __n_assert(from, return FALSE);
    __n_assert(to, return FALSE);
    struct stat st;
    if (lstat(to, &st) == 0) {
        n_log(LOG_ERR, "n_file_copy_verified: %s exists, not replaced", to);
        return FALSE;
    }
    FdCloser in(open(from, O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_copy_verified: cannot open %s: %s", from, N_ERRTEXT(err).str);
        return FALSE;
    }
    /* The copy keeps the source's permission bits: a private file stays
     * private under its new name. */
    mode_t mode = 0666;
    if (fstat(in.fd, &st) == 0) mode = st.st_mode & 0777;

    std::string part = std::string(to) + N_FILE_PART_SUFFIX;
    int out = create_fresh(part.c_str(), mode);
    if (out < 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_copy_verified: cannot open %s: %s", part.c_str(), N_ERRTEXT(err).str);
        return FALSE;
    }
    ssize_t total = copy_blocks(in.fd, from, out, part.c_str());
    bool ok = total >= 0;
    if (ok && fsync(out) != 0) {
        int err = errno;
        n_log(LOG_ERR, "n_file_copy_verified: writing %s: %s", part.c_str(), N_ERRTEXT(err).str);
        ok = false;
    }
    if (close(out) != 0 && ok) {
        int err = errno;
        n_log(LOG_ERR, "n_file_copy_verified: writing %s: %s", part.c_str(), N_ERRTEXT(err).str);
        ok = false;
    }
    if (ok && !n_file_same_content(from, part.c_str())) {
        n_log(LOG_ERR, "n_file_copy_verified: the copy of %s does not match it", from);
        ok = false;
    }
    if (ok) {
        int err = name_without_replacing(part.c_str(), to);
        if (err == EEXIST) {
            n_log(LOG_ERR, "n_file_copy_verified: %s exists, not replaced", to);
            ok = false;
        } else if (err != 0) {
            n_log(LOG_ERR, "n_file_copy_verified: cannot name %s: %s", to, N_ERRTEXT(err).str);
            ok = false;
        }
    }
    if (!ok) {
        unlink(part.c_str());
        return FALSE;
    }
    if (copied) *copied = static_cast<size_t>(total);
    return TRUE;
}

/* ---- free space ---- */

int n_file_free_space(const char *path, uint64_t *bytes) {
    __n_assert(bytes, return FALSE);
    *bytes = 0;
    __n_assert(path, return FALSE);
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0) {
        int err = errno;
        n_log(LOG_ERR, "cannot read the free space of %s: %s", path, N_ERRTEXT(err).str);
        return FALSE;
    }
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return TRUE;
}
