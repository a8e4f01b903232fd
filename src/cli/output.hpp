// Text as the command line writes it on the user's terminal.
#pragma once

#include <string>
#include <string_view>

#include "device/discovery/reply.hpp"
#include "device/model/utf8.hpp"

namespace vx::cli {

using model::terminal_safe;

// `text` padded with spaces to `width` code points; a longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

// "{ip_address:20}{name:20}{mac_address:20}{hw_version:10}{sw_version:15}"
std::string discovery_line(const discovery::device_data& device);

}  // namespace vx::cli
