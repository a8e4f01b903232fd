// `vxtools firmware latest` and `firmware fetch`, the real program against
// the stand-in firmware server (and an emulated controller for -i).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/child_process.hpp"
#include "support/emulator.hpp"
#include "support/files.hpp"
#include "support/firmware_server.hpp"

namespace fs = std::filesystem;
using vx::testing::ChildResult;
using vx::testing::file_bytes;
using vx::testing::FirmwareServer;
using vx::testing::folder_entries;
using vx::testing::TempDir;

namespace {

// Two sizes and two filler bytes, so a file on disk or a size in JSON shows which tag it belongs
// to.
const std::string vx35_bytes(120000, 'x');
const std::string vx25_bytes(60000, 'y');

// Each test gets its own server with vx35 1.20 and vx25 3.05 published, and its own scratch
// folder; into is only a path and is never made here.
class FirmwareCommand : public ::testing::Test {
protected:
    FirmwareCommand() {
        server.publish("vx35", "1.20", "vx35-1.20.bin", vx35_bytes);
        server.publish("vx25", "3.05", "vx25-3.05.bin", vx25_bytes);
    }

    // vxtools with `args` and the stand-in server's options after them.
    ChildResult vxtools(std::vector<std::string> args, bool with_server = true) const {
        // VX_BINARY_DIR is a string literal macro, joined to the program name at compile time.
        std::vector<std::string> argv{VX_BINARY_DIR "/vxtools"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Without with_server, a test passes its own --firmware-server, or none, and the test CA
        // is not given.
        if (with_server)
            argv.insert(argv.end(), {"--firmware-server", server.base_url(), "--firmware-server-ca",
                                     server.ca_file().string()});
        // Each run is bounded at thirty seconds; its status, standard output and standard error
        // are read from the result.
        return vx::testing::run_to_end(argv, std::chrono::seconds(30));
    }

    // Only downloads of firmware files are counted, not lookups, so a zero or an unchanged count
    // shows that no file bytes were fetched.
    long file_requests() const {
        const auto lines = server.requests();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("https GET /files/"); });
    }

    FirmwareServer server;
    TempDir scratch{"firmware-command"};
    fs::path into = scratch.path() / "site";
};

TEST_F(FirmwareCommand, LatestOfATagAsTextAndJson) {
    auto r = vxtools({"firmware", "latest", "--tag", "vx35"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text form is one line: tag, version and the server's file URL.
    EXPECT_EQ(r.out, "vx35 1.20 " + server.file_url("vx35", "1.20", "vx35-1.20.bin") + "\n");
    EXPECT_EQ(r.err, "");

    // ordered_json keeps the keys as printed, so the comparison below checks their order too.
    r = vxtools({"firmware", "latest", "--tag", "vx35", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto object = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"fw_tag", "version", "url", "sha256", "size"}));
    EXPECT_EQ(object.at("size"), vx35_bytes.size());
    EXPECT_EQ(object.at("sha256").get<std::string>().size(), 64u);

    // With no digest from the server, the JSON drops from five keys to three instead of
    // downloading the file to work them out, which the zero file count confirms.
    server.set_mode("no_digest");
    r = vxtools({"firmware", "latest", "--tag", "vx35", "--json"});
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out).size(), 3u) << r.out;
    EXPECT_EQ(file_requests(), 0);
}

