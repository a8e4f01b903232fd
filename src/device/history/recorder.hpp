// Writes the record of every flash of one run as it ends: one record per
// controller, in a transaction of its own, so that what was done is kept
// even if the run never gets to its end.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device/flash/outcome.hpp"
#include "device/history/fault.hpp"
#include "device/history/record.hpp"
#include "device/history/run_facts.hpp"
#include "device/history/store.hpp"

namespace vx::history {

class RunRecorder {
public:
    // A new run (its own run_id) from `source` (SOURCE_CLI or SOURCE_WINDOW)
    // flashing `firmware_file` (as given), recorded in `file`.
    RunRecorder(std::filesystem::path file, std::string firmware_file, std::string_view source);
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Appends the outcome's record; the fault when it could not be written.
    // Safe from several threads at once. The record names the file the
    // controller got (a run that chose each controller's firmware by its
    // model gives each its own), else the run's; each file is read for its
    // digest once, at the first record that names it.
    std::optional<Fault> record(const flash::FlashOutcome& outcome);

    const std::string& run_id() const { return run_.run_id; }

private:
    Store store_;
    std::mutex mutex_;  // guards digests_
    FlashRecord run_;
    std::map<std::string, std::optional<FirmwareDigest>> digests_;  // by file
};

}  // namespace vx::history
