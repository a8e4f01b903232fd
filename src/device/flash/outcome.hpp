// How one controller's flash ended: the one complete record every front end
// shows, the fleet summary counts and the history keeps.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device/flash/controller_address.hpp"
#include "device/flash/failure_kind.hpp"
#include "device/flash/result.hpp"
#include "device/model/device_info.hpp"

namespace vx::flash {

enum class Transport { tftp, http };
// "tftp" or "http".
std::string_view transport_name(Transport transport);

struct FlashOutcome {
    Target target;
    bool started = true;      // false: the run stopped before this controller's turn
    bool success = false;     // flashed (and confirmed, when asked), or skipped
    bool skipped = false;     // already on the version to skip, or on its firmware's version
    bool interrupted = false;  // stopped, or never started, by an interrupt
    FailureKind kind = FailureKind::none;
    std::string message;
    std::string level;  // "SUCCESS", "ERROR" or "INFO"
    // The flash procedure's own result; none when it raised a failure
    // instead, or never ran (skipped, not started).
    std::optional<flash_result> result;
    // What the controller said it was before the flash, when it was asked.
    std::optional<model::device_info> identified;
    // Its version then, as the summaries show it: set when the run was asked
    // to skip or confirm versions.
    std::optional<std::string> sw_version_before;
    std::optional<std::string> sw_version_after;
    // The firmware chosen for this controller (FlashOptions::chooser): the
    // file it got, would get or whose version it is on, and that version
    // where the source named it.
    std::optional<std::filesystem::path> firmware;
    std::optional<std::string> firmware_version;
    // A dry run: nothing was sent; a success says the controller would get
    // its file (or is on its version already).
    bool dry_run = false;
    std::optional<Transport> transport;
    std::optional<double> duration_s;  // the whole job, identification and confirmation included
    std::chrono::system_clock::time_point started_at{};
    std::chrono::system_clock::time_point ended_at{};

    // The flash was tried and ended without its result: the command line
    // then says "Error: …" with status 2, the window "Flashing failed: …".
    bool without_result() const { return started && !skipped && !result && kind != FailureKind::none; }
    bool flashed() const { return success && !skipped && !dry_run; }
};

// The texts a run adds to those of a single flash. (A skipped controller's
// text, "already on 1.20", is firmware::ALREADY_ON's.)
inline constexpr std::string_view MSG_NOT_STARTED = "Interrupted before it started";
inline constexpr std::string_view MSG_INTERRUPTED_WAITING = "interrupted while waiting for the controller to come back";
std::string not_back_text(double seconds);                                   // "did not come back within N s"
std::string wrong_version_text(std::string_view got, std::string_view want);  // "came back on X, expected V"
std::string back_text(std::string_view version);                              // "came back on X"
// "would flash vx35-1.20.bin (1.20)"; without a version "would flash fw.bin".
std::string would_flash_text(const std::filesystem::path& file, const std::optional<std::string>& version);

}  // namespace vx::flash
