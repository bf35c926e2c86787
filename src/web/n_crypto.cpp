/* Digests, HMAC and key derivation over OpenSSL 3: each call checks its
 * arguments, makes one library call (or one KDF context) and frees it, and
 * empties the thread's error queue after a failure so the next caller does
 * not read an old reason. */
#include "vaskoro/n_crypto.h"

#include <limits.h>
#include <string.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "vaskoro/n_base64.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* Stands in for a NULL input of length 0: the library is always handed a
 * real pointer, since some of its paths read a NULL key as "no key". */
const unsigned char EMPTY_INPUT[1] = {0};

// A caller may pass NULL with length 0, and range_ok lets that pair through. Every input pointer
// then goes through here on its way to the library, while the length stays 0, so the placeholder
// byte is never part of the result.
inline const void *or_empty(const void *p) { return p ? p : EMPTY_INPUT; }

/* A NULL pointer is only valid for an empty range. */
inline bool range_ok(const void *p, size_t len) { return p != nullptr || len == 0; }

/* One algorithm as the wrappers name it ("sha256") and as the library does. */
struct Algo {
    // Completes the function name in log lines, as in "n_digest_sha256: invalid arguments".
    const char *name;
    // The getter itself rather than its result, so the table below can be constexpr; it is called
    // at each use.
    const EVP_MD *(*md)(void);
    // Bytes the caller's buffer must hold. digest and hmac compare it with the length the library
    // reports and fail on a difference.
    unsigned int out_len;
};

constexpr Algo MD5 = {"md5", EVP_md5, N_DIGEST_MD5_LEN};
constexpr Algo SHA1 = {"sha1", EVP_sha1, N_DIGEST_SHA1_LEN};
constexpr Algo SHA256 = {"sha256", EVP_sha256, N_DIGEST_SHA256_LEN};
constexpr Algo SHA384 = {"sha384", EVP_sha384, N_DIGEST_SHA384_LEN};
constexpr Algo SHA512 = {"sha512", EVP_sha512, N_DIGEST_SHA512_LEN};
constexpr Algo BLAKE2B512 = {"blake2b512", EVP_blake2b512, N_DIGEST_BLAKE2B512_LEN};

// Returns 0 with a.out_len bytes in out, or -1. The size of out is not passed, so the caller must
// provide that much room. An empty input is valid and yields the digest of the empty message.
int digest(const Algo &a, const void *data, size_t len, unsigned char *out) {
    if (!out || !range_ok(data, len)) {
        n_log(LOG_ERR, "n_digest_%s: invalid arguments", a.name);
        return -1;
    }
    // Starts at 0, so a call that fails before setting it cannot match a.out_len.
    unsigned int out_len = 0;
    if (EVP_Digest(or_empty(data), len, out, &out_len, a.md(), NULL) != 1 || out_len != a.out_len) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_digest_%s: EVP_Digest failed", a.name);
        return -1;
    }
    return 0;
}

// Same contract as digest: 0 with a.out_len bytes written, or -1. An empty key is accepted and
// passed on as a real pointer with length 0.
int hmac(const Algo &a, const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    if (!out || !range_ok(key, key_len) || !range_ok(data, data_len)) {
        n_log(LOG_ERR, "n_hmac_%s: invalid arguments", a.name);
        return -1;
    }
    // HMAC takes the key length as an int, so a larger size_t would be cut or turn negative in the
    // cast below. data_len needs no such check because the library takes it as a size_t.
    if (key_len > INT_MAX) {
        n_log(LOG_ERR, "n_hmac_%s: key length %zu too large", a.name, key_len);
        return -1;
    }
    unsigned int out_len = 0;
    // HMAC returns NULL on failure, not a status code. The logged out_len tells that case (usually
    // 0) from an unexpected digest size.
    if (!HMAC(a.md(), or_empty(key), (int)key_len, static_cast<const unsigned char *>(or_empty(data)), data_len,
              out, &out_len) ||
        out_len != a.out_len) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_hmac_%s: HMAC failed (out_len %u)", a.name, out_len);
        return -1;
    }
    return 0;
}

