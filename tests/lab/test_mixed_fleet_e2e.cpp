// The real `vxtools flash` on a mixed site: two controllers each of the tags
// vx25 and vx35 (TFTP) and vx40 (HTTP upload), each given the firmware of
// its model from files named per tag, from the stand-in firmware server, or
// from a folder fetched beforehand and carried to a site host that cannot
// reach the server; one file for several models refused before anything is
// sent; bad input refused the same way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lab_support.hpp"
#include "support/firmware_server.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vx::lab::address_of;
using vx::lab::CommandResult;
using vx::lab::controller_folder;
using vx::lab::lines_of;
using vx::lab::read_file;
using vx::lab::request_log;
using vx::testing::FirmwareServer;
using vx::testing::TempDir;

// The mixed site of tests/lab/controllers.json.
const std::vector<std::string> SITE = {"mx25a", "mx25b", "mx35a", "mx35b", "mx40a", "mx40b"};
const std::map<std::string, std::string> TAG = {{"mx25a", "vx25"}, {"mx25b", "vx25"}, {"mx35a", "vx35"},
                                                {"mx35b", "vx35"}, {"mx40a", "vx40"}, {"mx40b", "vx40"}};
// The newest version of each tag on the stand-in server; the controllers come
// back on it after a flash.
const std::map<std::string, std::string> NEWEST = {{"vx25", "3.02"}, {"vx35", "1.20"}, {"vx40", "2.4"}};

// Where a controller keeps what it was sent: a TFTP file by its name, the
// HTTP upload of a 4.0 as upload.bin.
fs::path received(const std::string& name, const std::string& file) {
    return TAG.at(name) == "vx40" ? controller_folder(name) / "upload.bin"
                                  : controller_folder(name) / "files" / file;
}

// The controller saw the start of a flash: a bootloader command or trigger,
// a transfer, an upload.
bool saw_a_flash(const std::string& name) {
    const auto log = request_log(name);
    return std::any_of(log.begin(), log.end(), [](const std::string& line) {
        for (const char* sign :
             {"HTTP GET /stm.cgi", "UDP trigger", "bootloader", "TFTP", "upload", "HTTP POST"})
            if (line.starts_with(sign)) return true;
        return false;
    });
}

std::vector<json> json_lines(const std::string& out) {
    std::vector<json> events;
    for (const auto& line : lines_of(out)) events.push_back(json::parse(line));
    return events;
}

class MixedSite : public ::testing::Test {
  protected:
    void SetUp() override {
        VX_REQUIRE_LAB();
        for (const auto& name : SITE) {
            const auto r = vx::lab::power_cycle(name);
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        }
        // The per-user cache of --latest, private to the test.
        ::setenv("XDG_CACHE_HOME", (scratch.path() / "cache").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

    void start_server() {
        server.emplace(std::vector<std::string>{"ip", "netns", "exec", vx::lab::namespace_name("host")});
        for (const auto& [tag, version] : NEWEST) server->publish(tag, version, file_of(tag), bytes_of(tag));
    }
    static std::string file_of(const std::string& tag) { return tag + "-" + NEWEST.at(tag) + ".bin"; }
    // Each tag's newest firmware: sizes that take several blocks.
    std::string bytes_of(const std::string& tag) const {
        const std::map<std::string, std::size_t> sizes = {{"vx25", 40000}, {"vx35", 90000}, {"vx40", 150000}};
        const std::size_t size = sizes.at(tag);
        return read_file(vx::lab::write_random_file(scratch.path() / ("published-" + tag), size,
                                                    static_cast<unsigned>(size)));
    }

    std::vector<std::string> server_options() const {
        return {"--firmware-server", server->base_url(), "--firmware-server-ca", server->ca_file().string()};
    }

    long file_requests() const {
        const auto lines = server->requests();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("https GET /files/"); });
    }

    fs::path firmware(const std::string& name, std::size_t size) {
        return vx::lab::write_random_file(scratch.path() / name, size, static_cast<unsigned>(size) + 7);
    }

