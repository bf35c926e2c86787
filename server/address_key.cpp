/* The key of a peer's address for the per-address bounds (address_key.h). */
#include "address_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

std::string peer_address_key(const std::string &peer) {
    std::string text = peer;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    /* a zone ("fe80::1%eth0") names the link, not the host */
    if (const size_t zone = text.find('%'); zone != std::string::npos) text.resize(zone);
    in6_addr a6;
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &a6) != 1) return peer;
    char out[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        in_addr a4;
        memcpy(&a4, &a6.s6_addr[12], sizeof a4);
        return inet_ntop(AF_INET, &a4, out, sizeof out) ? std::string(out) : peer;
    }
    memset(&a6.s6_addr[8], 0, 8);
    return inet_ntop(AF_INET6, &a6, out, sizeof out) ? std::string(out) + "/64" : peer;
}
