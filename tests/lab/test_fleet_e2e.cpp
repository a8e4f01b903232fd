// The real `vxtools flash` on many lab controllers at once: each controller
// its own outcome, the firmware byte for byte on the good ones, the text and
// JSON summaries agreeing, a clean stop on Ctrl-C, and target lists read
// from files and pipes, refused whole when they are bad.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab_support.hpp"
#include "support/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vx::lab::CommandResult;
using vx::lab::address_of;
using vx::lab::controller_folder;
using vx::lab::lines_of;
using vx::lab::read_file;
using vx::lab::request_log;

// The fleet's controllers (tests/lab/controllers.json) and what each does.
const std::vector<std::string> FLEET = {"ft35", "ft36", "ft40", "ftpelto", "ft35b", "ftnever", "ftold",
                                        "ftskip", "ftloss", "ftnobl", "fthold1", "fthold2", "fthold3"};
const std::string NOTHING_THERE = "10.77.6.41";
// Flashed by TFTP: the file lands in files/; the others take an HTTP upload.
const std::set<std::string> BY_HTTP = {"ft40", "ftpelto", "ftold"};


// Matches by prefix only, so a line that merely begins with the text counts; an empty log always
// gives false.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// The JSON Lines of a run, each parsed.
std::vector<json> json_lines(const std::string& out) {
    // Each output line must be a whole JSON document: json::parse throws on anything else, and the
    // exception fails the test rather than skipping the line.
    std::vector<json> events;
    for (const auto& line : lines_of(out)) events.push_back(json::parse(line));
    return events;
}

// Every test starts from a power-cycled fleet and a fresh scratch folder, so request logs and
// stored files from one test do not leak into the next.
class FleetInLab : public ::testing::Test {
protected:
    // The hold markers are cleared before each power cycle, so a hold left by the Ctrl-C test
    // cannot stall a transfer here. A failed power cycle stops the test through ASSERT_EQ.
    void SetUp() override {
        VX_REQUIRE_LAB();
        for (const auto& name : FLEET) {
            std::error_code ignored;
            // The error_code overload turns a missing marker into a no-op instead of an exception.
            fs::remove(controller_folder(name) / "tftp-hold", ignored);
            fs::remove(controller_folder(name) / "tftp-held", ignored);
            const auto r = vx::lab::power_cycle(name);
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        }
        // The folder sits under the build tree and carries the run prefix, so concurrent runs get
        // separate folders.
        dir_ = fs::path(VX_BINARY_DIR) / ("fleet-e2e-" + vx::lab::prefix());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // Cleanup errors are swallowed so TearDown never fails the test itself.
        fs::remove_all(dir_, ignored);
        for (const auto& name : FLEET) fs::remove(controller_folder(name) / "tftp-hold", ignored);
    }

    fs::path firmware(std::size_t size, const std::string& name) {
        // The seed comes from the size, so equal sizes give equal bytes: 8 * 1024 gives seed 8203
        // in every run.
        return vx::lab::write_random_file(dir_ / name, size, static_cast<unsigned>(size) + 11);
    }

    fs::path text_file(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }

    // Every call becomes `vxtools flash ...` on the host side, killed after the limit (120 s
    // unless given); callers check timed_out before trusting the status.
    CommandResult flash(const std::vector<std::string>& options,
                         std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::vector<std::string> args = {"flash"};
        args.insert(args.end(), options.begin(), options.end());
        return vx::lab::vxtools_on_host(args, limit);
    }

    // Nothing reached any fleet controller: no request in any log.
    void expect_no_traffic() {
        // Call this only after power cycles, since it reads every log of the fleet, not just the
        // targets of the last run.
        for (const auto& name : FLEET) EXPECT_TRUE(request_log(name).empty()) << name;
    }

    fs::path dir_;
};

