/* Vaskoro library: one-shot wrappers over OpenSSL 3's EVP layer: message
 * digests, HMAC, PBKDF2, HKDF, scrypt, a constant-time compare and the two
 * AEAD ciphers AES-256-GCM and ChaCha20-Poly1305. No state lives between
 * calls, so any thread may call any of them. Results are 0 for success and
 * -1 for failure; every failure is logged once at ERR (a tag that does not
 * verify excepted), and a failure inside the library also empties the
 * thread's OpenSSL error queue, so no stale reason reaches a later caller.
 * The caller provides every output buffer at the size stated; a NULL input
 * pointer is accepted only with a length of 0 (the empty input). Keys,
 * passwords and plaintexts are never logged. */
#ifndef VASKORO_N_CRYPTO_H
#define VASKORO_N_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_str.h"

/* Output sizes of the digests (and of the HMACs over them). */
#define N_DIGEST_MD5_LEN 16
#define N_DIGEST_SHA1_LEN 20
#define N_DIGEST_SHA256_LEN 32
#define N_DIGEST_SHA384_LEN 48
#define N_DIGEST_SHA512_LEN 64
#define N_DIGEST_BLAKE2B512_LEN 64
/* AEAD key and tag sizes; 12 is the usual nonce length. */
#define N_AEAD_KEY_LEN 32
#define N_AEAD_TAG_LEN 16
#define N_AEAD_NONCE_LEN 12

/* ---- digests ---- */

/* Each writes the raw digest of len bytes of data into out (the size named
 * above). -1 (ERR "n_digest_<name>: invalid arguments") for a NULL out or
 * NULL data with len > 0; -1 (ERR "n_digest_<name>: EVP_Digest failed")
 * when the library refuses, out then possibly partly written. */
int n_digest_md5(const void *data, size_t len, unsigned char *out);
int n_digest_sha1(const void *data, size_t len, unsigned char *out);
int n_digest_sha256(const void *data, size_t len, unsigned char *out);
int n_digest_sha384(const void *data, size_t len, unsigned char *out);
int n_digest_sha512(const void *data, size_t len, unsigned char *out);
int n_digest_blake2b512(const void *data, size_t len, unsigned char *out);

/* A new N_STR holding the 64 lowercase hexadecimal digits of the SHA-256 of
 * data; the caller frees it. NULL on failure, logged as by n_digest_sha256. */
N_STR *n_digest_sha256_hex(const void *data, size_t len);

/* 1 when a and b are both non-NULL and their len bytes are equal, compared
 * in a time that does not depend on the contents; 0 otherwise. Never logs. */
int n_digest_consttime_equal(const void *a, const void *b, size_t len);

/* ---- HMAC ---- */

/* Each writes the HMAC of data under key into out (20, 32, 48 or 64 bytes);
 * an empty key is accepted. -1 (ERR) with "n_hmac_<name>: invalid
 * arguments" for a NULL out or a NULL key or data with a non-zero length,
 * "n_hmac_<name>: key length %zu too large" beyond INT_MAX, "n_hmac_<name>:
 * HMAC failed (out_len %u)" when the library fails or gives another size. */
int n_hmac_sha1(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);
int n_hmac_sha256(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);
int n_hmac_sha384(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);
int n_hmac_sha512(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);

/* ---- key derivation ---- */

/* PBKDF2 with HMAC over SHA-1 / SHA-256: out_len bytes into out. -1 (ERR)
 * with "n_pbkdf2_<name>: invalid arguments" for iterations or out_len 0, a
 * NULL out, or a NULL pass or salt with a non-zero length; "n_pbkdf2_<name>:
 * argument too large" when a length or the iteration count exceeds INT_MAX;
 * "n_pbkdf2_<name>: PKCS5_PBKDF2_HMAC failed" when the library fails. */
int n_pbkdf2_hmac_sha1(const void *pass, size_t pass_len, const void *salt, size_t salt_len,
                       uint32_t iterations, unsigned char *out, size_t out_len);
