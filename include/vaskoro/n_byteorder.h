/* Vaskoro library: the big-endian 32-bit word that the library's wire and
 * storage formats share (frame headers, message counts, the size header of
 * compressed strings). Header-only. */
#ifndef VASKORO_N_BYTEORDER_H
#define VASKORO_N_BYTEORDER_H

#include <cstdint>

/* Writes v as four big-endian bytes at p, which must hold four bytes; any
 * alignment. Cannot fail. */
inline void n_put_be32(void *p, uint32_t v) {
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

/* The big-endian word in the four bytes at p; any alignment. Cannot fail. */
inline uint32_t n_get_be32(const void *p) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

#endif
