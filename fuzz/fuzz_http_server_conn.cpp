// Fuzzes one HTTP server connection's whole byte stream (heads, bodies,
// pipelined requests) through the worker's request loop, linger and close
// included. The connection's own I/O members are the transport: reads come
// from the input (in pieces whose size the first byte chooses) and end with
// the end of stream, writes are kept, nothing ever asks to wait, so no socket
// and no poll are involved. The handler reads the body when the path asks it
// to. Every reply written must be well framed: a status line, a head, and
// exactly the body its framing announces.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "vaskoro/n_http_server.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"

namespace {

struct Transport {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t piece = 0; /* largest read; 0: as much as asked */
    std::string out;
};
Transport g_io;
int g_null_fd = -1;

ssize_t mem_recv(void *, char *buf, uint32_t n) {
    if (g_io.pos >= g_io.size) return -2;
    size_t k = g_io.size - g_io.pos;
    if (k > n) k = n;
    if (g_io.piece && k > g_io.piece) k = g_io.piece;
    memcpy(buf, g_io.data + g_io.pos, k);
    g_io.pos += k;
    return (ssize_t)k;
}

ssize_t mem_send(void *, char *buf, uint32_t n) {
    g_io.out.append(buf, n);
    return (ssize_t)n;
}

int two_pieces(void *, N_HTTP_STREAM *s) { return n_http_stream_write(s, "abc", 3) && n_http_stream_write(s, "de", 2); }

N_HTTP_RESP *handler(N_HTTP_SERVER_REQUEST *req, void *) {
    const std::string path = req->path;
    N_STR *body = NULL;
    std::string text = "ok";
    if (path == "/read") {
        text = n_http_server_read_body(req, 1 << 16, &body) ? "read" : std::to_string(req->body_status);
    } else if (path == "/fd") {
        text = n_http_server_read_body_to_fd(req, 1 << 16, g_null_fd) ? "fd" : std::to_string(req->body_status);
    } else if (path == "/twice") {
        n_http_server_read_body(req, 1 << 16, &body);
        text = n_http_server_read_body(req, 1 << 16, &body) ? "twice" : std::to_string(req->body_status);
    } else if (path == "/gone") {
        text = n_http_server_peer_gone(req) ? "gone" : "here";
    } else if (path == "/null" && req->head.method != N_HTTP_REQ_HEAD) {
        return NULL;
    }
    free_nstr(&body);
    size_t hlen = 0;
    if (n_http_server_header(req, "X-Fuzz", &hlen)) text += std::to_string(hlen);
    N_HTTP_RESP *r = n_http_response_new(200);
    if (!r) return NULL;
    /* tells the framing check that no body follows this head */
    if (req->head.method == N_HTTP_REQ_HEAD) n_http_response_add_header(r, "X-Head", "1");
    if (path == "/stream")
        n_http_response_stream(r, two_pieces, NULL, NULL);
    else
        n_http_response_append(r, text.data(), text.size());
    return r;
}

N_HTTP_SERVER *server() {
    static N_HTTP_SERVER *srv = [] {
        N_HTTP_SERVER_CONFIG cfg;
        n_http_server_config_defaults(&cfg);
        cfg.port = "0";
        cfg.workers = 1;
        cfg.max_body = 1 << 20;
        cfg.max_requests_per_conn = 64;
        cfg.handler = handler;
        return n_http_server_new(&cfg);
    }();
    return srv;
}

/* The value of a header line of head (case ignored), or "". */
std::string header(const std::string &head, const char *name) {
    size_t nlen = strlen(name);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2, end = head.find("\r\n", start);
        if (end == std::string::npos) break;
        if (end - start > nlen && head[start + nlen] == ':' && strncasecmp(head.data() + start, name, nlen) == 0) {
            size_t v = start + nlen + 1;
            while (v < end && head[v] == ' ') v++;
            return head.substr(v, end - v);
        }
        pos = end;
    }
    return "";
}

/* Aborts unless out is a sequence of whole replies. */
void check_framing(const std::string &out) {
    size_t pos = 0;
    while (pos < out.size()) {
        if (out.compare(pos, 9, "HTTP/1.1 ") != 0) abort();
        size_t end = out.find("\r\n\r\n", pos);
        if (end == std::string::npos) abort();
        std::string head = out.substr(pos, end + 4 - pos);
        int status = atoi(head.c_str() + 9);
        if (status < 100 || status > 599) abort();
        pos = end + 4;
        if (status == 100) {
            if (head != "HTTP/1.1 100 Continue\r\n\r\n") abort();
            continue;
        }
        if (header(head, "X-Head") == "1") continue;
        std::string cl = header(head, "Content-Length"), te = header(head, "Transfer-Encoding");
        if (!cl.empty() && !te.empty()) abort();
        if (!cl.empty()) {
            size_t n = strtoul(cl.c_str(), NULL, 10);
            if (out.size() - pos < n) abort();
            pos += n;
        } else if (te == "chunked") {
            for (;;) {
                size_t e = out.find("\r\n", pos);
                if (e == std::string::npos) abort();
                size_t n = strtoul(out.substr(pos, e - pos).c_str(), NULL, 16);
                if (out.size() < e + 2 + n + 2 || out.compare(e + 2 + n, 2, "\r\n") != 0) abort();
                pos = e + 2 + n + 2;
                if (n == 0) break;
            }
        } else {
            /* no length: an HTTP/1.0 stream, ended by the connection's end */
            if (header(head, "Connection") != "close") abort();
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_null_fd = open("/dev/null", O_WRONLY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    N_HTTP_SERVER *srv = server();
    if (!srv) abort();
    NETWORK *netw = netw_new(SIZE_MAX, SIZE_MAX);
    if (!netw) return 0;
    netw->recv_data_once = mem_recv;
    netw->send_data_once = mem_send;
    g_io = Transport();
    g_io.piece = (size_t)data[0] * 7;
    g_io.data = data + 1;
    g_io.size = size - 1;
    static std::vector<char> buf(N_HTTP_SERVER_READ_BUF + 1);
    _n_http_server_serve(srv, netw, buf.data());
    check_framing(g_io.out);
    N_HTTP_SERVER_STATS st;
    n_http_server_stats(srv, &st);
    if (st.active != 0) abort();
    return 0;
}
