/*
 * Checks that vx::cli::parse_timeout turns plain, decimal and exponent numbers from 0.1 to 60 into
 * seconds, and throws UsageError for anything outside that range or not a bare number.
 */
#include <gtest/gtest.h>

#include "cli/command_input.hpp"
#include "common/errors.hpp"

namespace {

TEST(Timeout, NumbersFromATenthToAMinute) {
    const std::pair<const char*, double> good[] = {{"0.1", 0.1}, {"0.5", 0.5}, {"2", 2.0}, {"60", 60.0}, {"1e1", 10.0}};
    for (const auto& [text, seconds] : good) EXPECT_DOUBLE_EQ(vx::cli::parse_timeout(text), seconds) << text;
}

TEST(Timeout, EverythingElseIsAUsageError) {
    for (const char* text : {"-1", "0", "0.09", "60.5", "1e9", "abc", "", "2s", " 2", "nan", "inf", "0x10"})
        EXPECT_THROW(vx::cli::parse_timeout(text), vx::UsageError) << text;
}

}  // namespace
