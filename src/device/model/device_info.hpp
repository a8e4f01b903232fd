// Identification of a controller from the version texts it reports.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vx::model {

struct device_info {
    std::string device = "?";
    std::string hw_version;
    std::string sw_version;
    std::optional<std::string> fw_tag;
    std::optional<std::string> fw_changelog;  // set exactly when fw_tag is
    std::optional<bool> http_update;          // missing reads as false

    bool needs_http_update() const { return http_update.value_or(false); }
    bool operator==(const device_info&) const = default;
};

// The hardware generation of the oldest controllers, told by their software
// version alone: "2.0", "2.5", or "" when the text says nothing.
std::string detect_version(std::string_view version_text);

// Identifies a controller. Without a hardware version the one detected from
// the software version is used; an empty hardware version is kept as it is.
device_info get_device_info(std::string_view sw_version,
                            std::optional<std::string_view> hw_version = std::nullopt);

// The record as a JSON object with its members in their documented order;
// absent members are left out.
nlohmann::ordered_json to_json(const device_info& info);

}  // namespace vx::model