    // `flash` with `options` on the whole site.
    static std::vector<std::string> on_site(std::vector<std::string> options) {
        std::vector<std::string> args = {"flash", "--jobs", "6"};
        args.insert(args.end(), options.begin(), options.end());
        for (const auto& name : SITE) args.insert(args.end(), {"-i", address_of(name)});
        return args;
    }

    CommandResult flash_on_host(std::vector<std::string> options) {
        return vx::lab::vxtools_on_host(on_site(std::move(options)), std::chrono::seconds(120));
    }

    std::optional<FirmwareServer> server;
    TempDir scratch{"lab-mixed"};
};

TEST_F(MixedSite, FilesPerTagAndOneForTheRestEachControllerHoldsItsOwn) {
    const auto for25 = firmware("for-vx25.bin", 40000);
    const auto for35 = firmware("for-vx35.bin", 90000);
    const auto rest = firmware("rest.bin", 150000);
    const auto r = flash_on_host({"--firmware-for", "vx25=" + for25.string(), "--firmware-for",
                                  "vx35=" + for35.string(), "-f", rest.string()});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::map<std::string, fs::path> expected = {{"vx25", for25}, {"vx35", for35}, {"vx40", rest}};
    for (const auto& name : SITE) {
        const fs::path& file = expected.at(TAG.at(name));
        EXPECT_EQ(read_file(received(name, file.filename().string())), read_file(file)) << name;
        EXPECT_TRUE(saw_a_flash(name)) << name;  // what the guard's test looks for
    }
    // No controller got another model's file.
    for (const std::string name : {"mx25a", "mx25b"}) {
        EXPECT_FALSE(fs::exists(controller_folder(name) / "files" / "for-vx35.bin")) << name;
        EXPECT_FALSE(fs::exists(controller_folder(name) / "files" / "rest.bin")) << name;
    }
    const auto rows = lines_of(r.out);
    ASSERT_GE(rows.size(), 8u);
    EXPECT_TRUE(
        rows[rows.size() - 8].starts_with("Address           Name                  Tag     Firmware  "));
    EXPECT_NE(r.out.find(address_of("mx35b") + "       -                     vx35    for-vx35.bin "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(rows.back(), "6 flashed, 0 skipped, 0 failed");
}

TEST_F(MixedSite, OneFileForSeveralModelsIsRefusedAndNothingIsSent) {
    const auto one = firmware("one.bin", 4096);
    for (const bool as_json : {false, true}) {
        SCOPED_TRACE(as_json ? "json" : "text");
        std::vector<std::string> options = {"-f", one.string()};
        if (as_json) options.push_back("--json");
        const auto r = flash_on_host(options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            r.err,
            "Error: the controllers are of 3 firmware tags (vx25: 2, vx35: 2, vx40: 2) and -f names one "
            "file: give each tag its file with --firmware-for TAG=FILE, --firmware-dir DIR or --latest, or "
            "add --any-model to write one.bin into all of them\n");
        for (const auto& name : SITE) {
            EXPECT_FALSE(saw_a_flash(name)) << name;
            EXPECT_FALSE(request_log(name).empty()) << name << " was asked what it is";
        }
    }
}

TEST_F(MixedSite, TheNewestOfEachModelFromTheServerEachFileFetchedOnceThenEverythingSkipped) {
    start_server();
    auto options = server_options();
    // --verify: each controller is back on its new version before the run
    // ends, so the second run meets them all up.
    options.insert(options.end(), {"--latest", "--verify", "--json"});
    const auto first = flash_on_host(options);
    ASSERT_FALSE(first.timed_out);
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    for (const auto& name : SITE)
        EXPECT_EQ(read_file(received(name, file_of(TAG.at(name)))), bytes_of(TAG.at(name))) << name;
    EXPECT_EQ(file_requests(), 3);

    const json summary = json_lines(first.out).back();
    ASSERT_EQ(summary["event"], "summary");
    ASSERT_EQ(summary["results"].size(), SITE.size());
    for (const auto& result : summary["results"]) {
        SCOPED_TRACE(result.dump());
        const std::string tag = result["fw_tag"];
        EXPECT_EQ(result["firmware"], file_of(tag));
        EXPECT_EQ(result["firmware_version"], NEWEST.at(tag));
        EXPECT_EQ(result["skipped"], false);
        EXPECT_EQ(result["success"], true);
        EXPECT_EQ(result["sw_version_after"], NEWEST.at(tag));
    }

    // Every controller is on its newest: the second run skips them all,
    // with the files already in the cache.
    const auto second = flash_on_host(options);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    const json again = json_lines(second.out).back();
    for (const auto& result : again["results"]) {
        SCOPED_TRACE(result.dump());
        EXPECT_EQ(result["skipped"], true);
        EXPECT_EQ(result["message"], "already on " + NEWEST.at(result["fw_tag"].get<std::string>()));
    }
    EXPECT_EQ(again["totals"], json::parse(R"({"flashed":0,"skipped":6,"failed":0,"interrupted":0,"not_started":0})"));
    EXPECT_EQ(file_requests(), 3);
}

TEST_F(MixedSite, AFileThatDoesNotMatchItsDigestIsNotKeptAndItsModelGetsNothing) {
    start_server();
    server->set_mode("vx35", "wrong_sha256");
    auto options = server_options();
    options.push_back("--latest");
    const auto r = flash_on_host(options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string name : {"mx35a", "mx35b"}) {
        EXPECT_FALSE(saw_a_flash(name)) << name;
        const auto rows = lines_of(r.out);
        const auto row = std::find_if(rows.rbegin(), rows.rend(), [&](const std::string& l) {
            return l.starts_with(address_of(name) + " ");
        });
        ASSERT_NE(row, rows.rend());
        EXPECT_NE(row->find("failed: the newest firmware for vx35 could not be fetched: "), std::string::npos)
            << *row;
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "cache" / "vxtools" / "firmware" / file_of("vx35")));
    // The other models got theirs.
    for (const std::string name : {"mx25a", "mx25b", "mx40a", "mx40b"})
        EXPECT_EQ(read_file(received(name, file_of(TAG.at(name)))), bytes_of(TAG.at(name))) << name;
}

TEST_F(MixedSite, ADryRunSaysWhatEachWouldGetAndSendsNothing) {
    start_server();
    auto options = server_options();
    options.insert(options.end(), {"--latest", "--dry-run"});
    const auto text = flash_on_host(options);
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    for (const auto& name : SITE) {
        const std::string tag = TAG.at(name);
        EXPECT_NE(text.out.find("[" + address_of(name) + "] would flash " + file_of(tag) + " (" +
                                NEWEST.at(tag) + ")\n"),
                  std::string::npos)
            << text.out;
    }
    EXPECT_EQ(lines_of(text.out).back(), "6 would be flashed, 0 skipped, 0 failed");

    // A tag without a file: its controllers would get nothing.
    const auto for35 = firmware("for-vx35.bin", 9000);
    const auto json_run = flash_on_host({"--firmware-for", "vx35=" + for35.string(), "--dry-run", "--json"});
    EXPECT_EQ(json_run.status, 1) << json_run.err;
    const json summary = json_lines(json_run.out).back();
    EXPECT_EQ(summary["dry_run"], true);
    EXPECT_EQ(summary["totals"], json::parse(R"({"would_flash":2,"skipped":0,"failed":4,"interrupted":0,"not_started":0})"));
    for (const auto& result : summary["results"]) {
        SCOPED_TRACE(result.dump());
        if (result["fw_tag"] == "vx35")
            EXPECT_EQ(result["message"], "would flash for-vx35.bin");
        else
            EXPECT_EQ(result["message"], "no firmware for model " + result["fw_tag"].get<std::string>());
    }

    for (const auto& name : SITE) EXPECT_FALSE(saw_a_flash(name)) << name;
    EXPECT_EQ(file_requests(), 0) << "a dry run downloads nothing";
}

// Fetched where the server can be reached, flashed from the folder on a
// site host that cannot reach it.
TEST_F(MixedSite, FetchedBeforehandThenFlashedFromTheFolderOnTheSite) {
    start_server();
    const fs::path folder = scratch.path() / "site-firmware";
    std::vector<std::string> fetch = {"firmware", "fetch", "--tag", "vx25",   "--tag",
                                      "vx35",     "--tag", "vx40",  "--into", folder.string()};
    const auto server_args = server_options();
    fetch.insert(fetch.end(), server_args.begin(), server_args.end());
    const auto fetched = vx::lab::vxtools_on_host(fetch);
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    const auto requests_before = server->requests().size();

    std::vector<std::string> on_site_host = on_site({"--firmware-dir", folder.string()});
    on_site_host.insert(on_site_host.begin(), vx::lab::vxtools());
    const auto r = vx::lab::run_in("mxsite", on_site_host, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& name : SITE)
        EXPECT_EQ(read_file(received(name, file_of(TAG.at(name)))), bytes_of(TAG.at(name))) << name;
    EXPECT_EQ(server->requests().size(), requests_before) << "the site host never reached the server";

    // The vx35 file altered after the fetch: only the vx35 controllers fail,
    // and nothing is sent to them.
    for (const auto& name : SITE) ASSERT_EQ(vx::lab::power_cycle(name).status, 0);
    {
        std::fstream file(folder / file_of("vx35"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        file.put('\x55');
    }
    const auto altered = vx::lab::run_in("mxsite", on_site_host, std::chrono::seconds(120));
    EXPECT_EQ(altered.status, 1) << altered.out << altered.err;
    for (const std::string name : {"mx35a", "mx35b"}) {
        EXPECT_FALSE(saw_a_flash(name)) << name;
        EXPECT_NE(altered.out.find("[" + address_of(name) +
                                   "] failed: vx35-1.20.bin does not match the manifest\n"),
                  std::string::npos)
            << altered.out;
    }
    for (const std::string name : {"mx25a", "mx25b", "mx40a", "mx40b"})
        EXPECT_EQ(read_file(received(name, file_of(TAG.at(name)))), bytes_of(TAG.at(name))) << name;
    EXPECT_EQ(lines_of(altered.out).back(), "4 flashed, 0 skipped, 2 failed");
}

// The real binary refuses bad input before it asks any controller anything:
// status 2, one line on stderr. One row per kind of check; the unit tests of
// the checks hold every case and its exact line.
TEST_F(MixedSite, BadInputIsRefusedBeforeAnythingIsSent) {
    const auto good = firmware("good.bin", 1000);
    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "manifest.json")
        << R"({"files":[{"fw_tag":"vx35","version":"1.20","file":"../x","size":1000,"sha256":")"
        << std::string(64, 'a') << R"(","url":"https://x.example/f.bin","fetched_at":"2026-12-14T09:30:00Z"}]})";
    struct Case {
        std::vector<std::string> options;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {{"--firmware-for", "vx35" + good.string()}, "Error: --firmware-for takes TAG=FILE, not "},
        {{"--firmware-for", "vx35=" + good.string(), "--firmware-for", "vx35=" + good.string()},
         "Error: --firmware-for names vx35 twice"},
        {{"--latest", "-f", good.string() + ".missing"}, "Error: -f: cannot read the file "},
        {{"--latest", "--firmware-server", "http://127.0.0.1:9/"},
         "Error: --firmware-server must be an https:// address"},
        {{"--latest", "--firmware-server-ca", outside.string()},
         "Error: --firmware-server-ca: cannot read the file"},
        {{"--firmware-dir", outside.string()}, "Error: --firmware-dir: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_start);
        const auto r = flash_on_host(c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(c.error_start)) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    }
    for (const auto& name : SITE) EXPECT_TRUE(request_log(name).empty()) << name;
}

}  // namespace
