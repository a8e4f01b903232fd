// Records as JSON for scripts. Texts from controllers become JSON strings;
// bytes that are not valid UTF-8 are written as U+FFFD, so the output is
// always valid JSON whatever a controller sent.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "device/discovery/reply.hpp"

namespace vx::cli {

// "ip_address", "name", "mac_address", "hw_version", "sw_version", "device",
// "fw_tag" and "fw_changelog" when set, "http_update" always, and
// "local_address" when the listener noted it.
nlohmann::ordered_json discovery_object(const discovery::device_data& record);

// "ip_address" and the identification record's fields, "http_update" always.
nlohmann::ordered_json identification_object(std::string_view ip_address, const model::device_info& info);

// One line of UTF-8 JSON text, without the line break. Besides what JSON
// escapes itself, DEL, C1 controls and invisible format characters are
// written as \u escapes: the line is safe to show on a terminal.
std::string json_text(const nlohmann::ordered_json& value);

// The whole discovery as one array, in the order of `records`, and a line break.
std::string discovery_json(const std::vector<discovery::device_data>& records);

}  // namespace vx::cli
