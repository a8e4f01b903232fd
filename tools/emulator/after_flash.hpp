// What an emulated controller does once a firmware upload is over: it
// restarts, is away for a while (no discovery answer, every web connection
// reset), then answers again, normally on a new software version.
//
// Read from "flash"."after_flash" of the controller's config, every member
// optional:
//   "away_ms": 1000        how long it is away (0)
//   "sw_version": "1.20"   the version it comes back on (the old one)
//   "fault": "never_back"  it never answers again
//            "old_version" it comes back on the old version
// Without "after_flash" an upload changes nothing the controller shows.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vx::emulator {

// Reads the controller's "after_flash" settings.
void init_after_flash(const nlohmann::json& controller);

// The bootloader runs: the board's application, with its web side and its
// discovery answer, is gone until the upload is over.
void bootloader_entered();

// The upload is over: the restart begins now (logged as "restart after flash").
void firmware_flashed();

// Back to how the config describes it (the lab's power cycle).
void reset_after_flash();

// True while the bootloader runs and while the controller restarts, and
// for ever after a flash when it never comes back.
bool away_after_flash();

// The version it shows once back from a flash; none before any flash.
std::optional<std::string> version_after_flash();

}  // namespace vx::emulator