int n_pbkdf2_hmac_sha256(const void *pass, size_t pass_len, const void *salt, size_t salt_len,
                         uint32_t iterations, unsigned char *out, size_t out_len);

/* HKDF-SHA256 (extract then expand) of the input key material: out_len
 * bytes into out. No salt (salt_len 0) means a zero salt of hash length; no
 * info means none. -1 (ERR) with "n_kdf_hkdf_sha256: invalid arguments" (NULL
 * out, out_len 0, NULL pointer with a non-zero length), "...:
 * EVP_KDF_fetch(HKDF) failed", "...: EVP_KDF_derive failed" (out_len too
 * large for the hash among others). */
int n_kdf_hkdf_sha256(const void *ikm, size_t ikm_len, const void *salt, size_t salt_len,
                      const void *info, size_t info_len, unsigned char *out, size_t out_len);

/* scrypt with cost N (a power of two above 1), block size r, parallelism p
 * and a memory ceiling of maxmem bytes: out_len bytes into out. The costs
 * go to the library unchecked; it refuses bad ones. -1 (ERR) with
 * "n_kdf_scrypt: invalid arguments" (NULL out, out_len 0, NULL pointer with
 * a non-zero length), "n_kdf_scrypt: EVP_KDF_fetch(SCRYPT) failed" or
 * "n_kdf_scrypt: EVP_KDF_derive failed" (bad costs, maxmem 0 or too small). */
int n_kdf_scrypt(const void *pass, size_t pass_len, const void *salt, size_t salt_len, uint64_t N,
                 uint32_t r, uint32_t p, uint64_t maxmem, unsigned char *out, size_t out_len);

/* ---- AEAD: AES-256-GCM and ChaCha20-Poly1305 (RFC 8439), alike ----
 * key: 32 bytes; iv: iv_len >= 1 bytes (12 usual; other lengths are left to
 * the library: GCM takes them, OpenSSL 3.0's ChaCha20-Poly1305 refuses any
 * but 12 with "init failed"); the AAD is optional (NULL with aad_len 0). Lengths above
 * INT_MAX and NULL key, iv or outputs are refused with ERR
 * "<function>: invalid arguments". The other failures log ERR "<function>:
 * " and one of "EVP_CIPHER_CTX_new failed", "init failed", "AAD failed",
 * "encrypt failed" / "decrypt failed", "finalize failed", "set tag failed". */

/* Seals pt_len bytes of pt: exactly pt_len bytes of ciphertext into out_ct,
 * the 16-byte tag into out_tag. 0, or -1 with the outputs possibly partly
 * written. */
int n_aead_aes256gcm_encrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len,
                             const void *aad, size_t aad_len, const void *pt, size_t pt_len,
                             unsigned char *out_ct, unsigned char *out_tag);
int n_aead_chacha20poly1305_encrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len,
                                    const void *aad, size_t aad_len, const void *pt, size_t pt_len,
                                    unsigned char *out_ct, unsigned char *out_tag);

/* Opens ct_len bytes of ct under the 16-byte tag into out_pt (ct_len
 * bytes). 0 only when the tag verifies. A tag that does not verify gives -1
 * without a log line; on that and on every other failure past the argument
 * checks the ct_len bytes of out_pt are wiped to zeros, so no
 * unauthenticated byte is ever left for the caller. Refused arguments leave
 * out_pt untouched. */
int n_aead_aes256gcm_decrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len,
                             const void *aad, size_t aad_len, const void *ct, size_t ct_len,
                             const unsigned char *tag, unsigned char *out_pt);
int n_aead_chacha20poly1305_decrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len,
                                    const void *aad, size_t aad_len, const void *ct, size_t ct_len,
                                    const unsigned char *tag, unsigned char *out_pt);

/* ---- secrets ---- */

/* Wipes every allocated byte of *secret (a key PEM, a derived key held in an
 * N_STR), frees it and sets *secret to NULL. Nothing for NULL or an already
 * NULL string. Cannot fail. */
void n_crypto_free_secret(N_STR **secret);

#endif
