/*
 * Finds the per-user firmware cache folder from the environment and resolves a firmware tag to a
 * file there. It looks up the release, then under one mutex reads the manifest, reuses or
 * downloads the file and writes the manifest back. Each URL's outcome, failures included, is kept
 * in the shared state and returned for that URL later.
 */
#include "device/firmware/cache.hpp"

#include <cstdlib>
#include <mutex>

#include "common/errors.hpp"
#include "device/firmware/folder.hpp"
#include "device/firmware/latest_reply.hpp"
#include "device/firmware/lookup.hpp"

namespace vx::firmware {

namespace {

std::optional<std::filesystem::path> absolute_from(const Environment& environment, const char* name) {
    const char* value = environment(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::filesystem::path> firmware_cache_folder(const Environment& environment) {
    // XDG_CACHE_HOME="cache" (relative) with HOME="/home/u" gives /home/u/.cache/vxtools/firmware.
    if (const auto cache = absolute_from(environment, "XDG_CACHE_HOME"))
        return *cache / "vxtools" / "firmware";
    if (const auto home = absolute_from(environment, "HOME"))
        return *home / ".cache" / "vxtools" / "firmware";
    return std::nullopt;
}

std::optional<std::filesystem::path> firmware_cache_folder() {
    return firmware_cache_folder([](const char* name) -> const char* { return std::getenv(name); });
}

// Held behind a shared_ptr, so copies of LatestFiles and the const call operator share and update
// this one state.
struct LatestFiles::State {
    LatestFirmwareSettings settings;
    std::optional<std::filesystem::path> folder;
    bool download = true;
    // One fetch at a time: each reads and rewrites the folder's manifest,
    // and a file asked for twice is fetched once.
    std::mutex fetching;
    std::map<std::string, FolderFetch> fetched_by_url;
};

LatestFiles::LatestFiles(LatestFirmwareSettings settings, std::optional<std::filesystem::path> folder,
                         bool download)
    : state_(std::make_shared<State>()) {
    state_->settings = std::move(settings);
    state_->folder = std::move(folder);
    state_->download = download;
}

LatestFile LatestFiles::operator()(const std::string& fw_tag) const {
    State& state = *state_;
    const ReleaseLookup lookup = look_up_release(fw_tag, state.settings);
    // With no release, the lookup's unpublished flag and failure are passed on as they are.
    if (!lookup.release) return {std::nullopt, lookup.unpublished, lookup.failure};
    const FirmwareRelease& release = *lookup.release;
    if (!state.folder)
        return {std::nullopt, false, "no folder to keep firmware in: neither XDG_CACHE_HOME nor HOME is set"};

    // Without downloading, only the URL's file name is checked; whether the file exists is not.
    if (!state.download) {
        const auto file = firmware_file_name(release.url);
        if (!file) return {std::nullopt, false, std::string(UNUSABLE_FILE_NAME_MSG)};
        return {FirmwareFile{*state.folder / *file, release.version, true}, false, {}};
    }

    // Held across the manifest read, the download and the manifest write, so concurrent calls
    // fetch one at a time.
    const std::lock_guard lock(state.fetching);
    auto known = state.fetched_by_url.find(release.url);
    if (known == state.fetched_by_url.end()) {
        FolderFetch fetch;
        try {
            Manifest manifest;
            try {
                manifest = read_manifest(*state.folder);
            } catch (const ManifestError&) {
                // A cache only: a missing or spoilt manifest is written anew.
            }
            // After a read error the manifest is empty, no entry is found, and the file is
            // downloaded.
            fetch = fetch_into_folder(release, *state.folder, manifest, state.settings);
            if (fetch.entry) {
                manifest.put(*fetch.entry);
                // Written only when the fetch gave an entry; a failed fetch leaves the manifest on
                // disk untouched.
                write_manifest(*state.folder, manifest);
            }
        } catch (const std::filesystem::filesystem_error& e) {
            // A folder or file error becomes this URL's remembered failure instead of leaving the
            // call.
            fetch = FolderFetch{std::nullopt, false, e.what()};
        }
        known = state.fetched_by_url.emplace(release.url, std::move(fetch)).first;
    }
    const FolderFetch& fetch = known->second;
    if (!fetch.entry) return {std::nullopt, false, fetch.failure};
    return {FirmwareFile{*state.folder / fetch.entry->file, release.version}, false, {}};
}

}  // namespace vx::firmware
