/*
 * Checks a --timeout value, and reports bad input on stderr with the usage status.
 */
#include "cli/command_input.hpp"

#include <charconv>
#include <cmath>
#include <iostream>

#include "cli/exit_status.hpp"
#include "cli/output.hpp"
#include "common/errors.hpp"

namespace vx::cli {

double parse_timeout(std::string_view text) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be one finite number in range: "2s" stops at 's' and "nan" is not
    // finite, so both are refused.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds < MIN_TIMEOUT_SECONDS || seconds > MAX_TIMEOUT_SECONDS)
        throw UsageError("--timeout takes a number of seconds from 0.1 to 60, not '" + std::string(text) + "'");
    return seconds;
}

int report_bad_input(const std::exception& failure) {
    // Standard output is flushed first, so the error line comes after anything already printed.
    std::cout << std::flush;
    std::cerr << "Error: " << terminal_safe(failure.what()) << '\n' << std::flush;
    return EXIT_USAGE;
}

}  // namespace vx::cli
