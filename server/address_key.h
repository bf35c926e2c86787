/* What one party on the network is, for the bounds kept per address
 * (address_key.cpp). An IPv6 host is handed a whole /64 to pick its
 * addresses from (and picks a new one every day by itself), so a bound per
 * address text would give one IPv6 host as many tries as it cares to take
 * addresses; an IPv4 address seen through an IPv6 socket is the same host
 * as the IPv4 address itself. */
#ifndef VASKORO_SERVER_ADDRESS_KEY_H
#define VASKORO_SERVER_ADDRESS_KEY_H

#include <string>

/* The key every per-address bound counts peer under: an IPv4 address as it
 * is; an IPv4-mapped IPv6 address ("::ffff:192.0.2.7") as its IPv4 address;
 * any other IPv6 address as its /64 prefix ("2001:db8:1:2::/64"), with or
 * without brackets and a zone; anything else (a host name, "?") as it
 * is. Any thread. */
std::string peer_address_key(const std::string &peer);

#endif
