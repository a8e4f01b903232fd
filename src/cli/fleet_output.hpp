// What a fleet flash prints: events of every controller as they happen,
// then a summary. Text for people, JSON Lines for scripts.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "device/fleet/fleet_run.hpp"

namespace vx::cli {

// Progress per controller is thinned to one line in this time (text) ...
inline constexpr std::chrono::milliseconds TEXT_PROGRESS_EVERY{1000};
// ... and to one event in this time (JSON); the last always shows.
inline constexpr std::chrono::milliseconds JSON_PROGRESS_EVERY{100};

// Keeps, per controller, whether a progress report is due.
class ProgressThinning {
public:
    explicit ProgressThinning(std::chrono::milliseconds every) : every_(every) {}
    // Notes a bar's new maximum.
    void set_total(const std::string& address, std::int64_t total) { totals_[address] = total; }
    std::optional<std::int64_t> total(const std::string& address) const;
    // True when `done` is to be shown now: the first, the last, or the
    // first after the interval.
    bool due(const std::string& address, std::int64_t done);

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds every_;
    std::map<std::string, std::int64_t> totals_;
    std::map<std::string, Clock::time_point> last_;
};

// "[10.0.0.5] Starting bootloader mode via HTTP..." lines.
class TextFleetOutput final : public fleet::FleetObserver {
public:
    explicit TextFleetOutput(std::FILE* out = stdout) : out_(out), thinning_(TEXT_PROGRESS_EVERY) {}
    void progress(const fleet::Target& target, const flash::ProgressMessage& message) override;
    void finished(const fleet::ControllerOutcome& outcome) override;

private:
    void line(const std::string& address, const std::string& text);
    std::FILE* out_;
    ProgressThinning thinning_;
};

// One JSON object per line, each with "ip_address".
class JsonFleetOutput final : public fleet::FleetObserver {
public:
    explicit JsonFleetOutput(std::FILE* out = stdout) : out_(out), thinning_(JSON_PROGRESS_EVERY) {}
    void progress(const fleet::Target& target, const flash::ProgressMessage& message) override;
    void finished(const fleet::ControllerOutcome& outcome) override;

private:
    std::FILE* out_;
    ProgressThinning thinning_;
};

// "flashed", "skipped", "failed: <reason>", "interrupted: <reason>".
std::string result_text(const fleet::ControllerOutcome& outcome);

// The table: address, name, version before and after, result, seconds; and
// a count line such as "9 flashed, 1 skipped, 2 failed".
std::string summary_table(const std::vector<fleet::ControllerOutcome>& outcomes);

// {"event": "summary", "results": [...]} as one line.
std::string summary_json(const std::vector<fleet::ControllerOutcome>& outcomes);

}  // namespace vx::cli
