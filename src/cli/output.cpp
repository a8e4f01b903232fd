#include "cli/output.hpp"

#include <cstdio>

#include "device/model/utf8.hpp"

namespace vx::cli {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string terminal_safe(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = model::next_code_point(text, pos);
        if (is_control(c)) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            safe += escape;
        } else {
            safe.append(text.substr(start, pos - start));
        }
    }
    return safe;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string padded(text);
    const std::size_t length = model::code_point_count(text);
    if (length < width) padded.append(width - length, ' ');
    return padded;
}

std::string discovery_line(const discovery::device_data& device) {
    struct Field {
        const std::string& value;
        std::size_t width;
    };
    const Field fields[] = {{device.ip_address, 20}, {device.name, 20}, {device.mac_address, 20},
                            {device.hw_version, 10}, {device.sw_version, 15}};
    std::string line;
    for (const auto& field : fields) line += pad_right(terminal_safe(field.value), field.width);
    return line;
}

}  // namespace vx::cli
