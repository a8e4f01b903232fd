// The fleet summary: a column of host names only where the user gave some;
// controllers the run never started in both summaries; the firmware of each
// controller only where it was chosen by its model or the run was a dry run,
// whose words say what would happen.
#include <gtest/gtest.h>

#include "cli/flash_json.hpp"
#include "cli/fleet_output.hpp"
#include "device/flash/job.hpp"

namespace vx::cli {
namespace {

flash::FlashOutcome flashed(const std::string& address, std::optional<std::string> host_name) {
    flash::FlashOutcome outcome;
    outcome.target.ip_address = address;
    outcome.target.host_name = std::move(host_name);
    outcome.success = true;
    outcome.duration_s = 1.25;
    return outcome;
}

// The column set depends on the whole list. The first table has no Host name column because no
// outcome carries one. The second table adds the column for both rows once any outcome has a host
// name, and the row without one shows "-". The 1.25 s duration set by flashed prints as "1.2".
TEST(FleetSummary, HostNamesGetAColumnOnlyWhenGiven) {
    EXPECT_EQ(summary_table({flashed("10.0.0.5", std::nullopt)}),
              "Address           Name                  Before      After       Seconds  Result\n"
              "10.0.0.5          -                     -           -           1.2      flashed\n"
              "1 flashed, 0 skipped, 0 failed\n");
    EXPECT_EQ(summary_table({flashed("10.0.0.5", "hall-a.site"), flashed("10.0.0.6", std::nullopt)}),
              "Address           Host name                 Name                  Before      After       Seconds  Result\n"
              "10.0.0.5          hall-a.site               -                     -           -           1.2      flashed\n"
              "10.0.0.6          -                         -                     -           -           1.2      flashed\n"
              "2 flashed, 0 skipped, 0 failed\n");
}

// The JSON leaves host_name out of a result that has none rather than writing it as null, while
// ip_address is present in both results.
TEST(FleetSummary, JsonNamesTheHostOnlyWhenGiven) {
    const auto summary = nlohmann::json::parse(summary_json({flashed("10.0.0.5", "hall-a.site"), flashed("10.0.0.6", std::nullopt)}));
    EXPECT_EQ(summary["results"][0]["ip_address"], "10.0.0.5");
    EXPECT_EQ(summary["results"][0]["host_name"], "hall-a.site");
    EXPECT_FALSE(summary["results"][1].contains("host_name"));
}

// Four outcomes cover four result kinds: flashed, a failure that keeps its web port, one held back
// with kind not_started, and one built by not_started_outcome. Each gets its own wording in the
// table. The totals line names the interrupted and not-started counts here; in the tests above,
// where both are zero, those counts are absent from the line.
TEST(FleetSummary, ControllersNotStartedShowInBothSummaries) {
    flash::FlashOutcome failed;
    failed.target.ip_address = "10.0.0.6";
    failed.target.web_port = 8080;
    failed.message = "Login refused";
    flash::FlashOutcome held_back;
    held_back.target.ip_address = "10.0.0.7";
    held_back.started = false;
    held_back.kind = flash::FailureKind::not_started;
    held_back.message = std::string(fleet::MSG_CANARY_FAILED);
    // not_started_outcome gets a target holding only an address. The table reports it as
    // interrupted and the JSON counts it under interrupted, so it is told apart from held_back
    // even though both have started false.
    const auto interrupted = flash::not_started_outcome({"10.0.0.8", {}, {}, {}, {}});
    const std::vector<flash::FlashOutcome> outcomes = {flashed("10.0.0.5", std::nullopt), failed, held_back,
                                                       interrupted};

    EXPECT_EQ(summary_table(outcomes),
              "Address           Name                  Before      After       Seconds  Result\n"
              "10.0.0.5          -                     -           -           1.2      flashed\n"
              "10.0.0.6          -                     -           -           -        failed: Login refused\n"
              "10.0.0.7          -                     -           -           -        not started: a canary "
              "controller failed\n"
              "10.0.0.8          -                     -           -           -        interrupted: Interrupted "
              "before it started\n"
              "1 flashed, 0 skipped, 1 failed, 1 interrupted, 1 not started\n");

    const auto summary = nlohmann::json::parse(summary_json(outcomes));
    // The failed outcome still counts as started; only the two that never ran have started false.
    // The index is streamed so that a mismatch names its row.
    const std::vector<bool> started = {true, true, false, false};
    for (std::size_t i = 0; i < started.size(); ++i) EXPECT_EQ(summary["results"][i]["started"], started[i]) << i;
    // web_port is written for the row that set one (8080) and left out of the row that did not.
    EXPECT_EQ(summary["results"][1]["web_port"], 8080) << "so that --retry-failed finds it again";
    EXPECT_FALSE(summary["results"][0].contains("web_port"));
    EXPECT_EQ(summary["totals"],
              nlohmann::json::parse(
                  R"({"flashed": 1, "skipped": 0, "failed": 1, "interrupted": 1, "not_started": 1})"));
}

// Three controllers of a run whose firmware was chosen by model: one that
// gets the newest of its tag, one already on it, one of a model without a
// file.
std::vector<flash::FlashOutcome> chosen(bool dry_run) {
    // Each controller is identified from versions[i] and hardware[i] by index. The Tag column
    // expected below shows what that identification gives: vx35 for the first two and vx25 for the
    // third.
    std::vector<flash::FlashOutcome> outcomes(3);
    const char* versions[] = {"1.16", "1.20", "3.01"};
    const char* hardware[] = {"3.5", "3.6", "2.5"};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        outcomes[i].target.ip_address = "10.0.0." + std::to_string(i + 1);
        outcomes[i].identified = model::get_device_info(versions[i], hardware[i]);
        outcomes[i].sw_version_before = versions[i];
        outcomes[i].duration_s = 0.5;
        outcomes[i].dry_run = dry_run;
    }
    // Only the first two get a firmware file, a version and success. The third keeps success false
    // and no firmware, so the table reports it as failed with its message.
    for (auto* o : {&outcomes[0], &outcomes[1]}) {
        o->firmware = "/home/u/.cache/vxtools/firmware/vx35-1.20.bin";
        o->firmware_version = "1.20";
        o->success = true;
    }
    // In a dry run the first message describes what would happen, and the table prints that
    // message in place of the word "flashed".
    outcomes[0].message = dry_run ? "would flash vx35-1.20.bin (1.20)" : "Uploaded";
    // A skipped outcome that also has success true counts as skipped, not flashed. Its message
    // appears after "skipped:" only in the dry-run table; the plain table prints just "skipped".
    outcomes[1].skipped = true;
    outcomes[1].message = "already on 1.20";
    outcomes[2].message = "no firmware for model vx25";
    return outcomes;
}

// With the braced second argument the table gains Tag and Firmware columns. The Firmware cell
// takes the file name from the full cache path and adds the version in parentheses, giving
// "vx35-1.20.bin (1.20)". The third row, which has no firmware, shows "-".
TEST(FleetSummary, TheFirmwareOfEachControllerWhenChosenByItsModel) {
    EXPECT_EQ(summary_table(chosen(false), {true, false}),
              "Address           Name                  Tag     Firmware                      Before      After       Seconds  Result\n"
              "10.0.0.1          -                     vx35    vx35-1.20.bin (1.20)          1.16        -           0.5      flashed\n"
              "10.0.0.2          -                     vx35    vx35-1.20.bin (1.20)          1.20        -           0.5      skipped\n"
              "10.0.0.3          -                     vx25    -                             3.01        -           0.5      failed: no firmware for model vx25\n"
              "1 flashed, 1 skipped, 1 failed\n");
    // Compared with the plain table, the first row's result is its message, the skipped row
    // carries its reason, and the totals read "1 would be flashed".
    EXPECT_EQ(summary_table(chosen(true), {true, true}),
              "Address           Name                  Tag     Firmware                      Before      After       Seconds  Result\n"
              "10.0.0.1          -                     vx35    vx35-1.20.bin (1.20)          1.16        -           0.5      would flash vx35-1.20.bin (1.20)\n"
              "10.0.0.2          -                     vx35    vx35-1.20.bin (1.20)          1.20        -           0.5      skipped: already on 1.20\n"
              "10.0.0.3          -                     vx25    -                             3.01        -           0.5      failed: no firmware for model vx25\n"
              "1 would be flashed, 1 skipped, 1 failed\n");
}

// Without the second argument the JSON has no top-level dry_run key and no per-result firmware
// key, even though the outcomes carry a firmware.
TEST(FleetSummary, JsonNamesEachControllersFirmwareWhenChosenByItsModel) {
    const auto plain = nlohmann::json::parse(summary_json(chosen(false)));
    EXPECT_FALSE(plain.contains("dry_run"));
    EXPECT_FALSE(plain["results"][0].contains("firmware"));

    // With the second argument, the third result keeps its fw_tag but writes firmware and
    // firmware_version as null. host_name behaves differently: it is left out when absent.
    const auto summary = nlohmann::json::parse(summary_json(chosen(false), {true, false}));
    EXPECT_EQ(summary["results"][0]["fw_tag"], "vx35");
    EXPECT_EQ(summary["results"][0]["firmware"], "vx35-1.20.bin");
    EXPECT_EQ(summary["results"][0]["firmware_version"], "1.20");
    EXPECT_EQ(summary["results"][2]["fw_tag"], "vx25");
    EXPECT_EQ(summary["results"][2]["firmware"], nullptr);
    EXPECT_EQ(summary["results"][2]["firmware_version"], nullptr);
    EXPECT_EQ(summary["totals"], nlohmann::json::parse(R"({"flashed":1,"skipped":1,"failed":1,"interrupted":0,"not_started":0})"));

    // A dry run adds "dry_run": true at the top level and renames the flashed total to
    // would_flash. The other totals keep their keys.
    const auto dry = nlohmann::json::parse(summary_json(chosen(true), {true, true}));
    EXPECT_EQ(dry["dry_run"], true);
    EXPECT_EQ(dry["results"][0]["message"], "would flash vx35-1.20.bin (1.20)");
    EXPECT_EQ(dry["totals"], nlohmann::json::parse(R"({"would_flash":1,"skipped":1,"failed":1,"interrupted":0,"not_started":0})"));
}

}  // namespace
}  // namespace vx::cli
