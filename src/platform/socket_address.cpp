/*
 * Converts between dotted-decimal Endpoint text and the binary SocketAddress, and opens the UDP
 * descriptors the socket classes use.
 */
#include "platform/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/errors.hpp"
#include "platform/internal/sockaddr.hpp"
#include "platform/os_error.hpp"

namespace vx::platform {

SocketAddress to_socket_address(const Endpoint& endpoint) {
    in_addr host{};
    // inet_pton returns 1 only for valid dotted-decimal IPv4, so host names, IPv6 text and
    // malformed input all throw.
    if (::inet_pton(AF_INET, endpoint.address.c_str(), &host) != 1)
        throw SocketError("not an IPv4 address: " + endpoint.address);
    return SocketAddress{host.s_addr, endpoint.port};
}

Endpoint to_endpoint(const SocketAddress& address) {
    in_addr host{};
    host.s_addr = address.host;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &host, text, sizeof text);
    return Endpoint{text, address.port};
}

namespace internal {

UniqueFd open_udp_socket(std::string_view what_fails) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw SocketError(os_error_text(what_fails, errno));
    return fd;
}

}  // namespace internal
}  // namespace vx::platform
