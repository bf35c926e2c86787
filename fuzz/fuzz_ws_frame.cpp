// Fuzzes the WebSocket frame functions: a frame found in the input is
// unmasked, built again (shortest length form, same key) and parsed back;
// the second parse must give the same header fields and payload, and a
// frame that already used the shortest form with no reserved bits must come
// back byte for byte. Lengths over the parse limit must be refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_log.h"
#include "vaskoro/n_ws.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_WS_FRAME f;
    size_t used = 0;
    int r = n_ws_frame_parse(data, size, &f, &used);
    if (r == 0) return 0;
    if (r < 0) {
        if (size < 10 || (data[1] & 0x7f) != 127) abort();
        return 0;
    }
    if (used > size || f.payload < data || f.payload + f.payload_len != data + used) abort();
    if (f.payload_len > N_WS_PARSE_MAX_PAYLOAD) abort();
    std::vector<uint8_t> plain(f.payload, f.payload + f.payload_len);
    if (f.masked) n_ws_unmask(plain.data(), plain.data(), plain.size(), f.mask);

    std::vector<uint8_t> out(plain.size() + N_WS_FRAME_HEADER_MAX);
    size_t built = n_ws_frame_build(f.fin, f.opcode, f.masked, plain.data(), plain.size(), f.masked ? f.mask : nullptr,
                                    out.data(), out.size());
    if (built == 0 || built > out.size()) abort();
    /* one byte short never fits */
    std::vector<uint8_t> tight(built - 1 ? built - 1 : 1);
    if (n_ws_frame_build(f.fin, f.opcode, f.masked, plain.data(), plain.size(), f.masked ? f.mask : nullptr,
                         tight.data(), built - 1) != 0)
        abort();

    N_WS_FRAME g;
    size_t used2 = 0;
    if (n_ws_frame_parse(out.data(), built, &g, &used2) != 1 || used2 != built) abort();
    if (g.fin != f.fin || g.opcode != f.opcode || g.masked != f.masked || g.rsv != 0 ||
        memcmp(g.mask, f.mask, 4) != 0 || g.payload_len != f.payload_len)
        abort();
    std::vector<uint8_t> back(g.payload, g.payload + g.payload_len);
    if (g.masked) n_ws_unmask(back.data(), back.data(), back.size(), g.mask);
    if (back != plain) abort();
    size_t len7 = data[1] & 0x7f;
    bool shortest = (f.payload_len <= 125 && len7 == f.payload_len) ||
                    (f.payload_len > 125 && f.payload_len <= 65535 && len7 == 126) ||
                    (f.payload_len > 65535 && len7 == 127);
    if (shortest && f.rsv == 0 && (built != used || memcmp(out.data(), data, used) != 0)) abort();
    return 0;
}
