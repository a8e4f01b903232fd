// The options that choose the firmware of each controller (--firmware-for,
// --firmware-dir, --latest and the firmware server's), and their check made
// before anything is sent.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/firmware/latest.hpp"
#include "device/firmware/selection.hpp"

namespace vx::cli {

// --firmware-server URL and --firmware-server-ca FILE.
struct FirmwareServerOptions {
    std::optional<std::string> server;
    std::optional<std::string> ca_file;
};

void add_firmware_server_options(CLI::App& command, FirmwareServerOptions& options);

// The server to ask: the maker's unless another is named, verified against
// the CA file when one is named. Throws UsageError for an address that is
// not https:// and for a CA file that cannot be read.
firmware::LatestFirmwareSettings checked_server_settings(const FirmwareServerOptions& options);

// A firmware tag as given with --tag or --firmware-for: one of the tags a
// controller can have. Throws UsageError naming `option` otherwise.
std::string checked_fw_tag(std::string_view option, std::string_view text);

struct FirmwareSourceOptions {
    std::vector<std::string> firmware_for;  // TAG=FILE, as given
    std::optional<std::string> firmware_dir;
    bool latest = false;
    FirmwareServerOptions server;
    bool force = false;
    bool any_model = false;
    bool dry_run = false;

    // True when the firmware of a controller depends on its model.
    bool per_model() const { return !firmware_for.empty() || firmware_dir || latest; }
};

// Adds --firmware-for, --firmware-dir, --latest, --firmware-server,
// --firmware-server-ca, --force, --any-model and --dry-run to `command`.
void add_firmware_source_options(CLI::App& command, FirmwareSourceOptions& options);

// The sources of a run, checked together with -f's FILE (`fallback`, absent
// when -f was not given), before anything is sent. Throws UsageError with a
// one-line reason: --firmware-for without "=", a tag that is no firmware
// tag or given twice, a file that is missing, --firmware-dir with --latest,
// a folder without a usable manifest (not JSON, a file outside the folder),
// a server address that is not https://, a CA file that cannot be read, or
// no source at all. -f's file is checked only beside a per-model source: on
// its own it fails the flash as it always has.
firmware::FirmwareSources checked_firmware_sources(const FirmwareSourceOptions& options,
                                                   const std::optional<std::string>& fallback);

}  // namespace vx::cli
