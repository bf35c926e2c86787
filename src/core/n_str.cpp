/* N_STR byte strings: construction, exact growth, appends, printf-style
 * formatting, and whole-file reads and writes. */
#include "vaskoro/n_str.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

/* Largest file file_to_nstr accepts; the size header of compressed strings
 * is 32-bit, so anything at or above 4 GiB - 1 is refused. */
static const long long NSTR_MAX_FILE_SIZE = 4294967294LL;

// length is set to size although size + 1 bytes are allocated, which leaves room for a terminator
// outside length. For size 0 no buffer is allocated, so callers must check data before they use
// it.
N_STR *new_nstr(NSTRBYTE size) {
    if (size == SIZE_MAX) {
        n_log(LOG_ERR, "new_nstr: size %zu would wrap the terminator allocation", size);
        return NULL;
    }
    N_STR *str = NULL;
    Malloc(str, N_STR, 1);
    if (!str) return NULL;
    if (size > 0) {
        Malloc(str->data, char, size + 1);
        if (!str->data) {
            free(str);
            return NULL;
        }
    }
    str->length = size;
    str->written = 0;
    return str;
}

// Copies nboct bytes, embedded NULs included, and creates the N_STR itself; *to must come in as
// NULL, or the string it holds would be lost. Copying "abc" with nboct 3 gives written 3 and
// length 4.
int char_to_nstr_ex(const char *from, NSTRBYTE nboct, N_STR **to) {
    __n_assert(to, return FALSE);
    if (*to) {
        n_log(LOG_ERR,
              "destination N_STR **str is not NULL (%p), it contain (%s). You must provide an "
              "empty destination.",
              (void *)(*to), (*to)->data ? (*to)->data : "DATA_IS_NULL");
        /* The source holds nboct bytes and need not be NUL-terminated. */
        std::string shown = from ? std::string(from, strnlen(from, nboct)) : std::string("NULL");
        n_log(LOG_ERR, "Data to copy: %s", shown.c_str());
        return FALSE;
    }
    __n_assert(from, return FALSE);
    if (nboct > SIZE_MAX - 2) {
        n_log(LOG_ERR, "size too large in char_to_nstr_ex: %zu", nboct);
        return FALSE;
    }
    N_STR *str = new_nstr(nboct + 1);
    if (!str) return FALSE;
    if (!str->data) {
        free(str);
        return FALSE;
    }
    memcpy(str->data, from, nboct);
    str->written = nboct;
    str->data[nboct] = '\0';
    *to = str;
    return TRUE;
}

N_STR *char_to_nstr(const char *src) {
    __n_assert(src, return NULL);
    N_STR *str = NULL;
    char_to_nstr_ex(src, strlen(src), &str);
    return str;
}

// Takes ownership of src on success, since free_nstr_ptr will free it: it must come from malloc
// and must not be freed elsewhere. When NULL is returned the caller still owns it. length counts
// the terminator, so "abc" gives written 3 and length 4.
N_STR *char_to_nstr_nocopy(char *src) {
    __n_assert(src, return NULL);
    N_STR *str = NULL;
    Malloc(str, N_STR, 1);
    if (!str) return NULL;
    str->data = src;
    str->written = strlen(src);
    str->length = str->written + 1;
    return str;
}

// The copy keeps the source's length, not just its content, so spare room is duplicated too. With
// length 8 and written 3, 9 bytes are allocated, 3 are copied and 6 zeroed.
N_STR *nstrdup(N_STR *str) {
    __n_assert(str && str->data, return NULL);
    if (str->length == SIZE_MAX || str->written > str->length) {
        n_log(LOG_ERR, "nstrdup: N_STR %p holds %zu written of %zu", (void *)str, str->written, str->length);
        return NULL;
    }
    N_STR *copy = NULL;
    Malloc(copy, N_STR, 1);
    if (!copy) {
        n_log(LOG_ERR, "Error duplicating N_STR %p", (void *)str);
        return NULL;
    }
    /* the copy's bytes are written once: the written part copied, the rest
     * and the terminator zeroed, as new_nstr leaves them. Zeroing all of a
     * large copy first (a protocol's manifest sent to every peer) doubled
     * its cost. */
    copy->data = (char *)malloc(str->length + 1);
    if (!copy->data) {
        n_log(LOG_ERR, "Error duplicating N_STR %p -> data", (void *)str);
        free(copy);
        return NULL;
    }
    memcpy(copy->data, str->data, str->written);
    memset(copy->data + str->written, 0, str->length + 1 - str->written);
    copy->length = str->length;
    copy->written = str->written;
    return copy;
}

