// The latest firmware of a controller: asked of the maker's firmware server
// and downloaded into the firmware folder.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "device/model/defaults.hpp"
#include "device/model/device_info.hpp"

namespace vx::firmware {

// ok with a record, or not ok with a message (absent when the server's
// refusal gave no reason).
struct LatestFirmwareResult {
    bool ok = false;
    std::optional<nlohmann::ordered_json> record;
    std::optional<std::string> message;

    static LatestFirmwareResult success(nlohmann::ordered_json record);
    static LatestFirmwareResult failure(std::optional<std::string> message);
};

// Where the firmware comes from. The window passes the firmware server named
// in its settings file, tests their own server and CA.
struct LatestFirmwareSettings {
    // Base address of the firmware server; "firmware/<tag>/latest/" is
    // appended.
    std::string server_url = std::string(model::FIRMWARE_SERVER_URL);
    // The maker's web site, named to users whose controller has no firmware
    // on the server.
    std::string site_url = std::string(model::MAKER_SITE_URL);
    // A CA bundle to verify the server against instead of the system's.
    std::optional<std::string> ca_file;
};

// The defaults, with what the window's settings file names instead: another
// firmware server when its text starts with "https://" (anything else there
// is ignored) and the certificate bundle to check it against.
LatestFirmwareSettings latest_firmware_settings_from(const nlohmann::ordered_json& config);

inline constexpr std::string_view NOT_IDENTIFIED_MSG = "Cannot get information about latest firmware";
inline constexpr std::string_view NO_FIRMWARE_TAG_MSG =
    "Cannot get firmware files for this device directly. You can look for it at ";
inline constexpr std::string_view DOWNLOAD_FAILED_MSG = "Failed to download file";
inline constexpr std::string_view UNUSABLE_FILE_NAME_MSG =
    "The firmware server named an unusable file; nothing was downloaded.";

// Asks the firmware server for the latest firmware of the controller's
// firmware tag. On success the record is the server's reply with
// "hw_version" added. A refusal (400) and a request that fails come back as
// a message; other error statuses raise HttpStatusError, a reply that is not
// a JSON object raises ValueError.
LatestFirmwareResult check_for_latest_firmware(const model::device_info& version_info,
                                                 const LatestFirmwareSettings& settings = {});

// Identifies the controller, looks up its latest firmware and stores the
// file in `firmware_directory` unless a file of that name is there already.
// On success the record is the controller's identification with "path" (the
// local file) and "new_sw" (the new version) added.
LatestFirmwareResult get_latest_firmware(const std::string& ip_address, const std::string& username,
                                           const std::string& password, const std::string& firmware_directory,
                                           const LatestFirmwareSettings& settings = {});

// get_latest_firmware once the controller has been identified (or not:
// version_info absent).
LatestFirmwareResult get_latest_firmware_for(const std::optional<model::device_info>& version_info,
                                               const std::string& firmware_directory,
                                               const LatestFirmwareSettings& settings = {});

// Downloads `download_url` (HTTPS only, redirects included) into
// `save_location`, creating its folder with any missing parents, as
// download_file does without expectations. False when the download failed, in which case no file is
// left behind; a folder or file that cannot be created or written raises
// std::filesystem::filesystem_error.
bool download_firmware(const std::string& download_url, const std::string& save_location,
                       const LatestFirmwareSettings& settings = {});

}  // namespace vx::firmware
