/*
 * Formats and parses the history's UTC timestamps. utc_timestamp and day_start both end in the
 * same snprintf-based formatter, so a stored started_at and a day_start bound are text of one form
 * and compare as such.
 */
#include "device/history/time_text.hpp"

#include <cstdio>

namespace vx::history {

namespace {

// day_start checks its input against this form one character at a time: a D needs a digit, and any
// other character must match itself.
constexpr std::string_view DATE_FORM = "DDDD-DD-DD";  // D: a digit

using TimeOfDay = std::chrono::hh_mm_ss<std::chrono::seconds>;

std::string timestamp(const std::chrono::year_month_day& date, const TimeOfDay& time) {
    // The text is at most 22 characters, for year -32767, so 32 bytes never truncate it.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

int digits_value(std::string_view digits) {
    int value = 0;
    // Only called on characters day_start has already checked to be digits; "05" gives 5.
    for (const char digit : digits) value = value * 10 + (digit - '0');
    return value;
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    // floor rather than a cast, so a time before 1970 still falls in its own second and day, and
    // seconds - day stays between 0 and 86399.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    return timestamp(std::chrono::year_month_day(day), TimeOfDay(seconds - day));
}

std::optional<std::string> day_start(std::string_view date) {
    if (date.size() != DATE_FORM.size()) return std::nullopt;
    for (std::size_t i = 0; i < date.size(); ++i) {
        const bool digit = date[i] >= '0' && date[i] <= '9';
        if (DATE_FORM[i] == 'D' ? !digit : date[i] != DATE_FORM[i]) return std::nullopt;
    }
    const std::chrono::year_month_day day{std::chrono::year(digits_value(date.substr(0, 4))),
                                          std::chrono::month(static_cast<unsigned>(digits_value(date.substr(5, 2)))),
                                          std::chrono::day(static_cast<unsigned>(digits_value(date.substr(8, 2))))};
    // The form alone is not enough: "2023-02-29" has the form but no such day exists, so it gives
    // nothing.
    if (!day.ok()) return std::nullopt;
    return timestamp(day, TimeOfDay(std::chrono::seconds(0)));
}

}  // namespace vx::history
