// The newest firmware of a tag from the stand-in firmware server: the
// lookup as a release record, the download that keeps only a complete file
// matching what the server named, the folder that reuses what it holds, and
// the per-user cache behind --latest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/firmware/cache.hpp"
#include "device/firmware/download.hpp"
#include "device/firmware/folder.hpp"
#include "device/firmware/lookup.hpp"
#include "platform/sha256.hpp"
#include "support/files.hpp"
#include "support/firmware_server.hpp"

namespace fs = std::filesystem;
using vx::testing::file_bytes;
using vx::testing::FirmwareServer;
using vx::testing::folder_entries;
using vx::testing::TempDir;

namespace {

// Deterministic filler where byte i is (i*31+seed) mod 251, so seed 1 starts 1, 32, 63. Different
// seeds give different contents and digests.
std::string pattern(unsigned size, unsigned seed) {
    std::string bytes;
    for (unsigned i = 0; i < size; ++i) bytes += static_cast<char>((i * 31u + seed) % 251u);
    return bytes;
}

// Contents published for the two tags; their sizes also appear in expected texts, such as 300000
// in the wrong_size row.
const std::string vx35_bytes = pattern(300000, 1);
const std::string vx25_bytes = pattern(70000, 2);

std::string sha256(const std::string& bytes) {
    vx::platform::Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest();
}

class FirmwareFetch : public ::testing::Test {
protected:
    // Every test starts with both tags published and the settings pointing at this server and its
    // CA file for the https connection.
    FirmwareFetch() {
        server.publish("vx35", "1.20", "vx35-1.20.bin", vx35_bytes);
        server.publish("vx25", "3.05", "vx25-3.05.bin", vx25_bytes);
        settings.server_url = server.base_url();
        settings.ca_file = server.ca_file().string();
    }

    // Throws with the lookup's failure text, so a failed lookup aborts the test with its reason
    // instead of yielding an empty release.
    vx::firmware::FirmwareRelease release(const std::string& tag) {
        const auto lookup = vx::firmware::look_up_release(tag, settings);
        if (!lookup.release) throw std::runtime_error(tag + ": " + lookup.failure);
        return *lookup.release;
    }

    // GETs of firmware files (not of lookups) so far.
    long file_requests(const std::string& file) const {
        // Counts log lines of https GETs under /files/ that end in the exact file name, so lookups
        // and other versions' files are never counted.
        const auto lines = server.requests();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("https GET /files/") && l.ends_with("/" + file);
        });
    }

    FirmwareServer server;
    TempDir scratch{"fetch"};
    fs::path folder = scratch.path() / "site";
    vx::firmware::LatestFirmwareSettings settings;
};

// Comparing the whole record checks tag, version, file address, digest and size at once. In
// no_digest mode the server names neither digest nor size, and both come back empty.
TEST_F(FirmwareFetch, LookupNamesVersionAddressDigestAndSize) {
    EXPECT_EQ(release("vx35"),
              (vx::firmware::FirmwareRelease{"vx35", "1.20", server.file_url("vx35", "1.20", "vx35-1.20.bin"),
                                             sha256(vx35_bytes), vx35_bytes.size()}));
    server.set_mode("no_digest");
    const auto bare = release("vx35");
    EXPECT_FALSE(bare.sha256);
    EXPECT_FALSE(bare.size);
}

struct LookupRow {
    std::string mode;
    bool unpublished;
    std::string failure;
};

// Only a 400 reply marks the tag as unpublished, whether or not it carries its own text. Every
// other fault is a plain failure text, and the release stays empty in all rows.
TEST_F(FirmwareFetch, LookupFailuresComeBackAsTexts) {
    const std::vector<LookupRow> rows{
        {"error400", true, "No firmware is published for vx35."},
        {"bare400", true, "the firmware server has no firmware for vx35"},
        {"status404", false, "the firmware server answered 404 Not Found"},
        {"status500", false, "the firmware server answered 500 Internal Server Error"},
        {"not_object", false, "the firmware server's reply is not a JSON object"},
        {"no_url", false, "the firmware server's reply has no \"url\""},
        {"no_name", false, "the firmware server's reply has no \"name\""},
        {"bad_sha256", false, "the firmware server's \"sha256\" is not 64 hex digits"},
    };
    for (const auto& row : rows) {
        server.set_mode(row.mode);
        const auto lookup = vx::firmware::look_up_release("vx35", settings);
        EXPECT_FALSE(lookup.release) << row.mode;
        EXPECT_EQ(lookup.unpublished, row.unpublished) << row.mode;
        EXPECT_EQ(lookup.failure, row.failure) << row.mode;
    }
    // A server address that cannot be reached yields some failure text, not checked word for word,
    // and is not taken as unpublished.
    settings.server_url = "https://127.0.0.1:1/";
    const auto unreachable = vx::firmware::look_up_release("vx35", settings);
    EXPECT_FALSE(unreachable.unpublished);
    EXPECT_FALSE(unreachable.failure.empty());
}

