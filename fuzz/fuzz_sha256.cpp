/* Fuzz target: the library-free SHA-256 fed in pieces. The first byte says
 * how many cut points follow (0 to 7, two bytes each, taken modulo the
 * message length); the rest is the message. Fed in those pieces it must
 * equal the one-shot digest, OpenSSL's, and the wrapper's. */
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_crypto.h"
#include "vaskoro/n_sha256.h"

namespace {

constexpr size_t MAX_CUTS = 7;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t ncuts = size ? std::min<size_t>(data[0] & 7, MAX_CUTS) : 0;
    size_t head = size ? 1 + 2 * ncuts : 0;
    if (head > size) {
        ncuts = 0;
        head = size ? 1 : 0;
    }
    const uint8_t *msg = data + head;
    size_t len = size - head;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < ncuts; i++) {
        size_t at = (size_t)data[1 + 2 * i] << 8 | data[2 + 2 * i];
        cuts.push_back(len ? at % (len + 1) : 0);
    }
    cuts.push_back(len);
    std::sort(cuts.begin(), cuts.end());

    N_SHA256 ctx;
    n_sha256_init(&ctx);
    size_t from = 0;
    for (size_t to : cuts) {
        n_sha256_update(&ctx, msg + from, to - from);
        from = to;
    }
    unsigned char pieces[32], whole[32], theirs[EVP_MAX_MD_SIZE], wrapped[32];
    n_sha256_final(&ctx, pieces);
    n_sha256(len ? msg : nullptr, len, whole);
    unsigned int n = 0;
    if (EVP_Digest(msg, len, theirs, &n, EVP_sha256(), nullptr) != 1 || n != 32) abort();
    if (n_digest_sha256(len ? msg : nullptr, len, wrapped) != 0) abort();
    if (memcmp(pieces, whole, 32) || memcmp(whole, theirs, 32) || memcmp(whole, wrapped, 32)) abort();
    return 0;
}
