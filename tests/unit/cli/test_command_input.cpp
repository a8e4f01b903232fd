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

TEST(ControllerAddress, DottedAddressesNeedNoLookup) {
    EXPECT_EQ(vx::cli::controller_address("10.77.1.10"), "10.77.1.10");
    EXPECT_EQ(vx::cli::controller_address("127.0.0.1:8080"), "127.0.0.1:8080");
    EXPECT_EQ(vx::cli::controller_address("localhost"), "127.0.0.1");
    EXPECT_EQ(vx::cli::controller_address("localhost:81"), "127.0.0.1:81");
}

TEST(ControllerAddress, NamesThatCannotBeResolvedAreRefused) {
    // None asks a name server: the resolver refuses an empty label itself.
    for (const char* text : {"", ":80", "no..such.host"})
        EXPECT_THROW(vx::cli::controller_address(text), vx::AddressResolutionError) << text;
}

}  // namespace
