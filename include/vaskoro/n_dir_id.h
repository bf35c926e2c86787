/* Vaskoro library: what recursive directory walks share. A directory's
 * identity (device, inode): a link or bind mount leading back into a
 * directory already being walked is recognised by it and not entered again.
 * And one directory's names read whole before the walk descends, so the
 * depth of a tree costs no descriptors. Header-only; the core's directory
 * scans and the asset tree's walks share it. */
#ifndef VASKORO_N_DIR_ID_H
#define VASKORO_N_DIR_ID_H

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

struct DirId {
    dev_t dev;
    ino_t ino;
};

/* The identity of the directory whose status st holds. Cannot fail. */
inline DirId dir_id_of(const struct stat &st) { return DirId{st.st_dev, st.st_ino}; }

/* True when one of the first `limit` entries of ids is the directory st. */
inline bool dir_id_seen(const std::vector<DirId> &ids, const struct stat &st, size_t limit = static_cast<size_t>(-1)) {
    for (size_t i = 0; i < ids.size() && i < limit; i++)
        if (ids[i].dev == st.st_dev && ids[i].ino == st.st_ino) return true;
    return false;
}

/* Appends every entry name of d but "." and ".." to names and closes d: a
 * walk that kept each level open until its end ran out of descriptors in a
 * deep tree and silently listed nothing below. 0, or the errno of a failed
 * read (the names read before it are kept). */
inline int dir_read_names_and_close(DIR *d, std::vector<std::string> &names) {
    int err = 0;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return err;
}

#endif
