// Checks of option values that the parser cannot make itself, done before
// a command sends anything.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vx::cli {

inline constexpr double MIN_TIMEOUT_SECONDS = 0.1;
inline constexpr double MAX_TIMEOUT_SECONDS = 60.0;

// A number of seconds from 0.1 to 60 ("0.5", "2", "1e1"). Throws UsageError.
double parse_timeout(std::string_view text);

// Writes the one-line reason for bad input on stderr; returns EXIT_USAGE.
int report_bad_input(const std::exception& failure);

}  // namespace vx::cli