struct DownloadRow {
    std::string mode;
    bool kept;
    std::optional<std::string> failure;  // when not kept; absent: the transfer's own text
};

// Whatever goes wrong, the folder holds no partial or foreign file and no
// temporary one.
TEST_F(FirmwareFetch, OnlyACompleteFileAsTheServerNamedItIsKept) {
    // Digest and size mismatches and an http address are refused with fixed texts, and a broken
    // transfer with the transfer's own text. A missing digest and size still let the file be kept.
    const std::vector<DownloadRow> rows{
        {"wrong_sha256", false,
         "vx35-1.20.bin does not match the sha256 the firmware server named; it was not kept"},
        {"wrong_size", false,
         "vx35-1.20.bin is 300000 bytes, the firmware server said 300001; it was not kept"},
        {"broken", false, std::nullopt},
        {"plain_http", false,
         "the firmware server named an address that is not https: " + server.plain_base_url() +
             "files/vx35/1.20/vx35-1.20.bin"},
        {"no_digest", true, std::nullopt},
        {"normal", true, std::nullopt},
    };
    for (const auto& row : rows) {
        server.set_mode(row.mode);
        // An empty manifest means nothing in the folder counts as already fetched, so every kept
        // row really downloads.
        const auto fetch = vx::firmware::fetch_into_folder(release("vx35"), folder, {}, settings);
        if (row.kept) {
            ASSERT_TRUE(fetch.entry) << row.mode << ": " << fetch.failure;
            EXPECT_TRUE(fetch.downloaded);
            EXPECT_EQ(fetch.entry->sha256, sha256(vx35_bytes)) << row.mode;
            EXPECT_EQ(fetch.entry->size, vx35_bytes.size()) << row.mode;
            EXPECT_EQ(file_bytes(folder / "vx35-1.20.bin"), vx35_bytes) << row.mode;
            EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"vx35-1.20.bin"}) << row.mode;
            // Removed so the next row starts with an empty folder, which the refusal branch
            // requires.
            fs::remove(folder / "vx35-1.20.bin");
        } else {
            EXPECT_FALSE(fetch.entry) << row.mode;
            EXPECT_FALSE(fetch.failure.empty()) << row.mode;
            if (row.failure) EXPECT_EQ(fetch.failure, *row.failure) << row.mode;
            // The streamed front() is only evaluated when the check fails, that is, when the
            // folder holds something.
            EXPECT_TRUE(folder_entries(folder).empty()) << row.mode << ": " << folder_entries(folder).front();
        }
    }
}

TEST_F(FirmwareFetch, FilesLargerThanTheBoundAreCutOffOrNotRequested) {
    // A sparse file just over the bound: cheap to hold, long to send.
    server.publish("vx40", "2.4", "vx40-2.4.bin", "");
    const fs::path big = server.scratch() / "root" / "files" / "vx40" / "2.4" / "vx40-2.4.bin";
    fs::resize_file(big, vx::firmware::MAX_FIRMWARE_BYTES + 1);

    // With no size named, the download starts and is cut off once it passes the bound, leaving
    // nothing behind.
    server.set_mode("vx40", "no_digest");  // the bound cuts the transfer off
    auto fetch = vx::firmware::fetch_into_folder(release("vx40"), folder, {}, settings);
    EXPECT_FALSE(fetch.entry);
    EXPECT_EQ(fetch.failure, "vx40-2.4.bin is larger than 64 MiB");
    EXPECT_TRUE(folder_entries(folder).empty());
    EXPECT_EQ(file_requests("vx40-2.4.bin"), 1);

    // With the size named, the lookup alone shows the file is too big, so the request count stays
    // at one.
    server.set_mode("vx40", "normal");  // the size named is refused up front
    fetch = vx::firmware::fetch_into_folder(release("vx40"), folder, {}, settings);
    EXPECT_EQ(fetch.failure, "vx40-2.4.bin is larger than 64 MiB");
    EXPECT_EQ(file_requests("vx40-2.4.bin"), 1);
}

