// Reading a controller's answer to the discovery query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/model/device_info.hpp"

namespace vx::discovery {

// One controller as a discovery reply describes it.
struct device_data : model::device_info {
    std::string ip_address;
    std::string name;
    std::string mac_address;  // with ":" between the bytes
    // This computer's address on which the reply arrived (set by the listener).
    std::optional<std::string> local_address;

    bool operator==(const device_data&) const = default;
};

nlohmann::ordered_json to_json(const device_data& data);

// Splits text at every line break Python-style text handling knows: LF, CR,
// CR LF, VT, FF, FS, GS, RS, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR. A
// break at the very end starts no empty line.
std::vector<std::string> split_lines(std::string_view utf8_text);

// The record for one datagram, or nothing when it is to be ignored: fewer
// than three lines, or the listener's own query (sent from own_address).
std::optional<device_data> parse_discovery_reply(std::string_view datagram, std::string_view sender_address,
                                                 std::string_view own_address);

}  // namespace vx::discovery
