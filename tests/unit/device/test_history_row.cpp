// A record as the terminal's table and the window's list show it.
#include "device/history/row.hpp"

#include <gtest/gtest.h>

#include "support/history_files.hpp"

namespace {

using vx::history::record_row;

// With the helper's record the seven cells follow the table's column order: start time, address,
// name, model, the before and after versions, firmware file, then outcome.
TEST(HistoryRow, ColumnsOfAFlashedController) {
    const auto row = record_row(vx::testing::flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed"));
    EXPECT_EQ(row.cells(), (std::array<std::string_view, 7>{"2024-05-01T10:00:00Z", "10.0.0.9", "Controller 10.0.0.9",
                                                            "VX 3.5", "1.16 \u2192 1.20", "vx-1.20.bin", "flashed"}));
}

// With no address set, the address cell falls back to host_name. The model stays empty, an unknown
// after-version shows as "?", and a message is appended to the outcome after a colon.
TEST(HistoryRow, WhatIsNotKnownAndWhyItFailed) {
    vx::history::FlashRecord record;
    record.started_at = "2024-05-01T10:00:00Z";
    record.host_name = "gate.site";
    record.sw_version_before = "1.16";
    record.firmware_file = "C:fw.bin";
    record.outcome = "not started";
    record.message = "Interrupted before it started";
    const auto row = record_row(record);
    EXPECT_EQ(row.address, "gate.site");
    EXPECT_EQ(row.model, "");
    EXPECT_EQ(row.versions, "1.16 \u2192 ?");
    EXPECT_EQ(row.result, "not started: Interrupted before it started");
}

TEST(HistoryRow, OneLineWhateverTheRecordHolds) {
    auto record = vx::testing::flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "failed");
    record.name = "Evil\x1b[2J\nname\xff";
    record.message = "two\nlines";
    const auto row = record_row(record);
    // Control bytes, the newline among them, become literal \x escapes, and the byte that is not
    // valid UTF-8 is replaced, so a row stays one line of text whatever the record holds.
    EXPECT_EQ(row.name, "Evil\\x1b[2J\\x0aname\xef\xbf\xbd");
    EXPECT_EQ(row.result, "failed: two\\x0alines");
}

}  // namespace
