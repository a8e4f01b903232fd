#include "gui/device_calls.hpp"

#include "device/model/constants.hpp"
#include "device/discovery/discovery.hpp"
#include "device/flash/flash.hpp"
#include "device/firmware/latest.hpp"

namespace vx::gui {

namespace {

// As long as the discovery's listeners collect answers, in seconds.
constexpr double DISCOVERY_TIME_LIMIT = 2.0;
// Parallel listeners that stop themselves at the time limit.
constexpr int DISCOVERY_STRATEGY = 2;

}  // namespace

FirmwareServerSettings firmware_server_settings(const nlohmann::ordered_json& config) {
    FirmwareServerSettings settings;
    if (!config.is_object()) return settings;
    const auto text = [&config](const char* key) -> std::string {
        const auto found = config.find(key);
        return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (const std::string server = text(FIRMWARE_SERVER_SETTING); server.starts_with("https://"))
        settings.server_url = server;
    settings.ca_file = text(FIRMWARE_SERVER_CA_SETTING);
    return settings;
}

DiscoverCall real_discovery() {
    return [] {
        return discovery::run_discovery_all(DISCOVERY_TIME_LIMIT, model::VX_UDP_PORT, DISCOVERY_STRATEGY);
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
    firmware::latest_firmware_settings settings;
    if (!server.server_url.empty()) settings.server_url = server.server_url;
    if (!server.site_url.empty()) settings.site_url = server.site_url;
    if (!server.ca_file.empty()) settings.ca_file = server.ca_file;
    return [settings](const FlashRequest& login, const std::string& firmware_directory) {
        firmware::latest_firmware_result found = firmware::get_latest_firmware(
            login.ip_address, login.username, login.password, firmware_directory, settings);
        return LatestFirmwareReport{found.ok, std::move(found.record), std::move(found.message)};
    };
}

}  // namespace vx::gui
