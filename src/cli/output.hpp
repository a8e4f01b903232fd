// Text as the command line writes it on the user's terminal.
#pragma once

#include <string>
#include <string_view>

#include "device/discovery/reply.hpp"

namespace vx::cli {

// Control characters (C0, DEL, C1) written as visible escapes such as
// "\x1b", so text from the network cannot drive the terminal.
std::string terminal_safe(std::string_view utf8_text);

// `text` padded with spaces to `width` code points; a longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

// "{ip_address:20}{name:20}{mac_address:20}{hw_version:10}{sw_version:15}"
std::string discovery_line(const discovery::device_data& device);

}  // namespace vx::cli
