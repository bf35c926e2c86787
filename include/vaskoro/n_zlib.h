/* Vaskoro library: compressed strings. An N_STR becomes a 4-byte big-endian
 * size header followed by one zlib stream (zip_nstr) or one raw LZ4 block
 * (zip4_nstr), the form frame payloads and downloaded assets travel in. */
#ifndef VASKORO_N_ZLIB_H
#define VASKORO_N_ZLIB_H

#include <stddef.h>

#include "vaskoro/n_str.h"

/* Largest size a compressed string's header may declare (256 MiB): the only
 * guard against a hostile header asking for a huge buffer. */
#define N_ZIP_MAX_ORIGINAL_SIZE 0x10000000u

/* Room that always holds the zlib stream of nLenSrc bytes at the default
 * level, wrapper included. Cannot fail. */
size_t GetMaxCompressedLen(size_t nLenSrc);
/* One-shot zlib compression of nLenSrc bytes into abDst (room nLenDst).
 * Returns the compressed byte count, or 0 (logged) on any failure. */
size_t CompressData(unsigned char *abSrc, size_t nLenSrc, unsigned char *abDst, size_t nLenDst);
/* One-shot inflation of one whole zlib stream into abDst (room nLenDst).
 * Returns the decompressed byte count, or 0 (logged) on any failure,
 * including output that would not fit: never a partial result. */
size_t UncompressData(unsigned char *abSrc, size_t nLenSrc, unsigned char *abDst, size_t nLenDst);

/* zlib flavour. The header holds src->length (its capacity, an upper bound
 * on what unzip_nstr must allocate), the stream holds the written bytes.
 * Returns a new string the caller frees with free_nstr, or NULL (logged);
 * src is never changed. */
N_STR *zip_nstr(N_STR *src);
/* Inverse of zip_nstr: a new string of capacity = header, written = the
 * bytes produced, followed by a 0. NULL (logged) for a short input, a header
 * of 0 or above N_ZIP_MAX_ORIGINAL_SIZE, or a stream that is corrupt or
 * inflates past its header. src is never changed. */
N_STR *unzip_nstr(N_STR *src);

/* LZ4 flavour. The header holds exactly src->written. Returns a new string
 * the caller frees with free_nstr, or NULL (logged); src is never changed. */
N_STR *zip4_nstr(N_STR *src);
/* Inverse of zip4_nstr: a new string of capacity = header whose written is
 * what the block decoded to (it may be less than the header), followed by a
 * 0. NULL (logged) for a short input, a header of 0 or above
 * N_ZIP_MAX_ORIGINAL_SIZE, or a malformed block. src is never changed. */
N_STR *unzip4_nstr(N_STR *src);

#endif
