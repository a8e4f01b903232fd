// What a fleet's summaries add when each controller's firmware was chosen
// by its model, or when the run was a dry run: the controller's firmware
// tag, file and version, and a dry run's words for what would happen. A
// run without those options prints its summaries as it always has.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "device/flash/options.hpp"
#include "device/flash/outcome.hpp"
#include "device/fleet/tally.hpp"

namespace vx::cli {

struct SummaryForm {
    bool firmware = false;  // the firmware columns and members
    bool dry_run = false;

    bool operator==(const SummaryForm&) const = default;
};

SummaryForm summary_form(const flash::FlashOptions& options);

// The table's "Tag" and "Firmware" cells: "vx35", "vx35-1.20.bin (1.20)";
// "-" where unknown.
std::string tag_cell(const flash::FlashOutcome& outcome);
std::string firmware_cell(const flash::FlashOutcome& outcome);

// Adds "fw_tag", "firmware" (the file's name) and "firmware_version", each
// null where unknown.
void add_firmware_members(nlohmann::ordered_json& object, const flash::FlashOutcome& outcome);

// A dry run's result of one controller: "would flash vx35-1.20.bin (1.20)",
// "skipped: already on 1.20", "failed: no firmware for model vx25".
std::string dry_run_result_text(const flash::FlashOutcome& outcome);

// "4 would be flashed, 1 skipped, 1 failed", then ", 1 interrupted" when
// any was.
std::string dry_run_tally_text(const fleet::Tally& counts);

// {"would_flash", "skipped", "failed", "interrupted"}
nlohmann::ordered_json dry_run_totals(const fleet::Tally& counts);

}  // namespace vx::cli
