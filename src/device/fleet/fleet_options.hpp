// What one fleet run is asked to do, and to which controllers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device/model/defaults.hpp"

namespace vx::fleet {

inline constexpr int MIN_JOBS = 1;
inline constexpr int MAX_JOBS = 64;
inline constexpr int DEFAULT_JOBS = 4;
inline constexpr double DEFAULT_VERIFY_TIMEOUT_S = 120.0;

// One controller to flash; the name only when a discovery told it, the
// host name only when the user gave one (the address is what it resolved to).
struct Target {
    std::string ip_address;
    std::optional<std::string> name;
    std::optional<std::string> host_name;
    bool operator==(const Target&) const = default;
};

struct FleetOptions {
    std::string firmware;
    std::string username{model::DEFAULT_USERNAME};
    std::string password{model::DEFAULT_PASSWORD};
    int jobs = DEFAULT_JOBS;  // controllers worked on at the same time
    // Identify again after the upload until the controller answers.
    bool verify = false;
    std::chrono::duration<double> verify_timeout{DEFAULT_VERIFY_TIMEOUT_S};
    // The version a verified controller must come back on; implies verify.
    std::optional<std::string> expect_version;
    // Controllers already on this version are left alone.
    std::optional<std::string> skip_if_version;

    bool verifies() const { return verify || expect_version.has_value(); }
};

}  // namespace vx::fleet
