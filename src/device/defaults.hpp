// Default values shared by the command line, the flash procedure and the
// window's settings. Each is defined here once; the settings file may
// override them for the window.
#pragma once

#include <string_view>

namespace vx {

// The controllers' factory login, used wherever the user has not given one.
inline constexpr std::string_view DEFAULT_USERNAME = "admin";
inline constexpr std::string_view DEFAULT_PASSWORD = "pulso";

}  // namespace vx
