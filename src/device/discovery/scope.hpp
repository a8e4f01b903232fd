// Which local networks a discovery searches: by default those of interfaces
// with a gateway (find_ips); on request named interfaces, or every one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/interface_addresses.hpp"

namespace vx::discovery {

struct DiscoveryScope {
    std::vector<std::string> interfaces;  // searched with or without a gateway
    bool all_interfaces = false;          // every interface but loopback

    // Neither given: the search of interfaces with a gateway.
    bool is_default() const { return interfaces.empty() && !all_interfaces; }
};

// Where scope_addresses gets its facts; tests give their own.
struct InterfaceQuery {
    std::function<std::vector<platform::InterfaceAddress>()> addresses = platform::ipv4_interface_addresses;
    std::function<bool(const std::string&)> exists = platform::interface_exists;
};

// The listener addresses of a scope that is not the default one, without
// duplicates and without link-local (169.254.x.x) addresses. Throws
// UnknownInterfaceError for a named interface the system does not know or
// that has no other IPv4 address, before anything is sent.
std::vector<std::string> scope_addresses(const DiscoveryScope& scope, const InterfaceQuery& query = {});

}  // namespace vx::discovery
