/*
 * Lists the host's IPv4 addresses in one pass over the system's interface-address list, and checks
 * an interface name with the system's name-to-index lookup.
 */
#include "platform/interface_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

#include "common/errors.hpp"

namespace vx::platform {

std::vector<InterfaceAddress> ipv4_interface_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) throw SocketError("getifaddrs failed");
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<InterfaceAddress> found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries with no address, or one of another family, are skipped, so an interface without
        // IPv4 adds nothing.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        found.push_back({entry->ifa_name, text, (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    return found;
}

// if_nametoindex returns 0 for an unknown name.
bool interface_exists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

}  // namespace vx::platform
