/* Bytes and their hex text both ways, for the web tests' known-answer
 * tables, through the library's own hex codec (pinned by its own tests).
 * Everything here has internal linkage: each test file gets its own copy. */
#ifndef VASKORO_TESTS_WEB_HEX_BYTES_H
#define VASKORO_TESTS_WEB_HEX_BYTES_H

#include <cstdlib>
#include <string>
#include <vector>

#include "vaskoro/n_base64.h"

namespace {

using Bytes = std::vector<unsigned char>;

/* The n bytes at p as lower-case hex. */
inline std::string hex(const unsigned char *p, size_t n) {
    N_STR *h = n_hex_encode(p, n);
    std::string s(h->data, h->written);
    free_nstr(&h);
    return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

/* The bytes a hex text stands for. */
inline Bytes unhex(const std::string &h) {
    size_t n = 0;
    unsigned char *p = n_hex_decode(h.c_str(), &n);
    Bytes b(p, p + n);
    free(p);
    return b;
}

}  // namespace

#endif
