#include <gtest/gtest.h>

#include "cli/output.hpp"
#include "device/discovery/reply.hpp"

namespace {

vx::discovery::device_data office() {
    auto record = *vx::discovery::parse_discovery_reply("Office\r\n00-04-A3-11-22-33\r\n1.16\r\n3.5\r\n",
                                                        "192.168.1.100", "x");
    return record;
}

TEST(DiscoveryLine, FixedWidthFieldsOf85Characters) {
    const std::string line = vx::cli::discovery_line(office());
    EXPECT_EQ(line,
              "192.168.1.100       Office              00:04:A3:11:22:33   3.5       1.16           ");
    EXPECT_EQ(line.size(), 85u);
}

TEST(DiscoveryLine, LongValueWrittenWholeAndLaterFieldsMoveRight) {
    auto record = office();
    record.name = std::string(25, 'n');
    const std::string line = vx::cli::discovery_line(record);
    EXPECT_EQ(line.find("00:04:A3"), 45u);  // character 46 instead of 41
    EXPECT_EQ(line.size(), 90u);
}

TEST(DiscoveryLine, WidthsCountCodePoints) {
    auto record = office();
    record.name = "K\u00fcche";
    const std::string line = vx::cli::discovery_line(record);
    EXPECT_EQ(line.substr(20, 21), "K\u00fcche" + std::string(15, ' '));
}

TEST(DiscoveryLine, UndetectedHardwareIsTenSpaces) {
    auto record = office();
    record.hw_version = "";
    EXPECT_EQ(vx::cli::discovery_line(record).substr(60, 10), std::string(10, ' '));
}

struct SafeCase {
    std::string raw;
    std::string shown;
};

class TerminalSafe : public testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafe, ControlCharactersBecomeVisibleEscapes) {
    EXPECT_EQ(vx::cli::terminal_safe(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalSafe,
                         testing::Values(SafeCase{"plain K\u00fcche", "plain K\u00fcche"},
                                         SafeCase{"\x1b[2J", "\\x1b[2J"}, SafeCase{std::string("a\0b", 3), "a\\x00b"},
                                         SafeCase{"tab\there", "tab\\x09here"}, SafeCase{"del\x7f", "del\\x7f"},
                                         SafeCase{"csi\u009b", "csi\\x9b"}, SafeCase{"\u00a0nbsp", "\u00a0nbsp"}));

TEST(DiscoveryLine, EscapesCountInTheWidth) {
    auto record = office();
    record.name = "\x1b]0;x\x07";
    const std::string line = vx::cli::discovery_line(record);
    EXPECT_EQ(line.substr(20, 20), "\\x1b]0;x\\x07" + std::string(8, ' '));
    EXPECT_EQ(record.name, "\x1b]0;x\x07");  // the record keeps the raw text
}

}  // namespace
