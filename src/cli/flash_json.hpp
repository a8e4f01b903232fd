// A flash as JSON Lines for scripts: one object per line, each with its
// "event" and the controller's "ip_address" — "message" and "progress"
// while a controller is flashed, one "result" when it ends, and after a run
// of several controllers one "summary". A single flash and a fleet write the
// same objects.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/stream_writer.hpp"
#include "cli/firmware_summary.hpp"
#include "device/fleet/fleet_run.hpp"

namespace vx::cli {

// One controller's progress events come at most this often; the last of a
// transfer always.
inline constexpr std::chrono::milliseconds JSON_PROGRESS_EVERY{100};

// Keeps no state: each object is formatted by the controller's own thread
// and written as one whole line, so calls about several controllers may
// come at once.
class JsonFlashWriter final : public fleet::RunObserver {
public:
    explicit JsonFlashWriter(std::FILE* out = stdout) : out_(out) {}
    void event(const flash::Target& target, const flash::FlashEvent& event) override;
    void finished(const flash::FlashOutcome& outcome) override;
    std::chrono::milliseconds progress_interval() const override { return JSON_PROGRESS_EVERY; }
    // {"event":"warning",...} (history_warning_event), before the result line.
    void history_not_written(const history::Fault& fault) override;
    fleet::ObserverCalls calls() const override { return fleet::ObserverCalls::concurrent; }

private:
    void line(const nlohmann::ordered_json& object);
    StreamWriter out_;
};

// {"event":"message","ip_address","text","level"}: level null when none.
nlohmann::ordered_json message_event(const flash::Target& target, const flash::Notice& notice);
// {"event":"progress","ip_address","done","total","unit"}
nlohmann::ordered_json progress_event(const flash::Target& target, const flash::TransferProgress& progress);
// {"event":"result","ip_address","success","message","level"} with
// "duration_s" and "speed_kbps" of the upload when it had them.
nlohmann::ordered_json result_event(const flash::FlashOutcome& outcome);

// The summary object of one controller: every member, null where unknown;
// "host_name" only for a controller given by host name, "web_port" only
// for one given with ":port" (so that --retry-failed finds it again);
// "started" false for one the run never started; with `form.firmware` also
// "fw_tag", "firmware" and "firmware_version".
nlohmann::ordered_json outcome_object(const flash::FlashOutcome& outcome, SummaryForm form = {});

// {"event":"summary","results":[...],"totals":{"flashed","skipped","failed","interrupted","not_started"}}
// as one line; a dry run's is {"event":"summary","dry_run":true,"results":[...],
// "totals":{"would_flash","skipped","failed","interrupted","not_started"}}.
std::string summary_json(const std::vector<flash::FlashOutcome>& outcomes, SummaryForm form = {});

}  // namespace vx::cli
