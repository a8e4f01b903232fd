/*
 * Resolves a discovery scope to the local IPv4 addresses to search from. Named interfaces are
 * checked first, in order; each must exist and hold an address that is not link-local. Then, with
 * all_interfaces, every address that is neither loopback nor link-local is added. Duplicates are
 * dropped and the first position is kept.
 */
#include "device/discovery/scope.hpp"

#include <algorithm>

#include "common/errors.hpp"

namespace vx::discovery {
namespace {

bool is_link_local(const std::string& address) { return address.starts_with("169.254."); }

void add_unique(std::vector<std::string>& set, const std::string& value) {
    if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(value);
}

}  // namespace

std::vector<std::string> scope_addresses(const DiscoveryScope& scope, const InterfaceQuery& query) {
    // The address list is queried once and reused for every name.
    const std::vector<platform::InterfaceAddress> known = query.addresses();
    std::vector<std::string> addresses;
    for (const auto& name : scope.interfaces) {
        if (!query.exists(name)) throw UnknownInterfaceError("no interface named '" + name + "'");
        bool usable = false;
        for (const auto& entry : known) {
            if (entry.interface != name || is_link_local(entry.address)) continue;
            add_unique(addresses, entry.address);
            usable = true;
        }
        // An interface whose only addresses are link-local counts as unusable too, so naming it
        // fails instead of searching nothing.
        if (!usable) throw UnknownInterfaceError("interface '" + name + "' has no IPv4 address to search from");
    }
    if (scope.all_interfaces)
        for (const auto& entry : known)
            if (!entry.loopback && !is_link_local(entry.address)) add_unique(addresses, entry.address);
    return addresses;
}

}  // namespace vx::discovery