// One run over the mixed fleet, as text and then as JSON.
TEST_F(FleetInLab, EachControllerGetsItsOwnOutcome) {
    const auto file = firmware(8 * 1024, "fleet.bin");
    // Eleven jobs, one per target, matching the ten controllers plus NOTHING_THERE.
    // --expect-version 1.20 is what makes ftold fail when it comes back on 2.3, and
    // --skip-if-version 1.20 is what leaves ftskip alone.
    std::vector<std::string> args = {"-f", file.string(), "--any-model", "--jobs", "11", "--expect-version", "1.20",
                                     "--skip-if-version", "1.20", "--verify-timeout", "30"};
    // The fthold controllers are left out; they belong to the Ctrl-C test.
    for (const std::string name : {"ft35", "ft36", "ft40", "ftpelto", "ft35b", "ftnever", "ftold", "ftskip",
                                   "ftloss", "ftnobl"})
        args.insert(args.end(), {"-i", address_of(name)});
    args.insert(args.end(), {"-i", NOTHING_THERE});

    const auto text = flash(args);
    ASSERT_FALSE(text.timed_out);
    // Status 1 means the run went through but some controllers failed, unlike the 2 the refusal
    // tests expect.
    EXPECT_EQ(text.status, 1) << text.out << text.err;

    // Every good controller holds the file byte for byte and is back on the new version.
    const std::string original = read_file(file);
    // These are the six rows marked flashed in the table below, ftloss included.
    for (const std::string name : {"ft35", "ft36", "ft40", "ftpelto", "ft35b", "ftloss"}) {
        // HTTP controllers keep the upload as upload.bin; the rest keep it under files/ with the
        // firmware's own name.
        const auto stored = BY_HTTP.count(name) ? controller_folder(name) / "upload.bin" : controller_folder(name) / "files" / "fleet.bin";
        EXPECT_EQ(read_file(stored), original) << name;
    }
    // The dropped datagram shows that ftloss's byte-for-byte match came through packet loss.
    EXPECT_TRUE(has_line_starting(request_log("ftloss"), "TFTP relay dropped datagram")) << "the loss happened";
    EXPECT_FALSE(fs::exists(controller_folder("ftskip") / "files" / "fleet.bin")) << "a skipped controller is not flashed";

    // The summary table: one row per controller with its result.
    const std::map<std::string, std::string> results = {
        {"ft35", "flashed"},
        {"ft36", "flashed"},
        {"ft40", "flashed"},
        {"ftpelto", "flashed"},
        {"ft35b", "flashed"},
        {"ftnever", "failed: did not come back within 30 s"},
        {"ftold", "failed: came back on 2.3, expected 1.20"},
        {"ftskip", "skipped"},
        {"ftloss", "flashed"},
    };
    const auto rows = lines_of(text.out);
    // Searching from the end picks the final table row over earlier lines. The trailing space
    // keeps one address from matching another that merely starts with it. A missing row yields an
    // empty string, which fails the ends_with checks.
    const auto row_of = [&](const std::string& address) -> std::string {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->starts_with(address + " ")) return *it;
        return "";
    };
    // Only the end of the row is pinned, so column widths and timings may vary.
    for (const auto& [name, result] : results) EXPECT_TRUE(row_of(address_of(name)).ends_with(result)) << row_of(address_of(name));
    // The messages for ftnobl and the empty address are not fixed, so only the failed prefix is
    // checked.
    EXPECT_NE(row_of(address_of("ftnobl")).find("failed: "), std::string::npos);
    EXPECT_NE(row_of(NOTHING_THERE).find("failed: "), std::string::npos);
    // Counts traced: six flashed; ftskip skipped; ftnever, ftold, ftnobl and NOTHING_THERE failed,
    // giving 11 in all.
    EXPECT_EQ(rows.back(), "6 flashed, 1 skipped, 4 failed");
    // Progress lines carry the address in brackets, which row_of's plain-prefix match does not
    // take.
    EXPECT_NE(text.out.find("[" + address_of("ft35") + "] "), std::string::npos);

    // The same run as JSON: every line parses, every event names its
    // controller, and the summary says what the table said.
    for (const auto& name : FLEET) {
        // The first run changed the controllers, so they are reset before the JSON run starts from
        // the same state.
        ASSERT_EQ(vx::lab::power_cycle(name).status, 0);
    }
    args.push_back("--json");
    const auto as_json = flash(args);
    ASSERT_FALSE(as_json.timed_out);
    EXPECT_EQ(as_json.status, 1) << as_json.err;
    const auto events = json_lines(as_json.out);
    ASSERT_FALSE(events.empty());
    for (const auto& event : events)
        if (event["event"] != "summary") {
            EXPECT_TRUE(event["ip_address"].is_string()) << event.dump();
        }
    const json& summary = events.back();
    ASSERT_EQ(summary["event"], "summary");
    // Eleven results: one per -i target, NOTHING_THERE included.
    ASSERT_EQ(summary["results"].size(), 11u);
    for (const auto& result : summary["results"]) {
        const std::string address = result["ip_address"];
        // The JSON results are checked against the rows of the earlier text run, not against a
        // table of their own.
        const std::string row = row_of(address);
        SCOPED_TRACE(row);
        // Skipped is tested before success, then the message is appended: ftnever would give
        // "failed: did not come back within 30 s".
        const std::string shown = result["skipped"].get<bool>() ? "skipped"
                                  : result["success"].get<bool>() ? "flashed"
                                                                  : "failed: " + result["message"].get<std::string>();
        EXPECT_TRUE(row.ends_with(shown)) << shown;
        EXPECT_TRUE(result["duration_s"].is_number());
    }
}

