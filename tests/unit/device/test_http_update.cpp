// The HTTP upload's counting reader, its texts and its failure result.
#include <gtest/gtest.h>

#include <sstream>

#include "device/flash/http_update.hpp"
#include "common/errors.hpp"
#include "support/recorded_events.hpp"

namespace vx::flash {
namespace {

// Every event the code under test raises is kept in events, since context reports to it.
class HttpUpdate : public ::testing::Test {
protected:
    test_support::RecordedEvents events;
    FlashContext context{events};
};

// 20000 bytes read through an 8192-byte buffer come back as 8192, 8192, 3616 and then 0. Each
// read, the empty last one included, raises one byte progress event, four in all.
TEST_F(HttpUpdate, CountingReaderCountsWhatIsAskedFor) {
    std::istringstream file(std::string(20000, 'a'));
    context.values.size = 20000;
    context.values.uploaded = 0;
    auto reader = counting_reader(context, http::read_from(file));
    std::vector<char> buffer(8192);
    std::size_t total = 0;
    // got starts at 1 only to enter the loop, which ends at the first read that returns 0.
    for (std::size_t got = 1; got != 0;) total += got = reader(buffer);
    EXPECT_EQ(total, 20000u);

    std::vector<std::string> texts;
    std::vector<std::int64_t> values;
    for (const auto& event : events.taken()) {
        const auto& progress = std::get<TransferProgress>(event);
        EXPECT_EQ(progress.unit, Unit::bytes);
        EXPECT_EQ(progress.total, 20000);
        texts.push_back(progress_text(progress));
        values.push_back(progress.done);
    }
    // Worked through: 8192 of 20000 is 40.96 %, shown as 41.0, and 16384 is 81.92 %, shown as
    // 81.9. The kB figures are the byte counts divided by 1000 and shown whole.
    EXPECT_EQ(texts, (std::vector<std::string>{"Uploaded 8/20 kB (41.0 %)", "Uploaded 16/20 kB (81.9 %)",
                                               "Uploaded 20/20 kB (100.0 %)", "Uploaded 20/20 kB (100.0 %)"}));
    EXPECT_EQ(values, (std::vector<std::int64_t>{8192, 16384, 20000, 20000}));
}

// A cancel leaves reading alone, so the first read still fills the buffer. An interrupt makes the
// next read throw InterruptedError without counting more, so uploaded stays at 8192.
TEST_F(HttpUpdate, CountingReaderStopsAtAnInterruptButNotAtACancel) {
    std::istringstream file(std::string(20000, 'a'));
    context.values.size = 20000;
    auto reader = counting_reader(context, http::read_from(file));
    std::vector<char> buffer(8192);
    context.cancel.cancel();
    EXPECT_EQ(reader(buffer), 8192u);
    context.cancel.interrupt();
    EXPECT_THROW(reader(buffer), InterruptedError);
    EXPECT_EQ(context.values.uploaded, 8192);
}

// With nothing to upload the percentage is shown as 100, not computed from a zero total.
TEST_F(HttpUpdate, EmptyFileShowsFullPercentage) {
    EXPECT_EQ(upload_progress_text(0, 0), "Uploaded 0/0 kB (100.0 %)");
}

// A missing firmware file ends in a failed result of kind file_unusable. The system's error text
// sits between the "Error occurred: " and ". Try again." frame, no firmware is named, and no event
// is raised.
TEST_F(HttpUpdate, VanishedFileGivesTheErrorResult) {
    const auto result = update_firmware_via_http(context, std::string(VX_BINARY_DIR) + "/no-such-firmware.bin",
                                                 "192.0.2.1", "admin", "pulso");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.level, "ERROR");
    EXPECT_TRUE(result.msg.starts_with("Error occurred: ")) << result.msg;
    EXPECT_TRUE(result.msg.ends_with(". Try again.")) << result.msg;
    EXPECT_NE(result.msg.find("No such file or directory"), std::string::npos) << result.msg;
    EXPECT_FALSE(result.firmware);
    EXPECT_EQ(result.kind, FailureKind::file_unusable);
    EXPECT_TRUE(events.taken().empty());
}

}  // namespace
}  // namespace vx::flash
