/*
 * Builds the JSON of a fleet flash and writes it as lines. Each controller's events become
 * "message", "progress" and "result" objects tagged with its address. summary_json turns all
 * outcomes into one "summary" object with tallied totals, and the SummaryForm decides whether
 * firmware members and dry-run totals appear. JsonFlashWriter writes each object as one line as
 * the run reports it.
 */
#include "cli/flash_json.hpp"

#include "cli/history_warning.hpp"
#include "cli/json_output.hpp"
#include "device/fleet/tally.hpp"

namespace vx::cli {

namespace {

using Json = nlohmann::ordered_json;

// An empty optional becomes JSON null, so the key is always present.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Message and progress events use the target's ip_address, while result and summary objects use
// shown_address().
Json message_event(const flash::Target& target, const flash::Notice& notice) {
    Json event;
    event["event"] = "message";
    event["ip_address"] = target.ip_address;
    event["text"] = notice.text;
    event["level"] = or_null(notice.level);
    return event;
}

Json progress_event(const flash::Target& target, const flash::TransferProgress& progress) {
    Json event;
    event["event"] = "progress";
    event["ip_address"] = target.ip_address;
    event["done"] = progress.done;
    event["total"] = progress.total;
    event["unit"] = flash::unit_name(progress.unit);
    return event;
}

Json result_event(const flash::FlashOutcome& outcome) {
    Json event;
    event["event"] = "result";
    event["ip_address"] = outcome.target.shown_address();
    event["success"] = outcome.success;
    event["message"] = outcome.message;
    event["level"] = outcome.level;
    // duration_s and speed_kbps are left out when unknown, whereas outcome_object always writes
    // duration_s, as null when unknown.
    if (outcome.result && outcome.result->duration_s) event["duration_s"] = *outcome.result->duration_s;
    if (outcome.result && outcome.result->speed_kbps) event["speed_kbps"] = *outcome.result->speed_kbps;
    return event;
}

// ordered_json keeps insertion order, so the keys come out as written: address, then host_name and
// web_port only when set, name, the firmware members, then the status fields.
Json outcome_object(const flash::FlashOutcome& outcome, SummaryForm form) {
    Json object;
    object["ip_address"] = outcome.target.shown_address();
    if (outcome.target.host_name) object["host_name"] = *outcome.target.host_name;
    if (outcome.target.web_port) object["web_port"] = *outcome.target.web_port;
    object["name"] = or_null(outcome.target.name);
    if (form.firmware) add_firmware_members(object, outcome);
    object["success"] = outcome.success;
    object["skipped"] = outcome.skipped;
    object["interrupted"] = outcome.interrupted;
    object["started"] = outcome.started;
    object["message"] = outcome.message;
    object["sw_version_before"] = or_null(outcome.sw_version_before);
    object["sw_version_after"] = or_null(outcome.sw_version_after);
    object["duration_s"] = or_null(outcome.duration_s);
    return object;
}

std::string summary_json(const std::vector<flash::FlashOutcome>& outcomes, SummaryForm form) {
    Json summary;
    summary["event"] = "summary";
    if (form.dry_run) summary["dry_run"] = true;
    summary["results"] = Json::array();
    for (const auto& outcome : outcomes) summary["results"].push_back(outcome_object(outcome, form));
    const fleet::Tally counts = fleet::tally(outcomes);
    // A dry run's totals call the flashed count "would_flash"; otherwise the keys are the ordinary
    // ones.
    summary["totals"] = form.dry_run ? dry_run_totals(counts)
                                     : Json{{"flashed", counts.flashed},
                                            {"skipped", counts.skipped},
                                            {"failed", counts.failed},
                                            {"interrupted", counts.interrupted},
                                            {"not_started", counts.not_started}};
    // The trailing newline makes the summary a complete JSON line for the caller to write.
    return json_text(summary) + "\n";
}

void JsonFlashWriter::line(const Json& object) {
    // Flushed line by line: a script reading the pipe sees each event as it happens.
    out_.write(json_text(object) + "\n");
}

void JsonFlashWriter::event(const flash::Target& target, const flash::FlashEvent& event) {
    // Any event type other than a Notice or a TransferProgress writes nothing.
    if (const auto* notice = std::get_if<flash::Notice>(&event)) line(message_event(target, *notice));
    else if (const auto* progress = std::get_if<flash::TransferProgress>(&event)) line(progress_event(target, *progress));
}

void JsonFlashWriter::finished(const flash::FlashOutcome& outcome) { line(result_event(outcome)); }

// A history write that failed is reported as its own line in the same stream.
void JsonFlashWriter::history_not_written(const history::Fault& fault) { line(history_warning_event(fault)); }

}  // namespace vx::cli
