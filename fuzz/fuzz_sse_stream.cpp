// Fuzzes the event-stream line and event machine: the input is fed in
// pieces whose sizes its first byte picks, with a small data cap so both
// caps are reached. Every dispatched event has data within the cap, no line
// kept past its limit, and the same stream fed whole gives the same events.
// The same bytes taken as a chunked body decode to no more bytes than came
// in, with the same bytes and verdict in pieces as whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vaskoro/n_log.h"
#include "vaskoro/n_sse.h"

namespace {

constexpr size_t k_cap = 4096;

void collect(N_SSE_EVENT *ev, void *ctx) {
    if (!ev->data) abort();
    if (ev->data->written > k_cap) abort();
    if (ev->data->data[ev->data->written] != '\0') abort();
    auto *out = static_cast<std::vector<std::string> *>(ctx);
    std::string e = ev->event ? std::string(ev->event->data, ev->event->written) : "-";
    std::string id = ev->id ? std::string(ev->id->data, ev->id->written) : "-";
    if ((ev->event && ev->event->written > N_SSE_LINE_MAX) || (ev->id && ev->id->written > N_SSE_LINE_MAX)) abort();
    out->push_back(e + "|" + id + "|" + std::to_string(ev->retry) + "|" +
                   std::string(ev->data->data, ev->data->written));
}

std::vector<std::string> run(const uint8_t *data, size_t size, size_t step) {
    std::vector<std::string> events;
    _N_SSE_PARSER *p = static_cast<_N_SSE_PARSER *>(malloc(sizeof(_N_SSE_PARSER)));
    _n_sse_parser_init(p, k_cap);
    for (size_t i = 0; i < size; i += step) {
        size_t n = size - i < step ? size - i : step;
        _n_sse_parser_feed(p, reinterpret_cast<const char *>(data) + i, n, collect, &events);
        if (p->line_len > N_SSE_LINE_MAX) abort();
    }
    _n_sse_parser_clean(p);
    free(p);
    return events;
}

/* The chunked decoding of data fed in pieces of step bytes: the verdict
 * (1, 0 or -1) and the bytes decoded. */
std::pair<int, std::string> dechunk(const uint8_t *data, size_t size, size_t step) {
    _N_SSE_DECHUNK d;
    _n_sse_dechunk_init(&d);
    std::string out;
    int r = 1;
    std::vector<char> buf;
    for (size_t i = 0; i < size && r == 1; i += step) {
        size_t n = size - i < step ? size - i : step;
        buf.assign(data + i, data + i + n);
        size_t got = 0;
        r = _n_sse_dechunk(&d, buf.data(), n, buf.data(), &got);
        if (got > n) abort();
        out.append(buf.data(), got);
    }
    return {r, out};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t step = 1 + data[0] % 64;
    std::vector<std::string> pieces = run(data + 1, size - 1, step);
    std::vector<std::string> whole = run(data + 1, size - 1, size);
    if (pieces != whole) abort();
    if (dechunk(data + 1, size - 1, step) != dechunk(data + 1, size - 1, size)) abort();
    return 0;
}