TEST_F(FirmwareFetch, AFileThatMatchesItsEntryIsNotDownloadedAgain) {
    // Starts empty and is given the first fetch's entry; that entry is what lets the second fetch
    // skip the download.
    vx::firmware::Manifest manifest;
    auto fetch = vx::firmware::fetch_into_folder(release("vx35"), folder, manifest, settings);
    ASSERT_TRUE(fetch.entry) << fetch.failure;
    manifest.put(*fetch.entry);

    fetch = vx::firmware::fetch_into_folder(release("vx35"), folder, manifest, settings);
    ASSERT_TRUE(fetch.entry);
    EXPECT_FALSE(fetch.downloaded);
    EXPECT_EQ(*fetch.entry, *manifest.find("vx35"));
    EXPECT_EQ(file_requests("vx35-1.20.bin"), 1);

    // Altered in place, same size: fetched again, and whole again.
    std::string altered = vx35_bytes;
    // Flipping one bit keeps the size, so only a content check can notice the change.
    altered[1000] ^= 1;
    std::ofstream(folder / "vx35-1.20.bin", std::ios::binary) << altered;
    fetch = vx::firmware::fetch_into_folder(release("vx35"), folder, manifest, settings);
    EXPECT_TRUE(fetch.downloaded);
    EXPECT_EQ(file_bytes(folder / "vx35-1.20.bin"), vx35_bytes);
    EXPECT_EQ(file_requests("vx35-1.20.bin"), 2);

    // A newer version on the server is a new file beside the old one.
    server.publish("vx35", "1.21", "vx35-1.21.bin", vx25_bytes);
    fetch = vx::firmware::fetch_into_folder(release("vx35"), folder, manifest, settings);
    ASSERT_TRUE(fetch.entry);
    EXPECT_TRUE(fetch.downloaded);
    EXPECT_EQ(fetch.entry->version, "1.21");
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"vx35-1.20.bin", "vx35-1.21.bin"}));
}

TEST_F(FirmwareFetch, AFileIsCheckedAgainstItsManifestEntry) {
    const auto fetch = vx::firmware::fetch_into_folder(release("vx35"), folder, {}, settings);
    ASSERT_TRUE(fetch.entry);
    EXPECT_EQ(vx::firmware::check_against_manifest(folder, *fetch.entry), std::nullopt);

    // A flipped last byte (a content change) and then one extra byte (a size change) get the same
    // text. A removed file names the folder instead.
    std::string altered = vx35_bytes;
    altered.back() ^= 1;
    std::ofstream(folder / "vx35-1.20.bin", std::ios::binary) << altered;
    EXPECT_EQ(vx::firmware::check_against_manifest(folder, *fetch.entry),
              "vx35-1.20.bin does not match the manifest");
    std::ofstream(folder / "vx35-1.20.bin", std::ios::binary) << vx35_bytes << "x";
    EXPECT_EQ(vx::firmware::check_against_manifest(folder, *fetch.entry),
              "vx35-1.20.bin does not match the manifest");
    fs::remove(folder / "vx35-1.20.bin");
    EXPECT_EQ(vx::firmware::check_against_manifest(folder, *fetch.entry),
              "vx35-1.20.bin is missing from " + folder.string());
}

