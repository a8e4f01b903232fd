// What an emulated controller sends back to a discovery query: the reply
// datagram of each address it holds, built from its description.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vx::emulator {

// One reply: the datagram's bytes and the local IPv4 address it leaves from
// (dotted text; empty lets the kernel choose).
struct discovery_reply {
    std::string source;
    std::string bytes;
};

// How the controller answers, read from its "discovery" member.
struct discovery_behaviour {
    bool answer = true;          // false: a controller that stays silent
    int repeat = 1;              // replies per query (2: a controller that answers twice)
    int delay_ms = 0;            // wait before the first reply
    int repeat_gap_ms = 50;      // wait between repeated replies
};

// The addresses the controller holds: "addresses" (a list, or a range
// {"first": "10.1.2.2", "count": 253}) or else the single "address".
std::vector<std::string> controller_addresses(const nlohmann::json& controller);

// The reply of the controller's `index`-th address (1-based). Throws
// std::runtime_error on a description it cannot use.
discovery_reply build_discovery_reply(const nlohmann::json& controller, const std::string& source,
                                      int index);

discovery_behaviour read_discovery_behaviour(const nlohmann::json& controller);

}  // namespace vx::emulator
