// Which names may stand for a file in a firmware folder: names from a
// server's address or a manifest must never reach outside it.
#pragma once

#include <string_view>

namespace vx::firmware {

// True for a plain file name: not empty, "." or "..", no path separator
// ("/" or "\"), no control character (NUL included), and no longer than a
// file name may be.
bool is_plain_file_name(std::string_view name);

}  // namespace vx::firmware
