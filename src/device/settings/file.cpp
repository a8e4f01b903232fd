#include "device/settings/file.hpp"

#include "device/model/defaults.hpp"

namespace vx::settings {

using nlohmann::ordered_json;

const ordered_json DEFAULTS = {
    {IP_ADDRESS_SETTING, "192.168.1.100"},
    {USERNAME_SETTING, std::string(model::DEFAULT_USERNAME)},
    {PASSWORD_SETTING, std::string(model::DEFAULT_PASSWORD)},
    {FIRMWARES_SETTING, ordered_json::array()},
    {FIRMWARE_SETTING, ""},
    {GEOMETRY_SETTING, "1048x372+175+175"},
};

namespace {

// Keeps a known member's value only when it has the default's type, so the
// window never meets a number where it expects a path.
void apply_known(ordered_json& config, const std::string& key, const ordered_json& value) {
    const ordered_json& fallback = DEFAULTS.at(key);
    if (fallback.is_string()) {
        if (value.is_string()) config[key] = value;
        return;
    }
    if (fallback.is_array() && value.is_array()) {
        ordered_json texts = ordered_json::array();
        for (const auto& element : value)
            if (element.is_string()) texts.push_back(element);
        config[key] = std::move(texts);
    }
}

}  // namespace

std::optional<SettingsFile> parse_settings(std::string_view text) {
    bool too_deep = false;
    const ordered_json::parser_callback_t limit_depth =
        [&too_deep](int depth, ordered_json::parse_event_t, ordered_json&) {
            if (depth <= MAX_SETTINGS_DEPTH) return true;
            too_deep = true;
            return false;  // drop the value instead of building it
        };
    ordered_json file = ordered_json::parse(text.begin(), text.end(), limit_depth,
                                            /*allow_exceptions=*/false,
                                            /*ignore_comments=*/false);
    if (too_deep || file.is_discarded() || !file.is_object()) return std::nullopt;

    SettingsFile read{DEFAULTS, file.contains(std::string(UNSAVED_SETTING))};
    for (auto& [key, value] : file.items()) {
        if (DEFAULTS.contains(key))
            apply_known(read.config, key, value);
        else
            read.config[key] = std::move(value);
    }
    return read;
}

std::string format_settings(const ordered_json& config) {
    ordered_json saved = config;
    saved.erase(std::string(UNSAVED_SETTING));
    // Text that is not valid UTF-8 is replaced rather than failing the write.
    return saved.dump(2, ' ', /*ensure_ascii=*/true, ordered_json::error_handler_t::replace);
}

}  // namespace vx::settings
