// `flash` on several controllers, or with any of the fleet options: the
// fleet run with its output, its summary and its stop on Ctrl-C.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/fleet/fleet_options.hpp"

namespace vx::cli {

struct FleetCommandOptions {
    std::vector<std::string> addresses;  // the -i values
    std::optional<std::string> targets;  // --targets PATH ("-": standard input)
    fleet::FleetOptions run;
    bool json = false;
};

// Runs the fleet flash; returns the program's exit status: 0 every
// controller flashed or skipped, 1 any failed, 2 bad input (nothing sent),
// 130 interrupted.
int run_fleet_command(FleetCommandOptions options);

}  // namespace vx::cli
