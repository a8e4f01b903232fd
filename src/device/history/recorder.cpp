#include "device/history/recorder.hpp"

#include "device/history/outcome_record.hpp"
#include "device/history/run_facts.hpp"

namespace vx::history {

RunRecorder::RunRecorder(std::filesystem::path file, std::string firmware_file, std::string_view source)
    : store_(std::move(file)), run_(run_record(new_run_id(), source)) {
    run_.firmware_file = std::move(firmware_file);
}

std::optional<Fault> RunRecorder::record(const flash::FlashOutcome& outcome) {
    FlashRecord run;
    {
        std::lock_guard lock(mutex_);
        if (!digest_taken_) {
            if (const auto digest = firmware_digest(run_.firmware_file)) {
                run_.firmware_sha256 = digest->sha256;
                run_.firmware_size = digest->size;
            }
            digest_taken_ = true;
        }
        run = run_;
    }
    return store_.append(outcome_record(outcome, std::move(run)));
}

}  // namespace vx::history
