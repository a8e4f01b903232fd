// The real vxtools in the lab, driven the way scripts drive it: discovery as
// JSON and CSV, the networks it searches and how long, `identify`, host
// names for -i, and bad input refused before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lab_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vx::lab::CommandResult;

using vx::lab::address_of;

// The lab's host namespace in the layout.
json host_entry() {
    // Reads the layout afresh on each call and returns the first host whose namespace is "host";
    // with no such host it returns a null JSON value, and a caller's .at on that throws, which
    // fails the test.
    const json lab = vx::lab::layout();
    for (const auto& host : lab.at("hosts"))
        if (host.at("namespace") == "host") return host;
    return nullptr;
}

// The host's interface on a network: lab.sh names them eth0, eth1, ... in
// the order of the host's entry in the layout.
std::string host_interface(const std::string& network) {
    // The position of the matching entry gives the name: if "lan" is the host's second interface
    // in the layout, the result is "eth1".
    const json interfaces = host_entry().at("interfaces");
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].at("network") == network) return "eth" + std::to_string(i);
    // An empty string means the host has no interface on that network; callers assert it is
    // non-empty before using it.
    return "";
}

// The host's own address on a network, which discovery must report as local_address; an empty
// string when the host is not on that network.
std::string host_address(const std::string& network) {
    const json interfaces = host_entry().at("interfaces");
    for (const auto& interface : interfaces)
        if (interface.at("network") == network) return interface.at("address");
    return "";
}

using vx::lab::vxtools_on_host;

