// The history's times: UTC to the second, and the --since day.
#include "device/history/time_text.hpp"

#include <gtest/gtest.h>

namespace {

// Fractions are dropped, not rounded: 23:05:09.999 on the leap day prints as 09 seconds. The
// clock's zero point prints as the epoch with a trailing Z.
TEST(HistoryTime, UtcToTheSecondEndingInZ) {
    using namespace std::chrono;
    const sys_days day = year(2024) / February / 29;
    EXPECT_EQ(vx::history::utc_timestamp(day + hours(23) + minutes(5) + seconds(9) + milliseconds(999)),
              "2024-02-29T23:05:09Z");
    EXPECT_EQ(vx::history::utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

// start is nullopt where day_start must refuse the text.
struct DayCase {
    std::string text;
    std::optional<std::string> start;
    // PrintToString escapes the text, so cases with spaces, a NUL or non-ASCII bytes read clearly
    // in failure output.
    friend void PrintTo(const DayCase& day, std::ostream* out) { *out << testing::PrintToString(day.text); }
};

class HistoryDay : public testing::TestWithParam<DayCase> {};

TEST_P(HistoryDay, OnlyADateThatExists) { EXPECT_EQ(vx::history::day_start(GetParam().text), GetParam().start); }

// Only an exact YYYY-MM-DD naming a real date is accepted. 2000 was a leap year and 1900 was not,
// since a century year must divide by 400. Short fields, other separators, padding, a sign and a
// trailing time are refused. So is the ten-byte text whose last byte is a NUL, and non-ASCII bytes
// in place of the year.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryDay,
    testing::Values(DayCase{"2024-05-01", "2024-05-01T00:00:00Z"}, DayCase{"2024-02-29", "2024-02-29T00:00:00Z"},
                    DayCase{"2000-02-29", "2000-02-29T00:00:00Z"}, DayCase{"9999-12-31", "9999-12-31T00:00:00Z"},
                    DayCase{"2023-02-29", std::nullopt}, DayCase{"1900-02-29", std::nullopt},
                    DayCase{"2024-04-31", std::nullopt}, DayCase{"2024-13-01", std::nullopt},
                    DayCase{"2024-00-10", std::nullopt}, DayCase{"2024-01-00", std::nullopt},
                    DayCase{"2024-1-01", std::nullopt}, DayCase{"24-01-01", std::nullopt},
                    DayCase{"2024/01/01", std::nullopt}, DayCase{"2024-01-01 ", std::nullopt},
                    DayCase{" 2024-01-1", std::nullopt}, DayCase{"+024-01-01", std::nullopt},
                    DayCase{"2024-01-01T00:00:00Z", std::nullopt}, DayCase{"", std::nullopt},
                    DayCase{std::string("2024-01-0\0", 10), std::nullopt},
                    DayCase{"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-01-01", std::nullopt}));

}  // namespace