int empty_nstr(N_STR *nstr) {
    __n_assert(nstr, return FALSE);
    __n_assert(nstr->data, return FALSE);
    memset(nstr->data, 0, nstr->length);
    nstr->written = 0;
    return TRUE;
}

void free_nstr_ptr(void *ptr) {
    N_STR *str = static_cast<N_STR *>(ptr);
    if (!str) return;
    free(str->data);
    free(str);
}

// Differs from free_nstr_nolog on an N_STR that is already NULL: here that returns FALSE, there it
// succeeds.
int _free_nstr(N_STR **ptr) {
    __n_assert(ptr && (*ptr), return FALSE);
    return free_nstr_nolog(ptr);
}

int free_nstr_nolog(N_STR **ptr) {
    if (!ptr) return FALSE;
    free_nstr_ptr(*ptr);
    *ptr = NULL;
    return TRUE;
}

void free_nstr_ptr_nolog(void *ptr) { free_nstr_ptr(ptr); }

// Sets the capacity to exactly size, with no extra byte for a terminator, so size has to include
// it. Size 0 releases the buffer but keeps the N_STR, which can be grown again later. On failure
// written and length are unchanged.
int resize_nstr(N_STR *nstr, NSTRBYTE size) {
    __n_assert(nstr, return FALSE);
    if (size == 0) {
        free(nstr->data);
        nstr->data = NULL;
        nstr->length = 0;
        nstr->written = 0;
        return TRUE;
    }
    // A NULL buffer has no old bytes, whatever length says; counting them would leave the start of
    // the new buffer unzeroed.
    NSTRBYTE old_length = nstr->data ? nstr->length : 0;
    int ok = FALSE;
    Realloc(nstr->data, char, size, ok);
    if (!ok) return FALSE;
    if (size > old_length) memset(nstr->data + old_length, 0, size - old_length);
    nstr->length = size;
    /* Shrinking below the content: keep the invariant written < length. */
    if (nstr->written >= size) {
        // With written 10 and size 5, written becomes 4 and data[4] the terminator, so the end of
        // the content is cut.
        nstr->written = size - 1;
        nstr->data[nstr->written] = '\0';
    }
    return TRUE;
}

