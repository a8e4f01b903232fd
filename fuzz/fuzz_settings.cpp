// Any bytes as a settings file: reading never fails hard, what is read and
// written back reads again to the same settings, and never holds a password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/settings/file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = vx::settings::parse_settings(text);
    if (!read) return 0;
    const std::string written = vx::settings::format_settings(read->config);
    for (unsigned char c : written)
        if (c > 0x7f || (c < 0x20 && c != '\n')) std::abort();  // ASCII lines only
    auto again = vx::settings::parse_settings(written);
    if (!again) std::abort();
    // Whatever the file held, the password is gone from what is written.
    if (again->holds_unsaved) std::abort();
    if (vx::settings::format_settings(again->config) != written) std::abort();
    return 0;
}
