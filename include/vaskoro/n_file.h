/* Vaskoro library: file helpers with safe replacement. A file written whole
 * goes to "<path>.tmp" beside its target and then takes the target's name
 * with one rename, so a reader never sees a half-written file. */
#ifndef VASKORO_N_FILE_H
#define VASKORO_N_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "vaskoro/n_list.h"

/* Writes len bytes of data as the whole content of path: "<path>.tmp" is
 * created (permissions mode, or 0666 less the umask when mode is 0), written,
 * flushed to disk, given exactly mode when it is not 0, then renamed over
 * path, and the folder holding path is flushed to disk after the rename
 * (n_file_sync_folder_of), so the replacement survives a power loss and a
 * file written after it never reaches the disk before it. TRUE on success
 * (a folder that cannot be flushed is logged, the file stays written).
 * FALSE for NULL path, NULL data with len > 0 (logged), a temporary file that
 * cannot be created (logged), or any later failure (short write, full disk,
 * a rename that cannot land): the temporary file is then removed and path
 * keeps what it held before. */
int n_file_write_atomic(const char *path, const unsigned char *data, size_t len, int mode);

/* Flushes the folder holding path (its names: a rename or removal there) to
 * disk; "." for a bare name. TRUE, or FALSE (logged) when the folder cannot
 * be opened or flushed; a file system that cannot flush folders counts as
 * done. */
int n_file_sync_folder_of(const char *path);

/* ---- scans, paths, bounded reads, comparison, verified copies, free space ---- */

/* Block size of copying and comparing. */
#define N_FILE_BLOCK_SIZE 262144

/* One regular file found by n_scan_dir. */
typedef struct N_FILE_INFO {
    char *name;         /* full path (directory joined with the entry), owned */
    time_t filetime;    /* modification time, seconds */
    long filetime_nsec; /* its nanoseconds */
} N_FILE_INFO;

/* A new string: "dir/name" when dir is not empty and does not end with '/'
 * or '\\', else dir followed by name. The caller frees it with free. NULL for
 * a NULL argument (DEBUG assertion line) or when memory runs out (logged). */
char *n_path_join(const char *dir, const char *name);
/* Adds every regular file under dir (and, with recurse, under its
 * subdirectories) to result as N_FILE_INFO items, in ascending order of
 * modification time (an equal time goes after the ones already listed), each
 * owned by the list (n_free_file_info). Links are followed, but a directory
 * already on the current walk (a link to an ancestor) is not entered again
 * (WARNING). Entries that cannot be stat'ed are logged and skipped, and a
 * subdirectory that fails is logged and the scan goes on. FALSE (logged) when
 * dir cannot be opened or read, a path cannot be built or an item cannot be
 * listed; what was added so far stays in result. */
int n_scan_dir(const char *dir, LIST *result, int recurse);
/* Order of two N_FILE_INFO by (filetime, filetime_nsec): -1, 0 or 1; a NULL
 * a sorts first, a NULL b last. Cannot fail. */
int n_comp_file_info(const void *a, const void *b);
/* Frees an N_FILE_INFO and its name; NULL is ignored. The scan list's item
 * destructor. */
void n_free_file_info(void *ptr);
/* Copies st's modification time (seconds and nanoseconds) into file.
 * NULL arguments: DEBUG assertion line, nothing changes. */
void n_set_time_from_stat(N_FILE_INFO *file, const struct stat *st);
/* Reads the whole of path into a new buffer of its size + 1 bytes, the last
 * one NUL: TRUE with *out (caller frees with free) and *out_len. A file over
 * max_size bytes is refused before anything is reserved. *out is NULL and
 * *out_len 0 on every failure (logged: cannot open, over the cap, cannot
 * seek, short read). */
int n_file_read_bounded(const char *path, size_t max_size, unsigned char **out, size_t *out_len);
/* TRUE when a and b hold the same bytes (two empty files do). FALSE, with no
 * message, when they differ, either cannot be opened, or a read fails. */
int n_file_same_content(const char *a, const char *b);
/* Copies from to to through "<to>.part" (created with from's permission
 * bits, less the umask), synced to disk and compared with from before it
 * takes the name to. TRUE with *copied (may be NULL) the bytes copied. FALSE
 * (logged) when something already is at to, which is never replaced, not
 * even one created while the copy ran; when a file cannot be opened, read or
 * written; or when the copy does not match: then "<to>.part" is removed and
 * to is neither created nor touched. *copied is 0 on failure. */
int n_file_copy_verified(const char *from, const char *to, size_t *copied);
/* Bytes available to an unprivileged user on the file system holding path:
 * TRUE with *bytes; FALSE (logged) with *bytes 0 when it cannot be read. */
int n_file_free_space(const char *path, uint64_t *bytes);

/* Test seam: the call that gives "<to>.part" its final name without
 * replacing anything (renameat2 with RENAME_NOREPLACE). A function that fails
 * with EINVAL or ENOSYS makes the copy take its fallback (link, then unlink
 * of the part file), as on a file system without that flag. NULL restores the
 * system call. */
typedef int (*n_file_renameat2_fn)(int olddirfd, const char *oldpath, int newdirfd,
                                   const char *newpath, unsigned int flags);
void n_file_set_renameat2(n_file_renameat2_fn fn);

#endif