// Three transfers are frozen mid-flight, SIGINT is sent, and the test checks that each is aborted,
// that queued controllers never start and that the summary still prints.
TEST_F(FleetInLab, CtrlCStopsEveryTransferAndPrintsTheSummary) {
    const auto file = firmware(64 * 1024, "held.bin");
    const std::vector<std::string> held = {"fthold1", "fthold2", "fthold3"};
    // The marker is written before vxtools starts, so the relay holds from the first transfer.
    for (const auto& name : held) std::ofstream(controller_folder(name) / "tftp-hold") << 4 << '\n';
    const auto out_path = dir_ / "out.txt";
    // Output goes to a file rather than a pipe, so it can be read after the child exits. O_CLOEXEC
    // keeps the descriptor out of other children.
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out_fd, 0);
    // Started directly inside the host namespace rather than through flash(), because the test
    // needs the child's pid to signal it.
    std::vector<std::string> argv = {"ip", "netns", "exec", vx::lab::namespace_name("host"), vx::lab::vxtools(),
                                     "flash", "-f", file.string(), "--any-model", "--jobs", "3"};
    for (const auto& name : held) argv.insert(argv.end(), {"-i", address_of(name)});
    // With --jobs 3 these two wait behind the held transfers; they should never begin.
    argv.insert(argv.end(), {"-i", address_of("ft35"), "-i", address_of("ft36")});
    // Once the child has its copy, the parent's descriptor is closed.
    vx::testing::ChildProcess run(argv, {"/dev/null", out_fd, std::nullopt});
    ::close(out_fd);

    // Every transfer is in flight, held by its relay at block 4.
    run.wait_until(
        [&] {
            // The relay creates tftp-held when it begins holding, so all three existing means all
            // three transfers are in flight.
            return std::all_of(held.begin(), held.end(),
                               [&](const std::string& n) { return fs::exists(controller_folder(n) / "tftp-held"); });
        },
        "the three transfers to be held");
    ::kill(run.pid(), SIGINT);
    // 130 is 128 plus SIGINT's number 2, the usual shell status for a run ended by Ctrl-C.
    EXPECT_EQ(run.wait(), 130);

    const std::string out = read_file(out_path);
    for (const auto& name : held) {
        // A client-side TFTP error shows vxtools aborted the transfer rather than leaving it
        // hanging.
        EXPECT_TRUE(has_line_starting(request_log(name), "TFTP error from client")) << name;
        EXPECT_NE(out.find(address_of(name)), std::string::npos);
    }
    EXPECT_TRUE(request_log("ft35").empty()) << "no controller starts after Ctrl-C";
    EXPECT_TRUE(request_log("ft36").empty());
    // Five interrupted: the three held transfers plus the two that never started.
    EXPECT_NE(out.find("0 flashed, 0 skipped, 0 failed, 5 interrupted"), std::string::npos) << out;
    // No vxtools left behind in the lab.
    EXPECT_NE(vx::lab::run({"pgrep", "-f", "flash -f " + file.string() + " --any-model"}).status, 0);
}

