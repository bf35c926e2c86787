/* Vaskoro library: the two message functions of a minimal authoritative DNS
 * responder (RFC 1035 wire format): read the first question of a query, and
 * answer it with one A record. Caller buffers only: nothing is allocated,
 * logged or kept, sockets are the caller's, and any thread may call them. */
#ifndef VASKORO_N_DNS_H
#define VASKORO_N_DNS_H

#include <stddef.h>
#include <stdint.h>

/* Size of the DNS header; the question starts right after it. */
#define N_DNS_HEADER_LEN 12
/* Bytes the A answer record adds after the question: the pointer C0 0C to
 * the question's name, TYPE, CLASS, TTL, RDLENGTH and the address. */
#define N_DNS_A_RECORD_LEN 16

/* Reads the query msg (len bytes): 0 with the outputs that are not NULL
 * filled (the ID, the first question's name lowercased with labels joined by
 * "." and a NUL, its QTYPE), or -1 when msg is shorter than the header, is
 * an answer (QR set), holds other than exactly one question, uses a label of
 * 64 or more (compression pointers included) or a label holding "." or NUL,
 * has a name over 255 bytes on the wire, ends inside the name or before
 * QTYPE and QCLASS, or the name and its NUL do not fit in qname_sz bytes. id_out may be written before a later refusal;
 * qname_out is written only on success. */
int n_dns_parse_query(const unsigned char *msg, size_t len, uint16_t *id_out, char *qname_out, size_t qname_sz,
                      uint16_t *qtype_out);

/* Writes into out (outsz bytes) the answer to query (qlen bytes): its header
 * (ID kept, Opcode and RD kept, QR, AA and RA set, TC and RCODE cleared,
 * counts 1/1/0/0), its first question, and one A record with ttl and the
 * address ipv4_be (4 bytes in network order, copied as they are), whatever
 * type was asked. Returns the length (question end + 16), or -1 when the
 * query is not one n_dns_parse_query takes (whatever its qname_sz) or out is
 * too small: out is then not touched. Anything
 * after the question (an EDNS record) is left out of the answer. */
int n_dns_build_a_response(const unsigned char *query, size_t qlen, const unsigned char *ipv4_be, uint32_t ttl,
                           unsigned char *out, size_t outsz);

#endif
