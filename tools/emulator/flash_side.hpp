// The emulated controller's flashing side: its bootloader (a real tftpd-hpa
// bound to the controller's address, port 69, writing into the controller's
// own folder), the 3.x bootloader commands, the HTTP firmware upload and the
// save-and-restart request of the newest boards, and a request log of all
// that traffic for the tests to read.
//
// The controller's folder is <lab state>/controllers/<namespace>/ beside the
// configs folder its config file lies in:
//   requests.log   one line per event: "HTTP GET /xml/st.xml", "UDP trigger
//                  from 10.77.6.1", "bootloader started (http)", "upload
//                  1024 bytes", "restart", ...
//   files/         what the bootloader received over TFTP
//   upload.bin     the last firmware received over HTTP
//
// Only a controller whose config has a "flash" member (an empty object will
// do) has this side; every other one behaves as if it were not there.
// Members of "flash", all optional: "keep_upload": false counts
// the uploaded bytes without storing them (for benchmarks);
// "upload_password": the upload endpoint wants this password instead of the
// web login's; "upload_hang": true takes the upload and never answers it;
// "after_flash": how it restarts after an upload (after_flash.hpp);
// "tftp_relay": {"delay_ms": D} puts a relay in front of the TFTP port that
// delays each datagram by D ms each way and lets tests hold a transfer at a
// known block (tftp_relay.hpp).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "web_server.hpp"

namespace vx::emulator {

// Reads the controller's flashing settings; makes its folder and log.
void init_flash_side(const nlohmann::json& controller, const std::string& config_path);
// Stops the bootloader's tftpd, if it runs.
void stop_flash_side();

// Appends one line to the controller's request log.
void log_event(std::string_view line);

// A datagram to the controller's UDP port that is not the discovery query.
// The bootloader trigger starts the bootloader.
void handle_other_datagram(std::string_view payload, const std::string& sender);

// Logs a request the web side received.
void log_request(const HttpRequest& request);

// The lab's "GET /lab/power_cycle", which works whatever state the
// controller is in.
bool is_power_cycle(const HttpRequest& request);

// Requests that need no login: save-and-restart, and the lab's
// "GET /lab/power_cycle" (bootloader stopped, files and log emptied, upgrade
// setting as configured); none for any other.
std::optional<HttpReply> answer_without_login(const HttpRequest& request);
// Logged-in requests of the flashing side: bootloader command, re-enabling
// of upgrades, firmware upload. None for any other.
std::optional<HttpReply> answer_flash_request(const HttpRequest& request);

// Where the body of a request goes: the upload's body is streamed to
// upload.bin instead of being held in memory.
BodySink route_body(const HttpRequest& head);

}  // namespace vx::emulator
