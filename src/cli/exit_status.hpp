// The statuses the command line ends with, and the help text that lists them.
#pragma once

#include <string_view>

namespace vx::cli {

constexpr int EXIT_OK = 0;
// The work was done and failed: a flash that failed, a controller that could
// not be identified.
constexpr int EXIT_FAILED = 1;
// A usage error, bad input caught before anything is sent, or a failure that
// left the work without a result.
constexpr int EXIT_USAGE = 2;
// Ended by Ctrl-C (SIGINT): the shell's 128 + 2.
constexpr int EXIT_INTERRUPTED = 130;

constexpr std::string_view EXIT_STATUS_HELP =
    "Exit status:\n"
    "  0    success\n"
    "  1    the work failed (flash failed, controller not identified, discovery could not search)\n"
    "  2    usage error, bad input (nothing sent), or a failure that left the flash without a result\n"
    "  130  interrupted (Ctrl-C)";

}  // namespace vx::cli
