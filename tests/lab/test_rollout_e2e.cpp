// The real `vxtools flash` rolling out with care and remembering what it
// did: canaries that stop or free the run, a limit on failures, a retry of
// exactly what did not succeed, and the history its flashes leave, read
// back with `vxtools history`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/app.hpp"
#include "lab_support.hpp"
#include "platform/sha256.hpp"
#include "support/child_process.hpp"
#include "support/history_files.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vx::lab::address_of;
using vx::lab::CommandResult;
using vx::lab::controller_folder;
using vx::lab::lines_of;
using vx::lab::request_log;

// Every controller these tests flash (tests/lab/controllers.json).
const std::vector<std::string> USED = {"fl35",   "ft35",   "ft36",  "ft40",  "ftpelto", "ft35b", "ftnobl",
                                       "ftloss", "ftskip", "fthold1", "fthold2", "fthold3", "mx25a", "mx25b",
                                       "mx35a",  "mx35b",  "mx40a", "mx40b"};
// Addresses on the flash network where nothing answers.
const std::vector<std::string> NOBODY = {"10.77.6.47", "10.77.6.48", "10.77.6.49"};

// True when any line begins with `start`, so log lines match by their leading words whatever
// follows them; an empty vector gives false.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// What only a flash leaves in a controller's own log: its bootloader
// started, or a firmware upload arrived.
bool saw_a_flash(const std::string& name) {
    // Only two markers count here: a started bootloader or an upload. A status request or a
    // trigger alone leaves neither, so a controller that was only identified reads as not flashed.
    const auto log = request_log(name);
    return has_line_starting(log, "bootloader started") || has_line_starting(log, "upload");
}

// Each output line is parsed as a JSON document of its own. json::parse throws on a line that is
// not JSON, and the throw fails the calling test, so this suits only runs given --json.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> events;
    for (const auto& line : lines_of(out)) events.push_back(json::parse(line));
    return events;
}

// The summary's result of each address.
std::map<std::string, json> results_by_address(const std::string& out) {
    // Keyed by ip_address: the map's size counts distinct addresses, and a repeated address keeps
    // only its last result.
    std::map<std::string, json> results;
    const auto events = json_lines(out);
    // The summary must be the last event. Otherwise a non-fatal failure is recorded and an empty
    // map returned, so the caller's size assertion then fails with the output shown.
    if (events.empty() || events.back()["event"] != "summary") {
        ADD_FAILURE() << "no summary: " << out;
        return results;
    }
    for (const auto& result : events.back()["results"]) results[result["ip_address"]] = result;
    return results;
}

