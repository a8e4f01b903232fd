// The fleet summary: a column of host names only where the user gave some;
// controllers the run never started in both summaries.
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

TEST(FleetSummary, JsonNamesTheHostOnlyWhenGiven) {
    const auto summary = nlohmann::json::parse(summary_json({flashed("10.0.0.5", "hall-a.site"), flashed("10.0.0.6", std::nullopt)}));
    EXPECT_EQ(summary["results"][0]["ip_address"], "10.0.0.5");
    EXPECT_EQ(summary["results"][0]["host_name"], "hall-a.site");
    EXPECT_FALSE(summary["results"][1].contains("host_name"));
}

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
    const std::vector<bool> started = {true, true, false, false};
    for (std::size_t i = 0; i < started.size(); ++i) EXPECT_EQ(summary["results"][i]["started"], started[i]) << i;
    EXPECT_EQ(summary["results"][1]["web_port"], 8080) << "so that --retry-failed finds it again";
    EXPECT_FALSE(summary["results"][0].contains("web_port"));
    EXPECT_EQ(summary["totals"],
              nlohmann::json::parse(
                  R"({"flashed": 1, "skipped": 0, "failed": 1, "interrupted": 1, "not_started": 1})"));
}

}  // namespace
}  // namespace vx::cli
