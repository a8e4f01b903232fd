// What `firmware latest` and `firmware fetch` print, as text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/firmware/manifest.hpp"
#include "device/firmware/release.hpp"

namespace vx::cli {

// "vx35 1.20 https://…/vx35-1.20.bin"
std::string latest_line(const firmware::FirmwareRelease& release);

// One tag's file, now in the folder.
struct FetchedFile {
    firmware::ManifestEntry entry;
    bool downloaded = false;  // false: the file there matched and was kept
};

// What could not be fetched: a tag, or a controller whose tag is unknown.
struct FetchFailure {
    std::optional<std::string> fw_tag;
    std::optional<std::string> ip_address;
    std::string error;
};

// "vx35 1.20 vx35-1.20.bin downloaded" or "… up to date".
std::string fetched_line(const FetchedFile& fetched);

// "vx25: <error>" or "10.0.0.5: <error>", for standard error.
std::string failure_line(const FetchFailure& failure);

// {"into": DIR, "files": [entry + "downloaded"], "failed": [{"fw_tag" or
// "ip_address", "error"}]}
nlohmann::ordered_json fetch_object(const std::string& folder, const std::vector<FetchedFile>& fetched,
                                    const std::vector<FetchFailure>& failures);

}  // namespace vx::cli
