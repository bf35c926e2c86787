/* Shared by the fuzz targets whose input declares a size the code under test
 * allocates up front (compressed-string headers, frame length words).
 *
 * Under the address sanitizer a block costs time in proportion to its size:
 * its shadow is poisoned when it is handed out and again when it is
 * released, page by page. A declared 100 MiB made one input take tens of
 * milliseconds, and random size words land in the megabytes most of the
 * time. The parsers behave the same for any such size (LZ4 matches reach
 * back at most 64 KiB, zlib's window is 32 KiB, a frame payload is one read),
 * so the targets fold them into [64 KiB, 128 KiB) before the call. */
#ifndef VASKORO_FUZZ_DECLARED_SIZE_H
#define VASKORO_FUZZ_DECLARED_SIZE_H

#include <cstdint>

#include "vaskoro/n_byteorder.h"

namespace fuzz {

constexpr uint32_t k_fold_from = 0x20000;
constexpr uint32_t k_fold_base = 0x10000;

/* Rewrites the big-endian size word at p when it lies in
 * [k_fold_from, fold_upto]; sizes outside that range (small ones, and those
 * the caller wants to reach the code as they are, such as sizes over a
 * ceiling) are left alone. */
inline void fold_declared_size(void *p, uint32_t fold_upto) {
    const uint32_t declared = n_get_be32(p);
    if (declared >= k_fold_from && declared <= fold_upto)
        n_put_be32(p, k_fold_base + (declared & (k_fold_base - 1)));
}

}  // namespace fuzz

#endif
