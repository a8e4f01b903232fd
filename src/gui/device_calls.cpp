/*
 * Binds the GUI's replaceable call types to the real device layer: discovery with the project's
 * constants, a flash job built from the form's values, and a latest-firmware lookup against given
 * server settings. Each function only returns a lambda, and nothing runs until the caller invokes
 * it.
 */
#include "gui/device_calls.hpp"

#include "device/discovery/discovery.hpp"
#include "device/flash/job.hpp"
#include "device/model/constants.hpp"

namespace vx::gui {

DiscoverCall real_discovery() {
    return [] {
        return discovery::run_discovery_all(discovery::DISCOVERY_SECONDS, model::VX_UDP_PORT,
                                            discovery::DISCOVERY_STRATEGY);
    };
}

FlashCall real_flash() {
    return [](const FlashRequest& request, flash::FlashContext& context) {
        flash::FlashOptions options;
        options.firmware = request.firmware_path;
        options.username = request.username;
        options.password = request.password;
        // A text that is no address still goes to the resolver, whose
        // answer says why it cannot be used.
        const auto address = flash::ControllerAddress::parse(request.ip_address);
        // A parsed address becomes an unresolved target; otherwise the typed text is put into the
        // target as it is.
        const flash::Target target = address ? flash::unresolved_target(*address)
                                             : flash::Target{{}, {}, {}, request.ip_address, {}};
        return flash::FlashJob(context, options, target).run();
    };
}

LatestFirmwareCall real_latest_firmware(firmware::LatestFirmwareSettings server) {
    // The server settings are moved into the lambda, so every lookup uses the settings given when
    // the call was built.
    return [server = std::move(server)](const FlashRequest& login, const std::string& firmware_directory) {
        return firmware::get_latest_firmware(login.ip_address, login.username, login.password, firmware_directory,
                                             server);
    };
}

}  // namespace vx::gui
