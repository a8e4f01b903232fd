// Any bytes as the day of `history --since`: either refused, or a date in
// the form YYYY-MM-DD that exists, whose day start repeats it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/history/time_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto start = vx::history::day_start(input);
    if (!start) return 0;
    if (input.size() != 10 || *start != input + "T00:00:00Z") std::abort();
    // What it took is a date that exists: its day start is itself again.
    if (vx::history::day_start(start->substr(0, 10)) != start) std::abort();
    return 0;
}
