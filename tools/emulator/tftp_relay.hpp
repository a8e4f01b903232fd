// A UDP relay in front of the emulated bootloader's TFTP port, for the
// controllers whose "flash" member has "tftp_relay": {"delay_ms": D}.
//
// The relay owns the controller's port 69. The bootloader (in.tftpd) then
// listens on a loopback port of the controller's namespace, and every
// datagram between a client and it passes the relay, D milliseconds late in
// each direction (a link with a fixed delay). Each transfer port of the
// server gets its own relay port facing the client, so the client sees the
// port structure of the server itself.
//
// "drop_every": N in the same member loses every N-th datagram (20: 5 %).
//
// Tests hold a transfer at a known point through two files in the
// controller's folder:
//   tftp-hold   written by the test: a block number N. The relay passes the
//               write request and data blocks below N and keeps back block N
//               and later ones (the client re-sends them) until the file is
//               gone or names a higher block. N = 0 keeps back the write
//               request itself.
//   tftp-held   written by the relay while it keeps a block back: its number.
//               Removed when the relay passes client packets again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vx::emulator {

struct TftpRelaySettings {
    std::string address;  // the controller's own address (port 69 and the client-facing ports)
    std::chrono::milliseconds delay{0};  // each way
    std::filesystem::path folder;        // where tftp-hold and tftp-held lie
    // Every n-th datagram relayed (either way) is lost; 0 loses none. A
    // fixed pattern rather than chance, so a lossy run is the same each time.
    int drop_every = 0;
    // Notes for the controller's request log: "TFTP error from client (code
    // 0)" when a client ends a transfer, "TFTP relay dropped datagram N".
    std::function<void(const std::string&)> note;
};

// Called for a datagram to port 69 while no bootloader runs (it is dropped).
using DroppedDatagram = std::function<void(int opcode, const std::string& sender)>;

// Serves port 69 (already bound: `port_fd`) until `stop`. `server_port` is the
// bootloader's loopback port, 0 while no bootloader runs.
void run_tftp_relay(const TftpRelaySettings& settings, int port_fd, const std::atomic<std::uint16_t>& server_port,
                    const DroppedDatagram& dropped, const std::atomic<bool>& stop);

}  // namespace vx::emulator
