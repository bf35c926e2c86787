// Fuzzes the HTTP/3 facade's text functions: URL splitting into buffers
// whose sizes the first bytes choose (exact-size heap blocks, so a write
// past one shows under ASan), and the request-header filter over a header
// text, a name and a value cut from the input at NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_http3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    size_t hsz = data[0] % 40, psz = data[1] % 8, qsz = data[2] % 40;
    std::string rest((const char *)data + 3, size - 3);

    std::string url(rest.c_str());
    std::vector<char> host(hsz ? hsz : 1), port(psz ? psz : 1), path(qsz ? qsz : 1);
    int rc = n_http3_parse_url(url.c_str(), hsz ? host.data() : nullptr, hsz, psz ? port.data() : nullptr, psz,
                               qsz ? path.data() : nullptr, qsz);
    if (rc == 0) {
        if (url.compare(0, 8, "https://") != 0) abort();
        if (hsz && (strlen(host.data()) == 0 || strlen(host.data()) >= hsz)) abort();
        if (psz && (strlen(port.data()) == 0 || strlen(port.data()) >= psz)) abort();
        if (qsz && path[0] != '/') abort();
    }

    /* header text \0 name \0 value */
    size_t a = rest.find('\0');
    size_t b = a == std::string::npos ? std::string::npos : rest.find('\0', a + 1);
    if (b == std::string::npos) return 0;
    std::string headers = rest.substr(0, a), name = rest.substr(a + 1, b - a - 1), value = rest.substr(b + 1);
    std::vector<char> nm(name.begin(), name.end());
    const char *sent = nullptr;
    int keep = n_http3_request_header_filter(headers.c_str(), nm.data(), nm.size(), value.c_str(), &sent);
    if (keep == 1 && (!sent || name.empty() || name[0] == ':')) abort();
    if (keep != 0 && keep != 1) abort();

    N_HTTP3_RESPONSE r;
    if (n_http3_get(url.c_str(), 1, &r) != -1 || !r.error) abort();
    n_http3_response_free(&r);
    return 0;
}
