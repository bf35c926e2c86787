/* Fuzz target: both AEAD ciphers opening forged messages. The input is read
 * as a record: a flags byte (cipher, GCM nonce length 1 to 16, where to flip
 * a bit), the key, the nonce, a tag, an AAD length byte and the AAD, then
 * the ciphertext. A forged message (the record as given) must never open, and
 * must leave out_pt all zero; a message sealed here opens, and with one bit
 * flipped (in the tag, the AAD or the ciphertext) no longer does. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_crypto.h"

namespace {

using Seal = int (*)(const unsigned char *, const unsigned char *, size_t, const void *, size_t, const void *, size_t,
                     unsigned char *, unsigned char *);
using Open = int (*)(const unsigned char *, const unsigned char *, size_t, const void *, size_t, const void *, size_t,
                     const unsigned char *, unsigned char *);

/* Takes n bytes from the input, zeros once it runs out. */
struct Reader {
    const uint8_t *p;
    size_t left;
    std::vector<unsigned char> take(size_t n) {
        std::vector<unsigned char> out(n, 0);
        size_t k = std::min(n, left);
        if (k) memcpy(out.data(), p, k);
        p += k;
        left -= k;
        return out;
    }
    std::vector<unsigned char> rest() { return take(left); }
};

bool all_zero(const std::vector<unsigned char> &b) {
    return std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    unsigned char flags = in.take(1)[0];
    bool chacha = flags & 1;
    /* GCM takes any nonce length; the library's ChaCha20-Poly1305 only 12 */
    size_t nonce_len = chacha ? N_AEAD_NONCE_LEN : 1 + (flags >> 1) % 16;
    Seal seal = chacha ? n_aead_chacha20poly1305_encrypt : n_aead_aes256gcm_encrypt;
    Open open = chacha ? n_aead_chacha20poly1305_decrypt : n_aead_aes256gcm_decrypt;
    std::vector<unsigned char> key = in.take(32), nonce = in.take(nonce_len), tag = in.take(16);
    std::vector<unsigned char> aad = in.take(in.take(1)[0]), ct = in.rest();
    const unsigned char *aad_p = aad.empty() ? nullptr : aad.data();
    const unsigned char *ct_p = ct.empty() ? nullptr : ct.data();

    /* the record as given: a forgery */
    unsigned char scratch = 0;
    std::vector<unsigned char> out(ct.size(), 0xa5);
    if (open(key.data(), nonce.data(), nonce_len, aad_p, aad.size(), ct_p, ct.size(), tag.data(),
             out.empty() ? &scratch : out.data()) == 0)
        abort();
    if (!all_zero(out)) abort();

    /* the ciphertext bytes as a plaintext, sealed here, open; one flip fails */
    std::vector<unsigned char> sealed(ct.size()), good_tag(16), back(ct.size(), 0xa5);
    unsigned char *sealed_p = sealed.empty() ? &scratch : sealed.data();
    unsigned char *back_p = back.empty() ? &scratch : back.data();
    if (seal(key.data(), nonce.data(), nonce_len, aad_p, aad.size(), ct_p, ct.size(), sealed_p, good_tag.data()) != 0)
        abort();
    if (open(key.data(), nonce.data(), nonce_len, aad_p, aad.size(), sealed_p, sealed.size(), good_tag.data(),
             back_p) != 0 ||
        back != ct)
        abort();
    size_t where = (size_t)(flags >> 5) % 3;
    std::vector<unsigned char> t = good_tag, a = aad, s = sealed;
    size_t bit = size ? data[size - 1] : 0;
    if (where == 1 && !a.empty()) {
        a[bit % a.size()] ^= (unsigned char)(1u << (bit & 7));
    } else if (where == 2 && !s.empty()) {
        s[bit % s.size()] ^= (unsigned char)(1u << (bit & 7));
    } else {
        t[bit % 16] ^= (unsigned char)(1u << (bit & 7));
    }
    std::fill(back.begin(), back.end(), 0xa5);
    if (open(key.data(), nonce.data(), nonce_len, a.empty() ? nullptr : a.data(), a.size(),
             s.empty() ? nullptr : s.data(), s.size(), t.data(), back_p) == 0)
        abort();
    if (!all_zero(back)) abort();
    return 0;
}
