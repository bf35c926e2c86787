/* Certificates made fresh for a test run, in a temporary directory that goes
 * away with the object: a test CA, leaves under it with chosen subject
 * alternative names, an untrusted self-signed leaf, a client leaf and, on
 * demand, an RSA leaf. Nothing is read from the system's trust store. */
#ifndef VASKORO_TEST_CERTS_H
#define VASKORO_TEST_CERTS_H

#include <map>
#include <string>
#include <vector>

/* One key and certificate pair, as files and as PEM text. */
struct TestCert {
    std::string key_file;
    std::string cert_file;
    std::string key_pem;
    std::string cert_pem;
};

class TestCerts {
  public:
    /* Makes the directory and the test CA; leaves are made on first use.
     * Aborts the test (ADD_FAILURE + empty paths) when OpenSSL refuses. */
    TestCerts();
    ~TestCerts();
    TestCerts(const TestCerts &) = delete;
    TestCerts &operator=(const TestCerts &) = delete;

    const std::string &dir() const { return dir_; }
    /* The CA certificate file and its PEM text. */
    const TestCert &ca() { return ca_; }
    /* Under the CA: DNS:localhost, IP:127.0.0.1, DNS:f*.example.test,
     * DNS:*.wild.example.test. */
    const TestCert &server();
    /* Under the CA: DNS:other.test (a second name for SNI). */
    const TestCert &other();
    /* Under the CA: 127.0.0.1 written as a DNS name, no IP entry. */
    const TestCert &ip_as_dns();
    /* Self-signed, not under the CA: DNS:localhost, IP:127.0.0.1. */
    const TestCert &untrusted();
    /* Under the CA, for client authentication: DNS:client.test. */
    const TestCert &client();
    /* Under the CA, RSA 2048: DNS:localhost, IP:127.0.0.1. */
    const TestCert &rsa_server();
    /* server()'s key with other()'s certificate: a pair that does not match. */
    const TestCert &mismatched();

    /* A file in the directory holding the given text; its path. */
    std::string write_file(const std::string &name, const std::string &text);

  private:
    const TestCert &leaf(const std::string &name, const std::string &san, bool rsa, bool self_signed,
                         bool client_auth);
    std::string dir_;
    TestCert ca_;
    void *ca_key_ = nullptr;  /* EVP_PKEY */
    void *ca_cert_ = nullptr; /* X509 */
    std::map<std::string, TestCert> leaves_;
    std::vector<std::string> files_;
    long serial_ = 1;
};

#endif
