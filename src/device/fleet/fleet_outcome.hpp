// How one controller of a fleet run ended.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vx::fleet {

struct ControllerOutcome {
    std::optional<std::string> ip_address;
    std::optional<std::string> name;
    std::optional<std::string> host_name;  // as the user gave it, when not an address
    std::optional<bool> success;      // flashed (and confirmed, when asked), or skipped
    std::optional<bool> skipped;      // already on the version to skip
    std::optional<bool> interrupted;  // stopped, or never started, by an interrupt
    std::optional<std::string> message;
    std::optional<std::string> sw_version_before;
    std::optional<std::string> sw_version_after;
    std::optional<double> duration_s;
    bool operator==(const ControllerOutcome&) const = default;
};

// The texts a fleet run adds to those of a single flash.
inline constexpr std::string_view MSG_SKIPPED_PREFIX = "already on ";
inline constexpr std::string_view MSG_NOT_STARTED = "Interrupted before it started";
std::string not_back_text(double seconds);                                   // "did not come back within N s"
std::string wrong_version_text(std::string_view got, std::string_view want);  // "came back on X, expected V"
std::string back_text(std::string_view version);                              // "came back on X"

// The summary object of one controller: every member, null where unknown;
// "host_name" only for a controller given by host name.
nlohmann::ordered_json to_json(const ControllerOutcome& outcome);

}  // namespace vx::fleet
