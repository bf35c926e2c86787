/* Vaskoro library: file helpers with safe replacement. A file written whole
 * goes to "<path>.tmp" beside its target and then takes the target's name
 * with one rename, so a reader never sees a half-written file. */
#ifndef VASKORO_N_FILE_H
#define VASKORO_N_FILE_H

#include <stddef.h>

/* Writes len bytes of data as the whole content of path: "<path>.tmp" is
 * created (permissions mode, or 0666 less the umask when mode is 0), written,
 * flushed to disk, given exactly mode when it is not 0, then renamed over
 * path. TRUE on success. FALSE for NULL path, NULL data with len > 0 (logged),
 * a temporary file that cannot be created (logged), or any later failure
 * (short write, full disk, a rename that cannot land): the temporary file is
 * then removed and path keeps what it held before. */
int n_file_write_atomic(const char *path, const unsigned char *data, size_t len, int mode);

#endif
