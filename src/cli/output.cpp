/*
 * Fixed-width text for the terminal, with widths counted in code points rather than bytes.
 */
#include "cli/output.hpp"

#include "device/model/utf8.hpp"

namespace vx::cli {

std::string pad_right(std::string_view text, std::size_t width) {
    std::string padded(text);
    // Counting code points makes a two-byte "ä" count once: "äb" padded to 4 gets two spaces.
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
    // Made terminal-safe before padding, so the width is measured on the text actually shown. A
    // value longer than its width is not cut and pushes the columns after it.
    for (const auto& field : fields) line += pad_right(terminal_safe(field.value), field.width);
    return line;
}

}  // namespace vx::cli
