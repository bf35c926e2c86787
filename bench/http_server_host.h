// Our HTTP/1.x server on a thread of its own for as long as the object
// lives: the host the HTTP benchmarks measure beside other servers.
#pragma once

#include <string>
#include <thread>

#include "vaskoro/n_http_server.h"

namespace bench {

class OurHttpServer {
  public:
    // cfg is what the caller filled (its port "0" for a free one); key and
    // cert, when not empty, make it serve TLS. Check port() for success:
    // 0 when the server could not start.
    OurHttpServer(N_HTTP_SERVER_CONFIG cfg, const std::string &key, const std::string &cert) {
        if (!key.empty()) {
            cfg.tls_key_file = key.c_str();
            cfg.tls_cert_file = cert.c_str();
        }
        srv_ = n_http_server_new(&cfg);
        if (srv_) thread_ = std::thread([this] { n_http_server_run(srv_); });
    }
    ~OurHttpServer() {
        if (thread_.joinable()) {
            n_http_server_stop(srv_);
            thread_.join();
        }
        n_http_server_free(&srv_);
    }
    OurHttpServer(const OurHttpServer &) = delete;
    OurHttpServer &operator=(const OurHttpServer &) = delete;

    int port() const { return srv_ ? n_http_server_bound_port(srv_) : 0; }
    N_HTTP_SERVER_STATS stats() const {
        N_HTTP_SERVER_STATS st{};
        if (srv_) n_http_server_stats(srv_, &st);
        return st;
    }

  private:
    N_HTTP_SERVER *srv_ = nullptr;
    std::thread thread_;
};

} // namespace bench
