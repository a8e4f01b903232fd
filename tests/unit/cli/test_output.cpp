#include <gtest/gtest.h>

#include "cli/output.hpp"
#include "device/discovery/reply.hpp"

namespace {

// The same sample reply as the JSON tests but with hardware 3.5; the third argument is not
// examined here.
vx::discovery::device_data office() {
    auto record = *vx::discovery::parse_discovery_reply("Office\r\n00-04-A3-11-22-33\r\n1.16\r\n3.5\r\n",
                                                        "192.168.1.100", "x");
    return record;
}

TEST(DiscoveryLine, FixedWidthFieldsOf85Characters) {
    const std::string line = vx::cli::discovery_line(office());
    EXPECT_EQ(line,
              "192.168.1.100       Office              00:04:A3:11:22:33   3.5       1.16           ");
    // The total is 20 + 20 + 20 + 10 + 15 = 85.
    EXPECT_EQ(line.size(), 85u);
}

TEST(DiscoveryLine, LongValueWrittenWholeAndLaterFieldsMoveRight) {
    auto record = office();
    record.name = std::string(25, 'n');
    const std::string line = vx::cli::discovery_line(record);
    // A 25-character name with no padding puts the MAC at 20 + 25 = 45, and the line grows by 5 to
    // 90.
    EXPECT_EQ(line.find("00:04:A3"), 45u);  // character 46 instead of 41
    EXPECT_EQ(line.size(), 90u);
}

TEST(DiscoveryLine, WidthsCountCodePoints) {
    auto record = office();
    record.name = "K\u00fcche";
    const std::string line = vx::cli::discovery_line(record);
    // "Küche" is 6 bytes but 5 code points, so it gets 15 spaces to fill 20 code points, a 21-byte
    // substring.
    EXPECT_EQ(line.substr(20, 21), "K\u00fcche" + std::string(15, ' '));
}

TEST(DiscoveryLine, UndetectedHardwareIsTenSpaces) {
    auto record = office();
    record.hw_version = "";
    // An empty hardware field is 10 spaces at offset 60, after three 20-wide fields.
    EXPECT_EQ(vx::cli::discovery_line(record).substr(60, 10), std::string(10, ' '));
}

struct SafeCase {
    std::string raw;
    std::string shown;
};

class TerminalSafe : public testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafe, UnsafeCharactersBecomeVisibleEscapes) {
    EXPECT_EQ(vx::cli::terminal_safe(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalSafe,
                         testing::Values(SafeCase{"plain K\u00fcche", "plain K\u00fcche"},
                                         SafeCase{"\x1b[2J", "\\x1b[2J"}, SafeCase{std::string("a\0b", 3), "a\\x00b"},
                                         SafeCase{"tab\there", "tab\\x09here"}, SafeCase{"del\x7f", "del\\x7f"},
                                         SafeCase{"csi\u009b", "csi\\x9b"}, SafeCase{"\u00a0nbsp", "\u00a0nbsp"},
                                         // a status text as a hostile device sends it
                                         SafeCase{"403 Forbidden\x1b]0;PWNED\x07\x1b[31m",
                                                  "403 Forbidden\\x1b]0;PWNED\\x07\\x1b[31m"},
                                         // bytes that are no UTF-8 cannot hide a control behind them
                                         SafeCase{"\xc0\x1b[31m", "\ufffd\\x1b[31m"},
                                         SafeCase{"\xe2\x80\x1b]0;x\x07", "\ufffd\ufffd\\x1b]0;x\\x07"},
                                         SafeCase{"\xc2\x9b" "2J", "\\x9b" "2J"},
                                         // text that reorders or hides what is shown around it
                                         SafeCase{"txt.\u202eexe", "txt.\\u202eexe"},
                                         SafeCase{"\u2066a\u2069\u2067b\u2068", "\\u2066a\\u2069\\u2067b\\u2068"},
                                         SafeCase{"a\u200bb\u200fc\u061cd\ufeff", "a\\u200bb\\u200fc\\u061cd\\ufeff"},
                                         SafeCase{"\u2028\u2029\u2060", "\\u2028\\u2029\\u2060"},
                                         SafeCase{"\u200a\u2010\u2070", "\u200a\u2010\u2070"}));

TEST(DiscoveryLine, EscapesCountInTheWidth) {
    auto record = office();
    record.name = "\x1b]0;x\x07";
    const std::string line = vx::cli::discovery_line(record);
    // The 6 raw bytes become 12 characters of escapes, so the padding is 8, not 14.
    EXPECT_EQ(line.substr(20, 20), "\\x1b]0;x\\x07" + std::string(8, ' '));
    EXPECT_EQ(record.name, "\x1b]0;x\x07");  // the record keeps the raw text
}

TEST(DiscoveryLine, ReorderingCharactersAreShownAndCountInTheWidth) {
    auto record = office();
    record.name = "Office\u202e";
    EXPECT_EQ(vx::cli::discovery_line(record).substr(20, 20), "Office\\u202e" + std::string(8, ' '));
}

}  // namespace
