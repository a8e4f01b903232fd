// The discovery as CSV (RFC 4180 quoting, UTF-8) for spreadsheets and
// inventory jobs; the command line and the window write the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "device/discovery/reply.hpp"

namespace vx::discovery {

inline constexpr std::string_view CSV_HEADER = "ip_address,name,mac_address,hw_version,sw_version,device";

// One field: a text a spreadsheet would run as a formula (starting with
// '=', '+', '-', '@', tab or carriage return) gets a leading "'"; control
// characters are written as visible escapes ("\x1b") as on the terminal, so
// a field is never more than one line; a field holding a comma or a quote is
// quoted, its quotes doubled. Invalid UTF-8 bytes become U+FFFD.
std::string csv_field(std::string_view text);

// The header line and one line per record, each ended by a line feed.
std::string discovery_csv(const std::vector<discovery::device_data>& records);

}  // namespace vx::discovery
