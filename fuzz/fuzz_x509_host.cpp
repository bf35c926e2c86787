/* Fuzz target: the host-name check in front of host certificates. The input
 * (up to its first NUL) is the host. A refused name must give no
 * certificate; every accepted name must give one whose subjectAltName,
 * parsed back with OpenSSL, holds exactly one entry naming that host (its
 * address bytes or its DNS text), with CN = host, or fail cleanly when the
 * name is longer than a CN may be. One CA and one leaf key are made once. */
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_crypto.h"
#include "vaskoro/n_x509.h"

namespace {

/* A CN holds at most this many bytes. */
constexpr size_t CN_MAX = 64;

struct Issuer {
    N_STR *cert_pem = nullptr, *key_pem = nullptr;
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr, *leaf_key = nullptr;
};

EVP_PKEY *key_of(const N_STR *pem) {
    BIO *b = BIO_new_mem_buf(pem->data, (int)pem->written);
    EVP_PKEY *k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return k;
}

Issuer &issuer() {
    static Issuer *is = [] {
        Issuer *i = new Issuer;
        if (n_x509_generate_ca("Fuzz CA", 0, &i->cert_pem, &i->key_pem) != 0) abort();
        BIO *b = BIO_new_mem_buf(i->cert_pem->data, (int)i->cert_pem->written);
        i->cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        i->key = key_of(i->key_pem);
        N_STR *leaf = nullptr;
        if (n_x509_keypair_pem(0, &leaf) != 0) abort();
        i->leaf_key = key_of(leaf);
        n_crypto_free_secret(&leaf);
        if (!i->cert || !i->key || !i->leaf_key) abort();
        return i;
    }();
    return *is;
}

/* The certificate's one SAN entry must name host exactly. */
void check_names(const N_STR *pem, const std::string &host, int kind, const unsigned char *addr, size_t addr_len) {
    BIO *b = BIO_new_mem_buf(pem->data, (int)pem->written);
    X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!x) abort();
    int crit = -1;
    GENERAL_NAMES *names = (GENERAL_NAMES *)X509_get_ext_d2i(x, NID_subject_alt_name, &crit, nullptr);
    if (!names || sk_GENERAL_NAME_num(names) != 1) abort();
    GENERAL_NAME *g = sk_GENERAL_NAME_value(names, 0);
    int type = 0;
    ASN1_STRING *v = (ASN1_STRING *)GENERAL_NAME_get0_value(g, &type);
    if (kind == N_X509_HOST_IP) {
        if (type != GEN_IPADD || (size_t)ASN1_STRING_length(v) != addr_len ||
            memcmp(ASN1_STRING_get0_data(v), addr, addr_len))
            abort();
    } else {
        if (type != GEN_DNS || std::string((const char *)ASN1_STRING_get0_data(v), ASN1_STRING_length(v)) != host)
            abort();
    }
    char cn[CN_MAX + 2] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof(cn));
    if (host != cn) abort();
    GENERAL_NAMES_free(names);
    X509_free(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = size ? reinterpret_cast<const char *>(data) : "";
    std::string host(text, strnlen(text, size));
    Issuer &is = issuer();
    unsigned char addr[16];
    size_t addr_len = 0;
    int kind = _n_x509_host_kind(host.c_str(), addr, &addr_len);
    N_STR *cert = nullptr;
    int r = _n_x509_issue_host_cert(host.c_str(), is.cert, is.key, is.leaf_key, 0, &cert);
    ERR_clear_error();
    if (kind == N_X509_HOST_INVALID) {
        if (r != -1 || cert) abort();
        /* the public call refuses it before any key work */
        N_STR *leaf = nullptr, *leaf_key = nullptr;
        if (n_x509_mint_host_cert(host.c_str(), is.cert_pem, is.key_pem, 0, &leaf, &leaf_key) != -1 || leaf ||
            leaf_key)
            abort();
        return 0;
    }
    if (host.size() > CN_MAX) {
        if (r != -1 || cert) abort();
        return 0;
    }
    if (r != 0 || !cert) abort();
    check_names(cert, host, kind, addr, addr_len);
    free_nstr_nolog(&cert);
    return 0;
}
