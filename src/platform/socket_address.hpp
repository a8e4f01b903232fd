// IPv4 addresses of UDP peers, in text and in binary form.
#pragma once

#include <cstdint>
#include <string>

namespace vx::platform {

// An IPv4 address in dotted-decimal text and a UDP port.
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

// The same in the form the system calls take: cheap to copy and compare,
// for code that sends a datagram for every block of a file.
struct SocketAddress {
    std::uint32_t host = 0;  // network byte order
    std::uint16_t port = 0;  // host byte order

    bool same_host(const SocketAddress& other) const { return host == other.host; }
    bool operator==(const SocketAddress&) const = default;
};

// Throws SocketError "not an IPv4 address: <address>" for anything but
// dotted-decimal IPv4.
SocketAddress to_socket_address(const Endpoint& endpoint);
Endpoint to_endpoint(const SocketAddress& address);

}  // namespace vx::platform
