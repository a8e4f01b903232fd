/*
 * Records each outcome of one run on top of a shared run record. Each firmware file's digest is
 * cached, so a file is hashed once however many controllers name it.
 */
#include "device/history/recorder.hpp"

#include "device/history/outcome_record.hpp"
#include "device/history/run_facts.hpp"

namespace vx::history {

RunRecorder::RunRecorder(std::filesystem::path file, std::string firmware_file, std::string_view source)
    : store_(std::move(file)), run_(run_record(new_run_id(), source)) {
    run_.firmware_file = std::move(firmware_file);
}

std::optional<Fault> RunRecorder::record(const flash::FlashOutcome& outcome) {
    // Works on a copy, so the per-outcome firmware file leaves run_ unchanged.
    FlashRecord run = run_;
    if (outcome.firmware) run.firmware_file = outcome.firmware->string();
    {
        // The lock covers both lookup and hashing, so two threads naming one new file hash it only
        // once. The append runs outside the lock.
        std::lock_guard lock(mutex_);
        auto known = digests_.find(run.firmware_file);
        if (known == digests_.end())
            known = digests_.emplace(run.firmware_file, firmware_digest(run.firmware_file)).first;
        if (const auto& digest = known->second) {
            run.firmware_sha256 = digest->sha256;
            run.firmware_size = digest->size;
        }
    }
    return store_.append(outcome_record(outcome, std::move(run)));
}

}  // namespace vx::history
