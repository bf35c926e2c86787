/* Bounded whole-file reads: the size is checked before anything is
 * allocated, so a huge or endless file costs nothing. */
#include "content_file.h"

#include <sys/stat.h>

#include <cstdio>

#include "vaskoro/n_common.h"

int content_read_file(const char *path, size_t max_size, std::string *out) {
    __n_assert(out, return FALSE);
    out->clear();
    __n_assert(path, return FALSE);
    FILE *f = fopen(path, "rb");
    if (!f) return FALSE;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<unsigned long long>(st.st_size) > max_size) {
        fclose(f);
        return FALSE;
    }
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = fread(out->data(), 1, out->size(), f);
    /* A file that grew after the size check is read only up to it; one that
     * shrank gives what is there. */
    bool failed = ferror(f) != 0 || got == 0;
    fclose(f);
    if (failed) {
        out->clear();
        return FALSE;
    }
    out->resize(got);
    return TRUE;
}