// Appends size raw bytes to *dest, creating it when it is NULL and resize_flag is not 0. Growth is
// exact: afterwards length is written + size + 1 as counted before the append. With resize_flag 0
// the append either fits or is refused with *dest untouched. Callers must go on with *dest and
// keep no copy of the pointer, as a failed reallocation frees the string and sets *dest to NULL.
N_STR *nstrcat_ex(N_STR **dest, const void *src, NSTRBYTE size, int resize_flag) {
    __n_assert(dest, return NULL);
    __n_assert(src, return NULL);
    if (size > SIZE_MAX - 2) {
        n_log(LOG_ERR, "size too large in nstrcat_ex: %zu", size);
        return NULL;
    }
    if (!*dest && resize_flag != 0) {
        *dest = new_nstr(size + 1);
        if (!*dest) {
            n_log(LOG_ERR, "could not allocate new N_STR of size %zu", size + 1);
            return NULL;
        }
    } else if (!*dest) {
        n_log(LOG_ERR, "%p to %p: not enough space. Resize forbidden. %zu needed, destination is NULL",
              src, (void *)NULL, size + 1);
        return NULL;
    }
    // Checked before the sum is formed: needed would otherwise wrap to a small number and the copy
    // would run past the buffer.
    if ((*dest)->written > SIZE_MAX - 1 - size) {
        n_log(LOG_ERR, "integer overflow in nstrcat_ex size calculation");
        return NULL;
    }
    if (resize_flag == 0 && (!(*dest)->data || (*dest)->length < (*dest)->written + size + 1)) {
        n_log(LOG_ERR, "%p to %p: not enough space. Resize forbidden. %zu needed, %zu available",
              src, (void *)(*dest), (*dest)->written + size + 1, (*dest)->length);
        return NULL;
    }

    N_STR *str = *dest;
    NSTRBYTE needed = str->written + size + 1;
    const char *from = static_cast<const char *>(src);
    /* Appending a string to itself: the source moves with the reallocation. */
    uintptr_t s = reinterpret_cast<uintptr_t>(from);
    uintptr_t b = reinterpret_cast<uintptr_t>(str->data);
    bool inside = str->data && s >= b && s < b + str->length;
    size_t offset = inside ? s - b : 0;

    if (!str->data || str->length < needed) {
        NSTRBYTE old_written = str->data ? str->written : 0;
        int ok = FALSE;
        Realloc((*dest)->data, char, needed, ok);
        if (!ok) {
            /* The string cannot hold what the caller asked for: it ends here. */
            free(str->data);
            free(str);
            *dest = NULL;
            return NULL;
        }
        // Zeroes from the end of the content to the end of the new buffer. For written 5 and size
        // 3, needed is 9 and bytes 5 to 8 are cleared before the copy.
        memset(str->data + old_written, 0, needed - old_written);
        str->length = needed;
        if (inside) from = str->data + offset;
    }
    // memmove rather than memcpy, because a source inside the string may overlap the bytes being
    // written.
    memmove(str->data + str->written, from, size);
    str->written += size;
    str->data[str->written] = '\0';
    return str;
}

N_STR *nstrcat_bytes_ex(N_STR **dest, const void *data, NSTRBYTE size) {
    __n_assert(dest, return NULL);
    if (size == 0) {
        n_log(LOG_ERR, "Could not copy 0 or less (%zu) octet!", size);
        return NULL;
    }
    return nstrcat_ex(dest, data, size, 1);
}

/* Grows str to at least `needed` bytes for the printf forms; FALSE, logged,
 * when it cannot (str is then unchanged). */
static int fit_nstr(N_STR *str, size_t needed) {
    if (str->data && str->length >= needed) return TRUE;
    if (resize_nstr(str, needed)) return TRUE;
    n_log(LOG_ERR, "could not resize N_STR %p to size %zu", (void *)str, needed);
    return FALSE;
}

// Replaces the content of *nstr_var, creating the N_STR if it is NULL. The text is formatted
// twice: once with no buffer to learn its length, then into the fitted buffer. Arguments must not
// point into the string itself, since its buffer may move and is overwritten.
N_STR *nstrprintf_ex(N_STR **nstr_var, const char *format, ...) {
    __n_assert(nstr_var, return NULL);
    __n_assert(format, return NULL);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(NULL, 0, format, args);
    va_end(args);
    if (n < 0) {
        n_log(LOG_ERR,
              "there was an error while computing the new size according to format \"%s\" for N_STR %p",
              format, (void *)(*nstr_var));
        return NULL;
    }
    size_t needed = (size_t)n + 1;
    if (!*nstr_var) {
        *nstr_var = new_nstr(needed);
        if (!*nstr_var || !(*nstr_var)->data) {
            n_log(LOG_ERR, "could not allocate N_STR of size %zu", needed);
            if (*nstr_var) free_nstr_nolog(nstr_var);
            return NULL;
        }
    } else if (!fit_nstr(*nstr_var, needed)) {
        return NULL;
    }
    // The first vsnprintf used up args, so the list must be started again before the second pass.
    va_start(args, format);
    vsnprintf((*nstr_var)->data, needed, format, args);
    va_end(args);
    (*nstr_var)->written = (size_t)n;
    return *nstr_var;
}

