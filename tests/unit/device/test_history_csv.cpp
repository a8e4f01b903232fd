// The history as CSV: the discovery CSV's rules, one line per record.
#include "device/history/csv.hpp"

#include <gtest/gtest.h>

#include "support/history_files.hpp"

namespace {

constexpr std::string_view HEADER =
    "id,run_id,started_at,ended_at,ip_address,host_name,name,mac_address,device,hw_version,fw_tag,"
    "sw_version_before,sw_version_after,firmware_file,firmware_sha256,firmware_size,transport,outcome,message,"
    "duration_s,program_version,os_user,source\n";

// The one record exercises each guard at once: a leading '=' gets an apostrophe and the field is
// quoted with inner quotes doubled, the message's newline becomes the four characters \x0a and its
// comma forces quoting, the reset sha256 leaves an empty column, and 0.1 is written as 0.1.
TEST(HistoryCsv, HeaderThenOneGuardedLinePerRecord) {
    auto record = vx::testing::flash_record("r1", "2024-05-01T10:00:00Z", "10.0.0.9", "failed");
    record.id = 7;
    record.name = "=HYPERLINK(\"x\")";
    record.message = "line one\nline two, with a comma";
    record.firmware_sha256.reset();
    record.duration_s = 0.1;
    const std::vector records{record};
    EXPECT_EQ(vx::history::history_csv(records),
              std::string(HEADER) +
                  "7,r1,2024-05-01T10:00:00Z,2024-05-01T10:00:00Z,10.0.0.9,,\"'=HYPERLINK(\"\"x\"\")\","
                  "00:04:A3:12:34:56,VX,3.5,,1.16,1.16,/srv/firmware/vx-1.20.bin,,262144,tftp,failed,"
                  "\"line one\\x0aline two, with a comma\",0.1,1.3.2,operator,cli\n");
    // An empty list still yields the header line and nothing else.
    EXPECT_EQ(vx::history::history_csv({}), HEADER);
}

}  // namespace