// The parsed JSON of stdout; fails the test when it is not JSON.
json parsed(const CommandResult& result) {
    // With exceptions turned off, bad input gives a discarded value instead of a throw, so the
    // test goes on and the check below shows the raw stdout.
    const json value = json::parse(result.out, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << result.out;
    return value;
}

// Collects every object in the array whose ip_address equals the given address, so a controller
// that answered twice yields two entries.
std::vector<json> objects_from(const json& array, const std::string& ip_address) {
    std::vector<json> found;
    // A discarded parse result or any other non-array yields no matches rather than an exception.
    if (!array.is_array()) return found;
    for (const auto& object : array)
        if (object.value("ip_address", "") == ip_address) found.push_back(object);
    return found;
}

// What the controllers of the host's gatewayed networks must answer, field
// by field. Names and MAC addresses come from the layout.
struct Expected {
    // The key passed to vx::lab::controller to fetch the layout entry that supplies address, name,
    // MAC and network.
    const char* controller;
    const char* hw_version;
    const char* sw_version;
    const char* fw_tag;
    // Whether the JSON must report http_update as true; among these rows only kueche does.
    bool http_update;
    // How many objects with this controller's address the output must hold.
    std::size_t times;
};

// Every row is checked against the shared discovery run, so adding a gatewayed controller to the
// lab needs a row here.
const Expected GATEWAYED[] = {
    {"office", "3.5", "1.16", "vx35", false, 1},
    {"longname", "3.6", "1.17", "vx35", false, 1},
    {"kueche", "4.0", "2.3", "vx40", true, 1},       // non-ASCII name
    {"oldie", "2.0", "3.10", "vx20", false, 1},      // three lines: hardware detected
    {"twice", "3.0", "1.05", "vx30", false, 2},      // answers twice: two objects
    {"padded", "3.7", "1.16", "vx35", false, 1},
    {"breaks", "3.8", "1.18", "vx35", false, 1},
    {"badutf", "3.5", "1.16", "vx35", false, 1},     // invalid UTF-8 in its name
    {"fivelines", "2.5", "3.01", "vx25", false, 1},
    {"oldie25", "2.5", "2.01", "vx25", false, 1},
    {"ansi", "3.5", "1.16", "vx35", false, 1},       // control characters in its name
    {"slow", "3.5", "1.16", "vx35", false, 1},
    {"annex", "3.5", "1.16", "vx35", false, 1},      // a second network, a second listener
};

// Runs `discovery --json` on the host once for the whole test program and lets each test read that
// one result.
class DiscoveryAsJson : public ::testing::Test {
protected:
    void SetUp() override {
        VX_REQUIRE_LAB();
        // The static optional is empty only before the first test of the fixture; later SetUps
        // reuse the stored result instead of querying the lab again.
        if (!shared_) shared_ = vxtools_on_host({"discovery", "--json"});
        // Points into the static optional, which lives until the program ends, so the pointer
        // stays valid in every test.
        result_ = &*shared_;
        // Re-parsed in each SetUp, so a parse failure is reported in every test of the fixture.
        records_ = parsed(*result_);
    }
    static inline std::optional<CommandResult> shared_;
    const CommandResult* result_ = nullptr;
    json records_;
};

// Status zero, nothing on stderr, and stdout a single JSON array.
TEST_F(DiscoveryAsJson, OneArrayOnStdoutAndStatusZero) {
    EXPECT_EQ(result_->status, 0);
    EXPECT_EQ(result_->err, "");
    ASSERT_TRUE(records_.is_array());
    // The output ends with a newline, as a line-reading script expects.
    EXPECT_EQ(result_->out.back(), '\n');
}

TEST_F(DiscoveryAsJson, EveryFieldOfEveryControllerThatAnswered) {
    for (const auto& e : GATEWAYED) {
        SCOPED_TRACE(e.controller);
        const auto entry = vx::lab::controller(e.controller);
        // Matches on the layout's address, not the name, because a name may be rewritten on
        // output, as with badutf.
        const auto found = objects_from(records_, entry.at("address"));
        // ASSERT returns from the test, so after the first controller with the wrong count the
        // remaining controllers are not checked.
        ASSERT_EQ(found.size(), e.times) << result_->out;
        std::string name = entry.at("name");
        std::string mac = entry.at("mac");
        const std::string tag = e.fw_tag;
        // The whole expected object is built from the layout and the table row; the changelog link
        // is derived from fw_tag, so a row with tag "vx40" expects a link ending in "/vx40/".
        const json expected = {
            {"ip_address", entry.at("address")},
            {"name", name},  // the layout names badutf "Garage": its stray byte is dropped
            {"mac_address", mac},
            {"hw_version", e.hw_version},
            {"sw_version", e.sw_version},
            {"device", "VX"},
            {"fw_tag", tag},
            {"fw_changelog", "https://www.vexaboard.example/changelog/" + tag + "/"},
            {"http_update", e.http_update},
            {"local_address", host_address(entry.at("network").get<std::string>())},
        };
        // Whole-object equality, so any extra or missing key fails; for "twice" both objects must
        // match.
        for (const auto& object : found) EXPECT_EQ(object, expected);
    }
}

// None of these addresses may show up in the default run.
TEST_F(DiscoveryAsJson, NoGatewaylessNetworkAndNoBadReplyByDefault) {
    for (const char* name : {"hidden", "formula", "quotes", "fl35", "twolines", "empty", "huge", "query"})
        EXPECT_TRUE(objects_from(records_, address_of(name)).empty()) << name;
}

// Runs inside the quiethost namespace, where no controller answers.
TEST(DiscoveryWithoutControllers, AnEmptyArrayOrOnlyTheHeader) {
    VX_REQUIRE_LAB();
    // "quiethost": a network with a gateway and no controller on it.
    const std::pair<const char*, const char*> forms[] = {
        {"--json", "[]\n"}, {"--csv", "ip_address,name,mac_address,hw_version,sw_version,device\n"}};
    for (const auto& [option, out] : forms) {
        // The half-second timeout keeps this empty run short.
        const auto result = vx::lab::run_in("quiethost", {vx::lab::vxtools(), "discovery", option, "--timeout", "0.5"});
        EXPECT_EQ(result.status, 0) << option;
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(DiscoveryScope, GatewaylessNetworkOnlyWhenAskedFor) {
    VX_REQUIRE_LAB();
    // Interface names come from the layout order, so the test does not hard-code eth numbers.
    const std::string side = host_interface("side");
    const std::string lan = host_interface("lan");
    ASSERT_FALSE(side.empty());
    ASSERT_FALSE(lan.empty());
    struct Case {
        std::vector<std::string> scope;
        bool hidden;
        bool office;
    };
    // Each scope, and whether "hidden" (reached over side) and "office" (reached over lan) must
    // appear; naming both interfaces must find both.
    const Case cases[] = {
        {{"--all-interfaces"}, true, true},
        {{"--interface", side}, true, false},
        {{"--interface", lan}, false, true},
        {{"--interface", lan, "--interface", side}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.scope));
        std::vector<std::string> args{"discovery", "--json"};
        // The scope options follow --json, so both orders of options are not tested here.
        args.insert(args.end(), c.scope.begin(), c.scope.end());
        const auto result = vxtools_on_host(args);
        EXPECT_EQ(result.status, 0) << result.err;
        const json records = parsed(result);
        const auto hidden = objects_from(records, address_of("hidden"));
        EXPECT_EQ(hidden.size(), c.hidden ? 1u : 0u) << result.out;
        EXPECT_EQ(objects_from(records, address_of("office")).size(), c.office ? 1u : 0u) << result.out;
        // Reads hidden[0] only when it exists, so a failed count does not lead to an out-of-range
        // read.
        if (c.hidden && !hidden.empty()) {
            EXPECT_EQ(hidden[0].at("name"), "Hidden");
            // The reply must carry the host's address on side, the interface it came in on.
            EXPECT_EQ(hidden[0].at("local_address"), host_address("side"));
        }
    }
}

TEST(DiscoveryTime, HalfASecondListsWhatAnsweredByThen) {
    VX_REQUIRE_LAB();
    // Wall time around the whole process, start-up included, so it can only exceed the time spent
    // listening.
    const auto begin = std::chrono::steady_clock::now();
    const auto result = vxtools_on_host({"discovery", "--json", "--timeout", "0.5"});
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    const json records = parsed(result);
    // Even with half a second, the prompt "office" must be listed.
    EXPECT_EQ(objects_from(records, address_of("office")).size(), 1u) << result.out;
    // "slow" answers 1.2 s after the query reached it, so a run that was over
    // sooner than that cannot have seen it, however loaded the machine.
    if (took < std::chrono::milliseconds(1200)) {
        // On a slower run the check is skipped, because "slow" may then have answered within the
        // window.
        EXPECT_TRUE(objects_from(records, address_of("slow")).empty());
    }
    // Printed for the log only; no bound is asserted on the time itself.
    std::cout << "discovery --timeout 0.5 took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST(DiscoveryTime, ALongerTimeHearsTheLateController) {
    VX_REQUIRE_LAB();
    // "late" answers 3.5 s after the query: missed by the default two seconds.
    const auto result = vx::lab::run_in("latehost", {vx::lab::vxtools(), "discovery", "--json", "--timeout", "6"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto late = objects_from(parsed(result), address_of("late"));
    // ASSERT, so late[0] is read only when exactly one object came back.
    ASSERT_EQ(late.size(), 1u) << result.out;
    EXPECT_EQ(late[0].at("name"), "Late");
}

// The CSV as Python's csv module reads it back, one list of fields a row.
json rows_read_by_python(const std::string& csv_text) {
    // The file name carries the lab prefix, so runs with different prefixes write different files.
    const fs::path file = fs::path(VX_BINARY_DIR) / ("scripting-" + vx::lab::prefix() + ".csv");
    // Binary mode hands the CSV bytes to Python unchanged, including any \r\n line ends.
    std::ofstream(file, std::ios::binary) << csv_text;
    // newline='' lets the csv module itself handle line breaks inside quoted fields; the rows are
    // printed as one JSON list of lists.
    const auto read = vx::lab::run(
        {"python3", "-c",
         "import csv, json, sys\n"
         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
         "    print(json.dumps(list(csv.reader(f))))\n",
         file.string()});
    // The file is removed before the status is checked, so a failing read leaves nothing behind.
    fs::remove(file);
    EXPECT_EQ(read.status, 0) << read.err;
    // Parse errors give a discarded value, which the caller's is_array check then rejects.
    return json::parse(read.out, nullptr, false);
}

TEST(DiscoveryAsCsv, FormulaGuardedAndQuotesRoundTripThroughPython) {
    VX_REQUIRE_LAB();
    // Scoped to side, so only the three controllers listed below can answer.
    const auto result = vxtools_on_host({"discovery", "--csv", "--interface", host_interface("side")});
    EXPECT_EQ(result.status, 0) << result.err;
    // Searched with a leading newline so the match is a whole data line: the name starting with
    // "=" gets a leading apostrophe and is written unquoted.
    EXPECT_NE(result.out.find("\n10.77.9.3,'=SUM(1;2),00:04:A3:11:22:44,3.6,1.17,VX\n"), std::string::npos)
        << result.out;

    const json rows = rows_read_by_python(result.out);
    ASSERT_TRUE(rows.is_array());
    ASSERT_FALSE(rows.empty());
    // The first row Python reads must be the header.
    EXPECT_EQ(rows[0], json({"ip_address", "name", "mac_address", "hw_version", "sw_version", "device"}));
    const json expected[] = {
        {address_of("hidden"), "Hidden", "00:04:A3:11:22:40", "3.5", "1.16", "VX"},
        {address_of("formula"), "'=SUM(1;2)", "00:04:A3:11:22:44", "3.6", "1.17", "VX"},
        {address_of("quotes"), vx::lab::controller("quotes").at("name"), "00:04:A3:11:22:45", "4.0", "2.3", "VX"},
    };
    // Header plus exactly three rows: no other controller leaked into the side scope.
    EXPECT_EQ(rows.size(), std::size(expected) + 1) << result.out;
    // Each row is looked for anywhere, so the order of rows is not checked.
    for (const auto& row : expected)
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row.dump() << "\n" << result.out;
}

// ------------------------------------------------------------- identify

class IdentifyInLab : public ::testing::Test {
protected:
    void SetUp() override { VX_REQUIRE_LAB(); }
};

// One controller per firmware generation, each identified twice: as JSON and as text.
TEST_F(IdentifyInLab, EveryGenerationAsJsonAndAsText) {
    struct Case {
        const char* controller;
        const char* device;
        const char* hw_version;
        const char* sw_version;
        const char* fw_tag;
        bool http_update;
    };
    const Case cases[] = {
        {"fl25", "VX", "2.5", "3.01", "vx25", false},   {"fl35", "VX", "3.5", "1.16", "vx35", false},
        {"fllocked", "VX", "3.6", "1.17", "vx35", false}, {"fl40", "VX", "4.0", "2.3", "vx40", true},
        {"flpelto", "Pelto", "1.1", "1.4Pelto", "pelto", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controller);
        const std::string address = address_of(c.controller);
        const std::string tag = c.fw_tag;
        const auto as_json = vxtools_on_host({"identify", "-i", address, "--json"});
        EXPECT_EQ(as_json.status, 0) << as_json.err;
        EXPECT_EQ(as_json.err, "");
        // identify's JSON has no name, MAC or local_address, unlike discovery's, and any extra key
        // fails the equality.
        EXPECT_EQ(parsed(as_json), json({{"ip_address", address},
                                         {"hw_version", c.hw_version},
                                         {"sw_version", c.sw_version},
                                         {"device", c.device},
                                         {"fw_tag", tag},
                                         {"fw_changelog", "https://www.vexaboard.example/changelog/" + tag + "/"},
                                         {"http_update", c.http_update}}));
        const auto as_text = vxtools_on_host({"identify", "-i", address});
        EXPECT_EQ(as_text.status, 0) << as_text.err;
        // The text form is one line: for fl40 it must be "VX HW 4.0 SW 2.3" and a newline.
        EXPECT_EQ(as_text.out, std::string(c.device) + " HW " + c.hw_version + " SW " + c.sw_version + "\n");
    }
}

TEST_F(IdentifyInLab, ALoginOtherThanTheDefault) {
    const std::string address = address_of("flrefuse");
    // flrefuse rejects the default login, so a plain identify must fail with status 1 and a single
    // stderr line.
    const auto refused = vxtools_on_host({"identify", "-i", address});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Authorization Error"), std::string::npos) << refused.err;
    EXPECT_EQ(vx::lab::lines_of(refused.err).size(), 1u) << refused.err;

    // The same address with an explicit login must succeed.
    const auto accepted = vxtools_on_host({"identify", "-i", address, "-u", "service", "-p", "not-the-default"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "VX HW 3.5 SW 1.16\n");
    // The password must not be echoed on stdout or stderr.
    EXPECT_EQ((accepted.out + accepted.err).find("not-the-default"), std::string::npos);
}

TEST_F(IdentifyInLab, NothingAnswersAtTheAddress) {
    // An address where nothing answers; the run must end by itself, without the harness's timeout
    // flag, and with status 1.
    const auto result = vxtools_on_host({"identify", "-i", "10.77.6.99", "--json"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(vx::lab::lines_of(result.err).size(), 1u) << result.err;
    // Either wording is accepted for the one error line, since the failure may surface as a
    // timeout or as a connection error.
    EXPECT_TRUE(result.err.find("Timed out") != std::string::npos ||
                result.err.find("Connection Error") != std::string::npos)
        << result.err;
}

// --------------------------------------------------------- host names

TEST_F(IdentifyInLab, AHostNameIsResolvedOnceAndItsAddressUsedForEveryStep) {
    const std::string address = address_of("fl25");
    // Hosts-file lines, address then name: each of the two names stands for a different
    // controller's address.
    const std::string hosts = address + " pump-room.lab.test\n" + address_of("fl40") + " annex-board.lab.test\n";

    const auto identified = vx::lab::vxtools_with_hosts(hosts, {"identify", "-i", "annex-board.lab.test", "--json"});
    EXPECT_EQ(identified.status, 0) << identified.err;
    // The reported ip_address is the resolved address of fl40, not the name.
    EXPECT_EQ(parsed(identified).value("ip_address", ""), address_of("fl40"));

    // fl25 has no upgrade page: the web request, the UDP trigger and TFTP
    // each show the address the name stands for.
    ASSERT_EQ(vx::lab::run_on_host({"curl", "-sf", "-o", "/dev/null", "http://" + address + "/lab/power_cycle"}).status,
              0);
    const fs::path firmware = fs::path(VX_BINARY_DIR) / ("scripting-fw-" + vx::lab::prefix() + ".bin");
    // 700 bytes of filler are enough firmware for the flash to run to its end.
    std::ofstream(firmware, std::ios::binary) << std::string(700, 'x');
    const auto flashed = vx::lab::vxtools_with_hosts(hosts, {"flash", "-f", firmware.string(), "-i", "pump-room.lab.test"});
    fs::remove(firmware);
    EXPECT_EQ(flashed.status, 0) << flashed.out << flashed.err;
    // The failed status-page request is printed with the address, showing that the HTTP step used
    // the resolved address.
    EXPECT_NE(flashed.out.find("GET http://" + address + "/xml/st.xml Not Found"), std::string::npos) << flashed.out;
    // The host name must never be printed.
    EXPECT_EQ(flashed.out.find("pump-room"), std::string::npos) << flashed.out;
    // The controller's own request log in the lab directory shows what actually reached fl25.
    std::ifstream log(fs::path(VX_BINARY_DIR) / ("lab-" + vx::lab::prefix()) / "controllers" / "fl25" /
                      "requests.log");
    std::stringstream lines;
    lines << log.rdbuf();
    // The UDP trigger and the bootloader start must both be logged, so those steps also reached
    // the address the name stands for.
    EXPECT_NE(lines.str().find("UDP trigger from 10.77.6.1 (3 bytes)"), std::string::npos) << lines.str();
    EXPECT_NE(lines.str().find("bootloader started (udp)"), std::string::npos) << lines.str();
}

// ---------------------------------------------------------- flash --json

class FlashAsJson : public ::testing::Test {
protected:
    void SetUp() override {
        VX_REQUIRE_LAB();
        // Named by the lab prefix like the other scratch files; it is written later, by
        // flash_json.
        file_ = fs::path(VX_BINARY_DIR) / ("scripting-flash-" + vx::lab::prefix() + ".bin");
    }
    void TearDown() override {
        // The error_code overload keeps removal from throwing when the file was never written.
        std::error_code ignored;
        fs::remove(file_, ignored);
    }

    struct Run {
        CommandResult result;
        std::vector<json> events;
        // Since it covers the whole run, it serves as a generous bound for the progress rate
        // check.
        double seconds = 0;  // wall time of the whole run: at least as long as its upload
    };

    // Writes `size` bytes of firmware, power-cycles the controller, then runs `flash --json`
    // against its address with any extra arguments appended.
    Run flash_json(const std::string& controller, std::size_t size, std::vector<std::string> extra = {}) {
        std::ofstream(file_, std::ios::binary) << std::string(size, 'v');
        // fl403 is not power-cycled, because its power-cycle request would also get 403 and fail
        // the status check.
        if (controller != "fl403") {  // which answers 403 to everything
            const auto power = vx::lab::run_on_host(
                {"curl", "-sf", "-o", "/dev/null", "http://" + address_of(controller) + "/lab/power_cycle"});
            EXPECT_EQ(power.status, 0) << power.err;
        }
        std::vector<std::string> args{"flash", "--json", "-f", file_.string(), "-i", address_of(controller)};
        args.insert(args.end(), extra.begin(), extra.end());
        Run run;
        const auto begin = std::chrono::steady_clock::now();
        // Allows 120 seconds, well above the default, since uploads of several megabytes are slow.
        run.result = vxtools_on_host(args, std::chrono::seconds(120));
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // Each stdout line must be one JSON object; a line that is not one still gets recorded,
        // after the failure is reported.
        for (const auto& line : vx::lab::lines_of(run.result.out)) {
            const json event = json::parse(line, nullptr, /*allow_exceptions=*/false);
            EXPECT_TRUE(event.is_object()) << "not a JSON object: " << line;
            run.events.push_back(event);
        }
        return run;
    }

    // value() with a default means events without an "event" key are never matched.
    static std::vector<json> of_kind(const std::vector<json>& events, const std::string& kind) {
        std::vector<json> found;
        for (const auto& event : events)
            if (event.value("event", "") == kind) found.push_back(event);
        return found;
    }

    // Progress lines: one kind of unit, the counts never going back, the
    // last one complete, and at most ten a second plus the last one.
    static void check_progress(const Run& run, const std::string& unit, std::int64_t total) {
        const auto progress = of_kind(run.events, "progress");
        ASSERT_FALSE(progress.empty()) << run.result.out;
        // Starting at zero also rejects a negative first count.
        std::int64_t previous = 0;
        for (const auto& event : progress) {
            EXPECT_EQ(event.at("unit"), unit);
            EXPECT_EQ(event.at("total"), total);
            EXPECT_GE(event.at("done").get<std::int64_t>(), previous) << event;
            previous = event.at("done");
        }
        // The last progress line must report the full total.
        EXPECT_EQ(progress.back().at("done"), total);
        // At most ten lines a second plus two: a run of 3 s may print up to 32 progress lines.
        EXPECT_LE(static_cast<double>(progress.size()), 10 * run.seconds + 2)
            << progress.size() << " progress lines in " << run.seconds << " s";
        std::cout << unit << ": " << progress.size() << " progress lines in " << run.seconds << " s\n";
    }

    fs::path file_;
};

TEST_F(FlashAsJson, TftpFlashMessagesThrottledProgressAndTheResultLast) {
    // 3 MiB is 3145728 bytes; the expected 6145 packets matches 6144 full 512-byte TFTP blocks
    // plus the final empty block that ends a transfer whose size is a multiple of 512.
    const auto run = flash_json("fl35", 3 * 1024 * 1024);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    ASSERT_FALSE(run.events.empty());
    std::vector<std::string> texts;
    for (const auto& event : of_kind(run.events, "message")) {
        // Plain messages carry a null level; only the result line has one.
        EXPECT_TRUE(event.at("level").is_null()) << event;
        texts.push_back(event.at("text"));
    }
    // The exact messages in order, the last naming the firmware's file name and size.
    EXPECT_EQ(texts, (std::vector<std::string>{"Checking device version before flashing...",
                                               "Preparing device for flashing...", "Starting bootloader mode via HTTP...",
                                               "Uploading firmware " + file_.filename().string() +
                                                   " with size of 3145728B in 6145 packets"}));
    check_progress(run, "packets", 6145);
    // The last event must be the result, carrying timing and speed as numbers.
    const json& result = run.events.back();
    EXPECT_EQ(result.at("event"), "result");
    EXPECT_EQ(result.at("success"), true);
    EXPECT_EQ(result.at("level"), "SUCCESS");
    EXPECT_TRUE(result.at("message").get<std::string>().starts_with("Uploaded firmware in ")) << result;
    EXPECT_TRUE(result.at("duration_s").is_number());
    EXPECT_TRUE(result.at("speed_kbps").is_number());
    // Exactly one result line in the whole run.
    EXPECT_EQ(of_kind(run.events, "result").size(), 1u);
}

TEST_F(FlashAsJson, HttpUploadCountsBytes) {
    // fl40 takes the HTTP route, so progress is counted in bytes, and the upload prints no message
    // events.
    const auto run = flash_json("fl40", 2'000'000);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    check_progress(run, "bytes", 2'000'000);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().at("event"), "result");
    EXPECT_EQ(run.events.back().at("success"), true);
    EXPECT_TRUE(of_kind(run.events, "message").empty()) << run.result.out;
}

TEST_F(FlashAsJson, FailuresEndWithTheirResultLine) {
    struct Case {
        const char* controller;
        int status;
        const char* message;
    };
    // fl403 refuses before any flash result exists, giving status 2; fl40lock gets a failed result
    // and status 1.
    const Case cases[] = {
        {"fl403", 2, "403 Forbidden"},                          // no result from the flash: status 2
        {"fl40lock", 1, "Error occurred: 401 Unauthorized. Try again."},  // a failed result
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controller);
        const auto run = flash_json(c.controller, 5000);
        EXPECT_EQ(run.result.status, c.status) << run.result.err;
        ASSERT_FALSE(run.events.empty());
        // Even on failure the last line is a result object with exactly these five keys, with no
        // duration or speed.
        EXPECT_EQ(run.events.back(),
                  json({{"event", "result"},
                        {"ip_address", vx::lab::address_of(c.controller)},
                        {"success", false},
                        {"message", c.message},
                        {"level", "ERROR"}}));
    }
}

TEST_F(FlashAsJson, ThePasswordAppearsInNoLine) {
    // Its own login, and a secret of the upgrade page it must re-enable.
    const auto run = flash_json("flrefuse", 700, {"-u", "service", "-p", "not-the-default"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    // The password must not appear in any line of either stream.
    EXPECT_EQ((run.result.out + run.result.err).find("not-the-default"), std::string::npos) << run.result.out;
    // fllocked's upgrade page has a secret of its own, which must not be printed either.
    const auto locked = flash_json("fllocked", 700);
    EXPECT_EQ(locked.result.status, 0) << locked.result.err;
    EXPECT_EQ((locked.result.out + locked.result.err).find("Kx7pQ2secret"), std::string::npos) << locked.result.out;
}

// ------------------------------------------------------------ bad input

// What the host namespace has sent: UDP datagrams and TCP connections
// opened. Nothing but the program under test runs there; replies that come
// in late from an earlier run change only the counters of what came in.
std::string traffic_counters() {
    // Reads the kernel's counters as seen from the host namespace.
    const auto lines = vx::lab::lines_of(vx::lab::run_on_host({"cat", "/proc/net/snmp"}).out);
    std::string counters;
    // Stops one line short of the end, since each heading needs a following values line.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::istringstream names(lines[i]), values(lines[i + 1]);
        std::string name, value, protocol;
        names >> protocol;
        values >> value;
        // Only the Tcp and Udp pairs matter; other protocols are skipped.
        if (protocol != "Udp:" && protocol != "Tcp:") continue;
        if (value != protocol) continue;  // a heading is followed by its values
        // Names and values are read in step, so each value pairs with the heading at the same
        // position.
        while (names >> name && values >> value)
            if (name == "OutDatagrams" || name == "ActiveOpens") counters += protocol + name + "=" + value + " ";
        // Skips the values line just used, so it is not read as a heading.
        ++i;
    }
    return counters;
}

TEST(BadInput, RefusedWithStatusTwoAndOneLineBeforeAnythingIsSent) {
    VX_REQUIRE_LAB();
    // Each case must be refused as a usage error, with status 2, before any packet or connection
    // leaves the host.
    const std::vector<std::vector<std::string>> cases = {
        {"discovery", "--timeout", "-1"},
        {"discovery", "--timeout", "0"},
        {"discovery", "--timeout", "abc"},
        {"discovery", "--timeout", "1e9"},
        {"discovery", "--interface", "nosuch0"},
        {"discovery", "--json", "--csv"},
        // an empty label: the resolver refuses it without asking a name server
        {"identify", "-i", "no..such.host"},
        {"flash", "-f", "/dev/null", "-i", "no..such.host"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const std::string before = traffic_counters();
        // An empty string would make the before and after comparison meaningless, so the counters
        // must have been found.
        ASSERT_FALSE(before.empty());
        const auto result = vxtools_on_host(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(vx::lab::lines_of(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
        // Unchanged counters show that no datagram was sent and no connection opened.
        EXPECT_EQ(traffic_counters(), before);
    }
}

TEST(Help, ListsTheExitStatuses) {
    VX_REQUIRE_LAB();
    // The top-level help and each command's help are all checked.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"discovery", "--help"}, {"flash", "--help"}, {"identify", "--help"}}) {
        const auto result = vxtools_on_host(args);
        EXPECT_EQ(result.status, 0);
        // Every help text must list all four exit statuses with these exact indents.
        for (const char* status : {"  0    success", "  1    the work failed", "  2    usage error", "  130  interrupted"})
            EXPECT_NE(result.out.find(status), std::string::npos) << result.out;
    }
}

}  // namespace
