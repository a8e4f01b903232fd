// The program's name and version, defined once.
#pragma once

#include <string_view>

namespace vx {

inline constexpr std::string_view APPNAME = "VXTools";
inline constexpr std::string_view APP_VERSION = "1.3.2";

}  // namespace vx