TEST_F(FirmwareFetch, TheCacheDownloadsEachFileOnceAndLaterRunsReuseIt) {
    const fs::path cache = scratch.path() / "cache" / "vxtools" / "firmware";
    {
        const vx::firmware::LatestFiles first_run(settings, cache);
        // Eight jobs share one LatestFiles, odd jobs asking for vx35 and even jobs for vx25. Each
        // file is still requested only once, so concurrent calls for a tag end in a single
        // download.
        std::vector<std::thread> jobs;
        std::vector<vx::firmware::LatestFile> got(8);
        for (std::size_t job = 0; job < got.size(); ++job)
            jobs.emplace_back([&, job] { got[job] = first_run(job % 2 ? "vx35" : "vx25"); });
        for (auto& job : jobs) job.join();
        for (std::size_t job = 0; job < got.size(); ++job) ASSERT_TRUE(got[job].file) << got[job].failure;
        EXPECT_EQ(got[1].file, (vx::firmware::FirmwareFile{cache / "vx35-1.20.bin", "1.20"}));
        EXPECT_EQ(got[0].file, (vx::firmware::FirmwareFile{cache / "vx25-3.05.bin", "3.05"}));
    }
    // Counted after first_run has gone out of scope; the cache manifest then holds one entry per
    // tag.
    EXPECT_EQ(file_requests("vx35-1.20.bin"), 1);
    EXPECT_EQ(file_requests("vx25-3.05.bin"), 1);
    EXPECT_EQ(vx::firmware::read_manifest(cache).files.size(), 2u);

    // A new LatestFiles on the same folder finds the file through that manifest and asks the
    // server for no file.
    const vx::firmware::LatestFiles second_run(settings, cache);
    EXPECT_EQ(second_run("vx35").file, (vx::firmware::FirmwareFile{cache / "vx35-1.20.bin", "1.20"}));
    EXPECT_EQ(file_requests("vx35-1.20.bin"), 1);
    EXPECT_EQ(file_bytes(cache / "vx35-1.20.bin"), vx35_bytes);
}

TEST_F(FirmwareFetch, TheCacheKeepsNothingThatFailsAndLooksOnlyWhenAskedTo) {
    const fs::path cache = scratch.path() / "cache";
    server.set_mode("vx25", "wrong_sha256");
    const auto refused = vx::firmware::LatestFiles(settings, cache)("vx25");
    EXPECT_FALSE(refused.file);
    EXPECT_FALSE(refused.unpublished);
    EXPECT_EQ(refused.failure,
              "vx25-3.05.bin does not match the sha256 the firmware server named; it was not kept");
    EXPECT_TRUE(folder_entries(cache).empty());

    // With the third argument false, nothing is fetched. The result names where the file would lie
    // in the cache, with the version and its last field set, and no file request is made.
    const auto looked = vx::firmware::LatestFiles(settings, cache, false)("vx35");
    EXPECT_EQ(looked.file, (vx::firmware::FirmwareFile{cache / "vx35-1.20.bin", "1.20", true}));
    EXPECT_EQ(file_requests("vx35-1.20.bin"), 0);

    // A 400 for the tag comes back as unpublished, carrying the server's own text.
    server.set_mode("vx25", "error400");
    const auto unpublished = vx::firmware::LatestFiles(settings, cache)("vx25");
    EXPECT_TRUE(unpublished.unpublished);
    EXPECT_EQ(unpublished.failure, "No firmware is published for vx25.");
}

// XDG_CACHE_HOME is used only when set to an absolute path. Otherwise HOME must be absolute and
// .cache is added below it; with neither there is no folder. vxtools/firmware is appended either
// way.
TEST(FirmwareCacheFolder, FollowsXdgCacheHomeThenHome) {
    struct Row {
        std::map<std::string, std::string> environment;
        std::optional<fs::path> folder;
    };
    const std::vector<Row> rows{
        {{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}}, fs::path("/x/cache/vxtools/firmware")},
        {{{"HOME", "/home/u"}}, fs::path("/home/u/.cache/vxtools/firmware")},
        {{{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}}, fs::path("/home/u/.cache/vxtools/firmware")},
        {{{"XDG_CACHE_HOME", "relative/cache"}, {"HOME", "/home/u"}},
         fs::path("/home/u/.cache/vxtools/firmware")},
        {{{"HOME", "relative"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& row : rows) {
        // The callback returns null for unset names, as getenv does. The returned pointer stays
        // valid because the row outlives the call.
        const auto folder = vx::firmware::firmware_cache_folder([&](const char* name) -> const char* {
            const auto it = row.environment.find(name);
            return it == row.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(folder, row.folder) << (row.folder ? row.folder->string() : "none");
    }
}

}  // namespace
