// What the two panels ask of the device layer, as replaceable calls: the
// window binds them to the real discovery, flash job and latest-firmware
// lookup; tests hand the panels their own. Every call runs on the window's
// worker thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/discovery/reply.hpp"
#include "device/firmware/latest.hpp"
#include "device/flash/context.hpp"
#include "device/flash/outcome.hpp"

namespace vx::gui {

// The flasher form's values at the moment a flash or a lookup starts.
struct FlashRequest {
    std::string firmware_path;
    std::string ip_address;  // as typed: an address or host name, maybe with ":port"
    std::string username;
    std::string password;
};

// Returns the controllers that answered.
using DiscoverCall = std::function<std::vector<discovery::device_data>()>;
// The flash job for the form's values, reporting through `context`.
using FlashCall = std::function<flash::FlashOutcome(const FlashRequest&, flash::FlashContext&)>;
// Looks up the latest firmware and downloads it into `firmware_directory`.
using LatestFirmwareCall = std::function<firmware::LatestFirmwareResult(const FlashRequest& login,
                                                                        const std::string& firmware_directory)>;

// The real operations: a two-second discovery with parallel listeners, the
// flash job (the address looked up once), and the firmware server lookup
// with `server`.
DiscoverCall real_discovery();
FlashCall real_flash();
LatestFirmwareCall real_latest_firmware(firmware::LatestFirmwareSettings server);

}  // namespace vx::gui
