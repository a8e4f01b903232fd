// Turning what the user typed as a controller's address into the one IPv4
// address every later step uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket_address.hpp"

namespace vx::platform {

// A dotted IPv4 address comes back as it is; anything else is looked up as
// a host name (IPv4 only) and its first address is returned. Throws
// AddressResolutionError when the name does not resolve.
std::string resolve_ipv4(std::string_view host);

// The first IPv4 address of `host` (a name or dotted text, always asked of
// the resolver) with `port`. Throws AddressResolutionError
// "cannot resolve '<host>': <reason>".
SocketAddress resolve_socket_address(const std::string& host, std::uint16_t port);

}  // namespace vx::platform
