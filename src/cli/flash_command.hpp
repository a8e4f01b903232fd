#pragma once

#include <CLI/CLI.hpp>

namespace vx::cli {

// Adds `flash`: writes a firmware file onto one controller. `status`
// receives the command's exit status when it runs.
void add_flash_command(CLI::App& app, int& status);

}  // namespace vx::cli
