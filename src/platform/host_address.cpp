#include "platform/host_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "common/errors.hpp"

namespace vx::platform {

std::string resolve_ipv4(std::string_view host) {
    const std::string name(host);
    in_addr dotted{};
    if (::inet_pton(AF_INET, name.c_str(), &dotted) == 1) return name;  // no lookup, no traffic
    if (name.empty()) throw AddressResolutionError("'': an empty name");

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result); rc != 0 || !result)
        throw AddressResolutionError("'" + name + "': " + (rc != 0 ? ::gai_strerror(rc) : "no IPv4 address"));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(result, &::freeaddrinfo);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
    return text;
}

}  // namespace vx::platform
