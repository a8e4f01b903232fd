/*
 * Formats a history record as seven display cells. Each cell has invalid UTF-8 replaced and
 * control characters escaped.
 */
#include "device/history/row.hpp"

#include <filesystem>

#include "device/model/utf8.hpp"

namespace vx::history {

namespace {

std::string shown(std::string_view text) { return model::terminal_safe(model::replace_invalid_utf8(text)); }

std::string joined(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    if (first && second) return *first + " " + *second;
    // With one part missing, the other is shown alone; with both missing, the text is empty.
    return first.value_or(second.value_or(""));
}

}  // namespace

RecordRow record_row(const FlashRecord& record) {
    RecordRow row;
    row.time = shown(record.started_at);
    row.address = shown(record.ip_address.value_or(record.host_name.value_or("")));
    row.name = shown(record.name.value_or(""));
    row.model = shown(joined(record.device, record.hw_version));
    // A version cell appears only when at least one version is known. For example, before "1.16"
    // with after unknown gives "1.16 → ?".
    if (record.sw_version_before || record.sw_version_after)
        row.versions =
            shown(record.sw_version_before.value_or("?") + " \u2192 " + record.sw_version_after.value_or("?"));
    row.file = shown(std::filesystem::path(record.firmware_file).filename().string());
    std::string result = record.outcome;
    // A flashed result shows no message, and an empty message adds no colon.
    if (record.outcome != OUTCOME_FLASHED && record.message && !record.message->empty())
        result += ": " + *record.message;
    row.result = shown(result);
    return row;
}

}  // namespace vx::history
