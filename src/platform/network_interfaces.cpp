/*
 * Reads the host's network facts from the kernel. Gateway routes are parsed from the text tables
 * under /proc into one list, IPv4 first and then IPv6. Interface addresses come from getifaddrs,
 * and the host's own addresses from a lookup of its name. Each call reads afresh, and no state is
 * shared.
 */
#include "platform/network_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/errors.hpp"

namespace vx::platform {
namespace {

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
// with addresses as hexadecimal numbers in host byte order.
void read_ipv4_gateways(std::vector<Gateway>& out) {
    std::ifstream table("/proc/net/route");
    // A missing IPv4 table is a failure, unlike the IPv6 one below, so gateways() throws before
    // any IPv6 route is read.
    if (!table) throw SocketError("cannot read /proc/net/route");
    std::string line;
    // The first line is the column heading; the IPv6 table has none, so its reader starts at once.
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string iface;
        std::uint32_t destination = 0, gateway = 0, mask = 0;
        unsigned flags = 0, refcnt = 0, use = 0, metric = 0;
        // The stream's base is switched as the columns go: the addresses and flags are
        // hexadecimal, the counters decimal, and the mask hexadecimal again.
        fields >> iface >> std::hex >> destination >> gateway >> flags >> std::dec >> refcnt >> use >> metric >>
            std::hex >> mask;
        // A line that fails to parse is skipped, as is a route without the gateway flag.
        if (!fields || !(flags & RTF_GATEWAY)) continue;
        // The number read back is the value the kernel stores, so it goes into in_addr unchanged.
        in_addr addr{gateway};
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr, text, sizeof text);
        out.push_back({AF_INET, text, iface, destination == 0 && mask == 0});
    }
}

// /proc/net/ipv6_route: "dest plen src plen nexthop metric refcnt use flags iface"
// with addresses as 32 hexadecimal digits.
void read_ipv6_gateways(std::vector<Gateway>& out) {
    std::ifstream table("/proc/net/ipv6_route");
    if (!table) return;  // IPv6 switched off: no IPv6 gateways
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, dest_len, source, source_len, nexthop, metric, refcnt, use, iface;
        unsigned flags = 0;
        fields >> destination >> dest_len >> source >> source_len >> nexthop >> metric >> refcnt >> use >>
            std::hex >> flags >> iface;
        // The next hop must have exactly 32 digits so the loop below can read 16 bytes of two
        // digits each; for example, digits "fe80" give bytes 0xfe and 0x80.
        if (!fields || !(flags & RTF_GATEWAY) || nexthop.size() != 32) continue;
        in6_addr addr{};
        for (int i = 0; i < 16; ++i) addr.s6_addr[i] = static_cast<std::uint8_t>(std::stoul(nexthop.substr(2 * i, 2), nullptr, 16));
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &addr, text, sizeof text);
        // ::/0 is an all-zero destination with prefix length "00".
        const bool to_everywhere = destination == std::string(32, '0') && dest_len == "00";
        out.push_back({AF_INET6, text, iface, to_everywhere});
    }
}

}  // namespace

std::vector<Gateway> gateways() {
    std::vector<Gateway> found;
    read_ipv4_gateways(found);
    read_ipv6_gateways(found);
    return found;
}

std::vector<std::string> ipv4_addresses(const std::string& interface) {
    // This is checked first so that a known interface without IPv4 returns an empty list, while an
    // unknown name throws.
    if (::if_nametoindex(interface.c_str()) == 0) throw ValueError("unknown interface: " + interface);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) throw SocketError("getifaddrs failed");
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || interface != entry->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        addresses.emplace_back(text);
    }
    return addresses;
}

std::vector<std::string> own_host_ipv4_addresses() {
    std::array<char, 256> name{};
    // The array starts zeroed and one byte is held back, so the name stays terminated even when
    // truncated.
    if (::gethostname(name.data(), name.size() - 1) != 0) throw AddressResolutionError("gethostname failed");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // A single socket type keeps getaddrinfo from returning each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (const int rc = ::getaddrinfo(name.data(), nullptr, &hints, &result); rc != 0)
        throw AddressResolutionError(std::string(name.data()) + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(result, &::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = result; entry; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof text);
        addresses.emplace_back(text);
    }
    return addresses;
}

}  // namespace vx::platform
