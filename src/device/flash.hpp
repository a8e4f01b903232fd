// The flash task: check the file, identify the controller, then either the
// HTTP upload or bootloader start plus TFTP upload with bounded attempts.
//
// Everything blocks and runs on the flash task's thread. Progress goes
// through print_msg; the only input from another thread is STOP_FLASH.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device/flash_result.hpp"
#include "device/read_version.hpp"
#include "device/tftp_client.hpp"

namespace vx {

flash_result run_flash(std::string_view firmware_path, std::string_view ip_address, std::string_view username,
                       std::string_view password);

// 1 for the oldest boards (hardware 2.0 and 2.5), whose bootloader takes one
// try only; 4 for every other board, identified or not.
int get_optimal_number_of_attempts(std::string_view ip_address, std::string_view username,
                                   std::string_view password);
int attempts_for(const std::optional<device_info>& version_info);

// Puts the controller into its bootloader: by its web interface where it
// answers, else by the UDP trigger datagram. Always true.
bool start_bootloader(std::string_view ip_address, std::string_view username, std::string_view password);

flash_result flash_firmware(std::string_view ip_address, const std::string& firmware_path, int attempts_limit);

// Reports each data packet and aborts a write request re-sent after a
// cancel request (FlashCancelledException).
void flash_hook(const tftp::packet& packet);

// TFTP data packets for a file of `size` bytes, the closing short (or
// empty) block included.
std::int64_t packet_count(std::uintmax_t size);

// ----------------------------------------------------------------- seams
//
// What the TFTP path needs of the world, replaceable so that tests can point
// it at another port or address, or stand in for the client and the clock.

// The part of a TFTP client that flash_firmware uses.
class tftp_uploader {
public:
    virtual ~tftp_uploader() = default;
    virtual void upload(std::string_view remote_name, const std::filesystem::path& local_path,
                        const tftp::packet_hook& hook) = 0;
    virtual double socket_timeout() const = 0;  // seconds
    virtual double duration() const = 0;        // seconds, last upload
    virtual double speed() const = 0;           // kilobits per second, last upload
};

struct flash_environment {
    // Creates the one client that serves every attempt of a flash.
    std::function<std::unique_ptr<tftp_uploader>(const std::string& ip_address)> make_tftp_client;
    // Waits after a connection failure.
    std::function<void(std::chrono::duration<double>)> pause;
    // Where the bootloader trigger datagram goes.
    std::uint16_t trigger_port;
};

// The process's environment; defaults to the real client on port 69, a real
// sleep and VX_UDP_PORT.
flash_environment& flash_env();
flash_environment default_flash_environment();

}  // namespace vx
