// The check of the options that choose each controller's firmware: every
// bad input is one line and nothing else; good input gives the sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/firmware_sources.hpp"
#include "common/errors.hpp"
#include "device/firmware/manifest.hpp"
#include "support/firmware_server.hpp"

namespace fs = std::filesystem;
using vx::cli::FirmwareSourceOptions;
using vx::testing::TempDir;

namespace {

// Each test gets a fresh folder holding a readable firmware file, a CA file, a folder "site" with
// a valid manifest, and folders that each break one manifest rule. "empty" gets no manifest at
// all.
class FirmwareSourceCheck : public ::testing::Test {
protected:
    FirmwareSourceCheck() {
        // Only that the file can be read matters below: vx35.bin serves both as a per-tag file and
        // as the -f fallback.
        std::ofstream(file("vx35.bin")) << "firmware";
        // The CA file holds a single header line; the good-input test only checks that its path is
        // passed through unchanged.
        std::ofstream(file("ca.pem")) << "-----BEGIN CERTIFICATE-----\n";
        fs::create_directories(file("site"));
        vx::firmware::Manifest manifest;
        // The entry's fields are given in order; the good-input test later finds it by the tag
        // vx25 and expects the file name "vx25-3.05.bin" back. The 64 characters match the length
        // of a SHA-256 digest written in hex.
        manifest.put({"vx25", "3.05", "vx25-3.05.bin", 8, std::string(64, 'a'),
                      "https://fw.test/vx25-3.05.bin", "2026-12-14T09:30:00Z"});
        vx::firmware::write_manifest(file("site"), manifest);
        // "empty" is created but never given a manifest.json, so the no-manifest row points at a
        // folder that does exist.
        for (const char* name : {"not-json", "outside", "absolute", "nested", "empty"})
            fs::create_directories(file(name));
        // The expected error reports "at byte 1", because '<' is already the first byte of the
        // file.
        std::ofstream(file("not-json/manifest.json")) << "<html>";
        // Builds a one-entry manifest that differs only in its "file" field, so each folder below
        // fails on that field alone; the errors name it as "entry 1", counting from one.
        const auto with_file = [](const std::string& name) {
            return R"({"files": [{"fw_tag": "vx35", "version": "1.20", "file": ")" + name +
                   R"(", "size": 1, "sha256": ")" + std::string(64, 'a') +
                   R"(", "url": "", "fetched_at": ""}]})";
        };
        // "../x" climbs out of the folder, "/etc/passwd" is absolute and "a/b.bin" holds a
        // separator; all three must give the same plain-name message.
        std::ofstream(file("outside/manifest.json")) << with_file("../x");
        std::ofstream(file("absolute/manifest.json")) << with_file("/etc/passwd");
        std::ofstream(file("nested/manifest.json")) << with_file("a/b.bin");
    }

    // Only maps a name to a path inside the fixture's folder; it creates nothing.
    std::string file(const std::string& name) const { return (dir.path() / name).string(); }

    TempDir dir{"sources"};
};

// One row of the table: what labels the row in failure output, options and fallback go to
// checked_firmware_sources, and line is the exact text the UsageError must carry.
struct BadInput {
    const char* what;
    FirmwareSourceOptions options;
    // The -f file; std::nullopt means -f was not given.
    std::optional<std::string> fallback;
    std::string line;
};

