/* Vaskoro library: a reader of one TIFF image file directory (IFD) in a
 * buffer, with typed access to its tags. Only the header and the directory
 * are read, never image data; the caller's buffer is borrowed, not copied. */
#ifndef VASKORO_N_TIFF_H
#define VASKORO_N_TIFF_H

#include <stddef.h>
#include <stdint.h>

/* Field types of the TIFF 6.0 table. */
#define N_TIFF_BYTE 1
#define N_TIFF_ASCII 2
#define N_TIFF_SHORT 3
#define N_TIFF_LONG 4
#define N_TIFF_RATIONAL 5
#define N_TIFF_SBYTE 6
#define N_TIFF_UNDEFINED 7
#define N_TIFF_SSHORT 8
#define N_TIFF_SLONG 9
#define N_TIFF_SRATIONAL 10
#define N_TIFF_FLOAT 11
#define N_TIFF_DOUBLE 12

/* Most entries a directory may declare. */
#define N_TIFF_MAX_ENTRIES 4096
/* The header's version word of a BigTIFF (64-bit offsets, 20-byte entries),
 * a layout this reader does not read. */
#define N_TIFF_BIGTIFF_VERSION 43

/* One kept directory entry. */
typedef struct N_TIFF_ENTRY {
    uint16_t tag;
    uint16_t type;   /* N_TIFF_BYTE .. N_TIFF_DOUBLE */
    uint32_t count;  /* number of values */
    size_t offset;   /* where the first value lies in data: inside the entry
                      * when the values take 4 bytes or fewer, else the
                      * entry's offset field; the values always lie in data */
} N_TIFF_ENTRY;

/* A parsed directory. data is the caller's buffer and must outlive it. */
typedef struct N_TIFF {
    const unsigned char *data;
    size_t len;
    int big_endian;         /* 1 for "MM", 0 for "II" */
    uint16_t magic;         /* the header's second word (42 for classic TIFF; any
                             * word but N_TIFF_BIGTIFF_VERSION is read alike) */
    N_TIFF_ENTRY *entries;  /* in directory order */
    size_t count;           /* entries kept */
} N_TIFF;

/* Size in bytes of one value of a field type; 0 for a type outside 1..12.
 * Cannot fail. */
size_t n_tiff_type_size(uint16_t type);

/* The byte order of the TIFF header at data: 1 for "MM", 0 for "II"; -1 when
 * len is below 8, the order mark is neither, or the version word is
 * N_TIFF_BIGTIFF_VERSION (logged "tiff: a BigTIFF (version 43) is not read").
 * Cannot fail otherwise. */
int n_tiff_byte_order(const unsigned char *data, size_t len);

/* The header and the first directory of data; NULL for a missing buffer, a
 * header n_tiff_byte_order refuses, or a directory that does not lie within
 * len (see n_tiff_parse_ifd). Entries of unknown type, count 0, or values
 * outside the buffer are dropped silently. The caller frees the result with
 * n_tiff_free; data is not copied. */
N_TIFF *n_tiff_parse(const unsigned char *data, size_t len);

/* The same for the directory at byte offset ifd (8 .. len - 2): NULL when it
 * lies outside, declares 0 or more than N_TIFF_MAX_ENTRIES entries, or its
 * entries run past the end of data. */
N_TIFF *n_tiff_parse_ifd(const unsigned char *data, size_t len, size_t ifd);

/* Frees the entries and the record (never the data) and NULLs *tiff; a NULL
 * pointer or record is harmless. */
void n_tiff_free(N_TIFF **tiff);

/* The first entry with tag, or NULL (also for a NULL tiff). Points into tiff. */
const N_TIFF_ENTRY *n_tiff_find(const N_TIFF *tiff, uint16_t tag);

/* The number of values of tag; 0 when it is absent. */
size_t n_tiff_count(const N_TIFF *tiff, uint16_t tag);

/* Writes up to max values of tag into out as doubles, in the file's byte
 * order (RATIONALs as numerator / denominator, 0 for a denominator of 0);
 * returns how many were written: 0 when the tag is absent, ASCII or
 * UNDEFINED, max is 0 or an argument is missing. */
size_t n_tiff_get_doubles(const N_TIFF *tiff, uint16_t tag, double *out, size_t max);

/* Copies the ASCII text of tag into out, up to its first NUL and at most
 * out_len - 1 bytes, always terminated. 0, or -1 when out is missing or
 * out_len is 0 (out untouched), or when the tag is absent or not ASCII (out
 * left empty). */
int n_tiff_get_ascii(const N_TIFF *tiff, uint16_t tag, char *out, size_t out_len);

#endif
