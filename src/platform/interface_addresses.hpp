// Every IPv4 address of the host, with the interface that holds it.
#pragma once

#include <string>
#include <vector>

namespace vx::platform {

struct InterfaceAddress {
    std::string interface;  // "eth0"
    std::string address;    // dotted decimal
    bool loopback = false;  // the interface is a loopback device
};

// In the order the system lists them. Throws SocketError when the list
// cannot be read.
std::vector<InterfaceAddress> ipv4_interface_addresses();

// True when the system knows an interface of that name, addressed or not.
bool interface_exists(const std::string& name);

}  // namespace vx::platform
