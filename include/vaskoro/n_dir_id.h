/* Vaskoro library: a directory's identity (device, inode) for recursive
 * walks: a link or bind mount leading back into a directory already being
 * walked is recognised by it and not entered again. Header-only; the core's
 * directory scans and the asset tree's walks share it. */
#ifndef VASKORO_N_DIR_ID_H
#define VASKORO_N_DIR_ID_H

#include <sys/stat.h>

#include <cstddef>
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

#endif
