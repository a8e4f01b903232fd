#pragma once

#include <CLI/CLI.hpp>

namespace vx::cli {

// Adds `identify`: asks one controller for its kind and versions the way a
// flash does before flashing. `status` receives the command's exit status.
void add_identify_command(CLI::App& app, int& status);

}  // namespace vx::cli
