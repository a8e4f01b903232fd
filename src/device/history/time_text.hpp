// Times as the history writes them: UTC in ISO 8601, to the second, with
// "Z"; text of that form sorts by time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vx::history {

// "2024-05-01T12:34:56Z"
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// The start of the day `date` ("YYYY-MM-DD", a date that exists) in UTC:
// "2024-05-01T00:00:00Z". Nothing for any other text.
std::optional<std::string> day_start(std::string_view date);

}  // namespace vx::history
