// A flash's outcome as the history keeps it, field by field, and a run's
// records written as each flash ends.
#include "device/history/outcome_record.hpp"

#include <gtest/gtest.h>

#include <map>

#include "device/flash/job.hpp"
#include "common/app.hpp"
#include "device/history/recorder.hpp"
#include "support/history_files.hpp"

namespace vx::history {
namespace {

using namespace std::chrono_literals;

// 2024-05-01T12:34:56Z
const auto MAY_FIRST = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h + 34min + 56s;

// Facts fixed for the whole run; the expected record starts from the same facts so only the fields
// taken from the flash itself can differ.
FlashRecord run_facts() {
    FlashRecord run;
    run.run_id = "run-1";
    run.program_version = "1.3.2";
    run.os_user = "operator";
    run.source = std::string(SOURCE_CLI);
    run.firmware_file = "fw/vx-1.20.bin";
    run.firmware_sha256 = std::string(64, 'b');
    run.firmware_size = 4096;
    return run;
}

TEST(OutcomeRecord, AConfirmedFlashFieldByField) {
    flash::FlashOutcome outcome;
    // The port 8080 has no column in the record, so it appears nowhere in the expected values
    // below.
    outcome.target = {"10.0.0.5", 8080, "Hall A", "hall-a.site", "00:04:A3:11:22:33"};
    outcome.success = true;
    outcome.message = "came back on 1.20";
    // The first argument becomes the version before the flash and the second the hardware version,
    // as the expected record shows.
    outcome.identified = model::get_device_info("1.16", "3.5");
    outcome.identified->fw_tag = "stable";
    outcome.sw_version_after = "1.20";
    outcome.transport = flash::Transport::tftp;
    // The duration is copied as given, 12.5, not worked out from the timestamps, which are 13 s
    // apart.
    outcome.duration_s = 12.5;
    outcome.started_at = MAY_FIRST;
    outcome.ended_at = MAY_FIRST + 13s;

    FlashRecord expected = run_facts();
    // Times are written in UTC with a trailing Z and whole seconds: 12:34:56 plus 13 s gives
    // 12:35:09.
    expected.started_at = "2024-05-01T12:34:56Z";
    expected.ended_at = "2024-05-01T12:35:09Z";
    expected.ip_address = "10.0.0.5";
    expected.host_name = "hall-a.site";
    expected.name = "Hall A";
    expected.mac_address = "00:04:A3:11:22:33";
    expected.device = outcome.identified->device;
    expected.hw_version = "3.5";
    expected.fw_tag = "stable";
    expected.sw_version_before = "1.16";
    expected.sw_version_after = "1.20";
    expected.transport = "tftp";
    expected.outcome = "flashed";
    expected.message = "came back on 1.20";
    expected.duration_s = 12.5;
    EXPECT_EQ(outcome_record(outcome, run_facts()), expected);
}

TEST(OutcomeRecord, EachEndingHasItsOutcome) {
    struct Case {
        std::string name;
        flash::FlashOutcome outcome;
        std::string_view expected;
    };
    flash::FlashOutcome skipped;
    // A skip is also a success, yet the record names it skipped, not flashed.
    skipped.success = skipped.skipped = true;
    flash::FlashOutcome failed;
    failed.kind = flash::FailureKind::login_refused;
    flash::FlashOutcome interrupted;
    interrupted.interrupted = true;
    interrupted.kind = flash::FailureKind::interrupted;
    flash::FlashOutcome held_back;
    held_back.started = false;
    held_back.kind = flash::FailureKind::not_started;
    flash::FlashOutcome flashed;
    flashed.success = true;
    // A controller held back by the rollout and one held back by an interrupt through
    // not_started_outcome both map to the same not-started outcome.
    const std::vector<Case> cases = {
        {"flashed", flashed, OUTCOME_FLASHED},
        {"skipped", skipped, OUTCOME_SKIPPED},
        {"failed", failed, OUTCOME_FAILED},
        {"interrupted", interrupted, OUTCOME_INTERRUPTED},
        {"kept_back_by_the_rollout", held_back, OUTCOME_NOT_STARTED},
        {"kept_back_by_an_interrupt", flash::not_started_outcome({"10.0.0.5", {}, {}, {}, {}}), OUTCOME_NOT_STARTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_record(c.outcome, run_facts()).outcome, c.expected);
    }
}

// Unknown values stay nullopt, never empty strings: the host name survives though no address
// resolved, and an empty identification yields no device or versions.
TEST(OutcomeRecord, WhatIsUnknownStaysEmpty) {
    // A host name that never resolved; an identification that said nothing.
    flash::FlashOutcome outcome;
    outcome.target.host_name = "gone.site";
    outcome.identified = model::device_info{};
    outcome.kind = flash::FailureKind::address_unresolved;
    const FlashRecord record = outcome_record(outcome, run_facts());
    EXPECT_EQ(record.ip_address, std::nullopt);
    EXPECT_EQ(record.host_name, "gone.site");
    // Walks the optional string members through pointers to members so each absent field is
    // checked the same way.
    for (const auto member : {&FlashRecord::device, &FlashRecord::hw_version, &FlashRecord::sw_version_before,
                              &FlashRecord::sw_version_after, &FlashRecord::transport, &FlashRecord::message})
        EXPECT_EQ(record.*member, std::nullopt);
    // The duration is absent when the outcome carries none, not zero.
    EXPECT_EQ(record.duration_s, std::nullopt);
}

TEST(OutcomeRecord, TheVersionBeforeTheRunAskedAboutComesFirst) {
    flash::FlashOutcome outcome;
    outcome.identified = model::get_device_info("1.16", "3.5");
    outcome.sw_version_before = "1.17";  // what the run compared against
    // The version the run compared against takes precedence over the one identification reported,
    // 1.16.
    EXPECT_EQ(outcome_record(outcome, run_facts()).sw_version_before, "1.17");
}

TEST(RunRecorder, EveryRecordOfARunSharesItsFacts) {
    testing::TempFolder folder("vxt-recorder");
    std::ofstream(folder / "fw.bin", std::ios::binary) << "abc";
    // Takes the history file, the run's firmware file and the source; SOURCE_WINDOW is stored as
    // "window".
    RunRecorder recorder(folder / "history.sqlite3", (folder / "fw.bin").string(), SOURCE_WINDOW);
    flash::FlashOutcome first;
    first.target.ip_address = "10.0.0.5";
    first.success = true;
    flash::FlashOutcome second = first;
    second.target.ip_address = "10.0.0.6";
    // A record that is stored returns nullopt; a fault is returned otherwise.
    EXPECT_EQ(recorder.record(first), std::nullopt);
    // The file changes after the first record: the run keeps its digest.
    std::ofstream(folder / "fw.bin", std::ios::binary) << "changed";
    // Rewritten to "changed" before this record, the file is not read again for it.
    EXPECT_EQ(recorder.record(second), std::nullopt);

    const auto stored = Store(folder / "history.sqlite3").query();
    ASSERT_EQ(stored.records.size(), 2u);
    for (const auto& record : stored.records) {
        EXPECT_EQ(record.run_id, recorder.run_id());
        EXPECT_EQ(record.source, "window");
        EXPECT_EQ(record.firmware_file, (folder / "fw.bin").string());
        // Both records carry the digest and the size, 3 bytes, of the three bytes first written,
        // not of the rewritten content.
        EXPECT_EQ(record.firmware_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        EXPECT_EQ(record.firmware_size, 3);
        EXPECT_EQ(record.program_version, APP_VERSION);
    }
    // A new recorder over the same history file gets its own run id, so runs never share one.
    EXPECT_NE(RunRecorder(folder / "history.sqlite3", "", SOURCE_CLI).run_id(), recorder.run_id());
}

// An outcome's own firmware path replaces the run's file, and each path is read once and its
// digest and size kept for later records.
TEST(RunRecorder, EachControllerRecordsTheFileChosenForIt) {
    // Two models, two files; the run's own file is none of them.
    testing::TempFolder folder("vxt-recorder");
    const auto old_board = (folder / "old.bin").string();
    const auto new_board = (folder / "new.bin").string();
    std::ofstream(old_board, std::ios::binary) << "abc";
    // An empty file still has a digest, and its size is recorded as 0, not left unset.
    std::ofstream(new_board, std::ios::binary) << "";
    RunRecorder recorder(folder / "history.sqlite3", "", SOURCE_CLI);
    const auto outcome_with = [](const std::string& address, const std::optional<std::string>& file) {
        flash::FlashOutcome outcome;
        outcome.target.ip_address = address;
        outcome.success = true;
        if (file) outcome.firmware = *file;
        return outcome;
    };
    // ASSERT stops the test at the first fault, since the table below would then miss a record.
    ASSERT_EQ(recorder.record(outcome_with("10.0.0.1", old_board)), std::nullopt);
    // Read once per file: a change after its first record is not seen.
    std::ofstream(old_board, std::ios::binary) << "changed";
    ASSERT_EQ(recorder.record(outcome_with("10.0.0.2", old_board)), std::nullopt);
    // The second path gets its own read instead of reusing the first file's facts.
    ASSERT_EQ(recorder.record(outcome_with("10.0.0.3", new_board)), std::nullopt);
    // A controller that failed before any file was chosen for it.
    ASSERT_EQ(recorder.record(outcome_with("10.0.0.4", std::nullopt)), std::nullopt);

    struct Expected {
        std::string file;
        std::optional<std::string> sha256;
        std::optional<std::int64_t> size;
    };
    const std::map<std::string, Expected> expected = {
        {"10.0.0.1", {old_board, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3}},
        {"10.0.0.2", {old_board, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3}},
        {"10.0.0.3", {new_board, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0}},
        {"10.0.0.4", {"", std::nullopt, std::nullopt}},
    };
    // The table is keyed by address, so the check does not depend on the order in which the store
    // returns records.
    const auto stored = Store(folder / "history.sqlite3").query();
    ASSERT_EQ(stored.records.size(), expected.size());
    for (const auto& record : stored.records) {
        SCOPED_TRACE(record.ip_address.value_or("?"));
        // at() throws for an address outside the table, so a stray record fails the test instead
        // of passing unchecked.
        const Expected& want = expected.at(record.ip_address.value_or(""));
        EXPECT_EQ(record.firmware_file, want.file);
        EXPECT_EQ(record.firmware_sha256, want.sha256);
        EXPECT_EQ(record.firmware_size, want.size);
    }
}

// Each bad history file must make record return a fault of the kind listed for it, and leave the
// file byte for byte as it was before.
TEST(RunRecorder, AFileThatCannotBeUsedIsAFaultAndStaysAsItWas) {
    testing::TempFolder folder("vxt-recorder");
    for (const auto& bad : testing::bad_files()) {
        SCOPED_TRACE(bad.name);
        const auto file = folder / bad.name;
        bad.make(file);
        const testing::FileSnapshot before(file);
        // A new recorder per bad file keeps one case's state out of the next, and an empty outcome
        // is enough since the fault must come from the history file.
        const auto fault = RunRecorder(file, "fw.bin", SOURCE_CLI).record(flash::FlashOutcome{});
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->kind, bad.kind);
        EXPECT_EQ(testing::FileSnapshot(file), before);
    }
}

}  // namespace
}  // namespace vx::history
