// `vxtools history`, the real program, on history files filled by the test:
// its three forms, its filters, the files it must refuse (left as they
// were), and bad option values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "device/history/store.hpp"
#include "support/child_process.hpp"
#include "support/history_files.hpp"

namespace {

namespace fs = std::filesystem;
using vx::testing::ChildResult;
using vx::testing::flash_record;
using vx::testing::TempFolder;

// Runs the built vxtools binary as a child process with a 30 second limit, so argument parsing,
// the environment and the exit status are all exercised end to end.
ChildResult vxtools(std::vector<std::string> args) {
    args.insert(args.begin(), VX_BINARY_DIR "/vxtools");
    return vx::testing::run_to_end(args, std::chrono::seconds(30));
}

// Splits output at newlines without adding an empty entry for a final newline, so sizes are counts
// of printed lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Five flashes of two runs, appended out of order.
class HistoryCommand : public testing::Test {
protected:
    // Appends four records whose order differs from their start times. The expected orders below
    // are newest first: Boiler on June 2, Gate on June 1, the formula record on May 31, Boiler on
    // April 30.
    void SetUp() override {
        auto record = [](std::string name, std::string start, std::string ip, std::string_view outcome) {
            auto made = flash_record("run-1", start, ip, outcome);
            made.name = std::move(name);
            return made;
        };
        // Gate alone is in run-2 and has a host name, which lets the host-name filter and the CSV
        // line check single it out.
        auto gate = record("Gate", "2024-06-01T08:00:00Z", "10.0.0.11", "interrupted");
        gate.host_name = "gate.site";
        gate.run_id = "run-2";
        // The name beginning with "=" is checked by the CSV test. Its duration and firmware hash
        // are cleared so the JSON test can see them written as null.
        auto formula = record("=cmd|' /C calc'!A0", "2024-05-31T23:59:59Z", "10.0.0.10", "flashed");
        formula.duration_s.reset();
        formula.firmware_sha256.reset();
        const std::vector records{formula, record("Boiler", "2024-04-30T12:00:00Z", "10.0.0.9", "failed"), gate,
                                  record("Boiler", "2024-06-02T09:00:00Z", "10.0.0.9", "skipped")};
        // append returns std::nullopt on success; any fault stops setup before a command runs.
        ASSERT_EQ(vx::history::Store(file_).append(records), std::nullopt);
    }