// Each row must throw vx::UsageError whose what() equals its line exactly. A row that returns
// normally is reported as "accepted" and the loop goes on to the next row.
TEST_F(FirmwareSourceCheck, BadInputIsOneLineNamingIt) {
    // Starts from default options and applies one change, so each row sets only the fields its
    // case needs.
    const auto with = [](auto change) {
        FirmwareSourceOptions options;
        change(options);
        return options;
    };
    // missing.bin is never created by the constructor, so every check that reads it fails.
    const std::string missing = file("missing.bin");
    // The -f row sets latest, so the fallback is checked here; with -f alone the file is not
    // checked, as the last test shows.
    const std::vector<BadInput> rows{
        {"no =", with([&](auto& o) { o.firmware_for = {"vx35" + file("vx35.bin")}; }), std::nullopt,
         "--firmware-for takes TAG=FILE, not 'vx35" + file("vx35.bin") + "'"},
        {"unknown tag", with([&](auto& o) { o.firmware_for = {"vx36=" + file("vx35.bin")}; }), std::nullopt,
         "--firmware-for: 'vx36' is not a firmware tag (vx20, vx25, vx30, vx35, vx40, pelto)"},
        {"missing file", with([&](auto& o) { o.firmware_for = {"vx35=" + missing}; }), std::nullopt,
         "--firmware-for vx35: cannot read the file '" + missing + "'"},
        {"a folder for a file", with([&](auto& o) { o.firmware_for = {"vx35=" + file("site")}; }),
         std::nullopt, "--firmware-for vx35: cannot read the file '" + file("site") + "'"},
        {"tag twice", with([&](auto& o) {
             // The same tag twice is refused even when both name the same file.
             o.firmware_for = {"vx35=" + file("vx35.bin"), "vx35=" + file("vx35.bin")};
         }),
         std::nullopt, "--firmware-for names vx35 twice"},
        {"-f missing beside a per-model source", with([&](auto& o) { o.latest = true; }), missing,
         "-f: cannot read the file '" + missing + "'"},
        {"folder and server", with([&](auto& o) {
             // The folder itself is valid, so only the pairing of --firmware-dir with --latest can
             // be at fault.
             o.firmware_dir = file("site");
             o.latest = true;
         }),
         std::nullopt,
         "--firmware-dir and --latest exclude each other: take the files from the folder or from the "
         "firmware "
         "server"},
        {"no folder", with([&](auto& o) { o.firmware_dir = missing; }), std::nullopt,
         "--firmware-dir: no folder '" + missing + "'"},
        {"no manifest", with([&](auto& o) { o.firmware_dir = file("empty"); }), std::nullopt,
         "--firmware-dir: " + file("empty") +
             "/manifest.json: no manifest there (vxtools firmware fetch writes one)"},
        {"manifest not JSON", with([&](auto& o) { o.firmware_dir = file("not-json"); }), std::nullopt,
         "--firmware-dir: " + file("not-json") + "/manifest.json: not JSON (at byte 1)"},
        {"../x", with([&](auto& o) { o.firmware_dir = file("outside"); }), std::nullopt,
         "--firmware-dir: " + file("outside") +
             "/manifest.json: entry 1: \"file\" must be a plain name inside the folder, not \"../x\""},
        {"absolute path", with([&](auto& o) { o.firmware_dir = file("absolute"); }), std::nullopt,
         "--firmware-dir: " + file("absolute") +
             "/manifest.json: entry 1: \"file\" must be a plain name inside the folder, not \"/etc/passwd\""},
        {"path with a separator", with([&](auto& o) { o.firmware_dir = file("nested"); }), std::nullopt,
         "--firmware-dir: " + file("nested") +
             "/manifest.json: entry 1: \"file\" must be a plain name inside the folder, not \"a/b.bin\""},
        {"plain http server", with([&](auto& o) {
             o.latest = true;
             o.server.server = "http://firmware.test/";
         }),
         std::nullopt, "--firmware-server must be an https:// address, not 'http://firmware.test/'"},
        {"no scheme", with([&](auto& o) {
             o.latest = true;
             // An address with no scheme gets the same message as plain http.
             o.server.server = "firmware.test";
         }),
         std::nullopt, "--firmware-server must be an https:// address, not 'firmware.test'"},
        {"unreadable CA file", with([&](auto& o) {
             o.latest = true;
             // The CA path is checked for readability when the options are checked, not first when
             // the server is contacted.
             o.server.ca_file = missing;
         }),
         std::nullopt, "--firmware-server-ca: cannot read the file '" + missing + "'"},
        {"nothing named", FirmwareSourceOptions{}, std::nullopt,
         "no firmware named: give -f FILE, --firmware-for TAG=FILE, --firmware-dir DIR or --latest"},
    };
    for (const BadInput& row : rows) {
        try {
            // The returned sources are ignored; only whether the call throws matters.
            vx::cli::checked_firmware_sources(row.options, row.fallback);
            ADD_FAILURE() << "accepted: " << row.what;
        } catch (const vx::UsageError& e) {
            // Exceptions of other types are not caught here, so gtest reports them as errors of
            // the test.
            EXPECT_EQ(std::string(e.what()), row.line) << row.what;
        }
    }
}

