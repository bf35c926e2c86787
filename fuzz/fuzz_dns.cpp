// Fuzzes the DNS question reader and the A answer. The first byte sizes the
// answer's buffer; the rest is the query. A returned length is the
// question's end + 16, and the answer parses back to the query's name and
// ID; a query the reader accepts is answered whenever the buffer is big
// enough.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_dns.h"

/* The end of the question (past QTYPE and QCLASS), or 0. */
static size_t question_end(const uint8_t *q, size_t len) {
    size_t p = N_DNS_HEADER_LEN;
    while (p < len) {
        if (q[p] == 0) return len - (p + 1) >= 4 ? p + 5 : 0;
        if (q[p] > 63 || q[p] > len - p - 1) return 0;
        p += 1 + q[p];
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t outsz = data[0];
    const uint8_t *q = data + 1;
    size_t len = size - 1;

    uint16_t id = 0, qtype = 0;
    char name[256], small[8];
    int parsed = n_dns_parse_query(q, len, &id, name, sizeof(name), &qtype);
    (void)n_dns_parse_query(q, len, nullptr, small, sizeof(small), nullptr);

    std::vector<uint8_t> out(outsz ? outsz : 1, 0xEE);
    const uint8_t addr[4] = {192, 0, 2, 1};
    int n = n_dns_build_a_response(q, len, addr, 300, out.data(), outsz);
    size_t qend = len > N_DNS_HEADER_LEN ? question_end(q, len) : 0;
    if (n < 0) {
        for (uint8_t b : out)
            if (b != 0xEE) abort();
        if (qend && outsz >= qend + N_DNS_A_RECORD_LEN) abort();
        return 0;
    }
    if (!qend || static_cast<size_t>(n) != qend + N_DNS_A_RECORD_LEN) abort();
    uint16_t id2 = 0, qtype2 = 0;
    char name2[256];
    if (n_dns_parse_query(out.data(), static_cast<size_t>(n), &id2, name2, sizeof(name2), &qtype2) != 0) {
        /* only a name too long for the buffer may fail to read back */
        if (parsed == 0) abort();
        return 0;
    }
    if (id2 != ((q[0] << 8) | q[1])) abort();
    if (parsed == 0 && (strcmp(name, name2) != 0 || qtype != qtype2 || id != id2)) abort();
    if (out[3] != 0x80 || (out[2] & 0x86) != 0x84 || out[n - 5] != 4 || memcmp(&out[n - 4], addr, 4)) abort();
    return 0;
}
