#include "gui/device_calls.hpp"

#include "device/model/constants.hpp"
#include "device/model/defaults.hpp"
#include "device/discovery/discovery.hpp"
#include "device/flash/flash.hpp"
#include "device/firmware/latest.hpp"

namespace vx::gui {

FirmwareServerSettings firmware_server_settings(const nlohmann::ordered_json& config) {
    const firmware::LatestFirmwareSettings read = firmware::latest_firmware_settings_from(config);
    FirmwareServerSettings settings;
    if (read.server_url != model::FIRMWARE_SERVER_URL) settings.server_url = read.server_url;
    settings.ca_file = read.ca_file.value_or("");
    return settings;
}

DiscoverCall real_discovery() {
    return [] {
        return discovery::run_discovery_all(discovery::DISCOVERY_SECONDS, model::VX_UDP_PORT,
                                            discovery::DISCOVERY_STRATEGY);
    };
}

FlashCall real_flash() {
    return [](const FlashRequest& request, flash::FlashContext& context) {
        const flash::flash_result result = flash::run_flash(
            context, request.firmware_path, request.ip_address, request.username, request.password);
        return FlashReport{result.success, result.level, result.msg, result.firmware};
    };
}

LatestFirmwareCall real_latest_firmware(FirmwareServerSettings server) {
    firmware::LatestFirmwareSettings settings;
    if (!server.server_url.empty()) settings.server_url = server.server_url;
    if (!server.site_url.empty()) settings.site_url = server.site_url;
    if (!server.ca_file.empty()) settings.ca_file = server.ca_file;
    return [settings](const FlashRequest& login, const std::string& firmware_directory) {
        firmware::LatestFirmwareResult found = firmware::get_latest_firmware(
            login.ip_address, login.username, login.password, firmware_directory, settings);
        return LatestFirmwareReport{found.ok, std::move(found.record), std::move(found.message)};
    };
}

}  // namespace vx::gui
