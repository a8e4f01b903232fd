// The author's contact text, defined once (the maker's addresses are in
// device/model/defaults.hpp).
#pragma once

#include <string_view>

namespace vx::gui {

inline constexpr std::string_view AUTHOR = "The VXTools team <support@vexaboard.example>";

}  // namespace vx::gui
