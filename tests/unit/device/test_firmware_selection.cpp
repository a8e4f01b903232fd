// Which firmware each controller of a run gets: precedence of the sources,
// refusals, the skip of a controller already on the file's version, the
// guard against one file for several models, and the server asked once per
// tag however many controllers ask at once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "device/firmware/selection.hpp"

using vx::firmware::ChoiceKind;
using vx::firmware::FirmwareChooser;
using vx::firmware::FirmwareSources;
using vx::firmware::LatestFile;
using vx::firmware::ManifestEntry;
using vx::model::device_info;
using vx::model::get_device_info;

namespace {

// The sources a row names, as bits.
enum Source : unsigned { FOR = 1, DIR = 2, LATEST = 4, FALLBACK = 8, FORCE = 16 };

// Builds a manifest entry whose file name comes from tag and version, so "vx25" and "3.05" give
// "vx25-3.05.bin". The rows expect "/site/vx25-3.05.bin", so a chosen folder file is the folder's
// path joined with this name.
ManifestEntry entry(const std::string& tag, const std::string& version) {
    const std::string file = tag + "-" + version + ".bin";
    return {
        tag, version, file, 1000, std::string(64, 'a'), "https://fw.test/" + file, "2026-12-14T09:30:00Z"};
}

// Turns a row's bit mask into the chooser's sources, with each bit adding one source on its own.
// For example, FOR | DIR | FALLBACK gives vx35's named file, the /site folder with three entries
// and rest.bin, leaves latest unset and force false.
FirmwareSources sources(unsigned which) {
    FirmwareSources s;
    // Only vx35 gets a named file, which is why the "only another tag named" row refuses vx25 even
    // with FOR set.
    if (which & FOR) s.per_tag.emplace("vx35", "/fw/for-vx35.bin");
    if (which & DIR) {
        s.folder.emplace();
        s.folder->path = "/site";
        // These versions line up with the controllers: vx25_new already runs 3.05 and is skipped,
        // while vx40's entry is the one FakeCheck rejects.
        for (const auto& [tag, version] : {std::pair{"vx35", "1.20"}, {"vx25", "3.05"}, {"vx40", "2.4"}})
            s.folder->manifest.put(entry(tag, version));
    }
    // Only its presence is set here; the answers come from the FakeServer callable given to the
    // chooser.
    if (which & LATEST) s.latest.emplace();
    if (which & FALLBACK) s.fallback = "/fw/rest.bin";
    // FORCE only sets the flag; with DIR | FORCE the vx25_new row flashes 3.05 instead of being
    // skipped.
    s.force = (which & FORCE) != 0;
    return s;
}

// The stand-in server: vx35 and vx25 published, vx40 unreachable, nothing
// for the others. Counts the questions per tag.
struct FakeServer {
    // Guards asked because the threaded test calls the chooser's lookup from 16 jobs at once.
    std::mutex mutex;
    std::map<std::string, int> asked;

    // Gives three kinds of answer: a file with its version for vx35 and vx25, a false flag with an
    // error for vx40, and a true flag with a "not published" text for any other tag. The rows show
    // that the chooser refuses on the second kind and falls back to -f on the third.
    LatestFile operator()(const std::string& tag) {
        {
            // Only the counter needs the lock; the reply reads no shared state.
            const std::lock_guard lock(mutex);
            ++asked[tag];
        }
        if (tag == "vx35") return {vx::firmware::FirmwareFile{"/cache/vx35-1.20.bin", "1.20"}, false, {}};
        if (tag == "vx25") return {vx::firmware::FirmwareFile{"/cache/vx25-3.05.bin", "3.05"}, false, {}};
        if (tag == "vx40") return {std::nullopt, false, "Connection refused"};
        return {std::nullopt, true, "No firmware is published for " + tag + "."};
    }
};

// The folder's vx40 file was altered after the fetch. Counts the checks.
struct FakeCheck {
    std::mutex mutex;
    std::map<std::string, int> checked;

