#pragma once

#include <CLI/CLI.hpp>

namespace vx::cli {

// Adds `discovery`: lists the controllers found on the local networks.
// `status` receives the command's exit status when it runs.
void add_discovery_command(CLI::App& app, int& status);

}  // namespace vx::cli
