/*
 * Resolves typed host text to one IPv4 address through a shared getaddrinfo helper limited to IPv4
 * datagram results; both entry points take the first result and throw AddressResolutionError when
 * none comes back, and they differ in whether dotted text skips the lookup.
 */
#include "platform/host_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "common/errors.hpp"
#include "platform/internal/sockaddr.hpp"
#include "platform/os_error.hpp"

namespace vx::platform {
namespace {

// One getaddrinfo call for IPv4 datagram addresses; `error` keeps errno for
// the EAI_SYSTEM case, before anything else can change it.
struct Lookup {
    int rc = 0;
    int error = 0;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> result{nullptr, &::freeaddrinfo};

    bool found() const { return rc == 0 && result != nullptr; }
    const sockaddr_in& first() const { return *reinterpret_cast<const sockaddr_in*>(result->ai_addr); }
};

Lookup look_up(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    Lookup lookup;
    lookup.rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    // Read straight after the call, since the EAI_SYSTEM message in resolve_socket_address depends
    // on errno as getaddrinfo left it.
    lookup.error = errno;
    lookup.result.reset(result);
    return lookup;
}

}  // namespace

std::string resolve_ipv4(std::string_view host) {
    const std::string name(host);
    in_addr dotted{};
    if (::inet_pton(AF_INET, name.c_str(), &dotted) == 1) return name;  // no lookup, no traffic
    if (name.empty()) throw AddressResolutionError("'': an empty name");

    const Lookup lookup = look_up(name);
    // A zero return code with a null result list is reported as having no IPv4 address rather than
    // with a resolver message.
    if (!lookup.found())
        throw AddressResolutionError("'" + name + "': " +
                                     (lookup.rc != 0 ? ::gai_strerror(lookup.rc) : "no IPv4 address"));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &lookup.first().sin_addr, text, sizeof text);
    return text;
}

SocketAddress resolve_socket_address(const std::string& host, std::uint16_t port) {
    const Lookup lookup = look_up(host);
    if (!lookup.found()) {
        const std::string why = lookup.rc == EAI_SYSTEM ? errno_text(lookup.error) : ::gai_strerror(lookup.rc);
        throw AddressResolutionError("cannot resolve '" + host + "': " + why);
    }
    // The port in the looked-up address is replaced by the caller's, since the lookup passed no
    // service.
    SocketAddress address = internal::from_sockaddr(lookup.first());
    address.port = port;
    return address;
}

}  // namespace vx::platform
