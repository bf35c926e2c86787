/* The key every per-address bound counts a peer under: an IPv6 host by
 * its /64, an IPv4 address seen through an IPv6 socket as itself. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address_key.h"

namespace {

TEST(AddressKey, AnIpv6HostCountsAsItsSlash64) {
    struct Case {
        const char *peer, *key;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::FFFF:10.1.2.3", "10.1.2.3"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff:1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"[2001:db8::5]", "2001:db8::/64"},
        {"fe80::1%eth0", "fe80::/64"},
        {"::1", "::/64"},
        {"?", "?"},
        {"", ""},
        {"not:an:address", "not:an:address"},
    };
    for (const Case &c : cases) EXPECT_EQ(peer_address_key(c.peer), c.key) << c.peer;
}

} // namespace
