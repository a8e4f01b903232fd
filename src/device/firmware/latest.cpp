/*
 * Asks the firmware server for a controller's newest firmware and stores it in a folder.
 * get_latest_firmware reads the controller's version. get_latest_firmware_for checks the tag with
 * the server and downloads the named file when no file of that name is there. It then builds a
 * record of the controller's identification with the local path and the new version added.
 * Settings come from the window's config, with defaults for anything absent or unusable.
 */
#include "device/firmware/latest.hpp"

#include <filesystem>

#include "common/errors.hpp"
#include "device/firmware/download.hpp"
#include "device/firmware/latest_reply.hpp"
#include "device/firmware/release.hpp"
#include "device/firmware/server.hpp"
#include "device/settings/file.hpp"
#include "device/web/read_version.hpp"

namespace vx::firmware {

LatestFirmwareResult LatestFirmwareResult::success(nlohmann::ordered_json record) {
    return LatestFirmwareResult{true, std::move(record), std::nullopt};
}

LatestFirmwareResult LatestFirmwareResult::failure(std::optional<std::string> message) {
    return LatestFirmwareResult{false, std::nullopt, std::move(message)};
}

LatestFirmwareSettings latest_firmware_settings_from(const nlohmann::ordered_json& config) {
    LatestFirmwareSettings settings;
    // A config that is not an object, such as null, leaves every default.
    if (!config.is_object()) return settings;
    const auto text = [&config](const char* key) -> std::string {
        const auto found = config.find(key);
        // A missing key and a non-string value both read as empty, which neither setting below
        // accepts.
        return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (std::string server = text(settings::FIRMWARE_SERVER_SETTING); server.starts_with("https://"))
        settings.server_url = std::move(server);
    if (std::string ca_file = text(settings::FIRMWARE_SERVER_CA_SETTING); !ca_file.empty())
        settings.ca_file = std::move(ca_file);
    return settings;
}

LatestFirmwareResult check_for_latest_firmware(const model::device_info& version_info,
                                                 const LatestFirmwareSettings& settings) {
    if (!version_info.fw_tag)
        return LatestFirmwareResult::failure(std::string(NO_FIRMWARE_TAG_MSG) + settings.site_url + ".");

    LatestAnswer answer = ask_for_latest(*version_info.fw_tag, settings);
    // The answer's message may itself be absent, giving a failure with no message.
    if (!answer.reply) return LatestFirmwareResult::failure(std::move(answer.message));
    nlohmann::ordered_json reply = std::move(*answer.reply);
    reply["hw_version"] = version_info.hw_version;
    return LatestFirmwareResult::success(std::move(reply));
}

bool download_firmware(const std::string& download_url, const std::string& save_location,
                       const LatestFirmwareSettings& settings) {
    // Only success is reported; the download's failure text is dropped.
    return download_file(download_url, save_location, settings).file.has_value();
}

LatestFirmwareResult get_latest_firmware_for(const std::optional<model::device_info>& version_info,
                                               const std::string& firmware_directory,
                                               const LatestFirmwareSettings& settings) {
    // Without an identification, no server request is made.
    if (!version_info) return LatestFirmwareResult::failure(std::string(NOT_IDENTIFIED_MSG));

    LatestFirmwareResult latest = check_for_latest_firmware(*version_info, settings);
    if (!latest.ok) return latest;
    const nlohmann::ordered_json& reply = *latest.record;

    const std::string url = download_url(reply);
    const auto file_name = firmware_file_name(url);
    if (!file_name) return LatestFirmwareResult::failure(std::string(UNUSABLE_FILE_NAME_MSG));
    const std::string path = (std::filesystem::path(firmware_directory) / *file_name).string();

    // Any regular file of that name is kept as it is, without checking its size or digest against
    // the reply.
    if (!std::filesystem::is_regular_file(path)) {
        // A file unlike the digest or size the server named is no download
        // either; a reply that names them malformed gives nothing to check.
        std::optional<ExpectedFile> expected;
        try {
            expected = expected_file(reply);
        } catch (const ValueError&) {
        }
        // When the reply gives no expectation, nothing is downloaded and the call fails.
        if (!expected || !download_file(url, path, settings, *expected).file)
            return LatestFirmwareResult::failure(std::string(DOWNLOAD_FAILED_MSG));
    }

    const auto new_sw = reply.find("name");
    // Checked only after any download, so a reply without "name" may still leave the file in the
    // folder.
    if (new_sw == reply.end()) throw MissingKeyError("name");
    nlohmann::ordered_json record = to_json(*version_info);
    // The path joins the folder with the URL's file name, for example firmware/vx35-1.20.bin for
    // the folder firmware.
    record["path"] = path;
    record["new_sw"] = *new_sw;
    return LatestFirmwareResult::success(std::move(record));
}

LatestFirmwareResult get_latest_firmware(const std::string& ip_address, const std::string& username,
                                           const std::string& password, const std::string& firmware_directory,
                                           const LatestFirmwareSettings& settings) {
    return get_latest_firmware_for(web::read_version(ip_address, username, password), firmware_directory,
                                   settings);
}

}  // namespace vx::firmware
