// `flash` once its input is checked: the run of one or many controllers
// with the output the user asked for, its stop on Ctrl-C, and the exit
// status.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "device/flash/controller_address.hpp"
#include "device/flash/options.hpp"

namespace vx::cli {

enum class FlashOutput {
    console,  // a single flash as text: its lines, then "Flashing successful: True|False"
    fleet,    // several controllers as text: their lines (live on a terminal), then the table
    json,     // JSON Lines; with options.fleet a summary last
};

// Flashes `targets` (one for a single flash), recording each controller's
// flash in `history` (none: no record). Returns 0 when every controller was
// flashed or skipped (a dry run: would get its file or is on its version),
// 1 when any failed or was not started, 2 when a single flash was left
// without a result or the run refused one file for several models (one line
// on stderr, nothing sent), 130 when interrupted. A record that cannot be
// written changes neither the output nor the status: it adds one warning.
int run_flash_command(const flash::FlashOptions& options, std::vector<flash::Target> targets, FlashOutput output,
                      const std::optional<std::filesystem::path>& history = std::nullopt);

}  // namespace vx::cli
