/* Vaskoro library: raw X25519 and Ed25519 keys (generation, agreement,
 * signing, verification) and X.509 material for a TLS server on a private
 * network or in tests: an RSA key in PEM, a self-signed certificate
 * authority and host certificates issued by it. Every call is self-contained
 * and thread-safe; results are 0 for success and -1 for failure, and a
 * failure inside the library also empties the thread's OpenSSL error queue.
 * Private keys are never logged; wipe a key PEM with n_crypto_free_secret
 * (n_crypto.h). */
#ifndef VASKORO_N_X509_H
#define VASKORO_N_X509_H

#include <stddef.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "vaskoro/n_str.h"

/* Raw key and signature sizes (RFC 7748, RFC 8032 pure Ed25519). */
#define N_X25519_KEY_LEN 32
#define N_ED25519_KEY_LEN 32
#define N_ED25519_SIG_LEN 64
/* RSA size used when the caller gives none, and for CA and host keys. */
#define N_X509_RSA_BITS 2048
/* Validity when the caller gives 0 days or less. */
#define N_X509_CA_DAYS 3650
#define N_X509_HOST_DAYS 825
/* A host name: at most 253 bytes, labels of 1 to 63. */
#define N_X509_HOST_MAX 253
#define N_X509_LABEL_MAX 63

/* ---- curve keys ---- */

/* Fresh key pair: the raw 32-byte private key (X25519 scalar / Ed25519 seed)
 * into priv, the public key into pub. -1 (ERR "<function>: NULL output",
 * "...: EVP_PKEY_CTX_new_id failed", "...: keygen failed",
 * "...: get_raw_private_key failed", "...: get_raw_public_key failed") with
 * priv wiped when it was given. */
int n_x25519_keypair(unsigned char *priv, unsigned char *pub);
int n_ed25519_keypair(unsigned char *priv, unsigned char *pub);
/* The 32-byte shared secret of priv and the peer's public key into shared.
 * -1 (ERR "n_x25519_derive: NULL argument", "...: key import failed",
 * "...: derive init failed", "...: derive failed", the last also for an
 * all-zero secret such as a zero peer key gives) with shared wiped. */
int n_x25519_derive(const unsigned char *priv, const unsigned char *peer_pub, unsigned char *shared);
/* Signs len bytes of msg (NULL only with len 0) with the 32-byte seed priv
 * into the 64-byte sig. -1 (ERR "n_ed25519_sign: invalid arguments",
 * "...: setup failed", "...: init failed", "...: sign failed"). */
int n_ed25519_sign(const unsigned char *priv, const void *msg, size_t len, unsigned char *sig);
/* 0 when the 64-byte sig over msg verifies under pub; -1 otherwise. A
 * signature that does not verify is not logged; bad arguments and library
 * failures are (ERR "n_ed25519_verify: invalid arguments", "...: setup
 * failed", "...: init failed"). */
int n_ed25519_verify(const unsigned char *pub, const void *msg, size_t len, const unsigned char *sig);

/* ---- X.509 ----
 * PEM outputs are new N_STRs the caller owns: certificates labelled
 * CERTIFICATE, keys unencrypted PKCS #8 labelled PRIVATE KEY. Pass each
 * output as the address of a NULL pointer: it is set to NULL first (anything
 * it held is not freed) and stays NULL on every failure. NULL required
 * arguments log the library's argument check at DEBUG. */

/* A new RSA key of bits bits (N_X509_RSA_BITS when bits <= 0) into
 * *key_pem. -1 with "n_x509: RSA key generation failed (%d bits)" or
 * "n_x509: could not write PEM", *key_pem NULL. */
int n_x509_keypair_pem(int bits, N_STR **key_pem);

/* A self-signed authority with CN = cn, valid days days (N_X509_CA_DAYS
 * when <= 0): basicConstraints critical CA:TRUE, keyUsage critical
 * keyCertSign and cRLSign, a subject key identifier. -1 (ERR "n_x509: CA
 * key generation failed", "n_x509: could not set the subject name",
 * "n_x509: could not set the validity", "n_x509: could not add an
 * extension", "n_x509: CA self-sign failed", "n_x509: could not write
 * PEM") with both outputs NULL. */
int n_x509_generate_ca(const char *cn, int days, N_STR **ca_cert_pem, N_STR **ca_key_pem);

/* A certificate for host issued by the authority given as PEM (its used
 * bytes), with a new RSA key, valid days days (N_X509_HOST_DAYS when <= 0):
 * CN = host, one subjectAltName entry (an IP address for an IPv4 or IPv6
 * literal, else a DNS name), CA:FALSE, digitalSignature and keyEncipherment,
 * serverAuth. host must be an address literal or a DNS name of ASCII
 * letters, digits, '-' and '.', labels of 1 to 63 bytes not starting or
 * ending in '-', 253 bytes at most: anything else is refused (ERR "n_x509:
 * invalid host name") before any key is made, so no text of the caller can
 * add names. Other failures (ERR): "n_x509: could not parse CA
 * certificate/key", "n_x509: CA key does not match the CA certificate",
 * "n_x509: leaf key generation failed", "n_x509: could not set the subject
 * name" (a name longer than the 64 bytes a CN may hold among others), "n_x509:
 * leaf signing failed", ... Both outputs stay NULL on every failure. */
int n_x509_mint_host_cert(const char *host, const N_STR *ca_cert_pem, const N_STR *ca_key_pem, int days,
                          N_STR **leaf_cert_pem, N_STR **leaf_key_pem);

/* ---- internal, exposed for the tests and the fuzz target ---- */

/* What a host name is for a certificate. */
enum {
    N_X509_HOST_INVALID = 0,
    N_X509_HOST_IP = 1,  /* addr holds 4 or 16 bytes, *addr_len says which */
    N_X509_HOST_DNS = 2, /* a DNS name as described above */
};
/* Classifies host without logging; addr (16 bytes) and addr_len may be NULL
 * when the address is not wanted. */
int _n_x509_host_kind(const char *host, unsigned char *addr, size_t *addr_len);
/* The host certificate for host with the given leaf key, issued by ca_cert
 * and signed with ca_key (all still the caller's), as PEM into *cert_pem.
 * The step n_x509_mint_host_cert runs once the CA is read and the key made.
 * -1 (logged) with *cert_pem NULL. */
int _n_x509_issue_host_cert(const char *host, X509 *ca_cert, EVP_PKEY *ca_key, EVP_PKEY *leaf_key, int days,
                            N_STR **cert_pem);

#endif
