/* The DNS query reader and A-record answer: a query's bytes in, its first
 * question or a complete one-record answer out, in the caller's buffers. */
#include "vaskoro/n_dns.h"

#include <limits.h>
#include <string.h>

/* Longest label; a length byte above it is a compression pointer or an
 * extended label type, neither of which a question needs. */
static const unsigned DNS_MAX_LABEL = 63;
/* QTYPE and QCLASS after the name. */
static const size_t DNS_QTYPE_QCLASS = 4;

/* Longest name on the wire, its length bytes and the root's zero byte
 * counted. */
static const size_t DNS_MAX_NAME_WIRE = 255;
/* The QR bit of the first flags byte: set in answers, clear in queries. */
static const unsigned char DNS_FLAG_QR = 0x80;

/* Walks the name at offset 12: the offset just past its zero byte, with
 * *text_len the length of its dotted text (without NUL); 0 when malformed.
 * A label holding "." or NUL is refused: joined with dots its text would
 * read as other labels or end early, so the name answered would not be
 * the name asked. */
static size_t _walk_name(const unsigned char *msg, size_t len, size_t *text_len) {
    size_t p = N_DNS_HEADER_LEN, text = 0;
    while (p < len) {
        unsigned l = msg[p];
        if (l == 0) {
            if (p + 1 - N_DNS_HEADER_LEN > DNS_MAX_NAME_WIRE) return 0;
            *text_len = text;
            return p + 1;
        }
        if (l > DNS_MAX_LABEL) return 0;
        if (l > len - p - 1) return 0;
        if (memchr(msg + p + 1, '.', l) || memchr(msg + p + 1, '\0', l)) return 0;
        text += (text ? 1 : 0) + l;
        p += 1 + l;
        if (p - N_DNS_HEADER_LEN >= DNS_MAX_NAME_WIRE) return 0;
    }
    return 0;
}

/* The end of the query's one question (past QTYPE and QCLASS), with
 * *text_len the length of its name's text; 0 for anything that is not a
 * query of exactly one well-formed question. */
static size_t _question(const unsigned char *msg, size_t len, size_t *text_len) {
    if (!msg || len < N_DNS_HEADER_LEN) return 0;
    if (msg[2] & DNS_FLAG_QR) return 0;
    if (msg[4] != 0 || msg[5] != 1) return 0;
    size_t end = _walk_name(msg, len, text_len);
    if (!end || len - end < DNS_QTYPE_QCLASS) return 0;
    return end + DNS_QTYPE_QCLASS;
}

int n_dns_parse_query(const unsigned char *msg, size_t len, uint16_t *id_out, char *qname_out, size_t qname_sz,
                      uint16_t *qtype_out) {
    if (!msg || len < N_DNS_HEADER_LEN) return -1;
    if (id_out) *id_out = static_cast<uint16_t>((msg[0] << 8) | msg[1]);
    size_t text_len = 0;
    size_t qend = _question(msg, len, &text_len);
    if (!qend) return -1;
    size_t end = qend - DNS_QTYPE_QCLASS;
    if (qname_out && text_len >= qname_sz) return -1;
    if (qname_out) {
        size_t p = N_DNS_HEADER_LEN, w = 0;
        while (msg[p]) {
            if (w) qname_out[w++] = '.';
            for (unsigned i = 0; i < msg[p]; i++) {
                unsigned char c = msg[p + 1 + i];
                qname_out[w++] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
            }
            p += 1 + msg[p];
        }
        qname_out[w] = '\0';
    }
    if (qtype_out) *qtype_out = static_cast<uint16_t>((msg[end] << 8) | msg[end + 1]);
    return 0;
}

int n_dns_build_a_response(const unsigned char *query, size_t qlen, const unsigned char *ipv4_be, uint32_t ttl,
                           unsigned char *out, size_t outsz) {
    if (!query || !ipv4_be || !out || qlen <= N_DNS_HEADER_LEN) return -1;
    /* only what the reader takes as a query is answered: an answer fed
     * back, or a second question left unanswered, is no query of ours */
    size_t text_len = 0;
    size_t qend = _question(query, qlen, &text_len);
    if (!qend) return -1;
    if (outsz < qend + N_DNS_A_RECORD_LEN) return -1;
    /* the length is returned as an int: a name of 2 GiB is no query */
    if (qend + N_DNS_A_RECORD_LEN > INT_MAX) return -1;

    memcpy(out, query, qend);
    /* QR, Opcode kept, AA, TC cleared, RD kept */
    out[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x78) | 0x04 | (query[2] & 0x01));
    out[3] = 0x80; /* RA, Z 0, RCODE 0 */
    static const unsigned char counts[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    memcpy(out + 4, counts, sizeof(counts));

    unsigned char *a = out + qend;
    a[0] = 0xC0; /* pointer to the question's name at offset 12 */
    a[1] = 0x0C;
    a[2] = 0x00; /* TYPE A */
    a[3] = 0x01;
    a[4] = 0x00; /* CLASS IN */
    a[5] = 0x01;
    a[6] = static_cast<unsigned char>(ttl >> 24);
    a[7] = static_cast<unsigned char>(ttl >> 16);
    a[8] = static_cast<unsigned char>(ttl >> 8);
    a[9] = static_cast<unsigned char>(ttl);
    a[10] = 0x00; /* RDLENGTH 4 */
    a[11] = 0x04;
    memcpy(a + 12, ipv4_be, 4);
    return static_cast<int>(qend + N_DNS_A_RECORD_LEN);
}
