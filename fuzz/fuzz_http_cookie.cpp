// Fuzzes the Cookie header scan, the Set-Cookie builder and the media-type
// lookup. The first byte gives the cookie name's length and the second the
// builder's switches; the name follows, the rest is the header (also the
// path looked up and the value built). A found value lies in the header; a
// built Set-Cookie never holds a byte that could end its header line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_http_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t name_len = data[0] % 24;
    int sw = data[1];
    if (size - 2 < name_len) return 0;
    std::string name(reinterpret_cast<const char *>(data + 2), name_len);
    std::vector<char> header(data + 2 + name_len, data + size);
    const char *h = header.empty() ? "" : header.data();

    if (name.find('\0') == std::string::npos) {
        size_t vlen = 0;
        const char *v = n_http_cookie_get(h, header.size(), name.c_str(), &vlen);
        size_t count = n_http_cookie_count(h, header.size(), name.c_str());
        if ((v != nullptr) != (count > 0)) abort();
        if (v && (v < h || v + vlen > h + header.size())) abort();

        std::string value(h, header.size());
        value = value.substr(0, value.find('\0'));
        N_HTTP_SET_COOKIE c = {name.c_str(), (sw & 1) ? value.c_str() : nullptr, (sw & 2) ? "/" : nullptr,
                               (sw & 4) ? value.c_str() : nullptr, (int64_t)((sw >> 3) & 3) - 2, sw & 32, sw & 64,
                               (N_HTTP_SAMESITE)((sw >> 6) & 3)};
        N_STR *out = nullptr;
        if (n_http_set_cookie_build(&out, &c)) {
            for (size_t i = 0; i < out->written; i++) {
                unsigned char b = (unsigned char)out->data[i];
                if (b < 0x20 || b == 0x7f) abort();
            }
        } else if (out) {
            abort();
        }
        free_nstr(&out);
    }
    const char *type = n_http_mime_type(h, header.size());
    if (type && !strchr(type, '/')) abort();
    return 0;
}
