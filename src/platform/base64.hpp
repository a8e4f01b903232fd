// Base64 (RFC 4648, with padding), for Basic authorization headers.
#pragma once

#include <string>
#include <string_view>

namespace vx {

std::string base64_encode(std::string_view bytes);

}  // namespace vx