// Per-tag files, a folder and -f are all accepted together; only latest is left unset, since it
// excludes the folder.
TEST_F(FirmwareSourceCheck, GoodInputGivesTheSources) {
    FirmwareSourceOptions options;
    // Two tags may share one file; only a repeated tag is refused.
    options.firmware_for = {"vx35=" + file("vx35.bin"), "pelto=" + file("vx35.bin")};
    options.firmware_dir = file("site");
    options.force = true;
    options.dry_run = true;
    const auto sources = vx::cli::checked_firmware_sources(options, file("vx35.bin"));
    EXPECT_EQ(sources.per_tag.size(), 2u);
    EXPECT_EQ(sources.per_tag.at("vx35"), file("vx35.bin"));
    ASSERT_TRUE(sources.folder);
    // The manifest is read while the options are checked, so the entry written by the constructor
    // can be found by its tag.
    EXPECT_EQ(sources.folder->manifest.find("vx25")->file, "vx25-3.05.bin");
    EXPECT_FALSE(sources.latest);
    EXPECT_EQ(sources.fallback, fs::path(file("vx35.bin")));
    EXPECT_TRUE(sources.force);
    // dry_run comes back as look_up_only.
    EXPECT_TRUE(sources.look_up_only);

    FirmwareSourceOptions latest;
    latest.latest = true;
    // The braces fill the server address first, then the CA file.
    latest.server = {"https://mirror.test/fw/", file("ca.pem")};
    const auto from_server = vx::cli::checked_firmware_sources(latest, std::nullopt);
    ASSERT_TRUE(from_server.latest);
    EXPECT_EQ(from_server.latest->server_url, "https://mirror.test/fw/");
    EXPECT_EQ(from_server.latest->ca_file, file("ca.pem"));
}

// The options as a command line gives them, for the command they are added to.
TEST(FirmwareSourceOptions, ParsedFromTheCommandLine) {
    // A bare app takes the place of the command that the options are added to.
    CLI::App command;
    FirmwareSourceOptions options;
    vx::cli::add_firmware_source_options(command, options);
    // Read from the end, each option comes before its value: --firmware-for vx35=a.bin first, then
    // --firmware-for vx25=b.bin, then --firmware-dir site.
    command.parse(std::vector<std::string>{
        "ca.pem", "--firmware-server-ca", "https://mirror.test/", "--firmware-server", "--dry-run",
        "--any-model", "--force", "--latest", "site", "--firmware-dir", "vx25=b.bin", "--firmware-for",
        "vx35=a.bin", "--firmware-for"});  // CLI11 takes them last to first
    // Repeated --firmware-for values gather in the order they were taken.
    EXPECT_EQ(options.firmware_for, (std::vector<std::string>{"vx35=a.bin", "vx25=b.bin"}));
    EXPECT_EQ(options.firmware_dir, "site");
    EXPECT_TRUE(options.latest && options.force && options.any_model && options.dry_run);
    EXPECT_EQ(options.server.server, "https://mirror.test/");
    EXPECT_EQ(options.server.ca_file, "ca.pem");
    // per_model() is true here, where per-tag files, a folder and latest are all given.
    EXPECT_TRUE(options.per_model());
}

// -f alone is checked by the flash itself, as it always was.
TEST_F(FirmwareSourceCheck, OnlyTheFileForAllIsLeftToTheFlash) {
    // Empty options with a missing -f file do not throw: the file is not read at this stage.
    const auto sources = vx::cli::checked_firmware_sources({}, file("missing.bin"));
    EXPECT_TRUE(sources.only_fallback());
    EXPECT_EQ(sources.fallback, fs::path(file("missing.bin")));
}

}  // namespace
