/* Raw 32-byte X25519 and Ed25519 keys over OpenSSL 3: generation, key
 * agreement, signing and verification. Raw keys come in and go out as byte
 * arrays; the library's key objects live only inside one call (they wipe
 * their private halves when freed), and an output that may hold part of a
 * secret is wiped when the call fails. */
#include "vaskoro/n_x509.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "vaskoro/n_log.h"

namespace {

// Stands in for a null message of length 0, which sign and verify accept: the library gets a valid
// pointer, and since len is then 0 the byte is not read as message.
const unsigned char EMPTY_MESSAGE[1] = {0};

/* The one generator behind both key-pair calls: fn names the caller. */
int curve_keypair(const char *fn, int type, unsigned char *priv, unsigned char *pub) {
    if (!priv || !pub) {
        n_log(LOG_ERR, "%s: NULL output", fn);
        return -1;
    }
    const char *why = nullptr;
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(type, NULL);
    // One constant serves both types because raw X25519 and Ed25519 keys, private and public, are
    // 32 bytes each. The lengths go in as buffer capacity and come back as bytes written, hence
    // the second check of each below.
    size_t priv_len = N_X25519_KEY_LEN, pub_len = N_X25519_KEY_LEN;
    if (!ctx) {
        why = "EVP_PKEY_CTX_new_id failed";
    } else if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        why = "keygen failed";
    } else if (EVP_PKEY_get_raw_private_key(key, priv, &priv_len) != 1 || priv_len != N_X25519_KEY_LEN) {
        why = "get_raw_private_key failed";
    } else if (EVP_PKEY_get_raw_public_key(key, pub, &pub_len) != 1 || pub_len != N_X25519_KEY_LEN) {
        why = "get_raw_public_key failed";
    }
    // Both free calls accept null, so this single exit covers a failure at any step of the chain.
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    if (why) {
        // The private key is exported before the public one, so a late failure can leave a
        // complete secret in priv. The public half needs no wipe.
        OPENSSL_cleanse(priv, N_X25519_KEY_LEN);
        // OpenSSL's error queue belongs to the thread; entries left here could be blamed on a
        // later, unrelated call.
        ERR_clear_error();
        n_log(LOG_ERR, "%s: %s", fn, why);
        return -1;
    }
    return 0;
}

}  // namespace

int n_x25519_keypair(unsigned char *priv, unsigned char *pub) {
    return curve_keypair("n_x25519_keypair", EVP_PKEY_X25519, priv, pub);
}

// The private half is the 32-byte seed, which n_ed25519_sign takes back unchanged.
int n_ed25519_keypair(unsigned char *priv, unsigned char *pub) {
    return curve_keypair("n_ed25519_keypair", EVP_PKEY_ED25519, priv, pub);
}

int n_x25519_derive(const unsigned char *priv, const unsigned char *peer_pub, unsigned char *shared) {
    if (!priv || !peer_pub || !shared) {
        n_log(LOG_ERR, "n_x25519_derive: NULL argument");
        return -1;
    }
    const char *why = nullptr;
    EVP_PKEY_CTX *ctx = nullptr;
    EVP_PKEY *mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, NULL, priv, N_X25519_KEY_LEN);
    EVP_PKEY *theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, NULL, peer_pub, N_X25519_KEY_LEN);
    size_t len = N_X25519_KEY_LEN;
    // Both imports have already run, even if the first failed, so either may be null here and both
    // are freed below.
    if (!mine || !theirs) {
        why = "key import failed";
    } else if (!(ctx = EVP_PKEY_CTX_new(mine, NULL)) || EVP_PKEY_derive_init(ctx) != 1 ||
               EVP_PKEY_derive_set_peer(ctx, theirs) != 1) {
        why = "derive init failed";
    } else if (EVP_PKEY_derive(ctx, shared, &len) != 1 || len != N_X25519_KEY_LEN) {
        /* the library refuses an all-zero secret (a small-order peer key) */
        why = "derive failed";
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(theirs);
    EVP_PKEY_free(mine);
    if (why) {
        // After this the buffer holds 32 zero bytes, which still look like a key: callers must go
        // by the return value. A null argument returns earlier and leaves shared untouched.
        OPENSSL_cleanse(shared, N_X25519_KEY_LEN);
        ERR_clear_error();
        n_log(LOG_ERR, "n_x25519_derive: %s", why);
        return -1;
    }
    return 0;
}

int n_ed25519_sign(const unsigned char *priv, const void *msg, size_t len, unsigned char *sig) {
    if (!priv || !sig || (!msg && len > 0)) {
        n_log(LOG_ERR, "n_ed25519_sign: invalid arguments");
        return -1;
    }
    const char *why = nullptr;
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, NULL, priv, N_ED25519_KEY_LEN);
    // No digest is named at init because Ed25519 fixes its own hash, and the message goes through
    // in one call because the scheme does not take it in pieces.
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    size_t sig_len = N_ED25519_SIG_LEN;
    if (!key || !md) {
        why = "setup failed";
    } else if (EVP_DigestSignInit(md, NULL, NULL, NULL, key) != 1) {
        why = "init failed";
    } else if (EVP_DigestSign(md, sig, &sig_len, static_cast<const unsigned char *>(msg ? msg : EMPTY_MESSAGE),
                              len) != 1 ||
               sig_len != N_ED25519_SIG_LEN) {
        why = "sign failed";
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    if (why) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_ed25519_sign: %s", why);
        return -1;
    }
    return 0;
}

// Returns 0 for a valid signature alone; a mismatch and a fault both give -1, and only the fault
// is logged.
int n_ed25519_verify(const unsigned char *pub, const void *msg, size_t len, const unsigned char *sig) {
    if (!pub || !sig || (!msg && len > 0)) {
        n_log(LOG_ERR, "n_ed25519_verify: invalid arguments");
        return -1;
    }
    const char *why = nullptr;
    bool good = false;
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, NULL, pub, N_ED25519_KEY_LEN);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    if (!key || !md) {
        why = "setup failed";
    } else if (EVP_DigestVerifyInit(md, NULL, NULL, NULL, key) != 1) {
        why = "init failed";
    } else {
        // The call can return 0 or a negative number on failure, so the result must be compared
        // with 1; as a plain truth value a negative error would pass as valid.
        good = EVP_DigestVerify(md, sig, N_ED25519_SIG_LEN,
                                static_cast<const unsigned char *>(msg ? msg : EMPTY_MESSAGE), len) == 1;
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    if (good) return 0;
    // A plain mismatch can queue errors too, so the queue is cleared on this path whether or not
    // why is set.
    ERR_clear_error();
    /* a signature that does not verify is an answer, not a fault */
    if (why) n_log(LOG_ERR, "n_ed25519_verify: %s", why);
    return -1;
}
