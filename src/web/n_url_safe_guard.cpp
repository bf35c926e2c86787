/* The outbound-address guard: a resolved IPv4 or IPv6 address in, whether a
 * fetch driven by untrusted input may connect to it out. IPv6 forms that
 * carry an IPv4 address are judged by that address (mapped, NAT64, 6to4) or
 * refused whole (IPv4-compatible, IPv4-translated, Teredo). */
#include "vaskoro/n_url_safe.h"

#include <string.h>

/* One blocked IPv4 range: the network in host order and its prefix length. */
typedef struct _v4_range {
    uint32_t net;
    int prefix;
} _v4_range;

/* Blocked IPv4 ranges; everything from 224.0.0.0 up is handled apart. */
static const _v4_range BLOCKED_V4[] = {
    {0x00000000u, 8},  /* 0.0.0.0/8 this network */
    {0x0A000000u, 8},  /* 10.0.0.0/8 private */
    {0x64400000u, 10}, /* 100.64.0.0/10 shared (carrier-grade NAT) */
    {0x7F000000u, 8},  /* 127.0.0.0/8 loopback */
    {0xA9FE0000u, 16}, /* 169.254.0.0/16 link-local, cloud metadata */
    {0xAC100000u, 12}, /* 172.16.0.0/12 private */
    {0xC0000000u, 24}, /* 192.0.0.0/24 protocol assignments */
    {0xC0000200u, 24}, /* 192.0.2.0/24 documentation */
    {0xC0A80000u, 16}, /* 192.168.0.0/16 private */
    {0xC6120000u, 15}, /* 198.18.0.0/15 benchmarking */
    {0xC6336400u, 24}, /* 198.51.100.0/24 documentation */
    {0xCB007100u, 24}, /* 203.0.113.0/24 documentation */
};
/* Multicast, reserved and broadcast: 224.0.0.0 and above. */
static const uint32_t V4_FIRST_MULTICAST = 0xE0000000u;

int n_ssrf_ipv4_allowed(const unsigned char *ip) {
    if (!ip) return 0;
    uint32_t a = (static_cast<uint32_t>(ip[0]) << 24) | (static_cast<uint32_t>(ip[1]) << 16) |
                 (static_cast<uint32_t>(ip[2]) << 8) | static_cast<uint32_t>(ip[3]);
    if (a >= V4_FIRST_MULTICAST) return 0;
    for (const _v4_range &r : BLOCKED_V4) {
        uint32_t mask = 0xFFFFFFFFu << (32 - r.prefix);
        if ((a & mask) == r.net) return 0;
    }
    return 1;
}

static int _zeros(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return 0;
    return 1;
}

int n_ssrf_ipv6_allowed(const unsigned char *ip) {
    if (!ip) return 0;
    /* ::/96: ::, ::1 and the IPv4-compatible form, which some stacks still
     * route to the IPv4 address in the last 4 bytes (::7f00:1 is loopback) */
    if (_zeros(ip, 12)) return 0;
    /* ::ffff:0:0/96, IPv4-mapped: a socket connects to the IPv4 address */
    if (_zeros(ip, 10) && ip[10] == 0xFF && ip[11] == 0xFF) return n_ssrf_ipv4_allowed(ip + 12);
    /* ::ffff:0:0:0/96, IPv4-translated: a translator hands it to the IPv4
     * address in the last 4 bytes; nothing public is reached this way */
    if (_zeros(ip, 8) && ip[8] == 0xFF && ip[9] == 0xFF && ip[10] == 0 && ip[11] == 0) return 0;
    /* 64:ff9b::/96, NAT64: the gateway forwards to the embedded address */
    if (ip[0] == 0x00 && ip[1] == 0x64 && ip[2] == 0xFF && ip[3] == 0x9B) {
        if (_zeros(ip + 4, 8)) return n_ssrf_ipv4_allowed(ip + 12);
        return 1;
    }
    /* 100::/64 discard-only */
    if (ip[0] == 0x01 && ip[1] == 0x00 && _zeros(ip + 2, 6)) return 0;
    /* 2002::/16, 6to4: the relay forwards to the IPv4 address in bytes 2..5 */
    if (ip[0] == 0x20 && ip[1] == 0x02) return n_ssrf_ipv4_allowed(ip + 2);
    /* 2001::/32, Teredo: a relay tunnels to an IPv4 address the address
     * carries (obscured), which may be an internal one */
    if (ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x00 && ip[3] == 0x00) return 0;
    /* 2001:db8::/32 documentation */
    if (ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x0D && ip[3] == 0xB8) return 0;
    /* fc00::/7 unique local */
    if ((ip[0] & 0xFE) == 0xFC) return 0;
    /* fe80::/10 link-local */
    if (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80) return 0;
    /* ff00::/8 multicast */
    if (ip[0] == 0xFF) return 0;
    return 1;
}
