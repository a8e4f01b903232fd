// The flash history as `vxtools history` prints it: a table for people,
// JSON for scripts (CSV comes from device/history/csv).
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "device/history/record.hpp"

namespace vx::cli {

// A heading line, then one line per record (history::record_row); each
// column as wide as its widest text, two spaces apart, the last unpadded.
std::string history_table(std::span<const history::FlashRecord> records);

// Every field under its name (history::FIELDS), null where unknown.
nlohmann::ordered_json history_object(const history::FlashRecord& record);

// One array of the records in the order given, and a line break.
std::string history_json(std::span<const history::FlashRecord> records);

}  // namespace vx::cli
