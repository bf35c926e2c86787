/* File helpers: whole-file replacement through a temporary file and one
 * rename, so a crash or a full disk never leaves a truncated target. */
#include "vaskoro/n_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* Suffix of the temporary file; same directory, so the rename stays on one
 * file system and is atomic. */
static const char N_FILE_TMP_SUFFIX[] = ".tmp";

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
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? mode : 0666);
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
    return TRUE;
}
