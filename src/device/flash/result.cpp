#include "device/flash/result.hpp"

#include <cstdio>

namespace vx::flash {

std::string upload_success_text(double seconds, double kbps) {
    char text[128];
    std::snprintf(text, sizeof text, "Uploaded firmware in %.1fs with avg speed of %.0f kbps.", seconds, kbps);
    return text;
}

std::string upload_error_text(std::string_view what) {
    return "Error occurred: " + std::string(what) + ". Try again.";
}

flash_result failed_result(std::string_view level, std::string_view msg) {
    return flash_result{false, std::string(level), std::string(msg), std::nullopt, std::nullopt, std::nullopt};
}

flash_result uploaded_result(std::string firmware_path, double seconds, double kbps) {
    return flash_result{true, std::string(LEVEL_SUCCESS), upload_success_text(seconds, kbps),
                        std::move(firmware_path), seconds, kbps};
}

}  // namespace vx::flash
