/*
 * Builds the flash_result records and user texts that end a flash: a success record carries the
 * formatted duration and speed, a failure record a kind, level and message, and kind_name gives
 * each FailureKind a short readable label.
 */
#include "device/flash/result.hpp"

#include <cstdio>

namespace vx::flash {

std::string upload_success_text(double seconds, double kbps) {
    char text[128];
    // snprintf truncates rather than overruns the 128 bytes; e.g. 12.34 s at 45.6 kbps gives
    // "Uploaded firmware in 12.3s with avg speed of 46 kbps.".
    std::snprintf(text, sizeof text, "Uploaded firmware in %.1fs with avg speed of %.0f kbps.", seconds, kbps);
    return text;
}

std::string upload_error_text(std::string_view what) {
    return "Error occurred: " + std::string(what) + ". Try again.";
}

flash_result failed_result(FailureKind kind, std::string_view level, std::string_view msg) {
    // success, firmware, duration and speed keep flash_result's defaults: false and unset.
    flash_result result;
    result.level = std::string(level);
    result.msg = std::string(msg);
    result.kind = kind;
    return result;
}

flash_result uploaded_result(std::string firmware_path, double seconds, double kbps) {
    // Aggregate initialisation follows the member order of flash_result, so reordering its members
    // would put these values in the wrong fields.
    return flash_result{true,    std::string(LEVEL_SUCCESS), upload_success_text(seconds, kbps), std::move(firmware_path),
                        seconds, kbps,                       FailureKind::none};
}

std::string_view kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::none: return "none";
        case FailureKind::file_unusable: return "file unusable";
        case FailureKind::address_unresolved: return "address unresolved";
        case FailureKind::login_refused: return "login refused";
        case FailureKind::device_refused: return "device refused";
        case FailureKind::bad_reply: return "bad reply";
        case FailureKind::bootloader_not_reached: return "bootloader not reached";
        case FailureKind::transfer_timed_out: return "transfer timed out";
        case FailureKind::device_error: return "device error";
        case FailureKind::upload_refused: return "upload refused";
        case FailureKind::connection_failed: return "connection failed";
        case FailureKind::cancelled: return "cancelled";
        case FailureKind::interrupted: return "interrupted";
        case FailureKind::not_back: return "not back";
        case FailureKind::wrong_version: return "wrong version";
        case FailureKind::not_started: return "not started";
        case FailureKind::unexpected: return "unexpected";
    }
    // Reached for a value that no case names.
    return "?";
}

}  // namespace vx::flash
