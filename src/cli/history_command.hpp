#pragma once

#include <CLI/CLI.hpp>

namespace vx::cli {

// Adds `history`: the flashes recorded, newest first, as a table, JSON or
// CSV. `status` receives the command's exit status when it runs.
void add_history_command(CLI::App& app, int& status);

}  // namespace vx::cli
