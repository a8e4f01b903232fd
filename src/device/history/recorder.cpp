#include "device/history/recorder.hpp"

#include "device/history/outcome_record.hpp"

namespace vx::history {

RunRecorder::RunRecorder(std::filesystem::path file, std::string firmware_file, std::string_view source)
    : store_(std::move(file)), run_(run_record(new_run_id(), source)), firmware_file_(std::move(firmware_file)) {}

const std::optional<FirmwareDigest>& RunRecorder::digest_of(const std::string& file) {
    const auto known = digests_.find(file);
    if (known != digests_.end()) return known->second;
    return digests_.emplace(file, firmware_digest(file)).first->second;
}

std::optional<Fault> RunRecorder::record(const flash::FlashOutcome& outcome) {
    FlashRecord run = run_;
    run.firmware_file = outcome.firmware ? outcome.firmware->string() : firmware_file_;
    if (!run.firmware_file.empty()) {
        std::lock_guard lock(mutex_);
        if (const auto& digest = digest_of(run.firmware_file)) {
            run.firmware_sha256 = digest->sha256;
            run.firmware_size = digest->size;
        }
    }
    return store_.append(outcome_record(outcome, std::move(run)));
}

}  // namespace vx::history
