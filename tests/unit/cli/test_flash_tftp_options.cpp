// The TFTP options of `flash`: nothing asked for unless given, values taken
// as given, and a bad value refused with one line and status 2 before the
// command runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_status.hpp"
#include "cli/tftp_options.hpp"

namespace vx::cli {
namespace {

// What one parse left behind: the options filled in, the status if the parse was ended, what went
// to stderr, and whether the command ran.
struct Parsed {
    tftp::TransferOptions options;
    std::optional<int> refused;  // the status, when the parse was ended
    std::string stderr_text;
    bool ran = false;  // the command's own callback
};

// Builds an app with a single "flash" subcommand that holds the TFTP options; its callback only
// marks that the command ran.
Parsed parse(std::vector<std::string> args) {
    Parsed parsed;
    CLI::App app;
    auto* command = app.add_subcommand("flash");
    add_tftp_options(*command, parsed.options);
    command->callback([&parsed] { parsed.ran = true; });
    // After the reverse, "flash" is the last element, so it is taken before any of the options.
    args.insert(args.begin(), "flash");
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    ::testing::internal::CaptureStderr();
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the message and returns the status; every bad case expects EXIT_USAGE.
        parsed.refused = app.exit(error);
    }
    parsed.stderr_text = ::testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(TftpOptions, NothingIsAskedForUnlessGiven) {
    const Parsed parsed = parse({});
    EXPECT_TRUE(parsed.ran);
    // empty() holds when neither option was given, leaving both values unset.
    EXPECT_TRUE(parsed.options.empty());
}

// Each case is {blksize, windowsize}, with std::nullopt where the option was not given. The ends
// of both ranges (8, 65464, 1, 64) are accepted, as is the --opt=value form.
TEST(TftpOptions, ValuesWithinTheirRangesAreTaken) {
    const struct {
        std::vector<std::string> args;
        tftp::TransferOptions options;
    } cases[] = {
        {{"--tftp-blksize", "1428"}, {1428, std::nullopt}},
        {{"--tftp-blksize", "8", "--tftp-windowsize", "64"}, {8, 64}},
        {{"--tftp-blksize=65464", "--tftp-windowsize=1"}, {65464, 1}},
        {{"--tftp-windowsize", "16"}, {std::nullopt, 16}},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse(c.args);
        EXPECT_TRUE(parsed.ran) << c.args.front();
        EXPECT_EQ(parsed.options, c.options) << c.args.front();
    }
}

TEST(TftpOptions, ABadValueIsOneLineAndStatus2) {
    // The bad values go one below and one above each range and include a negative, an exponent,
    // 2^64+1 (past any 64-bit integer) and an escape sequence, which must be echoed as "\x1b" text
    // rather than as the raw byte.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--tftp-blksize", "7"}, "Error: --tftp-blksize takes a whole number from 8 to 65464, not '7'\n"},
        {{"--tftp-blksize", "65465"},
         "Error: --tftp-blksize takes a whole number from 8 to 65464, not '65465'\n"},
        {{"--tftp-blksize", "-512"},
         "Error: --tftp-blksize takes a whole number from 8 to 65464, not '-512'\n"},
        {{"--tftp-blksize", "1e3"},
         "Error: --tftp-blksize takes a whole number from 8 to 65464, not '1e3'\n"},
        {{"--tftp-blksize", "18446744073709551617"},
         "Error: --tftp-blksize takes a whole number from 8 to 65464, not '18446744073709551617'\n"},
        {{"--tftp-windowsize", "0"}, "Error: --tftp-windowsize takes a whole number from 1 to 64, not '0'\n"},
        {{"--tftp-windowsize", "65"},
         "Error: --tftp-windowsize takes a whole number from 1 to 64, not '65'\n"},
        {{"--tftp-windowsize", "\x1b[2J"},
         "Error: --tftp-windowsize takes a whole number from 1 to 64, not '\\x1b[2J'\n"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse(c.args);
        // A refused parse must also keep the command's callback from running.
        EXPECT_EQ(parsed.refused, EXIT_USAGE) << c.line;
        EXPECT_FALSE(parsed.ran) << c.line;
        // The whole stderr text must be exactly one line starting with "Error: ".
        EXPECT_EQ(parsed.stderr_text, c.line);
    }
}

}  // namespace
}  // namespace vx::cli
