#include "cli/command_input.hpp"

#include <charconv>
#include <cmath>
#include <iostream>

#include "cli/exit_status.hpp"
#include "cli/output.hpp"
#include "common/errors.hpp"
#include "platform/host_address.hpp"

namespace vx::cli {

double parse_timeout(std::string_view text) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds < MIN_TIMEOUT_SECONDS || seconds > MAX_TIMEOUT_SECONDS)
        throw UsageError("--timeout takes a number of seconds from 0.1 to 60, not '" + std::string(text) + "'");
    return seconds;
}

std::string controller_address(std::string_view given) {
    // A web port after the host ("10.0.0.5:8080") is kept for the web requests.
    std::string_view host = given;
    std::string_view port;
    if (const auto colon = given.rfind(':'); colon != std::string_view::npos) {
        port = given.substr(colon);
        const bool digits_only = port.size() > 1 && port.find_first_not_of("0123456789", 1) == std::string_view::npos;
        if (digits_only) host = given.substr(0, colon);
        else port = {};
    }
    try {
        return platform::resolve_ipv4(host) + std::string(port);
    } catch (const AddressResolutionError& failure) {
        throw AddressResolutionError("cannot resolve " + std::string(failure.what()));
    }
}

int report_bad_input(const std::exception& failure) {
    std::cout << std::flush;
    std::cerr << "Error: " << terminal_safe(failure.what()) << '\n' << std::flush;
    return EXIT_USAGE;
}

}  // namespace vx::cli
