// Conversions between SocketAddress and the system's sockaddr_in, and the
// opening of a UDP socket, shared by the socket classes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string_view>

#include "platform/socket_address.hpp"
#include "platform/unique_fd.hpp"

namespace vx::platform::internal {

inline sockaddr_in to_sockaddr(const SocketAddress& address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address.host;
    addr.sin_port = htons(address.port);
    return addr;
}

inline SocketAddress from_sockaddr(const sockaddr_in& addr) {
    return SocketAddress{addr.sin_addr.s_addr, ntohs(addr.sin_port)};
}

// An unbound IPv4 UDP socket, closed on exec. Throws SocketError
// "<what_fails>: <reason>".
UniqueFd open_udp_socket(std::string_view what_fails);

}  // namespace vx::platform::internal