    // Adds the JSON form and the fixture's file, then returns each record's name in output order
    // so that cases compare short lists.
    std::vector<std::string> names_in_json(std::vector<std::string> args) {
        args.insert(args.begin(), {"history", "--json", "--history", file_.string()});
        const auto run = vxtools(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> names;
        for (const auto& object : nlohmann::json::parse(run.out)) names.push_back(object.at("name"));
        return names;
    }

    TempFolder folder_{"vxt-history-cli"};
    fs::path file_ = folder_ / "history.sqlite3";
};

TEST_F(HistoryCommand, JsonHasEveryFieldByItsName) {
    const auto run = vxtools({"history", "--json", "--history", file_.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.back(), '\n');
    // ordered_json keeps keys in the printed order, which the key list check depends on; plain
    // json would sort them.
    const auto records = nlohmann::ordered_json::parse(run.out);
    ASSERT_EQ(records.size(), 4u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : records[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "run_id", "started_at", "ended_at", "ip_address", "host_name",
                                              "name", "mac_address", "device", "hw_version", "fw_tag",
                                              "sw_version_before", "sw_version_after", "firmware_file",
                                              "firmware_sha256", "firmware_size", "transport", "outcome", "message",
                                              "duration_s", "program_version", "os_user", "source"}));
    const auto& gate = records[1];
    EXPECT_TRUE(gate.at("id").is_number_integer());
    EXPECT_EQ(gate.at("run_id"), "run-2");
    EXPECT_EQ(gate.at("started_at"), "2024-06-01T08:00:00Z");
    EXPECT_EQ(gate.at("host_name"), "gate.site");
    EXPECT_EQ(gate.at("fw_tag"), nullptr);
    // firmware_size and duration_s come from flash_record, since SetUp changes only names, host,
    // run and the formula record's cleared fields.
    EXPECT_EQ(gate.at("firmware_size"), 262144);
    EXPECT_EQ(gate.at("duration_s"), 12.5);
    EXPECT_EQ(gate.at("outcome"), "interrupted");
    EXPECT_EQ(records[2].at("duration_s"), nullptr);
    EXPECT_EQ(records[2].at("firmware_sha256"), nullptr);
}

TEST_F(HistoryCommand, FiltersAndLimit) {
    // --failed keeps the failed and interrupted records but not flashed or skipped ones. --since
    // includes its own day (June 1 08:00 is kept). -i matches a host name regardless of case
    // ("GATE.site"). --limit keeps the newest records.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{}, {"Boiler", "Gate", "=cmd|' /C calc'!A0", "Boiler"}},
        {{"--failed"}, {"Gate", "Boiler"}},
        {{"--since", "2024-06-01"}, {"Boiler", "Gate"}},
        {{"-i", "10.0.0.9"}, {"Boiler", "Boiler"}},
        {{"--ip_address", "GATE.site"}, {"Gate"}},
        {{"--limit", "2"}, {"Boiler", "Gate"}},
        {{"-i", "10.0.0.9", "--failed", "--since", "2024-04-30"}, {"Boiler"}},
        {{"--since", "2030-01-01"}, {}},
    };
    for (const auto& [args, names] : cases) EXPECT_EQ(names_in_json(args), names) << testing::PrintToString(args);
}

TEST_F(HistoryCommand, CsvUnderTheDiscoveryCsvRules) {
    const auto run = vxtools({"history", "--csv", "--failed", "--history", file_.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u);
    // The CSV header starts with the JSON field names in the same order. lines[1] is Gate because
    // --failed leaves Gate and then the failed Boiler, newest first.
    EXPECT_EQ(lines[0].substr(0, 36), "id,run_id,started_at,ended_at,ip_add");
    EXPECT_NE(lines[1].find(",run-2,2024-06-01T08:00:00Z,2024-06-01T08:00:00Z,10.0.0.11,gate.site,Gate,"),
              std::string::npos);
    const auto all = vxtools({"history", "--csv", "--history", file_.string()});
    // A value that begins with "=" is written with an apostrophe before it.
    EXPECT_NE(all.out.find(",'=cmd|' /C calc'!A0,"), std::string::npos) << all.out;
}

TEST_F(HistoryCommand, TextIsATableWithItsColumnsLinedUp) {
    const auto run = vxtools({"history", "--history", file_.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    // One header line plus four record rows.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("Time", 0), 0u);
    const auto column = lines[0].find("Address");
    EXPECT_EQ(lines[1].substr(column, 9), "10.0.0.9 ");
    EXPECT_EQ(lines[2].substr(column, 10), "10.0.0.11 ");
    // The interrupted row shows its outcome followed by its message. The flashed row shows its
    // before and after versions joined by an arrow.
    EXPECT_NE(lines[2].find("interrupted: Unable to connect"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("1.16 \u2192 1.20"), std::string::npos) << lines[3];
}

// A missing file reads as an empty array, or as a one-line notice in text form, with status 0, and
// the missing parent folders are not created.
TEST(HistoryCommandFile, NoHistoryYetIsEmptyAndCreatesNothing) {
    TempFolder folder("vxt-history-cli");
    const fs::path file = folder / "not" / "yet" / "history.sqlite3";
    const auto json = vxtools({"history", "--json", "--history", file.string()});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[]\n");
    const auto text = vxtools({"history", "--history", file.string()});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "No flashes found in " + file.string() + ".\n");
    EXPECT_FALSE(fs::exists(folder / "not"));
}

TEST(HistoryCommandFile, TheEnvironmentChoosesTheFile) {
    TempFolder folder("vxt-history-cli");
    ASSERT_EQ(vx::history::Store(folder / "data" / "VXTools" / "history.sqlite3")
                  .append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.7", "flashed")),
              std::nullopt);
    ASSERT_EQ(vx::history::Store(folder / "site.sqlite3")
                  .append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.8", "flashed")),
              std::nullopt);
    // Each store holds a different address, so the output shows which file was read. With only
    // XDG_DATA_HOME set, the file under VXTools is used. With VXTOOLS_HISTORY also set, its path
    // wins.
    const std::string data_home = (folder / "data").string();
    const std::string named = (folder / "site.sqlite3").string();
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::unsetenv("VXTOOLS_HISTORY");
    const auto by_data_home = vxtools({"history", "--json"});
    ::setenv("VXTOOLS_HISTORY", named.c_str(), 1);
    const auto by_variable = vxtools({"history", "--json"});
    ::unsetenv("VXTOOLS_HISTORY");
    ::unsetenv("XDG_DATA_HOME");
    // The variables are cleared before parsing, which throws on bad output, so a failure cannot
    // leave them set for later tests.
    EXPECT_EQ(nlohmann::json::parse(by_data_home.out).at(0).at("ip_address"), "10.0.0.7") << by_data_home.err;
    EXPECT_EQ(nlohmann::json::parse(by_variable.out).at(0).at("ip_address"), "10.0.0.8") << by_variable.err;
}

TEST(HistoryCommandFile, BadOptionValuesAreOneLineAndStatus2) {
    TempFolder folder("vxt-history-cli");
    const std::string file = (folder / "history.sqlite3").string();
    // The cases are an impossible date, a word, an unpadded month, a limit of zero, a negative
    // limit, a non-number, an overflowing limit, two output forms at once, and an empty address
    // filter. Each must give status 2, nothing on standard output and one line on standard error.
    const std::vector<std::vector<std::string>> cases{
        {"--since", "2024-02-30"}, {"--since", "yesterday"}, {"--since", "2024-5-1"},
        {"--limit", "0"},          {"--limit", "-3"},        {"--limit", "ten"},
        {"--limit", "99999999999999999999"},                 {"--json", "--csv"},
        {"-i", ""},
    };
    for (auto args : cases) {
        args.insert(args.begin(), {"history", "--history", file});
        const auto run = vxtools(args);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    }
    // An empty --history has its own message. The fixture path must still not exist afterwards, so
    // none of the refused runs created it.
    const auto empty_file = vxtools({"history", "--history", ""});
    EXPECT_EQ(empty_file.status, 2);
    EXPECT_EQ(empty_file.err, "Error: --history needs the name of a file\n");
    EXPECT_FALSE(fs::exists(file));
}

class HistoryCommandBadFile : public testing::TestWithParam<vx::testing::BadFile> {};

// Each bad_files entry makes a damaged file. Both JSON and CSV forms must exit 1 with one error
// line that starts with the path, and the file's snapshot must be unchanged afterwards.
TEST_P(HistoryCommandBadFile, Status1WithTheReasonAndTheFileAsItWas) {
    TempFolder folder("vxt-history-cli");
    const fs::path file = folder / "history.sqlite3";
    GetParam().make(file);
    const vx::testing::FileSnapshot before(file);
    for (const char* form : {"--json", "--csv"}) {
        const auto run = vxtools({"history", form, "--history", file.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("Error: cannot read the flash history " + file.string() + ": ", 0), 0u) << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        if (GetParam().kind == vx::history::FaultKind::newer_schema) {
            EXPECT_NE(run.err.find("the database is newer than this program"), std::string::npos) << run.err;
        }
    }
    EXPECT_EQ(vx::testing::FileSnapshot(file), before);
}

// The fourth argument names each instance after its parameter's name.
INSTANTIATE_TEST_SUITE_P(Table, HistoryCommandBadFile, testing::ValuesIn(vx::testing::bad_files()),
                         [](const auto& info) { return info.param.name; });

// The file is made read-only and so is its folder; reading must still succeed and leave the file's
// snapshot unchanged.
TEST(HistoryCommandFile, AReadOnlyHistoryInAReadOnlyFolderIsRead) {
    TempFolder folder("vxt-history-cli");
    const fs::path file = folder / "history.sqlite3";
    vx::testing::make_history(file, 2);
    ::chmod(file.c_str(), 0444);
    ::chmod(folder.path().c_str(), 0555);
    const vx::testing::FileSnapshot before(file);
    std::vector<std::string> args{VX_BINARY_DIR "/vxtools", "history", "--json", "--history", file.string()};
    // Root may write anything: the program runs as "nobody" then.
    if (::geteuid() == 0) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const auto run = vx::testing::run_to_end(args, std::chrono::seconds(30));
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out).size(), 2u);
    EXPECT_EQ(vx::testing::FileSnapshot(file), before);
}

}  // namespace
