/*
 * Tests the CSV export of discovery replies. csv_field makes one field safe to open in a
 * spreadsheet and to print, and discovery_csv writes a header and then one line per record in the
 * given order. A field starting with =, +, -, @, tab or carriage return gains a leading
 * apostrophe, and control bytes become \xNN escapes. A comma or quote makes the field quoted with
 * inner quotes doubled, and bytes that are not UTF-8 become U+FFFD.
 */
#include <gtest/gtest.h>

#include "device/discovery/csv.hpp"
#include "device/discovery/reply.hpp"

namespace {

struct FieldCase {
    std::string raw;
    std::string written;
};

class CsvField : public testing::TestWithParam<FieldCase> {};

TEST_P(CsvField, QuotedAndGuardedAsASpreadsheetNeedsIt) {
    EXPECT_EQ(vx::discovery::csv_field(GetParam().raw), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvField,
    testing::Values(FieldCase{"Office", "Office"}, FieldCase{"", ""}, FieldCase{"K\u00fcche", "K\u00fcche"},
                    FieldCase{"a=b", "a=b"},
                    // what a spreadsheet would run as a formula
                    FieldCase{"=SUM(A1:A9)", "'=SUM(A1:A9)"}, FieldCase{"+1", "'+1"}, FieldCase{"-1", "'-1"},
                    FieldCase{"@cmd", "'@cmd"}, FieldCase{"\tx", "'\\x09x"}, FieldCase{"\rx", "'\\x0dx"},
                    FieldCase{"=1,2", "\"'=1,2\""},
                    // RFC 4180 quoting
                    FieldCase{"Hall, \"North\"", "\"Hall, \"\"North\"\"\""},
                    // nothing that drives a terminal, never a second line
                    FieldCase{"Evil\x1b[2J\x07", "Evil\\x1b[2J\\x07"}, FieldCase{"two\nlines", "two\\x0alines"},
                    // bytes that are not UTF-8
                    FieldCase{"Gar\xff" "age", "Gar\xef\xbf\xbd" "age"}));

TEST(DiscoveryCsv, HeaderThenOneLinePerRecordInOrder) {
    auto first = *vx::discovery::parse_discovery_reply("Office\r\n00-04-A3-11-22-33\r\n1.16\r\n3.6\r\n",
                                                       "10.0.0.7", "x");
    // This reply has no hardware line, so hw_version 2.0 and device VX come from "3.10#". It is
    // written as 3.10, and its formula-like name gains the apostrophe.
    auto second =
        *vx::discovery::parse_discovery_reply("=cmd|' /C calc'!A0\n00-04\n3.10#\n", "10.0.0.8", "x");
    EXPECT_EQ(vx::discovery::discovery_csv({first, second}),
              "ip_address,name,mac_address,hw_version,sw_version,device\n"
              "10.0.0.7,Office,00:04:A3:11:22:33,3.6,1.16,VX\n"
              "10.0.0.8,'=cmd|' /C calc'!A0,00:04,2.0,3.10,VX\n");
    // An empty list still yields the header line.
    EXPECT_EQ(vx::discovery::discovery_csv({}), "ip_address,name,mac_address,hw_version,sw_version,device\n");
}

}  // namespace
