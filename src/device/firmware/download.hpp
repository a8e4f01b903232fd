// The download of a firmware file: verified HTTPS only, bounded in size,
// streamed under a temporary name beside its place and renamed there only
// when complete and as the server described it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "device/firmware/latest.hpp"
#include "device/firmware/release.hpp"

namespace vx::firmware {

// Far above any controller's firmware: a server that keeps sending is cut
// off before it fills the disk.
inline constexpr std::uint64_t MAX_FIRMWARE_BYTES = 64ull << 20;

struct DownloadedFile {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

struct DownloadOutcome {
    std::optional<DownloadedFile> file;  // stored at the target
    std::string failure;                 // why not, when not
};

// Downloads `url` to `target`, creating its folder with any missing parents.
// A request that fails, an error status, a file larger than the bound or
// unlike `expected` comes back as a failure, and nothing is left behind (a
// file already at `target` stays as it was). A folder or file that cannot be
// created or written raises std::filesystem::filesystem_error.
DownloadOutcome download_file(const std::string& url, const std::filesystem::path& target,
                              const LatestFirmwareSettings& settings, const ExpectedFile& expected = {});

}  // namespace vx::firmware
