/*
 * Tests how a discovery scope, a list of interface names plus a flag for all interfaces, turns
 * into the local addresses to search. The fake host is built from a lambda that lists addresses
 * and a lambda that checks whether an interface exists.
 */
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "device/discovery/scope.hpp"

namespace {

// lo, a gatewayed eth0, eth1 with a link-local second address, eth2 with
// only a link-local one, and eth3 without any IPv4 address.
vx::discovery::InterfaceQuery fake_host() {
    vx::discovery::InterfaceQuery query;
    // Listed in host order; an interface may appear more than once, and lo is the only entry
    // marked true.
    query.addresses = [] {
        return std::vector<vx::platform::InterfaceAddress>{{"lo", "127.0.0.1", true},
                                                           {"eth0", "10.0.0.1", false},
                                                           {"eth1", "192.168.5.2", false},
                                                           {"eth1", "169.254.7.7", false},
                                                           {"eth2", "169.254.1.1", false}};
    };
    query.exists = [](const std::string& name) {
        return name == "lo" || name == "eth0" || name == "eth1" || name == "eth2" || name == "eth3";
    };
    return query;
}

TEST(DiscoveryScope, AddressesOfNamedInterfacesOrOfAll) {
    struct Case {
        vx::discovery::DiscoveryScope scope;
        std::vector<std::string> addresses;
    };
    // Names keep their given order and repeats collapse, and link-local addresses are never
    // returned. The flag adds every other interface, in host order, after the named ones, and
    // leaves loopback out unless it is named.
    const Case cases[] = {
        {{{"eth1"}, false}, {"192.168.5.2"}},
        {{{"eth1", "eth0", "eth1"}, false}, {"192.168.5.2", "10.0.0.1"}},
        {{{"lo"}, false}, {"127.0.0.1"}},  // named, loopback is searched too
        {{{}, true}, {"10.0.0.1", "192.168.5.2"}},
        {{{"lo"}, true}, {"127.0.0.1", "10.0.0.1", "192.168.5.2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(vx::discovery::scope_addresses(c.scope, fake_host()), c.addresses);
}

// A single bad name refuses the whole scope, even beside a usable eth0.
TEST(DiscoveryScope, UnknownOrUnaddressedInterfacesAreRefused) {
    for (const char* name : {"nosuch0", "eth2", "eth3"})
        EXPECT_THROW(vx::discovery::scope_addresses({{"eth0", name}, false}, fake_host()),
                     vx::UnknownInterfaceError)
            << name;
}

TEST(DiscoveryScope, DefaultOnlyWithoutEitherOption) {
    EXPECT_TRUE(vx::discovery::DiscoveryScope{}.is_default());
    EXPECT_FALSE((vx::discovery::DiscoveryScope{{"eth0"}, false}.is_default()));
    EXPECT_FALSE((vx::discovery::DiscoveryScope{{}, true}.is_default()));
}

}  // namespace
