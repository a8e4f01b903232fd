// The flash procedure: check the file, identify the controller, then either
// the HTTP upload or bootloader start plus TFTP upload with bounded attempts.
//
// Everything blocks and runs on the flash's own thread. Events go to the
// context's receiver; the only input from another thread is the context's
// cancel token. `ip_address` is where the controller's web requests go
// (a ":port" included); TFTP and the UDP trigger use the context's
// device_ip when it is set, else the same address. The failures the
// procedure does not turn into a result are raised; the flash job
// (job.hpp) makes an outcome of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/flash/context.hpp"
#include "device/flash/result.hpp"
#include "device/web/read_version.hpp"
#include "device/tftp/client.hpp"

namespace vx::flash {

flash_result run_flash(FlashContext& context, std::string_view firmware_path, std::string_view ip_address,
                       std::string_view username, std::string_view password);

// 1 for the oldest boards (hardware 2.0 and 2.5), whose bootloader takes one
// try only; 4 for every other board, identified or not.
int get_optimal_number_of_attempts(FlashContext& context, std::string_view ip_address, std::string_view username,
                                   std::string_view password);
int attempts_for(const std::optional<model::device_info>& version_info);

// Puts the controller into its bootloader: by its web interface where it
// answers, else by the UDP trigger datagram. Always true.
bool start_bootloader(FlashContext& context, std::string_view ip_address, std::string_view username,
                      std::string_view password);

flash_result flash_firmware(FlashContext& context, std::string_view ip_address, const std::string& firmware_path,
                            int attempts_limit);

// Reports each data packet (the first of an attempt also starts the
// transfer, its total counted at the block size of that transfer) and aborts a write request re-sent after a cancel request
// (FlashCancelledException).
void flash_hook(FlashContext& context, const tftp::Packet& packet);

// TFTP data packets for a file of `size` bytes in blocks of `block_size`,
// the closing short (or empty) block included.
std::int64_t packet_count(std::uintmax_t size, std::size_t block_size = tftp::BLOCK_SIZE);

}  // namespace vx::flash