    // Rejects only vx40's entry, and its text becomes the refusal reason unchanged, e.g.
    // "vx40-2.4.bin does not match the manifest"; nullopt lets the file through.
    std::optional<std::string> operator()(const std::filesystem::path&, const ManifestEntry& e) {
        {
            const std::lock_guard lock(mutex);
            ++checked[e.fw_tag];
        }
        if (e.fw_tag == "vx40") return e.file + " does not match the manifest";
        return std::nullopt;
    }
};

// get_device_info takes the software version first and the generation second; vx35 on 1.16 is
// older than the 1.20 offered by both folder and server, and vx35_new already runs 1.20.
const std::optional<device_info> vx35 = get_device_info("1.16", "3.5");
const std::optional<device_info> vx35_new = get_device_info("1.20", "3.6");
const std::optional<device_info> vx25 = get_device_info("3.01");
const std::optional<device_info> vx25_new = get_device_info("3.05", "2.5");
const std::optional<device_info> vx40 = get_device_info("2.3", "4.0");
// pelto has a tag that neither the folder nor the server knows. qz gets no tag at all, as its
// "this controller's model" reason and its absence from the guard counts show.
const std::optional<device_info> pelto = get_device_info("1.4Pelto", "1.1");
const std::optional<device_info> qz = get_device_info("6.15");
// An unidentified controller is passed as nullopt, and the expected fw_tag of its choice is
// nullopt too.
const std::optional<device_info> unidentified = std::nullopt;

// One expectation: which sources, which controller, and the kind, file, version and reason the
// chooser must return.
struct Row {
    const char* what;
    unsigned which;
    std::optional<device_info> controller;
    ChoiceKind kind;
    std::optional<std::string> path;  // of the file chosen (flash) or kept (skip)
    // Named and fallback files carry no version, so such a choice can never be a skip.
    std::optional<std::string> version;
    // Empty for a flash; for a skip or refusal it is compared word for word.
    std::string reason;
};

TEST(FirmwareChoice, PrecedenceRefusalsAndSkips) {
    const std::vector<Row> rows{
        {"a file named for the tag beats the folder", FOR | DIR | FALLBACK, vx35, ChoiceKind::flash,
         "/fw/for-vx35.bin", std::nullopt, ""},
        {"a file named for the tag beats the server", FOR | LATEST | FALLBACK, vx35, ChoiceKind::flash,
         "/fw/for-vx35.bin", std::nullopt, ""},
        {"the folder's file of the tag beats -f", FOR | DIR | FALLBACK, vx25, ChoiceKind::flash,
         "/site/vx25-3.05.bin", "3.05", ""},
        {"already on the folder's version", FOR | DIR | FALLBACK, vx25_new, ChoiceKind::skip,
         "/site/vx25-3.05.bin", "3.05", "already on 3.05"},
        {"forced although already on it", DIR | FORCE, vx25_new, ChoiceKind::flash, "/site/vx25-3.05.bin",
         "3.05", ""},
        {"a file unlike its manifest is not replaced by -f", FOR | DIR | FALLBACK, vx40, ChoiceKind::refuse,
         std::nullopt, std::nullopt, "vx40-2.4.bin does not match the manifest"},
        {"a tag the folder lacks gets -f", DIR | FALLBACK, pelto, ChoiceKind::flash, "/fw/rest.bin",
         std::nullopt, ""},
        {"a tag the folder lacks, no -f", DIR, pelto, ChoiceKind::refuse, std::nullopt, std::nullopt,
         "no firmware for model pelto"},
        {"no tag gets -f", DIR | FALLBACK, qz, ChoiceKind::flash, "/fw/rest.bin", std::nullopt, ""},
        {"no tag, no -f", DIR, qz, ChoiceKind::refuse, std::nullopt, std::nullopt,
         "no firmware for this controller's model"},
        {"not identified, no -f", DIR, unidentified, ChoiceKind::refuse, std::nullopt, std::nullopt,
         "no firmware for this controller's model"},
        {"not identified gets -f", FALLBACK, unidentified, ChoiceKind::flash, "/fw/rest.bin", std::nullopt,
         ""},
        {"the server's newest file", LATEST | FALLBACK, vx35, ChoiceKind::flash, "/cache/vx35-1.20.bin",
         "1.20", ""},
        {"already on the server's newest", LATEST, vx35_new, ChoiceKind::skip, "/cache/vx35-1.20.bin", "1.20",
         "already on 1.20"},
        {"a failed fetch is not replaced by -f", LATEST | FALLBACK, vx40, ChoiceKind::refuse, std::nullopt,
         std::nullopt, "the newest firmware for vx40 could not be fetched: Connection refused"},
        {"a tag the server does not publish gets -f", LATEST | FALLBACK, pelto, ChoiceKind::flash,
         "/fw/rest.bin", std::nullopt, ""},
        {"a tag the server does not publish, no -f", LATEST, pelto, ChoiceKind::refuse, std::nullopt,
         std::nullopt, "no firmware for model pelto"},
        {"only another tag named", FOR, vx25, ChoiceKind::refuse, std::nullopt, std::nullopt,
         "no firmware for model vx25"},
        {"-f has no version: never a skip", FALLBACK, vx35_new, ChoiceKind::flash, "/fw/rest.bin",
         std::nullopt, ""},
    };
    // Each row gets a fresh server, check and chooser, so lookups remembered in one row cannot
    // answer the next.
    for (const Row& row : rows) {
        FakeServer server;
        FakeCheck check;
        // The lambdas reach server and check by reference, so any copy of them the chooser keeps
        // still counts into these locals.
        FirmwareChooser chooser(
            sources(row.which), [&server](const std::string& tag) { return server(tag); },
            [&check](const std::filesystem::path& folder, const ManifestEntry& e) {
                return check(folder, e);
            });
        const auto choice = chooser.choose(row.controller);
        EXPECT_EQ(choice.kind, row.kind) << row.what;
        EXPECT_EQ(choice.fw_tag, row.controller ? row.controller->fw_tag : std::nullopt) << row.what;
        // Compares the path as an optional string, so a choice without a file matches a nullopt
        // expectation instead of being dereferenced.
        EXPECT_EQ(choice.file ? std::optional(choice.file->path.string()) : std::nullopt, row.path)
            << row.what;
        EXPECT_EQ(choice.file ? choice.file->version : std::nullopt, row.version) << row.what;
        EXPECT_EQ(choice.reason, row.reason) << row.what;
    }
}

// Many controllers choosing at once, as the jobs of a run do: the server
// is asked once per tag and each folder file checked once per tag.
TEST(FirmwareChoice, EachTagIsLookedUpAndCheckedOnceWhateverTheThreads) {
    // Runs once with the server and once with the folder, each with -f behind it.
    for (const unsigned which : {LATEST | FALLBACK, DIR | FALLBACK}) {
        FakeServer server;
        FakeCheck check;
        FirmwareChooser chooser(
            sources(which), [&server](const std::string& tag) { return server(tag); },
            [&check](const std::filesystem::path& folder, const ManifestEntry& e) {
                return check(folder, e);
            });
        // Seven controllers: vx35 and vx25 old and new, then vx40, pelto, and qz, which has no tag
        // and so is never looked up.
        const std::vector<std::optional<device_info>> fleet{vx35, vx25, vx40, pelto, vx35_new, vx25_new, qz};
        std::atomic<int> refused = 0;
        std::vector<std::thread> jobs;
        // 16 jobs each choose for the whole fleet, 112 choices through one shared chooser.
        for (int job = 0; job < 16; ++job)
            jobs.emplace_back([&] {
                for (const auto& controller : fleet)
                    if (chooser.choose(controller).kind == ChoiceKind::refuse) ++refused;
            });
        for (auto& job : jobs) job.join();

        // pelto is asked of the server even though it has nothing published; qz never appears.
        const std::map<std::string, int> once_each{{"pelto", 1}, {"vx25", 1}, {"vx35", 1}, {"vx40", 1}};
        if (which & LATEST) {
            EXPECT_EQ(server.asked, once_each);
        } else {
            // With the folder the server stays untouched, and only tags the manifest lists are
            // checked, once each; pelto is absent from it.
            EXPECT_TRUE(server.asked.empty());
            EXPECT_EQ(check.checked, (std::map<std::string, int>{{"vx25", 1}, {"vx35", 1}, {"vx40", 1}}));
        }
        // Each job meets vx40 once and it is refused in both modes, by failed fetch or altered
        // file, so 16 jobs give 16; pelto and qz fall back to rest.bin.
        EXPECT_EQ(refused, 16) << "only vx40 is refused, for each job";
    }
}

// line is the expected stop message, or nullopt where the guard lets the run go on.
struct GuardRow {
    const char* what;
    unsigned which;
    bool any_model;
    std::vector<std::optional<device_info>> controllers;
    std::optional<std::string> line;
};

TEST(FirmwareChoice, OneFileForSeveralModelsIsStopped) {
    // Two controllers of each of three tags, which gives the counts "vx25: 2, vx35: 2, vx40: 2".
    const std::vector<std::optional<device_info>> mixed{vx25, vx35, vx40, vx25_new, vx35_new, vx40};
    // The message names the fallback only by its file name, rest.bin, although the source holds
    // /fw/rest.bin.
    const std::string three =
        "the controllers are of 3 firmware tags (vx25: 2, vx35: 2, vx40: 2) and -f names one file: give each "
        "tag "
        "its file with --firmware-for TAG=FILE, --firmware-dir DIR or --latest, or add --any-model to write "
        "rest.bin into all of them";
    // Only the first row stops: -f with no per-tag source and no --any-model. One tag over two
    // generations, untagged controllers and a single controller also pass.
    const std::vector<GuardRow> rows{
        {"three tags, -f only", FALLBACK, false, mixed, three},
        {"--any-model", FALLBACK, true, mixed, std::nullopt},
        {"files per tag given", FOR | FALLBACK, false, mixed, std::nullopt},
        {"a folder given", DIR | FALLBACK, false, mixed, std::nullopt},
        {"the server's files", LATEST, false, mixed, std::nullopt},
        {"one tag across generations 3.5 and 3.6", FALLBACK, false, {vx35, vx35_new}, std::nullopt},
        {"controllers without a tag do not count", FALLBACK, false, {vx35, qz, unidentified}, std::nullopt},
        {"a single controller", FALLBACK, false, {vx35}, std::nullopt},
    };
    for (const GuardRow& row : rows) {
        // any_model is set after sources() because the mask has no bit for it.
        FirmwareSources s = sources(row.which);
        s.any_model = row.any_model;
        EXPECT_EQ(vx::firmware::mixed_models_guard(s, row.controllers), row.line) << row.what;
    }
    // qz and the unidentified controller are left out of the count, the tags are listed sorted
    // with pelto before vx35, and two tags are already enough to stop.
    const std::vector<std::optional<device_info>> two{vx35, pelto, qz, unidentified, vx35_new};
    const auto line = vx::firmware::mixed_models_guard(sources(FALLBACK), two);
    ASSERT_TRUE(line);
    // Only the start is compared; the rest of the wording is pinned by the three-tag row.
    EXPECT_TRUE(line->starts_with("the controllers are of 2 firmware tags (pelto: 1, vx35: 2)")) << *line;
}

}  // namespace
