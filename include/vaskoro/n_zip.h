/* Vaskoro library: a small reader of classic ZIP archives. Finds a member by
 * its exact name or by the end of its name and extracts it, stored or
 * deflated, into a file or into memory, checking its size and CRC-32 against
 * the central directory. ZIP64, encryption and other methods are refused.
 * (Compressed N_STRs are n_zlib.h's.) Member names are only compared and
 * copied: they never become part of a path. */
#ifndef VASKORO_N_ZIP_H
#define VASKORO_N_ZIP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Compression methods read. */
#define N_ZIP_STORED 0
#define N_ZIP_DEFLATED 8

/* A member as its central-directory record describes it. */
typedef struct N_ZIP_MEMBER {
    unsigned int method; /* N_ZIP_STORED or N_ZIP_DEFLATED (others are refused when read) */
    uint64_t compressed; /* compressed size */
    uint64_t size;       /* uncompressed size */
    uint32_t crc;        /* CRC-32 of the uncompressed data */
    uint64_t offset;     /* offset of the member's local header */
} N_ZIP_MEMBER;

/* The first member whose name equals name byte for byte (case-sensitive,
 * full path inside the archive); fills member when it is not NULL. 0, or -1
 * when there is none, for NULL path or name, an unreadable file, a file that
 * is not a classic archive ("zip: %s is ZIP64 or damaged, not read" at ERR
 * for an end record pointing outside the file or marked ZIP64) or a member
 * marked ZIP64. */
int n_zip_find(const char *path, const char *name, N_ZIP_MEMBER *member);

/* The first member whose name ends with ending: its full name is copied into
 * name (cut to name_len - 1 bytes, always terminated). 0, or -1 as
 * n_zip_find, and for a NULL name or a name_len of 0. */
int n_zip_find_ending(const char *path, const char *ending, char *name, size_t name_len);

/* Writes member name's data into the file out (created or truncated; out is
 * the caller's path). 0, or -1 after any failure, with out removed once it
 * was opened: a method other than stored or deflated ("zip: %s in %s is
 * compressed by method %u, not read"), damaged data, or data that does not
 * come out as the recorded size and CRC ("zip: %s in %s came out %llu bytes,
 * crc %08lx; %llu, %08x expected"). Output is never written past the
 * recorded size, so a member that inflates beyond it stops there. */
int n_zip_extract(const char *path, const char *name, const char *out);

/* Reads member name into a new buffer of its size + 1 bytes, a 0 byte after
 * the data; *data = NULL and *len = 0 first. 0 with *data (the caller frees
 * it) and *len set, or -1 with nothing allocated: failures as n_zip_extract,
 * NULL data or len, and a member larger than max_size ("zip: %s in %s is
 * %llu bytes, more than the %zu allowed"). The buffer grows with the data
 * produced, so a size the archive merely declares reserves no memory. */
int n_zip_read(const char *path, const char *name, size_t max_size, unsigned char **data, size_t *len);

/* The same over an archive already open for reading (any seekable stream,
 * such as one from fmemopen); path names the archive in log lines only. The
 * stream is left open, its position undefined. _n_zip_find_in looks a member
 * up by its exact name, or by ending when name is NULL, and copies its name
 * into found when found and found_len are given. The path functions open the
 * file and call these; fuzz targets call them on bytes in memory. */
int _n_zip_find_in(FILE *f, const char *path, const char *name, const char *ending, char *found,
                   size_t found_len, N_ZIP_MEMBER *member);
int _n_zip_read_in(FILE *f, const char *path, const char *name, size_t max_size, unsigned char **data,
                   size_t *len);

#endif
