/* Vaskoro library: finds the ICC colour profile embedded in a JPEG (APP2
 * chunks), PNG (iCCP), WebP (ICCP) or TIFF (tag 34675) image, in memory or
 * in a file, checks that it is a profile and hands the caller a copy. */
#ifndef VASKORO_N_ICC_H
#define VASKORO_N_ICC_H

#include <stddef.h>

/* Smallest profile: its 128-byte header and the tag count. */
#define N_ICC_MIN_SIZE 132
/* Largest profile taken from an image (16 MiB). */
#define N_ICC_MAX_SIZE (16u << 20)
/* The TIFF tag that holds a profile. */
#define N_ICC_TIFF_TAG 34675

/* 1 when data holds a profile: at least N_ICC_MIN_SIZE bytes, its
 * big-endian size word between N_ICC_MIN_SIZE and len, and "acsp" at
 * bytes 36-39; else 0 (also for NULL data). Cannot fail. */
int n_icc_is_profile(const unsigned char *data, size_t len);

/* The profile embedded in the image in data. *icc = NULL and *icc_len = 0
 * first. 1 with *icc (a new buffer the caller frees) and *icc_len set; 0 when
 * the image holds none, is of another format (a BigTIFF included, which is
 * not read), or ends before its walk could decide; -1 for a profile that is broken (logged at ERR) or a failed
 * allocation, and for missing arguments. On every result but 1, *icc is NULL
 * and *icc_len 0. */
int n_icc_from_buffer(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len);

/* The same for the file at path. A TIFF is read by seeking to its first
 * directory and the profile; other formats are read from the head of the
 * file, which grows (up to 17 MiB) while the walk needs more. -1 also when
 * the file cannot be opened, and for every failure at a TIFF's profile tag
 * (wrong type or size, a failed read, bytes that are not a profile). */
int n_icc_from_file(const char *path, unsigned char **icc, size_t *icc_len);

/* The buffer walk with its undecided result told apart: N_ICC_NEED_MORE
 * when the data ended before the walk could decide (n_icc_from_buffer
 * reports it as 0). For n_icc_from_file and the fuzz target. */
#define N_ICC_NEED_MORE 2
int _n_icc_scan(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len);

#endif
