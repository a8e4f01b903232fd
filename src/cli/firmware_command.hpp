#pragma once

#include <CLI/CLI.hpp>

namespace vx::cli {

// Adds `firmware` with its commands `latest` (the newest firmware of a
// controller's tag, or of a tag given) and `fetch` (the newest firmware of
// each tag into a folder with its manifest, for sites without internet).
// `status` receives the command's exit status.
void add_firmware_command(CLI::App& app, int& status);

}  // namespace vx::cli
