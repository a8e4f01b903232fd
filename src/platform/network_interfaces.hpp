// What the operating system knows of the host's networks: gateways by
// address family, an interface's IPv4 addresses, the host's own name.
#pragma once

#include <string>
#include <vector>

namespace vx::platform {

struct Gateway {
    int family = 0;           // AF_INET or AF_INET6
    std::string address;      // the gateway, as text
    std::string interface;    // the interface the route leaves by
    bool is_default = false;  // a route to everywhere (0.0.0.0/0 or ::/0)
};

// Every route of the main routing tables that goes through a gateway, IPv4
// then IPv6, as the kernel lists them. Throws SocketError when the tables
// cannot be read.
std::vector<Gateway> gateways();

// The IPv4 addresses of one interface. Throws ValueError for an interface
// name the system does not know.
std::vector<std::string> ipv4_addresses(const std::string& interface);

// The IPv4 addresses a lookup of the host's own name returns, in its order.
// Throws AddressResolutionError.
std::vector<std::string> own_host_ipv4_addresses();

}  // namespace vx::platform
