// The manifest of a firmware folder: written and read back, and every way a
// manifest carried to a site can be unusable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/errors.hpp"
#include "device/firmware/manifest.hpp"
#include "support/firmware_server.hpp"

namespace fs = std::filesystem;
using vx::firmware::Manifest;
using vx::firmware::ManifestEntry;
using vx::testing::TempDir;

namespace {

// A well-formed digest of 64 lowercase hex digits; the lower-case test upper-cases it to check how
// it is read.
const std::string digest35 = "cddf153594616b973313dd5cae03699b249f8ce8697fb330d2a7762a2c097306";

// A complete valid entry with all seven members: tag, version, file name, size, digest, address
// and fetch time.
ManifestEntry vx35() {
    return {"vx35",
            "1.20",
            "vx35-1.20.bin",
            100000,
            digest35,
            "https://fw.test/files/vx35/1.20/vx35-1.20.bin",
            "2026-12-14T09:30:00Z"};
}

ManifestEntry vx25() {
    return {"vx25",
            "3.05",
            "vx25-3.05.bin",
            50000,
            std::string(64, '0'),
            "https://fw.test/vx25-3.05.bin",
            "2026-12-14T09:31:00Z"};
}

// One entry as JSON text with `member` replaced by `value` (raw JSON), or
// left out when `value` is empty.
std::string with_member(const std::string& member, const std::string& value) {
    // to_json keeps the members in their written order. The value is parsed as JSON, so text
    // values must carry their own quotes.
    nlohmann::ordered_json entry = vx::firmware::to_json(vx35());
    if (value.empty())
        entry.erase(member);
    else
        entry[member] = nlohmann::ordered_json::parse(value);
    // Wrapped as the only entry of the files list, the shape a whole manifest has.
    return nlohmann::ordered_json{{"files", {entry}}}.dump();
}

// Sorted names of everything in the folder, used to show no temporary file is left beside
// manifest.json.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Manifest, WrittenAndReadBack) {
    TempDir folder("manifest");
    Manifest manifest;
    manifest.put(vx35());
    manifest.put(vx25());
    vx::firmware::write_manifest(folder.path(), manifest);

    // Reading back compares equal to what was written, with entries in put order, as the first
    // entry's fw_tag confirms.
    EXPECT_EQ(vx::firmware::read_manifest(folder.path()), manifest);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"manifest.json"});
    const auto written = nlohmann::json::parse(std::ifstream(folder.path() / "manifest.json"));
    EXPECT_EQ(written.at("files").at(0).at("fw_tag"), "vx35");
    EXPECT_EQ(written.at("files").at(1).size(), 7u);
}

// A put whose tag is already present overwrites that entry at its position instead of adding one.
// find gives null for an absent tag.
TEST(Manifest, PutReplacesTheEntryOfItsTagInPlace) {
    Manifest manifest;
    manifest.put(vx35());
    manifest.put(vx25());
    ManifestEntry newer = vx35();
    newer.version = "1.21";
    manifest.put(newer);
    ASSERT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.files[0], newer);
    EXPECT_EQ(manifest.find("vx25")->version, "3.05");
    EXPECT_EQ(manifest.find("vx40"), nullptr);
}

TEST(Manifest, ReplacingLeavesNoTemporaryFileAndNoOldContent) {
    TempDir folder("manifest");
    // Old content longer than the new manifest must be replaced entirely, not just overwritten at
    // the start.
    std::ofstream(folder.path() / "manifest.json") << "old and long content that must go entirely";
    Manifest manifest;
    manifest.put(vx25());
    vx::firmware::write_manifest(folder.path(), manifest);
    EXPECT_EQ(vx::firmware::read_manifest(folder.path()), manifest);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"manifest.json"});
}

// Reading turns the digest to lowercase, so entries compare equal whatever case the file used.
TEST(Manifest, DigestsAreReadInLowerCase) {
    std::string upper = digest35;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(vx::firmware::parse_manifest(with_member("sha256", "\"" + upper + "\"")).files.at(0).sha256,
              digest35);
}

struct Refusal {
    std::string text;
    std::string reason;  // a part of the failure's text
};

TEST(Manifest, UnusableManifestsAreRefusedWithTheReason) {
    const std::string two_of_a_tag =
        nlohmann::ordered_json{{"files", {vx::firmware::to_json(vx35()), vx::firmware::to_json(vx35())}}}
            .dump();
    // File names must be plain: any path, separator, parent name, empty name or name with a NUL is
    // refused. Members must be present with the right types, size must be a non-negative whole
    // number, and each tag may appear only once. Entries are counted from 1 in the texts.
    const std::vector<Refusal> refusals{
        {"", "not JSON"},
        {"<html>maintenance</html>", "not JSON"},
        {"{\"files\": [", "not JSON"},
        {"{\"files\": [], \"x\": 1e999}", "a number out of range"},
        {"[]", "not a JSON object"},
        {"{}", "no \"files\" list"},
        {"{\"files\": {}}", "no \"files\" list"},
        {"{\"files\": [7]}", "entry 1: not an object"},
        {with_member("file", "\"../x\""), "not \"../x\""},
        {with_member("file", "\"/etc/passwd\""), "not \"/etc/passwd\""},
        {with_member("file", "\"sub/vx35.bin\""), "plain name"},
        {with_member("file", "\"..\\\\x.bin\""), "plain name"},
        {with_member("file", "\"..\""), "plain name"},
        {with_member("file", "\"\""), "plain name"},
        {with_member("file", "\"fw\\u0000.bin\""), "plain name"},
        {with_member("file", ""), "no \"file\""},
        {with_member("fw_tag", "\"\""), "empty \"fw_tag\""},
        {with_member("version", "1.2"), "\"version\" is not a text"},
        {with_member("size", "-1"), "\"size\" is not a number of bytes"},
        {with_member("size", "1.5"), "\"size\" is not a number of bytes"},
        {with_member("size", "\"100\""), "\"size\" is not a number of bytes"},
        {with_member("sha256", "\"abc\""), "\"sha256\" is not 64 hex digits"},
        {with_member("sha256", "\"" + std::string(64, 'g') + "\""), "\"sha256\" is not 64 hex digits"},
        {with_member("url", ""), "no \"url\""},
        {with_member("fetched_at", "null"), "\"fetched_at\" is not a text"},
        {two_of_a_tag, "entry 2: a second entry for vx35"},
    };
    // Any exception other than ManifestError escapes and fails the test, so the type is checked as
    // well as the text.
    for (const auto& [text, reason] : refusals) {
        try {
            vx::firmware::parse_manifest(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const vx::ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what() << " / " << text;
        }
    }
}

TEST(Manifest, ReadingNamesTheManifestThatCannotBeUsed) {
    TempDir folder("manifest");
    const std::string path = (folder.path() / "manifest.json").string();
    // The steps run in order on the same path: no file there, then a file that is not JSON, then
    // that file swapped for a directory, which reads as having no manifest.
    for (const auto& [prepare, reason] : std::vector<std::pair<std::function<void()>, std::string>>{
             {[] {}, path + ": no manifest there"},
             {[&] { std::ofstream(path) << "not json"; }, path + ": not JSON"},
             {[&] {
                  fs::remove(path);
                  fs::create_directory(path);
              },
              path + ": no manifest there"},
         }) {
        prepare();
        try {
            vx::firmware::read_manifest(folder.path());
            ADD_FAILURE() << reason;
        } catch (const vx::ManifestError& e) {
            // Each text begins with the manifest's path.
            EXPECT_TRUE(std::string(e.what()).starts_with(reason)) << e.what();
        }
    }
}

}  // namespace
