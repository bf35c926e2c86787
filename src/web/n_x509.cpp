/* X.509 material over OpenSSL 3: RSA keys as PEM, a self-signed authority,
 * and host certificates issued by it. Host names arrive from configuration,
 * so they are checked against a strict grammar and their names built as
 * structures, never as extension text the library would parse. Every
 * OpenSSL object is freed on every path; outputs exist only on success. */
#include "vaskoro/n_x509.h"

#include <arpa/inet.h>
#include <limits.h>
#include <string.h>
#include <time.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* Bits of a certificate serial number, all random. */
constexpr int SERIAL_BITS = 64;

/* The library must never stop to ask for a pass phrase: an encrypted key
 * simply fails to parse. */
int no_passphrase(char *, int, int, void *) { return -1; }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

/* The used bytes of a memory BIO as a new N_STR in *out. */
bool bio_to_nstr(BIO *bio, N_STR **out) {
    char *data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    if (len <= 0 || !data) return false;
    return char_to_nstr_ex(data, (NSTRBYTE)len, out) == TRUE;
}

bool write_cert_pem(X509 *cert, N_STR **out) {
    BIO *bio = BIO_new(BIO_s_mem());
    bool ok = bio && PEM_write_bio_X509(bio, cert) == 1 && bio_to_nstr(bio, out);
    BIO_free(bio);
    if (!ok) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_x509: could not write PEM");
    }
    return ok;
}

/* Unencrypted PKCS #8. The memory BIO is the secure kind, which wipes its
 * buffer (and every copy it grew out of) when freed. */
bool write_key_pem(EVP_PKEY *key, N_STR **out) {
    BIO *bio = BIO_new(BIO_s_secmem());
    bool ok = bio && PEM_write_bio_PrivateKey(bio, key, NULL, NULL, 0, NULL, NULL) == 1 && bio_to_nstr(bio, out);
    BIO_free(bio);
    if (!ok) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_x509: could not write PEM");
    }
    return ok;
}

/* A new RSA key, or NULL (not logged: each caller has its own words). */
EVP_PKEY *rsa_key(int bits) {
    EVP_PKEY *key = EVP_RSA_gen((unsigned int)bits);
    if (!key) ERR_clear_error();
    return key;
}

/* The steps every certificate shares: version 3, a random serial, valid
 * from now for days days, subject CN = cn, the public key of key. NULL
 * (logged) on failure. */
X509 *new_cert(const char *cn, EVP_PKEY *key, int days) {
    X509 *cert = X509_new();
    BIGNUM *serial = BN_new();
    const char *why = nullptr;
    time_t now = time(NULL);
    X509_NAME *name = cert ? X509_get_subject_name(cert) : nullptr;
    if (!cert || !serial || X509_set_version(cert, X509_VERSION_3) != 1) {
        why = "could not make a certificate";
    } else if (BN_rand(serial, SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
               !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert))) {
        why = "could not set the serial number";
    } else if (!X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &now) ||
               /* days and seconds stay apart: days * 86400 overflows an int */
               !X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, &now)) {
        why = "could not set the validity";
    } else if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn),
                                          -1, -1, 0) != 1) {
        why = "could not set the subject name";
    } else if (X509_set_pubkey(cert, key) != 1) {
        why = "could not set the public key";
    }
    BN_free(serial);
    if (why) {
        X509_free(cert);
        ERR_clear_error();
        n_log(LOG_ERR, "n_x509: %s", why);
        return nullptr;
    }
    return cert;
}

/* One extension from the library's text form (fixed texts only), made with
 * the issuer's certificate as context. */
bool add_ext(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, NULL, NULL, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(NULL, &ctx, nid, value);
    bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    if (!ok) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_x509: could not add an extension");
    }
    return ok;
}

/* The subjectAltName with the host's one entry, built as a structure. */
bool add_host_name(X509 *cert, const char *host, int kind, const unsigned char *addr, size_t addr_len) {
    GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME *name = GENERAL_NAME_new();
    ASN1_STRING *value = kind == N_X509_HOST_IP ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
    bool ok = false;
    if (names && name && value) {
        bool set = kind == N_X509_HOST_IP ? ASN1_OCTET_STRING_set(value, addr, (int)addr_len) == 1
                                          : ASN1_STRING_set(value, host, -1) == 1;
        if (set) {
            GENERAL_NAME_set0_value(name, kind == N_X509_HOST_IP ? GEN_IPADD : GEN_DNS, value);
            value = nullptr; /* now the name's */
            if (sk_GENERAL_NAME_push(names, name) > 0) {
                name = nullptr; /* now the list's */
                ok = X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
            }
        }
    }
    ASN1_STRING_free(value);
    GENERAL_NAME_free(name);
    GENERAL_NAMES_free(names);
    if (!ok) {
        ERR_clear_error();
        n_log(LOG_ERR, "n_x509: could not add an extension");
    }
    return ok;
}

