#include "cli/json_output.hpp"

#include <cstdio>

#include "device/model/utf8.hpp"

namespace vx::cli {
namespace {

void add_identification(nlohmann::ordered_json& object, const model::device_info& info) {
    object["device"] = info.device;
    if (info.fw_tag) object["fw_tag"] = *info.fw_tag;
    if (info.fw_changelog) object["fw_changelog"] = *info.fw_changelog;
    object["http_update"] = info.needs_http_update();
}

}  // namespace

nlohmann::ordered_json discovery_object(const discovery::device_data& record) {
    nlohmann::ordered_json object;
    object["ip_address"] = record.ip_address;
    object["name"] = record.name;
    object["mac_address"] = record.mac_address;
    object["hw_version"] = record.hw_version;
    object["sw_version"] = record.sw_version;
    add_identification(object, record);
    if (record.local_address) object["local_address"] = *record.local_address;
    return object;
}

nlohmann::ordered_json identification_object(std::string_view ip_address, const model::device_info& info) {
    nlohmann::ordered_json object;
    object["ip_address"] = ip_address;
    object["hw_version"] = info.hw_version;
    object["sw_version"] = info.sw_version;
    add_identification(object, info);
    return object;
}

std::string json_text(const nlohmann::ordered_json& value) {
    // Not ASCII-escaped: UTF-8 as it is, every invalid byte as U+FFFD.
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // JSON escapes only the controls below U+0020; DEL, C1 controls and the
    // characters that reorder or hide text become \u escapes too, so that the
    // lines stay safe on a terminal. Outside strings JSON text is plain
    // ASCII, so every such character stands in a string, where the escape
    // means the same.
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = model::next_code_point(text, pos);
        if (c >= 0x7F && model::is_terminal_unsafe(c)) {
            char escape[12];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            safe += escape;
        } else {
            safe.append(text, start, pos - start);
        }
    }
    return safe;
}

std::string discovery_json(const std::vector<discovery::device_data>& records) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& record : records) array.push_back(discovery_object(record));
    return json_text(array) + '\n';
}

}  // namespace vx::cli
