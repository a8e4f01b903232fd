// What the two panels ask of the device layer, as replaceable calls: the
// window binds them to the real discovery, flash and latest-firmware lookup;
// tests hand the panels their own.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/discovery/reply.hpp"
#include "device/flash/context.hpp"

namespace vx::gui {

// The flasher form's values at the moment a flash or a lookup starts.
struct FlashRequest {
    std::string firmware_path;
    std::string ip_address;
    std::string username;
    std::string password;
};

// How a flash ended: the device layer's flash result as the window shows it.
struct FlashReport {
    bool success = false;
    std::string level;                    // "SUCCESS", "ERROR" or "INFO"
    std::string msg;
    std::optional<std::string> firmware;  // the flashed path, on success only
};

// The latest-firmware lookup's answer: ok with the controller's record
// ("path" and "new_sw" added), or not ok with a message, which may be absent.
struct LatestFirmwareReport {
    bool ok = false;
    std::optional<nlohmann::ordered_json> record;
    std::optional<std::string> message;
};

// Where the latest firmware comes from; empty members take the built-in
// firmware server, the maker's site and the system's certificates.
struct FirmwareServerSettings {
    std::string server_url;
    std::string site_url;
    std::string ca_file;
};

// What the settings file names instead of the built-in firmware server and
// the system's certificates (firmware::latest_firmware_settings_from reads it).
FirmwareServerSettings firmware_server_settings(const nlohmann::ordered_json& config);

// Runs on the window's worker thread. Returns the controllers that answered.
using DiscoverCall = std::function<std::vector<discovery::device_data>()>;
// Runs on the window's worker thread, reporting through the flash's context.
using FlashCall = std::function<FlashReport(const FlashRequest&, flash::FlashContext&)>;
// Runs on the UI thread; downloads into `firmware_directory`.
using LatestFirmwareCall =
    std::function<LatestFirmwareReport(const FlashRequest& login, const std::string& firmware_directory)>;

// The real operations: a two-second discovery with parallel listeners, the
// flash procedure, and the firmware server lookup with `server`.
DiscoverCall real_discovery();
FlashCall real_flash();
LatestFirmwareCall real_latest_firmware(FirmwareServerSettings server);

}  // namespace vx::gui
