// The real vxtools against devices that misbehave on purpose, as anything on
// a site network may: a status text full of escape sequences, a 400 MB
// status page, a page that drips one byte every 0.8 seconds, and a flood of
// 10,000 discovery replies. None may take over the terminal, exhaust memory
// or hang the program. Peak memory is measured by /usr/bin/time.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/discovery/server.hpp"
#include "lab_support.hpp"

namespace {

using vx::lab::CommandResult;

// Far below what the program would need to hold a 400 MB page, far above
// what it needs for anything it does.
constexpr long PEAK_MEMORY_LIMIT_KB = 64 * 1024;

constexpr auto HANG_LIMIT = std::chrono::seconds(120);

// `argv` run by /usr/bin/time in the lab namespace `where`, with its peak
// resident memory in kB (written by time into a file of its own, so that
// the program's own output stays as it is).
struct Measured {
    CommandResult result;
    std::optional<long> peak_kb;
};

Measured measured_in(std::string_view where, std::vector<std::string> argv) {
    const auto figures = std::filesystem::temp_directory_path() /
                         ("vx-hostile-" + vx::lab::prefix() + "-" + std::to_string(::getpid()) + ".time");
    argv.insert(argv.begin(), {"/usr/bin/time", "-o", figures.string(), "-f", "%M"});
    Measured measured{vx::lab::run_in(where, std::move(argv), HANG_LIMIT), std::nullopt};
    // The figure is the last line; a line about the exit status may come first.
    const auto lines = vx::lab::lines_of(vx::lab::read_file(figures));
    std::filesystem::remove(figures);
    if (!lines.empty() && !lines.back().empty() && std::isdigit(static_cast<unsigned char>(lines.back().front())))
        measured.peak_kb = std::stol(lines.back());
    return measured;
}

bool holds_terminal_controls(const std::string& text) {
    return text.find_first_of("\x1b\x07") != std::string::npos;
}

TEST(HostileDevice, EscapeLadenStatusTextIsShownEscaped) {
    VX_REQUIRE_LAB();
    const std::string address = vx::lab::address_of("hsescape");
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"identify", "-i", address};
        if (json) args.push_back("--json");
        const CommandResult result = vx::lab::vxtools_on_host(args);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_FALSE(holds_terminal_controls(result.out)) << result.out;
        EXPECT_FALSE(holds_terminal_controls(result.err)) << result.err;
        // What the device sent stays readable, its controls made visible.
        EXPECT_EQ(result.err,
                  "Not identified: 403 Forbidden\\x1b]0;PWNED\\x07\\x1b[31m\xef\xbf\xbd\\x1b[2J\\u202eevil\n");
    }
}

TEST(HostileDevice, EscapeLadenStatusTextReachesNoTerminalThroughAFlash) {
    VX_REQUIRE_LAB();
    const std::string address = vx::lab::address_of("hsescape");
    const auto firmware = std::filesystem::temp_directory_path() /
                          ("vx-hostile-" + vx::lab::prefix() + "-" + std::to_string(::getpid()) + ".bin");
    vx::lab::write_random_file(firmware, 1000, 7);
    const std::string file = firmware.string();
    // The single flash as text and JSON, and a run of two as text and JSON:
    // the device's status text reaches each through the identification.
    const std::vector<std::vector<std::string>> runs = {
        {"flash", "-f", file, "-i", address},
        {"flash", "-f", file, "-i", address, "--json"},
        {"flash", "-f", file, "-i", address, "-i", vx::lab::address_of("fl403"), "--jobs", "2"},
        {"flash", "-f", file, "-i", address, "-i", vx::lab::address_of("fl403"), "--jobs", "2", "--json"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.size());
        const CommandResult result = vx::lab::vxtools_on_host(args, HANG_LIMIT);
        EXPECT_FALSE(result.timed_out);
        EXPECT_NE(result.status, 0);
        EXPECT_FALSE(holds_terminal_controls(result.out)) << result.out;
        EXPECT_FALSE(holds_terminal_controls(result.err)) << result.err;
        EXPECT_NE((result.out + result.err).find("403 Forbidden"), std::string::npos) << result.out << result.err;
    }
    std::filesystem::remove(firmware);
}

TEST(HostileDevice, HugeStatusPageEndsIdentifyInSmallMemory) {
    VX_REQUIRE_LAB();
    const std::string address = vx::lab::address_of("hshuge");
    const Measured run = measured_in("host", {vx::lab::vxtools(), "identify", "-i", address});
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, "Not identified: ERROR `request`: GET http://" + address +
                                  "/st2.xml Unexpected Error: reply larger than 1048576 bytes\n");
    ASSERT_TRUE(run.peak_kb) << "no figure from /usr/bin/time";
    EXPECT_LE(*run.peak_kb, PEAK_MEMORY_LIMIT_KB);
    RecordProperty("peak_rss_kb", std::to_string(*run.peak_kb));
}

// Each byte comes within the one-second wait, so the deadline of each
// request ends it (a busy machine may stall a byte past the wait instead:
// a failure of the same family). The limit here only catches a hang.
TEST(HostileDevice, DrippingPageEndsIdentify) {
    VX_REQUIRE_LAB();
    const std::string address = vx::lab::address_of("hsdrip");
    const auto started = std::chrono::steady_clock::now();
    const CommandResult result = vx::lab::vxtools_on_host({"identify", "-i", address}, HANG_LIMIT);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("Not identified: ERROR `request`: GET http://" + address +
                                       "/st2.xml Unexpected Error: "))
        << result.err;
    RecordProperty("seconds", std::to_string(took.count()));
}

// 10,000 replies to one query: the run keeps at most its bound of records,
// and memory stays small.
TEST(DiscoveryFlood, KeepsAtMostTheBoundInSmallMemory) {
    VX_REQUIRE_LAB();
    const Measured run = measured_in("hsfloodhost", {vx::lab::vxtools(), "discovery", "--json", "--timeout", "5"});
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    const auto records = nlohmann::json::parse(run.result.out, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(records.is_array()) << run.result.out.substr(0, 200);
    EXPECT_GT(records.size(), 0u);
    EXPECT_LE(records.size(), vx::discovery::MAX_REPLIES_PER_RUN);
    ASSERT_TRUE(run.peak_kb) << "no figure from /usr/bin/time";
    EXPECT_LE(*run.peak_kb, PEAK_MEMORY_LIMIT_KB);
    RecordProperty("records", std::to_string(records.size()));
    RecordProperty("peak_rss_kb", std::to_string(*run.peak_kb));
}

}  // namespace