// Measures first like nstrprintf_ex, but writes at data + written, over the old terminator. With
// written 5 and a result of 3 characters, 9 bytes are needed and written ends at 8. Here too the
// arguments must not point into the string.
N_STR *nstrprintf_cat_ex(N_STR **nstr_var, const char *format, ...) {
    __n_assert(nstr_var, return NULL);
    __n_assert(format, return NULL);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(NULL, 0, format, args);
    va_end(args);
    if (n < 0) {
        n_log(LOG_ERR, "vsnprintf size estimation failed for format \"%s\"", format);
        return NULL;
    }
    if (!*nstr_var) {
        *nstr_var = new_nstr((size_t)n + 1);
        if (!*nstr_var) return NULL;
    }
    N_STR *str = *nstr_var;
    if (str->written > SIZE_MAX - 1 - (size_t)n) {
        n_log(LOG_ERR, "integer overflow computing total_needed in nstrprintf_cat_ex");
        return NULL;
    }
    size_t needed = str->written + (size_t)n + 1;
    if (!fit_nstr(str, needed)) return NULL;
    va_start(args, format);
    int done = vsnprintf(str->data + str->written, (size_t)n + 1, format, args);
    va_end(args);
    if (done < 0) {
        n_log(LOG_ERR, "vsnprintf failed while writing at offset %zu in N_STR %p", str->written,
              (void *)str);
        // A failed write may have left partial text; ending the string at written brings back the
        // old content.
        str->data[str->written] = '\0';
        return NULL;
    }
    str->written += (size_t)n;
    str->data[str->written] = '\0';
    return str;
}

// Appends src_size bytes to a plain char buffer whose capacity and used length live in *size and
// *written; the three belong together and must be passed on as they are to the next call.
// additional_padding is spare room added at each growth, so that later appends need fewer
// reallocations. An src_size of 0 succeeds without allocating, so *dest may still be NULL after
// TRUE.
int write_and_fit_ex(char **dest, size_t *size, size_t *written, const char *src, size_t src_size,
                     size_t additional_padding) {
    __n_assert(dest, return FALSE);
    __n_assert(size, return FALSE);
    __n_assert(written, return FALSE);
    if (src_size == 0) return TRUE;
    __n_assert(src, return FALSE);
    if (!*dest) {
        *written = 0;
        *size = 0;
    }
    if (*written > SIZE_MAX - 1 - src_size ||
        additional_padding > SIZE_MAX - 1 - src_size - *written)
        return FALSE;
    size_t target = additional_padding + *written + src_size + 1;
    // Grows even when the text would just fit: 10 written, 5 new and the terminator make 16, and a
    // size of 16 triggers a growth to 16 plus the padding.
    if (!*dest || *written + src_size + 1 >= *size) {
        size_t old_size = *size;
        int ok = FALSE;
        Realloc((*dest), char, target, ok);
        if (!ok) {
            n_log(LOG_ERR, "reallocation error !!!!");
            return FALSE;
        }
        if (target > old_size) memset(*dest + old_size, 0, target - old_size);
        *size = target;
    }
    memcpy(*dest + *written, src, src_size);
    *written += src_size;
    (*dest)[*written] = '\0';
    return TRUE;
}

int write_and_fit(char **dest, size_t *size, size_t *written, const char *src) {
    __n_assert(src, return FALSE);
    return write_and_fit_ex(dest, size, written, src, strlen(src), WRITE_AND_FIT_PADDING);
}

