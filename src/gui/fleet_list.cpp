/*
 * Holds the rows behind the fleet dialog and the texts it shows for them. Rows start from the
 * discovered devices, one per IP address, and grow by addresses typed in; each row carries its
 * check, its run state, its progress and its outcome. begin_run marks the checked rows as in the
 * run and returns their targets. started, event and finished then find the matching row among
 * those in the run, update it, and return its index so the dialog can redraw it. outcomes gathers
 * the results of the rows that have finished.
 */
#include "gui/fleet_list.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

#include "device/fleet/tally.hpp"

namespace vx::gui {

namespace {

constexpr std::string_view WAITING_TEXT = "Waiting";
constexpr std::string_view STARTED_TEXT = "Starting";
constexpr std::string_view FLASHED_TEXT = "Flashed";

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowered(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
    return low;
}

// Text of spaces, tabs and line breaks only gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The bars take an int, so 5000000000 becomes INT32_MAX and a negative count becomes 0.
int bar_number(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT32_MAX)); }

// A controller given by name is known by its name until it is resolved.
bool same_controller(const flash::Target& a, const flash::Target& b) {
    // Once either side has a host name, both must have the same one; a row known only by address
    // never matches a target given by name.
    if (a.host_name || b.host_name) return a.host_name == b.host_name;
    return a.ip_address == b.ip_address;
}

}  // namespace

std::string fleet_summary(const std::vector<flash::FlashOutcome>& outcomes) {
    return fleet::tally_text(fleet::tally(outcomes));
}

// Rows without a model tag are not counted. Fewer than two distinct tags gives an empty string,
// meaning no mix; tags come out sorted, e.g. checked vx35, vx25, vx25 gives "vx25: 2, vx35: 1".
std::string checked_models(const std::vector<FleetRow>& rows) {
    std::map<std::string, int> count_by_tag;
    for (const FleetRow& row : rows)
        if (row.checked && row.fw_tag) ++count_by_tag[*row.fw_tag];
    if (count_by_tag.size() < 2) return {};
    std::string text;
    for (const auto& [tag, count] : count_by_tag) text += (text.empty() ? "" : ", ") + tag + ": " + std::to_string(count);
    return text;
}

std::string outcome_text(const flash::FlashOutcome& outcome) {
    if (outcome.flashed()) return std::string(FLASHED_TEXT);
    return outcome.message;
}

// Discovered devices are matched by IP address only; of two with the same address, the first is
// kept.
FleetList::FleetList(const std::vector<ListedDevice>& discovered) {
    for (const auto& device : discovered) {
        const bool listed = std::any_of(rows_.begin(), rows_.end(), [&](const FleetRow& row) {
            return row.target.ip_address == device.ip_address;
        });
        if (listed) continue;
        FleetRow row;
        row.target.ip_address = device.ip_address;
        row.target.name = device.name;
        row.target.mac_address = device.mac_address;
        row.version = device.version;
        row.fw_tag = device.fw_tag;
        rows_.push_back(std::move(row));
    }
}

void FleetList::set_filter(const std::string& text) { filter_ = lowered(trimmed(text)); }

// The filter is already trimmed and lower-cased; a row is shown when any one of its address, host
// name, name or version contains it, case-insensitively.
bool FleetList::shown(std::size_t row) const {
    if (filter_.empty()) return true;
    const FleetRow& r = rows_.at(row);
    const auto holds = [this](std::string_view text) { return lowered(text).find(filter_) != std::string::npos; };
    return holds(r.target.ip_address) || holds(r.target.host_name.value_or("")) || holds(r.target.name.value_or("")) ||
           holds(r.version);
}

void FleetList::set_checked(std::size_t row, bool checked) { rows_.at(row).checked = checked; }

void FleetList::select_all() {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (shown(i)) rows_[i].checked = true;
}

void FleetList::select_none() {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (shown(i)) rows_[i].checked = false;
}

std::size_t FleetList::checked_count() const {
    return static_cast<std::size_t>(std::count_if(rows_.begin(), rows_.end(), [](const FleetRow& r) { return r.checked; }));
}

// A known controller is checked rather than added twice; a new row starts unresolved, with no
// version or model tag.
AddResult FleetList::add_address(const std::string& text) {
    const auto address = flash::ControllerAddress::parse(trimmed(text));
    if (!address) return AddResult::invalid;
    const flash::Target target = flash::unresolved_target(*address);
    for (auto& row : rows_) {
        if (same_controller(row.target, target)) {
            row.checked = true;
            return AddResult::already_listed;
        }
    }
    FleetRow row;
    row.target = target;
    rows_.push_back(std::move(row));
    return AddResult::added;
}

std::vector<flash::Target> FleetList::begin_run() {
    std::vector<flash::Target> targets;
    // Every row is reset, so the last run's statuses, bars and outcomes are cleared, and rows left
    // out get an empty status.
    for (auto& row : rows_) {
        row.in_run = row.checked;
        row.outcome.reset();
        row.progress = 0;
        row.progress_maximum = 0;
        row.status = row.in_run ? std::string(WAITING_TEXT) : std::string();
        if (row.in_run) targets.push_back(row.target);
    }
    return targets;
}

std::optional<std::size_t> FleetList::run_row(const flash::Target& target) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].in_run && same_controller(rows_[i].target, target)) return i;
    return std::nullopt;
}

std::optional<std::size_t> FleetList::started(const flash::Target& target) {
    const auto row = run_row(target);
    if (!row) return row;
    rows_[*row].status = STARTED_TEXT;
    // The address is taken from the report, so a row given by name shows the address it resolved
    // to.
    rows_[*row].target.ip_address = target.ip_address;
    return row;
}

std::optional<std::size_t> FleetList::event(const flash::Target& target, const flash::FlashEvent& event) {
    const auto row = run_row(target);
    if (!row) return row;
    FleetRow& r = rows_[*row];
    if (const auto* notice = std::get_if<flash::Notice>(&event)) {
        r.status = notice->text;
    } else if (const auto* started = std::get_if<flash::TransferStarted>(&event)) {
        // A transfer's start sets only the bar's maximum; event types not handled here leave the
        // row unchanged, though its index is still returned.
        r.progress_maximum = bar_number(started->total);
    } else if (const auto* progress = std::get_if<flash::TransferProgress>(&event)) {
        r.status = flash::progress_text(*progress);
        r.progress_maximum = bar_number(progress->total);
        r.progress = bar_number(progress->done);
    }
    return row;
}

std::optional<std::size_t> FleetList::finished(const flash::FlashOutcome& outcome) {
    const auto row = run_row(outcome.target);
    if (!row) return row;
    FleetRow& r = rows_[*row];
    r.outcome = outcome;
    r.status = outcome_text(outcome);
    if (outcome.target.resolved()) r.target.ip_address = outcome.target.ip_address;
    // On success the bar is filled completely, but only when a transfer size was known.
    if (outcome.success && r.progress_maximum > 0) r.progress = r.progress_maximum;
    return row;
}

std::vector<flash::FlashOutcome> FleetList::outcomes() const {
    std::vector<flash::FlashOutcome> ended;
    for (const auto& row : rows_)
        if (row.in_run && row.outcome) ended.push_back(*row.outcome);
    return ended;
}

}  // namespace vx::gui
