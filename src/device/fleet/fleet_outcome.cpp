/*
 * Formats the texts a fleet run adds to a controller's outcome and turns a ControllerOutcome into
 * its ordered JSON summary, with absent optionals written as null, absent flags as false, and
 * host_name present only when known.
 */
#include "device/fleet/fleet_outcome.hpp"

#include <cmath>
#include <sstream>

namespace vx::fleet {

namespace {

// Whole seconds without a fraction, others as given: "120", "0.5".
std::string seconds_text(double seconds) {
    std::ostringstream text;
    // A value equal to its floor prints as an integer, so 120.0 gives "120" instead of the
    // stream's own form; 0.5 stays "0.5".
    if (seconds == std::floor(seconds)) text << static_cast<long long>(seconds);
    else text << seconds;
    return text.str();
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string not_back_text(double seconds) { return "did not come back within " + seconds_text(seconds) + " s"; }

std::string wrong_version_text(std::string_view got, std::string_view want) {
    return "came back on " + std::string(got) + ", expected " + std::string(want);
}

std::string back_text(std::string_view version) { return "came back on " + std::string(version); }

nlohmann::ordered_json to_json(const ControllerOutcome& outcome) {
    nlohmann::ordered_json object;
    object["ip_address"] = or_null(outcome.ip_address);
    // Unlike the other members, host_name is left out rather than null when absent.
    if (outcome.host_name) object["host_name"] = *outcome.host_name;
    object["name"] = or_null(outcome.name);
    // The three flags are never null: absent means false.
    object["success"] = outcome.success.value_or(false);
    object["skipped"] = outcome.skipped.value_or(false);
    object["interrupted"] = outcome.interrupted.value_or(false);
    object["message"] = or_null(outcome.message);
    object["sw_version_before"] = or_null(outcome.sw_version_before);
    object["sw_version_after"] = or_null(outcome.sw_version_after);
    object["duration_s"] = or_null(outcome.duration_s);
    return object;
}

}  // namespace vx::fleet