TEST_F(FirmwareCommand, LatestOfAControllersTag) {
    // A controller reporting generation 3.6 and software 1.17 resolves to the vx35 tag; the same
    // with a qz suffix is refused with status 1 and a pointer elsewhere.
    vx::testing::Emulator controller(
        nlohmann::json{{"generation", "3.6"}, {"sw_version", "1.17"}, {"web", nlohmann::json::object()}});
    auto r = vxtools({"firmware", "latest", "-i", controller.address()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vx35 1.20 " + server.file_url("vx35", "1.20", "vx35-1.20.bin") + "\n");

    vx::testing::Emulator qz(
        nlohmann::json{{"generation", "3.6"}, {"sw_version", "1.17qz"}, {"web", nlohmann::json::object()}});
    r = vxtools({"firmware", "latest", "-i", qz.address()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Cannot get firmware files for this device directly. You can look for it at "
              "https://www.vexaboard.example/.\n");
}

TEST_F(FirmwareCommand, LookupFailuresGoToStandardErrorWithStatusOne) {
    // Lookup failures give status 1 with the reason on standard error: a 400 answer, a rejected
    // TLS certificate, and port 1 on loopback, where nothing answers.
    server.set_mode("error400");
    auto r = vxtools({"firmware", "latest", "--tag", "vx35"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot get the newest firmware of vx35: No firmware is published for vx35.\n");

    // The system's authorities do not know the test CA.
    r = vxtools({"firmware", "latest", "--tag", "vx35", "--firmware-server", server.base_url()}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;

    r = vxtools({"firmware", "latest", "--tag", "vx35", "--firmware-server", "https://127.0.0.1:1/"}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Cannot get the newest firmware of vx35: ")) << r.err;
}

TEST_F(FirmwareCommand, FetchWritesFilesAndManifestAndASecondRunDownloadsNothing) {
    // vx35, asked for twice, is fetched and printed once, in order of first mention, which gives
    // two files and two file requests.
    auto r = vxtools(
        {"firmware", "fetch", "--tag", "vx35", "--tag", "vx25", "--tag", "vx35", "--into", into.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vx35 1.20 vx35-1.20.bin downloaded\nvx25 3.05 vx25-3.05.bin downloaded\n");
    EXPECT_EQ(file_bytes(into / "vx35-1.20.bin"), vx35_bytes);
    EXPECT_EQ(file_bytes(into / "vx25-3.05.bin"), vx25_bytes);
    EXPECT_EQ(folder_entries(into),
              (std::vector<std::string>{"manifest.json", "vx25-3.05.bin", "vx35-1.20.bin"}));
    const auto manifest = nlohmann::ordered_json::parse(file_bytes(into / "manifest.json"));
    // The manifest lists each file once, with keys in a fixed order ending in fetched_at.
    ASSERT_EQ(manifest.at("files").size(), 2u);
    const auto& first = manifest.at("files").at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"fw_tag", "version", "file", "size", "sha256", "url", "fetched_at"}));
    EXPECT_EQ(first.at("file"), "vx35-1.20.bin");
    EXPECT_EQ(first.at("size"), vx35_bytes.size());
    EXPECT_EQ(file_requests(), 2);

    // The second run names the tags in the other order, and the report follows that order; both
    // files already match, so nothing downloads, and the manifest, fetched_at included, parses
    // equal to the first.
    r = vxtools({"firmware", "fetch", "--tag", "vx25", "--tag", "vx35", "--into", into.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_requests(), 2) << "nothing is downloaded again";
    const auto reported = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(reported.at("into"), into.string());
    EXPECT_EQ(reported.at("files").at(0).at("fw_tag"), "vx25");
    EXPECT_EQ(reported.at("files").at(0).at("downloaded"), false);
    EXPECT_EQ(reported.at("files").at(1).at("downloaded"), false);
    EXPECT_TRUE(reported.at("failed").empty());
    EXPECT_EQ(nlohmann::ordered_json::parse(file_bytes(into / "manifest.json")), manifest);
}

TEST_F(FirmwareCommand, AFileUnlikeItsDigestIsNotKeptAndFailsItsTagOnly) {
    // Only vx25 gets a wrong digest: vx35 is kept and printed, vx25's file is removed and left out
    // of the manifest, and the run ends with status 1.
    server.set_mode("vx25", "wrong_sha256");
    const auto r = vxtools({"firmware", "fetch", "--tag", "vx35", "--tag", "vx25", "--into", into.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vx35 1.20 vx35-1.20.bin downloaded\n");
    EXPECT_EQ(r.err,
              "vx25: vx25-3.05.bin does not match the sha256 the firmware server named; it was not kept\n");
    EXPECT_EQ(folder_entries(into), (std::vector<std::string>{"manifest.json", "vx35-1.20.bin"}));
    const auto manifest = nlohmann::ordered_json::parse(file_bytes(into / "manifest.json"));
    EXPECT_EQ(manifest.at("files").size(), 1u);
}

TEST_F(FirmwareCommand, BadInputIsRefusedBeforeAnythingIsSent) {
    // missing is never made; a_file is a plain file; spoilt holds a manifest whose one entry lacks
    // a version, and the error counts that entry from 1.
    const std::string missing = (scratch.path() / "missing").string();
    const std::string a_file = (scratch.path() / "a-file").string();
    std::ofstream(a_file) << "not a folder";
    const fs::path spoilt = scratch.path() / "spoilt";
    fs::create_directories(spoilt);
    std::ofstream(spoilt / "manifest.json") << R"({"files": [{"fw_tag": "vx35", "file": "../x"}]})";

    struct Row {
        std::vector<std::string> args;
        bool with_server;
        std::string line;
    };
    // Rows with with_server false carry their own server options, so the fixture's valid ones
    // cannot hide the bad one.
    const std::vector<Row> rows{
        {{"firmware", "latest"}, true, "firmware latest takes either -i ADDRESS or --tag TAG"},
        {{"firmware", "latest", "--tag", "vx35", "-i", "10.0.0.5"},
         true,
         "firmware latest takes either -i ADDRESS or --tag TAG"},
        {{"firmware", "latest", "--tag", "vx36"},
         true,
         "--tag: 'vx36' is not a firmware tag (vx20, vx25, vx30, vx35, vx40, pelto)"},
        {{"firmware", "latest", "--tag", "vx35", "--firmware-server", "http://127.0.0.1/"},
         false,
         "--firmware-server must be an https:// address, not 'http://127.0.0.1/'"},
        {{"firmware", "latest", "--tag", "vx35", "--firmware-server-ca", missing},
         false,
         "--firmware-server-ca: cannot read the file '" + missing + "'"},
        {{"firmware", "latest", "-i", "no..such.host"}, true, "cannot resolve 'no..such.host'"},
        {{"firmware", "fetch", "--into", into.string()},
         true,
         "firmware fetch takes either --tag TAG or controllers (-i ADDRESS, --targets PATH)"},
        {{"firmware", "fetch", "--tag", "vx35", "-i", "10.0.0.5", "--into", into.string()},
         true,
         "firmware fetch takes either --tag TAG or controllers (-i ADDRESS, --targets PATH)"},
        {{"firmware", "fetch", "--tag", "vx35", "--into", a_file},
         true,
         "--into: " + a_file + " is not a folder"},
        {{"firmware", "fetch", "--tag", "vx35", "--into", spoilt.string()},
         true,
         "--into: " + (spoilt / "manifest.json").string() + ": entry 1: no \"version\""},
        {{"firmware", "fetch", "--targets", missing, "--into", into.string()},
         true,
         missing + ": cannot be read"},
    };
    for (const Row& row : rows) {
        const auto r = vxtools(row.args, row.with_server);
        // Usage errors give status 2, unlike the lookup failures' 1.
        EXPECT_EQ(r.status, 2) << row.line;
        EXPECT_EQ(r.out, "") << row.line;
        // One line; a host name's lookup adds the resolver's own reason.
        EXPECT_TRUE(r.err.starts_with("Error: " + row.line)) << r.err;
        // Exactly one newline, at the end, even when the resolver's reason is appended.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    }
    // No row reached the server or created the target folder, so every check happens before any
    // request or write.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(into));
}

}  // namespace
