// A firmware folder: files and the manifest that describes them. Filled by
// `firmware fetch` and by the per-user cache behind --latest, read by a
// flash from the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "device/firmware/latest.hpp"
#include "device/firmware/manifest.hpp"
#include "device/firmware/release.hpp"

namespace vx::firmware {

// Nothing when the entry's file is in the folder with the entry's size and
// SHA-256; else why not: "vx35-1.20.bin does not match the manifest", or
// that it is missing.
std::optional<std::string> check_against_manifest(const std::filesystem::path& folder,
                                                  const ManifestEntry& entry);

struct FolderFetch {
    std::optional<ManifestEntry> entry;  // the release's file, now in the folder
    bool downloaded = false;             // false: the file there was used
    std::string failure;                 // why there is no entry
};

// Puts the file of `release` into the folder (created if missing). The file
// there is used as it is when the manifest's entry of the tag names the
// same file and version, the size and SHA-256 the server gave (where it
// gave them) are the entry's, and the file matches the entry; otherwise it
// is downloaded. The caller puts the entry into the manifest and writes it.
// A folder or file that cannot be created or written raises
// std::filesystem::filesystem_error.
FolderFetch fetch_into_folder(const FirmwareRelease& release, const std::filesystem::path& folder,
                              const Manifest& manifest, const LatestFirmwareSettings& settings);

// The time now in UTC as the manifest writes it: "2026-12-14T09:30:00Z".
std::string utc_timestamp_now();

}  // namespace vx::firmware
