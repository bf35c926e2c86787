// Fuzzes the HTTP/2 frame header and SETTINGS parsers: the input is walked
// frame by frame as a peer's byte stream would be (from an exact-size heap
// copy, so a read past the end shows under ASan). Every parsed frame must
// lie inside the input, rebuild to the same header bytes (reserved bit
// cleared), and a SETTINGS payload must count the same with and without an
// output array.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_http2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> copy(data, data + size);
    const unsigned char *buf = copy.data();
    size_t off = 0;
    while (off < size) {
        N_H2_FRAME f;
        size_t used = 0;
        int r = n_http2_frame_parse(buf + off, size - off, &f, &used);
        if (r == 0) {
            if (size - off >= N_H2_FRAME_HEADER_LEN + N_H2_MAX_FRAME_PAYLOAD) abort();
            break;
        }
        if (r < 0) {
            if (size - off < N_H2_FRAME_HEADER_LEN) abort();
            break;
        }
        if (used != N_H2_FRAME_HEADER_LEN + f.length || used > size - off) abort();
        if (f.length > N_H2_MAX_FRAME_PAYLOAD || (f.stream_id & 0x80000000u)) abort();
        if ((f.length == 0) != (f.payload == nullptr)) abort();
        unsigned char hdr[N_H2_FRAME_HEADER_LEN];
        if (n_http2_frame_build_header(hdr, sizeof hdr, f.length, f.type, f.flags, f.stream_id) != 9) abort();
        unsigned char want[N_H2_FRAME_HEADER_LEN];
        memcpy(want, buf + off, sizeof want);
        want[5] &= 0x7F;
        if (memcmp(hdr, want, sizeof want) != 0) abort();
        if (f.type == N_H2_SETTINGS || f.flags == 0xFF) {
            N_H2_SETTING set[32];
            size_t max = f.flags % 33, n = 0, counted = 0;
            int a = n_http2_settings_parse(f.payload, f.length, set, max, &n);
            int b = n_http2_settings_parse(f.payload, f.length, nullptr, max, &counted);
            if (a != b || (f.length % 6 == 0) != (a == 0)) abort();
            if (a == 0 && (n != counted || n > max || n > f.length / 6)) abort();
            for (size_t i = 0; a == 0 && i < n; i++) {
                const unsigned char *e = f.payload + i * 6;
                if (set[i].id != ((e[0] << 8) | e[1])) abort();
            }
        }
        off += used;
    }
    return 0;
}
