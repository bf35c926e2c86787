/* Test certificates generated with the OpenSSL API into a temporary
 * directory: P-256 keys (fast), one RSA key for cipher checks, SHA-256
 * signatures, valid from an hour ago for a day. */
#include "test_certs.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// The caller owns the returned key and frees it; a failed generation gives NULL, which both
// callers test before using it.
EVP_PKEY *new_key(bool rsa) { return rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"); }

// The issuer and subject certificates go into the context because some values are computed from
// them: "hash" digests the subject's public key, and "keyid:always" copies the identifier out of
// the issuer.
bool add_ext(X509 *issuer, X509 *subject, int nid, const char *value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer, subject, NULL, NULL, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(NULL, &v3, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(subject, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not it was added.
    X509_EXTENSION_free(ext);
    return ok;
}

/* A certificate for key named cn, signed by issuer_key (issuer NULL: by
 * itself). san may be empty. */
X509 *make_cert(EVP_PKEY *key, const char *cn, long serial, X509 *issuer, EVP_PKEY *issuer_key, bool is_ca,
                const std::string &san, bool client_auth) {
    X509 *x = X509_new();
    if (!x) return NULL;
    // Version numbers are encoded from zero, so 2 means X.509 v3, which the extensions below
    // require.
    bool ok = X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), 86400) &&
              X509_set_pubkey(x, key) == 1 &&
              X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, (const unsigned char *)cn, -1,
                                         -1, 0) == 1;
    // A self-signed certificate is its own issuer, so the subject name above has to be set before
    // it is copied as the issuer name.
    X509 *signer = issuer ? issuer : x;
    ok = ok && X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1;
    // This identifier must go on before the authority one: when x signs itself, "keyid:always"
    // looks it up in x and fails if it is not there yet.
    ok = ok && add_ext(signer, x, NID_subject_key_identifier, "hash");
    ok = ok && add_ext(signer, x, NID_authority_key_identifier, "keyid:always");
    if (is_ca) {
        ok = ok && add_ext(signer, x, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && add_ext(signer, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && add_ext(signer, x, NID_basic_constraints, "CA:FALSE");
        ok = ok && add_ext(signer, x, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && add_ext(signer, x, NID_ext_key_usage, client_auth ? "clientAuth" : "serverAuth,clientAuth");
        if (!san.empty()) ok = ok && add_ext(signer, x, NID_subject_alt_name, san.c_str());
    }
    // Signing comes last because the signature covers every field and extension; a later change
    // would invalidate it. X509_sign returns the signature's length, 0 on failure.
    ok = ok && X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(x);
        return NULL;
    }
    return x;
}

std::string bio_text(BIO *bio) {
    // The data stays owned by the BIO and has no terminating NUL, so it is copied by length before
    // the caller frees the BIO.
    char *data = NULL;
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, (size_t)len) : std::string();
}

std::string cert_pem(X509 *x) {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    std::string out = bio_text(bio);
    BIO_free(bio);
    return out;
}

std::string key_pem(EVP_PKEY *k) {
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the key is written unencrypted and loads without a
    // prompt.
    PEM_write_bio_PrivateKey(bio, k, NULL, NULL, 0, NULL, NULL);
    std::string out = bio_text(bio);
    BIO_free(bio);
    return out;
}

}  // namespace

TestCerts::TestCerts() {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vaskoro_tls_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    dir_ = buf.data();
    EVP_PKEY *key = new_key(false);
    X509 *cert = key ? make_cert(key, "Vaskoro Test CA", serial_++, NULL, NULL, true, "", false) : NULL;
    if (!cert) {
        ADD_FAILURE() << "cannot make the test CA";
        // The key has not been handed to ca_key_ yet, so it is freed here; NULL is accepted. With
        // ca_cert_ left unset, leaf() then reports a failure instead of signing.
        EVP_PKEY_free(key);
        return;
    }
    // From here the object owns both; leaf() signs with them until the destructor frees them.
    ca_key_ = key;
    ca_cert_ = cert;
    ca_.key_pem = key_pem(key);
    ca_.cert_pem = cert_pem(cert);
    ca_.key_file = write_file("ca.key", ca_.key_pem);
    ca_.cert_file = write_file("ca.crt", ca_.cert_pem);
}

TestCerts::~TestCerts() {
    // rmdir removes only an empty directory, so the files recorded by write_file go first.
    for (const std::string &f : files_) unlink(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
    EVP_PKEY_free((EVP_PKEY *)ca_key_);
    X509_free((X509 *)ca_cert_);
}

std::string TestCerts::write_file(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        ADD_FAILURE() << "cannot write " << path;
        return path;
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
}

// Leaves are cached by name alone: a second call with the same name returns the first certificate,
// whatever the other arguments say.
const TestCert &TestCerts::leaf(const std::string &name, const std::string &san, bool rsa, bool self_signed,
                                bool client_auth) {
    auto it = leaves_.find(name);
    if (it != leaves_.end()) return it->second;
    // The entry exists before the key is made, so a failed leaf stays cached with empty fields and
    // later calls return it without another failure report.
    TestCert &out = leaves_[name];
    EVP_PKEY *key = new_key(rsa);
    X509 *cert = NULL;
    if (key && ca_cert_) {
        cert = self_signed ? make_cert(key, name.c_str(), serial_++, NULL, NULL, false, san, client_auth)
                           : make_cert(key, name.c_str(), serial_++, (X509 *)ca_cert_, (EVP_PKEY *)ca_key_, false,
                                       san, client_auth);
    }
    if (!cert) {
        ADD_FAILURE() << "cannot make the certificate " << name;
        EVP_PKEY_free(key);
        return out;
    }
    out.key_pem = key_pem(key);
    out.cert_pem = cert_pem(cert);
    out.key_file = write_file(name + ".key", out.key_pem);
    out.cert_file = write_file(name + ".crt", out.cert_pem);
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
}

const TestCert &TestCerts::server() {
    return leaf("server", "DNS:localhost,IP:127.0.0.1,DNS:f*.example.test,DNS:*.wild.example.test", false, false,
                false);
}
const TestCert &TestCerts::other() { return leaf("other", "DNS:other.test", false, false, false); }
// The address sits in a DNS entry instead of an IP entry, so a verifier that compares addresses
// with IP entries finds no match.
const TestCert &TestCerts::ip_as_dns() { return leaf("ip_as_dns", "DNS:127.0.0.1", false, false, false); }
// Carries the same localhost names as server() but signs itself, so what fails is the chain to the
// test CA and not the host name.
const TestCert &TestCerts::untrusted() {
    return leaf("untrusted", "DNS:localhost,IP:127.0.0.1", false, true, false);
}
const TestCert &TestCerts::client() { return leaf("client", "DNS:client.test", false, false, true); }
const TestCert &TestCerts::rsa_server() { return leaf("rsa_server", "DNS:localhost,IP:127.0.0.1", true, false, false); }

// Pairs server()'s key with other()'s certificate, each valid alone. It reuses their files, so
// nothing new is written or recorded for removal.
const TestCert &TestCerts::mismatched() {
    auto it = leaves_.find("mismatched");
    if (it != leaves_.end()) return it->second;
    TestCert pair;
    pair.key_pem = server().key_pem;
    pair.key_file = server().key_file;
    pair.cert_pem = other().cert_pem;
    pair.cert_file = other().cert_file;
    return leaves_["mismatched"] = pair;
}