TEST_F(FleetInLab, TargetsFromAFileAndFromDiscoveryJsonEachOnce) {
    const auto file = firmware(4 * 1024, "listed.bin");
    // The list mixes a comment, a blank line, padded spaces and ft35 twice. With -i naming ft40
    // again, two distinct controllers remain.
    const auto list = text_file("hosts.txt", "# two controllers, one twice\n\n" + address_of("ft35") + "\n  " +
                                                 address_of("ft40") + "  \n" + address_of("ft35") + "\n");
    const auto from_file = flash({"-f", file.string(), "--any-model", "--targets", list.string(), "-i", address_of("ft40")});
    EXPECT_EQ(from_file.status, 0) << from_file.out << from_file.err;
    ASSERT_FALSE(from_file.out.empty());
    EXPECT_EQ(lines_of(from_file.out).back(), "2 flashed, 0 skipped, 0 failed");
    const auto ft35_log = request_log("ft35");
    // Exactly one bootloader start shows the duplicate ft35 was flashed once.
    EXPECT_EQ(std::count_if(ft35_log.begin(), ft35_log.end(),
                            [](const std::string& l) { return l.starts_with("bootloader started"); }),
              1);

    // The array `discovery --json` prints, handed in on standard input.
    json discovered = json::array();
    // ft36 appears twice, so the piped list must also collapse to two controllers.
    for (const std::string name : {"ft36", "ftpelto", "ft36"})
        discovered.push_back({{"ip_address", address_of(name)}, {"name", vx::lab::controller(name).at("name")}});
    const auto piped = text_file("discovered.json", discovered.dump());
    // Paths go in as $0, $1 and $2 so the shell never re-parses them, and `--targets -` reads the
    // redirected file from standard input.
    const auto r = vx::lab::run_on_host({"sh", "-c", "\"$0\" flash -f \"$1\" --any-model --targets - < \"$2\"", vx::lab::vxtools(),
                                         file.string(), piped.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The piped list carries each controller's name field, and the output must show ftpelto's.
    EXPECT_NE(r.out.find("Fleet Pelto"), std::string::npos) << "names come from the list";
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(lines_of(r.out).back(), "2 flashed, 0 skipped, 0 failed");
}

TEST_F(FleetInLab, HostNamesAreResolvedBeforeAnythingIsSent) {
    const auto file = firmware(4 * 1024, "named.bin");
    // Two names of one controller, and a second controller.
    const std::string hosts = address_of("ft35") + " hall-a.lab.test hall-a-alias.lab.test\n" + address_of("ft40") +
                              " annex.lab.test\n";
    // Three names in, two controllers out; the order of first appearance puts ft35 (via hall-a)
    // before ft40.
    const auto list = text_file("named.txt", "hall-a.lab.test\nannex.lab.test\nhall-a-alias.lab.test\n");
    const auto r = vx::lab::vxtools_with_hosts(hosts, {"flash", "-f", file.string(), "--any-model", "--targets", list.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto events = json_lines(r.out);
    ASSERT_FALSE(events.empty());
    for (const auto& event : events)
        if (event["event"] != "summary") {
            EXPECT_TRUE(event["ip_address"] == address_of("ft35") || event["ip_address"] == address_of("ft40"))
                << event.dump();
        }
    const json& results = events.back().at("results");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["ip_address"], address_of("ft35"));
    // The first name to reach a controller is kept; the alias on line three is dropped.
    EXPECT_EQ(results[0]["host_name"], "hall-a.lab.test");
    EXPECT_EQ(results[1]["ip_address"], address_of("ft40"));
    EXPECT_EQ(results[1]["host_name"], "annex.lab.test");
    const auto ft35_log = request_log("ft35");
    EXPECT_EQ(std::count_if(ft35_log.begin(), ft35_log.end(),
                            [](const std::string& l) { return l.starts_with("bootloader started"); }),
              1);

    // A name that does not resolve stops the run before anything is sent.
    for (const auto& name : FLEET) ASSERT_EQ(vx::lab::power_cycle(name).status, 0);
    const auto unresolvable = text_file("unresolvable.txt", "annex.lab.test\nnowhere.lab.test\n");
    // No --json here; the refusal must still leave standard output empty.
    const auto refused = vx::lab::vxtools_with_hosts(hosts, {"flash", "-f", file.string(), "--targets", unresolvable.string()});
    // Status 2 is a refusal before any flashing, unlike the 1 of a run with failures.
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    ASSERT_FALSE(refused.err.empty());
    EXPECT_NE(lines_of(refused.err).front().find("unresolvable.txt:2: cannot resolve 'nowhere.lab.test'"),
              std::string::npos)
        << refused.err;
    expect_no_traffic();
}

// The live view needs a terminal: `script` gives the run one. Its end is
// the same whatever the timing: every row gone, the results and the summary.
TEST_F(FleetInLab, OnATerminalTheRunningControllersKeepALineEach) {
    const auto file = firmware(64 * 1024, "terminal.bin");
    // EXPECT rather than ASSERT inside the lambda, since ASSERT needs a void return and this
    // lambda returns the result. Both controllers are reset before each run.
    const auto on_terminal = [&](const std::string& term) {
        for (const std::string name : {"ft35", "ft36"}) EXPECT_EQ(vx::lab::power_cycle(name).status, 0);
        // `script -qec` runs the command on a pseudo-terminal and returns its status; /dev/null
        // discards the typescript file. Values go in through env so the command string needs no
        // quoting.
        return vx::lab::run_on_host({"env", "TERM=" + term, "VX=" + vx::lab::vxtools(), "FW=" + file.string(),
                                     "A=" + address_of("ft35"), "B=" + address_of("ft36"), "script", "-qec",
                                     "exec \"$VX\" flash -f \"$FW\" -i \"$A\" -i \"$B\"", "/dev/null"},
                                    std::chrono::seconds(60));
    };
    const auto live = on_terminal("xterm");
    EXPECT_EQ(live.status, 0) << live.out << live.err;
    // ESC [ J is the ANSI erase-below-cursor sequence, only written when the live view redraws.
    EXPECT_NE(live.out.find("\x1b[J"), std::string::npos) << live.out;
    EXPECT_NE(live.out.find("  " + address_of("ft35") + "  "), std::string::npos) << "a row is drawn";
    for (const std::string name : {"ft35", "ft36"})
        EXPECT_NE(live.out.find("[" + address_of(name) + "] flashed\r\n"), std::string::npos) << live.out;
    EXPECT_TRUE(live.out.ends_with("\r\n2 flashed, 0 skipped, 0 failed\r\n")) << live.out;

    // A terminal that cannot move its cursor gets the plain lines.
    const auto dumb = on_terminal("dumb");
    EXPECT_EQ(dumb.status, 0) << dumb.out << dumb.err;
    // On a dumb terminal not one escape byte may appear.
    EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
    EXPECT_NE(dumb.out.find("[" + address_of("ft35") + "] flashed\r\n"), std::string::npos) << dumb.out;
}

TEST_F(FleetInLab, BadInputIsRefusedWithoutTraffic) {
    const auto file = firmware(1024, "bad.bin");
    const auto invalid = text_file("invalid.txt", address_of("ft35") + "\nnot an address\n");
    const auto empty = text_file("empty.txt", "# nothing here\n\n");
    // The JSON escape decodes to a real ESC character; the expected reason shows it as the four
    // characters \x1b.
    const auto escape = text_file("escape.json", "[{\"ip_address\": \"\\u001b[2J\"}]");
    struct Case {
        std::vector<std::string> options;
        // Matched as a substring of the first stderr line, so option errors may add text around
        // it.
        std::string reason;  // part of the one-line reason
    };
    const std::vector<Case> cases = {
        {{"--targets", (dir_ / "missing.txt").string()}, "missing.txt: cannot be read"},
        {{"--targets", invalid.string()}, "invalid.txt:2: not an address or host name"},
        {{"--targets", empty.string()}, "empty.txt: lists no controller"},
        // Shown, never obeyed, by the terminal.
        {{"--targets", escape.string()}, "escape.json:1: element 1: not an address: \\x1b[2J"},
        {{"-i", address_of("ft35"), "--jobs", "0"}, "--jobs"},
        {{"-i", address_of("ft35"), "--jobs", "65"}, "--jobs"},
        {{"-i", address_of("ft35"), "--verify-timeout", "-1"}, "--verify-timeout"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = {"-f", file.string()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto r = flash(options);
        SCOPED_TRACE(c.reason);
        // Every case must end as a refusal with nothing on standard output.
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // The reason is the first line (option errors add the usual hint to --help).
        ASSERT_FALSE(r.err.empty());
        EXPECT_NE(lines_of(r.err).front().find(c.reason), std::string::npos) << r.err;
    }
    // Checked once after all cases, since none of them should have reached a controller.
    expect_no_traffic();
}

}  // namespace
