#include "gui/device_calls.hpp"

#include <stdexcept>

#include "device/constants.hpp"
#include "device/discovery.hpp"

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
    return [] { return run_discovery_all(DISCOVERY_TIME_LIMIT, VX_UDP_PORT, DISCOVERY_STRATEGY); };
}

FlashCall real_flash() {
    return [](const FlashRequest&) -> FlashReport { throw std::runtime_error("flashing is not available"); };
}

LatestFirmwareCall real_latest_firmware(FirmwareServerSettings) {
    return [](const FlashRequest&, const std::string&) -> LatestFirmwareReport {
        throw std::runtime_error("the latest-firmware lookup is not available");
    };
}

}  // namespace vx::gui
