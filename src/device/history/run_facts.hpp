// What the program fills into a record itself: the run's id, its own
// version, the user, and the firmware file's digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device/history/record.hpp"

namespace vx::history {

// A new run's id: a random UUID ("1b4e28ba-2fa1-4d2e-883f-0016d3cca427").
std::string new_run_id();

// A record holding what every flash of one run shares: run_id,
// program_version, os_user (the login name of the account the program runs
// as) and `source` (SOURCE_CLI or SOURCE_WINDOW).
FlashRecord run_record(std::string run_id, std::string_view source);

struct FirmwareDigest {
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::int64_t size = 0;
};

// The file's SHA-256 and size; nothing when it cannot be read.
std::optional<FirmwareDigest> firmware_digest(const std::filesystem::path& file);

}  // namespace vx::history
