// What the program fills into a record itself.
#include "device/history/run_facts.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "common/app.hpp"
#include "support/history_files.hpp"

namespace {

// new_run_id must give lower-case version-4 UUID text: the fixed 4 and the 8, 9, a or b nibble are
// checked, and a second call must not repeat the first.
TEST(HistoryRunFacts, RunIdsAreRandomUuids) {
    const std::string first = vx::history::new_run_id();
    const std::regex uuid_4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first, uuid_4)) << first;
    EXPECT_NE(first, vx::history::new_run_id());
}

// run_record copies the run id, takes the program version from APP_VERSION, writes SOURCE_WINDOW
// as the text "window", and must fill in a non-empty OS user.
TEST(HistoryRunFacts, ARunsRecordCarriesTheProgramAndItsSource) {
    const auto record = vx::history::run_record("run-7", vx::history::SOURCE_WINDOW);
    EXPECT_EQ(record.run_id, "run-7");
    EXPECT_EQ(record.program_version, vx::APP_VERSION);
    EXPECT_EQ(record.source, "window");
    EXPECT_TRUE(record.os_user && !record.os_user->empty());
}

// firmware_digest hashes the bytes on disk and reports their size, here 3 for "abc". A missing
// file and a folder both give nullopt rather than an error.
TEST(HistoryRunFacts, FirmwareDigestOfTheFileAsItIs) {
    vx::testing::TempFolder folder("vxt-history");
    std::ofstream(folder / "fw.bin", std::ios::binary) << "abc";
    const auto digest = vx::history::firmware_digest(folder / "fw.bin");
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest->size, 3);
    EXPECT_EQ(vx::history::firmware_digest(folder / "missing.bin"), std::nullopt);
    EXPECT_EQ(vx::history::firmware_digest(folder.path()), std::nullopt);
}

}  // namespace
