// The record that ends every flash, whichever way the firmware went.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/flash/failure_kind.hpp"

namespace vx::flash {

inline constexpr std::string_view LEVEL_SUCCESS = "SUCCESS";
inline constexpr std::string_view LEVEL_ERROR = "ERROR";
inline constexpr std::string_view LEVEL_INFO = "INFO";

struct flash_result {
    bool success = false;
    std::string level;                    // "SUCCESS", "ERROR" or "INFO"
    std::string msg;                      // shown to the user
    std::optional<std::string> firmware;  // the flashed path, on success only
    std::optional<double> duration_s;     // of the upload, when the text tells it
    std::optional<double> speed_kbps;     // likewise
    FailureKind kind = FailureKind::none;  // why it failed
    bool operator==(const flash_result&) const = default;
};

// The texts a flash can end with.
inline constexpr std::string_view MSG_INVALID_FILE = "Invalid file for flashing.";
inline constexpr std::string_view MSG_CANCELLED = "Canceled flashing";
inline constexpr std::string_view MSG_NO_CONNECTION = "Unable to connect with device. Try again.";

// "Uploaded firmware in 12.3s with avg speed of 46 kbps."
std::string upload_success_text(double seconds, double kbps);
// "Error occurred: {what}. Try again."
std::string upload_error_text(std::string_view what);

flash_result failed_result(FailureKind kind, std::string_view level, std::string_view msg);
flash_result uploaded_result(std::string firmware_path, double seconds, double kbps);

}  // namespace vx::flash
