/*
 * Translates a flash job's outcome into a history record. outcome_name picks the outcome word from
 * the outcome's flags. outcome_record copies the target, identification, versions, transport,
 * message and times over the run's shared record.
 */
#include "device/history/outcome_record.hpp"

#include "device/history/time_text.hpp"
#include "device/model/constants.hpp"

namespace vx::history {

namespace {

// An empty text is recorded as unknown.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string_view outcome_name(const flash::FlashOutcome& outcome) {
    // The order settles overlapping flags: an outcome that never started is "not started" even
    // when it is also interrupted.
    if (outcome.skipped) return OUTCOME_SKIPPED;
    if (outcome.success) return OUTCOME_FLASHED;
    if (!outcome.started) return OUTCOME_NOT_STARTED;
    if (outcome.interrupted) return OUTCOME_INTERRUPTED;
    return OUTCOME_FAILED;
}

FlashRecord outcome_record(const flash::FlashOutcome& outcome, FlashRecord run) {
    FlashRecord record = std::move(run);
    // The database gives each appended record its id, so any id carried by the run's record is
    // cleared.
    record.id.reset();
    record.started_at = utc_timestamp(outcome.started_at);
    record.ended_at = utc_timestamp(outcome.ended_at);

    const flash::Target& target = outcome.target;
    // A host name that never resolved has no address yet.
    record.ip_address = unless_empty(target.ip_address);
    record.host_name = target.host_name;
    record.name = target.name;
    record.mac_address = target.mac_address;

    if (const auto& info = outcome.identified) {
        // The unknown-device value is not stored; device stays empty.
        if (info->device != model::UNKNOWN_DEVICE) record.device = info->device;
        record.hw_version = unless_empty(info->hw_version);
        record.fw_tag = info->fw_tag;
        record.sw_version_before = unless_empty(info->sw_version);
    }
    // The summaries' own version before, where the run asked about one.
    if (outcome.sw_version_before) record.sw_version_before = outcome.sw_version_before;
    record.sw_version_after = outcome.sw_version_after;

    if (outcome.transport) record.transport = std::string(flash::transport_name(*outcome.transport));
    record.outcome = std::string(outcome_name(outcome));
    record.message = unless_empty(outcome.message);
    record.duration_s = outcome.duration_s;
    return record;
}

}  // namespace vx::history