// Fills out with out_len bytes, a length the caller chooses; a.out_len plays no part here. Returns
// 0 or -1.
int pbkdf2(const Algo &a, const void *pass, size_t pass_len, const void *salt, size_t salt_len,
           uint32_t iterations, unsigned char *out, size_t out_len) {
    if (!out || iterations < 1 || out_len < 1 || !range_ok(pass, pass_len) || !range_ok(salt, salt_len)) {
        n_log(LOG_ERR, "n_pbkdf2_%s: invalid arguments", a.name);
        return -1;
    }
    // All four are handed over as int. An iteration count of 3000000000 fits uint32_t but exceeds
    // INT_MAX (2147483647) and would arrive negative, so it is refused before the casts.
    if (pass_len > INT_MAX || salt_len > INT_MAX || out_len > INT_MAX || iterations > INT_MAX) {
        n_log(LOG_ERR, "n_pbkdf2_%s: argument too large", a.name);
        return -1;
    }
    if (PKCS5_PBKDF2_HMAC(static_cast<const char *>(or_empty(pass)), (int)pass_len,
                          static_cast<const unsigned char *>(or_empty(salt)), (int)salt_len, (int)iterations,
                          a.md(), (int)out_len, out) != 1) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_pbkdf2_%s: PKCS5_PBKDF2_HMAC failed", a.name);
        return -1;
    }
    return 0;
}

// The parameter stores the pointer, not a copy, so the buffer must stay valid until the derive has
// run. The const is cast away only because OSSL_PARAM has a non-const data field; the KDFs read
// these inputs.
inline OSSL_PARAM octets(const char *key, const void *p, size_t len) {
    return OSSL_PARAM_construct_octet_string(key, const_cast<void *>(or_empty(p)), len);
}

/* Runs the library's KDF `kdf` with params (taken at the derive, so a
 * refused parameter fails the derive) into out. fn names the caller. */
int kdf_derive(const char *fn, const char *kdf, const OSSL_PARAM *params, unsigned char *out, size_t out_len) {
    EVP_KDF *k = EVP_KDF_fetch(NULL, kdf, NULL);
    if (!k) {
        ERR_clear_error();
        n_log(LOG_ERR, "%s: EVP_KDF_fetch(%s) failed", fn, kdf);
        return -1;
    }
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(k);
    // The context holds its own reference to the KDF, so this one can be dropped now, even if
    // creating the context failed.
    EVP_KDF_free(k);
    // A NULL ctx makes ok 0 without calling the derive, and EVP_KDF_CTX_free accepts NULL, so both
    // failures share one path.
    int ok = ctx && EVP_KDF_derive(ctx, out, out_len, params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        n_log(LOG_ERR, "%s: EVP_KDF_derive failed", fn);
        return -1;
    }
    return 0;
}

}  // namespace

int n_digest_md5(const void *data, size_t len, unsigned char *out) { return digest(MD5, data, len, out); }
int n_digest_sha1(const void *data, size_t len, unsigned char *out) { return digest(SHA1, data, len, out); }
int n_digest_sha256(const void *data, size_t len, unsigned char *out) { return digest(SHA256, data, len, out); }
int n_digest_sha384(const void *data, size_t len, unsigned char *out) { return digest(SHA384, data, len, out); }
int n_digest_sha512(const void *data, size_t len, unsigned char *out) { return digest(SHA512, data, len, out); }
int n_digest_blake2b512(const void *data, size_t len, unsigned char *out) {
    return digest(BLAKE2B512, data, len, out);
}

// Returns NULL if hashing fails, otherwise what n_hex_encode returns.
N_STR *n_digest_sha256_hex(const void *data, size_t len) {
    unsigned char d[N_DIGEST_SHA256_LEN];
    if (n_digest_sha256(data, len, d) != 0) return NULL;
    return n_hex_encode(d, sizeof(d));
}

// Returns 1 for equal and 0 for different, unlike the 0-on-success functions around it. The time
// taken depends on len and not on where the bytes differ, which suits comparing MACs. A NULL on
// either side counts as different, even with len 0; two real pointers with len 0 are equal.
int n_digest_consttime_equal(const void *a, const void *b, size_t len) {
    if (!a || !b) return 0;
    return CRYPTO_memcmp(a, b, len) == 0 ? 1 : 0;
}

