// Fuzzes the DNS question reader and the A answer. The first byte sizes the
// answer's buffer; the rest is the query. The answer is given exactly when
// the reader takes the query and the buffer is big enough; its length is
// the question's end + 16, and it carries the query's ID and question bytes.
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
        if (parsed == 0 && outsz >= qend + N_DNS_A_RECORD_LEN) abort();
        return 0;
    }
    /* a name within 255 bytes has at most 253 of text: the reader took it */
    if (parsed != 0) abort();
    if (!qend || static_cast<size_t>(n) != qend + N_DNS_A_RECORD_LEN) abort();
    if (memcmp(out.data(), q, 2) != 0) abort();
    if (memcmp(out.data() + N_DNS_HEADER_LEN, q + N_DNS_HEADER_LEN, qend - N_DNS_HEADER_LEN) != 0) abort();
    if (strlen(name) > 253 || (qtype != ((q[qend - 4] << 8) | q[qend - 3]))) abort();
    if (out[3] != 0x80 || (out[2] & 0x86) != 0x84 || out[n - 5] != 4 || memcmp(&out[n - 4], addr, 4)) abort();
    return 0;
}
