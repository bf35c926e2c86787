/* The two AEAD ciphers, AES-256-GCM and ChaCha20-Poly1305, sealed and opened
 * by one pair of steps: nonce length first, then key and nonce, the AAD, the
 * text, and the tag (written on sealing, checked on opening). */
#include "vaskoro/n_crypto.h"

#include <limits.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "vaskoro/n_log.h"

namespace {

struct Cipher {
    const char *encrypt_name;
    const char *decrypt_name;
    const EVP_CIPHER *(*cipher)(void);
};

constexpr Cipher AES256GCM = {"n_aead_aes256gcm_encrypt", "n_aead_aes256gcm_decrypt", EVP_aes_256_gcm};
constexpr Cipher CHACHA20POLY1305 = {"n_aead_chacha20poly1305_encrypt", "n_aead_chacha20poly1305_decrypt",
                                     EVP_chacha20_poly1305};

/* The rules both directions share: key, nonce and outputs present, a NULL
 * text or AAD only when empty, and every length within an int. */
bool args_ok(const unsigned char *key, const unsigned char *iv, size_t iv_len, const void *aad, size_t aad_len,
             const void *text, size_t text_len, const void *out1, const void *out2) {
    return key && iv && out1 && out2 && iv_len >= 1 && (aad || aad_len == 0) && (text || text_len == 0) &&
           iv_len <= INT_MAX && aad_len <= INT_MAX && text_len <= INT_MAX;
}

/* A fresh context for the call fn once its arguments passed args_ok
 * (args_valid); NULL, logged in fn's name, otherwise. The caller frees it. */
EVP_CIPHER_CTX *new_ctx(const char *fn, bool args_valid) {
    if (!args_valid) {
        n_log(LOG_ERR, "%s: invalid arguments", fn);
        return nullptr;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        ERR_clear_error();
        n_log(LOG_ERR, "%s: EVP_CIPHER_CTX_new failed", fn);
    }
    return ctx;
}

/* Sets up ctx for one direction: cipher, nonce length, then key and nonce,
 * then the AAD. The failure message, when there is one, goes to *why. */
bool start(EVP_CIPHER_CTX *ctx, const Cipher &c, int enc, const unsigned char *key, const unsigned char *iv,
           size_t iv_len, const void *aad, size_t aad_len, const char **why) {
    if (EVP_CipherInit_ex(ctx, c.cipher(), NULL, NULL, NULL, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, (int)iv_len, NULL) != 1 ||
        EVP_CipherInit_ex(ctx, NULL, NULL, key, iv, enc) != 1) {
        *why = "init failed";
        return false;
    }
    int n = 0;
    if (aad_len > 0 &&
        EVP_CipherUpdate(ctx, NULL, &n, static_cast<const unsigned char *>(aad), (int)aad_len) != 1) {
        *why = "AAD failed";
        return false;
    }
    return true;
}

int seal(const Cipher &c, const unsigned char *key, const unsigned char *iv, size_t iv_len, const void *aad,
         size_t aad_len, const void *pt, size_t pt_len, unsigned char *out_ct, unsigned char *out_tag) {
    const char *fn = c.encrypt_name;
    EVP_CIPHER_CTX *ctx = new_ctx(fn, args_ok(key, iv, iv_len, aad, aad_len, pt, pt_len, out_ct, out_tag));
    if (!ctx) return -1;
    const char *why = nullptr;
    int n = 0, fin = 0;
    if (!start(ctx, c, 1, key, iv, iv_len, aad, aad_len, &why)) {
    } else if (pt_len > 0 &&
               EVP_EncryptUpdate(ctx, out_ct, &n, static_cast<const unsigned char *>(pt), (int)pt_len) != 1) {
        why = "encrypt failed";
    } else if (EVP_EncryptFinal_ex(ctx, out_ct + n, &fin) != 1 || (size_t)n + (size_t)fin != pt_len) {
        why = "finalize failed";
    } else if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, N_AEAD_TAG_LEN, out_tag) != 1) {
        why = "finalize failed";
    }
    EVP_CIPHER_CTX_free(ctx);
    if (why) {
        ERR_clear_error();
        n_log(LOG_ERR, "%s: %s", fn, why);
        return -1;
    }
    return 0;
}

int open_sealed(const Cipher &c, const unsigned char *key, const unsigned char *iv, size_t iv_len,
                const void *aad, size_t aad_len, const void *ct, size_t ct_len, const unsigned char *tag,
                unsigned char *out_pt) {
    const char *fn = c.decrypt_name;
    EVP_CIPHER_CTX *ctx = new_ctx(fn, args_ok(key, iv, iv_len, aad, aad_len, ct, ct_len, tag, out_pt));
    if (!ctx) return -1;
    const char *why = nullptr;
    bool forged = false;
    /* the library takes the expected tag through a non-const pointer */
    unsigned char expected[N_AEAD_TAG_LEN];
    memcpy(expected, tag, sizeof(expected));
    int n = 0, fin = 0;
    if (!start(ctx, c, 0, key, iv, iv_len, aad, aad_len, &why)) {
    } else if (ct_len > 0 &&
               EVP_DecryptUpdate(ctx, out_pt, &n, static_cast<const unsigned char *>(ct), (int)ct_len) != 1) {
        why = "decrypt failed";
    } else if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, N_AEAD_TAG_LEN, expected) != 1) {
        why = "set tag failed";
    } else if (EVP_DecryptFinal_ex(ctx, out_pt + n, &fin) != 1 || (size_t)n + (size_t)fin != ct_len) {
        forged = true;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!why && !forged) return 0;
    /* Whatever was decrypted is unauthenticated: leave the caller nothing
     * of it to use by mistake. A forgery is a normal answer, not logged. */
    OPENSSL_cleanse(out_pt, ct_len);
    ERR_clear_error();
    if (why) n_log(LOG_ERR, "%s: %s", fn, why);
    return -1;
}

}  // namespace

int n_aead_aes256gcm_encrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len, const void *aad,
                             size_t aad_len, const void *pt, size_t pt_len, unsigned char *out_ct,
                             unsigned char *out_tag) {
    return seal(AES256GCM, key, iv, iv_len, aad, aad_len, pt, pt_len, out_ct, out_tag);
}

int n_aead_aes256gcm_decrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len, const void *aad,
                             size_t aad_len, const void *ct, size_t ct_len, const unsigned char *tag,
                             unsigned char *out_pt) {
    return open_sealed(AES256GCM, key, iv, iv_len, aad, aad_len, ct, ct_len, tag, out_pt);
}

int n_aead_chacha20poly1305_encrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len,
                                    const void *aad, size_t aad_len, const void *pt, size_t pt_len,
                                    unsigned char *out_ct, unsigned char *out_tag) {
    return seal(CHACHA20POLY1305, key, iv, iv_len, aad, aad_len, pt, pt_len, out_ct, out_tag);
}

int n_aead_chacha20poly1305_decrypt(const unsigned char *key, const unsigned char *iv, size_t iv_len,
                                    const void *aad, size_t aad_len, const void *ct, size_t ct_len,
                                    const unsigned char *tag, unsigned char *out_pt) {
    return open_sealed(CHACHA20POLY1305, key, iv, iv_len, aad, aad_len, ct, ct_len, tag, out_pt);
}
