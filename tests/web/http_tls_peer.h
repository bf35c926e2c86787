/* Test peers of the HTTP/1.x server over TLS: a client of the test CA's
 * server on one connection whose records the test may send in pieces, and
 * a peer that is either that or a raw plain client, for tests run both
 * ways. */
#ifndef VASKORO_TESTS_WEB_HTTP_TLS_PEER_H
#define VASKORO_TESTS_WEB_HTTP_TLS_PEER_H

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "http_server_fixture.h"
#include "net_fixtures.h"
#include "test_certs.h"

namespace {

/* A client of the test CA's server over TLS on one connection. */
class TlsClient {
  public:
    /* hello_only: sends its ClientHello and stops there, never reading the
     * server's answer (ok() once the hello is out); hold_hello: makes it
     * but leaves its sending to the caller (hello(), send_raw); rcvbuf > 0
     * shrinks its socket's receive buffer. */
    TlsClient(const std::string &port, TestCerts &certs, bool hello_only = false, bool hold_hello = false,
              int rcvbuf = 0)
        : raw_(port, nullptr, rcvbuf) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_) return;
        SSL_CTX_load_verify_locations(ctx_, certs.ca().cert_file.c_str(), NULL);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, NULL);
        ssl_ = SSL_new(ctx_);
        SSL_set1_host(ssl_, "localhost");
        if (hello_only) {
            /* written to memory and sent from there: the server's answer
             * is never read, however soon it comes */
            BIO *in = BIO_new(BIO_s_mem());
            BIO *out = BIO_new(BIO_s_mem());
            SSL_set_bio(ssl_, in, out);
            int r = SSL_connect(ssl_);
            char *hello = nullptr;
            long n = BIO_get_mem_data(out, &hello);
            ok_ = r < 0 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ && n > 0;
            if (ok_) hello_.assign(hello, (size_t)n);
            if (ok_ && !hold_hello) ok_ = raw_.send(hello_);
            return;
        }
        SSL_set_fd(ssl_, raw_.fd());
        /* a server that never answers ends a read at the tests' deadline
         * rather than holding the test; records go out as they are written,
         * as a real client's do */
        struct timeval tv = {k_event_deadline_ms / 1000, 0};
        setsockopt(raw_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        int one = 1;
        setsockopt(raw_.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ok_ = SSL_connect(ssl_) == 1;
    }
    ~TlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    bool ok() const { return ok_; }
    /* Sends the request and reads its reply (the connection stays open). */
    Reply ask(const std::string &request) {
        if (!ok_ || SSL_write(ssl_, request.data(), (int)request.size()) != (int)request.size()) return Reply();
        return reply();
    }
    /* The request's record, made but not sent: its bytes are the caller's
     * to send (through send_raw) in whatever pieces it likes. */
    std::string record_of(const std::string &request) {
        BIO *mem = BIO_new(BIO_s_mem());
        if (!ok_ || !mem) return "";
        SSL_set0_wbio(ssl_, mem);
        std::string out;
        if (SSL_write(ssl_, request.data(), (int)request.size()) == (int)request.size()) {
            char *bytes = nullptr;
            long n = BIO_get_mem_data(mem, &bytes);
            out.assign(bytes, (size_t)n);
        }
        SSL_set0_wbio(ssl_, BIO_new_socket(raw_.fd(), BIO_NOCLOSE));
        return out;
    }
    bool send_raw(const std::string &bytes) { return raw_.send(bytes); }
    /* The ClientHello's bytes (hello_only). */
    const std::string &hello() const { return hello_; }
    /* The connection's socket. */
    int fd() const { return raw_.fd(); }
    /* What the raw connection still receives up to its end, and how it ended. */
    std::string rest(End *how) { return raw_.rest(how); }
    /* Reads until n bytes of replies have come (fewer when the connection
     * ends first); they stay for reply(): how many there are. */
    size_t await(size_t n) {
        char buf[65536];
        while (in_.size() < n) {
            int k = SSL_read(ssl_, buf, sizeof(buf));
            if (k <= 0) break;
            in_.append(buf, (size_t)k);
        }
        return in_.size();
    }
    /* Reads the next reply (the connection stays open). */
    Reply reply() {
        char buf[4096];
        for (;;) {
            Reply r = parse_reply(in_, false);
            if (r.complete) {
                in_.erase(0, r.size);
                return r;
            }
            int n = SSL_read(ssl_, buf, sizeof(buf));
            if (n <= 0) return parse_reply(in_, true);
            in_.append(buf, (size_t)n);
        }
    }

  private:
    Client raw_;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    bool ok_ = false;
    std::string in_;
    std::string hello_;
};

/* A peer plain or over TLS (with certs), its receive buffer shrunk to
 * rcvbuf when that is above 0. */
struct PlainOrTlsPeer {
    std::unique_ptr<Client> plain;
    std::unique_ptr<TlsClient> tls;
    PlainOrTlsPeer(const std::string &port, TestCerts *certs, int rcvbuf = 0) {
        if (certs)
            tls = std::make_unique<TlsClient>(port, *certs, false, false, rcvbuf);
        else
            plain = std::make_unique<Client>(port, nullptr, rcvbuf);
    }
    bool ok() const { return plain ? plain->fd() >= 0 : tls->ok(); }
    int fd() const { return plain ? plain->fd() : tls->fd(); }
    /* Sends the bytes at once (over TLS: as one record). */
    bool send(const std::string &bytes) { return plain ? plain->send(bytes) : tls->send_raw(tls->record_of(bytes)); }
    Reply reply() { return plain ? plain->next_reply() : tls->reply(); }
    /* The bytes still to come on the wire (over TLS: as records) up to the
     * connection's end, and how it ended. */
    std::string rest(End *how) { return plain ? plain->rest(how) : tls->rest(how); }
    /* Reads until n bytes of replies have come: how many there are. */
    size_t await(size_t n) { return plain ? plain->await(n).size() : tls->await(n); }
};

}  // namespace

#endif
