#include "gui/fleet_list.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "device/fleet/target_address.hpp"

namespace vx::gui {

namespace {

constexpr std::string_view WAITING_TEXT = "Waiting";
constexpr std::string_view STARTED_TEXT = "Starting";
constexpr std::string_view FLASHED_TEXT = "Flashed";

std::string lowered(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
    return low;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

int bar_number(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT32_MAX)); }

}  // namespace

std::string fleet_summary(const std::vector<fleet::ControllerOutcome>& outcomes) {
    int flashed = 0;
    int skipped = 0;
    int failed = 0;
    for (const auto& outcome : outcomes) {
        if (!outcome.success.value_or(false)) ++failed;
        else if (outcome.skipped.value_or(false)) ++skipped;
        else ++flashed;
    }
    return std::to_string(flashed) + " flashed, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
           " failed";
}

std::string outcome_text(const fleet::ControllerOutcome& outcome) {
    if (outcome.success.value_or(false) && !outcome.skipped.value_or(false)) return std::string(FLASHED_TEXT);
    return outcome.message.value_or(std::string());
}

FleetList::FleetList(const std::vector<ListedDevice>& discovered) {
    for (const auto& device : discovered) {
        const bool listed = std::any_of(rows_.begin(), rows_.end(), [&](const FleetRow& row) {
            return row.target.ip_address == device.ip_address;
        });
        if (listed) continue;
        FleetRow row;
        row.target = {device.ip_address, device.name};
        row.version = device.version;
        rows_.push_back(std::move(row));
    }
}

void FleetList::set_filter(const std::string& text) { filter_ = lowered(trimmed(text)); }

bool FleetList::shown(std::size_t row) const {
    if (filter_.empty()) return true;
    const FleetRow& r = rows_.at(row);
    const auto holds = [this](std::string_view text) { return lowered(text).find(filter_) != std::string::npos; };
    return holds(r.target.ip_address) || holds(r.target.name.value_or("")) || holds(r.version);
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

AddResult FleetList::add_address(const std::string& text) {
    const std::string address = trimmed(text);
    if (!fleet::is_address_or_host_name(address)) return AddResult::invalid;
    for (auto& row : rows_) {
        if (row.target.ip_address == address) {
            row.checked = true;
            return AddResult::already_listed;
        }
    }
    FleetRow row;
    row.target = {address, std::nullopt};
    rows_.push_back(std::move(row));
    return AddResult::added;
}

std::vector<fleet::Target> FleetList::begin_run() {
    std::vector<fleet::Target> targets;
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

std::optional<std::size_t> FleetList::run_row(const std::string& address) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].in_run && rows_[i].target.ip_address == address) return i;
    return std::nullopt;
}

std::optional<std::size_t> FleetList::started(const fleet::Target& target) {
    const auto row = run_row(target.ip_address);
    if (row) rows_[*row].status = STARTED_TEXT;
    return row;
}

std::optional<std::size_t> FleetList::progress(const fleet::Target& target, const flash::ProgressMessage& message) {
    const auto row = run_row(target.ip_address);
    if (!row) return row;
    FleetRow& r = rows_[*row];
    if (message.msg) r.status = *message.msg;
    if (const auto& bar = message.progress) {
        if (bar->maximum) r.progress_maximum = bar_number(*bar->maximum);
        if (bar->value) r.progress = bar_number(*bar->value);
    }
    return row;
}

std::optional<std::size_t> FleetList::finished(const fleet::ControllerOutcome& outcome) {
    const auto row = run_row(outcome.ip_address.value_or(""));
    if (!row) return row;
    FleetRow& r = rows_[*row];
    r.outcome = outcome;
    r.status = outcome_text(outcome);
    if (outcome.success.value_or(false) && r.progress_maximum > 0) r.progress = r.progress_maximum;
    return row;
}

std::vector<fleet::ControllerOutcome> FleetList::outcomes() const {
    std::vector<fleet::ControllerOutcome> ended;
    for (const auto& row : rows_)
        if (row.in_run && row.outcome) ended.push_back(*row.outcome);
    return ended;
}

}  // namespace vx::gui