// Reads at most the size that fstat reported, so bytes added to the file afterwards are not
// included. A file of size 0 gives an N_STR with written 0 rather than NULL, while a read error
// gives NULL.
N_STR *file_to_nstr(const char *filename) {
    __n_assert_log(filename, return NULL, "Unable to make a string from NULL filename");
    int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        n_log(LOG_ERR, "Unable to open %s for reading. Errno: %s", filename, N_ERRTEXT(errno).str);
        return NULL;
    }
    struct stat st;
    // Asking the open descriptor rather than the name ties the size to the very file that is read
    // below.
    if (fstat(fd, &st) != 0) {
        if (errno == EOVERFLOW)
            n_log(LOG_ERR, "%s size is too big ,EOVERFLOW)", filename);
        else
            n_log(LOG_ERR, "Couldn't stat %s. Errno: %s", filename, N_ERRTEXT(errno).str);
        close(fd);
        return NULL;
    }
    long long size = (long long)st.st_size;
    if (size > NSTR_MAX_FILE_SIZE) {
        n_log(LOG_ERR, "file size >= 4GB is not possible yet. %s is %lld oct", filename, size);
        close(fd);
        return NULL;
    }
    n_log(LOG_DEBUG, "%s file size is: %lld", filename, size);
    // Once this succeeds the stream owns fd and fclose closes both; a separate close is right just
    // when fdopen has failed.
    FILE *in = fdopen(fd, "rb");
    if (!in) {
        n_log(LOG_ERR, "fdopen failed on %s (fd=%d)", filename, fd);
        close(fd);
        return NULL;
    }
    // The added 1 puts the terminator inside length: a file of 10 bytes gives length 11 and
    // written 10.
    N_STR *str = new_nstr((NSTRBYTE)size + 1);
    if (!str) {
        n_log(LOG_ERR, "Unable to get a new nstr of %lld octets", size + 1);
        fclose(in);
        return NULL;
    }
    if (size > 0) {
        size_t got = fread(str->data, 1, (size_t)size, in);
        if (ferror(in)) {
            n_log(LOG_ERR, "There were some errors when reading %s", filename);
            free_nstr_nolog(&str);
        } else if (got == 0) {
            n_log(LOG_ERR, "Couldn't read %s, fread return 0", filename);
            free_nstr_nolog(&str);
        } else {
            /* A file that shrank since fstat: keep only what was really read. */
            str->written = got;
            str->data[got] = '\0';
        }
    }
    fclose(in);
    return str;
}

// Writes at the stream's current position and flushes, but leaves out open for the caller. A lock
// is tried when lock is exactly 1, and the call may then block while another process holds one.
int nstr_to_fd(N_STR *str, FILE *out, int lock) {
    __n_assert(str, return FALSE);
    __n_assert(out, return FALSE);
    int fd = fileno(out);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // A start of 0 with a length of 0 covers the whole file, however far it grows.
    fl.l_start = 0;
    fl.l_len = 0;
    bool locked = false;
    if (lock == 1 && fd >= 0) locked = fcntl(fd, F_SETLKW, &fl) == 0;

    int ret = TRUE;
    size_t done = 0;
    if (str->written > 0 && str->data) done = fwrite(str->data, 1, str->written, out);
    // A written above 0 with NULL data leaves done at 0 and so ends as an error here.
    if (done != str->written) {
        n_log(LOG_ERR, "Couldn't write file, fwrite %zu of %zu octets", done, str->written);
        ret = FALSE;
    }
    /* The bytes must reach the file while the lock is still held. */
    if (fflush(out) != 0 || ferror(out)) {
        n_log(LOG_ERR, "There were some errors when writing to %d", fd);
        ret = FALSE;
    }
    if (locked) {
        fl.l_type = F_UNLCK;
        fcntl(fd, F_SETLK, &fl);
    }
    return ret;
}

// Replaces the file's content. Mode 0600 applies when the file is created; an existing file keeps
// its permissions.
int nstr_to_file(N_STR *str, const char *filename) {
    __n_assert(str, return FALSE);
    __n_assert(filename, return FALSE);
    int fd = open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) {
        n_log(LOG_ERR, "Couldn't open %s for writing (0600). Errno: %s", filename,
              N_ERRTEXT(errno).str);
        return FALSE;
    }
    FILE *out = fdopen(fd, "wb");
    if (!out) {
        n_log(LOG_ERR, "fdopen failed for %s (fd=%d). Errno: %s", filename, fd,
              N_ERRTEXT(errno).str);
        close(fd);
        return FALSE;
    }
    int ret = nstr_to_fd(str, out, 1);
    // Closing can report a write error of its own, so it counts in the result. It also closes fd,
    // which the stream owns.
    if (fclose(out) != 0) ret = FALSE;
    n_log(LOG_DEBUG, "%s file size is: %lld", filename, (long long)str->written);
    return ret;
}
