// Fuzzes the HTTP/2 server connection: a valid preface and empty SETTINGS,
// then the input as the client's bytes, served through in-memory callbacks
// in reads of 1 to 64 bytes (the first input byte picks the size, so frames
// arrive split at every point). Every request is answered with a small
// body. The run must end (the input runs out, so end of stream comes), the
// handshake and run results must agree with the error text, and nothing may
// leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_http2_server.h"

namespace {

struct Io {
    std::string in;
    size_t off = 0;
    size_t step = 1;
    size_t written = 0;
};

ssize_t rd(void *io, void *buf, size_t len) {
    Io *p = static_cast<Io *>(io);
    size_t n = p->in.size() - p->off;
    if (n > p->step) n = p->step;
    if (n > len) n = len;
    memcpy(buf, p->in.data() + p->off, n);
    p->off += n;
    return (ssize_t)n;
}

ssize_t wr(void *io, const void *, size_t len) {
    static_cast<Io *>(io)->written += len;
    return (ssize_t)len;
}

int answer(void *, N_H2_SERVER *s, const N_H2_REQUEST *req) {
    if (req->nheaders > N_H2_SRV_MAX_HEADERS || (req->body == nullptr) != (req->body_len == 0)) abort();
    N_H2_HEADER h[] = {{(char *)":status", (char *)"200"}, {(char *)"content-type", (char *)"text/plain"}};
    n_http2_server_respond(s, req->stream_id, h, 2, "hello, fuzz", 11);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Io io;
    io.step = 1 + data[0] % 64;
    io.in = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\x04\0\0\0\0\0", 9) +
            std::string((const char *)data + 1, size - 1);
    N_H2_SERVER *s = n_http2_server_new(&io, rd, wr);
    if (!s) return 0;
    if (n_http2_server_handshake(s) != 0) abort(); /* our own preface and SETTINGS are valid */
    int rc = n_http2_server_run(s, answer, nullptr);
    if (rc == -1 && !n_http2_server_error(s)) abort();
    if (rc == 0 && !s->eof && !s->goaway_recv) abort();
    if (rc == 0) n_http2_server_goaway(s, N_H2_NO_ERROR);
    n_http2_server_free(&s);
    return 0;
}
