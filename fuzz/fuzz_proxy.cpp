// Fuzzes the proxy setting parser and the CONNECT and SOCKS5 exchanges over
// a byte source holding the proxy's side. The first byte picks the part:
// a parsed setting has a known scheme, a host and a port in range; a
// CONNECT that passes read a "HTTP/1.x 200" head and nothing past its blank
// line; a SOCKS5 exchange never reads past the bytes given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_log.h"
#include "vaskoro/n_proxy.h"

namespace {

struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

ssize_t src_recv(void *ctx, char *buf, uint32_t n) {
    Source *s = static_cast<Source *>(ctx);
    if (s->size - s->pos < n) return -2;
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

ssize_t sink_send(void *, char *, uint32_t n) { return n; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int mode = data[0] % 4;
    const uint8_t *rest = data + 1;
    size_t n = size - 1;
    if (mode == 0) {
        std::string url(reinterpret_cast<const char *>(rest), n);
        N_PROXY_CFG *cfg = n_proxy_cfg_parse(url.c_str());
        if (cfg) {
            std::string s = cfg->scheme;
            if (s != "http" && s != "https" && s != "socks5") abort();
            if (!cfg->host || !*cfg->host) abort();
            if (cfg->port < 1 || cfg->port > 65535) abort();
            n_proxy_cfg_free(&cfg);
            if (cfg) abort();
        }
        return 0;
    }
    char user[] = "u", pass[] = "p", host[] = "proxy.test", scheme[] = "http";
    N_PROXY_CFG cfg = {scheme, host, 3128, (mode == 3) ? user : nullptr, (mode == 3) ? pass : nullptr};
    Source src = {rest, n, 0};
    _N_PROXY_IO io = {sink_send, src_recv, &src};
    if (mode == 1) {
        if (_n_proxy_connect_exchange(&cfg, "t.test", 443, &io, "fuzz")) {
            std::string head(reinterpret_cast<const char *>(rest), src.pos);
            if (head.compare(0, 7, "HTTP/1.") != 0 ||
                (head.compare(8, 5, " 200 ") != 0 && head.compare(8, 4, " 200") != 0))
                abort();
            if (head.size() < 4 || head.find("\r\n\r\n") != head.size() - 4) abort();
        }
    } else {
        _n_proxy_socks5_exchange(&cfg, "t.test", 443, &io);
    }
    if (src.pos > n) abort();
    return 0;
}
