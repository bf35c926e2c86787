/* Fuzz target: the server's ALPN choice over an arbitrary offered list.
 * Input: a count byte, that many server names (a length byte, 0 meaning a
 * NULL name, then the bytes), and the rest is the client's offered list as
 * it came off the wire. The choice must point inside the offered list, at a
 * whole entry, and agree with a plain reading of the list. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_network_ssl.h"

namespace {

/* Entries of a wire list up to the first zero length or overrun. */
std::vector<std::string> entries(const uint8_t *p, size_t n) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < n) {
        size_t len = p[pos];
        if (len == 0 || len > n - pos - 1) break;
        out.emplace_back((const char *)p + pos + 1, len);
        pos += 1 + len;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t count = data[0] % 6;
    size_t pos = 1;
    std::vector<std::string> storage;
    std::vector<bool> is_null;
    for (size_t i = 0; i < count && pos < size; i++) {
        size_t len = data[pos++];
        if (len > size - pos) len = size - pos;
        is_null.push_back(len == 0);
        storage.emplace_back((const char *)data + pos, len);
        pos += len;
    }
    std::vector<const char *> names;
    for (size_t i = 0; i < storage.size(); i++) names.push_back(is_null[i] ? nullptr : storage[i].c_str());

    /* exactly sized, so a read past the offered list is caught */
    size_t offered_len = size - pos;
    uint8_t *offered = (uint8_t *)malloc(offered_len ? offered_len : 1);
    if (!offered) return 0;
    if (offered_len) memcpy(offered, data + pos, offered_len);

    const unsigned char *out = nullptr;
    unsigned char out_len = 0;
    int picked = _netw_ssl_alpn_select(names.data(), names.size(), offered, (unsigned int)offered_len, &out,
                                       &out_len);

    /* the same choice read plainly: the first usable server name that is a
     * whole entry of the list */
    std::vector<std::string> offered_entries = entries(offered, offered_len);
    std::string expected;
    bool found = false;
    for (const char *name : names) {
        if (!name) continue;
        size_t len = strlen(name);
        if (len < 1 || len > 255) continue;
        for (const std::string &e : offered_entries)
            if (e == name) {
                expected = e;
                found = true;
                break;
            }
        if (found) break;
    }
    if (picked != (found ? 1 : 0)) __builtin_trap();
    if (picked) {
        if (out < offered + 1 || out + out_len > offered + offered_len) __builtin_trap();
        if (out[-1] != out_len) __builtin_trap();
        if (std::string((const char *)out, out_len) != expected) __builtin_trap();
    }
    free(offered);
    return 0;
}
