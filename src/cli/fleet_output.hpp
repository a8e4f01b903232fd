// What a fleet flash prints for people: each controller's messages as they
// happen, "[10.0.0.5] Starting bootloader mode via HTTP...", then the
// summary table.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/stream_writer.hpp"
#include "cli/firmware_summary.hpp"
#include "device/fleet/fleet_run.hpp"

namespace vx::cli {

// One controller's transfer progress is one line in this time at most.
inline constexpr std::chrono::milliseconds TEXT_PROGRESS_EVERY{1000};

// Keeps no state: each line is formatted by the controller's own thread and
// written whole, so calls about several controllers may come at once.
class TextFleetOutput final : public fleet::RunObserver {
public:
    explicit TextFleetOutput(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}
    void event(const flash::Target& target, const flash::FlashEvent& event) override;
    void finished(const flash::FlashOutcome& outcome) override;
    std::chrono::milliseconds progress_interval() const override { return TEXT_PROGRESS_EVERY; }
    // One warning line on `err`.
    void history_not_written(const history::Fault& fault) override;
    fleet::ObserverCalls calls() const override { return fleet::ObserverCalls::concurrent; }

private:
    void line(const std::string& address, const std::string& text);
    StreamWriter out_;
    std::FILE* err_;
};

// "flashed", "skipped", "failed: <reason>", "interrupted: <reason>", "not
// started: <reason>" (kept from starting by the rollout); a dry run's as
// dry_run_result_text.
std::string result_text(const flash::FlashOutcome& outcome);

// The table: address, name, version before and after, result, seconds; and
// the tally line such as "9 flashed, 1 skipped, 2 failed". `form` adds the
// firmware tag and file after the name, and words a dry run's tally.
std::string summary_table(const std::vector<flash::FlashOutcome>& outcomes, SummaryForm form = {});

}  // namespace vx::cli
