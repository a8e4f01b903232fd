// The firmware of a `flash`: -f together with the options that choose each
// controller's file by its model (firmware_sources.hpp), turned into the
// run's chooser.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/firmware_sources.hpp"
#include "device/flash/options.hpp"

namespace vx::cli {

// A flash needs -f unless a per-model source names the files: throws
// CLI::RequiredError for -f otherwise, as a missing -f always has.
void require_firmware(const CLI::Option& firmware_option, const FirmwareSourceOptions& sources);

// Whether the options make the run identify each controller first.
bool chooses_per_controller(const FirmwareSourceOptions& sources);

// Checks the sources with -f's file (throws UsageError, before anything is
// sent) and gives a run of several controllers its chooser: each
// controller's file by its model, --dry-run, and the guard against one file
// for several models. A single flash keeps -f's file as it always has.
void set_firmware_choice(flash::FlashOptions& run, const FirmwareSourceOptions& sources,
                         const CLI::Option& firmware_option);

}  // namespace vx::cli
