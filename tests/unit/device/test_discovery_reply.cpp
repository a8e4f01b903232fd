/*
 * Tests how a discovery reply datagram becomes a device record, and tests the lossy UTF-8 decoder.
 * The reply table runs each row through the parser with one fixed sender and one fixed own
 * address. Separate tests cover a reply from the own address and a reply of thousands of lines. A
 * second table pairs raw bytes with the text left after decoding.
 */
#include <gtest/gtest.h>

#include "device/discovery/reply.hpp"
#include "device/model/utf8.hpp"

namespace {

using namespace std::string_literals;

constexpr const char* SENDER = "192.168.1.100";
constexpr const char* OWN = "192.168.1.20";

struct ReplyCase {
    const char* label;
    std::string datagram;
    // Expected record, or none when the datagram is ignored.
    bool accepted;
    std::string name = {};
    std::string mac = {};
    std::string sw = {};
    std::string hw = {};
    std::string device = {};
};

class DiscoveryReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(DiscoveryReply, GivesTheRecordOrNothing) {
    const auto& c = GetParam();
    // The address passed as sender, not anything in the datagram, becomes the record's address.
    const auto record = vx::discovery::parse_discovery_reply(c.datagram, SENDER, OWN);
    // ASSERT stops the test on a mismatch, so an empty result is never dereferenced below.
    ASSERT_EQ(record.has_value(), c.accepted);
    if (!record) return;
    EXPECT_EQ(record->ip_address, SENDER);
    EXPECT_EQ(record->name, c.name);
    EXPECT_EQ(record->mac_address, c.mac);
    EXPECT_EQ(record->sw_version, c.sw);
    EXPECT_EQ(record->hw_version, c.hw);
    EXPECT_EQ(record->device, c.device);
}

// Exactly four lines give name, MAC with dashes turned to colons, software version and hardware
// version. Any other count of three or more is read in the older form: the third line loses its
// last character, even a multibyte one, and the hardware version is 2.0, while an empty third line
// leaves both versions empty and the device ?. Leading blank or whitespace-only lines and trailing
// breaks are skipped, and inner empty lines count. CR, CRLF, the Unicode separators and the file,
// group and record separators each end a line. Spaces and NUL bytes stay, so the s literals keep
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryReply,
    testing::Values(
        ReplyCase{"four_lines_crlf", "Office\r\n00-04-A3-11-22-33\r\n1.16\r\n3.6\r\n", true, "Office",
                  "00:04:A3:11:22:33", "1.16", "3.6", "VX"},
        ReplyCase{"three_lines_extra_char", "Old\n00-04-A3-00-00-01\n3.10x", true, "Old", "00:04:A3:00:00:01",
                  "3.10", "2.0", "VX"},
        ReplyCase{"five_lines_read_as_old", "N\nM\n3.10x\n3.6\nextra", true, "N", "M", "3.10", "2.0", "VX"},
        ReplyCase{"leading_blank_and_trailing_break", "\r\n  \nOffice\n00-04\n1.16\n3.6\n\n", true, "Office",
                  "00:04", "1.16", "3.6", "VX"},
        ReplyCase{"two_lines", "Office\n00-04-A3-11-22-33", false},
        ReplyCase{"empty", "", false},
        ReplyCase{"only_space", " \t\r\n\v\f", false},
        ReplyCase{"another_hosts_query", "Discovery: Who is out there?", false},
        ReplyCase{"empty_middle_line_counts", "A\n\n1.16\n3.6", true, "A", "", "1.16", "3.6", "VX"},
        ReplyCase{"empty_third_line_of_three", "A\nB\n\nC\nD\nE", true, "A", "B", "", "", "?"},
        ReplyCase{"cr_cr_is_two_breaks", "A\r\r1.16\n3.6", true, "A", "", "1.16", "3.6", "VX"},
        ReplyCase{"unicode_line_separators", "A\u2028B\u20291.16\u00853.6", true, "A", "B", "1.16", "3.6", "VX"},
        ReplyCase{"file_group_record_separators", "A\x1c" "B\x1d" "1.16\x1e" "3.6", true, "A", "B", "1.16", "3.6",
                  "VX"},
        ReplyCase{"invalid_utf8_dropped", "K\xc3\xbc\xff" "che\nM\n1.16\x80\n3.6", true, "K\u00fcche", "M",
                  "1.16", "3.6", "VX"},
        ReplyCase{"nul_bytes_kept_in_lines", "A\0B\nM\n1.16\n3.6"s, true, "A\0B"s, "M", "1.16", "3.6", "VX"},
        ReplyCase{"last_char_is_multibyte", "A\nB\n3.10\u00e9", true, "A", "B", "3.10", "2.0", "VX"},
        ReplyCase{"lines_not_trimmed", "A \nB\n 1.16\n3.6", true, "A ", "B", " 1.16", "3.6", "VX"}),
    [](const auto& info) { return std::string(info.param.label); });

// These four lines would parse from any other sender, so only the own-address check refuses them.
TEST(DiscoveryReply, OwnQueryIgnoredBeforeDecoding) {
    EXPECT_FALSE(vx::discovery::parse_discovery_reply("A\nB\n1.16\n3.6", OWN, OWN));
}

// More than four lines fall to the older three-line form, so the ten thousand lines after the
// third take no part in the record.
TEST(DiscoveryReply, HugeDatagramOfManyLinesReadsOnlyThreeLines) {
    std::string datagram = "Big\nM\n3.10x";
    for (int i = 0; i < 10000; ++i) datagram += "\nline";
    const auto record = vx::discovery::parse_discovery_reply(datagram, SENDER, OWN);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sw_version, "3.10");
}

struct Utf8Case {
    std::string bytes;
    std::string text;
};

class LossyUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(LossyUtf8, DropsExactlyTheInvalidBytes) {
    EXPECT_EQ(vx::model::decode_utf8_lossy(GetParam().bytes), GetParam().text);
}

// Rows where every byte is invalid expect an empty text. Bytes around an invalid run are kept in
// order, with nothing put in its place.
INSTANTIATE_TEST_SUITE_P(Table, LossyUtf8,
                         testing::Values(Utf8Case{"abc", "abc"}, Utf8Case{"\xe2\x82\xac", "\xe2\x82\xac"},
                                         Utf8Case{"\xe2\x82" "A", "A"}, Utf8Case{"\xc0\xaf", ""},
                                         Utf8Case{"\xed\xa0\x80x", "x"}, Utf8Case{"\xf4\x90\x80\x80", ""},
                                         Utf8Case{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                                         Utf8Case{"\x80\xbf" "a\xfe", "a"}));

}  // namespace