/* Names the issuer of cert. Logs. */
bool set_issuer(X509 *cert, X509 *issuer) {
    if (X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1) return true;
    ERR_clear_error();
    n_log(LOG_ERR, "n_x509: could not set the issuer name");
    return false;
}

/* Signs cert with key over SHA-256. */
bool sign(X509 *cert, EVP_PKEY *key) {
    if (X509_sign(cert, key, EVP_sha256()) > 0) return true;
    ERR_clear_error();
    return false;
}

/* Reads the authority from its PEM texts (their used bytes). Logs. */
bool read_ca(const N_STR *cert_pem, const N_STR *key_pem, X509 **cert, EVP_PKEY **key) {
    *cert = nullptr;
    *key = nullptr;
    if (cert_pem->written <= INT_MAX && key_pem->written <= INT_MAX) {
        BIO *cb = BIO_new_mem_buf(cert_pem->data, (int)cert_pem->written);
        BIO *kb = BIO_new_mem_buf(key_pem->data, (int)key_pem->written);
        if (cb && kb) {
            *cert = PEM_read_bio_X509(cb, NULL, no_passphrase, NULL);
            *key = PEM_read_bio_PrivateKey(kb, NULL, no_passphrase, NULL);
        }
        BIO_free(cb);
        BIO_free(kb);
    }
    const char *why = nullptr;
    if (!*cert || !*key) {
        why = "could not parse CA certificate/key";
    } else if (X509_check_private_key(*cert, *key) != 1) {
        /* a leaf signed by another key would be handed out as good and
         * then fail every client's verification */
        why = "CA key does not match the CA certificate";
    }
    if (!why) return true;
    X509_free(*cert);
    EVP_PKEY_free(*key);
    *cert = nullptr;
    *key = nullptr;
    ERR_clear_error();
    n_log(LOG_ERR, "n_x509: %s", why);
    return false;
}

}  // namespace

int _n_x509_host_kind(const char *host, unsigned char *addr, size_t *addr_len) {
    if (!host) return N_X509_HOST_INVALID;
    size_t len = strnlen(host, N_X509_HOST_MAX + 1);
    if (len == 0 || len > N_X509_HOST_MAX) return N_X509_HOST_INVALID;
    unsigned char buf[16];
    size_t n = 0;
    if (inet_pton(AF_INET, host, buf) == 1) {
        n = 4;
    } else if (inet_pton(AF_INET6, host, buf) == 1) {
        n = 16;
    }
    if (n > 0) {
        if (addr) memcpy(addr, buf, n);
        if (addr_len) *addr_len = n;
        return N_X509_HOST_IP;
    }
    size_t label = 0;
    for (size_t i = 0; i < len; i++) {
        char c = host[i];
        if (c == '.') {
            if (label == 0 || host[i - 1] == '-') return N_X509_HOST_INVALID;
            label = 0;
            continue;
        }
        if (!is_ascii_alnum(c) && c != '-') return N_X509_HOST_INVALID;
        if (c == '-' && label == 0) return N_X509_HOST_INVALID;
        if (++label > N_X509_LABEL_MAX) return N_X509_HOST_INVALID;
    }
    if (label == 0 || host[len - 1] == '-') return N_X509_HOST_INVALID;
    return N_X509_HOST_DNS;
}

int n_x509_keypair_pem(int bits, N_STR **key_pem) {
    __n_assert(key_pem, return -1);
    *key_pem = NULL;
    if (bits <= 0) bits = N_X509_RSA_BITS;
    EVP_PKEY *key = rsa_key(bits);
    if (!key) {
        n_log(LOG_ERR, "n_x509: RSA key generation failed (%d bits)", bits);
        return -1;
    }
    int result = write_key_pem(key, key_pem) ? 0 : -1;
    EVP_PKEY_free(key);
    return result;
}

