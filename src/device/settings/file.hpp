// The window's settings file as text: its known members with their defaults,
// reading a file's text onto them, and writing them back in the one layout
// the file has. No Qt here, so the reader can be fuzzed on its own.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vx::settings {

// The names of the file's members, for every reader and writer of the file.
inline constexpr const char* IP_ADDRESS_SETTING = "ip_address";
inline constexpr const char* USERNAME_SETTING = "username";
inline constexpr const char* PASSWORD_SETTING = "password";
inline constexpr const char* FIRMWARES_SETTING = "firmwares";
inline constexpr const char* FIRMWARE_SETTING = "firmware";
inline constexpr const char* GEOMETRY_SETTING = "geometry";
// Optional members, absent from DEFAULTS: another firmware server (https
// only), the certificate bundle to check it against, and another page for
// "Check for updates" (https only).
inline constexpr const char* FIRMWARE_SERVER_SETTING = "firmware_server";
inline constexpr const char* FIRMWARE_SERVER_CA_SETTING = "firmware_server_ca";
inline constexpr const char* DOWNLOAD_PAGE_SETTING = "download_page";

// The six known settings, in the order in which they are written. The login
// defaults come from defaults.hpp; nothing here repeats them.
extern const nlohmann::ordered_json DEFAULTS;

// Members never written into the file (the password lives in the desktop's
// credential store).
inline constexpr std::string_view UNSAVED_SETTING = PASSWORD_SETTING;

// Deeper nesting than this in a settings file is treated as a damaged file:
// writing it back would recurse without bound.
inline constexpr int MAX_SETTINGS_DEPTH = 64;

// A settings file as read.
struct SettingsFile {
    // A copy of DEFAULTS with every member of the file applied.
    nlohmann::ordered_json config;
    // The file holds a member that is never written back (an old file's
    // "password"): it must be rewritten to lose it.
    bool holds_unsaved = false;
};

// The file's text applied to a copy of DEFAULTS: a known key takes the
// file's value in its place, any other key is added behind the known ones.
// A known member of the wrong type keeps its default; non-text elements of
// "firmwares" are dropped. Returns nothing when the text is not one JSON
// object (or nests too deep), so the caller can keep the file aside.
std::optional<SettingsFile> parse_settings(std::string_view text);

// The file's text for `config`: "{" and "}" alone on their lines, two spaces
// per level, "[]" for an empty sequence, ASCII only with lower-case \u
// escapes, no trailing spaces, no line break after the closing brace.
// "password" is left out.
std::string format_settings(const nlohmann::ordered_json& config);

}  // namespace vx::settings