// system_clock counts Unix time, so flooring it to whole days gives the current UTC day. It is
// written as zero-padded year, month and day, the form `history --since` is given, which is ten
// characters and the closing null in a 16-byte buffer.
std::string today_utc() {
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day date{today};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

class RolloutInLab : public ::testing::Test {
protected:
    // Each controller in USED starts every test from the same state: any hold files left behind
    // are removed, then it is power cycled. The error_code overload makes removing a missing file
    // a no-op instead of a throw.
    void SetUp() override {
        VX_REQUIRE_LAB();
        for (const auto& name : USED) {
            std::error_code ignored;
            fs::remove(controller_folder(name) / "tftp-hold", ignored);
            fs::remove(controller_folder(name) / "tftp-held", ignored);
            const auto r = vx::lab::power_cycle(name);
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        }
        // Readable by everyone: one case runs the program as "nobody".
        ::chmod(folder_.path().c_str(), 0755);
        firmware_ = vx::lab::write_random_file(folder_ / "vx-1.20.bin", 8 * 1024, 25);
        // The history file is only named here, not created; the dry-run test relies on it being
        // absent until a real flash writes it.
        history_ = folder_ / "history.sqlite3";
    }
    // Only tftp-hold is removed, so a controller still held by a test that failed early is let go;
    // tftp-held is left for the next SetUp.
    void TearDown() override {
        std::error_code ignored;
        for (const auto& name : USED) fs::remove(controller_folder(name) / "tftp-hold", ignored);
    }

    // Every call runs the real program in the lab's host namespace, with two minutes before it
    // counts as hung unless a test gives another limit.
    CommandResult vxtools(std::vector<std::string> args, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        return vx::lab::vxtools_on_host(std::move(args), limit);
    }

    // `flash -f FIRMWARE --history HISTORY` over the controllers named, of
    // whatever models they are.
    std::vector<std::string> flash_args(const std::vector<std::string>& names, std::vector<std::string> options = {}) {
        // With more than one controller, --any-model is added so one -f file is accepted across
        // models; without it a mixed list is refused before anything is sent. A single controller
        // gets no such flag.
        std::vector<std::string> args = {"flash", "-f", firmware_.string(), "--history", history_.string()};
        if (names.size() > 1) args.push_back("--any-model");
        for (const auto& name : names) args.insert(args.end(), {"-i", address_of(name)});
        // Extra options go after the -i list, so a test's own flags are simply appended.
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    // The status check is non-fatal. An empty stdout parses as JSON null, whose size() is 0, so a
    // failed read shows up in the caller's size assertion instead of as a parse exception.
    json history_json(std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"history", "--json", "--history", history_.string()};
        args.insert(args.end(), options.begin(), options.end());
        const auto r = vxtools(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out.empty() ? "null" : r.out);
    }

    // An ASSERT inside a helper returns only from the helper; the test that called it carries on.
    void power_cycle_all() {
        for (const auto& name : USED) ASSERT_EQ(vx::lab::power_cycle(name).status, 0) << name;
    }

    vx::testing::TempFolder folder_{"vxt-rollout"};
    fs::path firmware_;
    fs::path history_;
};

// --jobs 4 would let all four start at once. The test expects ftnobl, named first, to be the only
// one started, and its failure to keep the other three from starting.
TEST_F(RolloutInLab, AFailedCanaryStopsTheRunBeforeAnyOtherFlash) {
    const auto r = vxtools(flash_args({"ftnobl", "ft35", "ft36", "ft40"}, {"--canary", "1", "--jobs", "4", "--json"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto results = results_by_address(r.out);
    ASSERT_EQ(results.size(), 4u) << r.out;
    EXPECT_TRUE(results[address_of("ftnobl")]["started"].get<bool>());
    EXPECT_FALSE(results[address_of("ftnobl")]["success"].get<bool>());
    for (const std::string name : {"ft35", "ft36", "ft40"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(results[address_of(name)]["started"].get<bool>());
        EXPECT_EQ(results[address_of(name)]["message"], "a canary controller failed");
        // The controller's own log is checked as well as the program's report, so a flash that the
        // report missed would still show.
        EXPECT_FALSE(saw_a_flash(name)) << "the controller's own log says it was flashed";
    }

    // The same as text: the others' rows say why they were not started.
    power_cycle_all();
    const auto text = vxtools(flash_args({"ftnobl", "ft35", "ft36"}, {"--canary", "1"}));
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    for (const std::string name : {"ft35", "ft36"}) {
        EXPECT_NE(text.out.find(address_of(name)), std::string::npos) << text.out;
        EXPECT_FALSE(saw_a_flash(name)) << name;
    }
    // One search over the whole output: the reason has to appear on some row.
    EXPECT_NE(text.out.find("not started: a canary controller failed"), std::string::npos) << text.out;
}

TEST_F(RolloutInLab, ACanaryThatSucceedsLetsTheRestGo) {
    // Two canaries out of four. --expect-version 1.20 with a 30-second verify timeout makes
    // success mean each controller reports 1.20 again, so all four must be flashed and confirmed.
    const auto r = vxtools(flash_args({"ft35", "ft36", "ft40", "ftpelto"},
                                      {"--canary", "2", "--expect-version", "1.20", "--verify-timeout", "30"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(lines_of(r.out).back(), "4 flashed, 0 skipped, 0 failed");
    for (const std::string name : {"ft35", "ft36", "ft40", "ftpelto"}) EXPECT_TRUE(saw_a_flash(name)) << name;
}

// Ten controllers one at a time, three of them unreachable: the second
// failure ends the run; the saved output then retries exactly what did not
// succeed.
TEST_F(RolloutInLab, TheFailureLimitStopsTheRunAndARetryTakesWhatIsLeft) {
    // With --jobs 1 the controllers are taken in this order. Failures fall at indexes 1 and 3, so
    // the limit of 2 is reached at the fourth address, and indexes 4 to 9 never start; that
    // includes NOBODY[2] at index 5, which therefore never fails on its own.
    const std::vector<std::string> order = {address_of("ft35"), NOBODY[0],          address_of("ft36"),
                                            NOBODY[1],          address_of("ft40"), NOBODY[2],
                                            address_of("ftpelto"), address_of("ft35b"), address_of("mx35a"),
                                            address_of("mx35b")};
    // --no-history keeps this test from writing any history file.
    std::vector<std::string> args = {"flash", "-f", firmware_.string(), "--no-history", "--any-model",
                                     "--max-failures", "2", "--jobs", "1", "--json"};
    for (const auto& address : order) args.insert(args.end(), {"-i", address});
    const auto r = vxtools(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto results = results_by_address(r.out);
    ASSERT_EQ(results.size(), 10u) << r.out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const json& result = results[order[i]];
        // Indexes 0 and 2 are reachable and flashed; 1 and 3 are the unreachable pair that started
        // and failed; every later index is stopped.
        if (i == 0 || i == 2) {
            EXPECT_TRUE(result["success"].get<bool>());
        } else if (i == 1 || i == 3) {
            EXPECT_TRUE(result["started"].get<bool>());
            EXPECT_FALSE(result["success"].get<bool>());
        } else {
            EXPECT_FALSE(result["started"].get<bool>());
            EXPECT_EQ(result["message"], "stopped after 2 failures");
        }
    }
    for (const std::string name : {"ft40", "ftpelto", "ft35b", "mx35a", "mx35b"})
        EXPECT_FALSE(saw_a_flash(name)) << name;

    // The retry: the failed and the not started, nothing else.
    const auto saved = folder_ / "run.jsonl";
    // The saved JSON lines of the first run are what --retry-failed reads.
    std::ofstream(saved) << r.out;
    power_cycle_all();
    const auto retry = vxtools({"flash", "-f", firmware_.string(), "--no-history", "--any-model",
                                "--retry-failed", saved.string(), "--jobs", "8", "--json"});
    // The retry still fails, because all three NOBODY addresses stay unreachable.
    EXPECT_EQ(retry.status, 1) << retry.out << retry.err;  // the unreachable stay so
    const auto retried = results_by_address(retry.out);
    // The expected set is indexes 3 to 9 plus index 1: the two failed addresses and the six never
    // started, eight in all. ft35 and ft36 at indexes 0 and 2 succeeded and must be left out.
    std::set<std::string> expected(order.begin() + 3, order.end());
    expected.insert(order[1]);
    std::set<std::string> got;
    for (const auto& [address, result] : retried) got.insert(address);
    EXPECT_EQ(got, expected);
    for (const std::string name : {"ft40", "ftpelto", "ft35b", "mx35a", "mx35b"}) {
        EXPECT_TRUE(retried.at(address_of(name))["success"].get<bool>()) << name;
        EXPECT_TRUE(saw_a_flash(name)) << name;
    }
    // ft35 and ft36 were power cycled after the first run, so a flash line in their logs now would
    // mean the retry took them again.
    for (const std::string name : {"ft35", "ft36"}) EXPECT_FALSE(saw_a_flash(name)) << name << " was flashed again";
}

// A record's fields as a flash on the command line leaves them.
void expect_run_facts(const json& record) {
    // Whole seconds with an optional fraction, ending in Z for UTC.
    static const std::regex UTC("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?Z");
    // A lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    static const std::regex UUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(record["id"].is_number_integer());
    EXPECT_TRUE(std::regex_match(record["run_id"].get<std::string>(), UUID)) << record["run_id"];
    EXPECT_TRUE(std::regex_match(record["started_at"].get<std::string>(), UTC)) << record["started_at"];
    EXPECT_TRUE(std::regex_match(record["ended_at"].get<std::string>(), UTC)) << record["ended_at"];
    // Compared as text, which orders these timestamps by time when both have the same width.
    EXPECT_LE(record["started_at"].get<std::string>(), record["ended_at"].get<std::string>());
    EXPECT_TRUE(record["duration_s"].is_number());
    EXPECT_EQ(record["program_version"], std::string(vx::APP_VERSION));
    // Lab runs without setpriv run the program as root.
    EXPECT_EQ(record["os_user"], "root");
    EXPECT_EQ(record["source"], "cli");
    EXPECT_EQ(record.dump().find("Kx7pQ2"), std::string::npos);
}

TEST_F(RolloutInLab, ASingleFlashAndAFleetRunAreRecordedFieldByField) {
    // The digest is taken before any run, so each record's firmware_sha256 can be checked against
    // the file actually given.
    const std::string digest = vx::platform::sha256_of_file(firmware_);
    // A dry run flashes nothing, and records nothing.
    const auto dry = vxtools(flash_args({"fl35", "fl40"}, {"--dry-run"}));
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    // A dry run must not even create the history file.
    EXPECT_FALSE(fs::exists(history_));

    const auto single = vxtools(flash_args({"fl35"}));
    ASSERT_EQ(single.status, 0) << single.out << single.err;
    // A successful flash with a writable history prints no warning.
    EXPECT_TRUE(single.err.empty()) << single.err;

    const json one = history_json();
    ASSERT_EQ(one.size(), 1u) << one;
    const json& record = one[0];
    expect_run_facts(record);
    EXPECT_EQ(record["ip_address"], address_of("fl35"));
    EXPECT_EQ(record["host_name"], nullptr);
    EXPECT_EQ(record["hw_version"], "3.5");
    EXPECT_EQ(record["sw_version_before"], "1.16");
    // This run gives no --expect-version, and the record leaves the version after the flash null.
    EXPECT_EQ(record["sw_version_after"], nullptr) << "not confirmed";
    EXPECT_TRUE(record["device"].is_string());
    EXPECT_EQ(record["firmware_file"], firmware_.string());
    EXPECT_EQ(record["firmware_sha256"], digest);
    // 8 * 1024 is the size SetUp wrote the firmware with.
    EXPECT_EQ(record["firmware_size"], 8 * 1024);
    EXPECT_EQ(record["transport"], "tftp");
    EXPECT_EQ(record["outcome"], "flashed");
    EXPECT_TRUE(record["message"].is_string());

    // A fleet run: one run id for its three controllers, newest first.
    const auto fleet = vxtools(flash_args({"ft35", "ft40", "ftnobl"}, {"--expect-version", "1.20", "--verify-timeout",
                                                                       "30", "--jobs", "3"}));
    // Status 1 because ftnobl fails while ft35 and ft40 succeed.
    EXPECT_EQ(fleet.status, 1) << fleet.out << fleet.err;
    const json all = history_json();
    ASSERT_EQ(all.size(), 4u) << all;
    // Records come newest first, so the single flash, written before this run, is last of the
    // four.
    EXPECT_EQ(all[3]["id"], record["id"]) << "the single flash is the oldest";
    std::map<std::string, json> run;
    // The first three records belong to the fleet run and share one run_id.
    for (std::size_t i = 0; i < 3; ++i) {
        expect_run_facts(all[i]);
        run[all[i]["ip_address"]] = all[i];
        EXPECT_EQ(all[i]["run_id"], all[0]["run_id"]);
        EXPECT_EQ(all[i]["firmware_sha256"], digest);
    }
    EXPECT_NE(all[0]["run_id"], record["run_id"]);
    struct Expected {
        std::string name, mac, hw, before;
        json after, transport;
        std::string outcome;
    };
    // after and transport are json so that null can be compared: ftnobl failed and has no version
    // after. The expectations show 3.5 hardware sent by TFTP and 4.0 by HTTP.
    const std::map<std::string, Expected> expected = {
        {"ft35", {"Fleet 3.5", "00:04:A3:56:00:31", "3.5", "1.16", "1.20", "tftp", "flashed"}},
        {"ft40", {"Fleet 4.0", "00:04:A3:56:00:33", "4.0", "2.3", "1.20", "http", "flashed"}},
        {"ftnobl", {"Fleet no bootloader", "00:04:A3:56:00:40", "2.5", "3.01", nullptr, "tftp", "failed"}},
    };
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        const json& got = run[address_of(name)];
        EXPECT_EQ(got["hw_version"], want.hw);
        EXPECT_EQ(got["sw_version_before"], want.before);
        EXPECT_EQ(got["sw_version_after"], want.after);
        EXPECT_EQ(got["transport"], want.transport);
        EXPECT_EQ(got["outcome"], want.outcome);
        // Names and hardware addresses come from the controller's pages.
        if (!got["name"].is_null()) EXPECT_EQ(got["name"], want.name);
        if (!got["mac_address"].is_null()) EXPECT_EQ(got["mac_address"], want.mac);
    }
    EXPECT_FALSE(run[address_of("ftnobl")]["message"].get<std::string>().empty());

    // The same file read back in each form and through each filter.
    EXPECT_EQ(history_json({"--failed"}).size(), 1u);
    EXPECT_EQ(history_json({"--failed"})[0]["ip_address"], address_of("ftnobl"));
    EXPECT_EQ(history_json({"-i", address_of("ft35")}).size(), 1u);
    EXPECT_EQ(history_json({"--since", today_utc()}).size(), 4u);
    // No match gives an empty array, not null.
    EXPECT_EQ(history_json({"--since", "2999-01-01"}), json::array());
    EXPECT_EQ(history_json({"--limit", "2"}).size(), 2u);
    const auto csv = vxtools({"history", "--csv", "--history", history_.string()});
    EXPECT_EQ(csv.status, 0) << csv.err;
    const auto rows = lines_of(csv.out);
    // A header line and one line for each of the four records.
    ASSERT_EQ(rows.size(), 5u) << csv.out;
    EXPECT_NE(rows[0].find("firmware_sha256"), std::string::npos) << rows[0];
    // The last CSV row is fl35, the oldest, matching the newest-first order.
    EXPECT_NE(rows[4].find(address_of("fl35")), std::string::npos) << rows[4];
    const auto table = vxtools({"history", "--history", history_.string()});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(lines_of(table.out).size(), 5u) << table.out;  // the header and a row each
}

// Each model its own file: each record names its controller's file, and
// that file's digest.
TEST_F(RolloutInLab, EachControllerRecordsTheFileChosenForIt) {
    // Different sizes and seeds give the two files different digests, so a record that named the
    // wrong file would show it.
    const auto vx35 = vx::lab::write_random_file(folder_ / "vx35-1.20.bin", 6 * 1024, 35);
    const auto vx40 = vx::lab::write_random_file(folder_ / "vx40-1.20.bin", 5 * 1024, 40);
    // No -f and no --any-model: each controller's tag selects its file. The expectations below put
    // ft35 and ft36 under vx35 and ft40 under vx40.
    std::vector<std::string> args = {"flash", "--history", history_.string(), "--firmware-for", "vx35=" + vx35.string(),
                                     "--firmware-for", "vx40=" + vx40.string()};
    for (const std::string name : {"ft35", "ft36", "ft40"}) args.insert(args.end(), {"-i", address_of(name)});
    const auto r = vxtools(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, json> records;
    for (const auto& record : history_json()) records[record["ip_address"]] = record;
    ASSERT_EQ(records.size(), 3u);
    const std::map<std::string, fs::path> chosen = {{"ft35", vx35}, {"ft36", vx35}, {"ft40", vx40}};
    for (const auto& [name, file] : chosen) {
        SCOPED_TRACE(name);
        const json& record = records[address_of(name)];
        EXPECT_EQ(record["firmware_file"], file.string());
        EXPECT_EQ(record["firmware_sha256"], vx::platform::sha256_of_file(file));
        EXPECT_EQ(record["firmware_size"], fs::file_size(file));
        EXPECT_EQ(record["outcome"], "flashed");
    }
}

// Two programs write one history at the same time: each holds one transfer
// until the other holds one too, so both are mid-run together.
TEST_F(RolloutInLab, TwoProgramsAtOnceRecordAllSixteen) {
    // Eight controllers for each program; each half holds one of the controllers named fthold1 and
    // fthold2.
    const std::vector<std::vector<std::string>> halves = {
        {"fthold1", "ft35", "ft36", "ft40", "ftpelto", "ft35b", "ftloss", "ftskip"},
        {"fthold2", "fthold3", "mx25a", "mx25b", "mx35a", "mx35b", "mx40a", "mx40b"},
    };
    // A tftp-hold file is written for both held controllers; the test then waits for tftp-held to
    // appear for both and only afterwards removes tftp-hold.
    for (const std::string held : {"fthold1", "fthold2"}) std::ofstream(controller_folder(held) / "tftp-hold") << 4 << '\n';
    std::vector<std::unique_ptr<vx::testing::ChildProcess>> runs;
    for (const auto& half : halves) {
        // Both programs are started as child processes before either is waited on, so they run at
        // the same time against one history file.
        std::vector<std::string> argv = {"ip", "netns", "exec", vx::lab::namespace_name("host"), vx::lab::vxtools()};
        const auto args = flash_args(half, {"--jobs", "8"});
        argv.insert(argv.end(), args.begin(), args.end());
        runs.push_back(std::make_unique<vx::testing::ChildProcess>(argv, vx::testing::ChildStreams{"/dev/null", std::nullopt, std::nullopt}));
    }
    // Both held files must exist at once, which proves both programs are mid-run together before
    // either can finish.
    runs[0]->wait_until([] { return fs::exists(controller_folder("fthold1") / "tftp-held") &&
                                    fs::exists(controller_folder("fthold2") / "tftp-held"); },
                        "both programs to hold a transfer");
    // Removing tftp-hold lets both held transfers go on.
    for (const std::string held : {"fthold1", "fthold2"}) fs::remove(controller_folder(held) / "tftp-hold");
    for (auto& run : runs) EXPECT_EQ(run->wait(), 0);

    const json records = history_json();
    // Sixteen records, eight from each run id and sixteen distinct addresses, show that neither
    // program's writes were lost to the other's.
    ASSERT_EQ(records.size(), 16u) << records;
    std::map<std::string, int> per_run;
    std::set<std::string> addresses;
    for (const auto& record : records) {
        ++per_run[record["run_id"]];
        addresses.insert(record["ip_address"]);
        EXPECT_EQ(record["outcome"], "flashed") << record;
    }
    EXPECT_EQ(per_run.size(), 2u);
    for (const auto& [run_id, count] : per_run) EXPECT_EQ(count, 8) << run_id;
    EXPECT_EQ(addresses.size(), 16u);
}

// A history that cannot be written: the flash goes on as ever, with one
// warning, and leaves the file as it was; `history` then refuses to read
// what it cannot.
TEST_F(RolloutInLab, AHistoryThatCannotBeWrittenIsOneWarningAndStaysAsItWas) {
    struct Case {
        std::string name;
        std::function<fs::path()> make;  // the history file to give
        // Root is not stopped by file modes, so the read-only case runs the program as uid and gid
        // 65534 through setpriv.
        bool as_nobody = false;          // root may write anything
        int history_status;              // what `history` then says
    };
    const std::vector<Case> cases = {
        {"not a database",
         [&] {
             std::ofstream(folder_ / "sites.csv") << "name,address\nBoiler room,10.0.0.9\n";
             return folder_ / "sites.csv";
         },
         false, 1},
        {"truncated",
         [&] {
             const auto file = folder_ / "cut.sqlite3";
             vx::testing::make_history(file);
             // Cutting the file to half its size leaves a damaged database.
             fs::resize_file(file, fs::file_size(file) / 2);
             return file;
         },
         false, 1},
        {"read-only",
         [&] {
             const auto file = folder_ / "locked" / "history.sqlite3";
             fs::create_directory(folder_ / "locked");
             // The file is then made 0444 and its folder 0555, so neither the file nor anything
             // new beside it can be written.
             vx::testing::make_history(file, 2);
             ::chmod(file.c_str(), 0444);
             ::chmod((folder_ / "locked").c_str(), 0555);
             return file;
         },
         true, 0},  // read as it is
        {"folder cannot be created",
         [&] {
             std::ofstream(folder_ / "plain") << "a file where a folder would go";
             // A plain file sits where a parent folder would have to be created, so the history's
             // folders cannot be made.
             return folder_ / "plain" / "VXTools" / "history.sqlite3";
         },
         false, 0},  // nothing recorded there yet: an empty history
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make();
        // When the history file does not exist, which is the last case, the blocking file `plain`
        // is compared instead, showing the program left it untouched.
        const fs::path kept = fs::exists(file) ? file : folder_ / "plain";
        const std::string bytes = vx::testing::file_bytes(kept);
        for (const bool as_json : {false, true}) {
            SCOPED_TRACE(as_json ? "--json" : "text");
            // Each case runs the flash twice, once as text and once as JSON, each time after a
            // fresh power cycle.
            power_cycle_all();
            std::vector<std::string> args = {"flash", "-f", firmware_.string(), "-i", address_of("fl35"), "--history",
                                             file.string()};
            if (as_json) args.push_back("--json");
            args.insert(args.begin(), vx::lab::vxtools());
            // setpriv comes before the program, running it as uid and gid 65534 with supplementary
            // groups cleared.
            if (c.as_nobody) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
            // run_on_host is used because argv already starts with the program or with setpriv.
            const auto r = vx::lab::run_on_host(args, std::chrono::seconds(120));
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(saw_a_flash("fl35"));
            if (as_json) {
                const auto events = json_lines(r.out);
                const auto warnings = std::count_if(events.begin(), events.end(),
                                                    [](const json& e) { return e["event"] == "warning"; });
                EXPECT_EQ(warnings, 1) << r.out;
                EXPECT_TRUE(r.err.empty()) << r.err;
                // In JSON the warning is one event on stdout, stderr stays empty, and the result
                // event still comes last.
                EXPECT_EQ(events.back()["event"], "result") << r.out;
            } else {
                ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
                EXPECT_TRUE(r.err.starts_with("Warning: the flash history could not be written: " + file.string()))
                    << r.err;
                // The flash itself reports success in spite of the warning.
                EXPECT_TRUE(r.out.ends_with("Flashing successful: True\n")) << r.out;
            }
            // The file is unchanged after each flash.
            EXPECT_EQ(vx::testing::file_bytes(kept), bytes);
        }
        // Reading follows the case: a damaged file is refused with status 1, a read-only one is
        // read as it is, and a path never created reads as an empty history.
        const auto read = vxtools({"history", "--history", file.string()});
        EXPECT_EQ(read.status, c.history_status) << read.out << read.err;
        if (c.history_status == 1)
            EXPECT_TRUE(read.err.starts_with("Error: cannot read the flash history " + file.string() + ": ")) << read.err;
        // Reading must not change the file either.
        EXPECT_EQ(vx::testing::file_bytes(kept), bytes);
    }
    ::chmod((folder_ / "locked").c_str(), 0755);
}

}  // namespace
