// The fleet summary: a column of host names only where the user gave some.
#include <gtest/gtest.h>

#include "cli/flash_json.hpp"
#include "cli/fleet_output.hpp"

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

}  // namespace
}  // namespace vx::cli
