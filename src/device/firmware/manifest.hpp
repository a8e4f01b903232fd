// The manifest of a firmware folder, DIR/manifest.json: which file in DIR is
// the firmware of which tag, with its version, size and SHA-256.
//
//   {"files": [{"fw_tag", "version", "file", "size", "sha256", "url",
//               "fetched_at"}]}
//
// `firmware fetch` writes it; a flash from the folder reads it, perhaps on
// another machine, so the reader trusts nothing in it. Fuzzed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vx::firmware {

inline constexpr std::string_view MANIFEST_FILE_NAME = "manifest.json";

struct ManifestEntry {
    std::string fw_tag;
    std::string version;
    std::string file;  // a plain file name inside the folder
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    std::string url;
    std::string fetched_at;  // UTC, "2026-12-14T09:30:00Z"
    bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
    std::vector<ManifestEntry> files;  // at most one per tag

    const ManifestEntry* find(std::string_view fw_tag) const;
    // Adds the entry, or replaces the one of its tag in its place.
    void put(ManifestEntry entry);
    bool operator==(const Manifest&) const = default;
};

// Reads manifest text. Raises ManifestError (the reason, without the file's
// name) for text that is not JSON, not of the shape above, an entry with a
// member missing or of the wrong kind, a "file" that is not a plain name
// ("../x", "/x", "a/b"), a "sha256" that is not 64 hex digits, or two
// entries of one tag.
Manifest parse_manifest(std::string_view text);

// {"fw_tag", "version", "file", "size", "sha256", "url", "fetched_at"}
nlohmann::ordered_json to_json(const ManifestEntry& entry);

// The manifest as JSON text, two spaces indented, with a final line break.
std::string manifest_text(const Manifest& manifest);

std::filesystem::path manifest_path(const std::filesystem::path& folder);

// Reads folder/manifest.json. Raises ManifestError naming that file when it
// is missing, cannot be read or is refused by parse_manifest.
Manifest read_manifest(const std::filesystem::path& folder);

// Writes folder/manifest.json, which must exist, replacing the previous one
// in one step. Raises std::filesystem::filesystem_error.
void write_manifest(const std::filesystem::path& folder, const Manifest& manifest);

}  // namespace vx::firmware
