// A record as a person reads it, one short text per column: the terminal's
// table of `history` and the window's list show the same.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "device/history/record.hpp"

namespace vx::history {

inline constexpr std::array<std::string_view, 7> ROW_HEADINGS = {"Time",    "Address", "Name",  "Model",
                                                                 "Version", "File",    "Result"};

// Every text is one line of valid UTF-8 with control characters escaped.
struct RecordRow {
    std::string time;      // started_at
    std::string address;   // ip_address, else host_name
    std::string name;
    std::string model;     // "VX 3.5": device and hw_version
    std::string versions;  // "1.16 → 1.20", "?" for a version not known
    std::string file;      // the firmware file's name without its folder
    std::string result;    // the outcome, with the message unless flashed
    std::array<std::string_view, 7> cells() const { return {time, address, name, model, versions, file, result}; }
};

RecordRow record_row(const FlashRecord& record);

}  // namespace vx::history
