/*
 * Keeps a firmware folder's files in step with their manifest. check_against_manifest compares a
 * file's size and SHA-256 with its entry. fetch_into_folder reuses a file whose entry matches the
 * release and still checks out; otherwise it downloads the file and builds a new entry with a
 * fresh UTC timestamp.
 */
#include "device/firmware/folder.hpp"

#include <chrono>
#include <ctime>
#include <system_error>

#include "device/firmware/download.hpp"
#include "device/firmware/latest_reply.hpp"
#include "platform/sha256.hpp"

namespace vx::firmware {

namespace {

// True when the entry describes this release and the server's digest, where
// it named one, is the entry's.
bool entry_describes(const ManifestEntry& entry, const FirmwareRelease& release, const std::string& file) {
    // A size or digest that the server left out does not count against the entry.
    return entry.file == file && entry.version == release.version &&
           (!release.size || *release.size == entry.size) &&
           (!release.sha256 || *release.sha256 == entry.sha256);
}

}  // namespace

std::optional<std::string> check_against_manifest(const std::filesystem::path& folder,
                                                  const ManifestEntry& entry) {
    const std::filesystem::path path = folder / entry.file;
    std::error_code ec;
    // An error on the status check is reported as a missing file.
    if (!std::filesystem::is_regular_file(path, ec))
        return entry.file + " is missing from " + folder.string();
    const auto size = std::filesystem::file_size(path, ec);
    try {
        // The size is compared first, so a file of the wrong size is not hashed.
        if (!ec && size == entry.size && platform::sha256_of_file(path) == entry.sha256) return std::nullopt;
    } catch (const std::filesystem::filesystem_error&) {  // unreadable: no match either
    }
    return entry.file + " does not match the manifest";
}

FolderFetch fetch_into_folder(const FirmwareRelease& release, const std::filesystem::path& folder,
                              const Manifest& manifest, const LatestFirmwareSettings& settings) {
    const auto file = firmware_file_name(release.url);
    // The manifest's own name is never a firmware file.
    if (!file || *file == MANIFEST_FILE_NAME)
        return {std::nullopt, false, std::string(UNUSABLE_FILE_NAME_MSG)};

    // Looked up by tag, so a new version under the same tag fails entry_describes and is
    // downloaded.
    const ManifestEntry* known = manifest.find(release.fw_tag);
    if (known && entry_describes(*known, release, *file) && !check_against_manifest(folder, *known)) {
        ManifestEntry entry = *known;
        // The entry is reused with the release's URL; its size, digest and timestamp stay as they
        // were.
        entry.url = release.url;
        return {std::move(entry), false, {}};
    }

    const DownloadOutcome download = download_file(release.url, folder / *file, settings, release.expected());
    if (!download.file) return {std::nullopt, false, download.failure};
    return {ManifestEntry{release.fw_tag, release.version, *file, download.file->size, download.file->sha256,
                          release.url, utc_timestamp_now()},
            true,
            {}};
}

std::string utc_timestamp_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // Room for the 20 characters of the format and its terminating NUL.
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

}  // namespace vx::firmware
