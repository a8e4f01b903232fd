// What the firmware server names as the newest firmware of a tag, read from
// its reply. Handles outside data and is fuzzed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vx::firmware {

// What a downloaded file must be, as far as the server said.
struct ExpectedFile {
    std::optional<std::string> sha256;  // 64 lower-case hex digits
    std::optional<std::uint64_t> size;  // bytes
    bool operator==(const ExpectedFile&) const = default;
};

struct FirmwareRelease {
    std::string fw_tag;
    std::string version;  // the reply's "name"
    std::string url;
    std::optional<std::string> sha256;  // 64 lower-case hex digits
    std::optional<std::uint64_t> size;  // bytes
    bool operator==(const FirmwareRelease&) const = default;

    ExpectedFile expected() const { return {sha256, size}; }
};

// The reply's "sha256" and "size", each when there. Raises ValueError when
// "sha256" is not 64 hex digits or "size" is not a whole number of bytes.
ExpectedFile expected_file(const nlohmann::ordered_json& reply);

// The release in a reply object of "firmware/<tag>/latest/". Raises
// MissingKeyError without "url" or "name", ValueError when one of them is no
// text and as expected_file does.
FirmwareRelease release_from_reply(std::string_view fw_tag, const nlohmann::ordered_json& reply);

// {"fw_tag", "version", "url"}, and "sha256" and "size" when known.
nlohmann::ordered_json to_json(const FirmwareRelease& release);

// True for 64 hex digits, the form a SHA-256 is named in.
bool is_sha256_hex(std::string_view text);

}  // namespace vx::firmware
