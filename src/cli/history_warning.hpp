// What a flash says when its record could not be written to the history:
// the flash itself keeps its output and status; this is one line more.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "device/history/fault.hpp"

namespace vx::cli {

// "Warning: the flash history could not be written: FILE: REASON", for
// standard error, terminal-safe, without the line break.
std::string history_warning_line(const history::Fault& fault);

// {"event": "warning", "text": "the flash history could not be written:
// FILE: REASON", "kind": "not_database"}: the line of `flash --json` (write
// it with json_text).
nlohmann::ordered_json history_warning_event(const history::Fault& fault);

// Writes the line, with its line break, on `err` (standard error).
void write_history_warning(std::FILE* err, const history::Fault& fault);

}  // namespace vx::cli
