// Fuzzes the strict URL checks. The first byte places the split between a
// redirect's base and target and sizes the output buffers; the rest is the
// text for the parser, the head summary and the finder. Every URL accepted
// has a host of 1-253 bytes and a path starting "/" with no byte below 33,
// and re-parses, rebuilt from its fields, to the same fields; resolved and
// found URLs pass the parser again.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_url_safe.h"

static void check_accepted(const n_url_safe &u) {
    size_t hl = strnlen(u.host, sizeof(u.host));
    if (hl < 1 || hl > N_URL_SAFE_HOST_MAX) abort();
    if (u.path[0] != '/') abort();
    for (const char *p = u.path; *p; p++)
        if (static_cast<unsigned char>(*p) < 33) abort();
    if (u.port == 0) abort();
    /* a host with ":" came from brackets, which hold only an IPv6 address */
    unsigned char ip[16];
    if (strchr(u.host, ':') && inet_pton(AF_INET6, u.host, ip) != 1) abort();
    /* rebuilt from the fields, the URL parses to the same fields */
    std::string again = u.https ? "https://" : "http://";
    bool brackets = strchr(u.host, ':') || u.host[0] == '[';
    again += brackets ? "[" + std::string(u.host) + "]" : std::string(u.host);
    if (u.port != (u.https ? 443 : 80)) again += ":" + std::to_string(u.port);
    again += u.path;
    if (again.size() > N_URL_SAFE_MAX_LEN) return;
    n_url_safe v;
    if (!n_url_safe_parse(again.data(), again.size(), &v)) abort();
    if (v.https != u.https || v.port != u.port || strcmp(v.host, u.host) || strcmp(v.path, u.path)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t len = size - 1;

    n_url_safe u;
    if (n_url_safe_parse(text, len, &u)) check_accepted(u);

    n_url_safe_head h;
    if (n_url_safe_head_parse(text, len, &h)) {
        if (h.head_len < 4 || h.head_len > len || h.head_len > N_URL_SAFE_HEAD_MAX) abort();
        if (h.status < 0 || h.status > 999 || h.content_length < -1) abort();
        if (strnlen(h.location, sizeof(h.location)) > N_URL_SAFE_LOCATION_MAX) abort();
        for (const char *p = h.content_type; *p; p++)
            if (static_cast<unsigned char>(*p) < 33 || (*p >= 'A' && *p <= 'Z')) abort();
    } else if (h.status != 0 || h.content_length != -1) {
        abort();
    }

    size_t split = len * data[0] / 255;
    size_t cap = 16 + static_cast<size_t>(data[0]) * 8;
    char out[16 + 255 * 8];
    if (n_url_safe_resolve(text, split, text + split, len - split, out, cap)) {
        size_t n = strnlen(out, cap);
        if (n >= cap) abort();
        if (!n_url_safe_parse(out, n, &u)) abort();
        check_accepted(u);
    }
    if (n_url_safe_find(text, len, out, cap)) {
        size_t n = strnlen(out, cap);
        if (n >= cap || !n_url_safe_parse(out, n, &u)) abort();
        if (!memmem(text, len, out, n)) abort();
        check_accepted(u);
    } else if (out[0]) {
        abort();
    }

    unsigned char ip[16];
    memset(ip, 0, sizeof(ip));
    memcpy(ip, data, size < 16 ? size : 16);
    (void)n_ssrf_ipv4_allowed(ip);
    (void)n_ssrf_ipv6_allowed(ip);
    return 0;
}
