// Finding the controllers on every local network that has a gateway.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/model/constants.hpp"
#include "device/discovery/reply.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/udp_socket.hpp"

namespace vx::discovery {

// Both front ends search this long by default, with the self-stopping
// listeners (strategy 2 of run_discovery_all).
inline constexpr double DISCOVERY_SECONDS = 2.0;
inline constexpr int DISCOVERY_STRATEGY = 2;

// Where find_ips gets its facts; tests give their own.
struct NetworkQuery {
    std::function<std::vector<platform::Gateway>()> gateways = platform::gateways;
    std::function<std::vector<std::string>(const std::string&)> ipv4_addresses = platform::ipv4_addresses;
    std::function<std::vector<std::string>()> own_host_addresses = platform::own_host_ipv4_addresses;
};

// The IPv4 addresses of every interface that has a gateway of any address
// family, without duplicates. When an interface named by the routing table
// is unknown to the address query, falls back to the addresses of the host's
// own name. Throws AddressResolutionError when that lookup fails.
std::vector<std::string> find_ips(const NetworkQuery& query = {});

// One listener per address of find_ips (link-local ones left out).
//   version 2: all listeners created (queries out) first, then served by a
//              pool of five, each stopping itself after `timelimit`;
//   version 1: listeners served by the pool until shut down after `timelimit`;
//   other:     one address after the other, three seconds each.
// A listener that cannot be bound or cannot send makes the run fail.
std::vector<device_data> run_discovery_all(double timelimit = 3.0, std::uint16_t port = model::VX_UDP_PORT,
                                           int version = 2);
// The same over given addresses instead of find_ips.
std::vector<device_data> run_discovery_on(const std::vector<std::string>& addresses, double timelimit,
                                          std::uint16_t port, int version);

// One listener on `address`, served for `timelimit` seconds on a thread.
std::vector<device_data> run_discovery_single(const platform::Endpoint& address, double timelimit = 3.0);

}  // namespace vx::discovery
