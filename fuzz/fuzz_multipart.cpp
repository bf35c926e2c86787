// Fuzzes the multipart decoder: the input is a Content-Type value up to the
// first newline, then the body. A boundary comes out only as 1 to 70
// bytes; every part's body lies inside the buffer and its texts are
// NUL-terminated within their fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_http_form.h"

/* Parts the fuzzer allows: enough to reach the array's growth. */
static const size_t MAX_PARTS = 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
    if (!nl) return 0;
    std::vector<char> ct(data, nl);
    std::vector<char> body(nl + 1, data + size);
    char boundary[N_HTTP_BOUNDARY_MAX + 1];
    memset(boundary, 'x', sizeof boundary);
    int ok = n_http_form_multipart_boundary(ct.empty() ? "" : ct.data(), ct.size(), boundary);
    size_t blen = strnlen(boundary, sizeof boundary);
    if (ok ? (blen == 0 || blen > N_HTTP_BOUNDARY_MAX) : blen != 0) abort();
    if (!ok) return 0;

    const char *buf = body.empty() ? "" : body.data();
    N_HTTP_FORM_MULTIPART *mp = n_http_form_multipart_parse(buf, body.size(), boundary, MAX_PARTS);
    if (!mp) return 0;
    if (mp->nb_parts == 0 || mp->nb_parts > MAX_PARTS) abort();
    for (size_t i = 0; i < mp->nb_parts; i++) {
        const N_HTTP_FORM_PART &p = mp->parts[i];
        if (p.body_off > body.size() || p.body_len > body.size() - p.body_off) abort();
        size_t nl_name = strnlen(p.name, sizeof p.name);
        if (nl_name == 0 || nl_name == sizeof p.name) abort();
        if (strnlen(p.filename, sizeof p.filename) == sizeof p.filename) abort();
        if (strnlen(p.content_type, sizeof p.content_type) == sizeof p.content_type) abort();
        if (!n_http_form_multipart_get(mp, p.name)) abort();
    }
    n_http_form_multipart_free(&mp);
    return 0;
}