int n_x509_generate_ca(const char *cn, int days, N_STR **ca_cert_pem, N_STR **ca_key_pem) {
    if (ca_cert_pem) *ca_cert_pem = NULL;
    if (ca_key_pem) *ca_key_pem = NULL;
    __n_assert(cn, return -1);
    __n_assert(ca_cert_pem, return -1);
    __n_assert(ca_key_pem, return -1);
    EVP_PKEY *key = rsa_key(N_X509_RSA_BITS);
    if (!key) {
        n_log(LOG_ERR, "n_x509: CA key generation failed");
        return -1;
    }
    X509 *cert = new_cert(cn, key, days > 0 ? days : N_X509_CA_DAYS);
    bool ok = cert && set_issuer(cert, cert) &&
              add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE") &&
              add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
              add_ext(cert, cert, NID_subject_key_identifier, "hash");
    if (ok && !sign(cert, key)) {
        n_log(LOG_ERR, "n_x509: CA self-sign failed");
        ok = false;
    }
    if (ok && write_cert_pem(cert, ca_cert_pem) && !write_key_pem(key, ca_key_pem)) free_nstr_nolog(ca_cert_pem);
    X509_free(cert);
    EVP_PKEY_free(key);
    return *ca_cert_pem && *ca_key_pem ? 0 : -1;
}

int _n_x509_issue_host_cert(const char *host, X509 *ca_cert, EVP_PKEY *ca_key, EVP_PKEY *leaf_key, int days,
                            N_STR **cert_pem) {
    if (cert_pem) *cert_pem = NULL;
    __n_assert(host, return -1);
    __n_assert(ca_cert && ca_key && leaf_key, return -1);
    __n_assert(cert_pem, return -1);
    unsigned char addr[16];
    size_t addr_len = 0;
    int kind = _n_x509_host_kind(host, addr, &addr_len);
    if (kind == N_X509_HOST_INVALID) {
        n_log(LOG_ERR, "n_x509: invalid host name");
        return -1;
    }
    X509 *cert = new_cert(host, leaf_key, days > 0 ? days : N_X509_HOST_DAYS);
    bool ok = cert && set_issuer(cert, ca_cert) &&
              add_ext(cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE") &&
              add_ext(cert, ca_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
              add_ext(cert, ca_cert, NID_ext_key_usage, "serverAuth") &&
              add_host_name(cert, host, kind, addr, addr_len);
    if (ok && !sign(cert, ca_key)) {
        n_log(LOG_ERR, "n_x509: leaf signing failed");
        ok = false;
    }
    if (ok) ok = write_cert_pem(cert, cert_pem);
    X509_free(cert);
    return ok ? 0 : -1;
}

int n_x509_mint_host_cert(const char *host, const N_STR *ca_cert_pem, const N_STR *ca_key_pem, int days,
                          N_STR **leaf_cert_pem, N_STR **leaf_key_pem) {
    if (leaf_cert_pem) *leaf_cert_pem = NULL;
    if (leaf_key_pem) *leaf_key_pem = NULL;
    __n_assert(host, return -1);
    __n_assert(ca_cert_pem && ca_cert_pem->data, return -1);
    __n_assert(ca_key_pem && ca_key_pem->data, return -1);
    __n_assert(leaf_cert_pem, return -1);
    __n_assert(leaf_key_pem, return -1);
    /* checked before any key work, so a refused name costs nothing */
    if (_n_x509_host_kind(host, NULL, NULL) == N_X509_HOST_INVALID) {
        n_log(LOG_ERR, "n_x509: invalid host name");
        return -1;
    }
    X509 *ca_cert = nullptr;
    EVP_PKEY *ca_key = nullptr;
    if (!read_ca(ca_cert_pem, ca_key_pem, &ca_cert, &ca_key)) return -1;
    EVP_PKEY *leaf_key = rsa_key(N_X509_RSA_BITS);
    if (!leaf_key) {
        n_log(LOG_ERR, "n_x509: leaf key generation failed");
    } else if (_n_x509_issue_host_cert(host, ca_cert, ca_key, leaf_key, days, leaf_cert_pem) == 0 &&
               !write_key_pem(leaf_key, leaf_key_pem)) {
        free_nstr_nolog(leaf_cert_pem);
    }
    EVP_PKEY_free(leaf_key);
    EVP_PKEY_free(ca_key);
    X509_free(ca_cert);
    return *leaf_cert_pem && *leaf_key_pem ? 0 : -1;
}