int n_hmac_sha1(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return hmac(SHA1, key, key_len, data, data_len, out);
}
int n_hmac_sha256(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return hmac(SHA256, key, key_len, data, data_len, out);
}
int n_hmac_sha384(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return hmac(SHA384, key, key_len, data, data_len, out);
}
int n_hmac_sha512(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return hmac(SHA512, key, key_len, data, data_len, out);
}

int n_pbkdf2_hmac_sha1(const void *pass, size_t pass_len, const void *salt, size_t salt_len,
                       uint32_t iterations, unsigned char *out, size_t out_len) {
    return pbkdf2(SHA1, pass, pass_len, salt, salt_len, iterations, out, out_len);
}
int n_pbkdf2_hmac_sha256(const void *pass, size_t pass_len, const void *salt, size_t salt_len,
                         uint32_t iterations, unsigned char *out, size_t out_len) {
    return pbkdf2(SHA256, pass, pass_len, salt, salt_len, iterations, out, out_len);
}

// HKDF output is limited to 255 hash blocks, 255 * 32 = 8160 bytes for SHA-256. A larger out_len
// is not checked here but fails in the derive and returns -1.
int n_kdf_hkdf_sha256(const void *ikm, size_t ikm_len, const void *salt, size_t salt_len,
                      const void *info, size_t info_len, unsigned char *out, size_t out_len) {
    if (!out || out_len == 0 || !range_ok(ikm, ikm_len) || !range_ok(salt, salt_len) ||
        !range_ok(info, info_len)) {
        n_log(LOG_ERR, "n_kdf_hkdf_sha256: invalid arguments");
        return -1;
    }
    // Room for the most that can be added: digest, key, salt, info and the end marker. Another
    // parameter needs a larger array.
    OSSL_PARAM params[5];
    size_t n = 0;
    // Length 0 makes the library measure the string itself.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("SHA256"), 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm, ikm_len);
    /* without a salt the library uses hash-length zeros, as RFC 5869 says */
    if (salt_len > 0) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt, salt_len);
    // Info is optional in HKDF, and leaving it out gives the same result as an empty one.
    if (info_len > 0) params[n++] = octets(OSSL_KDF_PARAM_INFO, info, info_len);
    params[n] = OSSL_PARAM_construct_end();
    return kdf_derive("n_kdf_hkdf_sha256", "HKDF", params, out, out_len);
}

// N, r, p and maxmem are not checked here; the library refuses bad values, such as an N that is
// not a power of two, during the derive. Memory use is about 128 * N * r bytes: N = 16384 and r =
// 8 need roughly 16 MiB, and a maxmem below that makes the call fail.
int n_kdf_scrypt(const void *pass, size_t pass_len, const void *salt, size_t salt_len, uint64_t N,
                 uint32_t r, uint32_t p, uint64_t maxmem, unsigned char *out, size_t out_len) {
    if (!out || out_len == 0 || !range_ok(pass, pass_len) || !range_ok(salt, salt_len)) {
        n_log(LOG_ERR, "n_kdf_scrypt: invalid arguments");
        return -1;
    }
    // The numeric entries point at this function's own by-value arguments, which live until the
    // derive returns. The salt is passed even when empty, unlike in HKDF above.
    OSSL_PARAM params[] = {
        octets(OSSL_KDF_PARAM_PASSWORD, pass, pass_len),
        octets(OSSL_KDF_PARAM_SALT, salt, salt_len),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &N),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end(),
    };
    return kdf_derive("n_kdf_scrypt", "SCRYPT", params, out, out_len);
}

void n_crypto_free_secret(N_STR **secret) {
    if (!secret || !*secret) return;
    // The wipe must come before the free, while the buffer is still owned. OPENSSL_cleanse is used
    // because a compiler may drop a plain memset on memory about to be released.
    if ((*secret)->data) OPENSSL_cleanse((*secret)->data, (*secret)->length);
    free_nstr_nolog(secret);
}
